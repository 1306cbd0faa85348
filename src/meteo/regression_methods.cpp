/*
 * Fits the interpolator's regression set to the current values of one station set, and copies such
 * sets between its named fields and the fit's arrays, where zone k sits at index k.
 */
#include "meteo/regression_methods.h"

#include "meteo/meteointerpol.h"

RegressionSet ToRegressionSet(const RegressionParameters& p) {
  RegressionSet s;
  s.a[1] = p.a1, s.a[2] = p.a2, s.a[3] = p.a3;
  s.b[1] = p.b1, s.b[2] = p.b2, s.b[3] = p.b3;
  s.h1 = p.h1, s.h2 = p.h2;
  s.c0 = p.c0, s.cx = p.cx, s.cy = p.cy;
  return s;
}

void StoreRegressionLines(const RegressionSet& s, RegressionParameters& p) {
  p.a1 = s.a[1], p.a2 = s.a[2], p.a3 = s.a[3];
  p.b1 = s.b[1], p.b2 = s.b[2], p.b3 = s.b[3];
  p.h2 = s.h2;
}

void StoreRegressionSet(const RegressionSet& s, RegressionParameters& p) {
  StoreRegressionLines(s, p);
  p.h1 = s.h1;
  p.c0 = s.c0, p.cx = s.cx, p.cy = s.cy;
}

void meteointerpol::CalcRegressionFromStations(int file) {
  const StationSet& s = stations_[static_cast<std::size_t>(file)];
  RegressionFitParameters p;
  p.lower_inversion = settings_.lower_inversion;
  p.upper_inversion = settings_.upper_inversion;
  p.tolerance = settings_.tolerance;
  p.overlap = settings_.overlap;
  p.cluster_range = settings_.cluster_range;
  p.upper_lapse_rate = settings_.lapse_above_inversion;
  // These are the unrotated coordinates, not X() and Y(), so the trend plane is in map x and y.
  // The view borrows the vectors' storage, which must not be resized during the fit.
  const StationValues v{s.altitude.data(), s.x.data(), s.y.data(), s.value.data(), s.n};
  // Only set 1 exists: every cell uses it.
  StoreRegressionSet(FitRegressionFromStations(p, v, settings_.nodata), regression_);
}
