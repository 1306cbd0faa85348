// The soil and infiltration kernels against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>

#include "soil/infiltration_kernels.h"
#include "soil/soil_kernels.h"

namespace {

TEST(SoilKernels, TableConversions) {
  const struct {
    SoilTableRow row;
    double value, dt, stored;
  } cases[] = {
      {SoilTableRow::m, 0.05, 1440, 50},
      {SoilTableRow::k_ELS_QD, 10, 1440, 600},
      {SoilTableRow::k_ELS_QD, 0, 1440, 60},  // no recession constant of 0
      {SoilTableRow::k_ELS_QBB, 0.0005, 60, 60},
      {SoilTableRow::k_ELS_QI, 50, 1440, std::exp(-1440.0 / 3000.0)},
      {SoilTableRow::k_ELS_QI, 0, 60, std::exp(-1.0)},
      {SoilTableRow::alpha, 0.1, 1440, 2.4},
      {SoilTableRow::Pgrenz, 10, 1440, 10 * std::pow(24.0, 0.6)},
      {SoilTableRow::Pgrenz, 10, 60, 10},
      {SoilTableRow::Tkorr, 0.3, 1440, 0.3},
      {SoilTableRow::SDini, 0.5, 1440, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ConvertSoilTableValue(c.row, c.value, c.dt), c.stored, 1e-12) << static_cast<int>(c.row);
    // The messages take a stored value back to the table's unit (a recession constant
    // below 0.001 h was stored as 1 h).
    const double back = c.row != SoilTableRow::m && (c.value < 0.001) ? 1 : c.value;
    EXPECT_NEAR(SoilTableValueOfStored(c.row, c.stored, c.dt), back, 1e-9 * back) << static_cast<int>(c.row);
  }
}

TEST(SoilKernels, FlowTimeZones) {
  const struct {
    double seconds, dt;
    int zone;
  } cases[] = {{0, 1440, 1},      {1, 1440, 1},      {86400, 1440, 1}, {86401, 1440, 2},
               {172800, 1440, 2}, {172801, 1440, 3}, {3600, 60, 1},    {3601, 60, 2}};
  for (const auto& c : cases) EXPECT_EQ(FlowTimeZone(c.seconds, c.dt), c.zone) << c.seconds << " s, " << c.dt;

  // Counted weights 2, 0, 1: shares 2/3, 0, 1/3 and the areas of zones j..3.
  ZoneTable z(4);
  z[1].n = z[1].RelCellSum = 2;
  z[3].n = z[3].RelCellSum = 1;
  ASSERT_EQ(FinishFlowTimeZones(z, 3), FlowZoneStatus::ok);
  EXPECT_DOUBLE_EQ(z[1].rel, 2.0 / 3);
  EXPECT_DOUBLE_EQ(z[2].rel, 0);
  EXPECT_DOUBLE_EQ(z[3].zonenwert, 3);
  EXPECT_DOUBLE_EQ(z[1].RelCellSum, 3);
  EXPECT_DOUBLE_EQ(z[2].RelCellSum, 1);
  EXPECT_DOUBLE_EQ(z[3].RelCellSum, 1);
  z[2].sx = 7;
  z[3].sx = 9;
  AdvanceFlowTimeZones(z, 3);
  EXPECT_DOUBLE_EQ(z[1].sx, 7);
  EXPECT_DOUBLE_EQ(z[1].RelCellSum, 1);
  EXPECT_DOUBLE_EQ(z[2].sx, 9);
  EXPECT_DOUBLE_EQ(z[3].sx, 0);
  EXPECT_DOUBLE_EQ(z[3].RelCellSum, 0);

  // An empty first zone is said, and the zones are finished all the same: a first zone of
  // glacier cells alone holds no soil, and the soil further up still needs its areas.
  ZoneTable empty_first(3);
  empty_first[2].n = empty_first[2].RelCellSum = 1;
  EXPECT_EQ(FinishFlowTimeZones(empty_first, 2), FlowZoneStatus::empty_first_zone);
  EXPECT_DOUBLE_EQ(empty_first[1].rel, 0);
  EXPECT_DOUBLE_EQ(empty_first[2].rel, 1);
  EXPECT_DOUBLE_EQ(empty_first[1].RelCellSum, 1);
  EXPECT_DOUBLE_EQ(empty_first[2].RelCellSum, 1);
  ZoneTable none(2);
  EXPECT_EQ(FinishFlowTimeZones(none, 1), FlowZoneStatus::no_cells);
}

// Cells of a subbasin with m 50 mm, SHmax 20 mm, Rrueck 0.5, Pgrenz 5 mm, QDsnow 0.2 on a
// soil of drainable pores 0.1, root depth 1 m (M = 50 mm), nFK 200 mm, K 5 mm per step.
TEST(SoilKernels, CellStep) {
  const SoilCellSubbasin base{100, 50, 20, 0.5, 0.9, 5, 0.2, 1, 0.1, false};
  const SoilCellIn soil{0, 1, 0.1, 200, 5, false, 0};
  const SoilCellState dry{0, 0.6, 0.6, 0, 0, 1, 0, 0, 0};
  struct Case {
    const char* what;
    double mean_deficit, SHmax;
    bool snow, method2;
    SoilCellState s;
    double SD, SB, SUZ, SIF, P, q, qi, r, b;
  } cases[] = {
      // Deficit 0 below a root zone of 50 mm: the soil fills from the saturated zone.
      {"filled from below", 0, 20, false, false, dry, 80, 1, 0, 0, 0, 0, 0, 0, 0},
      // P equal to Pgrenz goes wholly into the soil storage.
      {"P at Pgrenz", 100, 20, false, false, {5, 0.6, 0.6, 0, 0, 1, 0, 0, 0}, 100, 0.625, 0, 0, 5, 0, 0, 0, 0},
      // Above Pgrenz the rest goes to SUZ, which recharges K exp(-SD/m).
      {"macropores",
       100,
       20,
       false,
       false,
       {8, 0.6, 0.6, 0, 0, 1, 0, 0, 0},
       100,
       0.625,
       2.3233235838169364,
       0,
       8,
       0,
       0,
       0.6766764161830635,
       0},
      // Under snow a share of the input becomes direct flow and leaves the input grid.
      {"snow melt",
       100,
       20,
       true,
       false,
       {10, 0.6, 0.6, 0, 0, 1, 0, 0, 0},
       100,
       0.625,
       2.3233235838169364,
       0,
       8,
       2,
       0,
       0.6766764161830635,
       0},
      // Return flow u = Rrueck S^2 / SHmax into the soil, then QI = (1 - k) SIF.
      {"return flow", 100, 20, false, false, {0, 0.6, 0.6, 0, 10, 1, 0, 0, 0}, 100, 0.6125, 0, 6.75, 0, 0, 0.75, 0, 0},
      // SHmax 0: no return flow, the whole interflow storage overflows into direct flow.
      {"no interflow storage", 100, 0, false, false, {0, 0.6, 0.6, 0, 5, 1, 0, 0, 0}, 100, 0.6, 0, 0, 0, 5, 0, 0, 0},
      // A negative deficit gives the delayed base flow alpha.
      {"negative deficit", -10, 20, false, true, {0, 1, 1, 0, 0, 1, 0, 0, 0}, -10, 1, 0, 0, 0, 0, 0, 0, 0.1},
  };
  for (const Case& c : cases) {
    SoilCellSubbasin sub = base;
    sub.mean_deficit = c.mean_deficit;
    sub.SHmax = c.SHmax;
    sub.delayed_base_flow = c.method2;
    SoilCellIn in = soil;
    in.snow_cover = c.snow;
    SoilCellState s = c.s;
    const SoilCellOut out = SoilCellStep(sub, in, s);
    EXPECT_FALSE(out.capillary_fault) << c.what;
    EXPECT_NEAR(s.SD, c.SD, 1e-12) << c.what;
    EXPECT_NEAR(s.SB, c.SB, 1e-12) << c.what;
    EXPECT_NEAR(s.SUZ, c.SUZ, 1e-12) << c.what;
    EXPECT_NEAR(s.SIF, c.SIF, 1e-12) << c.what;
    EXPECT_NEAR(s.P, c.P, 1e-12) << c.what;
    EXPECT_NEAR(out.directflow, c.q, 1e-12) << c.what;
    EXPECT_NEAR(out.interflow, c.qi, 1e-12) << c.what;
    EXPECT_NEAR(out.recharge, c.r, 1e-12) << c.what;
    EXPECT_NEAR(out.delayed, c.b, 1e-12) << c.what;
  }
  // The filled soil marks its root zone saturated.
  SoilCellState s = dry;
  SoilCellSubbasin sub = base;
  sub.mean_deficit = 0;
  SoilCellStep(sub, soil, s);
  EXPECT_EQ(s.SSP, 1);
  // The infiltration excess joins the direct flow.
  SoilCellIn with_excess = soil;
  with_excess.infiltration_excess = 3;
  s = dry;
  EXPECT_NEAR(SoilCellStep(base, with_excess, s).directflow, 3, 1e-12);
}

TEST(SoilKernels, SubbasinStep) {
  SubbasinStepIn in{1440, 600, 6000, 5, 50, true, true, 0.0, 1.0, 4, 1, 0.5, 100, 0.2};
  SubbasinState s;
  s.QD = 2;
  s.QBB = 0.1;
  s.SD = 90;
  const double runoff = SubbasinStep(in, s);
  EXPECT_NEAR(s.QD, 3.818564093421175, 1e-12);
  EXPECT_NEAR(s.QB, 0.8264944411079327, 1e-12);  // from the deficit before the step
  EXPECT_NEAR(s.QBB, 0.12133721389334466, 1e-12);
  EXPECT_NEAR(s.SD, 100.52649444110794, 1e-12);
  EXPECT_NEAR(runoff, 5.766395748422452, 1e-12);

  // A subbasin with a glacier share of 0.25: the snow model's glacier part (7.5 mm) plus
  // 0.75 of the soil part, which is computed per soil area as without glacier.
  in.glacier_runoff = 7.5;
  in.soil_share = 0.75;
  s = SubbasinState{};
  s.QD = 2;
  s.QBB = 0.1;
  s.SD = 90;
  EXPECT_NEAR(SubbasinStep(in, s), 7.5 + 0.75 * 5.766395748422452, 1e-12);
  EXPECT_NEAR(s.QB, 0.8264944411079327, 1e-12);

  // A subbasin of glacier cells alone: the glacier part, and no soil state at all.
  in.has_soil = false;
  in.soil_share = 0;
  s.QD = 2;
  s.QBB = 0.1;
  s.SD = 90;
  EXPECT_EQ(SubbasinStep(in, s), 7.5);
  for (double v : {s.QD, s.QB, s.QBB, s.QI, s.SD, s.recharge}) EXPECT_EQ(v, 0);

  EXPECT_NEAR(BaseFlowAtZeroDeficit(1440, 1e-7, 7.5), 4.778648958077283, 1e-12);
}

TEST(SoilKernels, SlopeStability) {
  const struct {
    double z, gamma, slope;
    double index;
  } cases[] = {
      {2, 1800, 0, -1}, {2, 1800, 90, -1}, {0, 1800, 30, -1}, {2, 0, 30, -1}, {2, 1800, 30, 1.1390607581486947}};
  for (const auto& c : cases)
    EXPECT_NEAR(SlopeStabilityIndex(c.z, c.gamma, 5000, 0.6, c.slope, 100, 0.1), c.index, 1e-12) << c.slope;
}

TEST(InfiltrationKernels, FillablePorosity) {
  EXPECT_NEAR(FillablePorosity(100, 20, 0.1, 1, 0.5, 200), 0.18, 1e-15);
  EXPECT_NEAR(FillablePorosity(0, 20, 0.1, 1, 0.5, 200), 0.1, 1e-15);
  EXPECT_NEAR(FillablePorosity(100, 20, 0.1, 0, 0.5, 200), 0.08, 1e-15);
}

// theta 0.01 and suction 400 mm: S = 4 mm; macropore fraction 0.25.
TEST(InfiltrationKernels, ExcessWithTimeToPonding) {
  const struct {
    const char* what;
    double P, K, marker;
    double excess, input, new_marker;
  } cases[] = {
      {"input at the conductivity", 2, 2, 0, 0, 2, 0},
      {"ponds after a tenth of the step", 10, 2, 0, 3.642135723911558, 6.357864276088442, 1},
      {"ponded before", 10, 2, 1, 3.657670780786755, 10 - 3.657670780786755, 1},
      {"does not pond in the step", 3, 2, 0, 0, 3, 0},
      {"no conductivity", 10, 0, 0, 0, 10, 0},
  };
  for (const auto& c : cases) {
    const InfiltrationOut out = InfiltrationStep(c.P, c.K, 0.01, 400, c.marker, 0.25);
    EXPECT_NEAR(out.excess, c.excess, 1e-12) << c.what;
    EXPECT_NEAR(out.input, c.input, 1e-12) << c.what;
    EXPECT_EQ(out.marker, c.new_marker) << c.what;
  }
}

}  // namespace
