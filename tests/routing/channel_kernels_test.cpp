// Hydraulics and routing arithmetic of one channel against hand-computed values.
#include "routing/channel_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/zonal_statistics.h"
#include "routing/efficiency_kernels.h"

namespace {

TEST(ChannelKernels, DefaultsReplaceValuesNotAboveZero) {
  const double raw[10] = {0, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  const ChannelValues c = ChannelValuesWithDefaults(raw);
  EXPECT_EQ(c.k_main, 0.01);
  EXPECT_EQ(c.k_flood, 0.01);
  EXPECT_EQ(c.width_main, 0.1);
  EXPECT_EQ(c.manning_flood, 1.0);
  EXPECT_EQ(c.root_slope, 0.0316);
  EXPECT_EQ(c.length, 1.0);
  EXPECT_EQ(c.area, 0.000001);
  const double given[10] = {2, 3, 10, 50, 1.5, 30, 15, 0.0004, 5000, 12};
  EXPECT_DOUBLE_EQ(ChannelValuesWithDefaults(given).root_slope, 0.02);
}

// The Manning-Strickler iteration converges to the velocity that its own section gives:
// Q = 10 m3/s in B = 10 m, M = 30, root of slope 0.02.
TEST(ChannelKernels, ManningVelocityIsAFixPoint) {
  double h = 0, R = 0, v = 1.0;
  const double got = SolveManningVelocity(10, 10, h, R, v, 30, 0.02, 1e-9, 200);
  EXPECT_NEAR(h, 10.0 / got / 10, 1e-8);
  EXPECT_NEAR(R, (10.0 / got) / (2 * h + 10), 1e-8);
  EXPECT_NEAR(got, std::pow(R, 0.66667) * 30 * 0.02, 1e-8);
  // One evaluation only: from v = 1, a = 10 m2, h = 1 m, R = 10/12.
  v = 1.0;
  EXPECT_NEAR(SolveManningVelocity(10, 10, h, R, v, 30, 0.02, 1e-9, 1), std::pow(10.0 / 12, 0.66667) * 0.6, 1e-12);
}

TEST(ChannelKernels, SubChannelsAndDelays) {
  struct Case {
    double t1, tL, dt;
    double S;
  } cases[] = {{3, 1, 60, 2}, {1, 1, 60, 1}, {10, 1, 60, 9}, {30, 10, 1440, 1}, {2.5, 0.5, 60, 2}};
  for (const Case& c : cases) EXPECT_EQ(SubChannelCount(c.t1, c.tL, c.dt), c.S) << c.t1 << " " << c.tL;
  struct DelayCase {
    double t, S, dt;
    int K, delay;
  } delays[] = {{3, 2, 60, 4, 6}, {0.9, 1, 60, 1, 0}, {13, 1, 1440, 4, 2}, {5.99, 1, 60, 2, 11}};
  for (const DelayCase& c : delays) EXPECT_EQ(TranslationDelay(c.t, c.S, c.dt, c.K), c.delay) << c.t;
}

// Levels spaced evenly on a logarithmic scale from qmin (level 1) to qmax (level L);
// their discharges follow from the specific discharge and the area. A deep channel keeps
// the water in the main channel at every level.
TEST(ChannelKernels, TableLevelsAndMainChannelOnly) {
  const double raw[10] = {2, 2, 10, 50, 20, 30, 15, 0.0004, 10000, 100};
  LevelTableSettings s;
  s.qmin = 1;
  s.qmax = 1000;
  s.intervals = 3;
  s.K = 2;
  s.dt = 60;
  const LevelDischargeTable t = BuildLevelDischargeTable(ChannelValuesWithDefaults(raw), s);
  ASSERT_EQ(t.levels, 4);
  const double expected_q[5] = {0, 1, 10, 100, 1000};
  for (int l = 1; l <= 4; ++l) {
    const LevelRow& r = t.rows[static_cast<std::size_t>(l)];
    EXPECT_NEAR(r.specific, expected_q[l], 1e-9 * expected_q[l]);
    EXPECT_NEAR(r.depth_mm, 0.0036 * expected_q[l], 1e-12);
    EXPECT_NEAR(r.discharge, expected_q[l] / 10, 1e-12);
    EXPECT_EQ(r.df, 0);
    EXPECT_EQ(r.vf, 0);
    EXPECT_EQ(r.flood_share, 0);
    EXPECT_EQ(r.v, r.vm);
    EXPECT_NEAR(r.travel, 10000 / r.v / 3600, 1e-9);
    EXPECT_EQ(r.delay, TranslationDelay(r.travel, t.subchannels, 60, 2));
  }
  EXPECT_EQ(t.subchannels, SubChannelCount(t.rows[1].travel, t.rows[4].travel, 60));
  EXPECT_EQ(t.max_delay, t.rows[1].delay);
  EXPECT_EQ(t.storage_elements, static_cast<long long>((2 + t.max_delay) * t.subchannels));
}

// A shallow main channel overflows: both parts end at one level within 0.01 m, the shares
// are proper and the mean velocity lies between the two.
TEST(ChannelKernels, FloodPlainSharesTheHighDischarges) {
  const double raw[10] = {2, 5, 5, 50, 0.5, 30, 10, 0.0004, 5000, 200};
  LevelTableSettings s{10, 2000, 4, 1, 60};
  const LevelDischargeTable t = BuildLevelDischargeTable(ChannelValuesWithDefaults(raw), s);
  const LevelRow& top = t.rows[static_cast<std::size_t>(t.levels)];
  ASSERT_GT(top.flood_share, 0);
  EXPECT_LT(top.flood_share, 1);
  EXPECT_LE(std::fabs(top.dm - top.df - 0.5), 0.01);
  EXPECT_GE(top.v, std::min(top.vm, top.vf));
  EXPECT_LE(top.v, std::max(top.vm, top.vf));
  // Every level: the two sections carry the discharge (velocity times wetted area, to the
  // iteration's tolerance), each velocity is Manning-Strickler's of its radius, and the
  // travel time is the length over the mean velocity.
  for (int l = 1; l <= t.levels; ++l) {
    const LevelRow& r = t.rows[static_cast<std::size_t>(l)];
    EXPECT_NEAR(r.vm * 5 * r.dm + r.vf * 50 * r.df, r.discharge, 0.03 * r.discharge) << l;
    EXPECT_NEAR(r.vm, std::pow(r.Rm, 0.66667) * 30 * 0.02, 0.005) << l;
    if (r.df > 0) {
      EXPECT_NEAR(r.vf, std::pow(r.Rf, 0.66667) * 10 * 0.02, 0.005) << l;
    }
    EXPECT_NEAR(r.Rm, r.vm * 5 * r.dm > 0 ? 5 * r.dm / (2 * r.dm + 5) : 0, 1e-9) << l;
    EXPECT_NEAR(r.travel, 5000 / r.v / 3600, 1e-9) << l;
  }
}

TEST(ChannelKernels, AllDefaultsTerminateWithFiniteTable) {
  const double raw[10] = {};
  LevelTableSettings s{1, 1000, 20, 4, 60};
  const LevelDischargeTable t = BuildLevelDischargeTable(ChannelValuesWithDefaults(raw), s);
  EXPECT_TRUE(t.finite_velocities);
  EXPECT_LE(t.subchannels, kMaxChannelElements);
  for (int l = 1; l <= t.levels; ++l) {
    const LevelRow& r = t.rows[static_cast<std::size_t>(l)];
    EXPECT_TRUE(std::isfinite(r.travel)) << l;
    // The exchange moves at most what a part holds: both shares stay within 0..1.
    EXPECT_GE(r.flood_share, 0) << l;
    EXPECT_LE(r.flood_share, 1) << l;
  }
}

TEST(ChannelKernels, SettingsThatCannotMakeATable) {
  struct Case {
    LevelTableSettings s;
    LevelTableProblem problem;
  } cases[] = {
      {{0, 10, 5, 1, 60}, LevelTableProblem::kQmin},         {{-1, 10, 5, 1, 60}, LevelTableProblem::kQmin},
      {{10, 10, 5, 1, 60}, LevelTableProblem::kQmax},        {{1, 10, 0.5, 1, 60}, LevelTableProblem::kIntervals},
      {{1, 10, 5, 0, 60}, LevelTableProblem::kSubIntervals}, {{1, 10, 5, 1, 60}, LevelTableProblem::kOk},
      {{1, HUGE_VAL, 5, 1, 60}, LevelTableProblem::kQmax},   {{NAN, 10, 5, 1, 60}, LevelTableProblem::kQmin},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckLevelTableSettings(c.s), c.problem) << c.s.qmin << " " << c.s.K;
}

// Level of a discharge in mm per step (dt 60: 1 mm = 277.78 l/s/km2); the look-up of
// the step finds the same level without a logarithm.
TEST(ChannelKernels, DischargeLevels) {
  LevelDischargeTable t;
  t.levels = 4;
  t.intervals = 3;
  t.qmin = 1;
  t.lambda = std::log(1000.0) / 3;
  t.upper_mm = {0, 10 * 60 / 16666.668, 100 * 60 / 16666.668, 1000 * 60 / 16666.668, HUGE_VAL};
  struct Case {
    double l_s_km2;
    int level;
  } cases[] = {{0, 1}, {0.5, 1}, {1, 1}, {9.9, 1}, {10.1, 2}, {99, 2}, {101, 3}, {999, 3}, {1001, 4}, {1e6, 4}};
  for (const Case& c : cases) {
    const double mm = c.l_s_km2 * 60 / 16666.668;
    EXPECT_EQ(DischargeLevel(t, 60, mm), c.level) << c.l_s_km2;
    EXPECT_EQ(LookUpLevel(t, mm), c.level) << c.l_s_km2;
  }
  // A discharge that is no number stays within the table (the routing refuses it where
  // it enters; no level out of range is looked up meanwhile).
  EXPECT_EQ(DischargeLevel(t, 60, std::nan("")), 1);
  EXPECT_GE(LookUpLevel(t, std::nan("")), 1);
  EXPECT_LE(LookUpLevel(t, std::nan("")), t.levels);
}

// The look-up among the stored bounds gives the logarithm's level for every discharge,
// also within rounding of a bound (each bound and 2000 doubles on either side of it), so
// the translation's delay never differs from the logarithm's by a unit in the last place.
TEST(ChannelKernels, LookUpLevelIsTheLogarithmsLevelAtEveryBound) {
  const double raw[10] = {2, 2, 10, 100, 40, 30, 15, 0.03, 50000, 100};
  for (double dt : {60.0, 1440.0}) {
    LevelTableSettings s{1, 1000, 50, 4, dt};
    const LevelDischargeTable t = BuildLevelDischargeTable(ChannelValuesWithDefaults(raw), s);
    ASSERT_EQ(t.levels, 51);
    int checked = 0;
    for (int l = 1; l < t.levels; ++l) {
      double q = t.upper_mm[static_cast<std::size_t>(l)];
      for (int i = 0; i < 2000; ++i) q = std::nextafter(q, 0.0);
      for (int i = 0; i <= 4000; ++i, q = std::nextafter(q, HUGE_VAL)) {
        ASSERT_EQ(LookUpLevel(t, q), DischargeLevel(t, dt, q)) << "dt " << dt << ", bound of level " << l << ", " << q;
        ++checked;
      }
    }
    EXPECT_EQ(checked, 50 * 4001);
  }
}

// The storage constants are the whole channel's hours at every step length: each of S
// sub-channels recedes with k/S over periods of at most 1/S hour, so that a period's
// factor is the whole channel's of an hour. One sub-channel in an hourly step recedes
// by exp(-1/k) with the bits of that expression, in a shorter one by exp(-step/k).
TEST(ChannelKernels, RetentionFactorsOfTheStepLength) {
  struct Case {
    double dt;  // minutes
    double S;   // sub-channels
    int periods;
    double period;  // hours
  } const cases[] = {{60, 1, 1, 1},    {30, 1, 1, 0.5},    {1440, 1, 24, 1},      {90, 1, 2, 0.75},
                     {180, 1, 3, 1},   {10080, 1, 168, 1}, {60, 26, 26, 1 / 26.}, {1440, 2, 48, 0.5},
                     {30, 3, 2, 0.25}, {20, 2, 1, 1 / 3.}};
  for (const Case& c : cases)
    for (const double k : {8.0, 0.01, 1e6}) {
      const RetentionFactors f = RetentionFactorsOf(k, 2 * k, c.dt, c.S);
      const double k_sub = k / c.S;
      EXPECT_EQ(f.periods, c.periods) << c.dt << " S " << c.S;
      EXPECT_DOUBLE_EQ(f.main, std::exp(-c.period / k_sub)) << c.dt << " S " << c.S << " " << k;
      EXPECT_DOUBLE_EQ(f.flood, std::exp(-c.period / (2 * k_sub))) << c.dt << " S " << c.S << " " << k;
      if (c.periods == 1) {
        EXPECT_EQ(f.main_step, f.main);
        EXPECT_EQ(f.main_mean, f.main);
        continue;
      }
      double sum = 0, power = 1;
      for (int n = 1; n <= c.periods; ++n) sum += (power *= f.main);
      EXPECT_NEAR(f.main_step, std::exp(-c.dt / 60 / k_sub), 1e-15) << c.dt << " S " << c.S << " " << k;
      EXPECT_NEAR(f.main_mean, sum / c.periods, 1e-13) << c.dt << " S " << c.S << " " << k;
    }
  EXPECT_EQ(RetentionFactorsOf(8, 20, 60, 1).main, std::exp(-1 / 8.0));  // hourly: the bits of exp(-1/k)
  EXPECT_EQ(RetentionFactorsOf(8, 20, 60, 1).flood, std::exp(-1 / 20.0));
}

// A one-level table whose every level has the given delay and flood-plain share.
LevelDischargeTable FlatTable(int delay, double share, int K) {
  LevelDischargeTable t;
  t.levels = 1;
  t.intervals = 0;
  t.rows.assign(2, LevelRow{});
  t.rows[1].delay = delay;
  t.rows[1].flood_share = share;
  t.max_delay = delay;
  t.subchannels = 1;
  t.storage_elements = K + delay;
  t.upper_mm = {0, HUGE_VAL};
  return t;
}

// A pulse of 10 mm in step 1 (K = 2, delay 1 sub-interval, no flood plain, c = e^-0.5):
// translated, the sub-intervals carry 0,10 then 10,0; retained, each sub-interval is
// (1 - c) of its inflow plus c of its outflow in the step before.
TEST(ChannelKernels, PulseThroughOneSubChannel) {
  const int K = 2;
  const LevelDischargeTable t = FlatTable(1, 0, K);
  const double c = std::exp(-0.5);
  const RetentionFactors f{c, c};
  std::vector<double> O(static_cast<std::size_t>(t.storage_elements + K) + 1, 0.0);
  std::vector<double> Qaus(K + 2, 0.0), flood(K + 2, 0.0);
  SubChannelState st{K + 1, 0, Qaus.data(), flood.data()};
  const double expected[4][3] = {{0, 0, (1 - c) * 10},
                                 {0, (1 - c) * 10, c * (1 - c) * 10 + (1 - c) * 0},
                                 {0, c * (1 - c) * 10, c * c * (1 - c) * 10},
                                 {0, c * c * (1 - c) * 10, c * c * c * (1 - c) * 10}};
  for (int step = 0; step < 4; ++step) {
    double in[3] = {0, step == 0 ? 10.0 : 0.0, step == 0 ? 10.0 : 0.0};
    double out[3] = {};
    RouteSubChannel(t, 60, K, 0, f, O.data(), st, in, out);
    EXPECT_NEAR(out[1], expected[step][1], 1e-12) << "step " << step;
    EXPECT_NEAR(out[2], expected[step][2], 1e-12) << "step " << step;
  }
}

// A steady inflow of 2 mm per step leaves the sub-channel unchanged in every
// sub-interval, whatever the factors and the flood-plain share.
TEST(ChannelKernels, SteadyInflowUnchanged) {
  const int K = 3;
  struct Case {
    double main, flood, share;
    int delay;
  } cases[] = {{0.1, 0.9, 0.3, 2}, {0.99, 0.5, 0, 0}, {0.6, 0.6, 1, 5}};
  for (const Case& c : cases) {
    const LevelDischargeTable t = FlatTable(c.delay, c.share, K);
    std::vector<double> O(static_cast<std::size_t>(t.storage_elements + K) + 1, 2.0);
    std::vector<double> Qaus(K + 2, 2.0), flood(K + 2, 2.0 * c.share);
    SubChannelState st{K + c.delay, c.share, Qaus.data(), flood.data()};  // steady: the share of the step before
    for (int step = 0; step < 5; ++step) {
      double flow[4] = {0, 2, 2, 2};
      RouteSubChannel(t, 60, K, 0, {c.main, c.flood}, O.data(), st, flow, flow);
      for (int k = 1; k <= K; ++k) EXPECT_NEAR(flow[k], 2.0, 1e-12) << c.main << " step " << step;
    }
  }
}

// A delay that grows by 3 sub-intervals leaves 3 elements before the new water: they take
// the smaller of the last stored value and the first new inflow value.
TEST(ChannelKernels, GapOfALongerDelay) {
  const int K = 1;
  LevelDischargeTable t = FlatTable(4, 0, K);
  t.levels = 2;
  t.intervals = 1;
  t.rows.assign(3, LevelRow{});
  t.rows[1].delay = 1;  // low flows
  t.rows[2].delay = 4;  // high flows
  t.upper_mm = {0, 5, HUGE_VAL};
  std::vector<double> O(static_cast<std::size_t>(t.storage_elements + K) + 1, 0.0);
  std::vector<double> Qaus(K + 2, 0.0), flood(K + 2, 0.0);
  SubChannelState st{K + 1, 0, Qaus.data(), flood.data()};
  const RetentionFactors none{0, 0};  // no retention: the translated water itself
  double flow[2] = {0, 3};
  RouteSubChannel(t, 60, K, 0, none, O.data(), st, flow, flow);  // stored at delay 1
  flow[1] = 8;
  RouteSubChannel(t, 60, K, 0, none, O.data(), st, flow, flow);  // delay 4: gap of 3
  EXPECT_EQ(flow[1], 3);                                         // the 3 of the step before
  const double later[4] = {3, 3, 3, 8};                          // the three gap elements, then the 8
  for (double e : later) {
    flow[1] = 8;
    RouteSubChannel(t, 60, K, 0, none, O.data(), st, flow, flow);
    EXPECT_EQ(flow[1], e);
  }
}

// A one-day wave through a sub-channel whose flood-plain share is 0.6 at high flow and 0.1
// at low flow, so that the share changes as the wave passes. Main channel and flood plain
// each release what they took in: over a long run the sub-channel gives out its inflow,
// whether the flood plain drains slower, faster or as fast as the main channel. (Split
// again by the previous share, the outflow lost a third of the wave or more than doubled
// it.)
TEST(ChannelKernels, AWaveLeavesWithItsWholeVolume) {
  const int K = 4;
  LevelDischargeTable t = FlatTable(2, 0.1, K);
  t.levels = 2;
  t.intervals = 1;
  t.rows.assign(3, LevelRow{});
  t.rows[1] = {};
  t.rows[1].delay = 2;
  t.rows[1].flood_share = 0.1;
  t.rows[2].delay = 2;
  t.rows[2].flood_share = 0.6;
  t.upper_mm = {0, 1, HUGE_VAL};
  struct Case {
    const char* name;
    double k_main, k_flood;  // storage constants [h]
  } const cases[] = {{"flood plain slower", 2, 20},
                     {"flood plain faster", 20, 2},
                     {"both alike", 5, 5},
                     {"no retention on the flood plain", 3, 1e-3}};
  // One sub-channel's factors, and those of one of 2 or 26 that share the constants, with
  // their periods of at most 1/S hour.
  for (const double subchannels : {1.0, 2.0, 26.0})
    for (const double dt : {60.0, 1440.0})
      for (const Case& c : cases) {
        const RetentionFactors f = RetentionFactorsOf(c.k_main, c.k_flood, dt, subchannels);
        std::vector<double> O(static_cast<std::size_t>(t.storage_elements + K) + 1, 0.5);
        std::vector<double> Qaus(K + 2, 0.5), flood(K + 2, 0.05);  // steady at low flow
        SubChannelState st{K + 2, 0.1, Qaus.data(), flood.data()};
        double in_sum = 0, out_sum = 0;
        for (int step = 0; step < 2000; ++step) {
          double flow[K + 1] = {0, 0.5, 0.5, 0.5, 0.5};
          if (step == 10)
            for (int k = 1; k <= K; ++k) flow[k] = 40;
          for (int k = 1; k <= K; ++k) in_sum += flow[k] - 0.5;
          RouteSubChannel(t, 60, K, 0, f, O.data(), st, flow, flow);
          for (int k = 1; k <= K; ++k) out_sum += flow[k] - 0.5;
        }
        EXPECT_NEAR(out_sum / in_sum, 1.0, 1e-9) << c.name << ", dt " << dt << ", S " << subchannels;
        for (int k = 1; k <= K; ++k)
          EXPECT_NEAR(Qaus[static_cast<std::size_t>(k)], 0.5, 1e-12)
              << c.name << ", dt " << dt << ", S " << subchannels;
      }
}

// A storage constant of 8 h holds the same water in daily as in hourly steps. A steady
// inflow of 0.5 mm an hour (12 mm a day) stops; what the sub-channel gives out after it
// is the water it held: in hourly steps c / (1 - c) hours of the inflow for each of the
// two storages (c = exp(-1/k); 7.51 h of the main channel's part for k = 8 h), and the
// same in daily steps. (Receding once by exp(-24/k) a day, the daily channel held
// 1.26 h; receding by exp(-1/k) a day, as the factor of an hourly step, 8 days.)
TEST(ChannelKernels, AStorageConstantHoldsTheSameWaterInDailyAsInHourlySteps) {
  const double q = 0.5;  // mm an hour
  for (const double share : {0.0, 0.3}) {
    const LevelDischargeTable t = FlatTable(0, share, 1);
    double held[2] = {};
    const double dts[2] = {60, 1440};
    for (int i = 0; i < 2; ++i) {
      const double W = q * dts[i] / 60;  // mm per step
      const RetentionFactors f = RetentionFactorsOf(8, 20, dts[i], 1);
      std::vector<double> O(static_cast<std::size_t>(t.storage_elements + 1) + 1, W);
      std::vector<double> Qaus(3, W), flood(3, share * W);  // steady
      SubChannelState st{1, share, Qaus.data(), flood.data()};
      double flow[2] = {0, W};
      RouteSubChannel(t, dts[i], 1, 0, f, O.data(), st, flow, flow);
      EXPECT_NEAR(flow[1], W, 1e-12 * W) << "steady, dt " << dts[i];
      for (int step = 0; step * dts[i] < 60 * 24 * 60; ++step) {  // 60 days without inflow
        flow[1] = 0;
        RouteSubChannel(t, dts[i], 1, 0, f, O.data(), st, flow, flow);
        held[i] += flow[1];
      }
    }
    const double c_main = std::exp(-1 / 8.0), c_flood = std::exp(-1 / 20.0);
    const double expected = q * ((1 - share) * c_main / (1 - c_main) + share * c_flood / (1 - c_flood));
    EXPECT_NEAR(held[0], expected, 1e-9) << "hourly, share " << share;
    EXPECT_NEAR(held[1], held[0], 1e-9) << "daily, share " << share;
  }
}

// A channel of S sub-channels as the routing description drives it: one block of
// storage elements, the sub-channels from S (inflow) down to 1 (outflow), each the
// next one's inflow. `out[j]` keeps what sub-channel j gave in the last step.
struct SubChannelChain {
  const LevelDischargeTable& t;
  int K, S;
  RetentionFactors f;
  std::vector<double> O;
  std::vector<std::vector<double>> Qaus, flood, out;
  std::vector<SubChannelState> st;
  SubChannelChain(const LevelDischargeTable& table, int K_, RetentionFactors factors, double q0)
      : t(table), K(K_), S(static_cast<int>(table.subchannels)), f(factors) {
    const int G = K + t.max_delay;
    O.assign(static_cast<std::size_t>(t.storage_elements + K) + 1, q0);
    Qaus.assign(static_cast<std::size_t>(S) + 1, std::vector<double>(static_cast<std::size_t>(K) + 2, q0));
    flood.assign(static_cast<std::size_t>(S) + 1, std::vector<double>(static_cast<std::size_t>(K) + 2, 0.0));
    out.assign(static_cast<std::size_t>(S) + 1, std::vector<double>(static_cast<std::size_t>(K) + 1, 0.0));
    st.resize(static_cast<std::size_t>(S) + 1);
    const int d = t.rows[static_cast<std::size_t>(LookUpLevel(t, q0))].delay;
    for (int j = 1; j <= S; ++j) {
      const std::size_t u = static_cast<std::size_t>(j);
      st[u] = SubChannelState{K + (j - 1) * G + d, 0, Qaus[u].data(), flood[u].data()};
    }
  }
  void Step(const std::vector<double>& inflow) {
    std::vector<double> flow = inflow;
    for (int j = S; j >= 1; --j) {
      const std::size_t u = static_cast<std::size_t>(j);
      RouteSubChannel(t, 60, K, j - 1, f, O.data(), st[u], flow.data(), flow.data());
      out[u] = flow;
    }
  }
};

std::uint64_t Bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Without flood plain (share 0 at every level) each sub-channel is the plain linear
// store of its translated inflow: out = (1 - ch)(1 - s) in + ch (1 - s') p + (1 - cf) s in
// + cf s' p with s = s' = 0, evaluated in that order. Thirty sub-channels, a wave and then
// a long recession without inflow that ends in subnormal numbers: every outflow of every
// sub-channel has the bits of that formula, whatever the flood plain's recession factor.
TEST(ChannelKernels, NoFloodPlainIsThePlainLinearStoreBitForBit) {
  const int K = 4, S = 30, delay = 2;
  LevelDischargeTable t = FlatTable(delay, 0, K);
  t.subchannels = S;
  t.storage_elements = static_cast<std::int64_t>(K + delay) * S;
  const double ch = RecessionFactor(2.5, 1), cf = RecessionFactor(40, 1);
  const double q0 = 0.7;
  SubChannelChain chain(t, K, {ch, cf}, q0);
  // The plain chain: per sub-channel the inflow series delayed by `delay` sub-intervals
  // (q0 before the first step), then the linear store per sub-interval.
  std::vector<std::vector<double>> history(S + 1), previous(S + 1, std::vector<double>(K + 1, q0));
  for (auto& h : history) h.assign(delay, q0);
  const int steps = 2600;
  int subnormal_steps = 0;
  for (int n = 0; n < steps; ++n) {
    std::vector<double> in(K + 1, 0.0);
    for (int k = 1; k <= K; ++k) in[k] = n < 40 ? 3.0 + 2.0 * std::sin(0.1 * (4 * n + k)) : 0.0;
    chain.Step(in);
    std::vector<double> flow = in;
    for (int j = S; j >= 1; --j) {
      std::vector<double>& h = history[static_cast<std::size_t>(j)];
      std::vector<double>& p = previous[static_cast<std::size_t>(j)];
      for (int k = 1; k <= K; ++k) h.push_back(flow[k]);
      const std::size_t first = h.size() - K - delay;
      const double s = 0, s_previous = 0;
      for (int x = 1; x <= K; ++x) {
        const double w = h[first + x - 1];
        flow[x] = (1 - ch) * (1 - s) * w + ch * (1 - s_previous) * p[x] + (1 - cf) * s * w + cf * s_previous * p[x];
        p[x] = flow[x];
      }
      for (int x = 1; x <= K; ++x)
        ASSERT_EQ(Bits(chain.out[static_cast<std::size_t>(j)][x]), Bits(flow[x]))
            << "step " << n << ", sub-channel " << j << ", sub-interval " << x << ": " << chain.out[j][x] << " "
            << flow[x];
    }
    if (std::fpclassify(chain.out[S][1]) == FP_SUBNORMAL) ++subnormal_steps;
  }
  EXPECT_GT(subnormal_steps, 10);  // the recession reached the subnormal numbers
}

// A linear store damps: an inflow one unit in the last place larger changes no outflow
// of a chain of plain channels (Dm = 40 m, no flood plain at any level) by more than a
// few units in the last place of the flows, in the first sub-channel as in the last,
// although the delay of the translation changes with the discharge on the way.
TEST(ChannelKernels, AOneUlpLargerInflowDoesNotGrowAlongTheChain) {
  const double raw[10] = {2, 2, 10, 100, 40, 30, 15, 0.03, 50000, 100};
  LevelTableSettings s;
  s.qmin = 1;
  s.qmax = 1000;
  s.intervals = 50;
  s.K = 4;
  s.dt = 60;
  const LevelDischargeTable t = BuildLevelDischargeTable(ChannelValuesWithDefaults(raw), s);
  ASSERT_GE(t.subchannels, 30);
  ASSERT_GT(t.rows[1].delay, t.rows[static_cast<std::size_t>(t.levels)].delay);
  for (int l = 1; l <= t.levels; ++l) ASSERT_EQ(t.rows[static_cast<std::size_t>(l)].flood_share, 0) << l;
  const int K = s.K;
  const RetentionFactors f{RecessionFactor(2, 1), RecessionFactor(2, 1)};
  // A wave that rises through the levels and recedes. The perturbed run takes inflow
  // values one unit in the last place larger: one value of the rising limb, every value
  // of one step at the peak, or every value of the run (the store's gain is 1, so that
  // difference reaches the outflow whole).
  struct Case {
    const char* what;
    int first, last, k_first, k_last;  // steps and sub-intervals perturbed
  } const cases[] = {{"one value", 3, 3, 2, 2}, {"one step", 15, 15, 1, 4}, {"every value", 0, 299, 1, 4}};
  for (const Case& c : cases) {
    SubChannelChain a(t, K, f, 0.01), b(t, K, f, 0.01);
    const int S = a.S;
    std::vector<double> worst(static_cast<std::size_t>(S) + 1, 0.0);
    double peak = 0;
    int delay_changes = 0;
    for (int n = 0; n < 300; ++n) {
      std::vector<double> in(K + 1, 0.0);
      for (int k = 1; k <= K; ++k) in[k] = 0.01 + 2.5 * std::exp(-std::pow((4 * n + k - 60) / 25.0, 2));
      std::vector<double> in_b = in;
      if (n >= c.first && n <= c.last)
        for (int k = c.k_first; k <= c.k_last; ++k) in_b[k] = std::nextafter(in[k], HUGE_VAL);
      const int before = a.st[static_cast<std::size_t>(S)].last_filled;
      a.Step(in);
      b.Step(in_b);
      if (a.st[static_cast<std::size_t>(S)].last_filled != before) ++delay_changes;
      for (int j = 1; j <= S; ++j)
        for (int k = 1; k <= K; ++k) {
          const double x = a.out[static_cast<std::size_t>(j)][k], y = b.out[static_cast<std::size_t>(j)][k];
          peak = std::max(peak, x);
          worst[static_cast<std::size_t>(j)] = std::max(worst[static_cast<std::size_t>(j)], std::fabs(x - y));
        }
    }
    EXPECT_GT(delay_changes, 2);  // the translation's level look-up does change on the way
    const double ulp = std::nextafter(peak, HUGE_VAL) - peak;
    for (int j = 1; j <= S; ++j)
      EXPECT_LE(worst[static_cast<std::size_t>(j)], 4 * ulp) << "sub-channel " << j << " of " << S << ", " << c.what;
  }
}

struct Sums {
  double c = 0, s = 0, q = 0, m = 0, o = 0, p = 0;
};

TEST(EfficiencyKernels, PairsOfSimulatedAndObserved) {
  Sums lin, lg;
  AddEfficiencyPair(lin, lg, 2.0, 1.0);
  AddEfficiencyPair(lin, lg, 0.0, 4.0);    // no logarithm of 0: linear only
  AddEfficiencyPair(lin, lg, 3.0, 0.0);    // no observation
  AddEfficiencyPair(lin, lg, 3.0, -9999);  // missing
  EXPECT_EQ(lin.c, 2);
  EXPECT_EQ(lin.m, 2);
  EXPECT_EQ(lin.s, (2 - 1) + (0 - 4));
  EXPECT_EQ(lin.q, 1 + 16);
  EXPECT_EQ(lin.o, 5);
  EXPECT_EQ(lin.p, 17);
  EXPECT_EQ(lg.c, 1);
  EXPECT_NEAR(lg.s, std::log(2.0), 1e-15);
  EXPECT_NEAR(lg.q, std::log(2.0) * std::log(2.0), 1e-15);
  EXPECT_EQ(lg.o, 0);
}

// The means of a record, from its pairs as added: apart at more than the factor either way.
TEST(EfficiencyKernels, MeansOfTheObservedAndTheSimulated) {
  struct Case {
    std::vector<std::pair<double, double>> pairs;  // simulated, observed
    double observed, simulated;
    bool apart;
  } cases[] = {
      {{{1, 9}, {3, 11}}, 10, 2, false},      // 5 times: not more
      {{{1, 9}, {2.9, 11}}, 10, 1.95, true},  // observed in the other unit
      {{{10, 1}, {16, 3}}, 2, 13, true},      // simulated more than 5 times
      {{{0, 2}, {0, 4}}, 3, 0, true},         // nothing routed beside an observation
      {{{4, 0}, {4, -9999}}, 0, 0, false},    // no pair: no means
  };
  for (const Case& c : cases) {
    Sums lin, lg;
    for (const auto& [sim, obs] : c.pairs) AddEfficiencyPair(lin, lg, sim, obs);
    RecordMeans m;
    const bool any = MeansOfRecord(lin, 5.0, m);
    EXPECT_EQ(any, lin.c > 0);
    EXPECT_NEAR(m.observed, c.observed, 1e-12);
    EXPECT_NEAR(m.simulated, c.simulated, 1e-12);
    EXPECT_EQ(m.apart, c.apart) << c.observed << " " << c.simulated;
  }
}

// The measures of the table: nothing to measure (fewer than 3 pairs, or observations
// without variance) is -9999; a perfect fit of varying observations is 1.
TEST(EfficiencyKernels, MeasuresOfTheTable) {
  struct Case {
    EfficiencySums sums;
    double r_square, variation;
  } cases[] = {
      {{2, 0, 0, 2, 3, 5}, -9999, -9999},    // two pairs
      {{5, 1, 1, 5, 10, 20}, -9999, -9999},  // five times the same observation
      {{3, 0, 0, 3, 6, 14}, 1, 1},           // observed 1, 2, 3, simulated the same
      {{5, 2, 2, 5, 13, 41}, 1 - 0.5 / 1.8, 1 - 0.3 / 1.8},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(RSquare(c.sums), c.r_square, 1e-12) << c.sums.c;
    EXPECT_NEAR(CoefficientOfVariation(c.sums), c.variation, 1e-12) << c.sums.c;
  }
}

}  // namespace
