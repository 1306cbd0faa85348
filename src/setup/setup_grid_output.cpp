// The set-up grids during the run: periodic re-reading from date-stamped files and the
// return of non-persistent grids to their set-up values, the per-step grid output, and
// the zonal statistics of the grids that name a statistics file.
#include <algorithm>
#include <cstdio>

#include "framework/zonal_statistics.h"
#include "framework/cell_loop.h"
#include "framework/zone_runs.h"
#include "setup/defltuzr.h"

namespace {

// The date value a period unit counts with; false for a unit that counts nothing.
bool PeriodDateValue(const std::string& unit, const StepDate& d, std::int64_t& value) {
  if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos) {
    value = d.hour;
  } else if (unit.find('M') != std::string::npos) {
    value = d.day;
  } else if (unit.find('Y') != std::string::npos) {
    value = d.month;
  } else {
    return false;
  }
  return true;
}

bool IsCodeGrid(const std::string& identifier) { return identifier == "landuse" || identifier == "soil_types"; }

// Output names the output engine gives the current grid without a date stamp.
bool WritesUnderOutname(int units_digit) { return units_digit == 1 || units_digit == 3 || units_digit == 4; }

}  // namespace

void defaultini::WarnAboutOverwrittenInputs() {
  Grids().ForEachDefinition(3, setup_grid_count_ + 2, [&](int, const GridSlot& s) {
    if (s.readcode < 1 || !WritesUnderOutname(s.writecode % 10)) return;
    std::string input = s.file_name, output = s.outname;
    PrefixPath(run_.input_directory, input);
    PrefixPath(run_.output_directory, output);
    if (input == output)
      LogEntry(log_, "WARNING: the output of standard grid ", s.variable_name, " overwrites its input file ", input);
  });
}

void defaultini::RefreshRankedBackups() {
  Grids().ForEachDefinition(3, setup_grid_count_ + 2, [](int, GridSlot& s) {
    if (s.backup_grid && s.data && IsCodeGrid(s.file_name)) *s.backup_grid = *s.data;
  });
}

// At the end of the set-up, its grids that hold nodata on every cell beyond the zone
// area's spans hold those spans only: the models reach them through the spans, or cell by
// cell through At. The zone grid and the elevation model stay whole, as does a grid read
// anew during the run (a file fills the rectangle, and readers keep its cells' places).
void defaultini::HoldGridsOverSpans() {
  if (!run_.row_range) return;
  // One grid after the other, each over its rows in parallel: two grids at a time would
  // hold two whole grids beside their spans at once.
  Grids().ForEachDefinition(3, GridPool::kLastUsable, [&](int, GridSlot& s) {
    if (!s.data || s.stack || s.periodicity > 0 || s.backup_grid) return;
    const bool parallel = ParallelPassWorthIt(static_cast<long>(s.data->nrows()) * s.data->ncols());
    if (parallel) parallel_loops::Count();
    s.data->HoldOnlySpans(*run_.row_range, run_.geometry.nodata, parallel);
  });
}

void defaultini::RebuildLanduseLayers(const GridMatrix& landuse) {
  if (!multilayer_table_) return;
  const auto& multi = multilayer_table_->entries;
  const int layers = multilayer_table_->LayerCount();
  for (int k = 1; k <= layers && k < static_cast<int>(landuse_layers_.size()); ++k) {
    GridMatrix* layer = landuse_layers_[static_cast<std::size_t>(k)];
    if (!layer) continue;
    // A layer held over the zone area's spans is nodata beyond them already.
    for (int r = 1; r <= run_.geometry.nrows; ++r) {
      const double* z = (*zone_grid_)[r];
      const double* lu = landuse[r];
      double* out = (*layer)[r];
      const RowSpan held = layer->HeldSpan(r);
      for (int c = held.first; c <= held.last; ++c) {
        if (!InDomain(z, c, run_.geometry.nodata)) {
          out[c] = run_.geometry.nodata;
          continue;
        }
        // A value that is no multilayer rank leaves the layer without land use.
        const double v = lu[c];
        const bool known = v >= 1.0 && v < static_cast<double>(multi.size());
        const MultilayerLanduseEntry* m = known ? &multi[static_cast<std::size_t>(v)] : nullptr;
        out[c] = m && k <= m->layer_count ? m->layer_codes[static_cast<std::size_t>(k)] : -9999.0;
      }
    }
  }
}

void defaultini::RecheckCodes(int slot) {
  const GridSlot& s = Grids().DefineSlot(slot);
  if (s.file_name == "landuse") {
    CheckLanduseCodes(slot);
    if (multilayer_table_) RebuildLanduseLayers(*s.data);
  } else if (s.file_name == "soil_types") {
    check_SOIL_Codes(slot);
  }
}

void defaultini::UpdatePeriodicGrids(const StepDate& date, int) {
  Grids().ForEachDefinition(3, setup_grid_count_ + 2, [&](int i, GridSlot& s) {
    if (s.periodicity <= 0 || !s.data) return;
    std::int64_t c = 0;
    if (PeriodDateValue(s.period_unit, date, c)) {
      if (c > s.last_date_value) {
        ++s.position_counter;
      } else if (c < s.last_date_value) {
        s.position_counter = 1;
        ++s.period_counter;
      }
      s.last_date_value = static_cast<int>(c);
    }
    if (s.period_counter == s.periodicity && s.position_counter == s.periodicity_position) {
      char name[kMaxPath + 64];
      std::snprintf(name, sizeof name, "%s_%04ld%02ld%02ld%02ld", s.file_name.c_str(), static_cast<long>(date.year),
                    static_cast<long>(date.month), static_cast<long>(date.day), static_cast<long>(date.hour));
      if (!Grids().RereadOwnGrid(s.data, name, s.fillcode))
        Fatal(log_, ExitCode::kGridValues, "FATAL: error reading grid ", std::string(name));
      // The file holds table codes, as at the set-up: they become ranks again.
      RecheckCodes(i);
      s.period_counter = 0;
      s.position_counter = 0;
      if (!s.persistent) {
        s.steps_since_update = 0;
        s.restore_pending = true;
      }
    } else if (s.restore_pending) {
      ++s.steps_since_update;
      if (s.steps_since_update == s.persistent_step_count) {
        if (s.backup_grid) {
          ForEachRow(row_range_store_, run_.geometry.nrows, run_.geometry.ncols, [&](int r, int first, int last) {
            const double* b = (*s.backup_grid)[r];
            double* d = (*s.data)[r];
            for (int col = first; col <= last; ++col) d[col] = b[col];
          });
          if (s.file_name == "landuse" && multilayer_table_) RebuildLanduseLayers(*s.data);
        }
        s.restore_pending = false;
      }
    }
  });
}

void defaultini::OutputStandardGrids(const StepDate& date) {
  step_ = date;
  for (int i = 2; i <= setup_grid_count_ + 2; ++i)
    if (!IsVariableGridSlot(i) && Grids().GridInSlot(i)) WriteOutputGrid(i, true);
}

void defaultini::OutputVariableGrids(const StepDate& date) {
  step_ = date;
  for (int i = first_variable_slot_; i < first_variable_slot_ + variable_grid_count_; ++i)
    if (Grids().GridInSlot(i)) WriteOutputGrid(i, true);
}

void defaultini::CreateGridStatistics() {
  // The set-up's statistics list the zones of the run's output list, as every other.
  output_list_count_ = general_.output_list_count;
  output_list_ = general_.output_list;
  Grids().ForEachDefinition(2, setup_grid_count_ + 2, [&](int, GridSlot& s) {
    if (s.statfile.empty() || !s.data) return;
    s.stat_zone_grid = zone_grid_;
    s.stat_zone_map = &zone_code_map_store_;
    const std::size_t n = std::min(zone_table_store_.size(), static_cast<std::size_t>(run_.zones.count) + 1);
    s.stat_zone_table.assign(zone_table_store_.begin(), zone_table_store_.begin() + static_cast<long>(n));
    for (ZoneRecord& r : s.stat_zone_table) r.n = r.sx = 0;
    s.statistics = &Grids().AddStatistic(setup_statistics_, s.stat_zone_table, run_.zones.count, s.statfile, s.statcode,
                                         5, "(default)", true, &s.file_name);
  });
}

void defaultini::BeginGridStatistics(const StepDate&) { setup_statistics_.BeginStep(); }

void defaultini::AddGridStatistics(const StepDate&) {
  // One task per statistics file, each file's cells in row order.
  std::vector<StatisticOfZonedGrid> list;
  Grids().ForEachDefinition(2, setup_grid_count_ + 2, [&](int, const GridSlot& s) {
    if (!s.statistics || !s.data || !s.stat_zone_grid || !s.stat_zone_map) return;
    list.push_back({s.statistics, s.data, s.stat_zone_grid, s.stat_zone_map});
  });
  AddZonedGridsByFile(row_range_store_, run_.geometry.nrows, run_.geometry.ncols, run_.geometry.nodata, list);
}

void defaultini::EndGridStatistics(const StepDate& date) { setup_statistics_.EndStep(date); }

void defaultini::FlushGridStatistics() { setup_statistics_.Flush(); }

void defaultini::FinishGridStatistics() {
  setup_statistics_.Finish();
  if (run_.pool)
    Grids().ForEachDefinition(2, std::min(setup_grid_count_ + 2, GridPool::kLastUsable), [](int, GridSlot& s) {
      s.statistics = nullptr;
      s.stat_zone_grid = nullptr;
      s.stat_zone_map = nullptr;
      s.stat_zone_table.clear();
    });
}
