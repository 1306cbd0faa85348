// The two roundings by which the rankers turn a cell value into a zone code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/zones.h"

TEST(ZoneCodes, TruncatedOrRoundedHalfUp) {
  struct Case {
    double value, truncated, nearest;
  } cases[] = {
      {3.0, 3, 3}, {3.49, 3, 3}, {3.5, 3, 4}, {3.99, 3, 4}, {-0.4, 0, 0}, {-0.5, 0, 0}, {-0.6, 0, -1}, {-1.2, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedCode(c.value, CodeRounding::kTruncate), c.truncated) << c.value;
    EXPECT_EQ(RoundedCode(c.value, CodeRounding::kNearest), c.nearest) << c.value;
  }
  // NaN stays NaN, so a range test on the code refuses it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (CodeRounding r : {CodeRounding::kTruncate, CodeRounding::kNearest})
    EXPECT_FALSE(RoundedCode(nan, r) >= 0 && RoundedCode(nan, r) <= kMaxZoneCode);
}
