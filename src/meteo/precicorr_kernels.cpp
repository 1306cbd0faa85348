#include "meteo/precicorr_kernels.h"

#include <cmath>

void CorrectStationPrecipitation(const PrecipitationCorrection& p, double* values, const double* temperature,
                                 const double* wind, int n, double nodata) {
  for (int i = 1; i <= n; ++i) {
    if (!(values[i] > -nodata)) continue;
    const double t = temperature ? temperature[i] : p.threshold + 1;
    const double u = wind ? wind[i] : 0;
    values[i] *= CorrectionFactor(p, t, u);
  }
}

namespace {

struct CorrectionLine {
  double a, b;
};

// Least-squares line through (z, factor(z) * (a + b z)) for z = from, from + step, ...
// while more() holds. A range without extent (one sample, or a step that makes no
// progress) scales the line by the factor at its first point; no sample leaves it alone.
template <typename More>
CorrectionLine Refit(CorrectionLine line, double from, double step, More more,
                     const std::function<double(double)>& factor_at) {
  double m = 0, sz = 0, sp = 0, szz = 0, szp = 0;
  double z = from;
  while (more(z)) {
    const double p = factor_at(z) * (line.a + line.b * z);
    m += 1;
    sz += z;
    sp += p;
    szz += z * z;
    szp += z * p;
    const double next = z + step;
    if (!(next > z)) break;
    z = next;
  }
  if (m == 0) return line;
  const double d = m * szz - sz * sz;
  if (!(m > 1) || !(d > 1e-12 * m * szz)) {
    const double f = factor_at(from);
    return {line.a * f, line.b * f};
  }
  const double b = (m * szp - sz * sp) / d;
  const double a = (sp - b * sz) / m;
  if (!std::isfinite(a) || !std::isfinite(b)) return line;
  return {a, b};
}

}  // namespace

void RefitCorrectedRegression(RegressionSet& set, double max_elevation, double nodata,
                              const std::function<double(double)>& factor_at) {
  if (!(set.a[1] > -nodata)) return;
  const double h1 = set.h1, h2 = set.h2;
  // Every zone that cells use is corrected, whatever its slope.
  if (h1 > 0) {
    const CorrectionLine l = Refit(
        {set.a[1], set.b[1]}, 0, h1 / 10, [&](double z) { return z <= h1; }, factor_at);
    set.a[1] = l.a;
    set.b[1] = l.b;
  } else {
    const CorrectionLine l = Refit(
        {set.a[2], set.b[2]}, 0, h2 / 10, [&](double z) { return z <= h2; }, factor_at);
    set.a[2] = l.a;
    set.b[2] = l.b;
  }
  if (max_elevation > h2) {
    const double step = (max_elevation - h2) / 10;
    const CorrectionLine l = Refit(
        {set.a[3], set.b[3]}, h2, step, [&](double z) { return z <= 2 * h2 || z <= max_elevation; }, factor_at);
    set.a[3] = l.a;
    set.b[3] = l.b;
  }
  if (h1 > 0) {
    if (h2 != h1) {
      set.b[2] = ((set.a[3] + set.b[3] * h2) - (set.a[1] + set.b[1] * h1)) / (h2 - h1);
      set.a[2] = set.a[1] + (set.b[1] - set.b[2]) * h1;
    } else {  // no middle zone to span: it continues zone 1
      set.a[2] = set.a[1];
      set.b[2] = set.b[1];
    }
  } else if (std::fabs(set.b[3] - set.b[2]) > 0.0001) {
    set.h2 = (set.a[2] - set.a[3]) / (set.b[3] - set.b[2]);
  }
}
