#pragma once
// The cells of a zone grid grouped by zone, as runs of neighbouring columns of one row,
// each zone's runs in row order. A sum over the cells of one zone taken in this order is
// the sum of a serial row-major pass bit for bit, since the cells of the other zones add
// nothing to it; so the zones can be summed in parallel, each by one thread, with the
// same results for any thread count.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid.h"
#include "framework/zonal_statistics.h"
#include "framework/zones.h"

class ZoneRuns {
 public:
  struct Run {
    int row, first, last;
  };

  ZoneRuns() = default;
  // zone_of(row, column): the zone index 0..zones of a counted cell of the span, or -1.
  template <typename ZoneOf>
  ZoneRuns(const RowRange& rows, int nrows, int ncols, int zones, ZoneOf&& zone_of) {
    std::vector<std::vector<Run>> by_zone(static_cast<std::size_t>(zones) + 1);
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
          cells_ += k - j;
        }
        j = k;
      }
    }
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

  // body(z) for every zone 0..Zones(), in parallel when there are enough cells (the
  // threshold of the row loops); body
  // walks begin(z)..end(z) and must touch nothing shared with another zone. Nothing in
  // it may throw.
  template <typename Body>
  void ForEachZoneParallel(Body&& body) const {
    const int zones = Zones();
    const bool parallel = ParallelWorthIt(cells_);
#pragma omp parallel for schedule(dynamic) if (parallel)
    for (int z = 0; z <= zones; ++z) body(z);
  }

 private:
  std::vector<std::size_t> start_;  // runs of zone z: runs_[start_[z] .. start_[z + 1])
  std::vector<Run> runs_;
  long cells_ = 0;  // the cells of all runs
};

// The runs of the cells a component's statistics count (those of ForEachStatisticsCell),
// by zone index 0..zones.
inline ZoneRuns StatisticsRuns(const RowRange& rows, const GridMatrix& zone, const ZoneCodeMap& map, double nodata,
                               const GridMatrix* mpi_regions, double process) {
  int zones = 0;
  for (int z : map) zones = std::max(zones, z);
  return ZoneRuns(rows, zone.nrows(), zone.ncols(), zones, [&](int i, int j) {
    const double code = zone[i][j];
    if (code == nodata || (mpi_regions && (*mpi_regions)[i][j] != process)) return -1;
    return ZoneIndexOf(map, code);
  });
}

// A statistic that counts the values of a grid, each cell with weight 1.
struct StatisticOfGrid {
  zonalstatistic* statistic;
  const GridMatrix* grid;
};
// Every statistic of the list gets its grid's values over the cells of the runs, the
// zones in parallel: the sums of a serial pass in row order.
inline void AddGridsByZone(const ZoneRuns& runs, const std::vector<StatisticOfGrid>& list) {
  runs.ForEachZoneParallel([&](int z) {
    for (const StatisticOfGrid& s : list) {
      if (!s.statistic || !s.statistic->Counts()) continue;
      zonalstatistic::ZonePart part = s.statistic->Part(z);
      for (const ZoneRuns::Run* r = runs.begin(z); r != runs.end(z); ++r) {
        const double* v = (*s.grid)[r->row];
        part.AddRun(r->row, r->first, r->last, [v](int j) { return v[j]; });
      }
      part.Keep();
    }
  });
}
