// Mesh orientation, look-up stations, bilinear values and mesh columns, by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/station_mesh_kernels.h"

namespace {

struct Points {
  std::vector<double> x{0}, y{0};
  void Add(double xi, double yi) {
    x.push_back(xi);
    y.push_back(yi);
  }
  StationPositions View() const { return {x.data(), y.data(), static_cast<int>(x.size()) - 1}; }
};

// A 4 x 3 mesh turned by theta degrees: 100 m along its main axis, 150 m across.
Points TurnedMesh(double theta) {
  const double t = theta * 3.14159265358979 / 180;
  Points p;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j)
      p.Add(1000 + 100 * i * std::cos(t) - 150 * j * std::sin(t), 2000 + 100 * i * std::sin(t) + 150 * j * std::cos(t));
  return p;
}

TEST(StationMesh, OrientationFollowsTheDominantNeighbourDirectionModulo90) {
  const struct {
    double theta, slope, ratio;
  } cases[] = {{0, 0, 1}, {20, 20, 0.995}, {70, -20, 0.995}, {160, 70, 0.995}, {-30, 60, 0.995}};
  for (const auto& c : cases) {
    const MeshOrientation o = DetectMeshOrientation(TurnedMesh(c.theta).View());
    EXPECT_NEAR(o.slope_degrees, c.slope, 1e-6) << c.theta;
    EXPECT_EQ(o.ratio, c.ratio) << c.theta;
  }
  Points single;
  single.Add(5, 5);
  EXPECT_EQ(DetectMeshOrientation(single.View()).ratio, 1);
}

// Stations 1..6 of a 2-column, 3-row mesh with 100 m spacing (file order scrambled).
Points TwoByThree() {
  Points p;
  p.Add(100, 100);  // 1
  p.Add(0, 0);      // 2
  p.Add(0, 200);    // 3
  p.Add(100, 0);    // 4
  p.Add(0, 100);    // 5
  p.Add(100, 200);  // 6
  return p;
}

TEST(StationMesh, LookUpStationsFromTheQuadrantOfTheNearest) {
  const Points p = TwoByThree();
  const struct {
    double x, y;
    std::array<int, 4> corners;  // upper right, upper left, lower left, lower right
  } cases[] = {
      {30, 60, {1, 5, 2, 4}},   // nearest (0, 100) above left: upper left
      {70, 40, {1, 5, 2, 4}},   // nearest (100, 0) below right: lower right
      {30, 140, {6, 3, 5, 1}},  // nearest (0, 100) below left: lower left
      {30, 100, {6, 3, 5, 1}},  // level with (0, 100): a lower corner
      {130, 60, {0, 1, 4, 0}},  // right of the mesh: no right-hand corners
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseLookUpStations(p.View(), c.x, c.y, 100, 100), c.corners) << c.x << "," << c.y;
}

TEST(StationMesh, BilinearValueReproducesAPlaneAndFallsBack) {
  const Points p = TwoByThree();
  std::vector<double> v{0};
  auto plane = [](double x, double y) { return 1 + 0.03 * x + 0.07 * y; };
  for (int i = 1; i <= 6; ++i) v.push_back(plane(p.x[i], p.y[i]));
  for (auto xy : {std::array<double, 2>{30, 60}, {70, 40}, {30, 140}, {99, 199}}) {
    const auto corners = ChooseLookUpStations(p.View(), xy[0], xy[1], 100, 100);
    double out = 0;
    ASSERT_TRUE(BilinearValue(corners, p.View(), v.data(), 9999, xy[0], xy[1], out));
    EXPECT_NEAR(out, plane(xy[0], xy[1]), 1e-12);
  }
  // Hand value: t = 0.3, u = 0.4 in the lower cell with corners 1, 5, 2, 4.
  std::vector<double> w{0, 8, 2, 0, 6, 4, 0};
  double out = 0;
  ASSERT_TRUE(BilinearValue({1, 5, 2, 4}, p.View(), w.data(), 9999, 30, 60, out));
  EXPECT_NEAR(out, 0.7 * 0.6 * 4 + 0.3 * 0.6 * 8 + 0.7 * 0.4 * 2 + 0.3 * 0.4 * 6, 1e-12);
  w[2] = -10000;  // a corner without value
  EXPECT_FALSE(BilinearValue({1, 5, 2, 4}, p.View(), w.data(), 9999, 30, 60, out));
  EXPECT_FALSE(BilinearValue({0, 1, 4, 0}, p.View(), v.data(), 9999, 130, 60, out));
  ASSERT_TRUE(BilinearValue({5, 5, 5, 5}, p.View(), w.data(), 9999, 30, 60, out));
  EXPECT_EQ(out, 4);
}

TEST(StationMesh, ColumnsLeftToRightEachFromTheTop) {
  const Points p = TwoByThree();
  StationMesh m;
  ASSERT_TRUE(BuildStationMesh(p.View(), 100, 100, m));
  EXPECT_EQ(m.R, 3);
  EXPECT_EQ(m.C, 2);
  const int expected[3][2] = {{3, 6}, {5, 1}, {2, 4}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 2; ++c) {
      EXPECT_EQ(m.StationAt(r, c), expected[r - 1][c - 1]);
      EXPECT_EQ(m.y(r, c), 100.0 * (3 - r));
    }
  Points ragged = p;
  ragged.x.pop_back();
  ragged.y.pop_back();
  EXPECT_FALSE(BuildStationMesh(ragged.View(), 100, 100, m));
}

}  // namespace
