#pragma once
// Cast shadow of the terrain for one position of the sun. A ray starts on every cell of
// the two grid edges on the sun's side and runs over the elevation model away from the
// sun; where rays cross, the later ray in start order decides the cell's mark.
#include <vector>

#include "framework/grid.h"

namespace shadow {

// Reused buffers of the marcher (sideways offsets along the major axis, the steps at
// which a ray decides a mark).
struct Workspace {
  std::vector<int> offset;
  std::vector<int> last_of_offset;
  std::vector<int> last_owned;
  std::vector<unsigned char> owns;
  std::vector<int> band_order;
};

// Cells of a grid in or out of a set (1 or 0), rows and columns from 1 as in the grids;
// a byte per cell, so loops over large grids read little to tell them apart.
struct CellMask {
  int nrows = 0;
  int ncols = 0;
  std::vector<unsigned char> cells;
  long members = -1;  // cells in the set, where known (-1: count them when needed)
  const unsigned char* Row(int i) const { return cells.data() + static_cast<std::size_t>(i) * (ncols + 1); }
  bool operator()(int i, int j) const { return Row(i)[j] != 0; }
};
// The domain: cells whose zone value is not nodata.
CellMask DomainMask(const GridMatrix& zone, double nodata);

struct SunDirection {
  double azimuth = 0;    // radians from north through east
  double elevation = 0;  // radians above the horizon
};

// Marks "shadow" on every domain cell for one position of the sun, as these rays would
// one after the other:
// - start cells, in this order: the cell on the sun-side column edge of every row, from
//   the row farthest from the sun to the row next to the sun-side row edge; then every
//   cell of the sun-side row edge, from the column edge away from the sun to the sun side;
// - along the major axis (rows when |cos azimuth| > 0.707106781, else columns) a ray
//   moves one cell per step, sideways (away from the sun) whenever its own error term,
//   started at -floor(n/2) and raised by floor(n |tan|) per step, becomes non-negative
//   (n, the cells along the major axis, then taken off); it drops by the step length
//   times the tangent of the sun's elevation (along columns only while above nodata);
// - a domain cell on the way gets 1 where the ray runs above the terrain and 0 where the
//   terrain reaches it (the ray then continues from the terrain's height); a later ray
//   overwrites the mark of an earlier one; cells outside the domain are never marked
//   and do not lift a ray; a domain cell no ray reaches (a start cell) gets 0.
// All rays follow the same sideways pattern from their start, so the ray whose mark
// stands on a cell is known beforehand: the rays run independently (in parallel) and
// each writes only the marks that stand, the same grid for any thread count.
void CastShadow(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work);
// The same marks as bytes (1 sunlit, 0 shadow) in a mask of the grid's shape: 1 byte a
// cell instead of 8, for a caller that keeps the marks of several sun positions. Cells
// no ray marks keep their value.
void CastShadow(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                const SunDirection& sun, CellMask& marks, Workspace& work);
// The same with the domain given by a zone grid.
void CastShadow(const GridMatrix& elevation, const GridMatrix& zone, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work);
// The marks of several sun positions, each into a mask of its own, cast together: the
// parts of all casts (bands of neighbouring rays, independent of one another) go out to
// the threads in one loop. Each part writes every cell it decides, a domain cell's mark
// as above and `outside` on any other, and the parts of a cast decide every cell of the
// grid once: each mask is written whole (sized to the grid where it is not), with no
// clearing before. work: one workspace for each cast, kept from call to call.
struct Cast {
  SunDirection sun;
  CellMask* marks = nullptr;
};
void CastShadows(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                 const std::vector<Cast>& casts, unsigned char outside, std::vector<Workspace>& work);

}  // namespace shadow
