// The zone statistics of the evapotranspiration, snow, interception and soil models are
// summed while the components after them compute, and a component that writes a grid of
// another one (the interception lowers the potentials, the soil model takes water from its
// surface input, the snow evaporation takes from the snow, the real evapotranspiration
// from the soil storage) first lets the statistics that read it finish. Which component
// writes such a grid first depends on the models that are on: each case switches some
// off. Every run checks that each statistics task read the grids as they were when the
// task was set (QUILM_CHECK_OUTPUT_TASKS), and its files must be those of the run with
// one thread, every parallel region open.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "full_chain.h"

using namespace testing_support;

namespace {

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> edits;  // of week.ctl
};

RunResult RunCase(const ScratchDir& dir, const Case& c, const char* threads) {
  full_chain::CopyWeekInputs(dir.path());
  const std::string ctl = (dir.path() / "week.ctl").string();
  std::string text = ReadText(ctl);
  for (const auto& [from, to] : c.edits) {
    const std::string before = text;
    text = Replace(text, from, to);
    EXPECT_NE(text, before) << c.name << ": " << from;
  }
  WriteText(ctl, text);
  return RunQuilm(dir.path().string(), {"week.ctl"}, "",
                  std::string("OMP_NUM_THREADS=") + threads +
                      " OMP_SCHEDULE=dynamic,1 OMP_WAIT_POLICY=passive QUILM_MIN_PARALLEL_CELLS=0"
                      " QUILM_CHECK_OUTPUT_TASKS=1");
}

TEST(DeferredStatistics, EachWriterOfAnotherComponentsGridLetsItsStatisticsFinishFirst) {
  const Case cases[] = {
      {"every model", {}},
      {"no snow", {{"[snow_model]\n1\n", "[snow_model]\n0\n"}}},
      {"no interception", {{"[interception_model]\n1\n", "[interception_model]\n0\n"}}},
      {"neither snow nor interception",
       {{"[snow_model]\n1\n", "[snow_model]\n0\n"}, {"[interception_model]\n1\n", "[interception_model]\n0\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir one("quilm_deferred_1"), four("quilm_deferred_4");
    RunResult runs[2];
    std::thread first([&] { runs[0] = RunCase(one, c, "1"); });
    runs[1] = RunCase(four, c, "4");
    first.join();
    for (const RunResult& r : runs)
      ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    const auto a = full_chain::Files(one.path() / "out_week");
    const auto b = full_chain::Files(four.path() / "out_week");
    EXPECT_TRUE(a.count("etr.stat"));
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, bytes] : a) {
      const auto it = b.find(name);
      ASSERT_NE(it, b.end()) << name;
      EXPECT_TRUE(bytes == it->second) << name << " differs between 1 and 4 threads";
    }
  }
}

}  // namespace
