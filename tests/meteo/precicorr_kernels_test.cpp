// Correction factors of rain and snow, station values corrected in place, and the
// re-fit of a regression set to corrected values along the elevation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/precicorr_kernels.h"

namespace {

const PrecipitationCorrection kCorr{0.5, 1.1, 0.02, 1.3, 0.09};

TEST(PrecipitationCorrection, RainAboveTheThresholdSnowAtOrBelow) {
  const struct {
    double t, u, factor;
  } cases[] = {
      {0.6, 0, 1.1}, {0.6, 5, 1.1 + 0.1}, {0.5, 5, 1.3 + 0.45}, {-3, 2, 1.3 + 0.18}, {20, 10, 1.1 + 0.2},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CorrectionFactor(kCorr, c.t, c.u), c.factor) << c.t << " " << c.u;
  const PrecipitationCorrection neutral{0, 1, 0, 1, 0};
  EXPECT_EQ(CorrectionFactor(neutral, -5, 30), 1);
}

TEST(PrecipitationCorrection, StationValuesInPlace) {
  std::vector<double> p{0, 10, 4, -10000, 2}, t{0, 3, 0.5, 3, -1}, u{0, 1, 2, 3, 0};
  CorrectStationPrecipitation(kCorr, p.data(), t.data(), u.data(), 4, 9999);
  EXPECT_DOUBLE_EQ(p[1], 10 * 1.12);
  EXPECT_DOUBLE_EQ(p[2], 4 * 1.48);  // exactly at the threshold: snow
  EXPECT_EQ(p[3], -10000);           // missing stays missing
  EXPECT_DOUBLE_EQ(p[4], 2 * 1.3);
  // No temperature: rain everywhere; no wind: speed 0.
  std::vector<double> q{0, 10, 4};
  CorrectStationPrecipitation(kCorr, q.data(), nullptr, u.data(), 2, 9999);
  EXPECT_DOUBLE_EQ(q[2], 4 * 1.14);
  CorrectStationPrecipitation(kCorr, q.data(), nullptr, nullptr, 2, 9999);
  EXPECT_DOUBLE_EQ(q[2], 4 * 1.14 * 1.1);
}

// Least-squares line through (z, f(z) (a + b z)) at the given elevations.
void ExpectedLine(const std::vector<double>& zs, double a, double b, double (*f)(double), double& ra, double& rb) {
  double m = 0, sz = 0, sp = 0, szz = 0, szp = 0;
  for (double z : zs) {
    const double p = f(z) * (a + b * z);
    m += 1, sz += z, sp += p, szz += z * z, szp += z * p;
  }
  rb = (m * szp - sz * sp) / (m * szz - sz * sz);
  ra = (sp - rb * sz) / m;
}

double Rising(double z) { return 1 + 2e-4 * z; }

RegressionSet FittedSet() {  // as the station fit writes it: h1 = 0, zone 1 constant
  RegressionSet s;
  s.h1 = 0;
  s.h2 = 1500;
  s.a[1] = 2, s.b[1] = 0;
  s.a[2] = 2, s.b[2] = 0.004;
  s.a[3] = 14, s.b[3] = -0.004;
  return s;
}

TEST(PrecipitationCorrection, RefitOfAStationFittedSet) {
  RegressionSet s = FittedSet();
  std::vector<double> sampled;
  RefitCorrectedRegression(s, 2500, 9999, [&](double z) {
    sampled.push_back(z);
    return Rising(z);
  });
  std::vector<double> z2, z3;
  for (int k = 0; k <= 10; ++k) z2.push_back(150.0 * k);
  for (int k = 0; k <= 15; ++k) z3.push_back(1500 + 100.0 * k);  // up to 2 h2 = 3000
  ASSERT_EQ(sampled.size(), z2.size() + z3.size());
  for (std::size_t i = 0; i < z3.size(); ++i) EXPECT_NEAR(sampled[z2.size() + i], z3[i], 1e-9);
  double a2, b2, a3, b3;
  ExpectedLine(z2, 2, 0.004, Rising, a2, b2);
  ExpectedLine(z3, 14, -0.004, Rising, a3, b3);
  EXPECT_NEAR(s.a[2], a2, 1e-9);
  EXPECT_NEAR(s.b[2], b2, 1e-12);
  EXPECT_NEAR(s.a[3], a3, 1e-9);
  EXPECT_NEAR(s.b[3], b3, 1e-12);
  EXPECT_NEAR(s.h2, (a2 - a3) / (b3 - b2), 1e-6);
  EXPECT_EQ(s.a[1], 2);
  EXPECT_EQ(s.h1, 0);
}

TEST(PrecipitationCorrection, RefitWithALowerZoneRebuildsTheMiddle) {
  RegressionSet s = FittedSet();
  s.h1 = 500;
  s.b[1] = 0;  // a flat zone 1 is corrected too
  RefitCorrectedRegression(s, 2500, 9999, Rising);
  std::vector<double> z1;
  for (int k = 0; k <= 10; ++k) z1.push_back(50.0 * k);
  double a1, b1;
  ExpectedLine(z1, 2, 0, Rising, a1, b1);
  EXPECT_NEAR(s.a[1], a1, 1e-9);
  EXPECT_NEAR(s.b[1], b1, 1e-12);
  EXPECT_NEAR(s.a[2] + s.b[2] * 500, s.a[1] + s.b[1] * 500, 1e-9);
  EXPECT_NEAR(s.a[2] + s.b[2] * 1500, s.a[3] + s.b[3] * 1500, 1e-9);
  EXPECT_EQ(s.h2, 1500);
}

TEST(PrecipitationCorrection, RefitWithoutAnElevationRangeEnds) {
  RegressionSet flat = FittedSet();
  flat.h2 = 0;  // zone 2 spans no elevation: scaled by the factor at 0 m
  RefitCorrectedRegression(flat, 2500, 9999, [](double) { return 1.5; });
  EXPECT_DOUBLE_EQ(flat.a[2], 3);
  EXPECT_DOUBLE_EQ(flat.b[2], 0.006);
  RegressionSet below = FittedSet();
  below.h2 = -100;  // no elevation at all from 0 to h2: zone 2 stays
  RefitCorrectedRegression(below, 2500, 9999, [](double) { return 1.5; });
  EXPECT_EQ(below.b[2], 0.004);
  RegressionSet missing = FittedSet();
  missing.a[1] = -10000;
  RefitCorrectedRegression(missing, 2500, 9999, [](double) { return 1.5; });
  EXPECT_EQ(missing.a[3], 14);
}

}  // namespace
