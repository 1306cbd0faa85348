// Solar geometry against hand-computed values and an independent sunrise calculator.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/solar_kernels.h"

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
// 47 N, 8.5 E, data in the time zone of 15 E.
constexpr double kLat = 47.0, kLon = 8.5, kMeridian = 15.0;

TEST(Solar, DeclinationAndEquationOfTime) {
  // -23.4 cos((doy + 10) / 58.09155423)
  EXPECT_NEAR(solar::Declination(1, 1), -23.4 * std::cos(11.0 / 58.09155423), 1e-12);
  EXPECT_NEAR(solar::Declination(1, 1), -22.98174, 1e-5);
  EXPECT_NEAR(solar::Declination(21, 6), 23.39913, 1e-5);  // doy 172
  // February always has 28 days here: 29 February is 1 March.
  EXPECT_EQ(solar_calendar::DayOfYear(29, 2), 60);
  // A month outside 1..12 counts as the nearest one.
  EXPECT_EQ(solar_calendar::DayOfYear(5, 0), 5);
  EXPECT_EQ(solar_calendar::DayOfYear(5, 13), 5 + 334);
  EXPECT_EQ(solar::Declination(29, 2), solar::Declination(1, 3));

  EXPECT_NEAR(solar::EquationOfTimeHours(1, 5), 2.8 / 60, 1e-15);
  EXPECT_NEAR(solar::EquationOfTimeHours(16, 1), 16.0 / 31 * -3.2 / 60 + 15.0 / 31 * -13.6 / 60, 1e-15);
  EXPECT_NEAR(solar::EquationOfTimeHours(21, 6), 10.0 / 30 * 2.5 / 60 + 20.0 / 30 * -3.5 / 60, 1e-15);
  EXPECT_NEAR(solar::EquationOfTimeHours(31, 12), 1.0 / 31 * 11.3 / 60 + 30.0 / 31 * -3.2 / 60, 1e-15);
}

TEST(Solar, SunriseAndSunsetOnMidsummer) {
  // x = tan 47 tan 23.39913 = 0.46393; r = 12/pi acos(x) = 4.156809; the clock shift is
  // (15 - 8.5) / 15 - (-0.025) = 0.458333 hours.
  const solar::SunTimes t = solar::SunriseSunset(21, 6, kLat, kLon, kMeridian);
  EXPECT_EQ(t.kind, solar::DayKind::normal);
  EXPECT_NEAR(t.sunrise, 4.156809 + 0.458333, 1e-5);
  EXPECT_NEAR(t.sunset, 19.843191 + 0.458333, 1e-5);

  // Latitude 0, and a day of declination 0 at the meridian: 6 and 18 before corrections.
  const solar::SunTimes eq = solar::SunriseSunset(1, 5, 0.0, 15.0, 15.0);
  EXPECT_NEAR(eq.sunrise, 6.0 - 2.8 / 60, 1e-12);
  EXPECT_NEAR(eq.sunset, 18.0 - 2.8 / 60, 1e-12);
}

// Sunrise and sunset by the published NOAA solar calculator equations (fractional-year
// series for declination and equation of time), for the geometric horizon (zenith 90
// degrees) the model uses. The model's declination is one cosine wave of amplitude 23.4
// and its equation of time a monthly table; at 47 N these put sunrise and sunset up to
// about 7.2 minutes off (worst around the autumn equinox), so the tolerance is 8 minutes.
TEST(Solar, SunriseSunsetAgreeWithNoaaEquationsAllYear) {
  const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const double tolerance_hours = 8.0 / 60.0;
  int doy = 0;
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= lengths[m]; ++d) {
      ++doy;
      const double g = 2 * 3.141592653589793 / 365 * (doy - 1);
      const double eqtime = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                      0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
      const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                          0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
      const double ha = std::acos(-std::tan(kLat * kDeg) * std::tan(decl)) / kDeg;
      const double noaa_rise = (720 - 4 * (kLon + ha) - eqtime) / 60 + kMeridian / 15;
      const double noaa_set = (720 - 4 * (kLon - ha) - eqtime) / 60 + kMeridian / 15;
      const solar::SunTimes t = solar::SunriseSunset(d, m, kLat, kLon, kMeridian);
      ASSERT_NEAR(t.sunrise, noaa_rise, tolerance_hours) << d << "." << m;
      ASSERT_NEAR(t.sunset, noaa_set, tolerance_hours) << d << "." << m;
    }
  }
}

TEST(Solar, AzimuthAndElevation) {
  // Expected values from the textbook formulas sin h = sin phi sin d + cos phi cos d cos H
  // and azimuth = atan2(sin H, cos H sin phi - tan d cos phi) + 180 degrees, with the
  // same declination and equation of time; solar noon is at clock hour 12.458333.
  struct Case {
    double clock_hour, elevation_deg, azimuth_deg;
  } cases[] = {
      {8.0, 32.429729, 89.508820},
      {12.458333333333334, 66.399133, 180.0},  // 90 - 47 + 23.39913, due south
      {17.0, 31.577356, 271.396613},
  };
  for (const Case& c : cases) {
    const solar::SunPosition p = solar::SunAt(21, 6, kLat, kLon, kMeridian, c.clock_hour);
    EXPECT_NEAR(p.elevation / kDeg, c.elevation_deg, 1e-4) << c.clock_hour;
    EXPECT_NEAR(p.azimuth / kDeg, c.azimuth_deg, 1e-4) << c.clock_hour;
  }
  // At midnight the sun is below the horizon.
  EXPECT_LT(solar::SunAt(21, 6, kLat, kLon, kMeridian, 0.5).elevation, 0.0);
}

TEST(Solar, IncidenceCosine) {
  const double pi = 3.141592653589793;
  EXPECT_NEAR(solar::IncidenceCosine(0, 0, 1.0, 0.3), std::cos(0.3), 1e-15);  // flat cell
  // A 30-degree south slope with the sun 30 degrees from the zenith in the south: head-on.
  EXPECT_NEAR(solar::IncidenceCosine(pi, pi / 6, pi, pi / 6), 1.0, 1e-15);
  // Same slope, sun in the north at the same zenith angle: cos 60 degrees.
  EXPECT_NEAR(solar::IncidenceCosine(pi, pi / 6, 0, pi / 6), 0.5, 1e-15);
}

TEST(Solar, SunlitFractionOfDailyAndHourlySteps) {
  const solar::SunTimes six_to_18{6.0, 18.0, solar::DayKind::normal};
  struct Case {
    double hour, shift, minutes;
    double before, after, dark, sunlit;
    int night;
  } cases[] = {
      {24, 0, 1440, 6, 6, 0.5, 0.5, 0},    // daily step stamped at its end
      {0, 24, 1440, 6, 6, 0.5, 0.5, 0},    // daily step stamped at its start, shift 24 h
      {3, 0, 60, 0, 1, 1, 0, 1},           // hourly step ending at 3 in the night
      {12, 0, 60, 0, 0, 0, 1, 0},          // midday
      {7, 0, 60, 0, 0, 0, 1, 0},           // first hour after sunrise
      {6.5, 0, 60, 0.5, 0, 0.5, 0.5, 0},   // sunrise inside the step
      {18.5, 0, 60, 0, 0.5, 0.5, 0.5, 0},  // sunset inside the step
      {23, 0, 60, 0, 1, 1, 0, 1},          // evening
  };
  for (const Case& c : cases) {
    const solar::SunshineResult r = solar::SunshineOfStep(six_to_18, c.hour, c.shift, c.minutes);
    EXPECT_NEAR(r.dark_before, c.before, 1e-12) << c.hour;
    EXPECT_NEAR(r.dark_after, c.after, 1e-12) << c.hour;
    EXPECT_NEAR(r.dark_fraction, c.dark, 1e-12) << c.hour;
    EXPECT_NEAR(r.sunlit_fraction, c.sunlit, 1e-12) << c.hour;
    EXPECT_EQ(r.night, c.night) << c.hour;
  }
  // Midsummer at 47 N: a daily step is lit for 19.843 - 4.157 hours.
  const solar::SunshineResult day =
      solar::SunshineOfStep(solar::SunriseSunset(21, 6, kLat, kLon, kMeridian), 24, 0, 1440);
  EXPECT_NEAR(day.sunlit_fraction, (19.843191 - 4.156809) / 24, 1e-6);
}

TEST(Solar, PolarNightIsDarkAndPolarDayIsLit) {
  struct Case {
    double latitude;
    int day, month;
    solar::DayKind kind;
    double step_hour, minutes;
    double sunlit;
    int night;
  } cases[] = {
      {80, 21, 12, solar::DayKind::polar_night, 24, 1440, 0, 1},
      {80, 21, 12, solar::DayKind::polar_night, 12, 60, 0, 1},
      {80, 21, 6, solar::DayKind::polar_day, 24, 1440, 1, 0},
      {80, 21, 6, solar::DayKind::polar_day, 3, 60, 1, 0},
      {-80, 21, 6, solar::DayKind::polar_night, 12, 60, 0, 1},
      {-80, 21, 12, solar::DayKind::polar_day, 12, 60, 1, 0},
      {90, 21, 6, solar::DayKind::polar_day, 1, 60, 1, 0},     // the poles follow the
      {90, 21, 12, solar::DayKind::polar_night, 1, 60, 0, 1},  // sign of the declination
      {-90, 21, 6, solar::DayKind::polar_night, 1, 60, 0, 1},
      {-90, 21, 12, solar::DayKind::polar_day, 1, 60, 1, 0},
  };
  for (const Case& c : cases) {
    const solar::SunTimes t = solar::SunriseSunset(c.day, c.month, c.latitude, 15, 15);
    EXPECT_EQ(t.kind, c.kind) << c.latitude << " " << c.month;
    EXPECT_EQ(t.sunrise, 24.0);
    EXPECT_EQ(t.sunset, 0.0);
    const solar::SunshineResult r = solar::SunshineOfStep(t, c.step_hour, 0, c.minutes);
    EXPECT_EQ(r.sunlit_fraction, c.sunlit) << c.latitude << " " << c.month;
    EXPECT_EQ(r.dark_fraction, 1.0 - c.sunlit) << c.latitude << " " << c.month;
    EXPECT_EQ(r.night, c.night) << c.latitude << " " << c.month;
  }
}

}  // namespace
