#pragma once
// Cast shadow of the terrain for one position of the sun. Rays run over the elevation
// model away from the sun along a lattice of parallel lines: every cell lies on exactly
// one ray, so a pass costs one visit per cell whatever the grid's shape, the rays are
// independent (run in parallel) and the result does not depend on the thread count.
#include <vector>

#include "framework/grid.h"

namespace shadow {

// Reused buffers of the marcher (lateral offsets along the major axis, ray entries).
struct Workspace {
  std::vector<int> offset;
  std::vector<int> entry;
  std::vector<double> height;
};

// Cells of a grid in or out of a set (1 or 0), rows and columns from 1 as in the grids;
// a byte per cell, so loops over large grids read little to tell them apart.
struct CellMask {
  int nrows = 0;
  int ncols = 0;
  std::vector<unsigned char> cells;
  const unsigned char* Row(int i) const { return cells.data() + static_cast<std::size_t>(i) * (ncols + 1); }
  bool operator()(int i, int j) const { return Row(i)[j] != 0; }
};
// The domain: cells whose zone value is not nodata.
CellMask DomainMask(const GridMatrix& zone, double nodata);

struct SunDirection {
  double azimuth = 0;    // radians from north through east
  double elevation = 0;  // radians above the horizon
};

// Marks "shadow" on every domain cell: 1 where the ray through it runs above the
// terrain, 0 where the terrain reaches it (the ray then continues from the terrain's
// height) and on the first cell of each ray, on the sun-side edge of the grid; cells
// outside the domain are never marked and do not lift a ray. Along the major axis (rows when |cos azimuth| > 1/sqrt 2, else columns)
// the ray moves one cell per step; it moves sideways by the integer error term of the
// model's line drawing (its increment floor(n * |tan|) against n, started at -floor(n/2)),
// counted from the sun-side edge of the grid, and drops by the step length times the
// tangent of the sun's elevation.
void CastShadow(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work);
// The same with the domain given by a zone grid.
void CastShadow(const GridMatrix& elevation, const GridMatrix& zone, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work);

}  // namespace shadow
