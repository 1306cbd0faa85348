// The grid output engine, one part per digit of the write code (see grid_output_engine.h).
#include "framework/grid_output_engine.h"

#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/model_object.h"
#include "framework/step_date.h"
#include "framework/storage_content_file.h"

namespace {
// Cells of row i that the engine visits: the zone grid's span, clipped to the grid.
struct EngineSpan {
  int first, last;
};
EngineSpan EngineRowSpan(const RowRange* ranges, int row, int ncols) {
  if (!ranges || static_cast<std::size_t>(row) >= ranges->size()) return {1, 0};
  const RowSpan& r = (*ranges)[static_cast<std::size_t>(row)];
  return {std::max(r.first, 1), std::min(r.last, ncols)};
}

// The accumulators of a slot hold the row spans this call visits (they do unless the
// spans changed since the slot was registered).
void CoverSpans(GridSlot& s, const RowRange* ranges) {
  if (!ranges) return;
  for (SpanGrid* g : {s.sum_grid.get(), s.min_grid.get(), s.max_grid.get(), s.vegper_grid.get()})
    if (g) g->Cover(*ranges);
}
}  // namespace

struct GridOutputEngine::Cells {
  const RowRange* ranges = nullptr;
  const GridMatrix* zone = nullptr;
  const GridMatrix* mpi = nullptr;
  double nodata = 0;
  double process = 0;
  int nrows = 0;
  int ncols = 0;
  bool parallel = false;

  // A zone cell: inside the row span, valid in the zone grid and owned by this process.
  bool ZoneCell(const double* zrow, const double* mrow, int j) const {
    return zrow && zrow[j] > nodata && (!mrow || mrow[j] == process);
  }
  // Rows in parallel: every visit changes the cells of its own row only, each by itself,
  // so the grids come out the same for any thread count.
  template <typename Visit>
  void ForEachSpan(Visit&& visit) const {
#pragma omp parallel for schedule(static) if (parallel)
    for (int i = 1; i <= nrows; ++i) {
      const EngineSpan sp = EngineRowSpan(ranges, i, ncols);
      if (sp.last < sp.first) continue;
      const double* zrow = zone ? (*zone)[i] : nullptr;
      const double* mrow = mpi && i <= mpi->nrows() && sp.last <= mpi->ncols() ? (*mpi)[i] : nullptr;
      visit(i, sp.first, sp.last, zrow, mrow);
    }
  }
};

StepEnds GridOutputEngine::Ends() const {
  const StepDate& d = host_.step_;
  return EndsOfStep(d.hour, d.day, d.month, d.year, host_.min_to_int_end_, host_.stop_date_code_);
}

std::string GridOutputEngine::UnitsDigitName(const GridSlot& s) const {
  const StepDate& d = host_.step_;
  switch (s.units_digit) {
    case 2:
    case 5:
    case 6:
    case 7:
      return OutputName(s.outname, OutputPattern::dated, false, d.year, d.month, d.day, d.hour);
    case 8:
      return s.outname + ".filled";
    default:
      return s.outname;
  }
}

std::string GridOutputEngine::StagedName(const std::string& name) {
  if (!StateFiles::Staging()) return name;
  std::string path = name;
  host_.PrefixPath(host_.run_.output_directory, path);
  return StateFiles::Stage(path) == path ? name : name + StateFiles::kSuffix;
}

bool GridOutputEngine::WritesOutputGrid(int n) const {
  const ComponentContext& run = host_.run_;
  if (n < 1 || n > GridPool::kReportedMax || !run.pool) return false;
  const GridSlot& s = (*run.pool)[n];
  return (s.units_digit != 0 || s.tens_digit != 0 || s.write_minimum != 0 || s.write_maximum != 0 ||
          s.thousands_digit != 0) &&
         s.data != nullptr;
}

void GridOutputEngine::RewriteStateGrid(int n) {
  if (!WritesOutputGrid(n)) return;
  const ComponentContext& run = host_.run_;
  const GridSlot& s = (*run.pool)[n];
  const StepEnds ends = Ends();
  if (!ends.at_or_after_stop || !GridDue(s.units_digit, ends)) return;
  const std::string name = UnitsDigitName(s);
  host_.files_.CheckPathLength(name, "output grid");
  if (run.process != 0) return;
  host_.WriteGridFile(StagedName(name), *s.data, run.write_ascii, run.write_double);
}

void GridOutputEngine::WriteOutputGrid(int n, bool restrict_to_process) {
  if (!WritesOutputGrid(n)) return;
  const ComponentContext& run = host_.run_;
  GridSlot& s = (*run.pool)[n];
  if (!host_.mpi_regions_) {
    if (int k = host_.GridExists("MPIRegions")) host_.mpi_regions_ = (*run.pool)[k].data;
  }
  s.step_counter += 1;

  Cells c;
  c.ranges = run.row_range;
  c.zone = host_.OptionalZoneGrid();
  c.mpi = restrict_to_process ? host_.mpi_regions_ : nullptr;
  c.nodata = run.geometry.nodata;
  c.process = run.process;
  // Every grid of a slot has the model's size; clip to it all the same, so a stray grid
  // can never be read or written past its end.
  c.ncols = std::min(run.geometry.ncols, s.data->ncols());
  c.nrows = std::min(run.geometry.nrows, s.data->nrows());
  if (c.zone) {
    c.ncols = std::min(c.ncols, c.zone->ncols());
    c.nrows = std::min(c.nrows, c.zone->nrows());
  }
  c.parallel = ParallelWorthIt(run.row_range ? SpanCells(*run.row_range, c.nrows) : 0);

  CoverSpans(s, c.ranges);
  Accumulate(s, c);
  UpdateVegetationPeriod(s, c);
  const StepEnds ends = Ends();
  WriteGridIfDue(s, ends);
  WriteMinMaxIfDue(s, ends);
  WriteSumIfDue(s, c, ends);
}

// The accumulators of the stack copy, the sums and the range are updated in one visit of
// each row, part after part, while the row's values are still in the cache; each part
// changes its own grid only, so the grids come out as from three passes.
void GridOutputEngine::Accumulate(GridSlot& s, const Cells& c) {
  const bool range = s.write_minimum != 0 || s.write_maximum != 0;
  const bool sum = s.tens_digit != 0 && s.sum_grid;
  const bool stack = s.stack && (s.tens_digit != 0 || range);
  if (!stack && !sum && !range) return;
  GridMatrix& data = *s.data;
  SpanGrid* sums = sum ? s.sum_grid.get() : nullptr;
  SpanGrid* mn = s.write_minimum ? s.min_grid.get() : nullptr;
  SpanGrid* mx = s.write_maximum ? s.max_grid.get() : nullptr;
  const GridStack* st = stack ? s.stack : nullptr;
  const bool first_call = s.accumulating == 0;
  c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
    double* d = data[i];
    if (st) CopyStackRow(c, *st, i, first, last, zrow, mrow, d);
    if (sums) AddToSumRow(c, first, last, zrow, mrow, d, (*sums)[i]);
    if (range)
      UpdateRangeRow(c, first, last, zrow, mrow, d, mn ? (*mn)[i] : nullptr, mx ? (*mx)[i] : nullptr, first_call);
  });
  if (range) s.accumulating = 1;
}

// Stack copy: a stack's first value stands for the cell in the accumulators.
void GridOutputEngine::CopyStackRow(const Cells& c, const GridStack& st, int i, int first, int last, const double* zrow,
                                    const double* mrow, double* d) {
  for (int j = first; j <= last; ++j)
    if (c.ZoneCell(zrow, mrow, j)) d[j] = st.at(i, j, 1);
}

// Tens digit: a zone cell adds its value (nodata too), any other cell of the span is nodata.
void GridOutputEngine::AddToSumRow(const Cells& c, int first, int last, const double* zrow, const double* mrow,
                                   const double* d, double* out) {
  const double nodata = c.nodata;
  if (zrow && !mrow) {  // the common case, in a loop the compiler can vectorise
    for (int j = first; j <= last; ++j) out[j] = zrow[j] > nodata ? out[j] + d[j] : nodata;
    return;
  }
  for (int j = first; j <= last; ++j) out[j] = c.ZoneCell(zrow, mrow, j) ? out[j] + d[j] : nodata;
}

// Hundreds digit: the first call sets the range (nodata outside the zone), later ones
// widen it.
void GridOutputEngine::UpdateRangeRow(const Cells& c, int first, int last, const double* zrow, const double* mrow,
                                      const double* d, double* lo, double* hi, bool first_call) {
  const double nodata = c.nodata;
  for (int j = first; j <= last; ++j) {
    const bool z = c.ZoneCell(zrow, mrow, j);
    if (first_call) {
      if (lo) lo[j] = z ? d[j] : nodata;
      if (hi) hi[j] = z ? d[j] : nodata;
    } else if (z) {
      if (lo && d[j] < lo[j]) lo[j] = d[j];
      if (hi && d[j] > hi[j]) hi[j] = d[j];
    }
  }
}

void GridOutputEngine::UpdateVegetationPeriod(GridSlot& s, const Cells& c) {
  if (s.thousands_digit == 0 || !s.vegper_grid) return;
  if (!s.VegetationStart) {
    const std::string layer = VegetationLayerText(s.outname);
    s.VegetationStart = &host_.RequireGrid("VegetationStart" + layer);
    s.VegetationStop = &host_.RequireGrid("VegetationStop" + layer);
    s.VegetationDuration = &host_.RequireGrid("VegetationDuration" + layer);
  }
  const GridMatrix& data = *s.data;
  SpanGrid& veg = *s.vegper_grid;
  const GridMatrix& start = *s.VegetationStart;
  const GridMatrix& stop = *s.VegetationStop;
  const GridMatrix& duration = *s.VegetationDuration;
  const double nodata = c.nodata;
  c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
    const double* d = data[i];
    const double* a = start[i];
    const double* b = stop[i];
    double* v = veg[i];
    for (int j = first; j <= last; ++j)
      if (c.ZoneCell(zrow, mrow, j) && a[j] >= 0 && b[j] <= 0 && d[j] != nodata) v[j] += d[j];
  });
  if (s.write_vegetation_period == 1) {
    s.write_vegetation_period = 0;
    const bool mean = s.thousands_digit == 2;
    if (mean) {
      c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
        const double* len = duration[i];
        double* v = veg[i];
        // A cell without vegetation days has no mean: missing, not a division by zero.
        for (int j = first; j <= last; ++j)
          if (c.ZoneCell(zrow, mrow, j)) v[j] = len[j] != 0 ? v[j] / len[j] : -9999.0;
      });
    }
    const StepDate& d = host_.step_;
    const std::string name =
        OutputName(s.vegper_file_name, OutputPattern::vegper, mean, d.year, d.month, d.day, d.hour);
    Write(name, veg, true);
  }
  if (s.reset_vegetation_period == 1) {
    c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
      double* v = veg[i];
      for (int j = first; j <= last; ++j) v[j] = c.ZoneCell(zrow, mrow, j) ? 0.0 : nodata;
    });
    s.reset_vegetation_period = 0;
  }
}

void GridOutputEngine::Write(const std::string& name, GridMatrix& g, bool masked, bool state, const StepEnds& ends) {
  host_.files_.CheckPathLength(name, "output grid");
  const ComponentContext& run = host_.run_;
  if (run.process != 0) return;
  // The grid's own values of the last step are the run's state: written beside their
  // place and put there together with the storage-content file. Sums, minima and maxima
  // are results only.
  const std::string file = state && ends.at_or_after_stop ? StagedName(name) : name;
  if (masked)
    host_.WriteGridMatrixFile(file, g, run.write_ascii, run.write_double);
  else
    host_.WriteGridFile(file, g, run.write_ascii, run.write_double);
}

void GridOutputEngine::Write(const std::string& name, SpanGrid& g, bool masked) {
  host_.files_.CheckPathLength(name, "output grid");
  const ComponentContext& run = host_.run_;
  if (run.process != 0) return;
  // The writers take the whole rectangle; it stands for the accumulator only while the
  // file is written.
  std::unique_ptr<GridMatrix> whole = host_.matrix(g.nrows(), g.ncols());
  g.ExpandInto(*whole);
  if (masked)
    host_.WriteGridMatrixFile(name, *whole, run.write_ascii, run.write_double);
  else
    host_.WriteGridFile(name, *whole, run.write_ascii, run.write_double);
  // A masked write leaves nodata outside the spans, as it would in a grid of the rectangle.
  if (masked && run.row_range) g.SetOutside(run.geometry.nodata);
}

void GridOutputEngine::WriteGridIfDue(GridSlot& s, const StepEnds& ends) {
  if (GridDue(s.units_digit, ends)) Write(UnitsDigitName(s), *s.data, false, true, ends);
}

void GridOutputEngine::WriteMinMaxIfDue(GridSlot& s, const StepEnds& ends) {
  if (!ends.at_or_after_stop) return;
  if (s.write_minimum == 1 && s.min_grid)
    Write(OutputName(s.min_file_name, OutputPattern::minimum, false, 0, 0, 0, 0), *s.min_grid, false);
  if (s.write_maximum == 1 && s.max_grid)
    Write(OutputName(s.max_file_name, OutputPattern::maximum, false, 0, 0, 0, 0), *s.max_grid, false);
}

void GridOutputEngine::WriteSumIfDue(GridSlot& s, const Cells& c, const StepEnds& ends) {
  if (s.tens_digit == 0 || !s.sum_grid || !SumDue(s.tens_digit, ends)) return;
  SpanGrid& sum = *s.sum_grid;
  const bool mean = IsMeanDigit(s.tens_digit);
  if (mean) {
    const double steps = s.step_counter;
    c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
      double* v = sum[i];
      for (int j = first; j <= last; ++j)
        if (c.ZoneCell(zrow, mrow, j)) v[j] /= steps;
    });
  }
  OutputPattern p = OutputPattern::run_sum;
  if (s.tens_digit == 2 || s.tens_digit == 6) p = OutputPattern::year_sum;
  if (s.tens_digit == 3 || s.tens_digit == 7) p = OutputPattern::month_sum;
  if (s.tens_digit == 4 || s.tens_digit == 8) p = OutputPattern::day_sum;
  const StepDate& d = host_.step_;
  Write(OutputName(s.sum_file_name, p, mean, d.year, d.month, d.day, d.hour), sum, true);
  s.step_counter = 0;
  c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
    double* v = sum[i];
    for (int j = first; j <= last; ++j)
      if (c.ZoneCell(zrow, mrow, j)) v[j] = 0.0;
  });
}

void GridOutputEngine::WriteOutputStack(int n) {
  const ComponentContext& run = host_.run_;
  if (n < 1 || n > GridPool::kReportedMax || !run.pool) return;
  GridSlot& s = (*run.pool)[n];
  if (s.units_digit == 0 && s.tens_digit == 0) return;
  const StepEnds ends = Ends();
  if (!StackDue(s.units_digit, ends) || !s.stack) return;
  std::string name = s.file_name;
  const StepDate& d = host_.step_;
  if (s.units_digit == 2 || s.units_digit == 5)
    name = OutputName(s.file_name, OutputPattern::dated_stack, false, d.year, d.month, d.day, d.hour);
  host_.files_.CheckPathLength(name, "output stack");
  if (run.process == 0)
    host_.WriteStackFile(ends.at_or_after_stop ? StagedName(name) : name, *s.stack, s.layer_count, run.write_double);
}

// ---------------------------------------------------------------- the model object's operations

void modelobject::WriteOutputGrid(int slot, bool restrict_to_process) {
  output_engine_.WriteOutputGrid(slot, restrict_to_process);
}
void modelobject::WriteOutputStack(int slot) { output_engine_.WriteOutputStack(slot); }
