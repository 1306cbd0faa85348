// The example's summary script (examples/basin/summary.py) on the output folder of a
// basin that has no glacier, no lake and no routing: a soil model alone on the 2 x 3
// basin of three subbasins, eight days of station precipitation, the relative soil
// storage written at every day end. The script must read it without knowing the
// control file's file names, in whichever form its grids were written, say what the run
// lacks, and close the water balance or say what would close it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <vector>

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

// The soil basin of eight days with the relative soil storage dated at every day end
// (or, without the write code, only as the run ends), its grids written in the form the
// flags give.
RunResult RunDatedSoilStorage(const ScratchDir& dir, const std::string& grid_flags, bool dated = true) {
  std::string control = soil_basin::WriteBasin(dir, "0\n", {12, 0, 30, 5, 0, 0, 8, 0});
  control = Replace(control, "WriteAsciiGrids = 1\n", grid_flags);
  if (dated)
    control = Replace(control, "sb.asc soil_storage fillcode = 0", "sb.asc soil_storage fillcode = 0 writecode = 5");
  return soil_basin::RunBasin(dir, control);
}

// Rewrites a binary grid of the 2 x 3 basin, doubles or floats, as an ASCII grid of the
// same values (with every digit they need); false for a file that is no such grid.
bool BinaryGridToText(const fs::path& path) {
  const std::string bytes = ReadText(path.string());
  for (const std::size_t width : {sizeof(double), sizeof(float)}) {
    if (bytes.size() != 18 * width) continue;
    double v[18];
    for (std::size_t k = 0; k < 18; ++k) {
      if (width == sizeof(double)) {
        std::memcpy(&v[k], bytes.data() + 8 * k, 8);
      } else {
        float f;
        std::memcpy(&f, bytes.data() + 4 * k, 4);
        v[k] = f;
      }
    }
    if (v[5] != -9999.0) continue;
    std::string text;
    char number[32];
    const char* keys[] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value"};
    for (int k = 0; k < 6; ++k) {
      std::snprintf(number, sizeof number, "%.17g", v[k]);
      text += std::string(keys[k]) + " " + number + "\n";
    }
    for (int k = 12; k < 18; ++k) {
      std::snprintf(number, sizeof number, "%.17g", v[k]);
      text += std::string(number) + (k % 3 == 2 ? "\n" : " ");
    }
    WriteText(path, text);
    return true;
  }
  return false;
}

TEST(SummaryScript, BinaryGridsGiveTheSummaryOfTextGrids) {
  // The output folder of a first run before a warm start keeps its grids as binary
  // doubles (WriteDoubleGrids = 1); without either flag they are binary floats. The
  // summary of the folder is that of the same folder with those grids as text.
  for (const char* flags : {"WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n", "WriteAsciiGrids = 0\n"}) {
    ScratchDir dir("quilm_summary_binary");
    const RunResult run = RunDatedSoilStorage(dir, flags);
    ASSERT_EQ(run.exit_code, 0) << flags << run.output;
    const RunResult binary = RunSummaryScript(dir, ". --subbasins zones.asc --soil-storage sb");
    EXPECT_EQ(binary.exit_code, 0) << flags << binary.output;
    EXPECT_TRUE(Has(binary.output, "water balance from 2004-01-01 24 h to 2004-01-08 24 h")) << flags << binary.output;

    std::vector<std::string> converted;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (BinaryGridToText(entry.path())) converted.push_back(entry.path().filename().string());
    for (const char* grid : {"sb_20040101.024", "sb_20040108.024", "soil_types.$fk"})
      EXPECT_NE(std::find(converted.begin(), converted.end(), grid), converted.end()) << flags << grid;
    const RunResult text = RunSummaryScript(dir, ". --subbasins zones.asc --soil-storage sb");
    EXPECT_EQ(binary.output, text.output) << flags;
  }
}

TEST(SummaryScript, SaysWhyTheRootZoneIsLeftOutOfTheBalance) {
  const struct {
    bool dated;
    const char* args;
    const char* note;
  } cases[] = {
      {false, ". --subbasins zones.asc --soil-storage sb",
       "the run wrote no two dated sb grids of the relative soil storage at dates of its rows; writecode = 2 on the "
       "soil_storage line of [standard_grids] writes one at every step and puts the root zone in the balance"},
      {true, ". --soil-storage sb", "no subbasin grid, which gives its cells (--subbasins)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir("quilm_summary_root_zone");
    ASSERT_EQ(RunDatedSoilStorage(dir, "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n", c.dated).exit_code, 0);
    const RunResult r = RunSummaryScript(dir, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "water balance from the end of the first step to the end, without the root zone (mm)"))
        << r.output;
    EXPECT_TRUE(Has(r.output, std::string("(the residual holds the change of the root-zone water, which is not in the "
                                          "balance: ") +
                                  c.note))
        << r.output;
  }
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
