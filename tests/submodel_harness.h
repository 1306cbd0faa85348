#pragma once
// A tiny run for one sub-model, without the set-up: a control file made of the given
// section text, a pool with the zone grid in slot 1, the elevation model in slot 2 and
// any other grids by name, the row range and the zones ranked from the zone grid, the
// run settings, and the log captured in a string.
//
//   SubModelHarness h(3, 4, "[snow_model]\n1\n60\n...");
//   h.Zones()[2][3] = h.settings.geometry.nodata;   // outside the domain
//   h.Grid("tempe")[1][1] = 4.5;                     // registered in the next free slot
//   h.Finish();                                      // row range and zones from slot 1
//   int code = h.Construct(model, h.Params("snow_model"));
//   EXPECT_TRUE(Has(h.Log(), "FATAL: ..."));
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "framework/diagnostic_log.h"
#include "framework/grid.h"
#include "framework/grid_pool.h"
#include "framework/run_settings.h"
#include "framework/statistics_table.h"
#include "framework/zones.h"
#include "test_support.h"

namespace testing_support {

class SubModelHarness {
 public:
  // A grid of nrows x ncols cells of cellsize 1000, every cell in zone 1 and at
  // elevation 0; the control file holds `control_text`.
  SubModelHarness(int nrows, int ncols, const std::string& control_text, double cellsize = 1000)
      : dir_("quilm_harness"), zones_(nrows, ncols), elevation_(nrows, ncols) {
    settings.control_path = dir_ / "run.ctl";
    settings.geometry = GridGeometry{ncols, nrows, 0, 0, cellsize, -9999};
    settings.step_divisor = 1;
    settings.start = StepDate{24, 1, 1, 2004};
    settings.end = StepDate{24, 31, 12, 2004};
    settings.default_output_directory = dir_.path().string() + "/";
    settings.row_range = &rows;
    WriteText(settings.control_path, control_text);
    zones_.Fill(1);
    Register(1, "[zone_grid]", "zones.asc", zones_);
    Register(2, "[elevation_model]", "dem.asc", elevation_);
    log_ = std::make_unique<DiagnosticLog>(dir_ / "diag.xml", 4, console_);
    log_->ReleaseHeldText();  // a component on its own: its entries reach the file at once
    Finish();
  }
  SubModelHarness(const SubModelHarness&) = delete;
  SubModelHarness& operator=(const SubModelHarness&) = delete;

  GridMatrix& Zones() { return zones_; }
  GridMatrix& Elevation() { return elevation_; }
  // The grid registered under the variable name, made (zero-filled, in the lowest free
  // slot, file "<name>.asc") on first use.
  GridMatrix& Grid(const std::string& variable) {
    auto it = owned_.find(variable);
    if (it != owned_.end()) return *it->second;
    auto g = std::make_unique<GridMatrix>(settings.geometry.nrows, settings.geometry.ncols);
    GridMatrix& ref = *g;
    owned_[variable] = std::move(g);
    Register(pool.LowestFreeSlot(), variable, variable + ".asc", ref);
    return ref;
  }
  // After the zone grid changed: the row spans of its non-nodata cells and the zones
  // ranked by ascending code (entry 0: the total area in km2), weight 1 per cell.
  void Finish() {
    const GridGeometry& g = settings.geometry;
    rows.assign(static_cast<std::size_t>(g.nrows) + 1, RowSpan{});
    std::map<int, double> cells;
    double total = 0;
    for (int r = 1; r <= g.nrows; ++r)
      for (int c = 1; c <= g.ncols; ++c) {
        const double z = zones_[r][c];
        if (z == g.nodata) continue;
        RowSpan& s = rows[static_cast<std::size_t>(r)];
        if (s.last < s.first) s.first = c;
        s.last = c;
        cells[static_cast<int>(z)] += 1;
        total += 1;
      }
    zone_table_.assign(1, ZoneRecord{});
    zone_table_[0].rel = total * g.cellsize * g.cellsize / 1e6;
    const int largest = cells.empty() ? 0 : cells.rbegin()->first;
    code_map_.assign(static_cast<std::size_t>(largest) + 1, 0);
    for (const auto& [code, n] : cells) {
      code_map_[static_cast<std::size_t>(code)] = static_cast<int>(zone_table_.size());
      zone_table_.push_back(ZoneRecord{n, n, static_cast<double>(code), n / total, n});
    }
    settings.zones = ZoneSet{&zone_table_, &code_map_, static_cast<int>(cells.size()), largest};
  }

  // Parameters for the component of section [module]; the zones are the run's as
  // they are at this call.
  SubModelParams Params(const std::string& module) { return SubModelParams(settings, module, &pool); }

  // Constructs a T from the arguments; returns 0, or the code it threw (the model
  // is then empty).
  template <typename T, typename... Args>
  int Construct(std::unique_ptr<T>& model, Args&&... args) {
    try {
      model = std::make_unique<T>(std::forward<Args>(args)...);
      return 0;
    } catch (int code) {
      model.reset();
      return code;
    }
  }

  DiagnosticLog& log() { return *log_; }
  StatisticsTable& statistics() { return statistics_; }
  // Everything the log wrote to the console so far.
  std::string Log() const { return console_.str(); }
  std::string Path(const std::string& name) const { return dir_ / name; }

  RunSettings settings;
  GridPool pool;
  RowRange rows;

 private:
  void Register(int slot, const std::string& variable, const std::string& file, GridMatrix& grid) {
    GridSlot& s = pool[slot];
    s.data = &grid;
    s.variable_name = variable;
    s.file_name = file;
  }

  ScratchDir dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticLog> log_;
  StatisticsTable statistics_;
  GridMatrix zones_;
  GridMatrix elevation_;
  std::map<std::string, std::unique_ptr<GridMatrix>> owned_;
  ZoneTable zone_table_;
  ZoneCodeMap code_map_;
};

}  // namespace testing_support
