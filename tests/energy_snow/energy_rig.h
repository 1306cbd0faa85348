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
#include "submodel_harness.h"
#include "test_support.h"

namespace energy_rig {

using namespace testing_support;

struct Rig {
  SubModelHarness h;
  GridPool& pool;
  DiagnosticLog& log;
  StatisticsTable& statistics;
  GridMatrix& zone;
  GridMatrix& dem;

  // A grid of nrows x ncols cells of zone 1, elevation 0, cells of cellsize metres, at
  // 47 N 15 E on the reference meridian 15 E.
  Rig(int nrows, int ncols, double cellsize = 100)
      : h(nrows, ncols, "", cellsize),
        pool(h.pool),
        log(h.log()),
        statistics(h.statistics()),
        zone(h.Zones()),
        dem(h.Elevation()) {
    h.settings.latitude = 47;
    h.settings.longitude = 15;
    h.settings.reference_meridian = 15;
  }

  // Makes a cell nodata in the zone grid (it then lies outside the model).
  void Outside(int i, int j) {
    zone[i][j] = -9999;
    h.Finish();
  }

  GridMatrix& Add(const std::string& name, double value) {
    GridMatrix& g = h.Grid(name);
    g.Fill(value);
    return g;
  }

  // A grid of the pool by its variable name (also those the models provide).
  GridMatrix& Grid(const std::string& name) {
    for (int i = 1; i <= GridPool::kLastUsable && !pool[i].IsFree(); ++i)
      if (pool[i].variable_name == name) return *pool[i].data;
    ADD_FAILURE() << "no grid " << name;
    return zone;
  }

  void Control(const std::string& text) { WriteText(h.settings.control_path, text); }
  SubModelParams Params(const std::string& module) { return h.Params(module); }
  std::string Log() const { return h.Log(); }
  std::string Path(const std::string& name) const { return h.Path(name); }
};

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
