// The grids the set-up derives and its per-step statistics, through the real binary on
// a 3 x 3 basin whose lower left corner lies outside the zone grid.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

const std::string kHead = "ncols 3\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 10\nnodata_value -9999\n";
const std::string kOutHead =
    "ncols\t3\nnrows\t3\nxllcorner\t1000\nyllcorner\t2000\ncellsize\t10\nnodata_value\t-9999\n";

// A basin of two zones with soil types 3 (loam) and 4 (sand) and a root depth of 1.5.
void WriteDerivedBasin(const ScratchDir& dir, const std::string& standard_grids,
                       const std::string& variable_grids = "0\n") {
  WriteText(dir / "zones.asc", kHead + "1 1 2\n1 2 2\n-9999 2 2\n");
  WriteText(dir / "dem.asc", kHead + "5 6 7\n4 5 6\n3 4 5\n");
  WriteText(dir / "soil.asc", kHead + "3 4 4\n3 3 4\n-9999 4 3\n");
  WriteText(dir / "root.asc", kHead + "1.5 1.5 1.5\n1.5 1.5 1.5\n-9999 1.5 1.5\n");
  std::string s = Replace(MinimalSections(), "[soil_table]\n0\n\n",
                          "[soil_table]\n2\n3 loam 25 35 0.00001 300\n4 sand 10 30 0.0002 100\n\n");
  WriteText(dir / "run.ctl",
            "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
            "[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n" +
                standard_grids + "[variable_grids]\n" + variable_grids + "\n" + s);
}

}  // namespace

TEST(DerivedGridsRun, FilesOfATinyBasin) {
  ScratchDir dir("quilm_derived");
  WriteDerivedBasin(dir,
                    "[standard_grids]\n2\nsoil.asc soil_types fillcode = 0\nroot.asc root_depth1 fillcode = 0\n\n");
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const struct {
    const char* file;
    const char* cells;
  } cases[] = {
      {"zones.$rca", "1\t1\t1\n1\t1\t1\n-9999\t1\t1\n"},
      {"zones.$csx", "10\t10\t10\n10\t10\t10\n-9999\t10\t10\n"},
      {"zones.$csy", "10\t10\t10\n10\t10\t10\n-9999\t10\t10\n"},
      // lower-left corners of the cells
      {"zones.$cx", "1000\t1010\t1020\n1000\t1010\t1020\n-9999\t1010\t1020\n"},
      {"zones.$cy", "2020\t2020\t2020\n2010\t2010\t2010\n-9999\t2000\t2000\n"},
      // root depth x FCap x 10; the corner lies outside the row's span and keeps 0
      {"soil_types.$fk", "375\t150\t150\n375\t375\t150\n0\t150\t375\n"},
      {"soil_types.$k", "1e-05\t0.0002\t0.0002\n1e-05\t1e-05\t0.0002\n0\t0.0002\t1e-05\n"},
      {"soil_types.$na", "0.35\t0.3\t0.3\n0.35\t0.35\t0.3\n0\t0.3\t0.35\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadText(dir / c.file), kOutHead + c.cells) << c.file;
  // without radiation correction no slope or aspect is made
  EXPECT_FALSE(fs::exists(dir / "[elevation_model].$sl"));
  EXPECT_FALSE(fs::exists(dir / "[elevation_model].$ex"));
  EXPECT_NE(r.output.find("ice-grid not found in memory (at position 13)"), std::string::npos) << r.output;
}

TEST(DerivedGridsRun, RefusedCellSizesAndMissingRootDepth) {
  // The console shows messages without their level prefix.
  const struct {
    const char* grids;
    const char* x_cells;
    int code;
    const char* message;
  } cases[] = {
      // a 0 outside the zone grid becomes nodata, one inside stops the run
      {"1\nx.asc CellSizeX fillcode = 0\n", "10 10 10\n10 10 0\n0 10 10\n", 66,
       "cell size in x direction is zero at row 2, column 3,\nread from file CellSizeX\n"},
      {"3\nx.asc CellSizeX fillcode = 0\ny.asc CellSizeY fillcode = 0\na.asc RelCellArea fillcode = 0\n",
       "10 10 10\n10 10 10\n0 10 20\n", 66,
       "Cell size Y (10, from CellSizeY) times\ncell size X (20, from CellSizeX) \ndivided by the mean cell area "
       "is 2 and differs from \nthe relative grid cell size 1 (from RelCellArea) by more than 0.001%%\n"},
      {"3\nx.asc CellSizeX fillcode = 0\ny.asc CellSizeY fillcode = 0\na.asc RelCellArea fillcode = 0\n",
       "10 10 10\n10 10 10\n0 10 10\n", 0, "Checking cell sizes for variable Cells...\n"},
      {"1\nsoil.asc soil_types fillcode = 0\n", "", 33, "root_depth1 not found in memory"},
  };
  for (const auto& c : cases) {
    ScratchDir dir("quilm_cellsize");
    WriteDerivedBasin(dir, std::string("[standard_grids]\n") + c.grids + "\n");
    WriteText(dir / "x.asc", kHead + c.x_cells);
    WriteText(dir / "y.asc", kHead + "10 10 10\n10 10 10\n10 10 10\n");
    WriteText(dir / "a.asc", kHead + "1 1 1\n1 1 1\n1 1 1\n");
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.grids << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.grids << r.output;
  }
}

TEST(DerivedGridsRun, OneSuppliedCellSizeCompletesTheOtherWithTheCellsize) {
  ScratchDir dir("quilm_onesize");
  WriteDerivedBasin(dir, "[standard_grids]\n1\ny.asc CellSizeY fillcode = 0\n\n");
  WriteText(dir / "y.asc", kHead + "5 10 20\n10 10 10\n0 10 10\n");
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadText(dir / "zones.$csx"), kOutHead + "10\t10\t10\n10\t10\t10\n-9999\t10\t10\n");
  EXPECT_EQ(ReadText(dir / "zones.$rca"), kOutHead + "0.5\t1\t2\n1\t1\t1\n-9999\t1\t1\n");
  EXPECT_FALSE(fs::exists(dir / "zones.$csy"));
}

TEST(DerivedGridsRun, StatisticsOfAStandardGridAndOverwriteWarning) {
  ScratchDir dir("quilm_gridstat");
  WriteDerivedBasin(dir,
                    "[standard_grids]\n2\nfactor.asc precip_factor fillcode = 0 statfile = factor.stat "
                    "statcode = 2001\nsoil.asc albedo fillcode = 0 writecode = 1\n\n",
                    "1\nvar.asc var_grid 0 3.5\n1\n0\n");
  WriteText(dir / "factor.asc", kHead + "1 2 3\n4 5 6\n7 8 9\n");
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // zone 1: cells 1, 2, 4; zone 2: 3, 5, 6, 8, 9; one step, dated -9999 without interpolators
  EXPECT_EQ(ReadText(dir / "factor.stat"),
            "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\ttot_average\nprecip_factor_submodel:(default)\n"
            "--\t--\t--\t--\t0.3750000\t0.6250000\t1.0000\n"
            "-9999\t-9999\t-9999\t-9999\t2.33333\t6.20000\t4.75000\n");
  EXPECT_NE(r.output.find("the output of standard grid albedo overwrites its input file soil.asc"), std::string::npos)
      << r.output;
  // both grids went to the output engine in the one step
  EXPECT_EQ(ReadText(dir / "soil.asc"), kOutHead + "3\t4\t4\n3\t3\t4\n-9999\t4\t3\n");
  EXPECT_EQ(ReadText(dir / "var.asc"), kOutHead + "3.5\t3.5\t3.5\n3.5\t3.5\t3.5\n-9999\t3.5\t3.5\n");
}

TEST(DerivedGridsRun, PeriodicGridIsReadAgainInTheOneStep) {
  // Without interpolators the run makes one step dated -9999: its dated file is read
  // before the statistics of the step are taken; a missing one ends the run.
  for (bool present : {true, false}) {
    ScratchDir dir("quilm_dated");
    WriteDerivedBasin(dir,
                      "[standard_grids]\n1\nfactor.asc precip_factor fillcode = 0 statfile = factor.stat "
                      "statcode = 1001 periodicity = 1 D 1\n\n");
    WriteText(dir / "factor.asc", kHead + "1 2 3\n4 5 6\n7 8 9\n");
    if (present) WriteText(dir / "precip_factor_-9999-9999-9999-9999", kHead + "2 2 2\n2 2 2\n2 2 2\n");
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    if (!present) {
      EXPECT_EQ(r.exit_code, 21) << r.output;
      EXPECT_NE(r.output.find("precip_factor_-9999-9999-9999-9999"), std::string::npos) << r.output;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(ReadText(dir / "factor.stat"),
              "YY\tMM\tDD\tHH\ttot_average\nprecip_factor_submodel:(default)\n"
              "--\t--\t--\t--\t1.0000\n-9999\t-9999\t-9999\t-9999\t2.00000\n");
  }
}
