// The week of hourly steps of the full-chain example (every process model on, the
// reservoir of subbasin 2 and the transfer out of subbasin 3) writes the same bytes into
// every output file with 1, 2 and 8 threads; a dynamic schedule of single rows moves
// rows between threads from step to step.
#include <gtest/gtest.h>

#include <cstdlib>

#include "full_chain.h"

using namespace testing_support;

namespace {

std::map<std::string, std::string> RunWeek(const ScratchDir& dir, const char* threads) {
  full_chain::CopyInputs(dir.path());
  const ThreadCountOfRuns thread_count(threads);
  setenv("OMP_SCHEDULE", "dynamic,1", 1);
  setenv("OMP_WAIT_POLICY", "passive", 1);
  const RunResult r = RunQuilm(dir.path().string(), {"week.ctl"});
  unsetenv("OMP_SCHEDULE");
  unsetenv("OMP_WAIT_POLICY");
  EXPECT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  return full_chain::Files(dir.path() / "out_week");
}

TEST(FullChainThreads, TheHourlyWeekIsTheSameForOneTwoAndEightThreads) {
  ScratchDir one("quilm_t1"), two("quilm_t2"), eight("quilm_t8");
  const auto a = RunWeek(one, "1");
  ASSERT_GT(a.size(), 40u);
  for (const char* f : {"routed.stat", "runoff.stat", "etr.stat", "storage.stat", "si.stat", "ice.stat", "sd",
                        "storage.txt", "precipitation.sum", "etr_Layer_2.sum", "lake1.txt", "transfer1.txt"})
    EXPECT_TRUE(a.count(f)) << f;
  for (const auto* dir : {&two, &eight}) {
    const auto b = RunWeek(*dir, dir == &two ? "2" : "8");
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
      const auto it = b.find(name);
      ASSERT_NE(it, b.end()) << name;
      EXPECT_TRUE(bytes == it->second) << name << " differs from the run with one thread";
    }
  }
}

}  // namespace
