/*
 * Derives a sub-interval's sun in a chain: sunrise and sunset give the sunlit share, that share
 * fixes the moment for the sun's position, and the position gives the beam energy. The temperature
 * correction stands apart and works from a finished factor.
 */
#include "energy_snow/radiation_kernels.h"

#include <algorithm>
#include <cmath>

namespace radiation {

namespace {
constexpr double kHalfPi = 3.14159265359 / 2.0;
}

SubIntervalSun SunOfSubInterval(std::int64_t day, int month, double latitude, double longitude, double meridian,
                                double centre, double length_hours) {
  SubIntervalSun s;
  const solar::SunTimes times = solar::SunriseSunset(day, month, latitude, longitude, meridian);
  // The step rule of the solar geometry, on a "step" that ends at the end of the sub-interval.
  const solar::SunshineResult r = solar::SunshineOfStep(times, centre + length_hours / 2.0, 0.0, length_hours * 60.0);
  s.night = r.night;
  s.sunlit_share = r.sunlit_fraction;
  // Night keeps the struct's defaults, so the clear-sky beam stays 0.
  if (s.night) return s;
  // With centre 6.5, length 1, 0.4 dark hours first and share 0.6, this gives 6.0 + 0.4 + 0.3 =
  // 6.7.
  const double at = (centre - length_hours / 2.0) + r.dark_before + length_hours * r.sunlit_fraction / 2.0;
  const solar::SunPosition p = solar::SunAt(day, month, latitude, longitude, meridian, at);
  s.azimuth = p.azimuth;
  s.elevation = p.elevation;
  s.zenith = kHalfPi - p.elevation;
  s.zenith_cosine = std::cos(s.zenith);
  s.clear_sky = ClearSkyBeam(p.elevation, s.zenith_cosine, length_hours * r.sunlit_fraction);
  return s;
}

double ClearSkyBeam(double elevation, double zenith_cosine, double sunlit_hours) {
  // The negated test also returns 0 for a NaN elevation; the second keeps the division below from
  // a zero cosine.
  if (!(elevation > 0.017) || zenith_cosine <= 0) return 0.0;
  return 1367.0 * std::pow(0.86, 0.9 / zenith_cosine) * sunlit_hours;
}

double ExposureTemperature(double temperature, double factor, double spreading, double sunshine, bool sunlit_step) {
  // ln 0.2 is about -1.6094, so both branches meet at the threshold, and a factor of 0 never
  // reaches the logarithm.
  if (factor > 0.2) return temperature + spreading * sunshine * std::log(factor);
  return sunlit_step ? temperature - spreading * 1.6094 * sunshine : temperature;
}

}  // namespace radiation
