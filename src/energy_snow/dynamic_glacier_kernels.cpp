/*
 * Converts glacier areas to volumes and back, and spreads a gain or loss of cells over the
 * elevation bands as changes of the cell fractions. FractionPerIteration comes first: it marks the
 * cells that cannot change and derives the share, which DistributeOverBands then hands to
 * SpreadChange band by band. The fixed flags kept in the bands link these steps.
 */
#include "energy_snow/dynamic_glacier_kernels.h"

#include <algorithm>
#include <cmath>

namespace glacier {

// The floor keeps a vanished glacier at a small positive volume: area 0 with 28.5 and 1.36 gives
// 28.5 * 0.01^1.36 = 0.0543, equal to kMinimumVolume.
double VolumeFromArea(double area, double coefficient, double exponent) {
  return coefficient * std::pow(std::max(area, kMinimumArea), exponent);
}

double AreaFromVolume(double volume, double coefficient, double exponent) {
  return std::pow(std::max(volume, kMinimumVolume) / coefficient, 1.0 / exponent);
}

bool IsEvaluationStep(std::int64_t hour, std::int64_t day, std::int64_t month, int eval_day, int eval_month,
                      double dt_minutes, double min_to_int_end) {
  if (day != eval_day || month != eval_month) return false;
  return static_cast<double>(hour) + (dt_minutes + min_to_int_end / 60.0) / 60.0 > 24.001;
}

double ShiftFirn(double* stack, int layers, double snow_left) {
  // Runs from the oldest layer towards the youngest; the other direction would copy layer 1 into
  // all the others.
  for (int i = layers - 1; i >= 1; --i) stack[i + 1] = stack[i];
  if (layers >= 1) stack[1] = snow_left;
  double total = 0;
  for (int i = 1; i <= layers; ++i) total += stack[i];
  stack[0] = total;
  return total;
}

int ElevationBand::CountChangeable(double n, const double* fraction) {
  int k = 0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const double f = fraction[cells[c]];
    const bool free = (n > 0 && f < 1) || (n < 0 && f > 0);
    fixed[c] = free ? 0 : 1;
    k += free ? 1 : 0;
  }
  return k;
}

// With change 0.2 and free cells at 0.5, 0.9 and 0.3 the total is 0.6. The first pass fills the
// second cell and leaves 0.1, which the next pass splits as 0.05 for each of the other two.
double SpreadChange(ElevationBand& band, double change, double* fraction, double* code, bool& unplaced) {
  int free = 0;
  for (int f : band.fixed) free += f == 0 ? 1 : 0;
  double total = change * free;
  int k = free;
  double r = total;
  for (int pass = 1; pass <= kSpreadPasses; ++pass) {
    const double b = k < 1 ? 0.0 : total / k;
    k = 0;
    r = total;
    for (std::size_t c = 0; c < band.cells.size(); ++c) {
      if (band.fixed[c] != 0) continue;
      const std::size_t at = band.cells[c];
      // A cell that left in an earlier sweep still counts in free, so its share stays in r for the
      // others.
      if (code[at] < 0) continue;
      const double v = fraction[at] + b;
      if (v < 0) {
        fraction[at] = 0;
        code[at] = -9999;
        r -= b - v;
      } else if (v > 1) {
        fraction[at] = 1;
        r -= b - (v - 1);
      } else {
        fraction[at] = v;
        ++k;
        r -= b;
      }
    }
    if (std::fabs(r) > kCellTolerance && std::fabs(total - r) > kCellTolerance && pass < kSpreadPasses) {
      total = r;
      continue;
    }
    unplaced = pass == kSpreadPasses && std::fabs(r) > kCellTolerance;
    return r;
  }
  return r;
}

double FractionPerIteration(std::vector<ElevationBand>& bands, double n, int extra_weight_band0,
                            const double* fraction, double& weight_sum, int& changeable) {
  const int count = static_cast<int>(bands.size());
  weight_sum = 0;
  changeable = 0;
  for (int i = 0; i < count; ++i) {
    const int k = bands[static_cast<std::size_t>(i)].CountChangeable(n, fraction);
    changeable += k;
    weight_sum += static_cast<double>(k) * (count - i);
    if (i == 0) weight_sum += static_cast<double>(extra_weight_band0) * k * count;
  }
  return weight_sum != 0 ? n / weight_sum : 0.0;
}

double DistributeOverBands(std::vector<ElevationBand>& bands, double share, int extra_weight_band0,
                           double* fraction, double* code, int& unplaced_count) {
  const int count = static_cast<int>(bands.size());
  double left = 0;
  auto spread = [&](ElevationBand& b) {
    bool unplaced = false;
    left += SpreadChange(b, share, fraction, code, unplaced);
    if (unplaced) ++unplaced_count;
  };
  // Three bands are visited as 0, then 0 1, then 0 1 2: they get 3, 2 and 1 shares, the weights of
  // FractionPerIteration.
  for (int e = 0; e < count; ++e)
    for (int f = 0; f <= e; ++f) {
      spread(bands[static_cast<std::size_t>(f)]);
      if (f == 0)
        for (int x = 0; x < extra_weight_band0; ++x) spread(bands[0]);
    }
  return left;
}

}  // namespace glacier
