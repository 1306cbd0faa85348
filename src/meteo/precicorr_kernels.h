#pragma once
// Correction of precipitation for wind and for rain or snow: the factor, the correction
// of station values, and the re-fit of a regression set to corrected values sampled
// along the elevation. Pure arithmetic.
#include <functional>

#include "meteo/regression_fit_kernels.h"

struct PrecipitationCorrection {
  double threshold = 0;      // T0, deg C: above it rain, at or below it snow
  double rain_constant = 1;  // cR
  double rain_slope = 0;     // sR, per unit of wind speed
  double snow_constant = 1;  // cS
  double snow_slope = 0;     // sS, per unit of wind speed
};

// Factor for temperature t and wind speed u: sR*u + cR above T0, else sS*u + cS.
inline double CorrectionFactor(const PrecipitationCorrection& p, double t, double u) {
  return t > p.threshold ? p.rain_slope * u + p.rain_constant : p.snow_slope * u + p.snow_constant;
}

// Values 1..n corrected in place with the factor of their temperature and wind; values
// not above -nodata (missing) stay as they are. Without temperatures every value is rain,
// without winds the wind speed is 0.
void CorrectStationPrecipitation(const PrecipitationCorrection& p, double* values, const double* temperature,
                                 const double* wind, int n, double nodata);

// Re-fits the zone lines of a regression set to corrected values factor_at(z) * line(z)
// sampled along the elevation: zone 1 (h1 > 0) or zone 2 from 0 up to its boundary in
// tenths, zone 3 from h2 upwards in tenths of the way to the highest cell; then zone 2
// joins zones 1 and 3 (h1 > 0) or h2 moves to the crossing of zones 2 and 3. h1 stays.
// Nothing changes when a1 is missing (not above -nodata).
void RefitCorrectedRegression(RegressionSet& set, double max_elevation, double nodata,
                              const std::function<double(double)>& factor_at);
