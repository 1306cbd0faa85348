#pragma once
// Natural cubic splines, and the bicubic spline through a station mesh (TSplines):
// column splines in y through every mesh column, then row splines in x through the
// column values at the height of each spline-grid row.
//
// One missing sentinel is used throughout: kSplineMissing. A mesh value, second
// derivative or spline result at or below kSplineMissing / 2 holds no value, whatever
// the section's or the grid's nodata values are.
#include <cstdint>
#include <vector>

#include "framework/grid.h"

constexpr double kSplineMissing = -1.0e30;
inline bool IsSplineValue(double v) { return v > 0.5 * kSplineMissing; }

// A 1-based R x C matrix of doubles (rows and columns 0 and R+1, C+1 exist).
class MeshMatrix {
 public:
  MeshMatrix() = default;
  MeshMatrix(int rows, int cols, double fill = 0)
      : rows_(rows), cols_(cols), data_(static_cast<std::size_t>(rows + 2) * (cols + 2), fill) {}
  double& operator()(int r, int c) { return data_[static_cast<std::size_t>(r) * (cols_ + 2) + c]; }
  double operator()(int r, int c) const { return data_[static_cast<std::size_t>(r) * (cols_ + 2) + c]; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_ = 0, cols_ = 0;
  std::vector<double> data_;
};

// Second derivatives y2[lo..hi] of the cubic spline through (x[i], y[i]), i = lo..hi.
// An end slope above 9.9e29 makes that end natural. u is scratch of hi+1 elements. The
// abscissae may come in increasing or decreasing order.
void SplineSecondDerivatives(const double* x, const double* y, int lo, int hi, double* y2, double start_slope,
                             double end_slope, double* u);

enum class SplineStatus { value, no_value, same_abscissa };

// Value at a of the spline through points 1..n (arrays 0..n+1, increasing x). klo and
// khi are the bracket of the last call, where the search starts. no_value when a lies
// outside the points or a bracketing value or second derivative is missing;
// same_abscissa when the bracketing points share their x (klo and khi say which).
SplineStatus SplineEvaluate(const double* x, const double* y, const double* y2, int n, double a, int& klo, int& khi,
                            double& out);

// Where two mesh nodes share a coordinate along a spline.
struct SplineFault {
  double x_lo = 0, x_hi = 0;
  int klo = 0, khi = 0;
};

class TSplines {
 public:
  // mesh_x, mesh_y: rotated station coordinates of the R x C mesh (row 1 at the top);
  // cell_x, cell_y: rotated cell coordinates; zone: the zone grid. Cells whose zone or
  // coordinate value is not above grid_nodata + 0.01 lie outside the model.
  TSplines(const MeshMatrix& mesh_x, const MeshMatrix& mesh_y, const GridMatrix& cell_x, const GridMatrix& cell_y,
           const GridMatrix& zone, double cellsize, double grid_nodata);

  // Second derivatives D of the column splines through the values V (kSplineMissing where
  // a station has none); each run of valid values gets its own natural spline.
  void PrepareColumnSplines(const MeshMatrix& V, MeshMatrix& D);
  // The spline at every marked node of the window into result (one value per node).
  // Returns false, with the fault, when two nodes share a coordinate along a spline.
  bool EvaluateOnGrid(const MeshMatrix& V, const MeshMatrix& D, std::vector<double>& result, SplineFault& fault);
  // The value of a model cell from a result of EvaluateOnGrid: kSplineMissing outside the
  // window or the model.
  double CellValue(const std::vector<double>& result, int row, int col) const {
    const std::int32_t k = cell_node_[static_cast<std::size_t>(row) * (model_cols_ + 1) + col];
    return k < 0 ? kSplineMissing : result[static_cast<std::size_t>(k)];
  }
  std::size_t WindowSize() const { return static_cast<std::size_t>(win_rows_) * win_cols_; }

  // Spline grid: nS rows, mS columns of size cs from (xmin, ymin); window rows and columns.
  int nS() const { return nS_; }
  int mS() const { return mS_; }
  double xmin() const { return xmin_; }
  double ymin() const { return ymin_; }
  int window_row_first() const { return row0_; }
  int window_row_last() const { return row0_ + win_rows_ - 1; }
  int window_col_first() const { return col0_; }
  int window_col_last() const { return col0_ + win_cols_ - 1; }

 private:
  void ComputeGridWindow(const GridMatrix& cell_x, const GridMatrix& cell_y, const GridMatrix& zone,
                         double grid_nodata);

  const MeshMatrix& mesh_x_;
  const MeshMatrix& mesh_y_;
  int R_ = 0, C_ = 0;
  int model_rows_ = 0, model_cols_ = 0;
  double cs_ = 0;
  double xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
  int nS_ = 0, mS_ = 0;
  int row0_ = 1, col0_ = 1, win_rows_ = 0, win_cols_ = 0;
  std::vector<std::uint16_t> marks_;        // per window node: some model cell uses it
  std::vector<std::int32_t> cell_node_;     // per model cell: its window node, -1 for none
  std::vector<std::int32_t> marked_;        // per window row: marked window columns, listed
  std::vector<std::int32_t> marked_start_;  // per window row: start in marked_
  MeshMatrix column_pos_, column_val_;      // per spline row g and mesh column c
  std::vector<double> wx_, wy_, wd_, wu_;   // work arrays of one column or row (0..max(R,C)+1)
};
