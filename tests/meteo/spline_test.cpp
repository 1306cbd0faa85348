// Natural cubic splines against an independent solution of the spline equations, and
// the bicubic mesh spline against a plane and against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/spline_kernels.h"

namespace {

// Natural spline moments M_i by dense Gaussian elimination of
// h_{i-1} M_{i-1} + 2 (h_{i-1} + h_i) M_i + h_i M_{i+1} = 6 (s_i - s_{i-1}), M_0 = M_n = 0.
std::vector<double> NaturalMoments(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = x.size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  a[0][0] = a[n - 1][n - 1] = 1;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    a[i][i - 1] = h0;
    a[i][i] = 2 * (h0 + h1);
    a[i][i + 1] = h1;
    a[i][n] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
  }
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c || a[c][c] == 0) continue;
      const double q = a[r][c] / a[c][c];
      for (std::size_t k = 0; k <= n; ++k) a[r][k] -= q * a[c][k];
    }
  std::vector<double> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = a[i][n] / a[i][i];
  return m;
}

double CubicAt(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& m, double t) {
  std::size_t k = 0;
  while (k + 2 < x.size() && x[k + 1] <= t) ++k;
  const double h = x[k + 1] - x[k];
  const double A = (x[k + 1] - t) / h, B = (t - x[k]) / h;
  return A * y[k] + B * y[k + 1] + ((A * A * A - A) * m[k] + (B * B * B - B) * m[k + 1]) * h * h / 6;
}

TEST(Spline, NaturalSplineAgreesWithAnIndependentSolution) {
  const std::vector<double> x{0, 130, 250, 420, 500, 730}, y{3, -1, 4, 4.5, 2, 7};
  std::vector<double> px{0}, py{0}, d2(8), u(8);
  px.insert(px.end(), x.begin(), x.end());
  py.insert(py.end(), y.begin(), y.end());
  px.push_back(1e300);
  py.push_back(kSplineMissing);
  SplineSecondDerivatives(px.data(), py.data(), 1, 6, d2.data(), 1e30, 1e30, u.data());
  d2[7] = kSplineMissing;
  const std::vector<double> m = NaturalMoments(x, y);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(d2[i], m[i - 1], 1e-12);
  int klo = 1, khi = 2;
  for (double t : {0.0, 65.0, 250.0, 333.3, 611.0, 729.0, 730.0}) {
    double v = 0;
    ASSERT_EQ(SplineEvaluate(px.data(), py.data(), d2.data(), 6, t, klo, khi, v), SplineStatus::value) << t;
    EXPECT_NEAR(v, CubicAt(x, y, m, t), 1e-10) << t;
  }
  double v = 0;
  EXPECT_EQ(SplineEvaluate(px.data(), py.data(), d2.data(), 6, -1, klo, khi, v), SplineStatus::no_value);
  EXPECT_EQ(SplineEvaluate(px.data(), py.data(), d2.data(), 6, 731, klo, khi, v), SplineStatus::no_value);
  // The same points in decreasing order give the same second derivatives.
  std::vector<double> rx{0}, ry{0}, r2(8);
  for (int i = 6; i >= 1; --i) {
    rx.push_back(px[i]);
    ry.push_back(py[i]);
  }
  SplineSecondDerivatives(rx.data(), ry.data(), 1, 6, r2.data(), 1e30, 1e30, u.data());
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(r2[i], d2[7 - i], 1e-12);
}

TEST(Spline, MissingNeighboursAndSharedAbscissae) {
  // Point 3 missing: no value between points 2 and 4.
  const double x[] = {0, 0, 1, 2, 3, 1e300}, y[] = {0, 1, 2, kSplineMissing, 4, kSplineMissing};
  const double d2[] = {0, 0, 0, kSplineMissing, 0, kSplineMissing};
  int klo = 1, khi = 2;
  double v = 0;
  EXPECT_EQ(SplineEvaluate(x, y, d2, 4, 0.5, klo, khi, v), SplineStatus::value);
  EXPECT_DOUBLE_EQ(v, 1.5);
  EXPECT_EQ(SplineEvaluate(x, y, d2, 4, 1.5, klo, khi, v), SplineStatus::no_value);
  EXPECT_EQ(SplineEvaluate(x, y, d2, 4, 2.5, klo, khi, v), SplineStatus::no_value);
  const double xs[] = {0, 0, 1, 1, 1e300}, ys[] = {0, 1, 2, 3, kSplineMissing}, ds[] = {0, 0, 0, 0, 0};
  EXPECT_EQ(SplineEvaluate(xs, ys, ds, 3, 1.0, klo, khi, v), SplineStatus::same_abscissa);
}

// A 3 x 3 mesh at x, y = 0, 200, 400 and a 5 x 5 model grid of 100 m cells whose
// centres lie at 0, 100, ..., 400: cells on the nodes and half-way between them.
struct Mesh3x3 {
  MeshMatrix mx{3, 3}, my{3, 3};
  GridMatrix cx{5, 5}, cy{5, 5}, zone{5, 5};
  Mesh3x3() {
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) {
        mx(r, c) = 200.0 * (c - 1);
        my(r, c) = 200.0 * (3 - r);
      }
    for (int i = 1; i <= 5; ++i)
      for (int j = 1; j <= 5; ++j) {
        cx[i][j] = 100.0 * (j - 1);
        cy[i][j] = 100.0 * (5 - i);
        zone[i][j] = 1;
      }
  }
};

TEST(Spline, BicubicMeshSplineReproducesAPlaneOnEveryCell) {
  Mesh3x3 m;
  TSplines s(m.mx, m.my, m.cx, m.cy, m.zone, 100, -9999);
  EXPECT_EQ(s.nS(), 5);
  EXPECT_EQ(s.mS(), 5);
  MeshMatrix v(3, 3), d(3, 3);
  auto plane = [](double x, double y) { return 3 + 0.02 * x - 0.05 * y; };
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) v(r, c) = plane(m.mx(r, c), m.my(r, c));
  std::vector<double> result;
  SplineFault fault;
  s.PrepareColumnSplines(v, d);
  ASSERT_TRUE(s.EvaluateOnGrid(v, d, result, fault));
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) EXPECT_NEAR(s.CellValue(result, i, j), plane(m.cx[i][j], m.cy[i][j]), 1e-9);
}

TEST(Spline, BicubicMeshSplineAtHalfSpacingByHand) {
  // Natural spline through three points 200 m apart, half-way along the first segment:
  // (y1 + y2) / 2 - 0.09375 (y1 - 2 y2 + y3).
  auto half = [](double y1, double y2, double y3) { return (y1 + y2) / 2 - 0.09375 * (y1 - 2 * y2 + y3); };
  Mesh3x3 m;
  TSplines s(m.mx, m.my, m.cx, m.cy, m.zone, 100, -9999);
  MeshMatrix v(3, 3), d(3, 3);
  const double vals[3][3] = {{1, 4, 2}, {0, 3, 8}, {5, 1, 6}};  // mesh row 1 is the top
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) v(r, c) = vals[r - 1][c - 1];
  std::vector<double> result;
  SplineFault fault;
  s.PrepareColumnSplines(v, d);
  ASSERT_TRUE(s.EvaluateOnGrid(v, d, result, fault));
  // Cell row 4, column 2: x = 100, y = 100. Columns upward (bottom row first) at y = 100,
  // then the row through the three column values at x = 100.
  double col[3];
  for (int c = 0; c < 3; ++c) col[c] = half(vals[2][c], vals[1][c], vals[0][c]);
  EXPECT_NEAR(s.CellValue(result, 4, 2), half(col[0], col[1], col[2]), 1e-12);
  // On a node the spline is the station value, edge nodes included.
  EXPECT_NEAR(s.CellValue(result, 1, 5), 2, 1e-12);
  EXPECT_NEAR(s.CellValue(result, 3, 3), 3, 1e-12);
  // A missing station splits its column: the rows between its neighbours have no value.
  v(2, 2) = kSplineMissing;
  s.PrepareColumnSplines(v, d);
  EXPECT_EQ(d(2, 2), kSplineMissing);
  ASSERT_TRUE(s.EvaluateOnGrid(v, d, result, fault));
  EXPECT_FALSE(IsSplineValue(s.CellValue(result, 2, 3)));
}

TEST(Spline, CellsOutsideTheMeshOrTheModelHaveNoValue) {
  Mesh3x3 m;
  m.zone[2][2] = -9999;
  m.cx[5][5] = 900;  // beyond the spline grid
  TSplines s(m.mx, m.my, m.cx, m.cy, m.zone, 100, -9999);
  MeshMatrix v(3, 3, 1.0), d(3, 3);
  std::vector<double> result;
  SplineFault fault;
  s.PrepareColumnSplines(v, d);
  ASSERT_TRUE(s.EvaluateOnGrid(v, d, result, fault));
  EXPECT_FALSE(IsSplineValue(s.CellValue(result, 2, 2)));
  EXPECT_FALSE(IsSplineValue(s.CellValue(result, 5, 5)));
  EXPECT_NEAR(s.CellValue(result, 1, 1), 1, 1e-12);
}

TEST(Spline, TwoColumnsAtOneAbscissaAreAFault) {
  MeshMatrix mx(2, 2), my(2, 2), v(2, 2, 1.0), d(2, 2);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) {
      mx(r, c) = 0;  // both columns at x = 0
      my(r, c) = 200.0 * (2 - r);
    }
  GridMatrix cx(1, 1), cy(1, 1), zone(1, 1);
  cy[1][1] = 100;
  zone[1][1] = 1;
  TSplines s(mx, my, cx, cy, zone, 100, -9999);
  std::vector<double> result;
  SplineFault fault;
  s.PrepareColumnSplines(v, d);
  EXPECT_FALSE(s.EvaluateOnGrid(v, d, result, fault));
  EXPECT_EQ(fault.x_lo, 0);
  EXPECT_EQ(fault.x_hi, 0);
  EXPECT_EQ(fault.klo, 1);
  EXPECT_EQ(fault.khi, 2);
}

}  // namespace
