#pragma once
// Solar geometry of the sub-models as pure arithmetic: no pool, no log, no files.
// Angles are in degrees unless a name says radians; hours are clock hours of the
// reference meridian of the meteorological data.
#include <array>
#include <cmath>
#include <cstdint>

#include "framework/calendar.h"

namespace solar {

// The base constant of the solar geometry has nine decimals on purpose: results are
// to match the model's historical numbers, not the full-precision value.
constexpr double kPi = 3.141592653;
constexpr double kDegreesPerRadian = 57.29577952383886;
// The azimuth constants carry eleven decimals, unlike kPi.
constexpr double kAzimuthPi = 3.14159265359;
constexpr double kAzimuthTwoPi = 6.28318530718;

// Equation of time in minutes on the first day of each month; index 0 is 1 December
// of the previous year, index 13 is 1 January of the next.
constexpr std::array<double, 14> kEquationOfTimeTable{
    {11.3, -3.2, -13.6, -12.6, -4.2, 2.8, 2.5, -3.5, -6.3, -0.3, 10, 16.4, 11.3, -3.2}};

// Month lengths of the solar calendar (see calendar.h).
inline constexpr const std::array<int, 13>& kSolarMonthLengths = solar_calendar::kMonthLengths;

double Declination(std::int64_t day, int month);          // degrees
double EquationOfTimeHours(std::int64_t day, int month);  // hours

// How the sun moves on a day: it rises and sets, never sets, or never rises.
enum class DayKind { normal, polar_day, polar_night };

struct SunTimes {
  double sunrise = 0;  // clock hours; 24 when the sun does not rise and set on the day
  double sunset = 0;   // clock hours; 0 then
  DayKind kind = DayKind::normal;
};
SunTimes SunriseSunset(std::int64_t day, int month, double latitude, double longitude, double meridian);

struct SunPosition {
  double azimuth = 0;    // radians from north through east, 0..2 pi
  double elevation = 0;  // radians, negative below the horizon
};
SunPosition SunAt(std::int64_t day, int month, double latitude, double longitude, double meridian, double clock_hour);

// Cosine of the angle between two directions given as (azimuth, zenith angle) in radians;
// with a cell's (aspect, slope) and the sun's (azimuth, zenith) the incidence on the slope.
inline double IncidenceCosine(double a1, double z1, double a2, double z2) {
  return std::cos(z1) * std::cos(z2) + std::sin(z1) * std::sin(z2) * std::cos(a2 - a1);
}

// The sunlit part of a time step that ends at step_hour + shift_hours.
struct SunshineResult {
  double sunrise = 0;      // (sunrise + 24) mod 24
  double sunset = 0;       // (sunset + 24) mod 24
  double dark_before = 0;  // dark hours of the step before sunrise
  double dark_after = 0;   // dark hours of the step after sunset
  double dark_fraction = 0;
  double sunlit_fraction = 0;
  int night = 0;  // 1 when the step is (nearly) dark
};
SunshineResult SunshineOfStep(const SunTimes& sun, double step_hour, double shift_hours, double interval_minutes);

}  // namespace solar
