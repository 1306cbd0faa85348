// Deferred output tasks: when they run, when their batches are handed over, and the
// check of what they read.
#include "framework/output_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/zone_runs.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A 4 x 4 domain of two zones (rows 1-2: zone 0, rows 3-4: zone 1).
struct Domain {
  RowRange rows = RowRange(5, RowSpan{1, 4});
  ZoneRuns runs = ZoneRuns(rows, 4, 4, 1, [](int i, int) { return i <= 2 ? 0 : 1; });
  GridMatrix a = GridMatrix(4, 4), b = GridMatrix(4, 4);
};

// A row loop of the model over the domain, which also runs the tasks deferred before it.
void RowLoop(const Domain& d) {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  ErrorLatch latch;
  ForEachRowParallel(log, d.rows, 4, 4, latch, [](int, int, int) {});
}

TEST(OutputTasks, WithoutAScopeABatchRunsAndIsHandedOverAtOnce) {
  std::vector<int> ran(3, 0);
  bool finished = false;
  OutputTasks::Defer(
      "now", 3, [&](int k) { ran[static_cast<std::size_t>(k)] = 1; }, [&] { finished = true; }, {}, true);
  EXPECT_EQ(ran, std::vector<int>(3, 1));
  EXPECT_TRUE(finished);
  EXPECT_FALSE(OutputTasks::Pending());
}

TEST(OutputTasks, TheNextRowLoopRunsTheTasksAndTheJoinHandsTheBatchesOverInOrder) {
  const Domain d;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    OutputTasks::Scope scope;
    std::vector<int> ran(6, 0);
    std::string order;
    OutputTasks::Defer(
        "first", 2, [&](int k) { ran[static_cast<std::size_t>(k)] += 1; }, [&] { order += "1"; }, {}, true);
    OutputTasks::Defer(
        "second", 4, [&](int k) { ran[static_cast<std::size_t>(2 + k)] += 1; }, [&] { order += "2"; }, {}, true);
    EXPECT_EQ(ran, std::vector<int>(6, 0));
    RowLoop(d);
    EXPECT_EQ(ran, std::vector<int>(6, 1));  // each task once
    EXPECT_EQ(order, "");                    // handed over at the join only
    EXPECT_TRUE(OutputTasks::Pending());
    OutputTasks::Join();
    EXPECT_EQ(order, "12");
    EXPECT_FALSE(OutputTasks::Pending());
    // Tasks no loop took run at the join.
    OutputTasks::Defer(
        "third", 3, [&](int k) { ran[static_cast<std::size_t>(k)] += 1; }, [&] { order += "3"; }, {}, true);
    OutputTasks::Join();
    EXPECT_EQ(order, "123");
    EXPECT_EQ(ran[0] + ran[1] + ran[2], 6);
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(OutputTasks, ABatchDeferredAfterARegionHasEveryTaskRunOnce) {
  // Threads that look for a task at the same time must not move the counter past the
  // last one: the tasks of a batch deferred after them would be skipped.
  OutputTasks::Scope scope;
  std::vector<int> ran(4, 0);
  for (int round = 0; round < 200; ++round) {
    std::fill(ran.begin(), ran.end(), 0);
    OutputTasks::Defer(
        "first", 1, [&](int) { ++ran[0]; }, [] {}, {}, true);
#pragma omp parallel num_threads(8)
    OutputTasks::Help();
    OutputTasks::Defer(
        "second", 3, [&](int k) { ++ran[static_cast<std::size_t>(1 + k)]; }, [] {}, {}, true);
#pragma omp parallel num_threads(8)
    OutputTasks::Help();
    OutputTasks::Join();
    ASSERT_EQ(ran, std::vector<int>(4, 1)) << "round " << round;
  }
}

TEST(OutputTasks, BeforeWritingRunsOnlyTheTasksThatStillReadTheGrid) {
  Domain d;
  OutputTasks::Scope scope;
  std::atomic<int> ran_a{0}, ran_b{0};  // the tasks may run on two threads at once
  std::string order;
  OutputTasks::Defer(
      "reads a", 2, [&](int) { ++ran_a; }, [&] { order += "a"; }, {&d.runs, 2, {&d.a}}, false);
  OutputTasks::Defer(
      "reads b", 2, [&](int) { ++ran_b; }, [&] { order += "b"; }, {&d.runs, 2, {&d.b}}, false);
  OutputTasks::BeforeWriting({nullptr});  // read by none: nothing runs
  EXPECT_EQ(ran_a + ran_b, 0);
  OutputTasks::BeforeWriting({&d.a});  // the batch that reads it runs, the other waits
  EXPECT_EQ(ran_a, 2);
  EXPECT_EQ(ran_b, 0);
  EXPECT_EQ(order, "");  // handed over at the join, in the order deferred
  EXPECT_TRUE(OutputTasks::Waiting());
  RowLoop(d);  // the next loop takes the rest
  EXPECT_EQ(ran_b, 2);
  EXPECT_FALSE(OutputTasks::Waiting());
  OutputTasks::BeforeWriting({&d.a, &d.b});  // nothing left to run
  EXPECT_EQ(ran_a + ran_b, 4);
  OutputTasks::Join();
  EXPECT_EQ(order, "ab");
  EXPECT_FALSE(OutputTasks::Pending());
}

TEST(OutputTasksDeathTest, ATaskWhoseGridChangedAfterItWasSetEndsTheRunAtTheJoin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("QUILM_CHECK_OUTPUT_TASKS", "1", 1);
        Domain d;
        OutputTasks::Scope scope;
        OutputTasks::Defer(
            "zone sums of a", 4, [](int) {}, [] {}, {&d.runs, 2, {&d.b, &d.a}}, false);
        d.a[3][2] = 1;  // a cell of zone 1, before its tasks ran
        OutputTasks::Join();
      },
      "the grids an output task read changed before it ran: zone sums of a, task 1 \\(zone index 1\\), grid 1");
  // A task that reads every zone (a pass walking them in row order on one thread) finds a
  // change in any of them.
  EXPECT_DEATH(
      {
        setenv("QUILM_CHECK_OUTPUT_TASKS", "1", 1);
        Domain d;
        OutputTasks::Scope scope;
        OutputTasks::Defer(
            "zone sums of a in row order", 1, [](int) {}, [] {}, {&d.runs, 2, {&d.b, &d.a}, true}, false);
        d.a[3][2] = 1;
        OutputTasks::Join();
      },
      "zone sums of a in row order, task 0 \\(zone index 1\\), grid 1");
  // The same change once the tasks have run is no fault.
  setenv("QUILM_CHECK_OUTPUT_TASKS", "1", 1);
  Domain d;
  {
    OutputTasks::Scope scope;
    OutputTasks::Defer(
        "zone sums of a", 2, [](int) {}, [] {}, {&d.runs, 2, {&d.a}}, false);
    RowLoop(d);
    d.a[3][2] = 1;
    OutputTasks::Join();
  }
  unsetenv("QUILM_CHECK_OUTPUT_TASKS");
}

}  // namespace
