#pragma once
// Loops over the model domain: every row 1..nrows and, in each row, the columns of its
// RowRange span. The domain test is written once here (InDomain), the parallel form
// runs rows with schedule(runtime), and nothing inside the loop may throw or log: a
// body reports bad data to the ErrorLatch, which keeps the error of the first cell in
// row-major order (so the message does not depend on the thread count) and is reported
// through Fatal on the main thread once the loop is over.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "framework/diagnostic_log.h"
#include "framework/fatal.h"
#include "framework/grid.h"
#include "framework/grid_output_engine.h"
#include "framework/output_tasks.h"
#include "framework/step_timers.h"
#include "framework/zones.h"

// Below this many cells a parallel region costs more than it saves: waking the threads
// and handing out the rows takes longer than the work of a small basin, and on a busy
// machine a thread that lost its core holds up the whole region. Every parallel region
// of the model opens only for a loop of at least this many cells (ParallelWorthIt).
// QUILM_MIN_PARALLEL_CELLS (a whole number >= 0) sets another threshold for a run: 0
// opens every region, so that tests run the parallel code on a small basin.
constexpr long kMinCellsForParallel = 16384;
inline long MinCellsForParallel() {
  static const long threshold = [] {
    const char* text = std::getenv("QUILM_MIN_PARALLEL_CELLS");
    if (!text || !*text) return kMinCellsForParallel;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return *end == '\0' && v >= 0 ? v : kMinCellsForParallel;
  }();
  return threshold;
}
inline bool ParallelWorthIt(long cells) { return cells >= MinCellsForParallel(); }

// A pass over a whole grid that does little for each cell (reading or writing a grid
// file, copying, renumbering codes, the set-up's derived grids) does about an eighth of
// a model cell's work per cell, so its cells count an eighth each against the same
// threshold: a basin whose grid rectangle is a little above the threshold, while its
// domain is below it, runs on one thread throughout (QUILM_MIN_PARALLEL_CELLS=0 still
// opens every region).
constexpr long kLightCellsPerCell = 8;
inline bool ParallelPassWorthIt(long cells) { return cells / kLightCellsPerCell >= MinCellsForParallel(); }

// The rows of a parallel row loop go out a few at a time (schedule(runtime), with this
// as its default when OMP_SCHEDULE does not set one): one row a time puts neighbouring
// rows on different cores, which then share the cache line at every row boundary of
// every grid they write, and fetch ahead into each other's rows.
constexpr int kRowsPerHandOut = 4;
inline void UseRowSchedule() {
  static const bool given = std::getenv("OMP_SCHEDULE") != nullptr;
  if (!given) omp_set_schedule(omp_sched_dynamic, kRowsPerHandOut);
}

// Scratch space of each thread of a parallel region, each part on cache lines of its
// own (a line shared by two threads would pass between their cores at every write).
// Size it on the main thread before the region; Mine() is the calling thread's part.
template <typename T>
class PerThreadScratch {
 public:
  // Room for `count` values for each thread a region can have; keeps the old contents
  // when it is large enough already.
  void Reserve(std::size_t count) {
    constexpr std::size_t kLine = 64 / sizeof(T) > 0 ? 64 / sizeof(T) : 1;
    const std::size_t stride = (count + kLine - 1) / kLine * kLine + kLine;
    const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
    if (stride <= stride_ && threads <= threads_) return;
    stride_ = std::max(stride, stride_);
    threads_ = std::max(threads, threads_);
    data_.assign(stride_ * threads_, T{});
  }
  T* Mine() { return data_.data() + stride_ * static_cast<std::size_t>(omp_get_thread_num()); }

 private:
  std::vector<T> data_;
  std::size_t stride_ = 0;
  std::size_t threads_ = 0;
};

// A cell lies inside the model when its zone-grid value is not the nodata value.
inline bool InDomain(const double* zone_row, int column, double nodata) { return zone_row[column] != nodata; }

class ErrorLatch {
 public:
  // Keeps the error of the cell that comes first in row-major order.
  void Set(int row, int column, int code, std::string message) {
    std::vector<std::string> messages;
    messages.push_back(std::move(message));
    Set(row, column, code, std::move(messages));
  }
  // The same for an error of several log entries, written in order. `detail` is kept
  // with the error but not logged: what the caller writes elsewhere before the code
  // is passed on (a dump for another file).
  void Set(int row, int column, int code, std::vector<std::string> messages, std::string detail = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_ && (row > row_ || (row == row_ && column >= column_))) return;
    set_ = true;
    row_ = row;
    column_ = column;
    code_ = code;
    messages_ = std::move(messages);
    detail_ = std::move(detail);
  }
  bool IsSet() const { return set_; }
  int code() const { return code_; }
  const std::string& message() const {
    static const std::string kNone;
    return messages_.empty() ? kNone : messages_.front();
  }
  const std::string& detail() const { return detail_; }
  // On the main thread, after the loop: the kept messages as FATAL entries and the code.
  void ReportIfSet(DiagnosticLog& log) const {
    if (!set_) return;
    for (const std::string& m : messages_) LogEntry(log, m);
    throw code_;
  }

 private:
  std::mutex mutex_;
  bool set_ = false;
  int row_ = 0;
  int column_ = 0;
  int code_ = 0;
  std::vector<std::string> messages_;
  std::string detail_;
};

// Number of domain columns over all row spans (the loop's work).
inline long SpanCells(const RowRange& rows, int nrows) {
  long n = 0;
  const int last_row = std::min<int>(nrows, static_cast<int>(rows.size()) - 1);
  for (int i = 1; i <= last_row; ++i) {
    const RowSpan& s = rows[static_cast<std::size_t>(i)];
    if (s.last >= s.first) n += s.last - s.first + 1;
  }
  return n;
}

namespace cell_loop_detail {
inline bool Span(const RowRange& rows, int ncols, int row, int& first, int& last) {
  if (row < 1 || static_cast<std::size_t>(row) >= rows.size()) return false;
  const RowSpan& s = rows[static_cast<std::size_t>(row)];
  first = std::max(s.first, 1);
  last = std::min(s.last, ncols);
  return last >= first;
}
}  // namespace cell_loop_detail

// body(row, first, last) for every row with a span, in row order on this thread.
template <typename Body>
void ForEachRow(const RowRange& rows, int nrows, int ncols, Body&& body) {
  for (int i = 1; i <= nrows; ++i) {
    int first = 0, last = -1;
    if (cell_loop_detail::Span(rows, ncols, i, first, last)) body(i, first, last);
  }
}

// A byte per cell (rows and columns from 0) telling whether a process computes it, made
// once over the row spans from the grids that decide it; a cell loop then reads one byte
// instead of the zone and region grids. Cells outside the spans are never computed.
class ComputedCells {
 public:
  template <typename Computes>
  void Make(const RowRange& rows, int nrows, int ncols, Computes&& computes) {
    ncols_ = ncols;
    cells_.assign(static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1), 0);
    ForEachRow(rows, nrows, ncols, [&](int i, int first, int last) {
      unsigned char* row = cells_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(ncols + 1);
      for (int j = first; j <= last; ++j) row[j] = computes(i, j) ? 1 : 0;
    });
  }
  // The cells of the row spans whose zone value is not nodata and, where a region grid
  // ("MPIRegions") exists, whose region value is the process number.
  void MakeForProcess(const RowRange& rows, const GridMatrix& zone, double nodata, const GridMatrix* regions,
                      double process) {
    Make(rows, zone.nrows(), zone.ncols(),
         [&](int i, int j) { return zone[i][j] != nodata && (regions == nullptr || (*regions)[i][j] == process); });
  }
  const unsigned char* Row(int i) const {
    return cells_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(ncols_ + 1);
  }

 private:
  int ncols_ = 0;
  std::vector<unsigned char> cells_;
};

namespace cell_loop_detail {
// Runs one row's body inside a parallel region: whatever it throws becomes the row's
// latched error (an int keeps its code, anything else becomes 103).
template <typename Body>
void GuardedRow(ErrorLatch& latch, int i, Body&& body) {
  try {
    body();
  } catch (int code) {
    latch.Set(i, 0, code, "FATAL: error in grid row " + std::to_string(i));
  } catch (const std::exception& e) {
    latch.Set(i, 0, 103, std::string("FATAL: error in grid row ") + std::to_string(i) + ": " + e.what());
  } catch (...) {
    latch.Set(i, 0, 103, "FATAL: error in grid row " + std::to_string(i));
  }
}
}  // namespace cell_loop_detail

// As ForEachRow, rows in parallel (schedule(runtime)) when the domain is large enough.
// A body that throws anyway is caught inside the region and latched as its row's error
// (an int keeps its code, anything else becomes 103); the latch is reported after the
// loop, so the caller sees Fatal's message and code as from a serial loop.
template <typename Body>
void ForEachRowParallel(DiagnosticLog& log, const RowRange& rows, int nrows, int ncols, ErrorLatch& latch,
                        Body&& body) {
  const bool parallel = ParallelWorthIt(SpanCells(rows, nrows));
  if (parallel) parallel_loops::Count();
  UseRowSchedule();
  const auto row = [&](int i) {
    int first = 0, last = -1;
    if (cell_loop_detail::Span(rows, ncols, i, first, last))
      cell_loop_detail::GuardedRow(latch, i, [&] { body(i, first, last); });
  };
  if (!OutputTasks::Waiting()) {
#pragma omp parallel for schedule(runtime) if (parallel)
    for (int i = 1; i <= nrows; ++i) row(i);
  } else {
    // The output tasks deferred before the loop (OutputTasks) go first, each thread
    // taking them until none is left, then the rows: the rows, handed out a few at a
    // time, even out what the tasks, each of them long, leave uneven.
#pragma omp parallel if (parallel)
    {
      OutputTasks::Help();
#pragma omp for schedule(runtime) nowait
      for (int i = 1; i <= nrows; ++i) row(i);
    }
  }
  latch.ReportIfSet(log);
}

// Several row bodies in one parallel row loop, so that the threads meet once where each
// body's loop of its own would make them meet again: each row goes through the bodies in
// the order they were added, on one thread, while its values are in the cache. A body is
// one model's work on the row (the cells of its span) and may add the run sums of the
// grids it makes final (RowSums): those take the row right after the body, before the
// bodies after it change anything in it. A body that reads what another writes is added
// after it; bodies report bad data to the loop's latch, which Run reports as
// ForEachRowParallel does (on an error the run sums are not handed over). Bodies are
// added and run on the main thread, one pass at a time.
class RowPass {
 public:
  using Body = std::function<void(int row, int first, int last)>;
  void Add(Body body) { parts_.push_back(Part{std::move(body), nullptr}); }
  // The body with the run sums of the slots of `engine` it makes final (those not summed
  // are left to their WriteOutputGrid call, see RowSums).
  void Add(Body body, GridOutputEngine& engine, const std::vector<int>& summed) {
    parts_.push_back(Part{std::move(body), std::make_unique<GridOutputEngine::RowSums>(engine, summed)});
  }
  void Run(DiagnosticLog& log, const RowRange& rows, int nrows, int ncols, ErrorLatch& latch) {
    ForEachRowParallel(log, rows, nrows, ncols, latch, [&](int i, int first, int last) {
      for (const Part& p : parts_) {
        p.body(i, first, last);
        if (p.sums) p.sums->AddRow(i);
      }
    });
    for (Part& p : parts_)
      if (p.sums) p.sums->Close();
  }

 private:
  struct Part {
    Body body;
    std::unique_ptr<GridOutputEngine::RowSums> sums;
  };
  std::vector<Part> parts_;
};

// body(row) for every row 1..nrows of a whole grid (every column, inside the domain or
// not), a light pass: in parallel when the grid is large enough for one
// (ParallelPassWorthIt); the same rules as ForEachRowParallel.
template <typename Body>
void ForEveryRowParallel(DiagnosticLog& log, int nrows, int ncols, ErrorLatch& latch, Body&& body) {
  const bool parallel = ParallelPassWorthIt(static_cast<long>(nrows) * ncols);
  if (parallel) parallel_loops::Count();
  UseRowSchedule();
#pragma omp parallel for schedule(runtime) if (parallel)
  for (int i = 1; i <= nrows; ++i) cell_loop_detail::GuardedRow(latch, i, [&] { body(i); });
  latch.ReportIfSet(log);
}

// A loop over the domain cells (zone value not nodata): body(row, column), serial.
template <typename Body>
void ForEachDomainCell(const RowRange& rows, const GridMatrix& zone, double nodata, Body&& body) {
  ForEachRow(rows, zone.nrows(), zone.ncols(), [&](int i, int first, int last) {
    const double* z = zone[i];
    for (int j = first; j <= last; ++j)
      if (InDomain(z, j, nodata)) body(i, j);
  });
}

// The same in parallel over rows.
template <typename Body>
void ForEachDomainCellParallel(DiagnosticLog& log, const RowRange& rows, const GridMatrix& zone, double nodata,
                               ErrorLatch& latch, Body&& body) {
  ForEachRowParallel(log, rows, zone.nrows(), zone.ncols(), latch, [&](int i, int first, int last) {
    const double* z = zone[i];
    for (int j = first; j <= last; ++j)
      if (InDomain(z, j, nodata)) body(i, j);
  });
}

// Zone index of a zone-grid value through its code map (0: the value is no zone).
inline int ZoneIndexOf(const ZoneCodeMap& map, double code) {
  return code >= 0 && code < static_cast<double>(map.size()) ? map[static_cast<std::size_t>(code)] : 0;
}

// The serial statistics pass of a component: body(row, column, zone index) for every
// domain cell this process computes (where "MPIRegions" exists, the cells whose value is
// the process number), in row order, so sums do not depend on the thread count.
template <typename Body>
void ForEachStatisticsCell(const RowRange& rows, const GridMatrix& zone, const ZoneCodeMap& map, double nodata,
                           const GridMatrix* mpi_regions, double process, Body&& body) {
  ForEachRow(rows, zone.nrows(), zone.ncols(), [&](int i, int first, int last) {
    const double* z = zone[i];
    const double* mpi = mpi_regions ? (*mpi_regions)[i] : nullptr;
    for (int j = first; j <= last; ++j) {
      if (z[j] == nodata || (mpi && mpi[j] != process)) continue;
      body(i, j, ZoneIndexOf(map, z[j]));
    }
  });
}

// Cells the radiation and evapotranspiration models compute: domain cells (zone value not
// nodata) of this process's region ("MPIRegions" equal to the process number, or every
// domain cell without that grid).
struct ProcessDomain {
  const GridMatrix* zone = nullptr;
  const GridMatrix* regions = nullptr;
  double nodata = -9999;
  double process = 0;

  bool Computes(int i, int j) const {
    return (*zone)[i][j] != nodata && (regions == nullptr || (*regions)[i][j] == process);
  }
};

// body(row, first, last) over the rows in parallel, for loops that only write the cells of
// their row (fills and copies); nothing in them can fail.
template <typename Body>
void FillRowsParallel(DiagnosticLog& log, const RowRange& rows, int nrows, int ncols, Body&& body) {
  ErrorLatch latch;
  ForEachRowParallel(log, rows, nrows, ncols, latch, body);
}

// Sets a grid to nodata where `zone` holds nodata and to `inside` on every other cell,
// over the whole grid (not only the row spans). A grid held over the zone area's spans
// holds nodata outside them, where the zone grid holds it too.
inline void FillByDomain(GridMatrix& g, const GridMatrix& zone, double nodata, double inside) {
  g.SetOutside(nodata);
  for (int i = 1; i <= g.nrows(); ++i) {
    const RowSpan held = g.HeldSpan(i);
    if (held.last < held.first) continue;
    double* row = g[i];
    const double* z = zone[i];
    const RowSpan domain = zone.HeldSpan(i);  // beyond it a zone grid holds its outside value
    for (int j = held.first; j <= held.last; ++j) {
      const double v = j >= domain.first && j <= domain.last ? z[j] : zone.Outside();
      row[j] = v == nodata ? nodata : inside;
    }
  }
}
