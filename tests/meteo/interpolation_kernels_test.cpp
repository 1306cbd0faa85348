// The point methods and the value pipeline against hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "meteo/interpolation_kernels.h"

using namespace meteo;

namespace {

const ValidRange kRange = RangeOfNodata(9999);  // valid above -9999, missing -10000

// Stations 1..n from (x, y, z, value) rows.
struct Stations {
  std::vector<double> x{0}, y{0}, z{0}, v{0};
  Stations(std::initializer_list<std::array<double, 4>> rows) {
    for (const auto& r : rows) {
      x.push_back(r[0]);
      y.push_back(r[1]);
      z.push_back(r[2]);
      v.push_back(r[3]);
    }
  }
  StationView View() const {
    return StationView{static_cast<int>(x.size()) - 1, x.data(), y.data(), z.data(), v.data()};
  }
};

double Idw(const Stations& s, double weight, double distance, double ratio, double x, double y) {
  std::vector<double> scratch(s.x.size());
  return IdwValue(s.View(), MakeIdwSettings(weight, distance, ratio), x, y, kRange, scratch.data());
}

TEST(InterpolationKernels, InverseDistanceWeightModes) {
  const Stations two{{0, 0, 0, 1}, {2, 0, 0, 3}};
  struct Case {
    double weight, x, y, expected;
  } cases[] = {
      {2, 1, 0, 2},                                        // equal weights
      {2, 0.5, 0, 1.2},                                    // 1/0.25 and 1/2.25
      {2.0005, 0.5, 0, 1.2},                               // floor(1000 W) = 2000: the same mode
      {1, 0.5, 0, 1.5},                                    // 1/0.5 and 1/1.5
      {3, 0.5, 0, 8.888888888888889 / 8.296296296296296},  // 0.5^-3 and 1.5^-3
      {2, 0, 0, 1.4},  // a station on the point counts as at distance 1: weights 1 and 1/4
  };
  for (const Case& c : cases) EXPECT_NEAR(Idw(two, c.weight, 1e9, 1, c.x, c.y), c.expected, 1e-12) << c.weight;
}

TEST(InterpolationKernels, InverseDistanceRadiusAndMissingStations) {
  const Stations s{{999, 0, 0, 5}, {0, 1001, 0, 7}};
  // The radius of the inverse squared distance is kept squared: 1000 reaches 999, not 1001.
  EXPECT_DOUBLE_EQ(Idw(s, 2, 1000.0 * 1000.0, 1, 0, 0), 5);
  EXPECT_DOUBLE_EQ(Idw(s, 2.0005, 1000.0 * 1000.0, 1, 0, 0), 5);
  EXPECT_DOUBLE_EQ(Idw(s, 1, 1000, 1, 0, 0), 5);
  EXPECT_DOUBLE_EQ(Idw(s, 3, 1000, 1, 0, 0), 5);
  EXPECT_EQ(Idw(s, 1, 500, 1, 0, 0), kRange.missing);  // nobody in range
  const Stations missing{{0, 0, 0, -10000}, {3, 0, 0, 4}};
  EXPECT_DOUBLE_EQ(Idw(missing, 2, 1e9, 1, 0, 0), 4);
  const Stations none{{0, 0, 0, -10000}};
  EXPECT_EQ(Idw(none, 2, 1e9, 1, 0, 0), kRange.missing);
  // -N itself is a gap (the nodata value written as it stands), -N + 1 a value.
  const Stations at_bound{{0, 0, 0, -9999}, {3, 0, 0, 4}};
  EXPECT_DOUBLE_EQ(Idw(at_bound, 2, 1e9, 1, 0, 0), 4);
  EXPECT_FALSE(kRange.Valid(-9999));
  EXPECT_TRUE(kRange.Valid(-9998.5));
}

TEST(InterpolationKernels, NearestValidStationForTheOutOfRadiusWarning) {
  // The nearest station (3, 4) has no value; of the others (6, 8) is nearer than (0, 12).
  const Stations s{{3, 4, 0, -10000}, {0, 12, 0, 1}, {6, 8, 0, 2}};
  EXPECT_DOUBLE_EQ(NearestValidStationDistanceSquared(s.View(), MakeIdwSettings(2, 1, 1), 0, 0, kRange), 100);
  // With the anisotropy x differences count half: (6, 8) is then at 3^2 + 8^2.
  EXPECT_DOUBLE_EQ(NearestValidStationDistanceSquared(s.View(), MakeIdwSettings(2, 1, 0.5), 0, 0, kRange), 73);
  const Stations none{{3, 4, 0, -10000}};
  EXPECT_LT(NearestValidStationDistanceSquared(none.View(), MakeIdwSettings(2, 1, 1), 0, 0, kRange), 0);
}

TEST(InterpolationKernels, StationsOutOfRangeOfARowAreLeftOutWithTheSameResult) {
  // 40 stations along 1.5 km, one of them missing; a row from x 300 to 700 at y 100..120.
  Stations s{{0, 0, 0, 1}};
  for (int i = 1; i < 40; ++i) {
    s.x.push_back(i * 37.0);
    s.y.push_back((i * 53) % 400);
    s.z.push_back(0);
    s.v.push_back(i % 7 - (i == 5 ? 20000 : 0));
  }
  for (double ratio : {1.0, 0.4})
    for (double weight : {2.0, 1.0, 2.5}) {
      const IdwSettings p = MakeIdwSettings(weight, weight == 2.0 ? 150.0 * 150.0 : 150, ratio);
      std::vector<int> near(s.x.size());
      const int count = StationsNearBox(s.View(), p, 300, 700, 100, 120, near.data());
      EXPECT_LT(count, 39);
      EXPECT_GT(count, 0);
      std::vector<double> a(s.x.size()), b(s.x.size());
      // The points of the row taken together: one of them on a station (distance 0).
      std::vector<double> xs, ys, together(kIdwPoints);
      for (double x = 300; x <= 700; x += 25) xs.push_back(x), ys.push_back(110);
      xs.push_back(s.x[17]), ys.push_back(s.y[17]);  // (629, 101), inside the box
      IdwValuesOver(s.View(), p, xs.data(), ys.data(), static_cast<int>(xs.size()), kRange, near.data(), count,
                    together.data());
      for (std::size_t k = 0; k < xs.size(); ++k) {
        const double all = IdwValue(s.View(), p, xs[k], ys[k], kRange, a.data());
        const double some = IdwValueOver(s.View(), p, xs[k], ys[k], kRange, b.data(), near.data(), count);
        EXPECT_EQ(all, some) << xs[k] << " " << weight << " " << ratio;  // bit for bit
        EXPECT_EQ(all, together[k]) << xs[k] << " " << weight << " " << ratio;
      }
    }
}

TEST(InterpolationKernels, SharedWeightsGiveEachSetItsOwnValuesBitForBit) {
  // 30 stations over 2 x 2 km (one on a grid point), five value sets: each with stations
  // missing of its own (one set with none valid at all, one whose missing marker is another
  // one), and a grid of 20 x 20 points of which the corner ones have no station in range.
  Stations s{{0, 0, 0, 0}};
  for (int i = 1; i < 30; ++i) {
    s.x.push_back(std::fmod(i * 733.0, 2000));
    s.y.push_back(std::fmod(i * 1291.0, 2000));
    s.z.push_back(0);
    s.v.push_back(0);
  }
  s.x[9] = 500, s.y[9] = 700;  // on the point of column 5 and row 7
  const int n = static_cast<int>(s.x.size()) - 1;
  const ValidRange ranges[5] = {kRange, kRange, RangeOfNodata(99), kRange, kRange};
  std::vector<std::vector<double>> values(5, std::vector<double>(n + 1, 0));
  for (int j = 0; j < 5; ++j)
    for (int i = 1; i <= n; ++i) {
      values[j][i] = std::sin(i * (j + 1.3)) * 10 + 0.1 * j;
      if ((i + j) % 4 == 0) values[j][i] = ranges[j].missing;  // missing in this set only
      if (j == 3) values[j][i] = ranges[j].missing;            // a set with no valid value
    }
  values[2][6] = -150;  // below this set's bound of -99: not valid
  for (double ratio : {1.0, 0.6})
    for (double weight : {2.0, 1.0, 1.5}) {
      // A radius that leaves the corners of the grid out of every station's range.
      const double radius = 450;
      const IdwSettings p = MakeIdwSettings(weight, weight == 2.0 ? radius * radius : radius, ratio);
      std::vector<double> xs, ys;
      for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) xs.push_back(-400 + c * 150.0), ys.push_back(-400 + r * 150.0);
      xs.push_back(500), ys.push_back(700);  // on station 9
      // The points in segments of up to kIdwPoints, each with the candidates of its box.
      long missing_points = 0;
      for (std::size_t from = 0; from < xs.size(); from += kIdwPoints) {
        const int count = static_cast<int>(std::min<std::size_t>(kIdwPoints, xs.size() - from));
        const double x0 = *std::min_element(xs.begin() + from, xs.begin() + from + count);
        const double x1 = *std::max_element(xs.begin() + from, xs.begin() + from + count);
        const double y0 = *std::min_element(ys.begin() + from, ys.begin() + from + count);
        const double y1 = *std::max_element(ys.begin() + from, ys.begin() + from + count);
        std::vector<int> near(n);
        const int candidates = StationsNearBox(s.View(), p, x0, x1, y0, y1, near.data());
        std::vector<std::vector<double>> shared(5, std::vector<double>(kIdwPoints));
        IdwValueSet sets[5];
        for (int j = 0; j < 5; ++j) sets[j] = IdwValueSet{values[j].data(), ranges[j], shared[j].data()};
        IdwValuesOverShared(s.View(), sets, 5, p, xs.data() + from, ys.data() + from, count, near.data(), candidates);
        for (int j = 0; j < 5; ++j) {
          Stations alone = s;
          alone.v = values[j];
          std::vector<double> plain(kIdwPoints), scratch(n + 1);
          IdwValuesOver(alone.View(), p, xs.data() + from, ys.data() + from, count, ranges[j], near.data(), candidates,
                        plain.data());
          for (int c = 0; c < count; ++c) {
            const std::size_t k = from + static_cast<std::size_t>(c);
            const double reference = IdwValue(alone.View(), p, xs[k], ys[k], ranges[j], scratch.data());
            EXPECT_EQ(std::memcmp(&shared[j][c], &reference, sizeof(double)), 0)
                << "set " << j << " point " << k << " weight " << weight << " ratio " << ratio << ": " << shared[j][c]
                << " vs " << reference;
            EXPECT_EQ(std::memcmp(&shared[j][c], &plain[c], sizeof(double)), 0) << j << " " << k;
            if (reference == ranges[j].missing) ++missing_points;
          }
        }
      }
      // Every point of the empty set, and some of the others, have no value.
      EXPECT_GT(missing_points, static_cast<long>(xs.size())) << weight << " " << ratio;
    }
}

TEST(InterpolationKernels, NearestStationSearchOverTheCandidatesOfABox) {
  // A grid of stations 100 apart (ties everywhere on the half-way lines), one missing.
  Stations s{{0, 0, 100, 1}};
  for (int i = 1; i < 36; ++i) {
    s.x.push_back((i % 6) * 100.0);
    s.y.push_back((i / 6) * 100.0);
    s.z.push_back(100 + i);
    s.v.push_back(i == 14 ? -20000 : i);
  }
  const LapseRate l{-0.01, 150, 0.02, false};
  std::vector<int> near(s.x.size());
  std::vector<double> a(s.x.size()), b(s.x.size());
  const int count = NearestCandidatesOfBox(s.View(), 150, 250, 150, 200, kRange, near.data());
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 12);
  for (double x = 150; x <= 250; x += 12.5)
    for (double y = 150; y <= 200; y += 12.5) {
      EXPECT_EQ(ThiessenValue(s.View(), x, y, kRange, a.data()),
                ThiessenValueOver(s.View(), x, y, kRange, b.data(), near.data(), count))
          << x << " " << y;
      EXPECT_EQ(ThiessenLapseValue(s.View(), l, x, y, 300, kRange),
                ThiessenLapseValueOver(s.View(), l, x, y, 300, kRange, near.data(), count))
          << x << " " << y;
    }
}

TEST(InterpolationKernels, AnisotropyShortensTheMainAxis) {
  // Rotated coordinates given directly: x differences count half.
  const Stations s{{2, 0, 0, 1}, {0, 2, 0, 3}};
  EXPECT_NEAR(Idw(s, 2, 1e9, 0.5, 0, 0), 1.4, 1e-12);  // squared distances 1 and 4
  EXPECT_NEAR(Idw(s, 2, 1e9, 1, 0, 0), 2, 1e-12);
  double rx, ry;
  RotatePoint(101, 50, 100, 50, 1.570796326795, rx, ry);
  EXPECT_NEAR(rx, 100, 1e-9);
  EXPECT_NEAR(ry, 49, 1e-9);
  RotatePoint(100, 51, 100, 50, 0, rx, ry);  // dx = 0: the angle is +90 degrees
  EXPECT_NEAR(rx, 100, 1e-9);
  EXPECT_NEAR(ry, 51, 1e-9);
}

TEST(InterpolationKernels, ThiessenNearestStation) {
  std::vector<double> scratch(4);
  const Stations s{{0, 0, 0, 1}, {2, 0, 0, 2}, {10, 0, 0, 3}};
  EXPECT_EQ(ThiessenValue(s.View(), 0.5, 0, kRange, scratch.data()), 1);
  EXPECT_EQ(ThiessenValue(s.View(), 1, 0, kRange, scratch.data()), 2);  // equal distance: the later one
  const Stations gap{{0, 0, 0, -10000}, {10, 0, 0, 3}};
  EXPECT_EQ(ThiessenValue(gap.View(), 0, 0, kRange, scratch.data()), 3);
  const Stations none{{0, 0, 0, -10000}};
  EXPECT_EQ(ThiessenValue(none.View(), 0, 0, kRange, scratch.data()), kRange.missing);
}

TEST(InterpolationKernels, ThiessenWithLapseRate) {
  const LapseRate plain{-0.0065, -9999, -9999, false};
  const LapseRate inversion{-0.0065, 1000, 0.002, false};
  struct Case {
    LapseRate l;
    double station_z, z, expected;
  } cases[] = {
      {plain, 500, 1500, 3.5},        // 10 - 1000 * 0.0065
      {inversion, 500, 800, 8.05},    // both below the inversion
      {inversion, 500, 1500, 7.75},   // 500 m below, 500 m above it
      {inversion, 1200, 1500, 10.6},  // both above
      {inversion, 1200, 800, 10.9},   // station above, cell below
  };
  for (const Case& c : cases) {
    const Stations s{{0, 0, c.station_z, 10}};
    EXPECT_NEAR(ThiessenLapseValue(s.View(), c.l, 0, 0, c.z, kRange), c.expected, 1e-12) << c.station_z << " " << c.z;
  }
  const Stations dry{{0, 0, 500, 0}, {5, 0, 500, 4}};
  LapseRate p = plain;
  p.p_type = true;
  EXPECT_EQ(ThiessenLapseValue(dry.View(), p, 0, 0, 2000, kRange), 0);
  EXPECT_NEAR(ThiessenLapseValue(dry.View(), plain, 0, 0, 2000, kRange), -9.75, 1e-12);
  // Equal distance: the first station.
  EXPECT_NEAR(ThiessenLapseValue(dry.View(), plain, 2.5, 0, 500, kRange), 0, 1e-12);
}

TEST(InterpolationKernels, ThreeZoneRegressionAndTrendPlane) {
  RegressionParameters g;
  g.a1 = 1, g.b1 = 0.01, g.h1 = 500, g.a2 = 2, g.b2 = 0.02, g.h2 = 1000, g.a3 = 3, g.b3 = 0.03;
  g.c0 = kRange.missing;
  struct Case {
    double z, expected;
  } cases[] = {{400, 5}, {500, 12}, {1000, 22}, {1001, 33.03}};
  for (const Case& c : cases) EXPECT_NEAR(RegressionValue(g, 1, 2, c.z, kRange), c.expected, 1e-12) << c.z;
  g.c0 = 10, g.cx = 0.1, g.cy = 0.2;
  EXPECT_NEAR(RegressionValue(g, 1, 2, 500, kRange), 10 + 0.1 + 0.4 + (2 - 1) + 10, 1e-12);
  g.a1 = -10000;
  EXPECT_EQ(RegressionValue(g, 1, 2, 500, kRange), kRange.missing);
}

TEST(InterpolationKernels, ValuePipelineOrder) {
  ValuePipeline p;
  p.scale = 2, p.lower = 0, p.lower_replacement = -1, p.upper = 10, p.upper_replacement = 11;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int scenario;
    double raw, s, expected;
  } cases[] = {
      {0, 3, 0, 6},       {0, 6, 0, 11},  {0, -1, 0, -1},     // scaled, then limited
      {1, 3, 1, 7},       {2, 3, 1.5, 9}, {2, 6, 1.5, 16.5},  // the scenario after the limits
      {2, -10000, 3, -1},                                     // the missing marker: only the limits map it
      {2, nan, 3, -1},                                        // not finite: missing
  };
  for (const Case& c : cases) {
    p.scenario = c.scenario;
    EXPECT_DOUBLE_EQ(FinishValue(c.raw, p, c.s, kRange), c.expected) << c.raw;
  }
  ValuePipeline open;
  open.scale = 2;
  open.scenario = 2;
  EXPECT_EQ(FinishValue(-10000, open, 3, kRange), -10000);  // neither scaled nor multiplied
}

TEST(InterpolationKernels, ScenarioValueOfTheDay) {
  const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double v[13];
  for (int m = 1; m <= 12; ++m) v[m] = 10 * m;
  EXPECT_NEAR(ScenarioDayValue(v, 15, 2, lengths), (30 * 20 + 1 * 10) / 31.0, 1e-12);
  EXPECT_NEAR(ScenarioDayValue(v, 16, 2, lengths), (1 * 30 + 27 * 20) / 28.0, 1e-12);
  EXPECT_NEAR(ScenarioDayValue(v, 1, 1, lengths), (16 * 10 + 15 * 120) / 31.0, 1e-12);
  EXPECT_NEAR(ScenarioDayValue(v, 31, 12, lengths), (16 * 10 + 15 * 120) / 31.0, 1e-12);
  ScenarioRow rows[3];
  rows[1].x = 0, rows[1].y = 0, rows[1].today = 1;
  rows[2].x = 2, rows[2].y = 0, rows[2].today = 2;
  EXPECT_EQ(NearestScenarioValue(rows, 2, 0.5, 0), 1);
  EXPECT_EQ(NearestScenarioValue(rows, 2, 1, 0), 2);  // equal distance: the last row
  EXPECT_EQ(NearestScenarioValue(rows, 0, 1, 0), 0);
}

TEST(InterpolationKernels, AllValuesEqualAndYearRules) {
  const double a[] = {0, 1, 1, -10000}, b[] = {0, 1, 2}, c[] = {0, -10000, -10000};
  EXPECT_EQ(AllValuesEqual(a, 3, kRange), 1);
  EXPECT_EQ(AllValuesEqual(b, 2, kRange), 0);
  EXPECT_EQ(AllValuesEqual(c, 2, kRange), 1);
  EXPECT_EQ(AllValuesEqual(a, 0, kRange), 1);
  struct Case {
    std::int64_t y, m, d, station, regression;
  } cases[] = {
      {95, 1, 1, 1995, 1995}, {995, 1, 1, 995, 2895}, {0, 1, 0, 1900, 1900}, {0, 0, 0, 0, 0}, {2004, 1, 1, 2004, 2004}};
  for (const Case& k : cases) {
    EXPECT_EQ(StationYear(k.y, k.m, k.d), k.station) << k.y;
    EXPECT_EQ(RegressionYear(k.y, k.m, k.d), k.regression) << k.y;
  }
}

}  // namespace
