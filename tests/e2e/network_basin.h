#pragma once
// A three-subbasin basin run through the soil model and the routing model, with routing
// descriptions given by the test: the fixture of the inflow, reservoir, abstraction and
// lake runs.
#include <sstream>
#include <string>
#include <vector>

#include "energy_snow/evapotranspiration_section.h"
#include "meteo_basin.h"

namespace network_basin {

using namespace testing_support;
using namespace meteo_basin;

inline const std::string kHead = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";

inline const std::string kSoil =
    "[soil_model]\n1\n1440\n1 method\nsd.asc\n0\nsuz.asc\n0\nsif.asc\n0\nsbia.asc\n0\nnfkia.asc\n0\nssp.asc\n0\n"
    "qd.asc\n0\nqi.asc\n0\npeak.asc\nqd.stat 0\nqi.stat 0\nqb.stat 0\nqbb.stat 0\nqg.stat 2001\n"
    "sb.stat 0\nsuz.stat 0\nsif.stat 0\nsd.stat 0\n"
    "1 3 codes\n0.05 0.05 m\n1e-7 1e-7 Tkorr\n1 1 Kkorr\n2 2 k_QD\n20 20 SHmax\n5 5 k_QI\n100 100 k_QBB\n"
    "0.1 0.1 alpha\n0 0 QBBini\n5 5 SUZini\n0.5 0.5 SDini\n10 10 Pgrenz\n0.5 0.5 Rrueck\n0.2 0.2 QDsnow\n"
    "0 read storage\nstorage.txt\n\n";

// Ten channel values of a channel too short to delay a day, with a recession factor of
// e^-100: the water of a day passes within that day. The catchment area is `area` km2.
inline std::string Channel(double area = 1) {
  std::ostringstream s;
  s << " (k=0.01, kf=0.01, Bm=10, Bf=100, Dm=10, Mm=30, Mf=10, I=0.001, L=10, A=" << area << ")";
  return s.str();
}

inline std::string RainRows(int days) {
  std::string rows;
  const double rain[] = {20, 35, 5, 0, 12, 0, 0, 0, 0, 0};
  for (int d = 1; d <= days; ++d) {
    const std::string v = std::to_string(rain[(d - 1) % 10]);
    rows += "2004 1 " + std::to_string(d) + " 24 " + v + " " + v + "\n";
  }
  return rows;
}

// One grid of the basin: its file in the scratch folder, its variable, its cells, and its
// line in [standard_grids] (the file name unless `path` says otherwise, then `options`).
struct BasinGrid {
  std::string file, variable, cells;
  std::string path = "";
  std::string options = "fillcode = 0";
};

// The soil model's grids of the basin 1 1 2 / 2 3 3; `flow_times` are those of its cells [s].
inline std::vector<BasinGrid> SoilGrids(const std::string& flow_times = "0 3600 86400\n3600 0 7200\n") {
  return {
      {"sub.asc", "zonegrid_soilmodel", "1 1 2\n2 3 3\n"},
      {"soil.asc", "soil_types", "1 1 1\n1 1 1\n"},
      {"root.asc", "root_depth1", "1 1 1\n1 1 1\n"},
      {"topo.asc", "topographic_faktor", "6 8 5\n7 9 3\n"},
      {"ft.asc", "flow_times", flow_times},
      {"k.asc", "hydraulic_conductivity", "1e-5 1e-5 1e-5\n1e-5 1e-5 1e-5\n"},
      {"sb.asc", "soil_storage", "0.5 0.5 0.5\n0.5 0.5 0.5\n"},
  };
}

// Writes the grids into dir; their lines of [standard_grids].
inline std::string WriteGrids(const ScratchDir& dir, const std::vector<BasinGrid>& grids) {
  std::string lines;
  for (const BasinGrid& g : grids) {
    WriteText(dir / g.file, kHead + g.cells);
    lines += (g.path.empty() ? g.file : g.path) + " " + g.variable + " " + g.options + "\n";
  }
  return lines;
}

// Subbasins 1 | 1 2 over 2 | 3 3 (cells of 0.01 km2), daily steps from 1 January 2004;
// `descriptions` are the routing descriptions and `extra` further control-file sections
// (rule sections); `observed` are the column descriptors of the observed discharge. The
// routed discharge goes to qstat.txt in mm per step.
inline std::string Basin(const ScratchDir& dir, int days, const std::string& descriptions,
                         const std::string& extra = "", const std::string& observed = "0\n") {
  const std::string standard = "[standard_grids]\n8\n" + WriteGrids(dir, SoilGrids());
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, RainRows(days)));
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.writecode = 0;
  p.statistics = "prec.stat 0";
  Period t;
  t.d2 = days;
  std::string c = BasinControl(dir, {p}, t);
  c = Replace(c, "[standard_grids]\n1\n", standard);
  c = Replace(c, "[soil_table]\n0\n\n", "[soil_table]\n1\n1 loam 25 35 0.00001 300\n\n");
  c = Replace(c, "[soil_model]\n0\n1440\n\n", kSoil);
  c = Replace(
      c, "[routing_model]\n0\n1440\n\n",
      "[routing_model]\n1\n1440\n1 1000 10 1\nqstat.txt 2001\nobs.txt\n" + observed + "0\n" + descriptions + "\n\n");
  return c + extra;
}

// The grids of a lake on the two cells of subbasin 1 (top row, left): DEMs 100 and
// 101 m, MAXPOND 3 and 2 m (a crest at 103 m), ponds empty, 2 mm of real
// transpiration a day. Tests change the texts to break or fill them.
struct LakeCells {
  std::string codes = "1 1 0\n0 0 0\n";
  std::string dem = "100 101 700\n800 900 1000\n";
  std::string max_ponding = "3 2 0\n0 0 0\n";
  std::string ponding = "0 0 0\n0 0 0\n";
  bool transpiration = true;  // a real_transpiration1 grid of 2 mm a day
  bool evaporation = false;   // the evapotranspiration model on a meadow at 20 degrees (HAMON)
  int readgrids = 0;
};

// The lake's grids and the [lake_model] section; the ponding storage at the end of the
// run goes to pond_end.asc. The elevation model becomes the lake's.
struct LakeSetUp {
  std::string grids;  // lines of [standard_grids]
  int count = 0;      // how many
  std::string section;
};
inline LakeSetUp WriteLake(const ScratchDir& dir, const LakeCells& lake) {
  WriteText(dir / "dem.asc", kHead + lake.dem);
  std::vector<BasinGrid> grids = {
      {"lake.asc", "lake_codes", lake.codes},
      {"maxpond.asc", "max_ponding_storage", lake.max_ponding},
      {"pond.asc", "ponding_storage_top", lake.ponding, "", "fillcode = 0 writecode = 3 outname = pond_end.asc"},
  };
  if (lake.transpiration) grids.push_back({"rt.asc", "real_transpiration1", "2 2 2\n2 2 2\n"});
  return {
      WriteGrids(dir, grids), static_cast<int>(grids.size()),
      "[lake_model]\n1 switch\n1 method\n0.08 albedo\n0.001 z0\n" + std::to_string(lake.readgrids) + " readgrids\n\n"};
}

// Basin with lake modelling switched on and the lake's grids.
inline std::string LakeBasin(const ScratchDir& dir, int days, const std::string& descriptions, const std::string& extra,
                             const LakeCells& lake = {}) {
  std::string c = Basin(dir, days, descriptions, extra);
  LakeSetUp l = WriteLake(dir, lake);
  if (lake.evaporation) {
    l.grids += WriteGrids(dir, {{"landuse.asc", "landuse1", "10 10 10\n10 10 10\n"},
                                {"temperature.asc", "temperature", "20 20 20\n20 20 20\n"}});
    l.count += 2;
    c = Replace(c, "[landuse_table]\n0\n\n",
                "[landuse_table]\n1\n10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 "
                "1 2 3 1 0.01 0.02 0.03 0.01 0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n\n");
    SectionValues hamon;
    hamon.pec = "1 1 1 1 1 1 1 1 1 1 1 1";
    c = Replace(c, "[evapotranspiration]\n0\n1440\n\n", Section(hamon) + "\n");
  }
  c = Replace(c, "[standard_grids]\n8\n", "[standard_grids]\n" + std::to_string(8 + l.count) + "\n" + l.grids);
  return c + l.section;
}

// The value columns of the data rows of a table with `header` header lines, up to a line
// beginning with "---".
inline std::vector<std::vector<double>> Rows(const std::string& path, int header = 3, int date_columns = 4) {
  std::istringstream in(ReadText(path));
  std::string line;
  for (int k = 0; k < header; ++k) std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line) && line.rfind("---", 0) != 0) {
    std::istringstream cells(line);
    std::vector<double> v;
    double x;
    for (int k = 0; k < date_columns; ++k) cells >> x;
    while (cells >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

// Runs the control text in dir; the routed discharge of subbasin 1 per step (mm).
inline std::vector<double> Outlet(const ScratchDir& dir, const std::string& control, RunResult* result = nullptr) {
  WriteText(dir / "run.ctl", control);
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  if (result) *result = r;
  std::vector<double> q;
  if (r.exit_code != 0) return q;
  for (const auto& row : Rows(dir / "qstat.txt")) q.push_back(row.empty() ? 0 : row[0]);
  return q;
}

}  // namespace network_basin
