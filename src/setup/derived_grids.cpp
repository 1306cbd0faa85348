// Grids the set-up derives from the zone grid, the elevation model and the soil types:
// cell sizes and relative cell area, coordinates, the maximum elevation, the soil-water
// grids, slope and aspect, and the look-up of the glacier grid.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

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

}  // namespace

GridMatrix* defaultini::CreateDerivedGrid(const char* variable, const std::string& base, const char* extension,
                                          const char* no_slot_text, const char* no_slot_tail, int& slot,
                                          bool over_spans) {
  ProvideRule rule;
  rule.no_slot_text = no_slot_text;
  rule.no_slot_tail = no_slot_tail;
  rule.over_spans = over_spans;
  const std::string file = BeforeLastDot(base) + extension;
  const ProvidedGrid made = Grids().Provide(GridOutput{variable, file, 0}, rule);
  ++setup_grid_count_;
  derived_grids_.push_back(DerivedGrid{made, file});
  slot = made.slot;
  return made.grid;
}

const defaultini::DerivedGrid& defaultini::MadeGrid(int slot) const {
  for (const DerivedGrid& d : derived_grids_)
    if (d.grid.slot == slot) return d;
  return derived_grids_.back();  // every slot written was made by CreateDerivedGrid
}

void defaultini::WriteDerivedGrid(int slot) {
  const DerivedGrid& d = MadeGrid(slot);
  WriteGridFile(d.file, *d.grid, run_.write_ascii, run_.write_double);
}

void defaultini::WriteDerivedGrids(const std::vector<int>& slots) {
  std::vector<std::pair<std::string, GridMatrix*>> grids;
  for (const int slot : slots) grids.emplace_back(MadeGrid(slot).file, MadeGrid(slot).grid.grid);
  Files().WriteGridFiles(grids, run_.write_ascii, run_.write_double);
}

void defaultini::CheckCellSizes() {
  const std::string base = Grids().SlotFileName(ComponentGrids::kZoneGridSlot);
  if (Grids().FreeSlotCount() == 0) Fatal(log_, ExitCode::kNoFreeGrid, kNoSlot, GridPool::kReportedMax, ")");
  int created_x = 0, created_y = 0, created_a = 0;

  cell_size_x_ = Grids().OptionalGrid("CellSizeX");
  cell_size_x_slot_ = GridExists("CellSizeX");
  cell_size_x_supplied_ = cell_size_x_ != nullptr;
  if (!cell_size_x_supplied_) cell_size_x_ = CreateDerivedGrid("CellSizeX", base, ".$csx", kNoSlot, ")", created_x);
  cell_size_y_ = Grids().OptionalGrid("CellSizeY");
  cell_size_y_slot_ = GridExists("CellSizeY");
  cell_size_y_supplied_ = cell_size_y_ != nullptr;
  if (!cell_size_y_supplied_) cell_size_y_ = CreateDerivedGrid("CellSizeY", base, ".$csy", kNoSlot, ")", created_y);
  if (!cell_size_x_supplied_) cell_size_x_slot_ = created_x;
  if (!cell_size_y_supplied_) cell_size_y_slot_ = created_y;

  relative_cell_area_slot_ = Grids().SlotHolding(rel_cell_area_);
  relative_cell_area_supplied_ = relative_cell_area_slot_ != 0;
  if (relative_cell_area_supplied_) {
    relative_cell_area_ = Grids().GridInSlot(relative_cell_area_slot_);
  } else {
    relative_cell_area_ = CreateDerivedGrid("RelCellArea", base, ".$rca", kNoSlot, ")", created_a);
    relative_cell_area_slot_ = created_a;
  }
  rel_cell_area_ = relative_cell_area_;

  LogEntry(log_, "Checking cell sizes for variable Cells...");
  const bool xs = cell_size_x_supplied_ != 0, ys = cell_size_y_supplied_ != 0, as = relative_cell_area_supplied_ != 0;
  // With one cell size given and no relative area, the other size is the cell size of
  // the grid, and the relative area follows from both.
  const bool one_size_only = !as && xs != ys;
  // With nothing given, every domain cell has the relative area 1 (set in the loop,
  // before the sizes are taken from it).
  const bool unit_area = !as && !xs && !ys;
  const std::string& x_file = Grids().SlotFileName(cell_size_x_slot_);
  const std::string& y_file = Grids().SlotFileName(cell_size_y_slot_);
  const std::string& a_file = Grids().SlotFileName(relative_cell_area_slot_);
  // Rows in parallel; the first faulty cell in row order is reported after the loop.
  ErrorLatch latch;
  ForEveryRowParallel(log_, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int r) {
    const double* z = (*zone_grid_)[r];
    double* xr = (*cell_size_x_)[r];
    double* yr = (*cell_size_y_)[r];
    double* ar = (*relative_cell_area_)[r];
    for (int c = 1; c <= run_.geometry.ncols; ++c) {
      if (z[c] == run_.geometry.nodata) {
        xr[c] = yr[c] = ar[c] = run_.geometry.nodata;
        continue;
      }
      if (unit_area) ar[c] = 1.0;
      CellSizeFault fault = CellSizeFault::none;
      if (one_size_only && ys && yr[c] == 0.0) {
        fault = CellSizeFault::y_zero;
      } else if (one_size_only) {
        (xs ? yr[c] : xr[c]) = run_.geometry.cellsize;
        fault = CompleteCellSize(true, true, false, run_.geometry.cellsize, xr[c], yr[c], ar[c]);
      } else {
        fault = CompleteCellSize(xs, ys, as, run_.geometry.cellsize, xr[c], yr[c], ar[c]);
      }
      switch (fault) {
        case CellSizeFault::none:
          continue;
        case CellSizeFault::x_zero:
          latch.Set(r, c, 66,
                    MessageText("FATAL: cell size in x direction is zero at row ", r, ", column ", c,
                                ",\nread from file ", x_file, "\n"));
          return;
        case CellSizeFault::y_zero:
          latch.Set(r, c, 66,
                    MessageText("FATAL: cell size in y direction is zero at row ", r, ", column ", c,
                                ",\nread from file ", y_file));
          return;
        case CellSizeFault::inconsistent:
          latch.Set(r, c, 66,
                    MessageText("FATAL: Cell size Y (", yr[c], ", from ", y_file, ") times\ncell size X (", xr[c],
                                ", from ", x_file, ") \ndivided by the mean cell area is ",
                                xr[c] * yr[c] / (run_.geometry.cellsize * run_.geometry.cellsize),
                                " and differs from \nthe relative grid cell size ", ar[c], " (from ", a_file,
                                ") by more than 0.001%%\n"));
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
  const std::string base = Grids().SlotFileName(ComponentGrids::kZoneGridSlot);
  coord_x_ = CreateDerivedGrid("CoordX", base, ".$cx", kNoSlot, ")", coord_x_slot_);
  coord_y_ = CreateDerivedGrid("CoordY", base, ".$cy", kNoSlot, ")", coord_y_slot_);
  // Widths of the cells; cs where no cell size is known.
  auto width = [&](const GridMatrix* g, int r, int c) {
    const double v = g ? (*g)[r][c] : run_.geometry.nodata;
    return v > run_.geometry.nodata ? v : run_.geometry.cellsize;
  };
  // Outside the domain both grids hold nodata; the sums run on through those cells, each
  // value the one before it plus the width, as if the grid were filled first and the
  // nodata put in afterwards.
  const double nodata = run_.geometry.nodata;
  ErrorLatch latch;
  ForEveryRowParallel(log_, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int r) {
    const double* z = (*zone_grid_)[r];
    double* x = (*coord_x_)[r];
    double sum = run_.geometry.xll;
    x[1] = z[1] == nodata ? nodata : sum;
    for (int c = 2; c <= run_.geometry.ncols; ++c) {
      sum = sum + width(cell_size_x_, r, c - 1);
      x[c] = z[c] == nodata ? nodata : sum;
    }
  });
  // The y sums run upwards from the bottom row, row by row, in blocks of columns side by
  // side (each column the same additions in the same order as column by column, but
  // along the storage).
  constexpr int kBlockColumns = 64;
  const int column_blocks = (run_.geometry.ncols + kBlockColumns - 1) / kBlockColumns;
#pragma omp parallel for schedule( \
    dynamic, 1) if (ParallelPassWorthIt(static_cast <long>(run_.geometry.nrows) * run_.geometry.ncols))
  for (int b = 0; b < column_blocks; ++b) {
    const int c0 = 1 + b * kBlockColumns, c1 = std::min(run_.geometry.ncols, c0 + kBlockColumns - 1);
    double sums[kBlockColumns];
    for (int r = run_.geometry.nrows; r >= 1; --r) {
      const double* z = (*zone_grid_)[r];
      double* y = (*coord_y_)[r];
      for (int c = c0; c <= c1; ++c) {
        double& sum = sums[c - c0];
        sum = r == run_.geometry.nrows ? run_.geometry.yll : sum + width(cell_size_y_, r + 1, c);
        y[c] = z[c] == nodata ? nodata : sum;
      }
    }
  }
  WriteDerivedGrids({coord_x_slot_, coord_y_slot_});
}

double defaultini::ComputeGridMaximum(int slot) {
  double maximum = -9999;
  const GridMatrix* g = Grids().GridInSlot(slot);
  if (g) {
    // The greatest value of each row (the first of equal ones), rows in parallel, then
    // of the rows in row order: the value a pass in row order keeps.
    std::vector<double> row_maximum(static_cast<std::size_t>(run_.geometry.nrows) + 1, maximum);
    ErrorLatch latch;
    ForEachRowParallel(log_, row_range_store_, run_.geometry.nrows, run_.geometry.ncols, latch,
                       [&](int r, int first, int last) {
      const double* v = (*g)[r];
      double m = maximum;
      for (int c = first; c <= last; ++c)
        if (v[c] > m) m = v[c];
      row_maximum[static_cast<std::size_t>(r)] = m;
    });
    for (const double m : row_maximum)
      if (m > maximum) maximum = m;
  }
  max_elevation_ = maximum;
  return maximum;
}

void defaultini::make_nFK_kWert_and_Na() {
  const GridMatrix* soil_grid = Grids().OptionalGrid("soil_types");
  if (!soil_grid) return;
  const int soil_slot = GridExists("soil_types");
  const GridMatrix& soil = *soil_grid;
  const std::string base = Grids().SlotFileName(soil_slot);
  const std::vector<SoilTypeEntry> no_entries;
  const std::vector<SoilTypeEntry>& entries = soil_table_ ? soil_table_->entries : no_entries;
  const int count = soil_table_ ? std::min(soil_table_->Count(), static_cast<int>(entries.size()) - 1) : 0;

  // Fills the cells of the row spans, the only ones the grids hold (0 beyond them); a cell
  // whose soil value is no table index gets nodata.
  auto fill = [&](GridMatrix& g, const GridMatrix* root_depth, auto value_of) {
    ErrorLatch latch;
    ForEachRowParallel(log_, row_range_store_, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int r, int, int) {
      const RowSpan span = row_range_store_[static_cast<std::size_t>(r)];
      const double* z = (*zone_grid_)[r];
      const double* s = soil[r];
      const double* root = root_depth ? (*root_depth)[r] : nullptr;
      double* out = g[r];
      for (int c = span.first; c <= span.last; ++c) {
        const int k = SoilIndex(s[c], count);
        const bool domain = InDomain(z, c, run_.geometry.nodata);
        if (!domain || k == 0 || (root && root[c] == run_.geometry.nodata)) {
          out[c] = run_.geometry.nodata;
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
  available_soil_moisture_ = Grids().OptionalGrid("available_soil_moisture");
  if (!available_soil_moisture_) {
    // The root depth of land-use layer 1 at the time of the set-up.
    const GridMatrix* root_depth = &Grids().RequireGrid("root_depth1");
    makers.push_back([&, root_depth] {
      available_soil_moisture_ =
          CreateDerivedGrid("available_soil_moisture", base, ".$fk", kNoSlot, "", available_soil_moisture_slot_, true);
      fill(*available_soil_moisture_, root_depth,
           [](const SoilTypeEntry& e, double root) { return root * e.FCap * 10.0; });
      return available_soil_moisture_slot_;
    });
  }
  hydraulic_conductivity_slot_ = GridExists("hydraulic_conductivity");
  hydraulic_conductivity_ = Grids().OptionalGrid("hydraulic_conductivity");
  if (!hydraulic_conductivity_) {
    makers.push_back([&] {
      hydraulic_conductivity_ = CreateDerivedGrid("hydraulic_conductivity", base, ".$k", kNoSlotMemeory, ")",
                                                  hydraulic_conductivity_slot_, true);
      fill(*hydraulic_conductivity_, nullptr, [](const SoilTypeEntry& e, double) { return e.ksat_topmodel; });
      return hydraulic_conductivity_slot_;
    });
  }
  fillable_porosity_slot_ = GridExists("fillable_porosity");
  fillable_porosity_ = Grids().OptionalGrid("fillable_porosity");
  if (!fillable_porosity_) {
    makers.push_back([&] {
      fillable_porosity_ =
          CreateDerivedGrid("fillable_porosity", base, ".$na", kNoSlotMemeory, ")", fillable_porosity_slot_, true);
      fill(*fillable_porosity_, nullptr, [](const SoilTypeEntry& e, double) { return e.mSB * 0.01; });
      return fillable_porosity_slot_;
    });
  }
  if (Grids().FreeSlotCount() >= static_cast<int>(makers.size())) {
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
  const GridMatrix* dem = Grids().OptionalGrid("[elevation_model]");
  if (!dem) return;
  const int dem_slot = GridExists("[elevation_model]");
  const GridMatrix& e = *dem;
  GridMatrix* const supplied_slope = Grids().OptionalGrid("slope_angle");
  GridMatrix* const supplied_aspect = Grids().OptionalGrid("slope_aspect");
  slope_angle_slot_ = GridExists("slope_angle");
  slope_aspect_slot_ = GridExists("slope_aspect");
  const bool slope_supplied = supplied_slope != nullptr, aspect_supplied = supplied_aspect != nullptr;
  if (slope_supplied) slope_angle_ = supplied_slope;
  if (aspect_supplied) slope_aspect_ = supplied_aspect;
  if (slope_supplied && aspect_supplied) return;
  const std::string base = Grids().SlotFileName(dem_slot);
  if (!slope_supplied)
    slope_angle_ = CreateDerivedGrid("slope_angle", base, ".$sl", kNoSlotMemeory, ")", slope_angle_slot_);
  if (!aspect_supplied)
    slope_aspect_ = CreateDerivedGrid("slope_aspect", base, ".$ex", "FATAL: no free grid left (at position ", ")\n",
                                      slope_aspect_slot_);
  GridMatrix* slope = slope_supplied ? nullptr : slope_angle_;
  GridMatrix* aspect = aspect_supplied ? nullptr : slope_aspect_;

  LogEntry(log_, "calculating the lokal topography (aspect, slope ...).. ");
  auto set = [&](int r, int c, double sl, double ex) {
    if (slope) (*slope)[r][c] = sl;
    if (aspect) (*aspect)[r][c] = ex;
  };
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    set(r, 1, run_.geometry.nodata, run_.geometry.nodata);
    set(r, run_.geometry.ncols, run_.geometry.nodata, run_.geometry.nodata);
  }
  for (int c = 1; c <= run_.geometry.ncols; ++c) {
    set(1, c, run_.geometry.nodata, run_.geometry.nodata);
    set(run_.geometry.nrows, c, run_.geometry.nodata, run_.geometry.nodata);
  }
  const double two_cs = 2.0 * run_.geometry.cellsize;
  for (int r = 2; r <= run_.geometry.nrows - 1; ++r) {
    const double* north = e[r - 1];
    const double* row = e[r];
    const double* south = e[r + 1];
    for (int c = 2; c <= run_.geometry.ncols - 1; ++c) {
      if (north[c] == run_.geometry.nodata || row[c - 1] == run_.geometry.nodata ||
          row[c + 1] == run_.geometry.nodata || south[c] == run_.geometry.nodata) {
        set(r, c, run_.geometry.nodata, run_.geometry.nodata);
        continue;
      }
      const SlopeAspect sa = SlopeAndAspect((row[c + 1] - row[c - 1]) / two_cs, (north[c] - south[c]) / two_cs);
      set(r, c, sa.slope, sa.aspect);
    }
  }
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 1; r <= run_.geometry.nrows; ++r)
      for (int c = 1; c <= run_.geometry.ncols; ++c) {
        if (e[r][c] == run_.geometry.nodata) continue;
        if (aspect && (*aspect)[r][c] == run_.geometry.nodata) FillFromNeighbours(r, c, *aspect);
        if (slope && (*slope)[r][c] == run_.geometry.nodata) FillFromNeighbours(r, c, *slope);
      }
  std::vector<int> made;
  if (aspect) made.push_back(slope_aspect_slot_);
  if (slope) made.push_back(slope_angle_slot_);
  WriteDerivedGrids(made);
}

void defaultini::FillFromNeighbours(int row, int col, GridMatrix& grid) {
  ::FillFromNeighbours(grid, row, col, run_.geometry.nodata);
}

void defaultini::check_ice_firn_grid() {
  // Upwards from slot 1 to the first slot without a file name (not GridExists's end).
  int end = GridPool::kLastUsable + 1;
  bool found = false;
  Grids().ForEachDefinition(1, GridPool::kLastUsable, [&](int i, const GridSlot& s) {
    if (s.file_name.empty()) {
      end = i;
      return false;
    }
    if (s.variable_name != "ice_firn") return true;
    ice_firn_ = s.data;
    ice_firn_slot_ = i;
    found = true;
    return false;
  });
  if (!found) LogEntry(log_, "INFO: ice-grid not found in memory (at position ", end, ")");
}
