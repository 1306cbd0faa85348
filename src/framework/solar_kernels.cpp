/*
 * Turns a day, a month and a place into the sun's declination, its rise and set hours and its
 * position, and splits a time step into dark and sunlit parts. SunriseSunset and SunAt both build
 * on Declination and EquationOfTimeHours; SunshineOfStep then takes the SunTimes, whose kind tells
 * it when the hours carry no meaning. The functions keep no state between calls.
 */
#include "framework/solar_kernels.h"

#include <cmath>

namespace solar {

namespace {
constexpr double kRad = kPi / 180.0;
}  // namespace

double Declination(std::int64_t day, int month) {
  // 58.09155423 = 365 / (2 pi): one cosine wave a year with its minimum about 21 December.
  return -23.4 * std::cos((solar_calendar::DayOfYear(day, month) + 10.0) / 58.09155423);
}

// Interpolates linearly between the first of this month and the first of the next: day 16 of a
// 30-day month weighs both entries by one half. December runs on into index 13.
double EquationOfTimeHours(std::int64_t day, int month) {
  const int m = solar_calendar::ClampedMonth(month);
  const double length = kSolarMonthLengths[static_cast<std::size_t>(m)];
  const double d = static_cast<double>(day);
  return ((length - d + 1.0) / length) * kEquationOfTimeTable[static_cast<std::size_t>(m)] / 60.0 +
         ((d - 1.0) / length) * kEquationOfTimeTable[static_cast<std::size_t>(m + 1)] / 60.0;
}

SunTimes SunriseSunset(std::int64_t day, int month, double latitude, double longitude, double meridian) {
  const double phi = std::fmod(latitude, 360.0) * kRad;
  const double lambda = std::fmod(longitude, 360.0);
  const double delta = Declination(day, month) * kRad;
  const double et = EquationOfTimeHours(day, month);
  // x = -cos of the hour angle at sunset.
  const double x = (std::sin(phi) / std::cos(phi)) * (std::sin(delta) / std::cos(delta));
  SunTimes t;
  // Written as a negation so that a NaN x enters this branch too, and never reaches acos.
  if (!(std::fabs(x) <= 1.0)) {
    t.sunrise = 24.0;
    t.sunset = 0.0;
    // x > 1: latitude and declination on the same side, the sun stays up; x < -1: it
    // stays below the horizon. Not a number (a broken input) is left as it always was.
    if (x > 1.0)
      t.kind = DayKind::polar_day;
    else if (x < -1.0)
      t.kind = DayKind::polar_night;
    return t;
  }
  double r = 6.0, s = 18.0;
  // For x = 0.5 acos gives a third of pi, so sunrise is 4 and sunset 20, in solar hours.
  if (x != 0.0) {
    r = (12.0 / kPi) * std::acos(x);
    s = 24.0 - r;
  }
  // From solar to clock hours: a place 15 degrees west of the meridian sees the sun an hour later.
  const double shift = (meridian - lambda) / 15.0 - et;
  t.sunrise = r + shift;
  t.sunset = s + shift;
  return t;
}

SunPosition SunAt(std::int64_t day, int month, double latitude, double longitude, double meridian, double clock_hour) {
  const double phi = std::fmod(latitude, 360.0) * kRad;
  const double lambda = std::fmod(longitude, 360.0);
  const double delta = Declination(day, month) * kRad;
  const double et = EquationOfTimeHours(day, month);
  // The reverse of the shift in SunriseSunset; the added 24 keeps an hour just below zero from
  // staying negative.
  const double ts = std::fmod(clock_hour - (meridian - lambda) / 15.0 + et + 24.0, 24.0);
  const double omega = (12.0 - ts) / 12.0 * kPi;
  const double sin_h = std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(omega);
  const double cos_h = std::sqrt(std::fmax(0.0, 1.0 - sin_h * sin_h));
  const double c = (std::cos(phi) * std::sin(delta) - std::sin(phi) * std::cos(delta) * std::cos(omega)) / cos_h;
  SunPosition p;
  // Rounding can carry sin_h just past 1, where acos would give NaN.
  p.elevation = kPi / 2.0 - std::acos(std::fmax(-1.0, std::fmin(1.0, sin_h)));
  p.azimuth = (c > -1.0 && c < 1.0) ? std::acos(c) : kAzimuthPi;
  // acos cannot tell morning from afternoon, so the afternoon angle is mirrored to the west.
  if (ts > 12.0) p.azimuth = kAzimuthTwoPi - p.azimuth;
  return p;
}

SunshineResult SunshineOfStep(const SunTimes& sun, double step_hour, double shift_hours, double interval_minutes) {
  SunshineResult out;
  const double R = std::fmod(sun.sunrise + 24.0, 24.0);
  const double S = std::fmod(sun.sunset + 24.0, 24.0);
  out.sunrise = R;
  out.sunset = S;
  const double e = step_hour + shift_hours;
  const double length = interval_minutes <= 1440.0 ? interval_minutes / 60.0 : 24.0;
  const double a = e - length;
  const double whole = interval_minutes / 60.0;

  // Both polar kinds leave here, as their 24 and 0 wrap to the same hour.
  if (sun.kind == DayKind::polar_night) {
    // The sun never rises: the whole step is dark.
    out.dark_before = 0.0;
    out.dark_after = length;
    out.dark_fraction = 1.0;
    out.sunlit_fraction = 0.0;
    out.night = 1;
    return out;
  }
  if (sun.kind == DayKind::polar_day) {
    out.sunlit_fraction = 1.0;
    return out;
  }

  // For a step from 6 to 7 with sunrise at 6.4, B is 0.4.
  const double B = (a <= R && R < e) ? R - a : 0.0;
  double A;
  if (S > R) {
    if (R < e && e < S)
      A = 0.0;
    else if (a < S && S < e)
      A = e - S;
    else
      A = whole;
  } else {
    // Sunset wrapped past midnight, so the night lies between S and R.
    if (S > e)
      A = 0.0;
    else if (S > a)
      A = e - S;
    else if (R > e)
      A = whole;
    else
      A = 0.0;
  }
  double F = length > 0.0 ? (B + A) / length : 0.0;
  // With S = 0.5 and R = 4 in a step from 0 to 24, B + A = 4 + 23.5 covers the step once too
  // often; less 1, the 3.5 dark hours remain.
  if (F > 1.0) F -= 1.0;
  out.dark_before = B;
  out.dark_after = A;
  if (F > 0.95) {
    out.dark_fraction = 1.0;
    out.sunlit_fraction = 0.0;
    out.night = 1;
  } else {
    out.sunlit_fraction = 1.0 - F;
    out.dark_fraction = F;
    out.night = out.sunlit_fraction < 0.05 ? 1 : 0;
  }
  return out;
}

}  // namespace solar
