// Region weights: the fast paths give exactly the numbers of searching every circle,
// and distances far beyond an int square stay exact.
#include <gtest/gtest.h>

#include <vector>

#include "setup/region_weights.h"

namespace {

struct Weights {
  explicit Weights(int nrows, int ncols) : g(5, GridMatrix(nrows, ncols)) {}
  RegionWeightOutput Out() { return RegionWeightOutput{&g[0], &g[1], &g[2], &g[3], &g[4]}; }
  std::vector<GridMatrix> g;
};

// Two region values on a ragged domain with a hole, an island and a diagonal border:
// the distance transform matches the search for every distance, also where the
// nearest cell of the other region lies exactly on the circle (whole r).
TEST(RegionWeightTest, DistanceTransformMatchesTheFullSearch) {
  const int nrows = 23, ncols = 31;
  GridMatrix zone(nrows, ncols), region(nrows, ncols);
  RowRange rr(nrows + 1);
  for (int i = 1; i <= nrows; ++i) {
    for (int j = 1; j <= ncols; ++j) {
      const bool inside = j >= i / 4 + 1 && !(i == 9 && j > 10 && j < 14);
      const bool island = (i - 17) * (i - 17) + (j - 6) * (j - 6) < 6;
      zone[i][j] = inside ? 1 : -9999;
      region[i][j] = !inside ? -9999 : (2 * i + j < 40 || island ? 2 : 5);
    }
    rr[static_cast<std::size_t>(i)] = RowSpan{i / 4 + 1, ncols};
  }
  for (double r : {0.01, 1.0, 2.0, 2.5, 3.0, 5.0, 7.3, 12.0, 40.0, 1e9}) {
    Weights fast(nrows, ncols), full(nrows, ncols);
    RegionWeightInput in{&zone, &region, &rr, -9999, 2, r};
    RegionWeightOutput a = fast.Out(), b = full.Out();
    ComputeRegionWeights(in, a, true);
    ComputeRegionWeights(in, b, false);
    for (int k = 0; k < 3; ++k)
      for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j)
          ASSERT_EQ(fast.g[k][i][j], full.g[k][i][j]) << "r " << r << " grid " << k << " " << i << "," << j;
  }
}

// Five region values in stripes, blocks and single cells (a region other than both
// neighbours found so far replaces one of them): the search over runs of equal values
// matches the search cell by cell, with three regions and with two codes whose cells
// hold several values.
TEST(RegionWeightTest, RunSearchMatchesTheFullSearch) {
  const int nrows = 19, ncols = 27;
  GridMatrix zone(nrows, ncols), region(nrows, ncols);
  RowRange rr(nrows + 1);
  unsigned seed = 7;
  for (int i = 1; i <= nrows; ++i) {
    for (int j = 1; j <= ncols; ++j) {
      seed = seed * 1103515245u + 12345u;
      const bool inside = j >= i / 5 + 1 && !(i == 4 && j > 8 && j < 12);
      const double block = (i / 6) * 3 + j / 9;
      zone[i][j] = inside ? 1 : -9999;
      region[i][j] =
          !inside ? -9999 : ((seed >> 16) % 11 == 0 ? 1 + (seed >> 20) % 5 : 1 + static_cast<int>(block) % 5);
    }
    rr[static_cast<std::size_t>(i)] = RowSpan{i / 5 + 1, ncols};
  }
  for (int n_regions : {3, 2}) {
    for (double r : {1.0, 2.5, 3.0, 6.2, 10.0, 1e9}) {
      Weights fast(nrows, ncols), full(nrows, ncols);
      RegionWeightInput in{&zone, &region, &rr, -9999, n_regions, r};
      RegionWeightOutput a = fast.Out(), b = full.Out();
      ComputeRegionWeights(in, a, true);
      ComputeRegionWeights(in, b, false);
      for (int k = 0; k < (n_regions == 3 ? 5 : 3); ++k)
        for (int i = 1; i <= nrows; ++i)
          for (int j = 1; j <= ncols; ++j)
            ASSERT_EQ(fast.g[k][i][j], full.g[k][i][j])
                << n_regions << " regions, r " << r << " grid " << k << " " << i << "," << j;
    }
  }
}

// A 1 x 46342 strip with three regions at both ends: the squared distance 46341^2 does
// not fit an int, and the weights must be those of the exact distances.
TEST(RegionWeightTest, DistancesBeyondAnIntSquare) {
  const int ncols = 46342;
  GridMatrix zone(1, ncols), region(1, ncols);
  for (int j = 1; j <= ncols; ++j) zone[1][j] = region[1][j] = -9999;
  zone[1][1] = zone[1][2] = zone[1][ncols] = 1;
  region[1][1] = 1;
  region[1][2] = 2;
  region[1][ncols] = 3;
  RowRange rr{RowSpan{0, -1}, RowSpan{1, ncols}};
  const double r = 1e9;
  Weights w(1, ncols);
  RegionWeightInput in{&zone, &region, &rr, -9999, 3, r};
  RegionWeightOutput out = w.Out();
  ComputeRegionWeights(in, out, true);
  const ThreeWeights expected = ThreeRegionWeights(r, 1.0, ncols - 1.0);
  EXPECT_DOUBLE_EQ(w.g[0][1][1], expected.w1);
  EXPECT_DOUBLE_EQ(w.g[2][1][1], expected.w2);
  EXPECT_DOUBLE_EQ(w.g[4][1][1], expected.w3);
  EXPECT_GT(w.g[4][1][1], 0.3);
  EXPECT_EQ(w.g[1][1][1], 2);
  EXPECT_EQ(w.g[3][1][1], 3);
}

}  // namespace
