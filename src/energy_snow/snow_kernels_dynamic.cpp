/*
 * Ages and melts a glacier's firn layers, converts between its area and volume, and spreads a
 * change of area over its elevation bands. For the spreading, BuildElevationBands comes first,
 * then AddCellToBand fills the bands. FractionPerIteration, through CountChangeable, sets the
 * fixed flags for the direction of change and yields the share that SpreadOverBands hands to
 * SpreadChange. The bands hold pointers, so SpreadChange writes straight into the caller's grids,
 * which must outlive them.
 */
#include "energy_snow/snow_kernels_dynamic.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kTolerance = 1e-5;
constexpr int kSpreadPasses = 5;
constexpr double kLeftGlacier = -9999;
}  // namespace

double MeltFirnColumn(double* layers, int L, double q, double nodata) {
  double total = 0;
  for (int i = 1; i <= L; ++i) {
    double& layer = layers[i];
    if (q > 0) {
      // With layers 3 and 5 and q 4, the first layer empties, the second keeps 4 and 0 is
      // returned. A nodata layer turns into 0 only while melt is left to place.
      const double v = layer == nodata ? 0.0 : layer;
      if (v >= q) {
        layer = v - q;
        q = 0;
      } else {
        layer = 0;
        q -= v;
      }
    }
    if (layer != nodata) total += layer;
  }
  layers[0] = total;
  return q;
}

void ShiftFirnColumn(double* layers, int L, double snow) {
  double total = snow;
  // Runs from the oldest layer down, so each value is copied before it is overwritten.
  for (int i = L - 1; i >= 1; --i) {
    layers[i + 1] = layers[i];
    total += layers[i + 1];
  }
  layers[1] = snow;
  layers[0] = total;
}

void GlacierRecord::BuildElevationBands() {
  bands.clear();
  if (band_count < 1) return;
  const double width = (max_elevation - min_elevation) / band_count;
  bands.resize(static_cast<std::size_t>(band_count));
  for (int i = 0; i < band_count; ++i) {
    ElevationBand& b = bands[static_cast<std::size_t>(i)];
    b.lower = min_elevation + i * width;
    b.upper = min_elevation + (i + 1) * width;
    b.width = width;
  }
  changeable = 0;
}

void GlacierRecord::ClearBands() {
  for (ElevationBand& b : bands) b.Clear();
  changeable = 0;
}

bool GlacierRecord::AddCellToBand(double* fraction, double* code, double elevation) {
  const int n = static_cast<int>(bands.size());
  for (int i = 0; i < n; ++i) {
    ElevationBand& b = bands[static_cast<std::size_t>(i)];
    // The upper bound is exclusive, so a cell on a shared border joins the higher band; the two
    // end tests catch the highest cell, which would otherwise fit nowhere.
    if ((b.lower <= elevation && elevation < b.upper) || (i == n - 1 && elevation >= max_elevation) ||
        (i == 0 && elevation <= min_elevation)) {
      b.fraction.push_back(fraction);
      b.code.push_back(code);
      b.fixed.push_back(0);
      ++changeable;
      return true;
    }
  }
  return false;
}

long GlacierRecord::CountChangeable(double n, std::vector<long>* per_band) {
  if (per_band) per_band->assign(bands.size(), 0);
  long total = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    ElevationBand& b = bands[i];
    for (std::size_t c = 0; c < b.fraction.size(); ++c) {
      const double f = *b.fraction[c];
      const bool can = (n > 0 && f < 1) || (n < 0 && f > 0);
      b.fixed[c] = can ? 0 : 1;
      if (can) {
        ++total;
        if (per_band) ++(*per_band)[i];
      }
    }
  }
  return total;
}

double GlacierRecord::FractionPerIteration(double n, double* weight_sum) {
  std::vector<long> k;
  CountChangeable(n, &k);
  const double N = static_cast<double>(bands.size());
  double W = 0;
  // With 2, 1 and 1 changeable cells in three bands, W is 2*3 + 1*2 + 1*1 = 9; an extra weight of
  // 1 adds 2*3 for 15.
  for (std::size_t i = 0; i < k.size(); ++i) W += static_cast<double>(k[i]) * (N - static_cast<double>(i));
  if (!k.empty()) W += band0_extra_weight * static_cast<double>(k[0]) * N;
  if (weight_sum) *weight_sum = W;
  return W > 0 ? n / W : 0.0;
}

double GlacierRecord::SpreadOverBands(double share, int* failures) {
  double left = 0;
  const int n = static_cast<int>(bands.size());
  auto spread = [&](ElevationBand& b) {
    bool failed = false;
    left += SpreadChange(b, share, &failed);
    if (failed && failures) ++*failures;
  };
  // Band f gets a turn for each e from f up, n - f in all; these turns must match the weights in
  // FractionPerIteration.
  for (int e = 0; e < n; ++e)
    for (int f = 0; f <= e; ++f) {
      spread(bands[static_cast<std::size_t>(f)]);
      if (f == 0)
        for (int x = 0; x < band0_extra_weight; ++x) spread(bands[0]);
    }
  return left;
}

double GlacierVolume(double area, double coefficient, double exponent) {
  return coefficient * std::pow(std::max(area, kMinGlacierArea), exponent);
}

double GlacierArea(double volume, double coefficient, double exponent) {
  return std::pow(std::max(volume, kMinGlacierVolume) / coefficient, 1.0 / exponent);
}

double SpreadChange(ElevationBand& band, double x, bool* failed) {
  int K = 0;
  for (int f : band.fixed)
    if (f == 0) ++K;
  double T = x * K;
  int k = K;
  double r = T;
  // Each pass shares the rest among the cells that still had room: 0.9 and 0.5 with x 0.2 become 1
  // and 0.7, and the 0.1 left over then lifts the second to 0.8.
  for (int pass = 1;; ++pass) {
    const double b = k < 1 ? 0.0 : T / k;
    k = 0;
    r = T;
    for (std::size_t c = 0; c < band.fraction.size(); ++c) {
      if (band.fixed[c] != 0) continue;
      double& fraction = *band.fraction[c];
      double& code = *band.code[c];
      // A cell that has left still counts in K, so its share stays in r for the next pass.
      if (code < 0) continue;
      const double v = fraction + b;
      if (v < 0) {
        fraction = 0;
        code = kLeftGlacier;
        // Only what was really removed counts: fraction 0.1 with b -0.3 gives v -0.2, and r
        // changes by 0.1.
        r -= b - v;
      } else if (v > 1) {
        fraction = 1;
        r -= b - (v - 1);
      } else {
        fraction = v;
        ++k;
        r -= b;
      }
    }
    // Another pass needs both a rest and progress in this one. A band without room therefore stops
    // early with *failed false, and only the returned rest shows it.
    if (std::fabs(r) > kTolerance && std::fabs(T - r) > kTolerance && pass < kSpreadPasses) {
      T = r;
      continue;
    }
    if (failed) *failed = pass == kSpreadPasses && std::fabs(r) > kTolerance;
    return r;
  }
}
