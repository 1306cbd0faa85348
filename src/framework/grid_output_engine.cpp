// The grid output engine, one part per digit of the write code (see grid_output_engine.h).
#include "framework/grid_output_engine.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/cell_loop.h"
#include "framework/fatal.h"
#include "framework/grid_pool.h"
#include "framework/model_object.h"
#include "framework/output_tasks.h"
#include "framework/step_date.h"
#include "framework/storage_content_file.h"

namespace {
// Rows of a block of AccumulateAhead.
constexpr int kAheadBlockRows = 32;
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
  const FullRows* known = nullptr;  // the rows' zone cells, if known

  // A zone cell: inside the row span, valid in the zone grid and owned by this process.
  bool ZoneCell(const double* zrow, const double* mrow, int j) const {
    return zrow && zrow[j] > nodata && (!mrow || mrow[j] == process);
  }
  // Every cell of row i's span is a zone cell: the row's loops need not read the zone and
  // process rows.
  bool Full(int i) const;
  // The zone cells of row i's span as stretches of neighbouring columns, in column order,
  // if known.
  ZoneStretchView Stretches(int i) const;
  // visit(i, first, last, zone row, process row) for row i, unless its span is empty.
  template <typename Visit>
  void AtRow(int i, Visit&& visit) const {
    if (i < 1 || i > nrows) return;
    const EngineSpan sp = EngineRowSpan(ranges, i, ncols);
    if (sp.last < sp.first) return;
    const double* zrow = zone ? (*zone)[i] : nullptr;
    const double* mrow = mpi && i <= mpi->nrows() && sp.last <= mpi->ncols() ? (*mpi)[i] : nullptr;
    visit(i, sp.first, sp.last, zrow, mrow);
  }
  // Rows in parallel: every visit changes the cells of its own row only, each by itself,
  // so the grids come out the same for any thread count.
  template <typename Visit>
  void ForEachSpan(Visit&& visit) const {
    if (parallel) parallel_loops::Count();
#pragma omp parallel for schedule(static) if (parallel)
    for (int i = 1; i <= nrows; ++i) AtRow(i, visit);
  }
};

struct GridOutputEngine::FullRows {
  const RowRange* ranges;
  std::vector<RowSpan> spans;  // as they were when the flags were taken
  const GridMatrix* zone;
  const GridMatrix* mpi;
  int mpi_rows, mpi_cols;
  double nodata, process;
  int nrows, ncols;
  std::vector<unsigned char> full;  // 0..nrows
  // The zone cells of the rows that are not full: row i's stretches are
  // stretches[stretch_start[i] .. stretch_start[i + 1]).
  std::vector<std::size_t> stretch_start;  // 0..nrows + 1
  std::vector<ZoneStretch> stretches;

  bool Of(const Cells& c) const {
    if (ranges != c.ranges || zone != c.zone || mpi != c.mpi || nodata != c.nodata || process != c.process ||
        nrows != c.nrows || ncols != c.ncols || (mpi && (mpi_rows != mpi->nrows() || mpi_cols != mpi->ncols())))
      return false;
    if (!ranges) return true;
    if (spans.size() != ranges->size()) return false;
    for (std::size_t i = 0; i < spans.size(); ++i)
      if (spans[i].first != (*ranges)[i].first || spans[i].last != (*ranges)[i].last) return false;
    return true;
  }
};

bool GridOutputEngine::Cells::Full(int i) const { return known && known->full[static_cast<std::size_t>(i)]; }

GridOutputEngine::ZoneStretchView GridOutputEngine::Cells::Stretches(int i) const {
  if (!known) return {};
  const std::size_t row = static_cast<std::size_t>(i);
  const ZoneStretch* all = known->stretches.data();
  return {true, all + known->stretch_start[row], all + known->stretch_start[row + 1]};
}

GridOutputEngine::GridOutputEngine(modelobject& host) : host_(host) {}
GridOutputEngine::~GridOutputEngine() = default;

const GridOutputEngine::FullRows* GridOutputEngine::FullRowsOf(const Cells& c) {
  if (!c.zone || omp_in_parallel()) return nullptr;
  for (const auto& f : full_rows_)
    if (f->Of(c)) return f.get();
  if (full_rows_.size() >= 4) full_rows_.erase(full_rows_.begin());
  auto f = std::make_unique<FullRows>(FullRows{c.ranges,
                                               c.ranges ? *c.ranges : std::vector<RowSpan>{},
                                               c.zone,
                                               c.mpi,
                                               c.mpi ? c.mpi->nrows() : 0,
                                               c.mpi ? c.mpi->ncols() : 0,
                                               c.nodata,
                                               c.process,
                                               c.nrows,
                                               c.ncols,
                                               std::vector<unsigned char>(static_cast<std::size_t>(c.nrows) + 1, 0),
                                               std::vector<std::size_t>(static_cast<std::size_t>(c.nrows) + 2, 0),
                                               {}});
  for (int i = 0; i <= c.nrows; ++i) {
    const std::size_t row = static_cast<std::size_t>(i);
    f->stretch_start[row] = f->stretches.size();
    c.AtRow(i, [&](int r, int first, int last, const double* zrow, const double* mrow) {
      const std::size_t before = f->stretches.size();
      for (int j = first; j <= last;) {
        if (!c.ZoneCell(zrow, mrow, j)) {
          ++j;
          continue;
        }
        int k = j;
        while (k < last && c.ZoneCell(zrow, mrow, k + 1)) ++k;
        f->stretches.push_back(ZoneStretch{j, k});
        j = k + 1;
      }
      const bool all =
          f->stretches.size() == before + 1 && f->stretches[before].first == first && f->stretches[before].last == last;
      f->full[static_cast<std::size_t>(r)] = all ? 1 : 0;
      if (all) f->stretches.pop_back();  // a full row needs none
    });
  }
  f->stretch_start[static_cast<std::size_t>(c.nrows) + 1] = f->stretches.size();
  f->stretches.shrink_to_fit();
  full_rows_.push_back(std::move(f));
  return full_rows_.back().get();
}

StepEnds GridOutputEngine::Ends() const {
  const StepDate& d = host_.step_;
  return EndsOfStep(d.hour, d.day, d.month, d.year, host_.min_to_int_end_, host_.stop_date_code_);
}

StepDate GridOutputEngine::NameDate() const {
  StepDate d = host_.step_;
  if (name_hour_) d.hour = *name_hour_;
  return d;
}

std::string GridOutputEngine::UnitsDigitName(const GridSlot& s) const {
  const StepDate d = NameDate();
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

void GridOutputEngine::WriteStateGrid(int n) {
  if (!WritesOutputGrid(n)) return;
  const ComponentContext& run = host_.run_;
  const GridSlot& s = (*run.pool)[n];
  if (s.units_digit < 1 || s.units_digit > 7 || !Ends().at_or_after_stop) return;
  const std::string& name = s.outname;
  host_.files_.CheckPathLength(name, "output grid");
  if (run.process != 0) return;
  host_.WriteGridFile(StagedName(name), *s.data, run.write_ascii, run.write_double);
}

GridOutputEngine::Cells GridOutputEngine::CellsOf(const GridSlot& s, bool restrict_to_process) {
  const ComponentContext& run = host_.run_;
  if (!host_.mpi_regions_) {
    if (int k = host_.GridExists("MPIRegions")) host_.mpi_regions_ = (*run.pool)[k].data;
  }
  Cells c;
  c.ranges = run.row_range;
  c.zone = host_.Grids().OptionalZoneGrid();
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
  c.known = FullRowsOf(c);
  return c;
}

void GridOutputEngine::WriteOutputGridNamedAt(int n, std::int64_t name_hour, bool last_part_of_step,
                                              bool restrict_to_process) {
  struct Named {
    GridOutputEngine& e;
    ~Named() {
      e.name_hour_.reset();
      e.step_goes_on_ = false;
    }
  } named{*this};
  name_hour_ = name_hour;
  step_goes_on_ = !last_part_of_step;
  WriteOutputGrid(n, restrict_to_process);
}

void GridOutputEngine::WriteOutputGrid(int n, bool restrict_to_process) {
  if (!WritesOutputGrid(n)) return;
  GridSlot& s = (*host_.run_.pool)[n];
  const Cells c = CellsOf(s, restrict_to_process);
  s.step_counter += 1;
  unsigned char ahead = 0;
  if (static_cast<std::size_t>(n) < ahead_.size()) std::swap(ahead, ahead_[static_cast<std::size_t>(n)]);
  if (ahead) CheckReadAhead(n, s);
  CoverSpans(s, c.ranges);
  Accumulate(s, c, ahead);
  UpdateVegetationPeriod(s, c);
  const StepEnds ends = Ends();
  WriteGridIfDue(s, ends);
  // A part of a step before its last: the accumulators wait for the rest of the step.
  const StepEnds accumulator_ends = step_goes_on_ ? StepEnds{} : ends;
  WriteMinMaxIfDue(s, accumulator_ends);
  WriteSumIfDue(s, c, accumulator_ends);
}

struct GridOutputEngine::Accumulation {
  GridMatrix* data = nullptr;
  SpanGrid* sums = nullptr;
  SpanGrid* mn = nullptr;
  SpanGrid* mx = nullptr;
  const GridStack* stack = nullptr;
  bool range = false;
  bool first_call = false;

  bool any() const { return stack || sums || range; }
};

// What a call accumulates, less the parts done ahead of it.
GridOutputEngine::Accumulation GridOutputEngine::AccumulationOf(GridSlot& s, unsigned char skip) const {
  Accumulation a;
  const bool range = (s.write_minimum != 0 || s.write_maximum != 0) && !(skip & kRangeAhead);
  const bool sum = s.tens_digit != 0 && s.sum_grid && !(skip & kSumAhead);
  if (s.stack && (s.tens_digit != 0 || s.write_minimum != 0 || s.write_maximum != 0)) a.stack = s.stack;
  if (!a.stack && !sum && !range) return a;
  a.data = s.data;
  a.sums = sum ? s.sum_grid.get() : nullptr;
  a.range = range;
  a.mn = range && s.write_minimum ? s.min_grid.get() : nullptr;
  a.mx = range && s.write_maximum ? s.max_grid.get() : nullptr;
  a.first_call = s.accumulating == 0;
  return a;
}

void GridOutputEngine::MarkAhead(int slot, unsigned char parts) {
  if (ahead_.size() <= static_cast<std::size_t>(slot)) ahead_.resize(static_cast<std::size_t>(slot) + 1, 0);
  ahead_[static_cast<std::size_t>(slot)] |= parts;
}

struct GridOutputEngine::ReadAhead {
  Cells c;
  std::uint64_t fingerprint;
  const char* by;
};

// The zone cells' values, row by row.
std::uint64_t GridOutputEngine::FingerprintOf(const GridMatrix& g, const Cells& c) {
  OutputTasks::Fingerprint f;
  for (int i = 1; i <= c.nrows; ++i)
    c.AtRow(i, [&](int r, int first, int last, const double* zrow, const double* mrow) {
      const double* d = g[r];
      for (int j = first; j <= last; ++j)
        if (c.ZoneCell(zrow, mrow, j)) f.Add(d[j]);
    });
  return f.Value();
}

void GridOutputEngine::RecordReadAhead(int slot, const Cells& c, std::uint64_t fingerprint, const char* by) {
  if (read_ahead_.size() <= static_cast<std::size_t>(slot)) read_ahead_.resize(static_cast<std::size_t>(slot) + 1);
  read_ahead_[static_cast<std::size_t>(slot)] = std::make_unique<ReadAhead>(ReadAhead{c, fingerprint, by});
}

void GridOutputEngine::CheckReadAhead(int slot, const GridSlot& s) {
  if (static_cast<std::size_t>(slot) >= read_ahead_.size()) return;
  const std::unique_ptr<ReadAhead> r = std::move(read_ahead_[static_cast<std::size_t>(slot)]);
  if (!r || FingerprintOf(*s.data, r->c) == r->fingerprint) return;
  std::fprintf(stderr,
               "quilmrun: internal error: the grid %s (%s) of %s changed after %s added it to its accumulators, "
               "before its output call. A loop whose grids change again before their calls leaves them to the "
               "calls.\n",
               s.variable_name.c_str(), s.file_name.c_str(), host_.ModuleName().c_str(), r->by);
  std::abort();
}

bool GridOutputEngine::Ahead(int slot) const {
  return static_cast<std::size_t>(slot) < ahead_.size() && ahead_[static_cast<std::size_t>(slot)] != 0;
}

void GridOutputEngine::AccumulateRow(const Accumulation& a, const Cells& c, int i, int first, int last,
                                     const double* zrow, const double* mrow) {
  double* d = (*a.data)[i];
  if (a.stack) CopyStackRow(c, *a.stack, i, first, last, zrow, mrow, d);
  if (a.sums) AddToSumRow(c, i, first, last, zrow, mrow, d, (*a.sums)[i]);
  if (a.range)
    UpdateRangeRow(c, i, first, last, zrow, mrow, d, a.mn ? (*a.mn)[i] : nullptr, a.mx ? (*a.mx)[i] : nullptr,
                   a.first_call);
}

// The accumulators of the stack copy, the sums and the range are updated in one visit of
// each row, part after part, while the row's values are still in the cache; each part
// changes its own grid only, so the grids come out as from three passes.
void GridOutputEngine::Accumulate(GridSlot& s, const Cells& c, unsigned char skip) {
  const Accumulation a = AccumulationOf(s, skip);
  if (!a.any()) return;
  c.ForEachSpan([&](int i, int first, int last, const double* zrow, const double* mrow) {
    AccumulateRow(a, c, i, first, last, zrow, mrow);
  });
  if (a.range) s.accumulating = 1;
}

void GridOutputEngine::AccumulateAhead(const std::vector<int>& slots, bool restrict_to_process) {
  std::vector<SlotOf> list;
  list.reserve(slots.size());
  for (int n : slots) list.push_back(SlotOf{this, n});
  AccumulateAhead(list, restrict_to_process);
}

void GridOutputEngine::AccumulateAhead(const std::vector<SlotOf>& slots, bool restrict_to_process) {
  struct Entry {
    GridOutputEngine* engine;
    int slot;
    Cells c;
    Accumulation a;
  };
  std::vector<Entry> list;
  bool parallel = false;
  int nrows = 0;
  for (const SlotOf& o : slots) {
    GridOutputEngine& e = *o.engine;
    const int n = o.slot;
    if (!e.WritesOutputGrid(n) || e.Ahead(n)) continue;
    bool twice = false;
    for (const Entry& k : list) twice = twice || (k.engine == &e && k.slot == n);
    if (twice) continue;
    GridSlot& s = (*e.host_.run_.pool)[n];
    const Accumulation a = e.AccumulationOf(s, 0);
    // A stack copy changes the grid itself: its call does everything in order.
    if (a.stack || !a.any()) continue;
    list.push_back(Entry{&e, n, e.CellsOf(s, restrict_to_process), a});
    CoverSpans(s, list.back().c.ranges);
    parallel = parallel || list.back().c.parallel;
    nrows = std::max(nrows, list.back().c.nrows);
  }
  if (list.empty()) return;
  // One region for all of them, in blocks of rows: each grid's rows of a block one after
  // the other, so that every grid is read in runs long enough for the prefetcher, while
  // the block's rows of the zone grid stay in the cache from one grid to the next.
  const int blocks = (nrows + kAheadBlockRows - 1) / kAheadBlockRows;
  if (parallel) parallel_loops::Count();
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (int b = 0; b < blocks; ++b) {
    const int top = 1 + b * kAheadBlockRows, bottom = std::min(nrows, top + kAheadBlockRows - 1);
    for (const Entry& e : list)
      for (int i = top; i <= bottom; ++i)
        e.c.AtRow(i, [&](int r, int first, int last, const double* zrow, const double* mrow) {
          AccumulateRow(e.a, e.c, r, first, last, zrow, mrow);
        });
  }
  const bool checked = OutputTasks::Checking();
  for (const Entry& e : list) {
    if (e.a.range) (*e.engine->host_.run_.pool)[e.slot].accumulating = 1;
    e.engine->MarkAhead(e.slot, static_cast<unsigned char>((e.a.sums ? kSumAhead : 0) | (e.a.range ? kRangeAhead : 0)));
    if (checked) e.engine->RecordReadAhead(e.slot, e.c, FingerprintOf(*e.a.data, e.c), "AccumulateAhead");
  }
}

struct GridOutputEngine::RowSums::Summed {
  int slot;
  Cells c;
  const GridMatrix* data;
  SpanGrid* sums;
};

GridOutputEngine::RowSums::RowSums(GridOutputEngine& engine, const std::vector<int>& slots, AfterTheLoop grids,
                                   bool restrict_to_process)
    : engine_(engine), checked_(OutputTasks::Checking()) {
  if (grids == AfterTheLoop::kChangedBeforeTheWrite) return;
  int nrows = 0;
  for (int n : slots) {
    if (!engine.WritesOutputGrid(n) || engine.Ahead(n)) continue;
    bool twice = false;
    for (const Summed& e : grids_) twice = twice || e.slot == n;
    if (twice) continue;
    GridSlot& s = (*engine.host_.run_.pool)[n];
    const Accumulation a = engine.AccumulationOf(s, 0);
    if (a.stack || !a.sums) continue;
    grids_.push_back(Summed{n, engine.CellsOf(s, restrict_to_process), s.data, a.sums});
    CoverSpans(s, grids_.back().c.ranges);
    nrows = std::max(nrows, grids_.back().c.nrows);
  }
  if (!grids_.empty()) done_.assign(static_cast<std::size_t>(nrows) + 1, 0);
}

GridOutputEngine::RowSums::~RowSums() = default;

void GridOutputEngine::RowSums::AddRow(int i) const {
  if (grids_.empty() || i < 1 || static_cast<std::size_t>(i) >= done_.size()) return;
  for (const Summed& e : grids_)
    e.c.AtRow(i, [&](int r, int first, int last, const double* zrow, const double* mrow) {
      AddToSumRow(e.c, r, first, last, zrow, mrow, (*e.data)[r], (*e.sums)[r]);
    });
  done_[static_cast<std::size_t>(i)] = 1;
}

void GridOutputEngine::RowSums::Close() {
  // A row the loop passed over (no cell of it computed, say) is summed here, as the call
  // would have: the sums come out the same whichever rows the loop visits.
  for (std::size_t i = 1; i < done_.size(); ++i)
    if (!done_[i]) AddRow(static_cast<int>(i));
  for (const Summed& e : grids_) {
    engine_.MarkAhead(e.slot, kSumAhead);
    if (checked_) engine_.RecordReadAhead(e.slot, e.c, FingerprintOf(*e.data, e.c), "the loop that made it (RowSums)");
  }
  grids_.clear();
  done_.clear();
}

bool GridOutputEngine::PartsOnlySummed(int n) const {
  if (!WritesOutputGrid(n) || Ahead(n)) return false;
  const GridSlot& s = (*host_.run_.pool)[n];
  return !s.stack && s.write_minimum == 0 && s.write_maximum == 0 && s.thousands_digit == 0 &&
         !GridDue(s.units_digit, Ends());
}

GridOutputEngine::PartSums::PartSums(GridOutputEngine& engine, int slot, bool restrict_to_process)
    : engine_(engine), slot_(slot) {
  if (!engine.PartsOnlySummed(slot)) return;
  GridSlot& s = (*engine.host_.run_.pool)[slot];
  const Accumulation a = engine.AccumulationOf(s, 0);
  if (!a.sums) return;
  cells_ = std::make_unique<Cells>(engine.CellsOf(s, restrict_to_process));
  CoverSpans(s, cells_->ranges);
  data_ = s.data;
  sums_ = a.sums;
  done_.assign(static_cast<std::size_t>(cells_->nrows) + 1, 0);
  checked_ = OutputTasks::Checking();
}

GridOutputEngine::PartSums::~PartSums() = default;

void GridOutputEngine::PartSums::AddRow(int i, const double* values) const {
  if (!sums_ || i < 1 || static_cast<std::size_t>(i) >= done_.size()) return;
  cells_->AtRow(i, [&](int r, int first, int last, const double* zrow, const double* mrow) {
    AddToSumRow(*cells_, r, first, last, zrow, mrow, values, (*sums_)[r]);
  });
}

void GridOutputEngine::PartSums::RowDone(int i) const {
  if (sums_ && i >= 1 && static_cast<std::size_t>(i) < done_.size()) done_[static_cast<std::size_t>(i)] = 1;
}

void GridOutputEngine::PartSums::Close(int parts) {
  // A row the loop passed over keeps the grid's values in every part.
  for (std::size_t i = 1; i < done_.size(); ++i)
    if (!done_[i])
      for (int k = 0; k < parts; ++k) AddRow(static_cast<int>(i), (*data_)[static_cast<int>(i)]);
  std::fill(done_.begin(), done_.end(), 0);
  if (checked_ && sums_) fingerprint_ = FingerprintOf(*data_, *cells_);
}

void GridOutputEngine::PartSums::Part(std::int64_t name_hour, bool last_part_of_step) {
  if (sums_) engine_.MarkAhead(slot_, kSumAhead);
  if (sums_ && checked_)
    engine_.RecordReadAhead(slot_, *cells_, fingerprint_, "the loop that made its parts (PartSums)");
  engine_.WriteOutputGridNamedAt(slot_, name_hour, last_part_of_step);
}

// Stack copy: a stack's first value stands for the cell in the accumulators.
void GridOutputEngine::CopyStackRow(const Cells& c, const GridStack& st, int i, int first, int last, const double* zrow,
                                    const double* mrow, double* d) {
  for (int j = first; j <= last; ++j)
    if (c.ZoneCell(zrow, mrow, j)) d[j] = st.at(i, j, 1);
}

namespace {
// The first column of j..last whose value is not a zero of either sign, or last + 1.
// Blocks of 8 with one test each, then the block's cells one by one. The values of a
// block are all zeros of either sign when their bits OR-ed together are 0 but for the
// sign bit (integer operations on the whole block, which the compiler vectorises).
int FirstNonZero(const double* d, int j, int last) {
  using Bits = std::uint64_t __attribute__((vector_size(16)));  // two values' bits
  for (; j + 7 <= last; j += 8) {
    Bits b0, b1, b2, b3;
    std::memcpy(&b0, d + j, sizeof b0);
    std::memcpy(&b1, d + j + 2, sizeof b1);
    std::memcpy(&b2, d + j + 4, sizeof b2);
    std::memcpy(&b3, d + j + 6, sizeof b3);
    const Bits bits = (b0 | b1) | (b2 | b3);
    if (((bits[0] | bits[1]) << 1) != 0) break;
  }
  while (j <= last && d[j] == 0.0) ++j;
  return j;
}

// piece(from, to, zone) for the columns first..last of a row whose zone cells are the
// stretches of v: the stretches and the gaps between them in column order, clipped to
// first..last; the walk stops where piece returns false.
template <typename Piece>
void ForEachPiece(const GridOutputEngine::ZoneStretchView& v, int first, int last, Piece&& piece) {
  int j = first;
  for (const auto* s = v.begin; s != v.end && j <= last; ++s) {
    if (s->last < j) continue;
    if (s->first > j && !piece(j, std::min(s->first - 1, last), false)) return;
    const int from = std::max(s->first, j), to = std::min(s->last, last);
    if (from <= to && !piece(from, to, true)) return;
    j = s->last + 1;
  }
  if (j <= last) piece(j, last, false);
}
}  // namespace

// The first column of first..last whose sum adding the row changes, or last + 1 for none:
// before it every zone cell adds a zero and every other cell of the span holds nodata
// already (it does from the first step on). x + 0 is x for each sum x but -0, and a sum is
// never -0: it starts as +0 (made, or started anew), and a sum of two numbers is -0 only
// when both are.
int GridOutputEngine::FirstChangedColumn(const Cells& c, int i, int first, int last, const double* zrow,
                                         const double* mrow, const double* d, const double* out) {
  const double nodata = c.nodata;
  int j = first;
  if (c.Full(i)) return FirstNonZero(d, first, last);
  if (const ZoneStretchView v = c.Stretches(i); v.known) {
    // The stretches known: the zone cells' values in blocks, without the zone row.
    int changed = last + 1;
    ForEachPiece(v, first, last, [&](int from, int to, bool zone) {
      int k = from;
      if (zone) {
        k = FirstNonZero(d, from, to);
      } else {
        while (k <= to && out[k] == nodata) ++k;
      }
      if (k > to) return true;
      changed = k;
      return false;
    });
    return changed;
  }
  if (zrow && !mrow) {
    while (j <= last && (zrow[j] > nodata ? d[j] == 0.0 : out[j] == nodata)) ++j;
    return j;
  }
  while (j <= last && (c.ZoneCell(zrow, mrow, j) ? d[j] == 0.0 : out[j] == nodata)) ++j;
  return j;
}

// Tens digit: a zone cell adds its value (nodata too), any other cell of the span is nodata.
// The cells of the row before the first that changes are left as they are, unread: in a
// step many grids are zero over much of a basin (rain, melt, the radiation at night), and
// whole rows of their sums are left alone.
void GridOutputEngine::AddToSumRow(const Cells& c, int i, int row_first, int last, const double* zrow,
                                   const double* mrow, const double* d, double* out) {
  const int first = FirstChangedColumn(c, i, row_first, last, zrow, mrow, d, out);
  const double nodata = c.nodata;
  // Most rows: every span cell adds its value. Each cell's sum is its own: the loop runs
  // in vector registers (the optimised builds' cost model leaves it scalar) with every
  // sum's bits as in a scalar loop.
  if (c.Full(i)) {
#pragma omp simd
    for (int j = first; j <= last; ++j) out[j] += d[j];
    return;
  }
  if (const ZoneStretchView v = c.Stretches(i); v.known) {
    // The rows at the zone area's edge: each stretch of zone cells as a full row, the gaps
    // between them nodata.
    ForEachPiece(v, first, last, [&](int from, int to, bool zone) {
      if (zone) {
#pragma omp simd
        for (int j = from; j <= to; ++j) out[j] += d[j];
      } else {
        for (int j = from; j <= to; ++j) out[j] = nodata;
      }
      return true;
    });
    return;
  }
  // Without the stretches (a call inside a parallel region): the zone row cell by cell.
  if (zrow && !mrow) {
    for (int j = first; j <= last; ++j) out[j] = zrow[j] > nodata ? out[j] + d[j] : nodata;
    return;
  }
  for (int j = first; j <= last; ++j) out[j] = c.ZoneCell(zrow, mrow, j) ? out[j] + d[j] : nodata;
}

// Hundreds digit: the first call sets the range (nodata outside the zone), later ones
// widen it.
void GridOutputEngine::UpdateRangeRow(const Cells& c, int i, int first, int last, const double* zrow,
                                      const double* mrow, const double* d, double* lo, double* hi, bool first_call) {
  const double nodata = c.nodata;
  const bool full = c.Full(i);
  for (int j = first; j <= last; ++j) {
    const bool z = full || c.ZoneCell(zrow, mrow, j);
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
    s.VegetationStart = &host_.Grids().RequireGrid("VegetationStart" + layer);
    s.VegetationStop = &host_.Grids().RequireGrid("VegetationStop" + layer);
    s.VegetationDuration = &host_.Grids().RequireGrid("VegetationDuration" + layer);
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
  if (step_goes_on_) return;  // written and started anew at the step's last part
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
    const StepDate d = NameDate();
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
  // The writers take the accumulator's cells as a grid held over its spans, while the file
  // is written; a masked write leaves nodata outside the spans, as in a grid of the
  // rectangle.
  GridMatrix held(std::move(g));
  struct GiveBack {
    GridMatrix& from;
    SpanGrid& to;
    ~GiveBack() { to = from.ReleaseSpans(); }
  } give_back{held, g};
  if (masked)
    host_.WriteGridMatrixFile(name, held, run.write_ascii, run.write_double);
  else
    host_.WriteGridFile(name, held, run.write_ascii, run.write_double);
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
  const StepDate d = NameDate();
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
  const StepDate d = NameDate();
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

void RefuseRepeatingSumNames(DiagnosticLog& log, const GridPool& pool, const StepDate& start, const StepDate& end) {
  // Within 100 calendar years no two years share their last two digits.
  const std::int64_t years = end.year - start.year + 1;
  if (years <= 100) return;
  for (int i = 1; i < GridPool::kSlots; ++i) {
    const GridSlot& s = pool[i];
    if (s.IsFree()) continue;
    const char* sums = nullptr;
    switch (s.tens_digit) {
      case 2:
      case 6:
        sums = "yearly";
        break;
      case 3:
      case 7:
        sums = "monthly";
        break;
      case 4:
      case 8:
        sums = "daily";
        break;
      default:
        if (s.thousands_digit != 0) sums = "vegetation-period";
    }
    if (!sums) continue;
    Fatal(log, ExitCode::kSumNamesRepeat, "FATAL: write code ", s.registered_writecode, " of the grid ",
          s.variable_name, " (", s.file_name, ") makes ", sums,
          " sums, whose file names hold the year's last two digits only, but the run spans ", years,
          " calendar years (", static_cast<long>(start.year), " to ", static_cast<long>(end.year),
          "): a later year's file would overwrite an earlier one. Such sums need a run of at most 100 calendar "
          "years; split the run (a warm start continues it) or choose another write code");
  }
}
