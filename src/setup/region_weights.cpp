#include "setup/region_weights.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

double OwnRegionWeight(double distance, double r) {
  const double x = distance / (2.0 * r) + 0.5;
  return std::min(1.0, std::max(0.5, x));
}

ThreeWeights ThreeRegionWeights(double r, double d2, double d3) {
  double a = r - std::min(d2, d3);
  double b = r + d2;
  double c = r + d3;
  if (!(a > 0)) a = 1;
  if (!(b > 0)) b = 1;
  if (!(c > 0)) c = 1;
  const double cosine = std::cos(1.5707963 * std::min(a, std::min(b, c)) / r);
  const double s = (0.9 - 0.5 * cosine) / (2.0 * r);
  const double a1 = std::max(0.0, 1.0 / a - s);
  const double a2 = std::max(0.0, 1.0 / b - s);
  const double a3 = std::max(0.0, 1.0 / c - s);
  const double sum = a1 + a2 + a3;
  // Only a transition distance below one cell can make every share vanish; the
  // cell then keeps its own region rather than a 0/0.
  if (!(sum > 0)) return ThreeWeights{1.0, 0.0, 0.0};
  ThreeWeights w{a1 / sum, a2 / sum, 0.0};
  if (w.w1 + w.w2 > 1) w.w2 = 1 - w.w1;
  w.w3 = 1 - (w.w1 + w.w2);
  return w;
}

namespace {

// Sliding minimum and maximum over in[0..n-1] with the window [j-t, j+t] clipped.
void Slide(const double* in, double* out_min, double* out_max, int n, int t, std::vector<int>& qmin,
           std::vector<int>& qmax) {
  qmin.resize(static_cast<std::size_t>(n));
  qmax.resize(static_cast<std::size_t>(n));
  int hmin = 0, tmin = 0, hmax = 0, tmax = 0, next = 0;
  for (int j = 0; j < n; ++j) {
    const int hi = std::min(n - 1, j + t);
    for (; next <= hi; ++next) {
      while (tmin > hmin && in[qmin[static_cast<std::size_t>(tmin - 1)]] >= in[next]) --tmin;
      qmin[static_cast<std::size_t>(tmin++)] = next;
      while (tmax > hmax && in[qmax[static_cast<std::size_t>(tmax - 1)]] <= in[next]) --tmax;
      qmax[static_cast<std::size_t>(tmax++)] = next;
    }
    while (qmin[static_cast<std::size_t>(hmin)] < j - t) ++hmin;
    while (qmax[static_cast<std::size_t>(hmax)] < j - t) ++hmax;
    out_min[j] = in[qmin[static_cast<std::size_t>(hmin)]];
    out_max[j] = in[qmax[static_cast<std::size_t>(hmax)]];
  }
}

}  // namespace

void WindowMinMax(const GridMatrix& region, double nodata, int t, GridMatrix& minimum, GridMatrix& maximum) {
  const int nrows = region.nrows();
  const int ncols = region.ncols();
  const double inf = std::numeric_limits<double>::infinity();
#pragma omp parallel
  {
    std::vector<double> a, b, c;
    std::vector<int> q1, q2;
#pragma omp for schedule(static)
    for (int i = 1; i <= nrows; ++i) {
      const double* g = region[i];
      a.assign(static_cast<std::size_t>(ncols), 0.0);
      b = a;
      for (int j = 1; j <= ncols; ++j) a[static_cast<std::size_t>(j - 1)] = g[j] > nodata ? g[j] : inf;
      Slide(a.data(), minimum[i] + 1, b.data(), ncols, t, q1, q2);
      for (int j = 1; j <= ncols; ++j) a[static_cast<std::size_t>(j - 1)] = g[j] > nodata ? g[j] : -inf;
      Slide(a.data(), b.data(), maximum[i] + 1, ncols, t, q1, q2);
    }
#pragma omp for schedule(static)
    for (int j = 1; j <= ncols; ++j) {
      a.assign(static_cast<std::size_t>(nrows), 0.0);
      b = a;
      c = a;
      for (int i = 1; i <= nrows; ++i) a[static_cast<std::size_t>(i - 1)] = minimum[i][j];
      Slide(a.data(), b.data(), c.data(), nrows, t, q1, q2);
      for (int i = 1; i <= nrows; ++i) minimum[i][j] = b[static_cast<std::size_t>(i - 1)];
      for (int i = 1; i <= nrows; ++i) a[static_cast<std::size_t>(i - 1)] = maximum[i][j];
      Slide(a.data(), b.data(), c.data(), nrows, t, q1, q2);
      for (int i = 1; i <= nrows; ++i) maximum[i][j] = c[static_cast<std::size_t>(i - 1)];
    }
  }
}

void ComputeRegionWeights(const RegionWeightInput& in, RegionWeightOutput& out, bool shortcut) {
  const GridMatrix& zone = *in.zone;
  const GridMatrix& region = *in.region;
  const int nrows = zone.nrows();
  const int ncols = zone.ncols();
  const int n_regions = in.regions;
  const double r = in.r;
  const double nodata = in.nodata;
  // The circle never reaches beyond the grid, so a huge distance is cut to its size.
  const int t = static_cast<int>(std::min<double>(std::trunc(r), std::max(nrows, ncols)));

  GridMatrix wmin, wmax;
  if (n_regions > 1 && shortcut) {
    wmin = GridMatrix(nrows, ncols);
    wmax = GridMatrix(nrows, ncols);
    WindowMinMax(region, nodata, t, wmin, wmax);
  }

#pragma omp parallel for schedule(runtime)
  for (int i = 1; i <= nrows; ++i) {
    const RowSpan span = (*in.row_range)[static_cast<std::size_t>(i)];
    const double* z = zone[i];
    const double* own = region[i];
    double* w1 = (*out.w1)[i];
    double* r2 = n_regions > 1 ? (*out.r2)[i] : nullptr;
    double* w2 = n_regions > 1 ? (*out.w2)[i] : nullptr;
    double* r3 = n_regions > 2 ? (*out.r3)[i] : nullptr;
    double* w3 = n_regions > 2 ? (*out.w3)[i] : nullptr;
    for (int j = std::max(1, span.first); j <= span.last; ++j) {
      if (!(z[j] > nodata)) {
        w1[j] = nodata;
        if (r2) r2[j] = w2[j] = nodata;
        if (r3) r3[j] = w3[j] = nodata;
        continue;
      }
      if (n_regions == 1) {
        w1[j] = 1;
        continue;
      }
      const double rv = own[j];
      double d1 = r, d2w = r, d3w = r;  // W1, W2, W3 while searching
      double reg2 = 0, reg3 = 0;
      int p2r = i, p2c = j, p3r = i, p3c = j;
      if (!shortcut || wmin[i][j] != wmax[i][j]) {
        for (int k = std::max(1, i - t); k <= std::min(nrows, i + t); ++k) {
          const int di = i - k;
          const double rest = r * r - static_cast<double>(di) * di;
          const int h = rest > 0 ? static_cast<int>(std::min<double>(std::sqrt(rest), ncols)) : 0;
          const double* g = region[k];
          for (int l = std::max(1, j - h); l <= std::min(ncols, j + h); ++l) {
            const double q = g[l];
            if (q == rv || !(q > nodata)) continue;
            if (reg2 == 0) reg2 = q;
            const int dj = j - l;
            const double dist = std::trunc(std::sqrt(static_cast<double>(di) * di + static_cast<double>(dj) * dj));
            if (q == reg2) {
              if (d1 >= dist) {
                d1 = d2w = dist;
                p2r = k;
                p2c = l;
              }
              continue;
            }
            if (reg3 == 0) reg3 = q;
            if (q == reg3) {
              if (d3w >= dist) {
                d3w = dist;
                p3r = k;
                p3c = l;
              }
            } else if (d3w > d2w) {
              if (d3w > dist) {
                reg3 = q;
                d3w = dist;
                p3r = k;
                p3c = l;
              }
            } else if (d2w > dist) {
              reg2 = q;
              d2w = dist;
              p2r = k;
              p2c = l;
            }
          }
        }
      }
      const double x = OwnRegionWeight(d1, r);
      r2[j] = reg2;
      if (n_regions == 2) {
        w1[j] = x;
        w2[j] = 1 - x;
        continue;
      }
      r3[j] = reg3;
      if (reg3 == 0) {
        w1[j] = x;
        w3[j] = 0;
        w2[j] = reg2 > 0 ? 1 - x : 0;
        continue;
      }
      const double e2 = std::sqrt(static_cast<double>((i - p2r) * (i - p2r) + (j - p2c) * (j - p2c)));
      const double e3 = std::sqrt(static_cast<double>((i - p3r) * (i - p3r) + (j - p3c) * (j - p3c)));
      const ThreeWeights w = ThreeRegionWeights(r, e2, e3);
      w1[j] = w.w1;
      w2[j] = w.w2;
      w3[j] = w.w3;
    }
  }
}
