#include "setup/region_weights.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "framework/cell_loop.h"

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

// Squared distance of a cell offset, exact in double: a region 46,341 cells away
// overflows an int square.
inline double SquaredCells(int di, int dj) {
  return static_cast<double>(di) * static_cast<double>(di) + static_cast<double>(dj) * static_cast<double>(dj);
}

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
  const bool parallel = ParallelPassWorthIt(static_cast<long>(nrows) * ncols);
#pragma omp parallel if (parallel)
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

namespace {

// What the circle search leaves for one cell: W1 as the truncated distance to the
// nearest cell of R2, the neighbour codes and the remembered positions P2, P3.
struct CircleResult {
  double d1, reg2, reg3;
  int p2r, p2c, p3r, p3c;
};

// The search of the circle around (i, j) in row order, exactly as the weights are
// defined: the first other region met is R2, the next R3, and a region other than
// both replaces whichever of them is farther.
CircleResult SearchCircle(const GridMatrix& region, double nodata, double r, int t, int i, int j) {
  const int nrows = region.nrows();
  const int ncols = region.ncols();
  const double rv = region[i][j];
  double d1 = r, d2w = r, d3w = r;  // W1, W2, W3 while searching
  CircleResult c{r, 0, 0, i, j, i, j};
  for (int k = std::max(1, i - t); k <= std::min(nrows, i + t); ++k) {
    const int di = i - k;
    const double rest = r * r - static_cast<double>(di) * di;
    const int h = rest > 0 ? static_cast<int>(std::min<double>(std::sqrt(rest), ncols)) : 0;
    const double* g = region[k];
    for (int l = std::max(1, j - h); l <= std::min(ncols, j + h); ++l) {
      const double q = g[l];
      if (q == rv || !(q > nodata)) continue;
      if (c.reg2 == 0) c.reg2 = q;
      const double dist = std::trunc(std::sqrt(SquaredCells(di, j - l)));
      if (q == c.reg2) {
        if (d1 >= dist) {
          d1 = d2w = dist;
          c.p2r = k;
          c.p2c = l;
        }
        continue;
      }
      if (c.reg3 == 0) c.reg3 = q;
      if (q == c.reg3) {
        if (d3w >= dist) {
          d3w = dist;
          c.p3r = k;
          c.p3c = l;
        }
      } else if (d3w > d2w) {
        if (d3w > dist) {
          c.reg3 = q;
          d3w = dist;
          c.p3r = k;
          c.p3c = l;
        }
      } else if (d2w > dist) {
        c.reg2 = q;
        d2w = dist;
        c.p2r = k;
        c.p2c = l;
      }
    }
  }
  c.d1 = d1;
  return c;
}

// The runs of equal valid values of every row. The search only ever acts on cells of
// other regions, and along a run of one value the truncated distance falls and then
// rises, so a run is settled by two binary searches instead of cell by cell.
class RowRuns {
 public:
  struct Run {
    int first, last;
    double value;
  };
  RowRuns(const GridMatrix& region, double nodata) : start_(static_cast<std::size_t>(region.nrows()) + 2, 0) {
    for (int i = 1; i <= region.nrows(); ++i) {
      start_[static_cast<std::size_t>(i)] = runs_.size();
      const double* g = region[i];
      for (int j = 1; j <= region.ncols(); ++j) {
        if (!(g[j] > nodata)) continue;
        if (!runs_.empty() && runs_.size() > start_[static_cast<std::size_t>(i)] && runs_.back().last == j - 1 &&
            runs_.back().value == g[j]) {
          runs_.back().last = j;
        } else {
          runs_.push_back(Run{j, j, g[j]});
        }
      }
    }
    start_[static_cast<std::size_t>(region.nrows()) + 1] = runs_.size();
  }
  const Run* begin(int row) const { return runs_.data() + start_[static_cast<std::size_t>(row)]; }
  const Run* end(int row) const { return runs_.data() + start_[static_cast<std::size_t>(row) + 1]; }

 private:
  std::vector<Run> runs_;
  std::vector<std::size_t> start_;
};

// The circle search of SearchCircle over the runs: the same cells in the same order
// meet the same comparisons, so the result is the same to the bit.
CircleResult SearchRuns(const RowRuns& runs, int nrows, int ncols, double r, int t, int i, int j, double rv) {
  double d1 = r, d2w = r, d3w = r;
  CircleResult c{r, 0, 0, i, j, i, j};
  for (int k = std::max(1, i - t); k <= std::min(nrows, i + t); ++k) {
    if (c.reg2 != 0 && c.reg3 != 0) {
      // Both neighbours are known: only a cell nearer than the largest of W1, W2, W3
      // can change anything, and no cell is nearer than its row.
      const double reach = std::max(d1, std::max(d2w, d3w));
      if (k - i > reach) break;
      if (i - k > reach) {
        k = i - static_cast<int>(std::floor(std::min<double>(reach, nrows))) - 1;
        continue;
      }
    }
    const int di = i - k;
    const double rest = r * r - static_cast<double>(di) * di;
    const int h = rest > 0 ? static_cast<int>(std::min<double>(std::sqrt(rest), ncols)) : 0;
    const int lo = std::max(1, j - h), hi = std::min(ncols, j + h);
    auto dist = [&](int l) { return std::trunc(std::sqrt(SquaredCells(di, j - l))); };
    // Along [a, b] the distance falls up to m = the column nearest j and rises after it.
    auto last_at_most = [&](int m, int b, double v) {  // last l in [m, b] with dist <= v (dist(m) <= v)
      while (m < b) {
        const int mid = m + (b - m + 1) / 2;
        if (dist(mid) <= v)
          m = mid;
        else
          b = mid - 1;
      }
      return m;
    };
    auto first_below = [&](int a, int m, double v) {  // first l in [a, m] with dist < v (dist(m) < v)
      while (a < m) {
        const int mid = a + (m - a) / 2;
        if (dist(mid) < v)
          m = mid;
        else
          a = mid + 1;
      }
      return a;
    };
    const RowRuns::Run* run =
        std::lower_bound(runs.begin(k), runs.end(k), lo, [](const RowRuns::Run& x, int col) { return x.last < col; });
    for (; run != runs.end(k) && run->first <= hi; ++run) {
      const double q = run->value;
      if (q == rv) continue;
      int a = std::max(run->first, lo);
      const int b = std::min(run->last, hi);
      if (c.reg2 == 0) c.reg2 = q;
      while (a <= b) {
        const int m = std::min(std::max(j, a), b);
        const double least = dist(m);
        if (q == c.reg2) {  // every cell with dist <= W1 updates: the last of the least wins
          if (least <= d1) {
            d1 = d2w = least;
            c.p2r = k;
            c.p2c = last_at_most(m, b, least);
          }
          break;
        }
        if (c.reg3 == 0) c.reg3 = q;
        if (q == c.reg3) {
          if (least <= d3w) {
            d3w = least;
            c.p3r = k;
            c.p3c = last_at_most(m, b, least);
          }
          break;
        }
        // A third other region takes the place of the farther one at its first cell
        // nearer than that; the rest of the run then belongs to the region it replaced.
        const bool replaces_third = d3w > d2w;
        const double limit = replaces_third ? d3w : d2w;
        if (!(least < limit)) break;
        const int l = first_below(a, m, limit);
        if (replaces_third) {
          c.reg3 = q;
          d3w = dist(l);
          c.p3r = k;
          c.p3c = l;
        } else {
          c.reg2 = q;
          d2w = dist(l);
          c.p2r = k;
          c.p2c = l;
        }
        a = l + 1;
      }
    }
  }
  c.d1 = d1;
  return c;
}

constexpr double kFar = std::numeric_limits<double>::infinity();

// Squared distance of every cell to the nearest cell holding values[m] (kFar where the
// grid holds none), into out[m], for m = 0 and 1: per row the nearest column by two
// sweeps, then per column the lower envelope of parabolas (an exact Euclidean distance
// transform). Integer squares below 2^53 are exact in double. Both values go through the
// same passes, each as alone.
void SquaredDistancesTo(const GridMatrix& region, const double (&values)[2], GridMatrix* const (&out)[2]) {
  const int nrows = region.nrows();
  const int ncols = region.ncols();
  const bool parallel = ParallelPassWorthIt(static_cast<long>(nrows) * ncols);
#pragma omp parallel for schedule(static) if (parallel)
  for (int i = 1; i <= nrows; ++i) {
    const double* g = region[i];
    for (int m = 0; m < 2; ++m) {
      const double value = values[m];
      double* o = (*out[m])[i];
      int last = -1;
      for (int j = 1; j <= ncols; ++j) {
        if (g[j] == value) last = j;
        o[j] = last < 0 ? kFar : static_cast<double>(j - last);
      }
      last = -1;
      for (int j = ncols; j >= 1; --j) {
        if (g[j] == value) last = j;
        if (last >= 0 && static_cast<double>(last - j) < o[j]) o[j] = static_cast<double>(last - j);
        if (o[j] != kFar) o[j] *= o[j];
      }
    }
  }
  // Columns in blocks of kBlock side by side, so that a row's part of a block is read
  // and written as one piece instead of a cache line per cell; each column of a block
  // goes through the same steps as alone.
  constexpr int kBlock = 8;
  const int blocks = (ncols + kBlock - 1) / kBlock;
  const std::size_t length = static_cast<std::size_t>(nrows) + 1;
#pragma omp parallel if (parallel)
  {
    std::vector<double> column_in(length * kBlock), column_out(length * kBlock), z(length + 1);
    std::vector<int> v(length);
#pragma omp for schedule(static)
    for (long item = 0; item < 2L * blocks; ++item) {
      GridMatrix& grid = *out[item % 2];
      const int b = static_cast<int>(item / 2);
      const int j0 = 1 + b * kBlock, width = std::min(kBlock, ncols - j0 + 1);
      for (int q = 1; q <= nrows; ++q) {
        const double* row = grid[q] + j0;
        for (int k = 0; k < width; ++k)
          column_in[static_cast<std::size_t>(k) * length + static_cast<std::size_t>(q)] = row[k];
      }
      for (int k = 0; k < width; ++k) {
        const double* f = column_in.data() + static_cast<std::size_t>(k) * length;
        double* g = column_out.data() + static_cast<std::size_t>(k) * length;
        int hull = -1;  // index of the last parabola in v
        for (int q = 1; q <= nrows; ++q) {
          if (f[q] == kFar) continue;
          const double fq = f[q] + static_cast<double>(q) * q;
          double s = 0;
          while (hull >= 0) {
            const int p = v[static_cast<std::size_t>(hull)];
            s = (fq - (f[p] + static_cast<double>(p) * p)) / (2.0 * (q - p));
            if (s > z[static_cast<std::size_t>(hull)]) break;
            --hull;
          }
          ++hull;
          v[static_cast<std::size_t>(hull)] = q;
          z[static_cast<std::size_t>(hull)] = hull == 0 ? -kFar : s;
        }
        int at = 0;
        for (int q = 1; q <= nrows; ++q) {
          if (hull < 0) {
            g[q] = kFar;
            continue;
          }
          while (at < hull && z[static_cast<std::size_t>(at) + 1] < q) ++at;
          const int p = v[static_cast<std::size_t>(at)];
          g[q] = f[p] + static_cast<double>(q - p) * (q - p);
        }
      }
      for (int q = 1; q <= nrows; ++q) {
        double* row = grid[q] + j0;
        for (int k = 0; k < width; ++k)
          row[k] = column_out[static_cast<std::size_t>(k) * length + static_cast<std::size_t>(q)];
      }
    }
  }
}

// Up to three distinct valid values of the region grid in the order met (count 3 means
// "three or more"), from rows first..last.
int DistinctValuesInRows(const GridMatrix& region, double nodata, int first, int last, double values[3]) {
  int n = 0;
  for (int i = first; i <= last; ++i) {
    const double* g = region[i];
    for (int j = 1; j <= region.ncols(); ++j) {
      const double q = g[j];
      if (!(q > nodata) || (n > 0 && q == values[0]) || (n > 1 && q == values[1])) continue;
      values[n++] = q;
      if (n == 3) return n;
    }
  }
  return n;
}

// The same over the whole grid, blocks of rows in parallel: taken in block order, the
// first three values of each block are enough, since at most the two values already
// found can come before the ones still wanted.
int DistinctValues(const GridMatrix& region, double nodata, double values[3]) {
  constexpr int kBlockRows = 32;
  const int nrows = region.nrows();
  if (!ParallelPassWorthIt(static_cast<long>(nrows) * region.ncols()))
    return DistinctValuesInRows(region, nodata, 1, nrows, values);
  struct Found {
    int n = 0;
    double values[3] = {0, 0, 0};
  };
  const int blocks = (nrows + kBlockRows - 1) / kBlockRows;
  std::vector<Found> found(static_cast<std::size_t>(blocks));
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < blocks; ++b) {
    Found& f = found[static_cast<std::size_t>(b)];
    f.n = DistinctValuesInRows(region, nodata, 1 + b * kBlockRows, std::min(nrows, (b + 1) * kBlockRows), f.values);
  }
  int n = 0;
  for (const Found& f : found)
    for (int k = 0; k < f.n; ++k) {
      const double q = f.values[k];
      if ((n > 0 && q == values[0]) || (n > 1 && q == values[1])) continue;
      values[n++] = q;
      if (n == 3) return n;
    }
  return n;
}

}  // namespace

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

  // Two region values: a cell's result is only the distance to the nearest cell of the
  // other value, which the distance transform gives for every cell at once, whatever r.
  // A nearest cell within rounding of the circle's edge is left to the search.
  double values[3] = {0, 0, 0};
  const bool two_values = shortcut && n_regions == 2 && DistinctValues(region, nodata, values) == 2;
  // The distances are held in the grids of the second region and its weight (no grids
  // of their own to fill): each cell reads both before it writes its results there, and
  // the cells outside the row spans get their zeros back after the loop.
  GridMatrix* to_first = two_values ? out.r2 : nullptr;
  GridMatrix* to_second = two_values ? out.w2 : nullptr;
  if (two_values) {
    SquaredDistancesTo(region, {values[0], values[1]}, {to_first, to_second});
  }
  const double r2 = r * r;
  const double edge = 1e-9 * r2 + 1e-9;

  GridMatrix wmin, wmax;
  std::unique_ptr<RowRuns> runs;
  if (n_regions > 1 && shortcut && !two_values) {
    wmin = GridMatrix(nrows, ncols);
    wmax = GridMatrix(nrows, ncols);
    WindowMinMax(region, nodata, t, wmin, wmax);
    runs = std::make_unique<RowRuns>(region, nodata);
  }

#pragma omp parallel for schedule(runtime) if (ParallelWorthIt(SpanCells(*in.row_range, nrows)))
  for (int i = 1; i <= nrows; ++i) {
    const RowSpan span = (*in.row_range)[static_cast<std::size_t>(i)];
    const double* z = zone[i];
    const double* own = region[i];
    double* w1 = (*out.w1)[i];
    double* r2g = n_regions > 1 ? (*out.r2)[i] : nullptr;
    double* w2 = n_regions > 1 ? (*out.w2)[i] : nullptr;
    double* r3 = n_regions > 2 ? (*out.r3)[i] : nullptr;
    double* w3 = n_regions > 2 ? (*out.w3)[i] : nullptr;
    for (int j = std::max(1, span.first); j <= span.last; ++j) {
      if (!(z[j] > nodata)) {
        w1[j] = nodata;
        if (r2g) r2g[j] = w2[j] = nodata;
        if (r3) r3[j] = w3[j] = nodata;
        continue;
      }
      if (n_regions == 1) {
        w1[j] = 1;
        continue;
      }
      CircleResult c{r, 0, 0, i, j, i, j};
      if (two_values) {
        const bool first = own[j] == values[0];
        const double d2 = first ? (*to_second)[i][j] : (*to_first)[i][j];
        if (d2 <= r2 - edge) {
          c.d1 = std::trunc(std::sqrt(d2));
          c.reg2 = first ? values[1] : values[0];
        } else if (d2 <= r2 + edge) {
          c = SearchCircle(region, nodata, r, t, i, j);
        }
      } else if (!shortcut) {
        c = SearchCircle(region, nodata, r, t, i, j);
      } else if (wmin[i][j] != wmax[i][j]) {
        c = SearchRuns(*runs, nrows, ncols, r, t, i, j, own[j]);
      }
      const double x = OwnRegionWeight(c.d1, r);
      r2g[j] = c.reg2;
      if (n_regions == 2) {
        w1[j] = x;
        w2[j] = 1 - x;
        continue;
      }
      r3[j] = c.reg3;
      if (c.reg3 == 0) {
        w1[j] = x;
        w3[j] = 0;
        w2[j] = c.reg2 > 0 ? 1 - x : 0;
        continue;
      }
      const double e2 = std::sqrt(SquaredCells(i - c.p2r, j - c.p2c));
      const double e3 = std::sqrt(SquaredCells(i - c.p3r, j - c.p3c));
      const ThreeWeights w = ThreeRegionWeights(r, e2, e3);
      w1[j] = w.w1;
      w2[j] = w.w2;
      w3[j] = w.w3;
    }
  }
  if (two_values) {
#pragma omp parallel for schedule(runtime) if (ParallelPassWorthIt(static_cast <long>(nrows) * ncols))
    for (int i = 1; i <= nrows; ++i) {
      const RowSpan span = (*in.row_range)[static_cast<std::size_t>(i)];
      double* a = (*to_first)[i];
      double* b = (*to_second)[i];
      for (int j = 1; j <= ncols; ++j)
        if (j < std::max(1, span.first) || j > span.last) a[j] = b[j] = 0;
    }
  }
}
