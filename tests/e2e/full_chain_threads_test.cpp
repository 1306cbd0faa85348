// The week of hourly steps of the full-chain example (every process model on, the
// reservoir of subbasin 2 and the transfer out of subbasin 3) writes the same bytes into
// every output file with 1, 2 and 8 threads. The example is smaller than the threshold
// of the parallel regions, so the run with 8 threads opens every one of them
// (QUILM_MIN_PARALLEL_CELLS=0), with a dynamic schedule of single rows that moves rows
// between threads from step to step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "full_chain.h"

using namespace testing_support;

namespace {

// The week in the folder with the thread count, every parallel region open.
RunResult RunWeekOnThreads(const ScratchDir& dir, const char* threads) {
  full_chain::CopyWeekInputs(dir.path());
  return RunQuilm(dir.path().string(), {"week.ctl"}, "",
                  std::string("OMP_NUM_THREADS=") + threads +
                      " OMP_SCHEDULE=dynamic,1 OMP_WAIT_POLICY=passive QUILM_MIN_PARALLEL_CELLS=0");
}

TEST(FullChainThreads, TheHourlyWeekIsTheSameForOneTwoAndEightThreads) {
  // The three runs at the same time: one and eight threads beside the shared run with two.
  ScratchDir one("quilm_t1"), eight("quilm_t8");
  RunResult runs[2];
  std::thread first([&] { runs[0] = RunWeekOnThreads(one, "1"); });
  std::thread second([&] { runs[1] = RunWeekOnThreads(eight, "8"); });
  const shared_run::Result two = full_chain::SoundWeek();
  first.join();
  second.join();
  ASSERT_TRUE(two.ok) << two.failure;
  const auto a = full_chain::Files(two.dir / "out_week");
  ASSERT_GT(a.size(), 40u);
  for (const char* f : {"routed.stat", "runoff.stat", "etr.stat", "storage.stat", "si.stat", "ice.stat", "sd",
                        "storage.txt", "precipitation.sum", "etr_Layer_2.sum", "lake1.txt", "transfer1.txt"})
    EXPECT_TRUE(a.count(f)) << f;
  for (int k = 0; k < 2; ++k) {
    const RunResult& r = runs[k];
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    const auto b = full_chain::Files((k == 0 ? one : eight).path() / "out_week");
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
      const auto it = b.find(name);
      ASSERT_NE(it, b.end()) << name;
      EXPECT_TRUE(bytes == it->second) << name << " differs from the run with two threads (" << (k == 0 ? 1 : 8)
                                       << " threads)";
    }
  }
}

}  // namespace
