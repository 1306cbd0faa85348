// What a grid held over the zone area's spans gives for a cell it does not hold: At gives
// the outside value in every build; a raw row read there is reported in the sanitizer
// build (the release build trusts its callers), so a test that reaches such a read fails.
#include <gtest/gtest.h>

#include "framework/grid.h"

namespace {

// 3 x 4 cells: row 1 holds columns 2..3, row 2 none, row 3 columns 1..2.
RowRange CheckedSpans() { return RowRange{RowSpan{}, RowSpan{2, 3}, RowSpan{}, RowSpan{1, 2}}; }

TEST(SpanGridChecks, AtGivesTheOutsideValueWhereRowsGiveNone) {
  const RowRange spans = CheckedSpans();
  GridMatrix g(3, 4, &spans);
  g.Fill(-9999);
  g[1][2] = 1;
  g[1][3] = 2;
  g[3][1] = 3;
  g[3][2] = 4;
  const double expected[3][4] = {{-9999, 1, 2, -9999}, {-9999, -9999, -9999, -9999}, {3, 4, -9999, -9999}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(g.At(r, c), expected[r - 1][c - 1]) << r << "," << c;
}

TEST(SpanGridChecks, RawReadsOutsideTheSpansAreReportedInTheSanitizerBuild) {
  if (!QUILM_CHECKED_SPANS) GTEST_SKIP() << "only the sanitizer build checks raw reads";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RowRange spans = CheckedSpans();
  GridMatrix g(3, 4, &spans);
  g.Fill(-9999);
  const struct {
    int row, column;
    const char* where;
  } cells[] = {
      {2, 1, "a row without a span"}, {2, 4, "a row without a span, last column"},
      {1, 1, "before the span"},      {1, 4, "after the span"},
      {3, 3, "after the span"},       {3, 0, "column 0"},
  };
  for (const auto& k : cells) {
    EXPECT_DEATH(
        {
          volatile double v = g[k.row][k.column];
          (void)v;
        },
        "AddressSanitizer")
        << k.where;
  }
}

}  // namespace
