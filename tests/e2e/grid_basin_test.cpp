// Tiny basins run through the real binary: the region weight grids it writes.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

std::string Header(int ncols, int nrows, int cellsize) {
  return "ncols\t" + std::to_string(ncols) + "\nnrows\t" + std::to_string(nrows) +
         "\nxllcorner\t0\nyllcorner\t0\ncellsize\t" + std::to_string(cellsize) + "\nnodata_value\t-9999\n";
}

std::string Control(const std::string& grids) {
  return "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n\n" + grids + MinimalSections();
}

}  // namespace

TEST(GridBasin, TwoRegionStripBlendsOverFiveCells) {
  ScratchDir dir("quilm_strip");
  const std::string head = "ncols 12\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  WriteText(dir / "zones.asc", head + "1 1 1 1 1 1 1 1 1 1 1 1\n");
  WriteText(dir / "dem.asc", head + "5 5 5 5 5 5 5 5 5 5 5 5\n");
  WriteText(dir / "regions.asc", head + "1 1 1 1 1 1 2 2 2 2 2 2\n");
  WriteText(dir / "run.ctl", Control("[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n"
                                     "[standard_grids]\n1\nregions.asc regression_regions fillcode = 0\n\n"
                                     "[variable_grids]\n0\n\n[region_transition_distance]\n500\n\n"));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // r = 5 cells: the border cells give 0.6 to their own region, the sixth cell 1 with no neighbour
  EXPECT_EQ(ReadText(dir / "regression_regions.$w1"),
            Header(12, 1, 100) + "1\t1\t0.9\t0.8\t0.7\t0.6\t0.6\t0.7\t0.8\t0.9\t1\t1\n");
  EXPECT_EQ(ReadText(dir / "regression_regions.$r2"), Header(12, 1, 100) + "0\t2\t2\t2\t2\t2\t1\t1\t1\t1\t1\t0\n");
  EXPECT_EQ(ReadText(dir / "regression_regions.$w2"),
            Header(12, 1, 100) + "0\t0\t0.1\t0.2\t0.3\t0.4\t0.4\t0.3\t0.2\t0.1\t0\t0\n");
  EXPECT_FALSE(fs::exists(dir / "regression_regions.$r3"));
  EXPECT_NE(r.output.find("ranking regions from regression_regions for defaults"), std::string::npos);
}

TEST(GridBasin, GeneratedRegionAndBinaryGrids) {
  // A 3 x 3 basin whose corner is nodata, with binary float input grids.
  ScratchDir dir("quilm_3x3");
  auto write_float = [&](const std::string& name, const std::vector<float>& cells) {
    std::vector<float> v = {3, 3, 0, 0, 1000, -9999, 0, 0, 0, 0, 0, 0};
    v.insert(v.end(), cells.begin(), cells.end());
    WriteText(dir / name, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
  };
  write_float("zones.bin", {7, 3, 5, 5, 3, 7, -9999, 7, 7});
  write_float("dem.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  WriteText(dir / "run.ctl", Control("[zone_grid]\nin.d/../zones.bin\n\n[elevation_model]\ndem.bin\n\n"
                                     "[standard_grids]\n0\n\n[variable_grids]\n0\n\n"
                                     "[region_transition_distance]\n-1\n\n"));
  fs::create_directory(dir / "in.d");
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // the name is cut at the last '.' of the whole path, directories included
  EXPECT_EQ(ReadText(dir / "in.d/../zones.$w1"), Header(3, 3, 1000) + "1\t1\t1\n1\t1\t1\n0\t1\t1\n");
  EXPECT_NE(r.output.find("MPI num cells: 8 for instance: 0"), std::string::npos);
}

TEST(GridBasin, RealDemWithZonesByElevation) {
  // The example basin's grids: a 120 x 171 DEM of 500 m cells and three elevation zones.
  ScratchDir dir("quilm_dem");
  const std::string basin = std::string(QUILM_SOURCE_DIR) + "/examples/basin/";
  fs::copy_file(basin + "zones.asc", dir / "zones.asc");
  fs::copy_file(basin + "dem.asc", dir / "dem.asc");
  WriteText(dir / "run.ctl", Control("[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n"
                                     "[standard_grids]\n0\n\n[variable_grids]\n0\n\n"
                                     "[region_transition_distance]\n2000\n\n"));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("reading dem.asc for defaults..."), std::string::npos);
  EXPECT_NE(r.output.find("MPI num cells: 10291 for instance: 0"), std::string::npos);
  // the header reals keep every digit, so the written grid matches the model grid again
  const std::string w1 = ReadText(dir / "zones.$w1");
  EXPECT_EQ(w1.substr(0, w1.find("nodata_value")),
            "ncols\t120\nnrows\t171\nxllcorner\t263811.21976832964\nyllcorner\t5479523.804358905\ncellsize\t500\n");
}

TEST(GridBasin, ZoneCodesBelowTheNodataValueAreInsideTheModel) {
  // One domain test everywhere: a cell is inside when its zone value is not the nodata
  // value, also where that value is larger than the codes (9 here).
  ScratchDir dir("quilm_nodata9");
  const std::string head = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value 9\n";
  WriteText(dir / "zones.asc", head + "1 2\n9 1\n");
  WriteText(dir / "dem.asc", head + "5 5\n5 5\n");
  WriteText(dir / "run.ctl", Control("[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n"
                                     "[standard_grids]\n0\n\n[variable_grids]\n1\n"
                                     "const.asc constant 0 4.5\n1\n0\n\n[region_transition_distance]\n0\n\n"));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "MPI num cells: 3 for instance: 0")) << r.output;
  // The variable grid's default value fills the three cells inside.
  EXPECT_EQ(ReadText(dir / "const.asc"),
            Header(2, 2, 100).replace(Header(2, 2, 100).find("-9999"), 5, "9") + "4.5\t4.5\n9\t4.5\n");
}
