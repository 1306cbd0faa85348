// A basin below the cell threshold keeps to one thread in its time loop, however many
// threads the run is given: a parallel region there would only wait for threads that,
// on a busy machine, have lost their cores. The example basin is the case that matters:
// its grid rectangle (120 x 171 = 20,520 cells) is above the threshold and its domain
// (10,291 cells) below it, so a loop over the rectangle in place of the domain's row
// spans would open regions. quilmrun runs with a preloaded library that counts the
// regions opening with more than one thread; a run of many steps must open no more of
// them than a run of one step (the set-up may open some, a step none).
#include <gtest/gtest.h>

#include <string>

#include "full_chain.h"
#include "test_support.h"

using namespace testing_support;

#ifdef QUILM_REGION_COUNT_LIB  // not in the sanitizer pass
namespace {

struct RunPeriod {
  const char* control;
  const char* model_time;  // the control's [model_time] section
  const char* one_step;    // the same starting at the same time, one step long
  const char* many_steps;  // ... and many steps long, across a month's end for the days
};

const RunPeriod kRunPeriods[] = {
    {"year.ctl", "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n", "[model_time]\n24\n1\n1\n2004\n24\n1\n1\n2004\n",
     "[model_time]\n24\n1\n1\n2004\n24\n29\n2\n2004\n"},
    {"week.ctl", "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n", "[model_time]\n1\n1\n4\n2004\n1\n1\n4\n2004\n",
     "[model_time]\n1\n1\n4\n2004\n24\n2\n4\n2004\n"},
};

// The multi-thread regions of one run of the example control over the period, at 8 threads.
long RegionsOf(const RunPeriod& p, const char* model_time, const std::string& more_env) {
  ScratchDir dir("quilm_small_threads");
  full_chain::CopyInputs(dir.path());
  const std::string control = dir / p.control;
  const std::string text = ReadText(control);
  EXPECT_TRUE(Has(text, p.model_time)) << p.control << " has another [model_time] section";
  WriteText(control, Replace(text, p.model_time, model_time));
  const std::string count = dir / "regions.txt";
  const RunResult r = RunQuilm(dir.path().string(), {p.control}, "",
                               std::string("OMP_NUM_THREADS=8 LD_PRELOAD=") + QUILM_REGION_COUNT_LIB +
                                   " QUILM_TEST_REGION_COUNT=" + count + more_env);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string n = ReadText(count);
  EXPECT_FALSE(n.empty()) << "no count written: " << r.output;
  return n.empty() ? -1 : std::stol(n);
}

TEST(SmallBasinThreads, TheTimeLoopOpensNoMultiThreadRegion) {
  for (const RunPeriod& p : kRunPeriods) {
    SCOPED_TRACE(p.control);
    // With the threshold at 0 the same runs open regions at every step: the count sees them.
    const long one_open = RegionsOf(p, p.one_step, " QUILM_MIN_PARALLEL_CELLS=0");
    const long many_open = RegionsOf(p, p.many_steps, " QUILM_MIN_PARALLEL_CELLS=0");
    if (one_open == 0 && many_open == 0) GTEST_SKIP() << "this OpenMP runtime starts no region through GOMP_parallel";
    EXPECT_GT(many_open, one_open);
    const long one = RegionsOf(p, p.one_step, "");
    const long many = RegionsOf(p, p.many_steps, "");
    EXPECT_GE(one, 0);
    EXPECT_EQ(many, one);
  }
}

}  // namespace
#endif
