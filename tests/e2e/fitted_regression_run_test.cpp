// Runs of the elevation regression fitted from the station values of each step (methods
// 10 and 11) and of the precipitation correction of station values.
#include <gtest/gtest.h>

#include <functional>

#include "basin_cells.h"
#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;
using namespace basin_cells;

namespace {

Period OneDay() {
  Period t;
  t.d2 = 1;
  return t;
}

// Two stations on the lower line 10 - 0.004 z, two on the upper line 1 + 0.008 z; the
// lines cross at 750 m. All on one line in x and y, so no trend plane is fitted.
const std::vector<Station> kStations = {{0, 0, 0}, {200, 1000, 0}, {1200, 2000, 0}, {2000, 3000, 0}};
const char* kRow = "2004 1 1 24 10 9.2 10.6 17\n";

double Lower(double z) { return 10 - 0.004 * z; }
double Upper(double z) { return 1 + 0.008 * z; }

std::vector<double> RunMethod(int method, const std::string& parameters, const std::string& extra = "") {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kStations, kRow));
  Interpolator ip;
  ip.method = method;
  ip.third_line = parameters;
  std::string c = BasinControl(dir, {ip}, OneDay());
  if (!extra.empty()) c = Replace(c, "[precipitation_correction]\n0\n", extra);
  WriteText(dir / "run.ctl", c);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return AsciiValues(dir / "temp_20040101.024");
}

// Least-squares line through three points.
void Line3(const double z[3], const double v[3], double& a, double& b) {
  double sz = 0, sv = 0, szz = 0, szv = 0;
  for (int i = 0; i < 3; ++i) sz += z[i], sv += v[i], szz += z[i] * z[i], szv += z[i] * v[i];
  b = (3 * szv - sz * sv) / (3 * szz - sz * sz);
  a = (sv - b * sz) / 3;
}

TEST(FittedRegressionRun, LinesCrossingInsideAndOutsideTheirBand) {
  // L 600, U 900, T 200: the crossing at 750 m lies in the band [400, 1100].
  ExpectValues(
      RunMethod(10, "600 900 200 0 10"), [](int k) { return kCellZ[k] <= 750 ? Lower(kCellZ[k]) : Upper(kCellZ[k]); },
      "crossing inside");
  // L 300, U 500, T 100: outside [200, 600]; above U the upper line, at U the middle
  // zone, which meets the upper line there.
  ExpectValues(
      RunMethod(10, "300 500 100 0 10"), [](int k) { return Upper(kCellZ[k]); }, "crossing outside");
  // Above the crossing a fixed rate of 0.002 per m from the upper line's 7 at 750 m.
  ExpectValues(
      RunMethod(10, "600 900 200 0 10 0.002"),
      [](int k) { return kCellZ[k] <= 750 ? Lower(kCellZ[k]) : 7 + 0.002 * (kCellZ[k] - 750); },
      "fixed upper lapse rate");
}

TEST(FittedRegressionRun, OverlapFitsEachGroupWithTheNearestStationOfTheOther) {
  const double zl[3] = {0, 200, 1200}, vl[3] = {10, 9.2, 10.6};
  const double zu[3] = {200, 1200, 2000}, vu[3] = {9.2, 10.6, 17};
  double al, bl, au, bu;
  Line3(zl, vl, al, bl);
  Line3(zu, vu, au, bu);
  const double h2 = (au - al) / (bl - bu);
  ExpectValues(
      RunMethod(10, "600 900 5000 1 10"),
      [&](int k) { return kCellZ[k] <= h2 ? al + bl * kCellZ[k] : au + bu * kCellZ[k]; }, "overlap");
}

TEST(FittedRegressionRun, BlendWithInverseDistance) {
  // Method 11, fraction 0.5: half the regression, half the inverse squared distance.
  const double v[4] = {10, 9.2, 10.6, 17};
  ExpectValues(
      RunMethod(11, "600 900 200 0 10"),
      [&](int k) {
    double sw = 0, swv = 0;
    for (int i = 0; i < 4; ++i) {
      const double dx = kStations[static_cast<std::size_t>(i)].x - kCellX[k];
      const double dy = kStations[static_cast<std::size_t>(i)].y - kCellY[k];
      const double s = dx * dx + dy * dy > 0 ? dx * dx + dy * dy : 1;  // on a station: 1
      sw += 1 / s;
      swv += v[i] / s;
    }
    const double g = kCellZ[k] <= 750 ? Lower(kCellZ[k]) : Upper(kCellZ[k]);
    return 0.5 * g + 0.5 * swv / sw;
      },
      "blend");
}

// Precipitation interpolated by inverse distance over three stations, temperature and
// wind each the same at every station.
struct CorrectionRun {
  double temperature = 3;
  bool with_temperature = true;
  int precipitation_method = 1;
  std::string precipitation_parameters = "none";
  std::string section = "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n0.09\n";
};

std::vector<double> RunCorrection(const CorrectionRun& c) {
  ScratchDir dir;
  const std::vector<Station> three = {{500, 0, 0}, {900, 300, 0}, {1200, 0, 250}};
  WriteText(dir / "rain.txt", StationFile(three, "2004 1 1 24 2 4 9\n"));
  WriteText(dir / "temp.txt",
            StationFile(three, "2004 1 1 24 " + std::to_string(c.temperature) + " " + std::to_string(c.temperature) +
                                   " " + std::to_string(c.temperature) + "\n"));
  WriteText(dir / "wind.txt", StationFile(three, "2004 1 1 24 2 2 2\n"));
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.statistics = "prec.stat 2001";
  p.method = c.precipitation_method;
  p.third_line = c.precipitation_parameters;
  p.station_lines = {c.precipitation_method == 1 ? "rain.txt" : "stations.txt"};
  WriteText(dir / "stations.txt", StationFile(kStations, kRow));
  Interpolator t;
  t.station_lines = {"temp.txt"};
  Interpolator w;
  w.name = "wind_speed";
  w.result = "wind";
  w.statistics = "wind.stat 2001";
  w.station_lines = {"wind.txt"};
  std::vector<Interpolator> ips{p, w};
  if (c.with_temperature) ips.push_back(t);
  std::string control = BasinControl(dir, ips, OneDay());
  control = Replace(control, "[precipitation_correction]\n0\n", c.section);
  WriteText(dir / "run.ctl", control);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return AsciiValues(dir / "prec_20040101.024");
}

TEST(FittedRegressionRun, PrecipitationCorrectedAtTheStations) {
  CorrectionRun off;
  off.section = "[precipitation_correction]\n0\n";
  const std::vector<double> raw = RunCorrection(off);
  ASSERT_EQ(raw.size(), 6u);
  const struct {
    double temperature;
    bool with_temperature;
    double factor;
    const char* what;
  } cases[] = {
      {3, true, 1.1 + 0.02 * 2, "rain"},
      {0.5, true, 1.3 + 0.09 * 2, "snow at exactly the threshold"},
      {-4, false, 1.1 + 0.02 * 2, "no temperature interpolator: rain"},
  };
  for (const auto& c : cases) {
    CorrectionRun run;
    run.temperature = c.temperature;
    run.with_temperature = c.with_temperature;
    // Inverse distance weighting is linear in the station values: every cell scales.
    ExpectValues(
        RunCorrection(run), [&](int k) { return raw[static_cast<std::size_t>(k)] * c.factor; }, c.what);
  }
}

TEST(FittedRegressionRun, PrecipitationCorrectionRefitsTheFittedRegression) {
  // A factor that is the same at every elevation scales both lines; their crossing stays.
  CorrectionRun run;
  run.precipitation_method = 10;
  run.precipitation_parameters = "600 900 200 0 10";
  const double f = 1.1 + 0.02 * 2;
  ExpectValues(
      RunCorrection(run), [&](int k) { return f * (kCellZ[k] <= 750 ? Lower(kCellZ[k]) : Upper(kCellZ[k])); },
      "re-fitted regression");
  // Method 11: the station values and the regression lines are both corrected, so the
  // blend of the two scales as well.
  run.precipitation_method = 11;
  CorrectionRun off = run;
  off.section = "[precipitation_correction]\n0\n";
  const std::vector<double> raw = RunCorrection(off);
  ASSERT_EQ(raw.size(), 6u);
  ExpectValues(
      RunCorrection(run), [&](int k) { return f * raw[static_cast<std::size_t>(k)]; }, "blend corrected");
}

}  // namespace
