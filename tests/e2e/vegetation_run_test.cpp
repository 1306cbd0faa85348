#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "full_chain.h"
#include "test_support.h"

using namespace testing_support;

namespace {

std::string VegetationGrid(const std::string& rows) {
  return "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" + rows;
}

// A meadow in one line and a forest whose fix points 2 and 3 follow forcing sums.
const std::string kVegetationLanduse =
    "[landuse_table]\n2\n"
    "10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 "
    "0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n"
    "20 forest method DynamicPhenology_3 {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 366;\n"
    "  ForcingThreshold = -1 100 300 -1; DP1_T_Bf = 5; DP1_t1_dorm = 1;\n"
    "  JDReset_TStart = 1; maxStartJDforDP1 = 366; rs_evaporation = 100 100 100 100; rs_interception = 9 9 9 9;\n"
    "  Albedo = 0.1 0.1 0.1 0.1; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.1 0.1 0.1 0.1;\n"
    "}\n\n";

std::string Control(const ScratchDir& dir, bool temperature) {
  WriteText(dir / "landuse.asc", VegetationGrid("10 20\n20 10\n"));
  WriteText(dir / "const.asc", VegetationGrid("1 1\n1 1\n"));
  const std::string data = QUILM_TEST_DATA;
  std::string s = Replace(MinimalSections(), "[landuse_table]\n0\n\n", kVegetationLanduse);
  s = Replace(s, "[soil_table]\n0\n\n", "[soil_table]\n1\n3 loam 25 35 0.00001 300\n\n");
  return Replace(s, "1\n" + data + "/minimal_zones.asc regression_regions 0\n",
                 std::string(temperature ? "4\n" : "3\n") + data +
                     "/minimal_zones.asc regression_regions 0\nlanduse.asc landuse 0\nconst.asc albedo 0\n" +
                     (temperature ? "const.asc temperature 0\n" : ""));
}
}  // namespace

TEST(VegetationRun, GridsAndStartStacksAreWritten) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", Control(dir, true));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "generateMultiLayerParameterGrids...\n1\n")) << r.output;
  for (const char* f : {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                        "SurfaceIntercepResistance1", "SurfaceEvaporationResistance", "RoughnessLength1",
                        "MultipleStartTimes1_Start", "MultipleStartTimes1_End"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  // The one step of a run without interpolators ends no day: the lists are unchanged.
  EXPECT_FALSE(ReadText(dir / "MultipleStartTimes1_Start").empty());
  EXPECT_EQ(ReadText(dir / "MultipleStartTimes1_End"), ReadText(dir / "MultipleStartTimes1_Start"));
}

TEST(VegetationRun, DynamicPhenologyNeedsATemperatureGrid) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", Control(dir, false));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 33) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "could not find grid with label \"temperature\". \nThis grid must be present (either "
                  "by interpolating or by reading or as standard grid) for using dynamic phenology"))
      << r.output;
  EXPECT_FALSE(fs::exists(dir / "MultipleStartTimes1_End"));
}

TEST(VegetationRun, AnAltitudeShiftOutOfRangeIsTheAltitudeCorrectionError) {
  // 1e300 days per metre: the shift of the fix points cannot be a day, whichever path
  // (the per-cell fix-point lists of method 5, the day correction of the others) meets it.
  const struct {
    const char* method;
    const char* where;
  } cases[] = {{"DynamicPhenology_3", "cell i=1, j=2, altitude="}, {"VariableDayCount", "Coordinates: i=1, j=2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScratchDir dir;
    std::string s = Replace(Control(dir, true), "AltDep = 0.1 0.1 0.1 0.1", "AltDep = 1e300 1e300 1e300 1e300");
    s = Replace(s, "method DynamicPhenology_3", std::string("method ") + c.method);
    WriteText(dir / "run.ctl", s);
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, 152) << r.output;
    EXPECT_TRUE(Has(r.output, "altitude correction resulted in a Julian day of ")) << r.output;
    EXPECT_TRUE(Has(r.output, c.where)) << r.output;
    EXPECT_FALSE(Has(r.output, "-2147483")) << r.output;
  }
}

// The parameters of an entry that no altitude moves are evaluated once a day for all its
// cells; the same entry with an altitude factor too small to move a day goes through the
// evaluation of every cell. Two days of the example's hourly week give the same bytes in
// every output file either way (both land uses, both layers, every parameter).
TEST(VegetationRun, TheDaysValuesOfAnEntryAreThoseOfEachOfItsCells) {
  ScratchDir once("quilm_veg_once"), each("quilm_veg_each");
  std::map<std::string, std::string> outputs[2];
  RunResult runs[2];
  for (int k = 0; k < 2; ++k) {
    const ScratchDir& dir = k == 0 ? once : each;
    full_chain::CopyInputs(dir.path());
    std::string week = Replace(ReadText(dir / "week.ctl"), "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n",
                               "[model_time]\n1\n1\n4\n2004\n24\n2\n4\n2004\n");
    ASSERT_TRUE(Has(week, "AltDep = 0 0 0 0;"));
    if (k == 1)
      week = Replace(Replace(week, "AltDep = 0 0 0 0;", "AltDep = 1e-12 1e-12 1e-12 1e-12;"), "AltDep = 0 0 0 0;",
                     "AltDep = 1e-12 1e-12 1e-12 1e-12;");
    WriteText(dir / "days.ctl", week);
  }
  // Both at the same time.
  std::thread beside([&] { runs[1] = RunQuilm(each.path().string(), {"days.ctl"}); });
  runs[0] = RunQuilm(once.path().string(), {"days.ctl"});
  beside.join();
  for (int k = 0; k < 2; ++k) {
    const RunResult& r = runs[k];
    ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    outputs[k] = full_chain::Files((k == 0 ? once : each).path() / "out_week");
  }
  ASSERT_GT(outputs[0].size(), 40u);
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  for (const auto& [name, bytes] : outputs[0]) {
    ASSERT_TRUE(outputs[1].count(name)) << name;
    EXPECT_TRUE(outputs[1].at(name) == bytes) << name << " differs with the evaluation of every cell";
  }
}
