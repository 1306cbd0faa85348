// Process-region grids. The model runs as process 0 of 1, so every valid zone cell
// belongs to process 0; the grids still exist because output and sub-models test a
// cell's "MPIRegions" value against their process number.
#include <atomic>
#include <cstring>
#include <vector>

#include "framework/cell_loop.h"
#include "setup/defltuzr.h"

namespace {
constexpr double kZero = 0.0;
}  // namespace

ProcessRegions defaultini::MakeMPIRegions() {
  const char* no_slot = "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position ";
  const GridMatrix& zone = *zone_grid_;
  const RowRange& rr = row_range_store_;

  // Three grids, each in the lowest free slot: a slot that is taken is never overwritten.
  GridMatrix* grids[3];
  const char* names[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
  const double initial[3] = {run_.geometry.nodata, 0.0, run_.geometry.nodata};
  ProvideRule rule;
  rule.no_slot_text = no_slot;
  rule.no_slot_tail = ")";
  for (int k = 0; k < 3; ++k) {
    grids[k] = Grids().Provide(GridOutput{names[k], "", 0}, rule).grid;
    grids[k]->Fill(initial[k]);
  }
  setup_grid_count_ += 3;
  GridMatrix& regions = *grids[0];
  GridMatrix& helper = *grids[1];

  // Counted per row in parallel, added in row order (whole numbers: any order would do).
  std::vector<std::int64_t> row_cells(static_cast<std::size_t>(run_.geometry.nrows) + 1, 0);
  ErrorLatch latch;
  ForEachRowParallel(log_, rr, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int i, int first, int last) {
    const double* z = zone[i];
    double* m = regions[i];
    for (int j = first; j <= last; ++j)
      if (InDomain(z, j, run_.geometry.nodata)) {
        ++row_cells[static_cast<std::size_t>(i)];
        m[j] = run_.process;
      }
  });
  std::int64_t cells = 0;
  for (std::int64_t n : row_cells) cells += n;
  LogEntry(log_, "MPI regular cells: ", static_cast<long long>(cells), "\nMPI river cells: ", 0);
  LogEntry(log_, "MPI num cells: ", static_cast<long long>(cells), " for instance: ", 0);

  // Run-length list per row: run j has its value in column 2j-1 and its length in 2j.
  // A row alternating between valid and nodata cells has more runs than fit in the
  // row; those beyond the last column are not recorded.
  std::atomic<bool> overflow{false};
  ForEachRowParallel(log_, rr, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int i, int first, int last) {
    const double* m = regions[i];
    double* h = helper[i];
    double previous = -1;
    int run = 0;
    for (int j = first; j <= last; ++j) {
      if (run == 0 || m[j] != previous) {
        ++run;
        previous = m[j];
        if (2 * run <= run_.geometry.ncols) h[2 * run - 1] = m[j];
      }
      if (2 * run <= run_.geometry.ncols)
        h[2 * run] += 1;
      else
        overflow = true;
    }
  });
  if (overflow)
    LogEntry(log_,
             "WARNING: MPIHelper: a row has more runs than columns; the runs beyond the last column are "
             "not recorded");

  // The regions and the halo are nodata beyond the zone area's spans: they hold the spans
  // only from now on. The helper's run-length lists fill the first columns of a row and
  // leave 0 in the rest: it holds those columns only.
  grids[0]->HoldOnlySpans(rr, run_.geometry.nodata);
  grids[2]->HoldOnlySpans(rr, run_.geometry.nodata);
  RowRange listed(static_cast<std::size_t>(run_.geometry.nrows) + 1, RowSpan{1, 0});
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    const double* h = helper[i];
    int last = run_.geometry.ncols;
    while (last >= 1 && std::memcmp(&h[last], &kZero, sizeof kZero) == 0) --last;
    listed[static_cast<std::size_t>(i)].last = last;
  }
  helper.HoldOnlySpans(listed, 0.0);

  // Every domain cell holds run_.process (the model runs as process 0 of 1): its count is
  // the cells counted above.
  ProcessRegions result;
  result.cells_per_process.assign(static_cast<std::size_t>(run_.process_count), 0);
  if (run_.process >= 0 && run_.process < run_.process_count)
    result.cells_per_process[static_cast<std::size_t>(run_.process)] = cells;
  process_regions_store_ = result;
  return result;
}
