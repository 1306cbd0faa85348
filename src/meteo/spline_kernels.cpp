#include "meteo/spline_kernels.h"

#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"

void SplineSecondDerivatives(const double* x, const double* y, int lo, int hi, double* y2, double start_slope,
                             double end_slope, double* u) {
  if (hi <= lo) {
    if (hi == lo) y2[lo] = 0;
    return;
  }
  if (start_slope > 9.9e29) {
    y2[lo] = u[lo] = 0;
  } else {
    const double h = x[lo + 1] - x[lo];
    y2[lo] = -0.5;
    u[lo] = (3 / h) * ((y[lo + 1] - y[lo]) / h - start_slope);
  }
  for (int i = lo + 1; i < hi; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2;
    y2[i] = (sig - 1) / p;
    const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  double qn = 0, un = 0;
  if (end_slope <= 9.9e29) {
    const double h = x[hi] - x[hi - 1];
    qn = 0.5;
    un = (3 / h) * (end_slope - (y[hi] - y[hi - 1]) / h);
  }
  y2[hi] = (un - qn * u[hi - 1]) / (qn * y2[hi - 1] + 1);
  for (int k = hi - 1; k >= lo; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

SplineStatus SplineEvaluate(const double* x, const double* y, const double* y2, int n, double a, int& klo, int& khi,
                            double& out) {
  klo = std::clamp(klo, 0, n);
  while (klo > 0 && x[klo] > a) --klo;
  while (klo < n && x[klo + 1] <= a) ++klo;
  // At the last point itself the last segment holds: the mesh's own edge nodes have values.
  if (klo == n && n >= 2 && x[n] == a) klo = n - 1;
  khi = klo + 1;
  if (klo < 1 || khi > n) return SplineStatus::no_value;
  if (!IsSplineValue(y[klo]) || !IsSplineValue(y[khi]) || !IsSplineValue(y2[klo]) || !IsSplineValue(y2[khi]))
    return SplineStatus::no_value;
  const double h = x[khi] - x[klo];
  if (h == 0) return SplineStatus::same_abscissa;
  const double A = (x[khi] - a) / h, B = (a - x[klo]) / h;
  out = A * y[klo] + B * y[khi] + ((A * A * A - A) * y2[klo] + (B * B * B - B) * y2[khi]) * (h * h) / 6;
  return std::isfinite(out) ? SplineStatus::value : SplineStatus::no_value;
}

namespace {

// Natural splines through every run of consecutive valid values of points 1..n; the
// second derivative of a point without value is the sentinel. False, with the fault,
// when two neighbours of a run share their abscissa.
bool RunSplines(const double* x, const double* y, int n, double* y2, double* u, SplineFault& fault) {
  int i = 1;
  while (i <= n) {
    if (!IsSplineValue(y[i])) {
      y2[i++] = kSplineMissing;
      continue;
    }
    int hi = i;
    while (hi < n && IsSplineValue(y[hi + 1])) ++hi;
    for (int k = i; k < hi; ++k)
      if (x[k + 1] == x[k]) {
        fault = {x[k], x[k + 1], k, k + 1};
        return false;
      }
    SplineSecondDerivatives(x, y, i, hi, y2, 1e30, 1e30, u);
    i = hi + 1;
  }
  return true;
}

}  // namespace

TSplines::TSplines(const MeshMatrix& mesh_x, const MeshMatrix& mesh_y, const GridMatrix& cell_x,
                   const GridMatrix& cell_y, const GridMatrix& zone, double cellsize, double grid_nodata)
    : mesh_x_(mesh_x),
      mesh_y_(mesh_y),
      R_(mesh_x.rows()),
      C_(mesh_x.cols()),
      model_rows_(zone.nrows()),
      model_cols_(zone.ncols()),
      cs_(cellsize) {
  xmin_ = mesh_x(1, 1);
  for (int r = 1; r <= R_; ++r) xmin_ = std::min(xmin_, mesh_x(r, 1));
  xmax_ = mesh_x(1, C_);
  for (int r = 1; r <= R_; ++r) xmax_ = std::max(xmax_, mesh_x(r, C_));
  ymin_ = mesh_y(R_, 1);
  for (int c = 1; c <= C_; ++c) ymin_ = std::min(ymin_, mesh_y(R_, c));
  ymax_ = mesh_y(1, 1);
  for (int c = 1; c <= C_; ++c) ymax_ = std::max(ymax_, mesh_y(1, c));
  nS_ = static_cast<int>((ymax_ - ymin_) / cs_ + 0.49999) + 1;
  mS_ = static_cast<int>((xmax_ - xmin_) / cs_ + 0.49999) + 1;
  ComputeGridWindow(cell_x, cell_y, zone, grid_nodata);
  column_pos_ = MeshMatrix(nS_, C_);
  column_val_ = MeshMatrix(nS_, C_);
  const std::size_t work = static_cast<std::size_t>(std::max(R_, C_)) + 2;
  wx_.assign(work, 0);
  wy_.assign(work, 0);
  wd_.assign(work, 0);
  wu_.assign(work, 0);
}

void TSplines::ComputeGridWindow(const GridMatrix& cell_x, const GridMatrix& cell_y, const GridMatrix& zone,
                                 double grid_nodata) {
  const int nr = model_rows_, nc = model_cols_;
  const double limit = grid_nodata + 0.01;
  // Pass 1, rows in parallel: the spline node (row * (mS+1) + column) of every cell.
  cell_node_.assign(static_cast<std::size_t>(nr + 1) * (nc + 1), -1);
  std::vector<int> rmin(nr + 1, nS_), rmax(nr + 1, 1), cmin(nr + 1, mS_), cmax(nr + 1, 1);
  std::vector<char> any(nr + 1, 0);
  const bool parallel = ParallelPassWorthIt(static_cast<long>(nr) * nc);
#pragma omp parallel for schedule(runtime) if (parallel)
  for (int i = 1; i <= nr; ++i) {
    const double* z = zone[i];
    const double* xr = cell_x[i];
    const double* yr = cell_y[i];
    for (int j = 1; j <= nc; ++j) {
      if (!(z[j] > limit) || !(xr[j] > limit) || !(yr[j] > limit)) continue;
      // Cells outside the spline grid are passed over before the conversion to a node
      // (they may lie any distance away): truncated toward zero, the row offset must
      // fall in 0..nS-1 and the column offset in 0..mS-1.
      const double fr = (yr[j] - ymin_) / cs_ + 0.4999;
      const double fc = (xr[j] - xmin_) / cs_;
      if (!(fr > -1 && fr < nS_ && fc > -1 && fc < mS_)) continue;
      const int rr = nS_ - static_cast<int>(fr);
      const int cc = static_cast<int>(fc) + 1;
      cell_node_[static_cast<std::size_t>(i) * (nc + 1) + j] = rr * (mS_ + 1) + cc;
      any[i] = 1;
      rmin[i] = std::min(rmin[i], rr);
      rmax[i] = std::max(rmax[i], rr);
      cmin[i] = std::min(cmin[i], cc);
      cmax[i] = std::max(cmax[i], cc);
    }
  }
  int r0 = nS_, r1 = 1, c0 = mS_, c1 = 1;
  bool found = false;
  for (int i = 1; i <= nr; ++i) {
    if (!any[i]) continue;
    found = true;
    r0 = std::min(r0, rmin[i]);
    r1 = std::max(r1, rmax[i]);
    c0 = std::min(c0, cmin[i]);
    c1 = std::max(c1, cmax[i]);
  }
  if (!found) {
    win_rows_ = win_cols_ = 0;
    marked_start_.assign(1, 0);
    return;
  }
  row0_ = std::max(1, r0 - 1);
  col0_ = std::max(1, c0 - 1);
  win_rows_ = std::min(nS_, r1 + 1) - row0_ + 1;
  win_cols_ = std::min(mS_, c1 + 1) - col0_ + 1;
  // Pass 2, rows in parallel: node numbers become window indices.
#pragma omp parallel for schedule(runtime) if (parallel)
  for (int i = 1; i <= nr; ++i) {
    std::int32_t* row = cell_node_.data() + static_cast<std::size_t>(i) * (nc + 1);
    for (int j = 1; j <= nc; ++j) {
      if (row[j] < 0) continue;
      const int rr = row[j] / (mS_ + 1), cc = row[j] % (mS_ + 1);
      row[j] = (rr - row0_) * win_cols_ + (cc - col0_);
    }
  }
  marks_.assign(WindowSize(), 0);
  for (std::int32_t k : cell_node_)
    if (k >= 0) marks_[static_cast<std::size_t>(k)] = 1;
  marked_start_.assign(static_cast<std::size_t>(win_rows_) + 1, 0);
  marked_.clear();
  for (int g = 0; g < win_rows_; ++g) {
    marked_start_[static_cast<std::size_t>(g)] = static_cast<std::int32_t>(marked_.size());
    for (int c = 0; c < win_cols_; ++c)
      if (marks_[static_cast<std::size_t>(g) * win_cols_ + c]) marked_.push_back(c);
  }
  marked_start_[static_cast<std::size_t>(win_rows_)] = static_cast<std::int32_t>(marked_.size());
}

void TSplines::PrepareColumnSplines(const MeshMatrix& V, MeshMatrix& D) {
  SplineFault unused;
  for (int c = 1; c <= C_; ++c) {
    // Points in increasing y: mesh rows R up to 1.
    for (int i = 1; i <= R_; ++i) {
      wx_[i] = mesh_y_(R_ + 1 - i, c);
      wy_[i] = V(R_ + 1 - i, c);
    }
    // Stations of a column are 0.75..1.25 spacings apart in y: they cannot coincide.
    RunSplines(wx_.data(), wy_.data(), R_, wd_.data(), wu_.data(), unused);
    for (int i = 1; i <= R_; ++i) D(R_ + 1 - i, c) = wd_[i];
  }
}

bool TSplines::EvaluateOnGrid(const MeshMatrix& V, const MeshMatrix& D, std::vector<double>& result,
                              SplineFault& fault) {
  result.assign(WindowSize(), kSplineMissing);
  if (win_rows_ == 0) return true;
  const int last_g = row0_ + win_rows_ - 1;
  // Column splines at the height of every spline row that the window needs.
  for (int c = 1; c <= C_; ++c) {
    for (int i = 1; i <= R_; ++i) {
      wx_[i] = mesh_y_(R_ + 1 - i, c);
      wy_[i] = V(R_ + 1 - i, c);
      wd_[i] = D(R_ + 1 - i, c);
    }
    wx_[R_ + 1] = wx_[R_];
    wy_[R_ + 1] = kSplineMissing;
    wd_[R_ + 1] = kSplineMissing;
    int klo = R_, khi = R_ + 1;
    int j = std::max(1, R_ - 1);  // lower station of the bracket, in increasing-y order
    for (int g = 1; g <= last_g; ++g) {
      const double yg = ymin_ + (nS_ - g) * cs_;
      double pos = mesh_x_(R_, c);
      if (R_ >= 2) {
        while (j > 1 && wx_[j] > yg) --j;
        const int rj = R_ + 1 - j, rk = R_ - j;  // mesh rows of points j and j+1
        const double y0 = mesh_y_(rj, c), y1 = mesh_y_(rk, c);
        pos = mesh_x_(rj, c) + (mesh_x_(rk, c) - mesh_x_(rj, c)) * (yg - y0) / (y1 - y0);
      }
      column_pos_(g, c) = pos;
      double v = kSplineMissing;
      const SplineStatus s = SplineEvaluate(wx_.data(), wy_.data(), wd_.data(), R_, yg, klo, khi, v);
      if (s == SplineStatus::same_abscissa) {
        fault = {wx_[klo], wx_[khi], klo, khi};
        return false;
      }
      column_val_(g, c) = s == SplineStatus::value ? v : kSplineMissing;
    }
  }
  // Row splines through the column values, evaluated at the marked nodes only.
  for (int g = row0_; g <= last_g; ++g) {
    const std::size_t wr = static_cast<std::size_t>(g - row0_);
    const std::int32_t first = marked_start_[wr], last = marked_start_[wr + 1];
    if (first == last) continue;
    for (int c = 1; c <= C_; ++c) {
      wx_[c] = column_pos_(g, c);
      wy_[c] = column_val_(g, c);
    }
    wx_[C_ + 1] = wx_[C_];
    wy_[C_ + 1] = kSplineMissing;
    wd_[C_ + 1] = kSplineMissing;
    if (!RunSplines(wx_.data(), wy_.data(), C_, wd_.data(), wu_.data(), fault)) return false;
    int klo = 1, khi = 2;
    for (std::int32_t m = first; m < last; ++m) {
      const int cc = col0_ + marked_[static_cast<std::size_t>(m)];
      // A node of column cc collects the cells from its own x to the next node's.
      const double a = xmin_ + (cc - 1) * cs_;
      double v = kSplineMissing;
      const SplineStatus s = SplineEvaluate(wx_.data(), wy_.data(), wd_.data(), C_, a, klo, khi, v);
      if (s == SplineStatus::same_abscissa) {
        fault = {wx_[klo], wx_[khi], klo, khi};
        return false;
      }
      if (s == SplineStatus::value) result[wr * win_cols_ + static_cast<std::size_t>(cc - col0_)] = v;
    }
  }
  return true;
}
