#pragma once
// Arithmetic of the grids the set-up derives: cell sizes, coordinates, slope and aspect.
#include "framework/grid.h"

namespace topography {
// Degrees per radian of the slope and aspect arithmetic (not the solar geometry's value).
constexpr double kDegreesPerRadian = 57.29577951307855;
}  // namespace topography

struct SlopeAspect {
  double slope;   // degrees
  double aspect;  // degrees clockwise from north; 0 for flat cells
};

// Slope and aspect from the east-west and north-south elevation gradients
// (fx towards the east, fy towards the north).
SlopeAspect SlopeAndAspect(double fx, double fy);

enum class CellSizeFault { none, x_zero, y_zero, inconsistent };

// One domain cell of the cell-size grids: completes the ones not supplied from the others.
// x, y and a are the values of "CellSizeX", "CellSizeY" and "RelCellArea" in the cell.
CellSizeFault CompleteCellSize(bool x_supplied, bool y_supplied, bool a_supplied, double cellsize, double& x, double& y,
                               double& a);

// Mean of the valid (not nodata) neighbours of a cell within rows 1..nrows and columns 1..ncols;
// the cell is unchanged when it has none.
void FillFromNeighbours(GridMatrix& g, int row, int col, double nodata);
