// One step of a lake on hand-made grids: what enters and leaves it, and its ponds kept
// at one level that holds exactly its volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "framework/diagnostic_log.h"
#include "framework/grid.h"
#include "framework/zones.h"
#include "routing/reservoir.h"
#include "routing/routingclass.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Two lake cells of 1e4 m2 in row 1 of a 1 x 3 grid: DEMs 100 and 101 m, crest 103 m
// (MAXPOND in mm, as the soil model leaves it), the third cell land of subbasin 1.
struct Lake {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridMatrix codes{1, 3}, max_pond{1, 3}, pond{1, 3}, zones{1, 3}, dem{1, 3}, rt1{1, 3}, rt2{1, 3}, water{1, 3};
  RowRange rows = {RowSpan{}, RowSpan{1, 3}};
  ZoneCodeMap map = {0, 1};
  LakeGrids grids;
  SP_class sp{log, 1, 1440, ""};

  // The rule: Q = 1e-6 W [m3/s] up to `top` m3.
  explicit Lake(double V0, double top = 1e5) {
    const double c[3] = {1, 1, 0}, m[3] = {3000, 2000, 0}, z[3] = {100, 101, 700};
    for (int j = 1; j <= 3; ++j) {
      codes[1][j] = c[j - 1];
      max_pond[1][j] = m[j - 1];
      dem[1][j] = z[j - 1];
      zones[1][j] = 1;
    }
    grids = {&codes, &max_pond, &pond, &zones, &dem, {&rt1, &rt2}, nullptr, nullptr,
             &water, &rows,     &map,  1,      3,    100,          -9999,   0};
    const std::string text =
        "SP 1 (file = lake.txt V0 = " + std::to_string(V0) + " C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)";
    sp.ReadParameters(text, 4);
    sp.SetLake(grids, 1, 1);
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the table file goes to the working directory
    sp.InitLake();
    std::filesystem::current_path(here);
    sp.InitState();
    std::ostringstream rule;
    rule << "[abstraction_rule_reservoir_1]\n2\n0 0\n" << top << " " << 1e-6 * top << "\n\n\n\n";
    sp.ReadRules(rule.str());
  }
  void Step(double inflow, const StepDate& date = {24, 5, 1, 2004}) {
    static const FlowArrays kNoFlows;
    sp.CalcWaterBalance({}, kNoFlows, inflow, 0, date);
  }
};

// The lake at 100.5 m covers cell 1 only. The evapotranspiration took 3 mm from its pond
// (layers 1 and 2) and 5 mm from the soil of the dry cell 2; 10 mm of rain fall on both.
TEST(Lake, StepTakesRainAndWhatThePondsLostBeforeTheRelease) {
  Lake l(5000);
  ASSERT_NEAR(l.pond[1][1], 500, 1e-9);
  ASSERT_EQ(l.pond[1][2], 0);
  l.pond[1][1] -= 3;
  l.rt1[1][1] = 2, l.rt2[1][1] = 1;
  l.rt1[1][2] = 4, l.rt2[1][2] = 1;
  l.water[1][1] = l.water[1][2] = 10;
  l.Step(0.01);
  const SP_class& sp = l.sp;
  EXPECT_NEAR(sp.Balance(kETR, 0), 30, 1e-9);
  EXPECT_NEAR(sp.Balance(kPREC, 0), 200, 1e-9);
  EXPECT_NEAR(sp.Balance(kQin, 0), 864, 1e-9);
  const double W = 5000 - 30 + 200 + 864;  // all of it in the lake when the rule looks
  EXPECT_NEAR(sp.Outflow(), 1e-6 * W, 1e-12);
  EXPECT_NEAR(sp.Volume(), W - 86400e-6 * W, 1e-9);
  EXPECT_NEAR(sp.Balance(kdV, 0), sp.Volume() - 5000, 1e-9);
  EXPECT_NEAR(sp.Balance(kErr, 0), 0, 1e-9);
  EXPECT_EQ(sp.Area(), 1e4);
  EXPECT_NEAR(sp.Balance(kPREC, 1), 20, 1e-9);  // mm over the lake's area
  // The ponds hold the volume at one level.
  EXPECT_NEAR(l.pond[1][1] * 10, sp.Volume(), 1e-9);
  EXPECT_EQ(l.pond[1][2], 0);
  EXPECT_NEAR(sp.LakeLevel(), 100 + sp.Volume() / 1e4, 1e-12);
}

// A pond that lost more than the layers' real transpiration lost the rest to something
// else: the balance shows it as its error, not as evaporation.
TEST(Lake, PondLossBeyondTheTranspirationIsAnError) {
  Lake l(20000);  // 101.5 m: both cells under water
  l.pond[1][1] -= 4;
  l.pond[1][2] -= 1;
  l.rt1[1][1] = 2;
  l.rt1[1][2] = 2;
  l.Step(0);
  EXPECT_NEAR(l.sp.Balance(kETR, 0), 30, 1e-9);
  EXPECT_NEAR(l.sp.Balance(kErr, 0), -20, 1e-9);
  EXPECT_EQ(l.sp.Area(), 2e4);
}

// The initialisation runs (year 0) leave the lake and its ponds as they are.
TEST(Lake, InitialisationRunsChangeNothing) {
  Lake l(20000);
  l.water[1][1] = l.water[1][2] = 10;
  l.Step(5, StepDate{0, 0, 0, 0});
  EXPECT_EQ(l.sp.Volume(), 20000);
  EXPECT_NEAR(l.pond[1][1], 1500, 1e-9);
  EXPECT_NEAR(l.pond[1][2], 500, 1e-9);
  EXPECT_EQ(l.sp.Balance(kErr, 0), 0);
}

// Above the rule table (4e4 m3, 102.5 m) the lake's rule goes on along its last
// segment; once the level stands more than 0.5 m above the crest (103.5 m, 6e4 m3) it
// lets at least its inflow through.
TEST(Lake, OutflowAboveTheRuleTable) {
  Lake l(20000, 4e4);
  static const FlowArrays kNoFlows;
  const StepDate day{24, 5, 1, 2004};
  struct Case {
    double V, inflow, Q;
  } cases[] = {
      {4.5e4, 0.1, 1e-6 * (4.5e4 + 8640)},  // 103.18 m after the inflow: the rule
      {7e4, 0.1, 0.1},                      // 104.4 m: the inflow
      {7e4, 0.01, 1e-6 * (7e4 + 864)},      // the rule gives more than the inflow
  };
  for (const Case& c : cases) {
    l.sp.RestoreVolume(c.V);
    EXPECT_NEAR(l.sp.CalcOutflow({}, kNoFlows, day, c.inflow), c.Q, 1e-12) << c.V << " " << c.inflow;
  }
}

}  // namespace
