// The elevation regression fitted from station values, against lines worked out by hand
// and against an ordinary least-squares solution computed independently here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/regression_fit_kernels.h"

namespace {

constexpr double kN = 9999;  // nodata value of the section: missing marker -10000
constexpr double kMissing = -kN - 1;

struct FitStations {
  std::vector<double> z{0}, x{0}, y{0}, v{0};  // element 0 unused
  void Add(double zi, double vi, double xi = 0, double yi = 0) {
    z.push_back(zi);
    v.push_back(vi);
    x.push_back(xi);
    y.push_back(yi);
  }
  StationValues View() const { return {z.data(), x.data(), y.data(), v.data(), static_cast<int>(v.size()) - 1}; }
};

RegressionFitParameters Params(double L, double U, double T, int O, double C, double G = -9999) {
  return {L, U, T, O, C, G};
}

void ExpectSet(const RegressionSet& r, double h1, double h2, std::vector<double> a, std::vector<double> b) {
  EXPECT_NEAR(r.h1, h1, 1e-9);
  EXPECT_NEAR(r.h2, h2, 1e-9);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(r.a[k], a[k - 1], 1e-9) << "a" << k;
    EXPECT_NEAR(r.b[k], b[k - 1], 1e-12) << "b" << k;
  }
}

// Ordinary least squares by Gaussian elimination of the normal equations of
// w = c0 + c1*x (+ c2*y); independent of the kernel's Cramer solution.
std::vector<double> OrdinaryLeastSquares(const std::vector<std::vector<double>>& rows, const std::vector<double>& w) {
  const std::size_t p = rows[0].size() + 1;
  std::vector<std::vector<double>> a(p, std::vector<double>(p + 1, 0.0));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<double> f{1.0};
    f.insert(f.end(), rows[i].begin(), rows[i].end());
    for (std::size_t r = 0; r < p; ++r) {
      for (std::size_t c = 0; c < p; ++c) a[r][c] += f[r] * f[c];
      a[r][p] += f[r] * w[i];
    }
  }
  for (std::size_t c = 0; c < p; ++c)
    for (std::size_t r = c + 1; r < p; ++r) {
      const double q = a[r][c] / a[c][c];
      for (std::size_t k = c; k <= p; ++k) a[r][k] -= q * a[c][k];
    }
  std::vector<double> s(p);
  for (std::size_t r = p; r-- > 0;) {
    double t = a[r][p];
    for (std::size_t k = r + 1; k < p; ++k) t -= a[r][k] * s[k];
    s[r] = t / a[r][r];
  }
  return s;
}

TEST(RegressionFit, SingleStationIsAConstantFieldOrFollowsTheFixedUpperRate) {
  FitStations s;
  s.Add(500, 3);
  for (int overlap : {0, 1}) {
    const RegressionSet r = FitRegressionFromStations(Params(1000, 1500, 200, overlap, 50), s.View(), kN);
    ExpectSet(r, 0, 1000, {3, 3, 3}, {0, 0, 0});
    EXPECT_EQ(r.c0, kMissing);
  }
  const RegressionSet g = FitRegressionFromStations(Params(1000, 1500, 200, 0, 50, 0.01), s.View(), kN);
  EXPECT_NEAR(EvaluateRegressionSet(g, 0, 0, 700, kN), 3, 1e-12);
  EXPECT_NEAR(EvaluateRegressionSet(g, 0, 0, 2000, kN), 3 + 0.01 * 1000, 1e-9);
}

TEST(RegressionFit, TwoStationsAcrossTheBoundary) {
  // More than C apart: both groups take both points (overlap of single stations).
  FitStations far;
  far.Add(200, 10);
  far.Add(1200, 5);
  ExpectSet(FitRegressionFromStations(Params(1000, 1500, 200, 0, 100), far.View(), kN), 0, 1000, {11, 11, 11},
            {0, -0.005, -0.005});
  // Less than C apart: after the overlap both groups are the same cluster, reduced to its
  // mean point; the upper one is dropped and the field is the mean value.
  FitStations near;
  near.Add(950, 10);
  near.Add(1020, 5);
  ExpectSet(FitRegressionFromStations(Params(1000, 1500, 200, 0, 100), near.View(), kN), 0, 1000, {7.5, 7.5, 7.5},
            {0, 0, 0});
}

// Lower line v = 0.01 z through (0, 0) and (500, 5); upper line v = 35 - 0.01 z through
// (1500, 20) and (2500, 10); they cross at 1750 m.
FitStations Crossing() {
  FitStations s;
  s.Add(0, 0);
  s.Add(500, 5);
  s.Add(1500, 20);
  s.Add(2500, 10);
  return s;
}

TEST(RegressionFit, CrossingInsideAndOutsideItsBand) {
  const FitStations s = Crossing();
  // Band [L-T, U+T] = [500, 2000]: the crossing is the zone boundary.
  ExpectSet(FitRegressionFromStations(Params(1000, 1500, 500, 0, 10), s.View(), kN), 0, 1750, {0, 0, 35},
            {0, 0.01, -0.01});
  // Band [900, 1600]: boundaries L and U, a middle line from 10 at 1000 m to 20 at 1500 m.
  ExpectSet(FitRegressionFromStations(Params(1000, 1500, 100, 0, 10), s.View(), kN), 1000, 1500, {0, -10, 35},
            {0.01, 0.02, -0.01});
  // Fixed upper lapse rate 0.005 through the old top-zone value 17.5 at 1750 m.
  ExpectSet(FitRegressionFromStations(Params(1000, 1500, 500, 0, 10, 0.005), s.View(), kN), 0, 1750, {0, 0, 8.75},
            {0, 0.01, 0.005});
}

TEST(RegressionFit, OverlapTakesTheNearestStationIntoEachGroupAsLeastSquares) {
  const FitStations s = Crossing();
  const RegressionSet r = FitRegressionFromStations(Params(1000, 1500, 5000, 1, 10), s.View(), kN);
  const std::vector<double> lo = OrdinaryLeastSquares({{0}, {500}, {1500}}, {0, 5, 20});
  const std::vector<double> up = OrdinaryLeastSquares({{500}, {1500}, {2500}}, {5, 20, 10});
  EXPECT_NEAR(r.a[2], lo[0], 1e-9);
  EXPECT_NEAR(r.b[2], lo[1], 1e-12);
  EXPECT_NEAR(r.a[3], up[0], 1e-9);
  EXPECT_NEAR(r.b[3], up[1], 1e-12);
  EXPECT_NEAR(r.h2, (up[0] - lo[0]) / (lo[1] - up[1]), 1e-6);
}

TEST(RegressionFit, SinglePointJoinsTheOtherLineAtL) {
  // The nearest stations on either side of L (900 m and 1100 m) are missing: neither is
  // taken into the other group and no other station stands in for them, so the lower
  // group is the one point (800, 6).
  FitStations s;
  s.Add(800, 6);
  s.Add(900, kMissing);
  s.Add(1100, kMissing);
  s.Add(1500, 20);
  s.Add(2500, 10);
  // b_lo = (25 - 6) / (1000 - 800), a_lo = 35 + (-0.01 - 0.095) * 1000; crossing at L.
  ExpectSet(FitRegressionFromStations(Params(1000, 1500, 200, 0, 10), s.View(), kN), 0, 1000, {-70, -70, 35},
            {0, 0.095, -0.01});
}

TEST(RegressionFit, ClustersAreTheirMeanPointAndStationAtLStaysLow) {
  FitStations s;
  s.Add(1000, 4);  // exactly at L: lower group, never moved up by the overlap
  s.Add(1010, 6);
  s.Add(2000, 16);
  s.Add(2030, 14);
  // The lower group (1000, 4) has one station, so it takes in the nearest one above L,
  // (1010, 6); the two lie within C = 50 and become their mean point (1005, 5). The
  // upper group keeps 1010, 2000 and 2030 m.
  const RegressionSet r = FitRegressionFromStations(Params(1000, 1500, 5000, 0, 50), s.View(), kN);
  // Lower: one point (1005, 5); upper line by least squares through 1010, 2000, 2030.
  const std::vector<double> up = OrdinaryLeastSquares({{1010}, {2000}, {2030}}, {6, 16, 14});
  const double b_lo = (up[0] + up[1] * 1000 - 5) / (1000 - 1005);
  EXPECT_NEAR(r.b[2], b_lo, 1e-9);
  EXPECT_NEAR(r.a[2] + r.b[2] * 1005, 5, 1e-9);
  EXPECT_NEAR(r.b[3], up[1], 1e-12);
}

TEST(RegressionFit, NoUsableStationGivesAnAllMissingSet) {
  FitStations s;
  s.Add(100, kMissing);
  const RegressionSet r = FitRegressionFromStations(Params(1000, 1500, 200, 0, 50), s.View(), kN);
  for (double v : {r.a[1], r.a[2], r.a[3], r.b[1], r.b[3], r.h1, r.h2, r.c0}) EXPECT_EQ(v, kMissing);
  EXPECT_EQ(EvaluateRegressionSet(r, 0, 0, 500, kN), kMissing);
}

TEST(RegressionFit, TrendPlaneOfTheResidualsIsLeastSquares) {
  // Values on the line 2 + 0.001 z plus a tilted, noisy surface in x and y.
  FitStations s;
  const double pts[][3] = {{100, 600000, 200000},
                           {400, 605000, 201000},
                           {700, 601000, 207000},
                           {900, 609000, 204000},
                           {300, 603000, 209000}};
  const double noise[] = {0.3, -0.2, 0.1, 0.25, -0.4};
  for (int i = 0; i < 5; ++i) {
    const double v = 2 + 0.001 * pts[i][0] + 1e-4 * (pts[i][1] - 600000) - 2e-4 * (pts[i][2] - 200000) + noise[i];
    s.Add(pts[i][0], v, pts[i][1], pts[i][2]);
  }
  const RegressionSet r = FitRegressionFromStations(Params(5000, 6000, 100, 0, 1), s.View(), kN);
  std::vector<std::vector<double>> xy;
  std::vector<double> w;
  for (int i = 1; i <= 5; ++i) {
    const int k = s.z[i] > r.h2 ? 3 : (s.z[i] < r.h1 ? 1 : 2);
    xy.push_back({s.x[i], s.y[i]});
    w.push_back(r.a[1] + s.v[i] - (r.a[k] + r.b[k] * s.z[i]));
  }
  const std::vector<double> c = OrdinaryLeastSquares(xy, w);
  EXPECT_NEAR(r.c0, c[0], 1e-6);
  EXPECT_NEAR(r.cx, c[1], 1e-12);
  EXPECT_NEAR(r.cy, c[2], 1e-12);
}

TEST(RegressionFit, PlaneIsNotFittedThroughCollinearOrTooFewStations) {
  const double x[] = {0, 100, 200, 300}, y[] = {0, 50, 100, 150}, w[] = {1, 2, 3, 5};
  double c0 = 7, cx = 7, cy = 7;
  EXPECT_FALSE(FitTrendPlane(x, y, w, 4, c0, cx, cy));
  EXPECT_EQ(c0, 7);
  FitStations s;
  for (int i = 0; i < 4; ++i) s.Add(100.0 * i, w[i], x[i], y[i]);
  EXPECT_EQ(FitRegressionFromStations(Params(5000, 6000, 100, 0, 1), s.View(), kN).c0, kMissing);
  FitStations three;
  for (int i = 0; i < 3; ++i) three.Add(100.0 * i, w[i], x[i], 10.0 * i * i);
  EXPECT_EQ(FitRegressionFromStations(Params(5000, 6000, 100, 0, 1), three.View(), kN).c0, kMissing);
}

TEST(RegressionFit, DeterminantBySarrus) {
  const double c1[] = {0, 2, 0, 1}, c2[] = {0, 1, 3, 0}, c3[] = {0, 0, 1, 4};
  // Rows (2 1 0), (0 3 1), (1 0 4): 2*12 - 1*(0 - 1) + 0 = 25.
  EXPECT_DOUBLE_EQ(Determinant3x3(c1, c2, c3), 25);
}

}  // namespace
