/*
 * Checks the weights of the input grids, turns region codes into positions and forms the weighted
 * sum of a cell, with the text parsing that reading such numbers needs. Region positions start at
 * 1, so 0 means "no region" both in the lookup and in the layers of a cell. The functions keep no
 * state; the lookup and the number parsers report bad input through their return value.
 */
#include "meteo/superposition_kernels.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "framework/string_helpers.h"

namespace superposition {

double RegionWeightSum(const WeightTable& t, int k) {
  double sum = 0;
  for (int e = 0; e < t.entities; ++e) sum += t.at(e, k);
  return sum;
}

int FirstUnbalancedRegion(const WeightTable& t, double tolerance, double& sum) {
  for (int k = 1; k <= t.regions; ++k) {
    sum = RegionWeightSum(t, k);
    // The negated comparison also catches a NaN sum, which would slip through a plain "greater
    // than tolerance" test.
    if (!(std::fabs(sum - 1.0) <= tolerance)) return k;
  }
  sum = 0;
  return 0;
}

int RegionPosition(double value, const std::vector<int>& code_map) {
  // NaN fails the range test and 3.5 differs from its floor 3, so both give 0 before the cast to
  // an index.
  if (!(value >= 1 && value <= kLargestRegionCode) || value != std::floor(value)) return 0;
  const std::size_t code = static_cast<std::size_t>(value);
  return code < code_map.size() ? code_map[code] : 0;
}

double SuperposeCell(const WeightTable& t, const double* values, const Layer* layers, int layer_count) {
  double out = 0;
  for (int l = 0; l < layer_count; ++l) {
    const Layer& layer = layers[l];
    if (layer.position <= 0) continue;
    double s = 0;
    for (int e = 0; e < t.entities; ++e) s += values[e] * t.at(e, layer.position) * layer.weight;
    out += s;
  }
  return out;
}

bool ParseInt(const std::string& text, long& v) {
  const std::string s = Trim(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

bool ParseDouble(const std::string& text, double& v) {
  const std::string s = Trim(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(v);
}

std::string InstanceName(const std::string& block) {
  const std::size_t brace = block.find('{');
  const std::string head = block.substr(0, brace);
  std::size_t a = 0;
  while (a < head.size() && IsBlank(head[a])) ++a;
  std::size_t b = a;
  while (b < head.size() && !IsBlank(head[b])) ++b;
  return head.substr(a, b - a);
}

}  // namespace superposition
