#pragma once
// A tiny basin for runs with interpolators: 3 x 2 cells of 100 m, two zones, elevations
// 500..1000 m, ASCII output, every sub-model off. Tests add interpolator sections built
// by InterpolatorSection and write their own station files.
//
//   zones        elevation        cell coordinates (x, y): "CoordX" and "CoordY" hold
//   1 1 2        500  600  700    (0,100) (100,100) (200,100)   the lower left corner
//   1 2 2        800  900 1000    (0,  0) (100,  0) (200,  0)   of a cell
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace meteo_basin {

using namespace testing_support;

struct Interpolator {
  std::string name = "temperature";
  int method = 1;
  std::vector<std::string> station_lines = {"stations.txt"};
  std::string third_line = "none";  // regression file, or the parameter line of methods 10 to 12
  std::string result = "temp";
  int writecode = 2;
  double scaling = 1;
  std::string statistics = "temp.stat 2001";
  double nodata = 9999;
  double idw_weight = 2;
  double idw_fraction = 0.5;
  double max_distance = 100000;
  double slope = 0;
  double ratio = 1;
  double lower = -1000, lower_replacement = -1000, upper = 1000, upper_replacement = 1000;
  std::string scenario = "0";  // SzenUse and what follows
};

inline std::string InterpolatorSection(const Interpolator& p) {
  std::ostringstream s;
  s.precision(17);
  s << "[" << p.name << "]\n" << p.method << "\n";
  for (const std::string& l : p.station_lines) s << l << "\n";
  s << p.third_line << "\n"
    << p.result << "\n"
    << p.writecode << "\n"
    << p.scaling << "\n"
    << p.statistics << "\n"
    << p.nodata << "\n"
    << p.idw_weight << "\n"
    << p.idw_fraction << "\n"
    << p.max_distance << "\n"
    << p.slope << "\n"
    << p.ratio << "\n"
    << p.lower << "\n"
    << p.lower_replacement << "\n"
    << p.upper << "\n"
    << p.upper_replacement << "\n"
    << p.scenario << "\n\n";
  return s.str();
}

// Model time as in [model_time]: hour, day, month, year of start and end.
struct Period {
  int h1 = 24, d1 = 1, m1 = 1, y1 = 2004, h2 = 24, d2 = 3, m2 = 1, y2 = 2004;
};

// Writes the grids into dir and returns the control text with the interpolators.
inline std::string BasinControl(const ScratchDir& dir, const std::vector<Interpolator>& ips, const Period& t = {},
                                const std::string& output_interval = "1\n0\n0\n0\n") {
  const std::string head = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  WriteText(dir / "zones.asc", head + "1 1 2\n1 2 2\n");
  WriteText(dir / "dem.asc", head + "500 600 700\n800 900 1000\n");
  std::string c = MinimalSections(static_cast<int>(ips.size()));
  const std::string data = QUILM_TEST_DATA;
  c = Replace(c, data + "/minimal_zones.asc\n", dir / "zones.asc\n");
  c = Replace(c, data + "/minimal_dem.asc\n", dir / "dem.asc\n");
  c = Replace(c, data + "/minimal_zones.asc regression_regions", dir / "zones.asc regression_regions");
  c = Replace(c, "[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n" + output_interval + "WriteAsciiGrids = 1\n");
  std::string names;
  for (const Interpolator& p : ips) names += p.name + "\n";
  c = Replace(c, "[meteo_names]\n", "[meteo_names]\n" + names);
  std::ostringstream time;
  time << "[model_time]\n"
       << t.h1 << "\n"
       << t.d1 << "\n"
       << t.m1 << "\n"
       << t.y1 << "\n"
       << t.h2 << "\n"
       << t.d2 << "\n"
       << t.m2 << "\n"
       << t.y2 << "\n";
  c = Replace(c, "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n", time.str());
  for (const Interpolator& p : ips) c += InterpolatorSection(p);
  return c;
}

// A station file: header lines with altitudes and coordinates, then the rows as given.
struct Station {
  double z, x, y;
};
inline std::string StationFile(const std::vector<Station>& st, const std::string& rows, int additional = 0) {
  std::string lead = "YY MM DD HH";
  for (int k = 0; k < additional; ++k) lead += " A" + std::to_string(k + 1);
  std::ostringstream s;
  s.precision(17);
  s << "station file\n" << lead;
  for (const Station& p : st) s << " " << p.z;
  s << "\n" << lead;
  for (const Station& p : st) s << " " << p.x;
  s << "\n" << lead;
  for (const Station& p : st) s << " " << p.y;
  s << "\n" << lead;
  for (std::size_t k = 0; k < st.size(); ++k) s << " S" << k + 1;
  s << "\n" << rows;
  return s.str();
}

// The cell values of an ASCII grid, row by row (6 header lines skipped).
inline std::vector<double> AsciiValues(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::string word;
  for (int k = 0; k < 12; ++k) in >> word;
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

}  // namespace meteo_basin
