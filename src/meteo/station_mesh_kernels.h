#pragma once
// Stations as the nodes of a roughly regular, possibly rotated mesh: its orientation,
// the four corner stations of every cell, the bilinear value between them, and the
// sorting of the stations into mesh columns. Pure functions on 1-based station arrays
// (stations 1..n); positions are in the rotated system unless said otherwise.
#include <array>
#include <vector>

#include "meteo/spline_kernels.h"

struct StationPositions {
  const double* x = nullptr;
  const double* y = nullptr;
  int n = 0;
};

// Anisotropy slope (degrees) and ratio b/a of the mesh's dominant neighbour direction,
// from unrotated coordinates: slope 0 and ratio 1 when there is no clear direction.
struct MeshOrientation {
  double slope_degrees = 0;
  double ratio = 1;
};
MeshOrientation DetectMeshOrientation(const StationPositions& s);

// The first station (file order) strictly inside x+dx1 < X < x+dx2, y+dy1 < Y < y+dy2;
// 0 when none.
int FindStationInRectangle(const StationPositions& s, double x, double y, double dx1, double dx2, double dy1,
                           double dy2);

// One step from a station to its neighbour in the mesh: 0.75..1.25 spacings along the
// direction, within 0.25 spacings across it; 0 when nothing is there, or when the step
// starts from no station (0).
enum class MeshStep { left, right, up, down };
int StepToNeighbour(const StationPositions& s, int from, MeshStep step, double gx, double gy);

// Corner stations of the mesh rectangle around a cell: upper right, upper left, lower
// left, lower right (0 = none), from the quadrant of the nearest station.
enum Corner { kUpperRight = 0, kUpperLeft = 1, kLowerLeft = 2, kLowerRight = 3 };
std::array<int, 4> ChooseLookUpStations(const StationPositions& s, double x, double y, double gx, double gy);

// Bilinear value at (x, y) between the corner stations; false where the cell must fall
// back to inverse distance weighting (a corner absent or without value, a degenerate
// rectangle). values[i] is station i's value; usable when above -nodata.
bool BilinearValue(const std::array<int, 4>& corners, const StationPositions& s, const double* values, double nodata,
                   double x, double y, double& out);

// Stations sorted into mesh columns, left to right, each from the top down.
struct StationMesh {
  int R = 0, C = 0;          // stations per column, columns
  std::vector<int> station;  // (r, c) at (r - 1) * C + (c - 1)
  MeshMatrix x, y;           // rotated coordinates of the nodes
  int StationAt(int r, int c) const { return station[static_cast<std::size_t>(r - 1) * C + (c - 1)]; }
};
// False when the columns do not all hold the same number of stations.
bool BuildStationMesh(const StationPositions& s, double gx, double gy, StationMesh& mesh);

// 1 when any of flags[1..n] is non-zero.
int AnyFlagSet(const int* flags, int n);
