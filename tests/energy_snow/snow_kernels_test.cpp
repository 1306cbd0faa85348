// The snow cell model against values computed by hand.
#include "energy_snow/snow_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

SnowParameters Params(int method) {
  SnowParameters p;
  p.method = method;
  p.transzone = 1;
  p.T0R = 1;  // snow at or below 0, rain above 2
  p.T0 = 0;
  p.CWH = 0.1;
  p.CRFR = 0.5;
  p.C0 = 3;
  p.C1 = 2;
  p.C2 = 0.5;
  p.RMFMIN = 2;
  p.RMFMAX = 6;
  p.ALBsnow_min = 0.4;
  p.ALBsnow_max = 0.9;
  return p;
}

SnowStepContext Daily() {
  SnowStepContext c;
  c.steps_per_day = 1;
  c.RMF = 4;
  return c;
}

TEST(SnowSplit, FractionAroundTheThreshold) {
  struct Case {
    double T, T0R, transzone, fraction;
  } cases[] = {
      {2.0, 1, 1, 0.0}, {0.0, 1, 1, 1.0}, {1.0, 1, 1, 0.5},   {1.5, 1, 1, 0.25},  {-5, 1, 1, 1.0},
      {9.0, 1, 1, 0.0}, {1.0, 1, 0, 1.0}, {1.001, 1, 0, 0.0}, {-1.0, -1, 0, 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SnowFraction(c.T, c.T0R, c.transzone), c.fraction) << c.T;
}

TEST(SnowSplit, RainAndSnowAddUpToThePrecipitation) {
  const SnowParameters p = Params(1);
  for (double T : {-3.0, 0.3, 1.0, 1.7, 5.0}) {
    for (double P : {0.0, 0.7, 3.3, 12.9}) {
      SnowCellState s;
      SnowCellForcing in;
      in.precipitation = P;
      in.temperature = T;
      const SnowCellResult r = SnowCellStep(p, Daily(), in, s);
      EXPECT_EQ(r.snow + r.rain, P) << T << " " << P;
      EXPECT_DOUBLE_EQ(r.snow, P * SnowFraction(T, p.T0R, p.transzone));
    }
  }
}

TEST(SnowSplit, LakeCellsReceiveRainOnly) {
  SnowCellState s;
  SnowCellForcing in;
  in.precipitation = 8;
  in.temperature = -10;
  in.lake = true;
  const SnowCellResult r = SnowCellStep(Params(1), Daily(), in, s);
  EXPECT_EQ(r.snow, 0);
  EXPECT_EQ(r.rain, 8);
  EXPECT_EQ(s.solid, 0);
  EXPECT_EQ(r.outflow, 8);  // no solid storage, so no retention either
}

TEST(SnowFactors, SeasonAndVapourPressure) {
  EXPECT_DOUBLE_EQ(SeasonalFactor(2, 4, 21, 3), 3.0);  // day of year 80: the mean
  EXPECT_NEAR(SeasonalFactor(2, 4, 20, 6), 3.99999074, 1e-8);
  EXPECT_NEAR(SeasonalFactor(2, 4, 21, 12), 2.0, 1e-3);  // about the minimum
  EXPECT_DOUBLE_EQ(SatVaporPressureIce(0), 6.1078);
  EXPECT_NEAR(SatVaporPressureIce(-10), 2.594623445, 1e-9);
}

// One daily step of a cell with 50 mm of dry snow at 4 degrees and no precipitation
// unless the case gives some: melt, then retention of 10 % of what stays solid.
TEST(SnowMelt, EachMethodByHand) {
  struct Case {
    const char* what;
    int method;
    double P, T, wind, vapour, radiation_factor;
    double melt;
  } cases[] = {
      {"degree day C0 (T - T0)", 1, 0, 4, 0, 0, 1, 12},
      {"wind (C1 + C2 u) (T - T0)", 2, 0, 4, 4, 0, 1, 16},
      {"seasonal RMF (T - T0)", 3, 0, 4, 2, 0, 1, 16},
      {"seasonal with radiation correction", 3, 0, 4, 2, 0, 0.75, 12},
      {"rain of exactly 2.4 mm is no rain on snow", 4, 2.4, 4, 2, 8, 1, 16},
      {"rain on snow, vapour over ice", 3, 10, 4, 2, 0, 1, 25.246553448831545},
      {"rain on snow, vapour grid", 4, 10, 4, 2, 8, 1, 23.204954682779455},
      {"energy balance below zero melts nothing", 4, 10, 2.5, 2, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SnowCellState s{50, 0, 0};
    SnowCellForcing in;
    in.precipitation = c.P;
    in.temperature = c.T;
    in.wind_speed = c.wind;
    in.vapour_pressure = c.vapour;
    in.radiation_factor = c.radiation_factor;
    const SnowCellResult r = SnowCellStep(Params(c.method), Daily(), in, s);
    const double solid = 50 - c.melt;  // all precipitation above 2 degrees is rain
    EXPECT_NEAR(s.solid, solid, 1e-12) << c.what;
    EXPECT_NEAR(s.liquid, 0.1 * solid, 1e-12) << c.what;
    EXPECT_NEAR(r.outflow, c.P + c.melt - 0.1 * solid, 1e-12) << c.what;
    EXPECT_EQ(r.melt_outflow, c.melt > 0 ? r.outflow : 0.0) << c.what;
    EXPECT_EQ(r.total, s.solid + s.liquid) << c.what;
  }
}

TEST(SnowMelt, RefreezingIsLimitedByTheLiquidWaterAndNeedsMethod3Or4) {
  struct Case {
    int method;
    double liquid, solid_after, liquid_after, outflow;
  } cases[] = {
      // F = |0.5 * 4 * (-2 - 0)| = 4 mm
      {3, 5, 24, 1, 0},
      {4, 1, 21, 0, 0},
      // Methods 1 and 2 do not refreeze: the water above 10 % of 20 mm leaves.
      {1, 5, 20, 2, 3},
      {2, 5, 20, 2, 3},
  };
  for (const Case& c : cases) {
    SnowCellState s{20, c.liquid, 0};
    SnowCellForcing in;
    in.temperature = -2;
    const SnowCellResult r = SnowCellStep(Params(c.method), Daily(), in, s);
    EXPECT_DOUBLE_EQ(s.solid, c.solid_after) << c.method;
    EXPECT_DOUBLE_EQ(s.liquid, c.liquid_after) << c.method;
    EXPECT_DOUBLE_EQ(r.outflow, c.outflow) << c.method;
    EXPECT_EQ(r.melt_outflow, 0) << c.method;
  }
}

TEST(SnowMelt, ADailyStepHasANightAndADayPart) {
  SnowStepContext c = Daily();
  c.day_and_night = true;
  c.dark_part = 0.4;
  c.sunlit_part = 0.6;
  SnowCellForcing in;
  in.precipitation = 10;
  in.temperature_night = -5;  // 4 mm of snow at night
  in.temperature = 3;         // 6 mm of rain by day, melt up to 3 * 3 * 0.6 = 5.4 mm
  SnowCellState s;
  const SnowCellResult r = SnowCellStep(Params(1), c, in, s);
  EXPECT_DOUBLE_EQ(r.snow, 0);  // the partition of the day temperature
  EXPECT_DOUBLE_EQ(r.rain, 10);
  EXPECT_DOUBLE_EQ(s.solid, 0);
  EXPECT_DOUBLE_EQ(s.liquid, 0);
  EXPECT_DOUBLE_EQ(r.outflow, 10);
  EXPECT_DOUBLE_EQ(r.melt_outflow, 10);
}

// 30 mm of snow at 6 degrees for 24 hourly steps: 0.75 mm melt per hour; the cover holds
// 10 % of its solid storage, and releases water from the fourth hour on.
TEST(SnowMelt, DegreeDayMeltAndRetentionOverHourlySteps) {
  const SnowParameters p = Params(1);
  SnowStepContext c;
  c.steps_per_day = 24;
  SnowCellForcing in;
  in.temperature = 6;
  SnowCellState s{30, 0, 0};
  double out = 0;
  for (int h = 1; h <= 24; ++h) {
    const SnowCellResult r = SnowCellStep(p, c, in, s);
    EXPECT_NEAR(s.solid, 30 - 0.75 * h, 1e-12) << h;
    EXPECT_GE(s.liquid, 0) << h;
    EXPECT_LE(s.liquid, p.CWH * s.solid + 1e-12) << h;
    EXPECT_EQ(r.outflow > 0, h >= 4) << h;
    EXPECT_EQ(r.melt_outflow, r.outflow) << h;
    out += r.outflow;
  }
  EXPECT_NEAR(s.solid, 12, 1e-12);
  EXPECT_NEAR(s.liquid, 1.2, 1e-12);
  EXPECT_NEAR(out, 16.8, 1e-12);
  EXPECT_NEAR(s.age, 1.0, 1e-12);  // 24 steps of 1/24 day
}

TEST(SnowCover, DaysAgeAndAlbedo) {
  const SnowParameters p = Params(1);
  struct Case {
    const char* what;
    double solid, P, T, age_before;
    double days, age_after, albedo;
  } cases[] = {
      {"fresh snow resets the age", 10, 2, -1, 3, 1, 0, 0.9},
      {"1 mm is no fresh snow", 10, 1, -1, 3, 1, 4, 0.4 + 0.5 * std::exp(-0.12 * 4)},
      {"warm old snow ages slower", 10, 0, 0.5, 3, 1, 4, 0.4 + 0.5 * std::exp(-0.05 * 4)},
      {"5 mm is no snow cover", 4.5, 0.5, -1, 3, 0, 4, 0},
  };
  for (const Case& c : cases) {
    SnowCellState s{c.solid, 0, c.age_before};
    SnowCellForcing in;
    in.precipitation = c.P;
    in.temperature = c.T;
    const SnowCellResult r = SnowCellStep(p, Daily(), in, s);
    EXPECT_DOUBLE_EQ(r.days_snow, c.days) << c.what;
    EXPECT_DOUBLE_EQ(s.age, c.age_after) << c.what;
    EXPECT_EQ(r.snow_covered, c.days > 0) << c.what;
    if (r.snow_covered) {
      EXPECT_DOUBLE_EQ(r.snow_albedo, c.albedo) << c.what;
    }
  }
}

}  // namespace
