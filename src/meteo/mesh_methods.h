#pragma once
// State of the station-mesh methods of an interpolator (5 and 6 bilinear between the
// look-up stations of each cell, 7 and 8 the bicubic spline through the mesh), made
// once at set-up; the member functions that use it are in mesh_methods.cpp.
#include <array>
#include <memory>
#include <vector>

#include "meteo/spline_kernels.h"
#include "meteo/station_mesh_kernels.h"

struct StationMeshState {
  // Methods 5 and 6: per model cell (row * (ncols + 1) + column) the corner stations
  // upper right, upper left, lower left, lower right (0 = none). Both files of method 6
  // hold the same stations, so one look-up serves both.
  std::vector<std::array<int, 4>> corners;
  int ncols = 0;
  const std::array<int, 4>& CornersAt(int row, int col) const {
    return corners[static_cast<std::size_t>(row) * (ncols + 1) + col];
  }

  // Methods 7 and 8: the mesh, its spline, and per station file the step's node values,
  // their column second derivatives and the spline's window result.
  StationMesh mesh;
  std::unique_ptr<TSplines> spline;
  MeshMatrix values[2], second[2];
  std::vector<double> result[2];
};
