// One value per cell for each point method through the binary, against hand-computed
// numbers on the 3 x 2 basin of meteo_basin.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

const std::vector<Station> kMethodStations = {{500, 0, 0}, {600, 300, 0}, {700, 0, 250}};
// Day 2: every station reports 2; only methods whose inputs all come from the station
// file take that value unchanged.
const std::string kMethodRows = "2004 1 1 24 1 4 7\n2004 1 2 24 2 2 2\n";
// Zones h1 650, h2 850 with lines 1 + 0.01 z, 2 + 0.02 z, 3 + 0.03 z; day 2 adds the
// trend plane 5 + 0.01 x + 0.02 y.
const double kDay1[11] = {1, 0.01, 650, 2, 0.02, 850, 3, 0.03, -10000, 0, 0};
const double kDay2[11] = {1, 0.01, 650, 2, 0.02, 850, 3, 0.03, 5, 0.01, 0.02};

std::string TextRegression() {
  std::string s = "jr mo dy hr a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n";
  for (int d = 1; d <= 2; ++d) {
    s += "2004 1 " + std::to_string(d) + " 24";
    for (double v : d == 1 ? kDay1 : kDay2) s += " " + std::to_string(v);
    s += "\n";
  }
  return s;
}

// The same records as 120-byte little-endian records (this machine is little-endian).
std::string BinaryRegression() {
  std::string s;
  for (int d = 1; d <= 2; ++d) {
    const std::int64_t date[4] = {104, 1, d, 24};  // 104: the year rule up to 999 makes 2004
    s.append(reinterpret_cast<const char*>(date), sizeof date);
    s.append(reinterpret_cast<const char*>(d == 1 ? kDay1 : kDay2), 11 * sizeof(double));
  }
  return s;
}

struct MethodRun {
  RunResult run;
  std::vector<double> day1, day2;
};

MethodRun RunMethod(const Interpolator& ip, const std::string& regression = TextRegression(),
                    const std::string& output_interval = "1\n0\n0\n0\n") {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kMethodStations, kMethodRows));
  WriteText(dir / "regression.txt", regression);
  WriteText(dir / "run.ctl", BasinControl(dir, {ip}, Period{24, 1, 1, 2004, 24, 2, 1, 2004}, output_interval));
  MethodRun r;
  r.run = RunQuilm(dir.path().string(), {"run.ctl"});
  if (r.run.exit_code == 0) {
    r.day1 = AsciiValues(dir / "temp_20040101.024");
    r.day2 = AsciiValues(dir / "temp_20040102.024");
  }
  return r;
}

void ExpectCells(const std::vector<double>& v, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(v.size(), expected.size()) << what;
  for (std::size_t k = 0; k < v.size(); ++k)
    EXPECT_NEAR(v[k], expected[k], 1e-5 + 5e-6 * std::fabs(expected[k])) << what << " cell " << k;
}

TEST(MeteoMethods, OneValuePerMethod) {
  struct Case {
    std::string what;
    int method;
    std::string third_line;
    std::vector<double> day1, day2;
  } cases[] = {
      {"regression", 2, "regression.txt", {6, 7, 16, 18, 30, 33}, {12, 14, 24, 22, 35, 39}},
      {"idw + regression",
       3,
       "regression.txt",
       {4.460432, 5.21374, 9.930233, 9.500065, 16.068323, 18.330317},
       {7, 8, 13, 12, 18.5, 20.5}},
      {"Thiessen", 4, "regression.txt", {1, 1, 4, 1, 1, 4}, {2, 2, 2, 2, 2, 2}},
      {"lapse rate", 12, "-0.01", {1, 0, 3, -2, -3, 0}, {2, 1, 1, -1, -2, -2}},
      {"lapse rate with inversion", 12, "-0.01 700 0.02", {1, 0, 3, 1, 3, 9}, {}},
      // No upper lapse rate: the inversion height plays no part.
      {"lapse rate, inversion without upper rate", 12, "-0.01 700 -9999", {1, 0, 3, -2, -3, 0}, {}},
  };
  for (const Case& c : cases) {
    Interpolator ip;
    ip.method = c.method;
    ip.third_line = c.third_line;
    const MethodRun r = RunMethod(ip);
    ASSERT_EQ(r.run.exit_code, 0) << c.what << "\n" << r.run.output;
    ExpectCells(r.day1, c.day1, c.what);
    if (!c.day2.empty()) ExpectCells(r.day2, c.day2, c.what + " day 2");
  }
}

TEST(MeteoMethods, BinaryRegressionFileGivesTheSameValues) {
  Interpolator ip;
  ip.method = 2;
  ip.third_line = "regression.txt";
  const MethodRun r = RunMethod(ip, BinaryRegression());
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  ExpectCells(r.day1, {6, 7, 16, 18, 30, 33}, "binary");
  ExpectCells(r.day2, {12, 14, 24, 22, 35, 39}, "binary day 2");
}

TEST(MeteoMethods, InverseDistanceRadiusAndAnisotropy) {
  // Weight 1 and a radius of 120: two cells have no station in range and get the lower
  // replacement of the missing marker; with the warning switch on each is reported.
  Interpolator ip;
  ip.idw_weight = 1;
  ip.max_distance = 120;
  ip.lower = -50;
  ip.lower_replacement = -99;
  MethodRun r = RunMethod(ip, TextRegression(), "1\n1\n0\n0\n");
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  ExpectCells(r.day1, {1, -99, -99, 1, 1, 4}, "radius");
  EXPECT_TRUE(Has(r.run.output, "\n at x=100, y=100 no station within the specified search radius!\n")) << r.run.output;
  EXPECT_TRUE(Has(r.run.output, "\n at x=200, y=100 no station within the specified search radius!\n"));

  // Anisotropy along the x axis (slope 0): x differences count half.
  Interpolator a;
  a.ratio = 0.5;
  r = RunMethod(a);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.output;
  ExpectCells(r.day1, {3.04878, 3.294118, 3.641148, 1.000229, 1.761194, 3.496644}, "anisotropy");
}

TEST(MeteoMethods, GridsReadFromAGridList) {
  ScratchDir dir;
  const std::string head = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  WriteText(dir / "g1.asc", head + "1 2 3\n4 5 6\n");
  WriteText(dir / "g2.asc", head + "6 5 4\n3 2 1\n");
  WriteText(dir / "list.txt", "grids\n-\n-\n-\n-\n2004 1 1 24 x g1.asc\n2004 1 2 24 x g2.asc\n");
  Interpolator ip;
  ip.method = 9;
  ip.station_lines = {"list.txt AdditionalColumns=1"};
  ip.scaling = 2;
  WriteText(dir / "run.ctl", BasinControl(dir, {ip}, Period{24, 1, 1, 2004, 24, 2, 1, 2004}));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectCells(AsciiValues(dir / "temp_20040101.024"), {2, 4, 6, 8, 10, 12}, "grid 1");
  ExpectCells(AsciiValues(dir / "temp_20040102.024"), {12, 10, 8, 6, 4, 2}, "grid 2");
}

}  // namespace
