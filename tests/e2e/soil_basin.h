#pragma once
// A 2 x 3 basin of three subbasins for runs of the soil model: subbasins 1 1 2 / 2 3 3,
// one loam soil of 250 mm available soil moisture (root depth 1 m), cells of 100 m.
// The precipitation is a standard grid (one step without interpolators) or, for a
// series of days, interpolated from three stations that report the same value.
//
//   topographic index   travel times (s)           precipitation grid
//   6 8 5               0     3600  86400          10 10 10
//   7 9 3               86401 86400 200000         10 10 60
#include <string>
#include <vector>

#include "meteo_basin.h"
#include "test_support.h"

namespace soil_basin {

using namespace testing_support;

const std::string kHead = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
const std::string kOutHead = "ncols\t3\nnrows\t2\nxllcorner\t0\nyllcorner\t0\ncellsize\t100\nnodata_value\t-9999\n";

const std::string kSoilSection =
    "[soil_model]\n1\n1440\n1 method\nsd.asc\n1\nsuz.asc\n0\nsif.asc\n0\nsbia.asc\n0\nnfkia.asc\n0\nssp.asc\n0\n"
    "qd.asc\n1\nqi.asc\n0\npeak.asc\nqd.stat 2001\nqi.stat 2001\nqb.stat 2001\nqbb.stat 0\nqg.stat 2001\n"
    "sb.stat 2001\nsuz.stat 2001\nsif.stat 2001\nsd.stat 2001\n"
    "1 3 codes\n0.05 0.05 m\n1e-7 1e-7 Tkorr\n1 1 Kkorr\n10 10 k_QD\n20 20 SHmax\n50 50 k_QI\n100 100 k_QBB\n"
    "0.1 0.1 alpha\n0 0 QBBini\n5 5 SUZini\n0.5 0.5 SDini\n10 10 Pgrenz\n0.5 0.5 Rrueck\n0.2 0.2 QDsnow\n"
    "0 read storage\nstorage.txt\n\n";

// Writes the grids and returns the control text. With `daily_precipitation` the run lasts
// one day per value, each value falling on every cell.
inline std::string WriteBasin(const ScratchDir& dir, const std::string& infiltration = "0\n",
                              const std::vector<double>& daily_precipitation = {}) {
  WriteText(dir / "zones.asc", kHead + "1 1 2\n2 3 3\n");
  WriteText(dir / "dem.asc", kHead + "5 6 7\n4 5 6\n");
  WriteText(dir / "soil.asc", kHead + "1 1 1\n1 1 1\n");
  WriteText(dir / "root.asc", kHead + "1 1 1\n1 1 1\n");
  WriteText(dir / "topo.asc", kHead + "6 8 5\n7 9 3\n");
  WriteText(dir / "ft.asc", kHead + "0 3600 86400\n86401 86400 200000\n");
  WriteText(dir / "k.asc", kHead + "1e-5 1e-5 1e-5\n1e-5 1e-5 1e-5\n");
  WriteText(dir / "sb.asc", kHead + "0.5 0.5 0.5\n0.5 0.5 0.5\n");
  WriteText(dir / "prec.asc", kHead + "10 10 10\n10 10 60\n");
  const bool series = !daily_precipitation.empty();
  std::string s =
      Replace(MinimalSections(series ? 1 : 0), "[soil_table]\n0\n\n", "[soil_table]\n1\n1 loam 25 35 0.00001 300\n\n");
  s = Replace(s, "[soil_model]\n0\n1440\n\n", kSoilSection);
  s = Replace(s, "[infiltration_model]\n0\n1440\n\n", "[infiltration_model]\n" + infiltration + "\n");
  std::string grids =
      "zones.asc zonegrid_soilmodel fillcode = 0\nsoil.asc soil_types fillcode = 0\n"
      "root.asc root_depth1 fillcode = 0\n"
      "topo.asc topographic_faktor fillcode = 0 writecode = 1 outname = topo_out.asc\n"
      "ft.asc flow_times fillcode = 0 writecode = 1 outname = ft_out.asc\n"
      "k.asc hydraulic_conductivity fillcode = 0 writecode = 1 outname = k_out.asc\n"
      "sb.asc soil_storage fillcode = 0\n";
  int count = 7;
  if (series) {
    std::string rows;
    for (std::size_t d = 0; d < daily_precipitation.size(); ++d) {
      const std::string v = std::to_string(daily_precipitation[d]);
      rows += "2004 1 " + std::to_string(d + 1) + " 24 " + v + " " + v + " " + v + "\n";
    }
    WriteText(dir / "stations.txt", meteo_basin::StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}}, rows));
    meteo_basin::Interpolator ip;
    ip.name = "precipitation";
    ip.result = "prec";
    ip.writecode = 0;
    ip.statistics = "prec.stat 2001";
    s = Replace(s, "[meteo_names]\n", "[meteo_names]\nprecipitation\n");
    s = Replace(s, "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n",
                "[model_time]\n24\n1\n1\n2004\n24\n" + std::to_string(daily_precipitation.size()) + "\n1\n2004\n");
    s += meteo_basin::InterpolatorSection(ip);
  } else {
    grids += "prec.asc precipitation fillcode = 0\n";
    ++count;
  }
  return "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = "
         "1\n\n[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n"
         "[standard_grids]\n" +
         std::to_string(count) + "\n" + grids + "\n" + s;
}

inline RunResult RunBasin(const ScratchDir& dir, const std::string& control) {
  WriteText(dir / "run.ctl", control);
  return RunQuilm(dir.path().string(), {"run.ctl"});
}

// The rows of a statistics file (after its three header lines): per row the values
// after the date, the basin total last.
inline std::vector<std::vector<double>> StatisticRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(ReadText(path));
  std::string line;
  for (int k = 0; k < 3 && std::getline(in, line); ++k) {
  }
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> v;
    double x;
    for (int k = 0; k < 4 && l >> x; ++k) {
    }
    while (l >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

}  // namespace soil_basin
