/*
 * Does the arithmetic of derived grids one cell at a time: slope and aspect from gradients,
 * missing cell sizes from supplied ones, gaps from neighbours. The functions share no state.
 */
#include "setup/derived_grids_kernels.h"

#include <cmath>

SlopeAspect SlopeAndAspect(double fx, double fy) {
  SlopeAspect r{0.0, 0.0};
  if (fx != 0.0 || fy != 0.0) r.slope = std::atan(std::sqrt(fx * fx + fy * fy)) * topography::kDegreesPerRadian;
  // The sign of fx picks the half circle: fx = 1, fy = 0 gives 180 - 0 + 90 = 270, a cell that
  // rises to the east and faces west.
  if (fx != 0.0)
    r.aspect = 180.0 - std::atan(fy / fx) * topography::kDegreesPerRadian + 90.0 * fx / std::fabs(fx);
  else
    r.aspect = fy > 0.0 ? 180.0 : 0.0;
  return r;
}

CellSizeFault CompleteCellSize(bool xs, bool ys, bool as, double cs, double& x, double& y, double& a) {
  const double cs2 = cs * cs;
  if (xs && x == 0.0) return CellSizeFault::x_zero;
  if (xs && ys) {
    const double derived = x * y / cs2;
    if (as) {
      if (std::fabs(a - derived) > 0.00001) return CellSizeFault::inconsistent;
    } else {
      a = derived;
    }
  } else if (xs) {
    // With x = 50, a = 1 and cs = 100, y = 1 * 10000 / 50 = 200.
    y = a * cs2 / x;
  } else if (ys) {
    if (y == 0.0) return CellSizeFault::y_zero;
    x = a * cs2 / y;
  } else {
    x = y = std::sqrt(cs2 * a);
  }
  return CellSizeFault::none;
}

void FillFromNeighbours(GridMatrix& g, int row, int col, double nodata) {
  double sum = 0.0;
  int count = 0;
  for (int r = row - 1; r <= row + 1; ++r) {
    if (r < 1 || r > g.nrows()) continue;
    for (int c = col - 1; c <= col + 1; ++c) {
      if (c < 1 || c > g.ncols() || (r == row && c == col)) continue;
      const double v = g[r][c];
      if (v != nodata) {
        sum += v;
        ++count;
      }
    }
  }
  // Written in place, so a filled cell counts as a valid neighbour in later calls on the same
  // grid.
  if (count > 0) g[row][col] = sum / count;
}
