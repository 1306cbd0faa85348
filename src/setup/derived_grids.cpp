// Grids the set-up derives from the zone grid, the elevation model and the soil types:
// cell sizes and relative cell area, coordinates, the maximum elevation, the soil-water
// grids, slope and aspect, and the look-up of the glacier grid.
#include <algorithm>
#include <cmath>
#include <functional>

#include "framework/cell_loop.h"
#include "setup/defltuzr.h"
#include "setup/derived_grids_kernels.h"

namespace {

constexpr const char* kNoSlot = "FATAL: no free grid found in memory (at position ";
constexpr const char* kNoSlotMemeory = "FATAL: no free grid found in memeory (at position ";

// The base name before its last '.'; the whole name without one.
std::string BeforeLastDot(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Soil-table index of a cell value, 0 when the value names no entry 1..count.
int SoilIndex(double value, int count) {
  if (!(value >= 1.0 && value < static_cast<double>(count) + 1.0)) return 0;
  return static_cast<int>(value);
}

int FreeSlots(const GridPool& pool) {
  int free = 0;
  for (int i = 1; i <= GridPool::kLastUsable; ++i) free += pool[i].IsFree() ? 1 : 0;
  return free;
}

}  // namespace

GridMatrix* defaultini::CreateDerivedGrid(const char* variable, const std::string& base, const char* extension,
                                          const char* no_slot_text, const char* no_slot_tail, int& slot) {
  slot = TakeFreeSlot(no_slot_text, no_slot_tail);
  ++setup_grid_count_;
  return &ProvideGridIn(slot, variable, BeforeLastDot(base) + extension, 0, matrix(nrows_, ncols_), 0);
}

void defaultini::WriteDerivedGrid(int slot) {
  GridSlot& s = (*pool_)[slot];
  s.units_digit = 1;
  WriteGridFile(s.outname, *s.data, write_ascii_, write_double_);
  s.units_digit = 0;
}

void defaultini::WriteDerivedGrids(const std::vector<int>& slots) {
  std::vector<std::pair<std::string, GridMatrix*>> grids;
  for (const int slot : slots) {
    GridSlot& s = (*pool_)[slot];
    s.units_digit = 1;
    grids.emplace_back(s.outname, s.data);
  }
  WriteGridFiles(grids, write_ascii_, write_double_);
  for (const int slot : slots) (*pool_)[slot].units_digit = 0;
}

void defaultini::CheckCellSizes() {
  const std::string base = ZoneGridSlot().file_name;
  if (pool_->LowestFreeSlot() == 0) Fatal(log_, 12, kNoSlot, GridPool::kReportedMax, ")");
  int created_x = 0, created_y = 0, created_a = 0;

  cell_size_x_slot_ = GridExists("CellSizeX");
  cell_size_x_supplied_ = cell_size_x_slot_ != 0;
  if (cell_size_x_supplied_)
    cell_size_x_ = (*pool_)[cell_size_x_slot_].data;
  else
    cell_size_x_ = CreateDerivedGrid("CellSizeX", base, ".$csx", kNoSlot, ")", created_x);
  cell_size_y_slot_ = GridExists("CellSizeY");
  cell_size_y_supplied_ = cell_size_y_slot_ != 0;
  if (cell_size_y_supplied_)
    cell_size_y_ = (*pool_)[cell_size_y_slot_].data;
  else
    cell_size_y_ = CreateDerivedGrid("CellSizeY", base, ".$csy", kNoSlot, ")", created_y);
  if (!cell_size_x_supplied_) cell_size_x_slot_ = created_x;
  if (!cell_size_y_supplied_) cell_size_y_slot_ = created_y;

  relative_cell_area_slot_ = 0;
  if (rel_cell_area_)
    for (int i = 1; i <= GridPool::kLastUsable && relative_cell_area_slot_ == 0; ++i)
      if ((*pool_)[i].data == rel_cell_area_) relative_cell_area_slot_ = i;
  relative_cell_area_supplied_ = relative_cell_area_slot_ != 0;
  if (relative_cell_area_supplied_) {
    relative_cell_area_ = (*pool_)[relative_cell_area_slot_].data;
  } else {
    relative_cell_area_ = CreateDerivedGrid("RelCellArea", base, ".$rca", kNoSlot, ")", created_a);
    relative_cell_area_slot_ = created_a;
    if (!cell_size_x_supplied_ && !cell_size_y_supplied_) {
      ErrorLatch latch;
      ForEveryRowParallel(log_, nrows_, ncols_, latch, [&](int r) {
        const double* z = (*zone_grid_)[r];
        double* a = (*relative_cell_area_)[r];
        for (int c = 1; c <= ncols_; ++c) a[c] = z[c] != nodata_ ? 1.0 : nodata_;
      });
    }
  }
  rel_cell_area_ = relative_cell_area_;

  LogEntry(log_, "Checking cell sizes for variable Cells...");
  const bool xs = cell_size_x_supplied_ != 0, ys = cell_size_y_supplied_ != 0, as = relative_cell_area_supplied_ != 0;
  // With one cell size given and no relative area, the other size is the cell size of
  // the grid, and the relative area follows from both.
  const bool one_size_only = !as && xs != ys;
  const std::string& x_file = (*pool_)[cell_size_x_slot_].file_name;
  const std::string& y_file = (*pool_)[cell_size_y_slot_].file_name;
  const std::string& a_file = (*pool_)[relative_cell_area_slot_].file_name;
  // Rows in parallel; the first faulty cell in row order is reported after the loop.
  ErrorLatch latch;
  ForEveryRowParallel(log_, nrows_, ncols_, latch, [&](int r) {
    const double* z = (*zone_grid_)[r];
    double* xr = (*cell_size_x_)[r];
    double* yr = (*cell_size_y_)[r];
    double* ar = (*relative_cell_area_)[r];
    for (int c = 1; c <= ncols_; ++c) {
      if (z[c] == nodata_) {
        xr[c] = yr[c] = ar[c] = nodata_;
        continue;
      }
      CellSizeFault fault = CellSizeFault::none;
      if (one_size_only && ys && yr[c] == 0.0) {
        fault = CellSizeFault::y_zero;
      } else if (one_size_only) {
        (xs ? yr[c] : xr[c]) = cellsize_;
        fault = CompleteCellSize(true, true, false, cellsize_, xr[c], yr[c], ar[c]);
      } else {
        fault = CompleteCellSize(xs, ys, as, cellsize_, xr[c], yr[c], ar[c]);
      }
      switch (fault) {
        case CellSizeFault::none:
          continue;
        case CellSizeFault::x_zero:
          latch.Set(r, c, 66, MessageText("FATAL: cell size in x direction is zero at row ", r, ", column ", c,
                                          ",\nread from file ", x_file, "\n"));
          return;
        case CellSizeFault::y_zero:
          latch.Set(r, c, 66, MessageText("FATAL: cell size in y direction is zero at row ", r, ", column ", c,
                                          ",\nread from file ", y_file));
          return;
        case CellSizeFault::inconsistent:
          latch.Set(r, c, 66,
                    MessageText("FATAL: Cell size Y (", yr[c], ", from ", y_file, ") times\ncell size X (", xr[c],
                                ", from ", x_file, ") \ndivided by the mean cell area is ",
                                xr[c] * yr[c] / (cellsize_ * cellsize_), " and differs from \nthe relative grid cell size ",
                                ar[c], " (from ", a_file, ") by more than 0.001%%\n"));
          return;
      }
    }
  });
  std::vector<int> made;
  if (!as) made.push_back(relative_cell_area_slot_);
  if (!xs) made.push_back(cell_size_x_slot_);
  if (!ys) made.push_back(cell_size_y_slot_);
  WriteDerivedGrids(made);
}

void defaultini::MakeCoordinateGrids() {
  const std::string base = ZoneGridSlot().file_name;
  coord_x_ = CreateDerivedGrid("CoordX", base, ".$cx", kNoSlot, ")", coord_x_slot_);
  coord_y_ = CreateDerivedGrid("CoordY", base, ".$cy", kNoSlot, ")", coord_y_slot_);
  // Widths of the cells; cs where no cell size is known.
  auto width = [&](const GridMatrix* g, int r, int c) {
    const double v = g ? (*g)[r][c] : nodata_;
    return v > nodata_ ? v : cellsize_;
  };
  ErrorLatch latch;
  ForEveryRowParallel(log_, nrows_, ncols_, latch, [&](int r) {
    double* x = (*coord_x_)[r];
    x[1] = xll_;
    for (int c = 2; c <= ncols_; ++c) x[c] = x[c - 1] + width(cell_size_x_, r, c - 1);
  });
  // The y recurrence runs upwards from the bottom row, row by row, in blocks of columns
  // side by side (each column the same additions in the same order as column by column,
  // but along the storage).
  constexpr int kBlockColumns = 64;
  const int column_blocks = (ncols_ + kBlockColumns - 1) / kBlockColumns;
#pragma omp parallel for schedule(dynamic, 1) if (ParallelWorthIt(static_cast<long>(nrows_) * ncols_))
  for (int b = 0; b < column_blocks; ++b) {
    const int c0 = 1 + b * kBlockColumns, c1 = std::min(ncols_, c0 + kBlockColumns - 1);
    if (nrows_ >= 1) {
      double* bottom = (*coord_y_)[nrows_];
      for (int c = c0; c <= c1; ++c) bottom[c] = yll_;
    }
    for (int r = nrows_ - 1; r >= 1; --r) {
      double* y = (*coord_y_)[r];
      const double* below = (*coord_y_)[r + 1];
      for (int c = c0; c <= c1; ++c) y[c] = below[c] + width(cell_size_y_, r + 1, c);
    }
  }
  ForEveryRowParallel(log_, nrows_, ncols_, latch, [&](int r) {
    const double* z = (*zone_grid_)[r];
    double* x = (*coord_x_)[r];
    double* y = (*coord_y_)[r];
    for (int c = 1; c <= ncols_; ++c)
      if (z[c] == nodata_) x[c] = y[c] = nodata_;
  });
  WriteDerivedGrids({coord_x_slot_, coord_y_slot_});
}

double defaultini::ComputeGridMaximum(int slot) {
  double maximum = -9999;
  const GridMatrix* g = (*pool_)[slot].data;
  if (g)
    ForEachRow(row_range_store_, nrows_, ncols_, [&](int r, int first, int last) {
      const double* v = (*g)[r];
      for (int c = first; c <= last; ++c)
        if (v[c] > maximum) maximum = v[c];
    });
  max_elevation_ = maximum;
  return maximum;
}

void defaultini::make_nFK_kWert_and_Na() {
  const int soil_slot = GridExists("soil_types");
  if (soil_slot == 0) return;
  const GridMatrix& soil = *(*pool_)[soil_slot].data;
  const std::string base = (*pool_)[soil_slot].file_name;
  const std::vector<SoilTypeEntry> no_entries;
  const std::vector<SoilTypeEntry>& entries = soil_table_ ? soil_table_->entries : no_entries;
  const int count = soil_table_ ? std::min(soil_table_->Count(), static_cast<int>(entries.size()) - 1) : 0;

  // Fills the cells of the row spans; a cell whose soil value is no table index gets nodata.
  auto fill = [&](GridMatrix& g, const GridMatrix* root_depth, auto value_of) {
    ErrorLatch latch;
    ForEachRowParallel(log_, row_range_store_, nrows_, ncols_, latch, [&](int r, int, int) {
      const RowSpan span = row_range_store_[static_cast<std::size_t>(r)];
      const double* z = (*zone_grid_)[r];
      const double* s = soil[r];
      const double* root = root_depth ? (*root_depth)[r] : nullptr;
      double* out = g[r];
      for (int c = span.first; c <= span.last; ++c) {
        const int k = SoilIndex(s[c], count);
        const bool domain = InDomain(z, c, nodata_);
        if (!domain || k == 0 || (root && root[c] == nodata_)) {
          out[c] = nodata_;
          continue;
        }
        out[c] = value_of(entries[static_cast<std::size_t>(k)], root ? root[c] : 0.0);
      }
    });
  };

  // Each grid the control file did not give is made and written; with a free slot for
  // every one of them they are all made first and written at the same time, else each
  // is written before the next takes its slot (so that a full pool stops after the
  // same files).
  std::vector<std::function<int()>> makers;
  available_soil_moisture_slot_ = GridExists("available_soil_moisture");
  if (available_soil_moisture_slot_ != 0) {
    available_soil_moisture_ = (*pool_)[available_soil_moisture_slot_].data;
  } else {
    // The root depth of land-use layer 1 at the time of the set-up.
    const GridMatrix* root_depth = &RequireGrid("root_depth1");
    makers.push_back([&, root_depth] {
      available_soil_moisture_ = CreateDerivedGrid("available_soil_moisture", base, ".$fk", kNoSlot, "",
                                                   available_soil_moisture_slot_);
      fill(*available_soil_moisture_, root_depth,
           [](const SoilTypeEntry& e, double root) { return root * e.FCap * 10.0; });
      return available_soil_moisture_slot_;
    });
  }
  hydraulic_conductivity_slot_ = GridExists("hydraulic_conductivity");
  if (hydraulic_conductivity_slot_ != 0) {
    hydraulic_conductivity_ = (*pool_)[hydraulic_conductivity_slot_].data;
  } else {
    makers.push_back([&] {
      hydraulic_conductivity_ = CreateDerivedGrid("hydraulic_conductivity", base, ".$k", kNoSlotMemeory, ")",
                                                  hydraulic_conductivity_slot_);
      fill(*hydraulic_conductivity_, nullptr, [](const SoilTypeEntry& e, double) { return e.ksat_topmodel; });
      return hydraulic_conductivity_slot_;
    });
  }
  fillable_porosity_slot_ = GridExists("fillable_porosity");
  if (fillable_porosity_slot_ != 0) {
    fillable_porosity_ = (*pool_)[fillable_porosity_slot_].data;
  } else {
    makers.push_back([&] {
      fillable_porosity_ =
          CreateDerivedGrid("fillable_porosity", base, ".$na", kNoSlotMemeory, ")", fillable_porosity_slot_);
      fill(*fillable_porosity_, nullptr, [](const SoilTypeEntry& e, double) { return e.mSB * 0.01; });
      return fillable_porosity_slot_;
    });
  }
  if (FreeSlots(*pool_) >= static_cast<int>(makers.size())) {
    std::vector<int> made;
    for (const auto& make : makers) made.push_back(make());
    WriteDerivedGrids(made);
  } else {
    for (const auto& make : makers) WriteDerivedGrid(make());
  }
}

void defaultini::make_Slope_and_Aspect() {
  if (radiation_correction_switch_ != 0) CalculateLocalTopography();
}

void defaultini::CalculateLocalTopography() {
  const int dem_slot = GridExists("[elevation_model]");
  if (dem_slot == 0) return;
  const GridMatrix& e = *(*pool_)[dem_slot].data;
  slope_angle_slot_ = GridExists("slope_angle");
  slope_aspect_slot_ = GridExists("slope_aspect");
  const bool slope_supplied = slope_angle_slot_ != 0, aspect_supplied = slope_aspect_slot_ != 0;
  if (slope_supplied) slope_angle_ = (*pool_)[slope_angle_slot_].data;
  if (aspect_supplied) slope_aspect_ = (*pool_)[slope_aspect_slot_].data;
  if (slope_supplied && aspect_supplied) return;
  const std::string base = (*pool_)[dem_slot].file_name;
  if (!slope_supplied)
    slope_angle_ = CreateDerivedGrid("slope_angle", base, ".$sl", kNoSlotMemeory, ")", slope_angle_slot_);
  if (!aspect_supplied)
    slope_aspect_ = CreateDerivedGrid("slope_aspect", base, ".$ex", "FATAL: no free grid left (at position ",
                                      ")\n", slope_aspect_slot_);
  GridMatrix* slope = slope_supplied ? nullptr : slope_angle_;
  GridMatrix* aspect = aspect_supplied ? nullptr : slope_aspect_;

  LogEntry(log_, "calculating the lokal topography (aspect, slope ...).. ");
  auto set = [&](int r, int c, double sl, double ex) {
    if (slope) (*slope)[r][c] = sl;
    if (aspect) (*aspect)[r][c] = ex;
  };
  for (int r = 1; r <= nrows_; ++r) {
    set(r, 1, nodata_, nodata_);
    set(r, ncols_, nodata_, nodata_);
  }
  for (int c = 1; c <= ncols_; ++c) {
    set(1, c, nodata_, nodata_);
    set(nrows_, c, nodata_, nodata_);
  }
  const double two_cs = 2.0 * cellsize_;
  for (int r = 2; r <= nrows_ - 1; ++r) {
    const double* north = e[r - 1];
    const double* row = e[r];
    const double* south = e[r + 1];
    for (int c = 2; c <= ncols_ - 1; ++c) {
      if (north[c] == nodata_ || row[c - 1] == nodata_ || row[c + 1] == nodata_ || south[c] == nodata_) {
        set(r, c, nodata_, nodata_);
        continue;
      }
      const SlopeAspect sa = SlopeAndAspect((row[c + 1] - row[c - 1]) / two_cs, (north[c] - south[c]) / two_cs);
      set(r, c, sa.slope, sa.aspect);
    }
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 1; r <= nrows_; ++r)
      for (int c = 1; c <= ncols_; ++c) {
        if (e[r][c] == nodata_) continue;
        if (aspect && (*aspect)[r][c] == nodata_) FillFromNeighbours(r, c, *aspect);
        if (slope && (*slope)[r][c] == nodata_) FillFromNeighbours(r, c, *slope);
      }
  std::vector<int> made;
  if (aspect) made.push_back(slope_aspect_slot_);
  if (slope) made.push_back(slope_angle_slot_);
  WriteDerivedGrids(made);
}

void defaultini::FillFromNeighbours(int row, int col, GridMatrix& grid) {
  ::FillFromNeighbours(grid, row, col, nodata_);
}

void defaultini::check_ice_firn_grid() {
  int i = 1;
  for (; i <= GridPool::kLastUsable; ++i) {
    const GridSlot& s = (*pool_)[i];
    if (s.file_name.empty()) break;
    if (s.variable_name == "ice_firn") {
      ice_firn_ = s.data;
      ice_firn_slot_ = i;
      return;
    }
  }
  LogEntry(log_, "INFO: ice-grid not found in memory (at position ", i, ")");
}
