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

struct SunDirection {
  double azimuth = 0;    // radians from north through east
  double elevation = 0;  // radians above the horizon
};

// Marks "shadow" on the domain cells (zone value not nodata) that a ray passes:
// 1 where the ray runs above the terrain, 0 where the terrain reaches it (the ray then
// continues from the terrain's height). The first cell of each ray, on the sun-side
// edge of the grid, is not marked; cells outside the domain are never marked and do
// not lift a ray. Along the major axis (rows when |cos azimuth| > 1/sqrt 2, else columns)
// the ray moves one cell per step; it moves sideways by the integer error term of the
// model's line drawing (its increment floor(n * |tan|) against n, started at -floor(n/2)),
// counted from the sun-side edge of the grid, and drops by the step length times the
// tangent of the sun's elevation.
void CastShadow(const GridMatrix& elevation, const GridMatrix& zone, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work);

}  // namespace shadow
