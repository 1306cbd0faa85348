#pragma once
// The six cells of the interpolator test basin (meteo_basin.h) in the order of its grid
// files, and a check of a grid's values against a formula per cell.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace basin_cells {

const double kCellX[] = {0, 100, 200, 0, 100, 200};
const double kCellY[] = {100, 100, 100, 0, 0, 0};
const double kCellZ[] = {500, 600, 700, 800, 900, 1000};

inline void ExpectValues(const std::vector<double>& v, const std::function<double(int)>& expected,
                         const std::string& what) {
  ASSERT_EQ(v.size(), 6u) << what;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(v[static_cast<std::size_t>(k)], expected(k), 1e-4) << what << " cell " << k;
}

}  // namespace basin_cells
