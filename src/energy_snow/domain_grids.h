#pragma once
// Cells the radiation and evapotranspiration models compute: domain cells (zone value not
// nodata) of this process's region ("MPIRegions" equal to the process number, or every
// domain cell without that grid).
#include "framework/cell_loop.h"
#include "framework/grid.h"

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
