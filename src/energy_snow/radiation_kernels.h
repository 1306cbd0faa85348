#pragma once
// Arithmetic of the radiation and temperature correction for slope, aspect and shadow:
// the sun of one sub-interval, the slope radiation of a cell and the factor it gives.
// Pure functions: no pool, no log, no files. Angles in radians, hours in local clock hours.
#include <cstdint>

#include "framework/solar_kernels.h"

namespace radiation {

// Sun of one sub-interval [centre - length/2, centre + length/2] (hours).
struct SubIntervalSun {
  int night = 1;             // 1: (nearly) no sun in the sub-interval
  double sunlit_share = 0;   // 0..1
  double azimuth = 0;        // radians from north through east (0 at night)
  double elevation = 0;      // radians
  double zenith = 0;         // pi/2 - elevation
  double zenith_cosine = 1;  // cos(zenith); 1 at night
  double clear_sky = 0;      // effective clear-sky beam, Wh/m2 normal to the beam
};

// The sun of a sub-interval of `length_hours` centred at `centre` on the given day.
// The sunlit share follows the step rule of the solar geometry (polar night and polar
// day included) with the sub-interval in place of the step; the position is taken at
// the middle of the sunlit part.
SubIntervalSun SunOfSubInterval(std::int64_t day, int month, double latitude, double longitude, double meridian,
                                double centre, double length_hours);

// Clear-sky beam of a sub-interval: 1367 * 0.86^(0.9 / cos Z) * hours, 0 for a sun lower
// than 0.017 rad (about one degree) above the horizon.
double ClearSkyBeam(double elevation, double zenith_cosine, double sunlit_hours);

// Share of the horizontal beam a cell receives in one sub-interval, times the beam:
// 0 for a dark or shadowed cell and for a slope facing away from the sun; on an
// overcast cell (relative sunshine below 0.1) the slope counts as horizontal; at most
// five times the horizontal value.
inline double SlopeBeam(bool dark_or_shadowed, double incidence_cosine, double zenith_cosine, bool overcast,
                        double clear_sky) {
  if (dark_or_shadowed) return 0.0;
  double slope = incidence_cosine;
  if (slope <= 0)
    slope = 0;
  else if (overcast)
    slope = zenith_cosine;
  return (slope < 5.0 * zenith_cosine ? slope : 5.0 * zenith_cosine) * clear_sky;
}

// Correction factor of a cell: its slope radiation over the horizontal sum, 0 when the
// horizontal sum is 0 (a step wholly at night).
inline double CorrectionFactor(double slope_sum, double horizontal_sum) {
  return horizontal_sum > 0 ? slope_sum / horizontal_sum : 0.0;
}

// Temperature corrected for exposure: T + k * sigma * ln F for F > 0.2, below that the
// value at F = 0.2 (with the constant 1.6094 of the model) when the step had sun, else T.
double ExposureTemperature(double temperature, double factor, double spreading, double sunshine, bool sunlit_step);

}  // namespace radiation
