#pragma once
// The three-zone elevation regression fitted from the station values of one time step.
// Pure arithmetic: plain arrays in, one regression set out; no pool, log or file.
//
// Station arrays are 1-based (stations 1..n), as the station sets hold them. A value
// or coefficient is usable when it is greater than -N; the missing marker is -N-1.

// Intercepts a[k] and slopes b[k] of zone k = 1..3 (index 0 unused): zone 1 below h1,
// zone 2 from h1 to h2, zone 3 above h2; the optional trend plane c0 + cx*x + cy*y.
struct RegressionSet {
  double a[4] = {0, 0, 0, 0};
  double b[4] = {0, 0, 0, 0};
  double h1 = 0, h2 = 0;
  double c0 = 0, cx = 0, cy = 0;
};

// The five or six numbers of the fit's section line.
struct RegressionFitParameters {
  double lower_inversion = 0;       // L, m: splits the stations into a lower and an upper group
  double upper_inversion = 0;       // U, m: upper zone boundary of the fallback
  double tolerance = 0;             // T, m: how far the crossing may leave [L, U]
  int overlap = 0;                  // O: > 0 each group takes in the nearest station of the other
  double cluster_range = 0;         // C, m: a group spanning less is reduced to its mean point
  double upper_lapse_rate = -9999;  // G, per m: replaces the top zone's slope when > -9998
};

// Stations 1..n: altitude (m), map coordinates and the step's value.
struct StationValues {
  const double* z = nullptr;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* v = nullptr;
  int n = 0;
};

// Determinant of the 3x3 matrix with columns c1, c2, c3 (1-based, elements 1..3), by
// the rule of Sarrus.
double Determinant3x3(const double* c1, const double* c2, const double* c3);

// Least-squares plane w = c0 + cx*x + cy*y through m points (0-based arrays). Returns
// false, leaving the outputs alone, when m < 1 or the normal equations are singular or
// nearly so (the points lie on one line), or a coefficient is not finite.
bool FitTrendPlane(const double* x, const double* y, const double* w, int m, double& c0, double& cx, double& cy);

// Regression set fitted from the usable station values. Anything that cannot be fitted
// is the missing marker -N-1 (all of the set when no value is usable; the plane when
// three or fewer stations are usable or they lie on one line).
RegressionSet FitRegressionFromStations(const RegressionFitParameters& p, const StationValues& s, double nodata);

// Value of a regression set at elevation z and map position (x, y); the missing marker
// when a1 is missing. z exactly h1 or h2 belongs to zone 2.
double EvaluateRegressionSet(const RegressionSet& set, double x, double y, double z, double nodata);
