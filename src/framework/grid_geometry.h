#pragma once
// Size and placement of the model grid: every grid of a run has this geometry.

struct GridGeometry {
  int ncols = 0;
  int nrows = 0;
  double xll = 0;       // x of the lower left corner
  double yll = 0;       // y of the lower left corner
  double cellsize = 0;  // in the units of the coordinates (m)
  double nodata = 0;
};
