#pragma once
// Arithmetic of the regional superposition: the numbers of an entity block and the
// weighted sum of one cell. Pure functions: no pool, no log, no file.
#include <cstddef>
#include <string>
#include <vector>

namespace superposition {

// The largest region code a region grid may hold.
constexpr double kLargestRegionCode = 32767;

// Weights of the input grids: entity e (0-based), region position k (1..regions) at
// e * (regions + 1) + k.
struct WeightTable {
  int regions = 0;
  int entities = 0;
  std::vector<double> w;
  double at(int e, int k) const { return w[static_cast<std::size_t>(e) * (regions + 1) + k]; }
};

// Sum of the weights of region position k over all entities, in entity order.
double RegionWeightSum(const WeightTable& t, int k);
// The first region position whose weights do not sum to 1 within tolerance (0: none);
// with no entity, region 1 (its sum is 0).
int FirstUnbalancedRegion(const WeightTable& t, double tolerance, double& sum);

// Region position of a region-grid value through the code map; 0 when the value is no
// region (0, negative, above the largest code, not a whole number, not in the map).
int RegionPosition(double value, const std::vector<int>& code_map);

// One region layer of a cell: the region position and its region weight.
struct Layer {
  int position = 0;
  double weight = 0;
};
// out = sum over layers l, entities e of value[e] * weight(e, position_l) * weight_l, in
// layer order then entity order. A layer of position 0 adds nothing.
double SuperposeCell(const WeightTable& t, const double* values, const Layer* layers, int layer_count);

// A whole decimal integer (sign allowed, nothing else); false otherwise.
bool ParseInt(const std::string& text, long& v);
// A decimal number that is the whole text; false otherwise.
bool ParseDouble(const std::string& text, double& v);
// The instance name: the first token before "{" (empty when there is none).
std::string InstanceName(const std::string& block);

}  // namespace superposition
