#include "meteo/regression_fit_kernels.h"

#include <cmath>
#include <vector>

namespace {

// Counts and sums of one station group; a point (k = 1) is (sz, sv).
struct Group {
  double k = 0, sz = 0, sv = 0, szz = 0, svz = 0;
  double zmin = 0, zmax = 0;

  void Add(double z, double v) {
    if (k == 0) {
      zmin = zmax = z;
    } else if (z < zmin) {
      zmin = z;
    } else if (z > zmax) {
      zmax = z;
    }
    k += 1;
    sz += z;
    sv += v;
    szz += z * z;
    svz += v * z;
  }
  void ReduceToMeanPoint() {
    sz /= k;
    sv /= k;
    k = 1;
    szz = sz * sz;
    svz = sv * sz;
    zmin = zmax = sz;
  }
};

struct Line {
  double a = 0, b = 0;
  bool ok = false;
};

Line LeastSquaresLine(const Group& g) {
  Line l;
  if (g.k <= 1) return l;
  const double sxx = g.szz - g.sz * g.sz / g.k;
  // A spread lost to rounding (sxx tiny against the squares) is no spread at all.
  if (!(sxx > 1e-12 * std::fabs(g.szz))) return l;
  l.b = (g.svz - g.sz * g.sv / g.k) / sxx;
  l.a = (g.sv - g.sz * l.b) / g.k;
  l.ok = std::isfinite(l.a) && std::isfinite(l.b);
  return l;
}

Line Constant(double v) { return Line{v, 0, true}; }

// The line through the point (zp, vp) and the other line's value at L. A point lying
// at L gives no slope: it then takes the other line's slope through itself.
Line ThroughPointAndLineAtL(const Line& other, double zp, double vp, double L) {
  if (!other.ok) return Constant(vp);
  Line l;
  l.ok = true;
  if (zp == L) {
    l.b = other.b;
    l.a = vp - other.b * zp;
    return l;
  }
  l.b = (other.a + other.b * L - vp) / (L - zp);
  l.a = other.a + (other.b - l.b) * L;
  return l;
}

bool Finite(const RegressionSet& r) {
  for (int k = 1; k <= 3; ++k)
    if (!std::isfinite(r.a[k]) || !std::isfinite(r.b[k])) return false;
  return std::isfinite(r.h1) && std::isfinite(r.h2);
}

RegressionSet AllMissing(double missing) {
  RegressionSet r;
  for (int k = 0; k <= 3; ++k) r.a[k] = r.b[k] = missing;
  r.h1 = r.h2 = r.c0 = r.cx = r.cy = missing;
  return r;
}

int ZoneOf(const RegressionSet& r, double z) {
  if (z > r.h2) return 3;
  if (z < r.h1) return 1;
  return 2;
}

}  // namespace

double Determinant3x3(const double* c1, const double* c2, const double* c3) {
  return c1[1] * c2[2] * c3[3] + c2[1] * c3[2] * c1[3] + c3[1] * c1[2] * c2[3] - c1[3] * c2[2] * c3[1] -
         c2[3] * c3[2] * c1[1] - c1[2] * c3[3] * c2[1];
}

bool FitTrendPlane(const double* x, const double* y, const double* w, int m, double& c0, double& cx, double& cy) {
  if (m < 1) return false;
  // The normal equations are formed about the mean position: the same plane as from the
  // raw sums, but map coordinates of 1e5..1e6 m no longer cancel the determinant away.
  double mx = 0, my = 0, mw = 0;
  for (int i = 0; i < m; ++i) {
    mx += x[i];
    my += y[i];
    mw += w[i];
  }
  mx /= m;
  my /= m;
  mw /= m;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sw = 0, sxw = 0, syw = 0;
  for (int i = 0; i < m; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my, dw = w[i] - mw;
    sx += dx;
    sy += dy;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
    sw += dw;
    sxw += dx * dw;
    syw += dy * dw;
  }
  const double col1[4] = {0, static_cast<double>(m), sx, sy};
  const double col2[4] = {0, sx, sxx, sxy};
  const double col3[4] = {0, sy, sxy, syy};
  const double rhs[4] = {0, sw, sxw, syw};
  const double d = Determinant3x3(col1, col2, col3);
  // Collinear stations: the determinant vanishes against m * sxx * syy (it is that
  // product times one minus the squared correlation of x and y).
  const double scale = m * sxx * syy;
  if (!(scale > 0) || !(d > 1e-9 * scale)) return false;
  const double bx = Determinant3x3(col1, rhs, col3) / d;
  const double by = Determinant3x3(col1, col2, rhs) / d;
  const double b0 = mw - mx * bx - my * by;
  if (!std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(b0)) return false;
  c0 = b0;
  cx = bx;
  cy = by;
  return true;
}

RegressionSet FitRegressionFromStations(const RegressionFitParameters& p, const StationValues& s, double nodata) {
  const double missing = -nodata - 1;
  const double L = p.lower_inversion, U = p.upper_inversion, T = p.tolerance, C = p.cluster_range;
  auto usable = [&](double v) { return v > -nodata; };

  Group lo, up;
  for (int i = 1; i <= s.n; ++i) {
    if (!usable(s.v[i])) continue;
    (s.z[i] <= L ? lo : up).Add(s.z[i], s.v[i]);
  }

  // Nearest altitudes on either side of L, over every station, usable or not.
  double zb = -1e8, za = 1e9;
  for (int i = 1; i <= s.n; ++i) {
    if (s.z[i] < L && s.z[i] > zb) zb = s.z[i];
    if (s.z[i] > L && s.z[i] < za) za = s.z[i];
  }
  for (int i = 1; i <= s.n; ++i) {
    if (!usable(s.v[i])) continue;
    if (s.z[i] == zb && (p.overlap > 0 || up.k == 1)) up.Add(s.z[i], s.v[i]);
    if (s.z[i] == za && (p.overlap > 0 || lo.k == 1)) lo.Add(s.z[i], s.v[i]);
  }

  // A group of one elevation is one point even when C <= 0: its line would be missing,
  // and a missing line beside a usable one is no regression at all.
  for (Group* g : {&lo, &up})
    if (g->k > 1 && (g->zmax - g->zmin < C || g->zmax == g->zmin)) g->ReduceToMeanPoint();

  if (lo.k == 1 && up.k == 1) {
    if (up.sz - lo.sz < C) {
      up = Group();
    } else {
      Group both = lo;
      both.k = 2;
      both.sz += up.sz;
      both.sv += up.sv;
      both.szz += up.szz;
      both.svz += up.svz;
      lo = up = both;
    }
  }

  Line llo = LeastSquaresLine(lo), lup = LeastSquaresLine(up);
  if (lo.k == 0 && up.k == 0) return AllMissing(missing);
  if (lo.k == 0) {
    lup = up.k == 1 ? Constant(up.sv) : lup;
    llo = lup;
  } else if (up.k == 0) {
    llo = lo.k == 1 ? Constant(lo.sv) : llo;
    lup = llo;
  } else if (lo.k == 1) {
    llo = ThroughPointAndLineAtL(lup, lo.sz, lo.sv, L);
  } else if (up.k == 1) {
    lup = ThroughPointAndLineAtL(llo, up.sz, up.sv, L);
  }
  // Rounding can still leave one line unusable; the other stands for both.
  if (!llo.ok && !lup.ok) return AllMissing(missing);
  if (!llo.ok) llo = lup;
  if (!lup.ok) lup = llo;

  RegressionSet r;
  r.h2 = (lup.b == llo.b) ? L : (lup.a - llo.a) / (llo.b - lup.b);
  r.h1 = 0;
  if (r.h2 < L - T || r.h2 > U + T) {
    r.h1 = L;
    r.h2 = U;
    r.a[3] = lup.a;
    r.b[3] = lup.b;
    if (L > 0) {
      r.a[1] = llo.a;
      r.b[1] = llo.b;
      // U equal to L leaves no middle zone to span: it keeps the lower line.
      r.b[2] = (U == L) ? llo.b : ((lup.a + lup.b * U) - (llo.a + llo.b * L)) / (U - L);
      r.a[2] = llo.a + (llo.b - r.b[2]) * L;
    } else {
      r.a[2] = llo.a;
      r.b[2] = llo.b;
      r.a[1] = llo.a;
      r.b[1] = 0;
    }
  } else {
    r.a[3] = lup.a;
    r.b[3] = lup.b;
    r.a[2] = llo.a;
    r.b[2] = llo.b;
    r.a[1] = llo.a;
    r.b[1] = 0;
  }
  if (p.upper_lapse_rate > -9998) {
    r.a[3] += (r.b[3] - p.upper_lapse_rate) * r.h2;
    r.b[3] = p.upper_lapse_rate;
  }
  if (!Finite(r)) return AllMissing(missing);
  r.a[0] = r.b[0] = missing;

  // Trend plane through a1 plus each usable station's residual from its zone line.
  r.c0 = r.cx = r.cy = missing;
  std::vector<double> px, py, pw;
  for (int i = 1; i <= s.n; ++i) {
    if (!usable(s.v[i])) continue;
    const int k = ZoneOf(r, s.z[i]);
    px.push_back(s.x[i]);
    py.push_back(s.y[i]);
    pw.push_back(r.a[1] + s.v[i] - (r.a[k] + r.b[k] * s.z[i]));
  }
  const int m = static_cast<int>(pw.size());
  if (m > 3) FitTrendPlane(px.data(), py.data(), pw.data(), m, r.c0, r.cx, r.cy);
  return r;
}

double EvaluateRegressionSet(const RegressionSet& set, double x, double y, double z, double nodata) {
  if (!(set.a[1] > -nodata)) return -nodata - 1;
  const int k = ZoneOf(set, z);
  if (!(set.c0 > -nodata)) return set.a[k] + set.b[k] * z;
  return set.c0 + set.cx * x + set.cy * y + (set.a[k] - set.a[1]) + set.b[k] * z;
}
