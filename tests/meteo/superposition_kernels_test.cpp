// The weighted sum of one cell, the region look-up and the key reading of entity blocks,
// against hand-computed values.
#include <gtest/gtest.h>

#include "meteo/superposition_kernels.h"

using namespace superposition;

namespace {

// Entities A and B; weights (0.7, 0.3) in region 1, (0.2, 0.8) in region 2.
WeightTable TwoByTwo() {
  WeightTable t;
  t.regions = 2;
  t.entities = 2;
  // Weights lie entity by entity, each with an unused slot for region 0 first: entity e (from 0)
  // in region r is w[e * 3 + r], so w[2] is A's weight in region 2.
  t.w = {0, 0.7, 0.2, 0, 0.3, 0.8};
  return t;
}

TEST(SuperpositionKernels, WeightedSumOverRegionLayers) {
  const WeightTable t = TwoByTwo();
  const double values[2] = {10, 20};
  const Layer only1[1] = {{1, 1.0}};
  EXPECT_DOUBLE_EQ(SuperposeCell(t, values, only1, 1), 0.7 * 10 + 0.3 * 20);  // 13
  // Transition: 0.6 of region 1 (13) and 0.4 of region 2 (0.2*10 + 0.8*20 = 18).
  const Layer mixed[2] = {{1, 0.6}, {2, 0.4}};
  EXPECT_NEAR(SuperposeCell(t, values, mixed, 2), 0.6 * 13 + 0.4 * 18, 1e-12);  // 15
  // A layer of region 0 adds nothing, whatever its share, and the rest is not rescaled: 13 stays
  // 13.
  const Layer none[2] = {{1, 1.0}, {0, 0.5}};
  EXPECT_DOUBLE_EQ(SuperposeCell(t, values, none, 2), 13);
  WeightTable empty;
  empty.regions = 2;
  EXPECT_DOUBLE_EQ(SuperposeCell(empty, values, mixed, 2), 0);
}

TEST(SuperpositionKernels, WeightSumsWithinTolerance) {
  WeightTable t = TwoByTwo();
  double sum = 0;
  EXPECT_EQ(FirstUnbalancedRegion(t, 1e-4, sum), 0);
  t.w[2] = 0.20005;  // region 2 sums to 1.00005
  EXPECT_EQ(FirstUnbalancedRegion(t, 1e-4, sum), 0);
  // Now 0.0002 off 1, beyond the tolerance of 0.0001; the region's number is returned and its sum
  // handed back through the last argument.
  t.w[2] = 0.2002;
  EXPECT_EQ(FirstUnbalancedRegion(t, 1e-4, sum), 2);
  EXPECT_NEAR(sum, 1.0002, 1e-12);
  // Without weights each region sums to 0, so the first one is reported.
  WeightTable none;
  none.regions = 2;
  EXPECT_EQ(FirstUnbalancedRegion(none, 1e-4, sum), 1);
  EXPECT_EQ(sum, 0);
}

TEST(SuperpositionKernels, RegionPositionOfAGridValue) {
  // Indexed by region code, holding the position, with 0 for a code not in use; negative,
  // fractional or past-the-end values (8 onwards) must also give 0.
  const std::vector<int> map = {0, 0, 0, 1, 0, 0, 0, 2};  // codes 3 and 7
  const struct {
    double value;
    int position;
  } cases[] = {{3, 1}, {7, 2}, {0, 0}, {-9999, 0}, {-3, 0}, {5, 0}, {8, 0}, {32768, 0}, {1e300, 0}, {3.5, 0}};
  for (const auto& c : cases) EXPECT_EQ(RegionPosition(c.value, map), c.position) << c.value;
}

TEST(SuperpositionKernels, NamesAndNumbersOfAnEntityBlock) {
  EXPECT_EQ(InstanceName("\n  mix_1 {"), "mix_1");
  long n = 0;
  EXPECT_TRUE(ParseInt(" 12 ", n));
  EXPECT_EQ(n, 12);
  // Blanks around a number are accepted, but leftover characters reject the whole text.
  EXPECT_FALSE(ParseInt("1.5", n));
  double d = 0;
  EXPECT_FALSE(ParseDouble("0.5x", d));
}

}  // namespace
