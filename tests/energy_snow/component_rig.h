#pragma once
// A hand-made run for one process model: a 2 x 3 basin of two zones (one cell outside),
// a grid pool filled the way the set-up and the components before the model fill it,
// land-use tables, and a control file written by the test.
#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "framework/diagnostic_log.h"
#include "framework/grid_pool.h"
#include "framework/run_settings.h"
#include "framework/statistics_table.h"
#include "submodel_harness.h"
#include "tables/parameter_tables.h"
#include "test_support.h"

namespace component_rig {

using namespace testing_support;

constexpr double kNodata = -9999;

// Two land uses: rank 1 gives an interception capacity of 0.3 mm per unit of LAI and an
// albedo of 0.2; rank 2 gives none (-1) and an albedo of 0.25.
inline const char* kLanduseTable =
    "2\n"
    "10 meadow method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; IntercepCap = 0.3;\n"
    "  Albedo = 0.2 0.2 0.2 0.2; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n"
    "}\n"
    "20 forest method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300;\n"
    "  Albedo = 0.25 0.25 0.25 0.25; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n"
    "}\n";

// The harness's basin, 2 x 3 cells unless said: zone 1 in the upper half of the rows,
// zone 2 below, the last cell outside. Grids are added in the next free slot: the pool
// search stops at the first free one.
struct Rig : SubModelHarness {
  const int kRows, kCols;
  std::unique_ptr<LanduseTable> landuse;
  std::unique_ptr<MultilayerLanduseTable> multilayer;
  std::string module;

  explicit Rig(const std::string& module_name, int rows = 2, int cols = 3)
      : SubModelHarness(rows, cols, "", 100), kRows(rows), kCols(cols), module(module_name) {
    for (int i = rows / 2 + 1; i <= rows; ++i)
      for (int j = 1; j <= cols; ++j) Zones()[i][j] = 2;
    Zones()[rows][cols] = kNodata;
    Finish();
    Elevation().Fill(500);
    settings.latitude = 47;
    settings.longitude = 8.5;
    settings.reference_meridian = 15;
    settings.end = StepDate{24, 31, 12, 2030};
    ControlFile f;
    f.SetText(kLanduseTable);
    landuse = ReadLanduseSection(log(), f, 1);
    settings.landuse_table = landuse.get();
    Add("MPIRegions", 0);
  }

  // The grid filled with v inside the basin and nodata outside.
  GridMatrix& Add(const std::string& name, double v) {
    GridMatrix& g = Grid(name);
    for (int i = 1; i <= kRows; ++i)
      for (int j = 1; j <= kCols; ++j) g[i][j] = Zones()[i][j] == kNodata ? kNodata : v;
    return g;
  }
  // The registered grid of that name (the model's own too), made when there is none.
  GridMatrix& Grid(const std::string& name) {
    for (int i = 1; i <= GridPool::kLastUsable && !pool[i].IsFree(); ++i)
      if (pool[i].variable_name == name && pool[i].data) return *pool[i].data;
    return SubModelHarness::Grid(name);
  }
  int NextSlot() const { return pool.LowestFreeSlot(); }
  void UseLayers(const std::string& multilayer_section) {
    ControlFile f;
    f.SetText(multilayer_section);
    multilayer = ReadMultilayerSection(log(), f);
    settings.multilayer_table = multilayer.get();
  }
  void Control(const std::string& text) { WriteText(settings.control_path, text); }

  // Constructs the model of the rig's section from the control text; a thrown code is
  // thrown on.
  template <typename Model>
  std::unique_ptr<Model> Make(const std::string& control_text) {
    Control(control_text);
    return std::make_unique<Model>(log(), statistics(), StatisticsTable::kUsable, Params(module));
  }

  // The latest values (columns 1..zones, then the total) a statistic published.
  const double* Published(const std::string& name) {
    for (int k = 0; k < statistics().size(); ++k)
      if (statistics()[k].name && *statistics()[k].name == name) return statistics()[k].latest_values;
    ADD_FAILURE() << "no statistic " << name;
    static const double none[4] = {0, 0, 0, 0};
    return none;
  }

  // The named grids and the latest values of one statistic as plain numbers, to compare
  // the results of two runs.
  std::vector<std::vector<double>> Snapshot(const std::vector<std::string>& grids, const std::string& statistic) {
    std::vector<std::vector<double>> v;
    for (const std::string& g : grids) {
      const GridMatrix& x = Grid(g);
      v.emplace_back(x.data(), x.data() + x.size());
    }
    v.emplace_back();
    for (int k = 0; k < statistics().size(); ++k) {
      const StatisticsEntry& e = statistics()[k];
      if (e.name && *e.name == statistic) v.back().assign(e.latest_values + 1, e.latest_values + 1 + e.columns);
    }
    return v;
  }
};

// The OpenMP thread count for the scope of the object.
using Threads = testing_support::ThreadCount;

}  // namespace component_rig
