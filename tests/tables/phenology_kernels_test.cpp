#include "tables/phenology_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
constexpr double kNodata = -9999;

struct Cell {
  double forcing = 0, start = -1, chilling = 0, threshold = 0, leaf_fall = 0, below = 0;
  std::vector<double> q;
  PhenologyCell view(double t, double movavg7 = 0) {
    PhenologyCell c;
    c.t = t;
    c.movavg7 = movavg7;
    c.forcing = &forcing;
    c.start = &start;
    c.chilling = &chilling;
    c.threshold = &threshold;
    c.leaf_fall = &leaf_fall;
    c.below_count = &below;
    c.q = q.empty() ? nullptr : q.data();
    return c;
  }
};

LanduseEntry Entry(LanduseMethod m, std::vector<int> days) {
  LanduseEntry e(1);
  e.Method = m;
  e.FixPointCount = static_cast<int>(days.size()) - 1;
  e.JulDays = days;
  e.AltDep.assign(days.size(), 0);
  return e;
}
}  // namespace

TEST(PhenologyKernels, ForcingAndChillingUnits) {
  EXPECT_EQ(ForcingUnit(5, 5), 0);
  EXPECT_EQ(ForcingUnit(-3, 5), 0);
  EXPECT_NEAR(ForcingUnit(5 + 18.4, 5), 14.2, 1e-12);
  EXPECT_NEAR(ForcingUnit(5 + 10, 5), 4.956, 1e-3);
  EXPECT_NEAR(ForcingUnit(5 + 1e-9, 5), 0.914, 1e-3);
  struct {
    double t, unit;
  } chill[] = {{4.4, 1}, {0.5, 0.5}, {8.2, 0.5}, {-3.4, 0}, {12, 0}, {20, 0}};
  for (auto c : chill) EXPECT_NEAR(ChillingUnit(c.t, -3.4, 12, 4.4), c.unit, 1e-12) << c.t;
}

TEST(PhenologyKernels, Thresholds) {
  LanduseEntry b = Entry(LanduseMethod::kDynamicPhenology2, {0, 60, 0, 30, 300});
  b.DP2_Par_a = 500;
  b.DP2_Par_b = -0.01;
  b.DP2_t1_dorm = 40;
  b.DP2_t0_dorm = 300;
  Cell c;
  c.chilling = 100;
  PhenologyCell v = c.view(-50);  // far below every chilling range: the sum stays 100
  UpdatePhenologyCell(b, 39, kNodata, 4, v);
  EXPECT_NEAR(c.threshold, 500 * std::exp(-1.0), 1e-9);
  EXPECT_NEAR(c.threshold, 183.94, 0.01);

  LanduseEntry d = Entry(LanduseMethod::kDynamicPhenology4, {0, 60, 0, 30, 300});
  d.DP4_Par_a = 100;
  d.DP4_Par_b = -20;
  d.DP4_t1_dorm = 40;
  d.DP4_t0_dorm = 300;
  d.DP4_T0 = -100;
  for (double chill : {50.0, 0.0}) {
    Cell e;
    e.chilling = chill;
    PhenologyCell w = e.view(0);
    UpdatePhenologyCell(d, 100, kNodata, 4, w);
    EXPECT_NEAR(e.threshold, chill > 0 ? 21.76 : 100, 0.01) << chill;
  }
}

TEST(PhenologyKernels, ForcingDrivenFixPoints) {
  LanduseEntry e = Entry(LanduseMethod::kDynamicPhenology3, {0, 1, 90, 200, 330});
  e.ForcingThreshold = {0, -1, 100, 300, -1};
  e.DP1_T_Bf = 0;
  Cell c;
  c.start = 0;
  c.q = {0, 1, -1, -1, 330, 0};
  for (int d = 2; d <= 94; ++d) {
    PhenologyCell v = c.view(1.0);  // one unit a day: 93 by day 94
    UpdatePhenologyCell(e, d, kNodata, 4, v);
  }
  EXPECT_EQ(c.q[2], 90);  // due by the calendar on day 90 before the sum reached 100
  EXPECT_EQ(c.q[0], 100);
  Cell f;
  f.q = {0, 1, -1, -1, 330, 0};
  for (int d = 2; d <= 95; ++d) {
    PhenologyCell v = f.view(d == 95 ? 20.0 : 1.0);  // passes 100 on day 95
    LanduseEntry late = e;
    late.JulDays[2] = 150;
    UpdatePhenologyCell(late, d, kNodata, 4, v);
  }
  EXPECT_EQ(f.q[2], 95);
  EXPECT_EQ(f.q[0], 100);
  for (int d = 96; d <= 200; ++d) {
    PhenologyCell v = f.view(0.0);  // 300 is never reached: fix point 3 comes on its table day
    UpdatePhenologyCell(e, d, kNodata, 4, v);
  }
  EXPECT_EQ(f.q[3], 200);
}

TEST(PhenologyKernels, LeafFallAndListEnds) {
  LanduseEntry e = Entry(LanduseMethod::kDynamicPhenology4, {0, 60, 0, 30, 270, 300});
  e.DP4_t_xs1 = 250;
  e.DP4_SPSLF = 4;
  e.DP4_T_xylstop = 5;
  e.DP4_t1_dorm = 400;
  e.DP4_t0_dorm = 400;
  e.JDReset_TStart = 400;
  e.FixPointCount = 5;
  e.JulDays = {0, 60, 100, 130, 270, 300};
  Cell c;
  c.start = 100;
  c.threshold = 1e9;
  c.q = {0, 60, 100, 130, 270, 300, 0};
  e.JulDays[4] = 1000;                // only the cold days start it here
  for (int d = 276; d <= 280; ++d) {  // five days in a row with a cold seven-day mean
    PhenologyCell v = c.view(0, 1.0);
    UpdatePhenologyCell(e, d, kNodata, 5, v);
  }
  EXPECT_EQ(c.leaf_fall, 280);
  EXPECT_EQ(c.q[4], 280);
  EXPECT_EQ(c.q[5], 310);

  // A start when every fix point has passed does not write past the entry's fix points.
  LanduseEntry a = Entry(LanduseMethod::kDynamicPhenology4, {0, 60, 0, 30});
  a.DynamicStartPending = true;
  a.FStar = 0;
  Cell s;
  s.q = {0, 50, 55, 58, 0};
  PhenologyCell v = s.view(30);
  UpdatePhenologyCell(a, 100, kNodata, 3, v);
  EXPECT_EQ(s.start, 100);
  // The search ends one place past the last fix point: nothing is moved there.
  EXPECT_EQ(s.q, (std::vector<double>{0, 50, 55, 58, 0}));
}
