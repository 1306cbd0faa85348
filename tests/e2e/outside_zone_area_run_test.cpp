// Stations and points outside the zone area. The precipitation correction asks the
// temperature and wind interpolators for their values at each precipitation station and,
// for the re-fitted regression, at the grid centre. By the grid methods (7, 8 and 9) that
// value is the nearest station to the "CoordX" and "CoordY" values of the point's cell,
// which are nodata outside the zone area: a station in a row without zone cells, before
// or after its row's span, or beyond the grid (taken to its edge cell) is corrected by the
// nearest station to (nodata, nodata). The grids holding the zone area's spans only, a
// read of such a cell through a raw row crashes, or reads another row's cells (the
// sanitizer build reports it).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

// 5 x 5 cells of 100 m; rows 1 and 3 (the centre row) hold no zone cells, the others a
// span with cells outside it on either side:
//   . . . . .
//   . 1 1 . .
//   . . . . .
//   . 2 2 2 .
//   . . 2 . .
const std::string kOutsideHead = "ncols 5\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
const char* const kOutsideZones =
    "-9999 -9999 -9999 -9999 -9999\n-9999 1 1 -9999 -9999\n-9999 -9999 -9999 -9999 -9999\n"
    "-9999 2 2 2 -9999\n-9999 -9999 2 -9999 -9999\n";
const char* const kOutsideDem =
    "500 500 500 500 500\n500 600 700 500 500\n500 500 500 500 500\n500 800 900 1000 500\n500 500 1100 500 500\n";
constexpr int kOutsideZoneCells = 6;

// A 3 x 3 mesh 1250 m apart at x, y = -1000, 250, 1500: every cell of the grid lies
// nearest to its middle node, (nodata, nodata) = (-9999, -9999) nearest to its lower left
// node, which alone reports `lower_left`.
std::string OutsideMeshFile(double lower_left, double others) {
  std::vector<Station> st;
  std::ostringstream row;
  row << "2004 1 1 24";
  for (double y : {1500.0, 250.0, -1000.0})
    for (double x : {-1000.0, 250.0, 1500.0}) {
      st.push_back({500, x, y});
      row << " " << (x < 0 && y < 0 ? lower_left : others);
    }
  return StationFile(st, row.str() + "\n");
}

// Temperature or wind, by a grid method (7, 8, 9) whose lower left mesh node reports
// `outside` and the rest `inside`, or by inverse distance over three stations that all
// report `flat` (method 0 here).
Interpolator OutsideVariable(const ScratchDir& dir, const std::string& name, int method, double outside, double inside,
                             double flat) {
  Interpolator v;
  v.name = name;
  v.result = name == "temperature" ? "temp" : "wind";
  v.statistics = v.result + ".stat 2001";
  v.method = method == 0 ? 1 : method;
  const std::string file = v.result;
  if (method == 0) {
    const std::string f = std::to_string(flat);
    WriteText(dir / (file + ".txt"),
              StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}}, "2004 1 1 24 " + f + " " + f + " " + f + "\n"));
    v.station_lines = {file + ".txt"};
  } else if (method == 9) {
    // A grid list names no stations: the point has no value, whatever the grids hold.
    std::ostringstream grid;
    grid << kOutsideHead;
    for (int k = 0; k < 25; ++k) grid << outside << (k % 5 == 4 ? "\n" : " ");
    WriteText(dir / (file + ".asc"), grid.str());
    WriteText(dir / (file + "_list.txt"),
              "grids\n-\n-\n-\n-\n2004 1 1 24 x " + file + ".asc\n2004 1 2 24 x " + file + ".asc\n");
    v.station_lines = {file + "_list.txt AdditionalColumns=1"};
  } else {
    WriteText(dir / (file + ".txt"), OutsideMeshFile(outside, inside));
    v.station_lines = {file + ".txt"};
    if (method == 8) {
      WriteText(dir / (file + "_gradients.txt"), OutsideMeshFile(0, 0));
      v.station_lines.push_back(file + "_gradients.txt");
    }
  }
  return v;
}

// Threshold 0.5 degrees; rain 1.1 + 0.02 u, snow 1.3 + 0.09 u.
const char* const kOutsideCorrection = "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n0.09\n";
double OutsideFactor(double temperature, double wind) {
  return temperature <= 0.5 ? 1.3 + 0.09 * wind : 1.1 + 0.02 * wind;
}

struct OutsideRun {
  int temperature_method = 0, wind_method = 0;  // 0: inverse distance, 3 degrees and 2 m/s
  int precipitation_method = 1;
  std::vector<Station> rain_stations;
  std::string rain_row;
  bool corrected = true;
};

// The precipitation of the zone cells on 1 January 2004.
std::vector<double> RunOutside(const OutsideRun& o, const std::string& what) {
  ScratchDir dir("quilm_outside");
  WriteText(dir / "rain.txt", StationFile(o.rain_stations, o.rain_row));
  // Three lines that meet at 650 and 850 m, no trend plane.
  WriteText(
      dir / "regression.txt",
      "jr mo dy hr a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n2004 1 1 24 2 0.01 650 -4.5 0.02 850 8.25 0.005 -10000 0 0\n");
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.statistics = "prec.stat 2001";
  p.method = o.precipitation_method;
  p.station_lines = {"rain.txt"};
  if (p.method == 2 || p.method == 3) p.third_line = "regression.txt";
  if (p.method == 10 || p.method == 11) p.third_line = "600 900 200 0 10";
  const std::vector<Interpolator> ips = {p, OutsideVariable(dir, "temperature", o.temperature_method, -5, 5, 3),
                                         OutsideVariable(dir, "wind_speed", o.wind_method, 10, 0, 2)};
  Period day;
  day.d2 = 1;
  std::string c = BasinControl(dir, ips, day);
  WriteText(dir / "zones.asc", kOutsideHead + kOutsideZones);
  WriteText(dir / "dem.asc", kOutsideHead + kOutsideDem);
  if (o.corrected) c = Replace(c, "[precipitation_correction]\n0\n", kOutsideCorrection);
  WriteText(dir / "run.ctl", c);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.output;
  std::vector<double> zone_cells;
  if (r.exit_code != 0) return zone_cells;
  for (double v : AsciiValues(dir / "prec_20040101.024"))
    if (v != -9999) zone_cells.push_back(v);
  EXPECT_EQ(zone_cells.size(), static_cast<std::size_t>(kOutsideZoneCells)) << what;
  return zone_cells;
}

// One station of 10 mm: every zone cell gets its corrected value.
TEST(OutsideZoneAreaRun, StationCorrectedByTheNearestStationToNodata) {
  const struct {
    double x, y;
    bool inside;
    const char* where;
  } positions[] = {
      {150, 350, true, "in a zone cell (the nearest node to its coordinates)"},
      {250, 450, false, "in a row without zone cells"},
      {250, 250, false, "in the centre row, without zone cells"},
      {50, 150, false, "before its row's span"},
      {350, 350, false, "after its row's span"},
      {-2000, 150, false, "west of the grid: before the span of its edge cell's row"},
      {3000, 50, false, "east of the grid: after the span of its edge cell's row"},
      {250, 5000, false, "north of the grid: a row without zone cells"},
      {50, -3000, false, "south of the grid: before the span of its edge cell's row"},
  };
  for (int method : {7, 8, 9})
    for (bool temperature : {true, false})
      for (const auto& at : positions) {
        OutsideRun o;
        (temperature ? o.temperature_method : o.wind_method) = method;
        o.rain_stations = {{500, at.x, at.y}};
        o.rain_row = "2004 1 1 24 10\n";
        // The grid methods' value at the station: its mesh node, none for a grid list.
        const bool has_value = method != 9;
        const double t = temperature ? (has_value ? (at.inside ? 5 : -5) : 1.5) : 3;
        const double u = temperature ? 2 : (has_value && !at.inside ? 10 : 0);
        std::ostringstream what;
        what << (temperature ? "temperature" : "wind") << " by method " << method << ", station " << at.where;
        for (double v : RunOutside(o, what.str())) EXPECT_NEAR(v, 10 * OutsideFactor(t, u), 1e-9) << what.str();
      }
}

// The regression of precipitation methods 2, 3, 10 and 11 is re-fitted with the factor at
// the grid centre, cell (3, 3) in a row without zone cells: a factor the same at every
// elevation scales the regression; the stations (those of methods 3 and 11 corrected
// too) lie outside the zone area, in row 5 or beyond the grid.
TEST(OutsideZoneAreaRun, RefitAtTheGridCentreInARowWithoutZoneCells) {
  const std::vector<Station> stations = {{0, 0, 0}, {200, 1000, 0}, {1200, 2000, 0}, {2000, 3000, 0}};
  const struct {
    int temperature, wind;
    double factor;
  } pairs[] = {
      {7, 8, OutsideFactor(-5, 10)},
      {8, 7, OutsideFactor(-5, 10)},
      {9, 9, OutsideFactor(1.5, 0)},  // grid lists: no value, rain and calm
  };
  for (int method : {2, 3, 10, 11}) {
    OutsideRun o;
    o.precipitation_method = method;
    o.rain_stations = stations;
    o.rain_row = "2004 1 1 24 10 9.2 10.6 17\n";
    o.corrected = false;
    const std::vector<double> raw = RunOutside(o, "method " + std::to_string(method) + " uncorrected");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(kOutsideZoneCells));
    o.corrected = true;
    for (const auto& m : pairs) {
      o.temperature_method = m.temperature;
      o.wind_method = m.wind;
      std::ostringstream what;
      what << "precipitation method " << method << ", temperature by " << m.temperature << ", wind by " << m.wind;
      const std::vector<double> v = RunOutside(o, what.str());
      // (The grids hold six significant digits.)
      for (std::size_t k = 0; k < v.size(); ++k)
        EXPECT_NEAR(v[k], m.factor * raw[k], 2e-5 * raw[k]) << what.str() << ", zone cell " << k;
    }
  }
}

}  // namespace
