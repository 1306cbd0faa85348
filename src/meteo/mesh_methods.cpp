// Interpolation methods 5 to 8 of an interpolator: the stations as the nodes of a mesh.
#include "meteo/mesh_methods.h"
#include "framework/exit_codes.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "framework/cell_loop.h"
#include "meteo/meteointerpol.h"

namespace {
bool IsMeshMethod(int m) { return m >= 5 && m <= 8; }
}  // namespace

// Applies to methods 5 to 8 and leaves the settings of the others alone. The slope and ratio found
// from the positions of the first station file replace whatever anisotropy the settings held
// before.
void meteointerpol::DetectMeshOrientation() {
  if (!IsMeshMethod(settings_.method)) return;
  const StationSet& s = stations_[0];
  const MeshOrientation o = ::DetectMeshOrientation({s.x.data(), s.y.data(), s.n});
  settings_.anisotropy_slope = o.slope_degrees;
  settings_.anisotropy_ratio = o.ratio;
}

// Starts from a new state object, so nothing of an earlier set-up survives. Methods 5 and 6 then
// need the corners and methods 7 and 8 the mesh. Both are made from station file 0 alone, so the
// second file of methods 6 and 8 must list the same stations in the same order.
void meteointerpol::PrepareStationMesh() {
  mesh_ = std::make_shared<StationMeshState>();
  const int m = settings_.method;
  if (m == 5 || m == 6) ChooseLookUpStations(m == 6 ? 2 : 1);
  if (m == 7 || m == 8) BuildStationMesh(0);
}

void meteointerpol::ChooseLookUpStations(int files) {
  StationMeshState& st = *mesh_;
  const StationSet& s = stations_[0];
  const StationPositions pos{s.X(), s.Y(), s.n};
  const double gx = mean_horizontal_distance_, gy = mean_vertical_distance_;
  st.ncols = run_.geometry.ncols;
  // One extra row and column let cells be addressed from 1. With 3 rows and 4 columns there are 4
  // * 5 = 20 entries, and cell (2, 3) is entry 2 * 5 + 3 = 13, the formula CornersAt uses.
  st.corners.assign(static_cast<std::size_t>(run_.geometry.nrows + 1) * (run_.geometry.ncols + 1),
                    std::array<int, 4>{0, 0, 0, 0});
  const double grid_nodata = run_.geometry.nodata;
  ErrorLatch latch;
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int i, int first, int last) {
    const double* z = (*zone_)[i];
    const double* x = (*work_x_)[i];
    const double* y = (*work_y_)[i];
    // Rows are worked on in parallel without a lock because a row writes to its own ncols + 1
    // entries. Cells whose zone is nodata keep the four zeros from the assign.
    std::array<int, 4>* out = st.corners.data() + static_cast<std::size_t>(i) * (run_.geometry.ncols + 1);
    for (int j = first; j <= last; ++j)
      if (z[j] != grid_nodata) out[j] = ::ChooseLookUpStations(pos, x[j], y[j], gx, gy);
  });
  // One dot per row and station file, each file's dots one entry.
  const std::string dots(static_cast<std::size_t>(run_.geometry.nrows), '.');
  LogEntry(log_, "choosing look-up-stations...", dots);
  // The second file of method 6 changes nothing but the log, as the look-up above is done once.
  for (int k = 1; k < files; ++k) LogEntry(log_, dots);
}

// Turns the stations of one file into rows and columns of nodes, checks the extent of the mesh and
// then builds the spline over it. EvaluateMeshSplines relies on all of this having been done.
void meteointerpol::BuildStationMesh(int file) {
  StationMeshState& st = *mesh_;
  const StationSet& s = stations_[static_cast<std::size_t>(file)];
  if (!::BuildStationMesh({s.X(), s.Y(), s.n}, mean_horizontal_distance_, mean_vertical_distance_, st.mesh))
    Fatal(log_, ExitCode::kStationMesh,
          "FATAL: Error converting the station coordinates into a grid:\nThe actual version of Quilm-Olt accepts "
          "only station meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas "
          "the total number of both, rows \nand columns, are each virtually unlimited\n");
  // The spline window is laid out in cells over the whole mesh: its extent must stay a
  // countable number of cells.
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int r = 1; r <= st.mesh.R; ++r)
    for (int c = 1; c <= st.mesh.C; ++c) {
      const double x = st.mesh.x(r, c), y = st.mesh.y(r, c);
      // The first node seeds the box. Starting from the zeros instead would stretch it to the
      // origin, and a mesh with large map coordinates would be refused as too wide.
      if (r == 1 && c == 1) {
        x0 = x1 = x;
        y0 = y1 = y;
      }
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  constexpr long kLargestSpan = 10000000;  // cells
  // Written as a negated "less than" so that an extent that comes out as NaN or infinite is
  // refused too. With a cell size of 100 the span must stay below 1000000000.
  if (!((x1 - x0) / run_.geometry.cellsize < kLargestSpan && (y1 - y0) / run_.geometry.cellsize < kLargestSpan))
    Fatal(log_, ExitCode::kStationMesh,
          "FATAL: Error converting the station coordinates into a grid:\nthe station mesh of ", s.file,
          " spans more than ", kLargestSpan, " cells of the model grid\n");
  st.spline = std::make_unique<TSplines>(st.mesh.x, st.mesh.y, *work_x_, *work_y_, *zone_, run_.geometry.cellsize,
                                         run_.geometry.nodata);
  // Both sets get the size of the mesh, filled with the spline's own missing marker. Method 7 uses
  // set 0 only.
  for (int k = 0; k < 2; ++k) {
    st.values[k] = MeshMatrix(st.mesh.R, st.mesh.C, kSplineMissing);
    st.second[k] = MeshMatrix(st.mesh.R, st.mesh.C, kSplineMissing);
  }
}

// Needs the mesh from BuildStationMesh. For each file the node values are filled first, then the
// second derivatives along the columns, then the grid result, since each stage reads the one
// before.
void meteointerpol::EvaluateMeshSplines() {
  StationMeshState& st = *mesh_;
  const int files = settings_.method == 8 ? 2 : 1;
  for (int k = 0; k < files; ++k) {
    const std::vector<double>& v = stations_[static_cast<std::size_t>(k)].value;
    MeshMatrix& values = st.values[k];
    for (int r = 1; r <= st.mesh.R; ++r)
      for (int c = 1; c <= st.mesh.C; ++c) {
        // StationAt gives the station number in file 0, and the same number indexes the values of
        // file 1.
        const double x = v[static_cast<std::size_t>(st.mesh.StationAt(r, c))];
        // A gap is passed on as kSplineMissing, because the spline does not know the range_ of
        // this interpolator.
        values(r, c) = range_.Valid(x) ? x : kSplineMissing;
      }
    st.spline->PrepareColumnSplines(values, st.second[k]);
    SplineFault f;
    if (!st.spline->EvaluateOnGrid(values, st.second[k], st.result[k], f)) {
      std::cout << "The two input coordinates " << f.x_lo << " (index " << f.klo << ") \n"
                << "and " << f.x_hi << " (index " << f.khi << ") for the 1-D-Splineevaluation are the same!"
                << std::endl;
      // The exit code leaves as a plain int, so a handler has to catch int and not a type derived
      // from std::exception.
      throw static_cast<int>(ExitCode::kSplineCoordinates);
    }
  }
}

// Takes the cell's corner stations with the values of the given file. When BilinearValue reports
// no result, the inverse distance value of that file stands in, with scratch for its weights.
double meteointerpol::InterpolateBilinear(int file, int row, int col, double* scratch, double x, double y) const {
  const StationSet& s = stations_[static_cast<std::size_t>(file)];
  double v = 0;
  if (BilinearValue(mesh_->CornersAt(row, col), {s.X(), s.Y(), s.n}, s.value.data(), settings_.nodata, x, y, v))
    return v;
  return IdwAt(file, x, y, scratch);
}

double meteointerpol::MeshCellValue(int row, int col, double x, double y, double z, double* scratch) const {
  const StationMeshState& st = *mesh_;
  switch (settings_.method) {
    case 5:
      return InterpolateBilinear(0, row, col, scratch, x, y);
    case 6: {
      const double v1 = InterpolateBilinear(0, row, col, scratch, x, y);
      const double v2 = InterpolateBilinear(1, row, col, scratch, x, y);
      // The first file gives the value at elevation 0 and the second the change per unit of z: 12
      // and -0.006 at z = 500 give 12 - 3 = 9. One invalid part makes the whole cell missing.
      return range_.Valid(v1) && range_.Valid(v2) ? v1 + v2 * z : range_.missing;
    }
    case 7: {
      const double s = st.spline->CellValue(st.result[0], row, col);
      return IsSplineValue(s) ? s : IdwAt(0, x, y, scratch);
    }
    default: {  // 8: each file's spline value, or its inverse distance value where it has none
      const double s1 = st.spline->CellValue(st.result[0], row, col);
      const double s2 = st.spline->CellValue(st.result[1], row, col);
      // The fallback is chosen per file, so a cell may join a spline value of one file with an
      // inverse distance value of the other.
      const double v1 = IsSplineValue(s1) ? s1 : IdwAt(0, x, y, scratch);
      const double v2 = IsSplineValue(s2) ? s2 : IdwAt(1, x, y, scratch);
      return range_.Valid(v1) && range_.Valid(v2) ? v1 + v2 * z : range_.missing;
    }
  }
}

// Serves methods 5 and 6, for which the corners are filled. Unlike MeshCellValue it takes the
// elevation from the grid cell (row, col) and not from the caller.
double meteointerpol::MeshPointValue(int row, int col, double x, double y, double* scratch) const {
  const double v1 = InterpolateBilinear(0, row, col, scratch, x, y);
  if (settings_.method == 5) return v1;
  const double v2 = InterpolateBilinear(1, row, col, scratch, x, y);
  return range_.Valid(v1) && range_.Valid(v2) ? v1 + v2 * (*elevation_)[row][col] : range_.missing;
}
