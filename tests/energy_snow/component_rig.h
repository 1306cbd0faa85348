#pragma once
// A hand-made run for one process model: a 2 x 3 basin of two zones (one cell outside),
// a grid pool filled the way the set-up and the components before the model fill it,
// and a control file written by the test. The model reads and writes the rig's grids.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "framework/diagnostic_log.h"
#include "framework/grid_pool.h"
#include "framework/run_settings.h"
#include "framework/statistics_table.h"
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

struct Rig {
  static constexpr int kRows = 2, kCols = 3;
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  StatisticsTable statistics;
  RowRange rows;
  ZoneTable zones;
  ZoneCodeMap zone_map;
  SubModelParams params;
  std::unique_ptr<LanduseTable> landuse;
  std::unique_ptr<MultilayerLanduseTable> multilayer;
  std::vector<std::unique_ptr<GridMatrix>> grids;
  int next_slot = 1;

  // Zone 1 in row 1, zone 2 in row 2, cell (2, 3) outside the basin.
  Rig() {
    GridMatrix& zone = Add("zone_grid", 1);
    zone[2][1] = zone[2][2] = 2;
    zone[2][3] = kNodata;
    Add("elevation", 500);
    Add("MPIRegions", 0);
    rows.assign(kRows + 1, RowSpan{1, kCols});
    zones.assign(3, ZoneRecord{});
    zones[0] = ZoneRecord{0, 0, 1, 1, 0};
    zones[1] = ZoneRecord{0, 0, 1, 0.6, 0};
    zones[2] = ZoneRecord{0, 0, 2, 0.4, 0};
    zone_map.assign(3, 0);
    zone_map[1] = 1;
    zone_map[2] = 2;
    ControlFile f;
    f.SetText(kLanduseTable);
    landuse = ReadLanduseSection(log, f, 1);

    params.pool = &pool;
    params.row_range = &rows;
    params.zone_table = &zones;
    params.zone_code_map = &zone_map;
    params.zone_count = 2;
    params.highest_zone_code = 2;
    params.nrows = kRows;
    params.ncols = kCols;
    params.cellsize = 100;
    params.nodata = kNodata;
    params.latitude = 47;
    params.longitude = 8.5;
    params.reference_meridian = 15;
    params.control_path = dir / "run.ctl";
    params.default_output_directory = dir.path().string() + "/";
    params.landuse_table = landuse.get();
    params.stop = StepDate{24, 31, 12, 2030};
  }

  // A new grid of the basin's measures filled with v (nodata outside the basin),
  // registered in the next slot: the pool search stops at the first free slot.
  GridMatrix& Add(const std::string& name, double v) {
    grids.push_back(std::make_unique<GridMatrix>(kRows, kCols));
    GridMatrix& g = *grids.back();
    for (int i = 1; i <= kRows; ++i)
      for (int j = 1; j <= kCols; ++j) g[i][j] = (next_slot > 1 && (*pool[1].data)[i][j] == kNodata) ? kNodata : v;
    pool[next_slot].data = &g;
    pool[next_slot].variable_name = name;
    ++next_slot;
    return g;
  }
  GridMatrix& Grid(const std::string& name) {
    for (int i = 1; i <= GridPool::kLastUsable && !pool[i].IsFree(); ++i)
      if (pool[i].variable_name == name) return *pool[i].data;
    ADD_FAILURE() << "no grid " << name;
    return *grids.front();
  }
  bool Has(const std::string& name) const {
    for (int i = 1; i <= GridPool::kLastUsable && !pool[i].IsFree(); ++i)
      if (pool[i].variable_name == name) return true;
    return false;
  }
  void UseLayers(const std::string& multilayer_section) {
    ControlFile f;
    f.SetText(multilayer_section);
    multilayer = ReadMultilayerSection(log, f);
    params.multilayer_table = multilayer.get();
  }
  void Control(const std::string& text) { WriteText(params.control_path, text); }

  // The latest values (columns 1..zones, then the total) a statistic published.
  const double* Published(const std::string& name) const {
    for (int k = 0; k < statistics.size(); ++k)
      if (statistics[k].name && *statistics[k].name == name) return statistics[k].latest_values;
    ADD_FAILURE() << "no statistic " << name;
    static const double none[4] = {0, 0, 0, 0};
    return none;
  }

  // The code a construction or step throws, 0 when none.
  static int CodeOf(const std::function<void()>& f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }
};

}  // namespace component_rig
