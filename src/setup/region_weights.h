#pragma once
// Blending weights of neighbouring regions: for every domain cell the weight of its
// own region and of up to two other regions found within the transition distance.
// Pure arithmetic on grids; no pool, no log, no files.
#include "framework/grid.h"
#include "framework/zones.h"

struct RegionWeightInput {
  const GridMatrix* zone = nullptr;
  const GridMatrix* region = nullptr;  // nodata outside the domain
  const RowRange* row_range = nullptr;
  double nodata = -9999;
  int regions = 1;  // number of regions N
  double r = 0;     // transition distance in cells
};

// W1 always; R2 and W2 when N > 1; R3 and W3 when N > 2 (others may be null).
struct RegionWeightOutput {
  GridMatrix* w1 = nullptr;
  GridMatrix* r2 = nullptr;
  GridMatrix* w2 = nullptr;
  GridMatrix* r3 = nullptr;
  GridMatrix* w3 = nullptr;
};

// Own weight from the whole-cell distance D to the nearest cell of the neighbour
// region: 0.5 at the border, 1 at distance r.
double OwnRegionWeight(double distance, double r);

struct ThreeWeights {
  double w1, w2, w3;
};
// Weights when two other regions lie within the circle, at exact distances d2 and d3 (cells).
ThreeWeights ThreeRegionWeights(double r, double d2, double d3);

// Fills the output grids over the row spans; rows run in parallel. With two region
// values the distance to the other one comes from a distance transform: the cost is
// that of a few passes over the grid, whatever r. With more, a cell whose square
// window of half-width trunc(r) holds no other region is settled without a search,
// and the others walk the runs of equal values of the circle's rows (a run settled by
// binary searches) up to the rows beyond the nearest distances still open. All give
// the numbers of the cell-by-cell search; shortcut false runs that search everywhere
// (the reference of the tests).
void ComputeRegionWeights(const RegionWeightInput& in, RegionWeightOutput& out, bool shortcut = true);

// Minimum and maximum of the valid (greater than nodata) cells of region in the
// square window of half-width t around every cell; +inf / -inf where none.
void WindowMinMax(const GridMatrix& region, double nodata, int t, GridMatrix& minimum, GridMatrix& maximum);
