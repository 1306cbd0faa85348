// The example's summary script (examples/basin/summary.py) on the output folder of a
// basin that has no glacier, no lake and no routing: a soil model alone on the 2 x 3
// basin of three subbasins, eight days of station precipitation, the relative soil
// storage written at every day end. The script must read it without knowing the
// control file's file names, say what the run lacks, and close the water balance.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "soil_basin.h"

using namespace testing_support;

namespace {

const std::string kSummaryScript = std::string(QUILM_SOURCE_DIR) + "/examples/basin/summary.py";

RunResult RunSummaryScript(const ScratchDir& dir, const std::string& args) {
  return RunShell("cd '" + dir.path().string() + "' && /usr/bin/python3 '" + kSummaryScript + "' " + args + " 2>&1");
}

TEST(SummaryScript, ReadsABasinWithoutGlacierLakeOrRouting) {
  ScratchDir dir("quilm_summary");
  std::string control = soil_basin::WriteBasin(dir, "0\n", {12, 0, 30, 5, 0, 0, 8, 0});
  control = Replace(control, "sb.asc soil_storage fillcode = 0", "sb.asc soil_storage fillcode = 0 writecode = 5");
  const RunResult run = soil_basin::RunBasin(dir, control);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  const RunResult r = RunSummaryScript(dir, ". --subbasins zones.asc --soil-storage sb --svg hydrograph.svg");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "8 steps of 24 h, 2004-01-01 24 h to 2004-01-08 24 h")) << r.output;
  EXPECT_TRUE(Has(r.output, "no routed discharge: the run has no routing")) << r.output;
  EXPECT_FALSE(Has(r.output, "ice melt in subbasin")) << r.output;
  EXPECT_TRUE(Has(r.output, "hydrograph: the run has no routing")) << r.output;
  EXPECT_FALSE(fs::exists(dir / "hydrograph.svg"));
  // The balance runs between the day-end grids of the first and the last day, with the
  // stores this run has (no snow, no interception, no evapotranspiration) named.
  EXPECT_TRUE(Has(r.output, "water balance from 2004-01-01 24 h to 2004-01-08 24 h (mm): precipitation ")) << r.output;
  EXPECT_TRUE(Has(r.output, "not in the balance: evapotranspiration, snow store, interception store")) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, std::regex("precipitation ([0-9.]+) .*residual (-?[0-9.]+)"))) << r.output;
  EXPECT_GT(std::stod(m[1]), 40.0);  // 43 mm fall after the first day
  EXPECT_LT(std::fabs(std::stod(m[2])), 0.05) << r.output;
}

TEST(SummaryScript, UsageAndAFolderThatIsNotThere) {
  ScratchDir dir("quilm_summary_usage");
  const RunResult help = RunSummaryScript(dir, "--help");
  EXPECT_EQ(help.exit_code, 0) << help.output;
  EXPECT_TRUE(Has(help.output, "usage: summary.py")) << help.output;
  EXPECT_TRUE(Has(help.output, "--subbasins")) << help.output;
  const RunResult missing = RunSummaryScript(dir, "no_such_folder");
  EXPECT_EQ(missing.exit_code, 2) << missing.output;
  EXPECT_TRUE(Has(missing.output, "no output folder no_such_folder")) << missing.output;
}

}  // namespace
