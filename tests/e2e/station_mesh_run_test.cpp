// Runs of the station-mesh methods: bilinear interpolation between the look-up stations
// of a 2 x 2 mesh (methods 5 and 6), the bicubic spline through a 3 x 3 mesh (methods 7
// and 8), and the mesh errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "basin_cells.h"
#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;
using namespace basin_cells;

namespace {

RunResult RunOneDay(const ScratchDir& dir, Interpolator ip) {
  Period t;
  t.d2 = 1;
  WriteText(dir / "run.ctl", BasinControl(dir, {ip}, t));
  return RunQuilm(dir.path().string(), {"run.ctl"});
}

// Methods 6 and 8: residuals in the first station file, gradients in the second.
std::vector<double> RunTwoFiles(int method, const std::string& residuals, const std::string& gradients) {
  ScratchDir dir;
  WriteText(dir / "residuals.txt", residuals);
  WriteText(dir / "gradients.txt", gradients);
  Interpolator ip;
  ip.method = method;
  ip.station_lines = {"residuals.txt", "gradients.txt"};
  const RunResult r = RunOneDay(dir, ip);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return AsciiValues(dir / "temp_20040101.024");
}

// A 2 x 2 mesh around the basin: lower left, lower right, upper left, upper right.
const std::vector<Station> kSquare = {{0, -50, -50}, {0, 250, -50}, {0, -50, 150}, {0, 250, 150}};

// Bilinear value at a cell from the corner values (lower left, lower right, upper left,
// upper right): t across 300 m from x = -50, u down 200 m from y = 150.
double Bilinear(const double v[4], int k) {
  const double t = (kCellX[k] + 50) / 300, u = (150 - kCellY[k]) / 200;
  return (1 - t) * (1 - u) * v[2] + t * (1 - u) * v[3] + (1 - t) * u * v[0] + t * u * v[1];
}

TEST(StationMeshRun, BilinearBetweenTheFourCornerStations) {
  ScratchDir dir;
  const double v[4] = {1, 4, 7, 16};
  WriteText(dir / "stations.txt", StationFile(kSquare, "2004 1 1 24 1 4 7 16\n"));
  Interpolator ip;
  ip.method = 5;
  const RunResult r = RunOneDay(dir, ip);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "choosing look-up-stations...")) << r.output;
  ExpectValues(
      AsciiValues(dir / "temp_20040101.024"), [&](int k) { return Bilinear(v, k); }, "bilinear");
}

TEST(StationMeshRun, TurnedMeshIsFoundAndReproducesAPlane) {
  // A 3 x 3 mesh turned by 20 degrees about the basin's middle, 300 m along its main
  // axis and 200 m across: the orientation turns it back, and bilinear values of a plane
  // are the plane.
  const double a = 20 * 3.14159265358979 / 180;
  auto plane = [](double x, double y) { return 2 + 0.01 * x - 0.02 * y; };
  std::vector<Station> st;
  std::ostringstream row;
  row.precision(17);
  row << "2004 1 1 24";
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      const double x = 100 + 300 * i * std::cos(a) - 200 * j * std::sin(a);
      const double y = 50 + 300 * i * std::sin(a) + 200 * j * std::cos(a);
      st.push_back({0, x, y});
      row << " " << plane(x, y);
    }
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(st, row.str() + "\n"));
  Interpolator ip;
  ip.method = 5;
  const RunResult r = RunOneDay(dir, ip);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectValues(
      AsciiValues(dir / "temp_20040101.024"), [&](int k) { return plane(kCellX[k], kCellY[k]); }, "turned mesh");
}

TEST(StationMeshRun, BilinearGradientsTimesElevationPlusResiduals) {
  const double v1[4] = {1, 4, 7, 16}, v2[4] = {0.001, 0.002, 0.004, 0.003};
  ExpectValues(
      RunTwoFiles(6, StationFile(kSquare, "2004 1 1 24 1 4 7 16\n"),
                  StationFile(kSquare, "2004 1 1 24 0.001 0.002 0.004 0.003\n")),
      [&](int k) { return Bilinear(v1, k) + Bilinear(v2, k) * kCellZ[k]; }, "bilinear gradients");
}

// A 3 x 3 mesh 200 m apart at x, y = -100, 100, 300: the basin's cells lie on its nodes
// (x = 100, y = 100) and half-way between them (x = 0 and 200, y = 0).
std::vector<Station> Square3x3() {
  std::vector<Station> s;
  for (double y : {300.0, 100.0, -100.0})
    for (double x : {-100.0, 100.0, 300.0}) s.push_back({0, x, y});
  return s;
}

// Natural spline through three points 200 m apart, half-way between the first two.
double Half(double y1, double y2, double y3) { return (y1 + y2) / 2 - 0.09375 * (y1 - 2 * y2 + y3); }

// The bicubic value at a cell by hand: the columns at the cell's height (bottom row
// first), then the row through the three column values.
double Bicubic(const double v[3][3], int k) {
  double col[3];
  for (int c = 0; c < 3; ++c) col[c] = kCellY[k] == 100 ? v[1][c] : Half(v[2][c], v[1][c], v[0][c]);
  if (kCellX[k] == 100) return col[1];
  return kCellX[k] == 0 ? Half(col[0], col[1], col[2]) : Half(col[2], col[1], col[0]);
}

std::string Row(const double v[3][3]) {
  std::ostringstream s;
  s << "2004 1 1 24";
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s << " " << v[r][c];
  return s.str() + "\n";
}

TEST(StationMeshRun, BicubicSplineThroughTheMesh) {
  ScratchDir dir;
  const double v[3][3] = {{1, 4, 2}, {0, 3, 8}, {5, 1, 6}};  // top row first
  WriteText(dir / "stations.txt", StationFile(Square3x3(), Row(v)));
  Interpolator ip;
  ip.method = 7;
  const RunResult r = RunOneDay(dir, ip);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectValues(
      AsciiValues(dir / "temp_20040101.024"), [&](int k) { return Bicubic(v, k); }, "bicubic");
}

TEST(StationMeshRun, SplineOnTheMeshEdgeAndInverseDistanceBeyondIt) {
  // A 3 x 3 mesh 100 m apart at x, y = -100, 0, 100: cells at x = 0 and 100 lie on its
  // nodes, those at x = 200 beyond its last column and get the inverse squared distance.
  std::vector<Station> st;
  for (double y : {100.0, 0.0, -100.0})
    for (double x : {-100.0, 0.0, 100.0}) st.push_back({0, x, y});
  const double v[3][3] = {{1, 4, 2}, {0, 3, 8}, {5, 1, 6}};
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(st, Row(v)));
  Interpolator ip;
  ip.method = 7;
  const RunResult r = RunOneDay(dir, ip);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectValues(
      AsciiValues(dir / "temp_20040101.024"),
      [&](int k) {
    if (kCellX[k] < 150) return v[kCellY[k] == 100 ? 0 : 1][kCellX[k] == 0 ? 1 : 2];
    double sw = 0, swv = 0;
    for (std::size_t i = 0; i < st.size(); ++i) {
      const double dx = st[i].x - kCellX[k], dy = st[i].y - kCellY[k];
      sw += 1 / (dx * dx + dy * dy);
      swv += v[i / 3][i % 3] / (dx * dx + dy * dy);
    }
    return swv / sw;
      },
      "edge and beyond");
}

TEST(StationMeshRun, SplineGradientsTimesElevationPlusResiduals) {
  const double v1[3][3] = {{1, 4, 2}, {0, 3, 8}, {5, 1, 6}};
  const double v2[3][3] = {{0.001, 0.003, 0.002}, {0.004, 0.001, 0.002}, {0.003, 0.003, 0.001}};
  ExpectValues(
      RunTwoFiles(8, StationFile(Square3x3(), Row(v1)), StationFile(Square3x3(), Row(v2))),
      [&](int k) { return Bicubic(v1, k) + Bicubic(v2, k) * kCellZ[k]; }, "spline gradients");
}

TEST(StationMeshRun, StationsThatFormNoMeshOrDifferInTheTwoFiles) {
  {
    ScratchDir dir;  // columns of three and of two stations
    WriteText(dir / "stations.txt", StationFile({{0, 0, 0}, {0, 0, 200}, {0, 0, 400}, {0, 200, 0}, {0, 200, 200}},
                                                "2004 1 1 24 1 2 3 4 5\n"));
    Interpolator ip;
    ip.method = 7;
    const RunResult r = RunOneDay(dir, ip);
    EXPECT_EQ(r.exit_code, 70) << r.output;
    EXPECT_TRUE(Has(r.output,
                    "Error converting the station coordinates into a grid:\nThe actual version of "
                    "Quilm-Olt accepts only station meshs\nwith an equal number of more or less equally "
                    "spaced stations\nin each column"))
        << r.output;
  }
  {
    ScratchDir dir;  // the second file lacks a station
    WriteText(dir / "residuals.txt", StationFile(kSquare, "2004 1 1 24 1 4 7 16\n"));
    WriteText(dir / "gradients.txt",
              StationFile({kSquare[0], kSquare[1], kSquare[2]}, "2004 1 1 24 0.001 0.002 0.004\n"));
    Interpolator ip;
    ip.method = 6;
    ip.station_lines = {"residuals.txt", "gradients.txt"};
    const RunResult r = RunOneDay(dir, ip);
    EXPECT_EQ(r.exit_code, 73) << r.output;
    EXPECT_TRUE(Has(r.output, "contain a different number of stations \n(3 and 4, resp.)")) << r.output;
  }
}

}  // namespace
