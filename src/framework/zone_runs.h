#pragma once
// The cells of a zone grid grouped by zone, as runs of neighbouring columns of one row,
// each zone's runs in row order. A sum over the cells of one zone taken in this order is
// the sum of a serial row-major pass bit for bit, since the cells of the other zones add
// nothing to it; so the zones can be summed in parallel, each by one thread, with the
// same results for any thread count.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include <omp.h>

#include "framework/cell_loop.h"
#include "framework/grid.h"
#include "framework/output_tasks.h"
#include "framework/work_stream.h"
#include "framework/zonal_statistics.h"
#include "framework/zones.h"

namespace zone_runs_detail {
// Whether the statistics tasks of a pass run one after another on the one thread of the
// run. Each zone's cells then go in one walk over every zone's runs in row order
// (ZoneRuns::ForEachRunInRowOrder), which reads the grids front to back once instead of
// once for every zone; a zone's part still gets its cells in row order, so its sums keep
// their bits.
inline bool InRowOrder() { return omp_get_max_threads() == 1; }
}  // namespace zone_runs_detail

class ZoneRuns {
 public:
  struct Run {
    int row, first, last;
  };
  // A run with its zone, for a walk over every zone's runs in row order.
  struct ZoneRun {
    int row, first, last, zone;
  };

  ZoneRuns() = default;
  // zone_of(row, column): the zone index 0..zones of a counted cell of the span, or -1.
  template <typename ZoneOf>
  ZoneRuns(const RowRange& rows, int nrows, int ncols, int zones, ZoneOf&& zone_of)
      : row_order_(zone_runs_detail::InRowOrder()) {
    std::vector<std::vector<Run>> by_zone(static_cast<std::size_t>(zones) + 1);
    std::size_t count = 0;
    const int last_row = std::min<int>(nrows, static_cast<int>(rows.size()) - 1);
    for (int i = 1; i <= last_row; ++i) {
      const RowSpan& s = rows[static_cast<std::size_t>(i)];
      const int first = std::max(s.first, 1), last = std::min(s.last, ncols);
      for (int j = first; j <= last;) {
        const int z = zone_of(i, j);
        int k = j + 1;
        while (k <= last && zone_of(i, k) == z) ++k;
        if (z >= 0 && z <= zones) {
          by_zone[static_cast<std::size_t>(z)].push_back(Run{i, j, k - 1});
          if (row_order_) in_row_order_.push_back(ZoneRun{i, j, k - 1, z});
          ++count;
          cells_ += k - j;
        }
        j = k;
      }
    }
    // Held for the whole run: no room beyond the runs.
    in_row_order_.shrink_to_fit();
    runs_.reserve(count);
    start_.reserve(by_zone.size() + 1);
    start_.push_back(0);
    for (const std::vector<Run>& runs : by_zone) {
      runs_.insert(runs_.end(), runs.begin(), runs.end());
      start_.push_back(runs_.size());
    }
  }

  bool empty() const { return start_.empty(); }
  int Zones() const { return static_cast<int>(start_.size()) - 2; }
  const Run* begin(int z) const { return runs_.data() + start_[static_cast<std::size_t>(z)]; }
  const Run* end(int z) const { return runs_.data() + start_[static_cast<std::size_t>(z) + 1]; }

  long Cells() const { return cells_; }
  // body(row, first, last, zone) for every run of every zone, each zone's runs in the
  // order of begin(zone)..end(zone). Runs made on one thread keep a list of all of them
  // in row order, which reads the grids front to back once; others go zone after zone.
  template <typename Body>
  void ForEachRunInRowOrder(Body&& body) const {
    if (row_order_) {
      for (const ZoneRun& r : in_row_order_) body(r.row, r.first, r.last, r.zone);
      return;
    }
    for (int z = 0; z <= Zones(); ++z)
      for (const Run* r = begin(z); r != end(z); ++r) body(r->row, r->first, r->last, z);
  }

  // body(z) for every zone 0..Zones(), in parallel when there are enough cells (the
  // threshold of the row loops); body
  // walks begin(z)..end(z) and must touch nothing shared with another zone. Nothing in
  // it may throw.
  template <typename Body>
  void ForEachZoneParallel(Body&& body) const {
    const int zones = Zones();
    const bool parallel = ParallelWorthIt(cells_);
    if (parallel) parallel_loops::Count();
#pragma omp parallel for schedule(dynamic) if (parallel)
    for (int z = 0; z <= zones; ++z) body(z);
  }

 private:
  std::vector<std::size_t> start_;  // runs of zone z: runs_[start_[z] .. start_[z + 1])
  std::vector<Run> runs_;
  bool row_order_ = false;
  std::vector<ZoneRun> in_row_order_;  // with row_order_
  long cells_ = 0;                     // the cells of all runs
};

// The runs of the cells a component's statistics count (those of ForEachStatisticsCell),
// each by index_of(row, column, zone code): 0..zones, or -1 for a cell of none.
template <typename IndexOf>
ZoneRuns StatisticsCellRuns(const RowRange& rows, const GridMatrix& zone, double nodata, const GridMatrix* mpi_regions,
                            double process, int zones, IndexOf&& index_of) {
  return ZoneRuns(rows, zone.nrows(), zone.ncols(), zones, [&](int i, int j) {
    const double code = zone[i][j];
    if (code == nodata || (mpi_regions && (*mpi_regions)[i][j] != process)) return -1;
    return index_of(i, j, code);
  });
}

// The same cells by zone index 0..zones.
inline ZoneRuns StatisticsRuns(const RowRange& rows, const GridMatrix& zone, const ZoneCodeMap& map, double nodata,
                               const GridMatrix* mpi_regions, double process) {
  int zones = 0;
  for (int z : map) zones = std::max(zones, z);
  return StatisticsCellRuns(rows, zone, nodata, mpi_regions, process, zones,
                            [&](int, int, double code) { return ZoneIndexOf(map, code); });
}

namespace zone_runs_detail {
// A pass's tasks deferred (OutputTasks) over the cells of `runs`: task k forms its parts
// in deferred[k]; `pending` holds until the hand-over, which keeps the parts in task order
// and then calls finish(). `deferred` and `pending` are the pass's own, which outlives it.
template <typename Finish>
void DeferKeptInTaskOrder(const char* what, int tasks, OutputTasks::Work work,
                          std::vector<std::vector<zonalstatistic::ZonePart>>& deferred, bool& pending, Finish finish,
                          const ZoneRuns& runs, int zones, std::vector<const GridMatrix*> reads,
                          bool every_zone = false) {
  if (deferred.size() < static_cast<std::size_t>(tasks)) deferred.resize(static_cast<std::size_t>(tasks));
  pending = true;
  const auto hand_over = [&deferred, &pending, finish, tasks] {
    for (int k = 0; k < tasks; ++k)
      for (zonalstatistic::ZonePart& p : deferred[static_cast<std::size_t>(k)]) p.Keep();
    pending = false;
    finish();
  };
  OutputTasks::Defer(what, tasks, std::move(work), hand_over,
                     OutputTasks::Reads{&runs, zones, std::move(reads), every_zone}, ParallelWorthIt(runs.Cells()));
}
}  // namespace zone_runs_detail

// Zone statistics fed in tasks, one for each group of statistics and zone: task (g, z)
// adds the cells of zone z, run by run in row order, to the parts of zone z of the
// statistics of group g (one statistics file, or the files that share the work of a
// cell, such as the layers of one variable), and the copier keeps the parts in task
// order. Every statistic thus gets the cells of each zone in the order of a serial
// row-major pass: its sums are those of that pass bit for bit, for any thread count,
// and the statistics files of a step are summed side by side rather than one zone per
// thread. On one thread a single task takes every group and zone, the runs of all zones
// walked once in row order (zone_runs_detail::InRowOrder), with the same sums. A group
// in which no statistic counts is left out.
template <typename Scratch = char>
class ZoneStatisticsStream {
 public:
  using Parts = std::vector<zonalstatistic::ZonePart>;
  using Group = std::vector<zonalstatistic*>;

  // adder_of(g, scratch) gives the adder of group g, scratch the calling thread's own:
  // add(parts, row, first, last) adds the cells first..last of the row (a run of one
  // zone) to parts[k], the part of that zone of groups[g][k]. A group's adder is asked for
  // once for each task and called for the task's runs in row order. No statistic is null
  // or in more than one group: the parts of two tasks of one zone would each start from
  // the sums before the pass.
  template <typename AdderOf>
  void Run(const ZoneRuns& runs, const std::vector<Group>& groups, AdderOf&& adder_of) {
    if (!SelectCounting(runs, groups)) return;
    const int zones = runs.Zones() + 1;
    const bool in_row_order = zone_runs_detail::InRowOrder();
    const int tasks = in_row_order ? 1 : static_cast<int>(active_.size()) * zones;
    // Parallel by the cells of the domain, as a row loop would be: a small basin keeps
    // to one thread however many statistics it has.
    stream_.Run(
        tasks, ParallelWorthIt(runs.Cells()),
        [&](int task, Scratch& scratch, Parts& parts) {
      if (in_row_order)
        FeedInRowOrder(runs, groups, parts, scratch, adder_of);
      else
        FeedZone(runs, groups, active_[static_cast<std::size_t>(task / zones)], task % zones, parts, scratch, adder_of);
        },
        [](int, Parts& parts) {
      for (zonalstatistic::ZonePart& p : parts) p.Keep();
    });
  }

  // The same tasks deferred (OutputTasks, `what` names them): they run while the next row
  // loop computes, or at the join, whose hand-over keeps the parts in task order and then
  // calls finish(). Nothing is deferred when nothing counts: finish() is called at once.
  // adder_of and its adders are kept until the tasks have run, so they hold what they
  // read by value or through the component, never by reference to the caller's locals;
  // `reads` names every grid they read, for the check. Scratch is each thread's own.
  template <typename AdderOf, typename Finish>
  void Defer(const char* what, const ZoneRuns& runs, const std::vector<Group>& groups, AdderOf adder_of, Finish finish,
             std::vector<const GridMatrix*> reads) {
    if (!SelectCounting(runs, groups)) {
      finish();
      return;
    }
    groups_ = groups;
    const int zones = runs.Zones() + 1;
    const ZoneRuns* r = &runs;
    if (zone_runs_detail::InRowOrder()) {
      const auto work = [this, r, adder_of](int) {
        thread_local Scratch scratch{};
        FeedInRowOrder(*r, groups_, deferred_[0], scratch, adder_of);
      };
      zone_runs_detail::DeferKeptInTaskOrder(what, 1, work, deferred_, pending_, finish, runs, zones, std::move(reads),
                                             true);
      return;
    }
    const auto work = [this, r, adder_of, zones](int task) {
      thread_local Scratch scratch{};
      FeedZone(*r, groups_, active_[static_cast<std::size_t>(task / zones)], task % zones,
               deferred_[static_cast<std::size_t>(task)], scratch, adder_of);
    };
    zone_runs_detail::DeferKeptInTaskOrder(what, static_cast<int>(active_.size()) * zones, work, deferred_, pending_,
                                           finish, runs, zones, std::move(reads));
  }

 private:
  // The groups in which a statistic counts into active_, once a deferred pass of this
  // stream is handed over; false when there are none (or no runs).
  bool SelectCounting(const ZoneRuns& runs, const std::vector<Group>& groups) {
    if (pending_) OutputTasks::Join();
    active_.clear();
    if (runs.empty()) return false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      bool counts = false;
      for (const zonalstatistic* s : groups[g]) counts = counts || s->Counts();
      if (counts) active_.push_back(static_cast<int>(g));
    }
    return !active_.empty();
  }

  // The cells of zone z to the parts of zone z of group g.
  template <typename AdderOf>
  static void FeedZone(const ZoneRuns& runs, const std::vector<Group>& groups, int g, int z, Parts& parts,
                       Scratch& scratch, const AdderOf& adder_of) {
    parts.clear();
    for (zonalstatistic* s : groups[static_cast<std::size_t>(g)]) parts.push_back(s->Part(z));
    auto add = adder_of(g, scratch);
    for (const ZoneRuns::Run* run = runs.begin(z); run != runs.end(z); ++run)
      add(parts.data(), run->row, run->first, run->last);
  }
  // The cells of every zone to the parts of every group that counts, the runs in row
  // order, each run to one group after the other: parts holds the parts of the first
  // group's zone 0, then those of its zone 1, and so on, then those of the next group.
  template <typename AdderOf>
  void FeedInRowOrder(const ZoneRuns& runs, const std::vector<Group>& groups, Parts& parts, Scratch& scratch,
                      const AdderOf& adder_of) const {
    using Adder = decltype(adder_of(0, scratch));
    struct GroupAdder {
      Adder add;
      std::size_t offset, size;  // of the group's parts of zone 0, and their number
    };
    std::vector<GroupAdder> counting;
    parts.clear();
    for (int g : active_) {
      const Group& group = groups[static_cast<std::size_t>(g)];
      counting.push_back(GroupAdder{adder_of(g, scratch), parts.size(), group.size()});
      for (int z = 0; z <= runs.Zones(); ++z)
        for (zonalstatistic* s : group) parts.push_back(s->Part(z));
    }
    runs.ForEachRunInRowOrder([&](int row, int first, int last, int zone) {
      for (GroupAdder& c : counting)
        c.add(parts.data() + c.offset + static_cast<std::size_t>(zone) * c.size, row, first, last);
    });
  }

  std::vector<int> active_;  // the groups that count, in order
  WorkStream<Scratch, Parts> stream_;
  std::vector<Group> groups_;    // those of a deferred pass
  std::vector<Parts> deferred_;  // its parts, by task
  bool pending_ = false;         // until its hand-over
};

// A statistic that counts the values of a grid, each cell with weight 1.
struct StatisticOfGrid {
  zonalstatistic* statistic;
  const GridMatrix* grid;
};

// Statistics of grids, each cell with weight 1, fed one task per zone and batch of up to
// kBatch statistics (neighbours in the list): a task walks its zone's runs once and
// adds every cell to each statistic of its batch, their chains of additions side by
// side. Each statistic still gets the cells of each zone in row order, so its sums are
// those of a serial row-major pass bit for bit, for any thread count. On one thread a
// single task takes every batch and zone, the runs of all zones walked once in row order
// (zone_runs_detail::InRowOrder). A component keeps one pass and runs it every step:
// after the first step nothing is allocated.
class GridStatisticsPass {
 public:
  static constexpr int kBatch = 4;

  // Every statistic of the list (each at most once; null ones and those that count
  // nothing are left out) gets its grid's values over the cells of the runs.
  void Run(const ZoneRuns& runs, const StatisticOfGrid* list, std::size_t count) {
    if (!SelectCounting(runs, list, count)) return;
    const int batches = static_cast<int>((active_.size() + kBatch - 1) / kBatch);
    const int zones = runs.Zones() + 1;
    const bool in_row_order = zone_runs_detail::InRowOrder();
    // Parallel by the cells of the domain, as a row loop would be: a small basin keeps
    // to one thread however many statistics it has.
    stream_.Run(
        in_row_order ? 1 : batches * zones, ParallelWorthIt(runs.Cells()),
        [&](int task, char&, Parts& parts) {
      if (in_row_order)
        FeedInRowOrder(runs, parts);
      else
        Feed(runs, task / zones, task % zones, parts);
        },
        [](int, Parts& parts) {
      for (zonalstatistic::ZonePart& p : parts) p.Keep();
    });
  }
  void Run(const ZoneRuns& runs, std::initializer_list<StatisticOfGrid> list) { Run(runs, list.begin(), list.size()); }
  void Run(const ZoneRuns& runs, const std::vector<StatisticOfGrid>& list) { Run(runs, list.data(), list.size()); }

  // The same tasks deferred (OutputTasks, `what` names them), as ZoneStatisticsStream::Defer:
  // finish() once the parts are kept, at once when nothing counts.
  template <typename Finish>
  void Defer(const char* what, const ZoneRuns& runs, const std::vector<StatisticOfGrid>& list, Finish finish) {
    if (!SelectCounting(runs, list.data(), list.size())) {
      finish();
      return;
    }
    const int batches = static_cast<int>((active_.size() + kBatch - 1) / kBatch);
    const int zones = runs.Zones() + 1;
    std::vector<const GridMatrix*> reads;
    for (const StatisticOfGrid& s : active_) reads.push_back(s.grid);
    const ZoneRuns* r = &runs;
    if (zone_runs_detail::InRowOrder()) {
      const auto work = [this, r](int) { FeedInRowOrder(*r, deferred_[0]); };
      zone_runs_detail::DeferKeptInTaskOrder(what, 1, work, deferred_, pending_, finish, runs, zones, std::move(reads),
                                             true);
      return;
    }
    const auto work = [this, r, zones](int task) {
      Feed(*r, task / zones, task % zones, deferred_[static_cast<std::size_t>(task)]);
    };
    zone_runs_detail::DeferKeptInTaskOrder(what, batches * zones, work, deferred_, pending_, finish, runs, zones,
                                           std::move(reads));
  }

 private:
  using Parts = std::vector<zonalstatistic::ZonePart>;

  // The statistics of the list that count into active_, once a deferred pass of this
  // pass is handed over; false when there are none (or no runs).
  bool SelectCounting(const ZoneRuns& runs, const StatisticOfGrid* list, std::size_t count) {
    if (pending_) OutputTasks::Join();
    active_.clear();
    if (runs.empty()) return false;
    for (std::size_t k = 0; k < count; ++k)
      if (list[k].statistic && list[k].statistic->Counts()) active_.push_back(list[k]);
    return !active_.empty();
  }

  void Feed(const ZoneRuns& runs, int batch, int z, Parts& parts) {
    const std::size_t first = static_cast<std::size_t>(batch) * kBatch;
    const std::size_t last = std::min(active_.size(), first + kBatch);
    parts.clear();
    for (std::size_t k = first; k < last; ++k) parts.push_back(active_[k].statistic->Part(z));
    const GridMatrix* grids[kBatch];
    for (std::size_t k = first; k < last; ++k) grids[k - first] = active_[k].grid;
    AddZoneOfGrids(runs, z, parts.data(), static_cast<int>(parts.size()), grids);
  }

  // Every zone's cells to the parts of every batch, the runs in row order, each run to
  // one batch after the other: parts holds the parts of the first batch's zone 0, then
  // those of its zone 1, and so on, then those of the next batch.
  void FeedInRowOrder(const ZoneRuns& runs, Parts& parts) {
    const int zones = runs.Zones() + 1;
    parts.clear();
    for (std::size_t first = 0; first < active_.size(); first += kBatch)
      for (int z = 0; z < zones; ++z)
        for (std::size_t k = first; k < std::min(active_.size(), first + kBatch); ++k)
          parts.push_back(active_[k].statistic->Part(z));
    thread_local std::vector<Counting> counting;  // by batch and zone
    counting.clear();
    for (std::size_t first = 0; first < active_.size(); first += kBatch) {
      const std::size_t last = std::min(active_.size(), first + kBatch);
      const GridMatrix* grids[kBatch];
      for (std::size_t k = first; k < last; ++k) grids[k - first] = active_[k].grid;
      for (int z = 0; z < zones; ++z)
        counting.emplace_back(parts.data() + first * static_cast<std::size_t>(zones) + z * (last - first),
                              static_cast<int>(last - first), grids);
    }
    const std::size_t batches = counting.size() / static_cast<std::size_t>(zones);
    runs.ForEachRunInRowOrder([&](int row, int first, int last, int zone) {
      for (std::size_t b = 0; b < batches; ++b)
        counting[b * static_cast<std::size_t>(zones) + static_cast<std::size_t>(zone)].AddRun(row, first, last);
    });
  }

  // The parts that count among (at most kBatch) parts of one zone, parts[k] the values of
  // grids[k] at weight 1: they take a run side by side when they share their weights,
  // else one after the other.
  struct Counting {
    zonalstatistic::ZonePart* on[kBatch];
    const GridMatrix* of[kBatch];
    int n = 0;
    bool shared = true;

    Counting(zonalstatistic::ZonePart* parts, int count, const GridMatrix* const* grids) {
      for (int k = 0; k < count && n < kBatch; ++k) {
        if (!parts[k].On()) continue;
        shared = shared && (n == 0 || parts[k].SharesWeightsWith(*on[0]));
        on[n] = &parts[k];
        of[n] = grids[k];
        ++n;
      }
    }
    void AddRun(int row, int first, int last) const {
      if (n == 0) return;
      const double* values[kBatch];
      for (int k = 0; k < n; ++k) values[k] = (*of[k])[row];
      if (shared) {
        zonalstatistic::ZonePart::AddRunOfEach(on, n, row, first, last, values);
      } else {
        for (int k = 0; k < n; ++k) zonalstatistic::ZonePart::AddRunOfEach(on + k, 1, row, first, last, values + k);
      }
    }
  };

 public:
  // The cells of zone z to count (at most kBatch) parts of that zone, parts[k] the
  // values of grids[k] at weight 1, run by run in row order: the parts that count go
  // side by side when they share their weights, else one after the other.
  static void AddZoneOfGrids(const ZoneRuns& runs, int z, zonalstatistic::ZonePart* parts, int count,
                             const GridMatrix* const* grids) {
    const Counting counting(parts, count, grids);
    if (counting.n == 0) return;
    for (const ZoneRuns::Run* r = runs.begin(z); r != runs.end(z); ++r) counting.AddRun(r->row, r->first, r->last);
  }

 private:
  std::vector<StatisticOfGrid> active_;  // the statistics that count, in list order
  WorkStream<char, Parts> stream_;
  std::vector<Parts> deferred_;  // the parts of a deferred pass, by task
  bool pending_ = false;         // until its hand-over
};

// A pass of its own for one call: the form for tests and one-off sums (a component keeps
// a GridStatisticsPass instead).
inline void AddGridsByZone(const ZoneRuns& runs, const std::vector<StatisticOfGrid>& list) {
  GridStatisticsPass pass;
  pass.Run(runs, list);
}

// A statistic of a grid by a zone grid of its own, every cell with weight 1.
struct StatisticOfZonedGrid {
  zonalstatistic* statistic;
  const GridMatrix* grid;
  const GridMatrix* zone;  // the cells of nodata count nowhere
  const ZoneCodeMap* map;  // zone grid value to zone index
};
// Every statistic of the list (each at most once) gets its grid's values cell by cell
// over the row spans, in row order: one task per statistics file, each holding the
// sums of every zone of its file apart and handing them over in list order. The sums
// are those of AddCellValue in a serial row-major pass, for any thread count.
inline void AddZonedGridsByFile(const RowRange& rows, int nrows, int ncols, double nodata,
                                const std::vector<StatisticOfZonedGrid>& list) {
  using Parts = std::vector<zonalstatistic::ZonePart>;
  WorkStream<char, Parts> stream;
  stream.Run(
      static_cast<int>(list.size()), ParallelWorthIt(SpanCells(rows, nrows)),
      [&](int k, char&, Parts& parts) {
    const StatisticOfZonedGrid& s = list[static_cast<std::size_t>(k)];
    if (!s.statistic || !s.statistic->Counts()) return;
    // A part for every zone of the working table: those beyond the statistic's
    // zones count nothing, as AddCellValue would not.
    const int zones = static_cast<int>(s.statistic->WorkingTable().size());
    for (int z = 0; z < zones; ++z) parts.push_back(s.statistic->Part(z));
    const ZoneCodeMap& map = *s.map;
    // Neighbouring cells of one zone code go to their zone's part as one run.
    ForEachRow(rows, nrows, ncols, [&](int r, int first, int last) {
      const double* z = (*s.zone)[r];
      const double* v = (*s.grid)[r];
      for (int c = first; c <= last;) {
        int end = c + 1;
        while (end <= last && z[end] == z[c]) ++end;
        const int index = z[c] == nodata ? -1 : ZoneIndexOf(map, z[c]);
        if (index >= 0 && index < zones)
          parts[static_cast<std::size_t>(index)].AddRun(r, c, end - 1, [v](int j) { return v[j]; });
        c = end;
      }
    });
      },
      [](int, Parts& parts) {
    for (zonalstatistic::ZonePart& p : parts) p.Keep();
  });
}
