#pragma once
// Straight-line interpolation through (x0, y0) and (x1, y1) at x, in the two algebraic
// forms the model uses. They agree in exact arithmetic but not always in the last bit,
// and each caller's results depend on its form: keep the form a caller has.

// y0 (x1 - x) / (x1 - x0) + y1 (x - x0) / (x1 - x0): the endpoint values weighted by
// the distances; y0 when x1 equals x0.
inline double LinearByWeights(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return y0 * (x1 - x) / (x1 - x0) + y1 * (x - x0) / (x1 - x0);
}

// y0 + (y1 - y0) (x - x0) / (x1 - x0): the start value plus the slope times the
// distance; y0 when x1 equals x0.
inline double LinearBySlope(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}
