#pragma once
// A hand-made run for the radiation and evapotranspiration classes: a pool with the zone
// grid and the elevation model, the zone table of one zone, the row spans, the common
// parameters, and grids added by name.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/teilmod.h"
#include "test_support.h"

namespace energy_rig {

using namespace testing_support;

struct Rig {
  ScratchDir dir{"quilm_energy"};
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  StatisticsTable statistics;
  RowRange rows;
  ZoneTable zones;
  ZoneCodeMap codes;
  SubModelParams params;
  GridMatrix zone, dem;
  std::vector<std::unique_ptr<GridMatrix>> owned;

  // A grid of nrows x ncols cells of zone 1, elevation 0, cells of cellsize metres.
  Rig(int nrows, int ncols, double cellsize = 100) : zone(nrows, ncols), dem(nrows, ncols) {
    zone.Fill(1);
    params.pool = &pool;
    params.row_range = &rows;
    params.zone_table = &zones;
    params.zone_code_map = &codes;
    params.zone_count = 1;
    params.highest_zone_code = 1;
    params.nrows = nrows;
    params.ncols = ncols;
    params.cellsize = cellsize;
    params.nodata = -9999;
    params.latitude = 47;
    params.longitude = 15;
    params.reference_meridian = 15;
    params.default_output_directory = dir.path().string() + "/";
    params.control_path = dir / "run.ctl";
    params.stop = StepDate{24, 31, 12, 2004};
    rows.assign(static_cast<std::size_t>(nrows) + 1, RowSpan{1, ncols});
    zones.assign(2, ZoneRecord{});
    zones[1].zonenwert = 1;
    zones[1].rel = 1;
    codes = {0, 1};
    pool[1].data = &zone;
    pool[1].variable_name = "zones";
    pool[1].file_name = "zones.asc";
    pool[2].data = &dem;
    pool[2].variable_name = "[elevation_model]";
    pool[2].file_name = "dem.asc";
  }

  // Makes a cell nodata in the zone grid (it then lies outside the model).
  void Outside(int i, int j) { zone[i][j] = -9999; }

  GridMatrix& Add(const std::string& name, double value) {
    owned.push_back(std::make_unique<GridMatrix>(zone.nrows(), zone.ncols()));
    GridMatrix& g = *owned.back();
    g.Fill(value);
    const int slot = pool.LowestFreeSlot();
    pool[slot].data = &g;
    pool[slot].variable_name = name;
    pool[slot].file_name = name;
    return g;
  }

  GridMatrix& Grid(const std::string& name) {
    for (int i = 1; i <= GridPool::kLastUsable && !pool[i].IsFree(); ++i)
      if (pool[i].variable_name == name) return *pool[i].data;
    ADD_FAILURE() << "no grid " << name;
    return zone;
  }

  void Control(const std::string& text) { WriteText(params.control_path, text); }
  SubModelParams Params(const std::string& module) {
    SubModelParams p = params;
    p.module_name = module;
    return p;
  }
};

inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

// Cells of an ESRI ASCII grid (six header lines), rows from the north.
inline GridMatrix ReadAscii(const std::string& path, double& cellsize) {
  std::ifstream in(path);
  std::string key;
  int ncols = 0, nrows = 0;
  double v = 0;
  for (int k = 0; k < 6; ++k) {
    in >> key >> v;
    if (key == "ncols") ncols = static_cast<int>(v);
    if (key == "nrows") nrows = static_cast<int>(v);
    if (key == "cellsize") cellsize = v;
  }
  GridMatrix g(nrows, ncols);
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) in >> g[i][j];
  return g;
}

}  // namespace energy_rig
