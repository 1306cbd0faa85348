// The ranking of zone and region codes over blocks of rows against the plain form (one
// thread, row by row): the same codes in the same order, the same sums and the same first
// fault, on a grid of odd size with nodata, codes cut toward zero and late faults.
#include "setup/zone_ranking.h"
#include "framework/cell_loop.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "test_support.h"

namespace {

// 131823 cells, enough for the ranking's light passes to run in blocks of rows
// (ParallelPassWorthIt), the last block short.
constexpr int kRows = 1359, kCols = 97;
constexpr double kRankingNodata = -9999;

GridMatrix Codes(int kinds) {
  GridMatrix g(kRows, kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      const int k = (r / 9 * 13 + c / 11 * 7 + (r * c) % 5) % kinds;
      // Two values of one code: the first met is the one kept.
      g[r][c] = (r + c) % 23 == 0 ? kRankingNodata : 1 + k + ((r + c) % 2 ? 0.25 : 0.75);
    }
  return g;
}

void ExpectSameRanking(const GridMatrix& domain, const GridMatrix& codes, int lowest, int max_codes,
                       FirstSeenCodes::Fault fault) {
  const FirstSeenCodes plain = FirstSeenCodesInOrder(domain, codes, kRankingNodata, lowest, max_codes);
  ASSERT_TRUE(ParallelPassWorthIt(static_cast<long>(kRows) * kCols));
  const testing_support::ThreadCount thread_count(4);  // the plain forms run on one thread whatever the count
  const FirstSeenCodes blocks = FirstSeenCodesByBlocks(domain, codes, kRankingNodata, lowest, max_codes);
  EXPECT_EQ(plain.fault, fault);
  EXPECT_EQ(blocks.fault, plain.fault);
  EXPECT_EQ(blocks.values, plain.values);
  if (fault != FirstSeenCodes::Fault::kNone) return;
  ZoneCodeMap map(kMaxZoneCode + 1, 0);
  int m = 0;
  for (double v : plain.values) map[static_cast<std::size_t>(v)] = ++m;
  const CodeSums a = SumCodesInOrder(domain, codes, kRankingNodata, map, m);
  const CodeSums b = SumCodesByBlocks(domain, codes, kRankingNodata, map, m);
  EXPECT_EQ(a.cells, b.cells);
  EXPECT_EQ(a.row_sum, b.row_sum);
  EXPECT_EQ(a.col_sum, b.col_sum);
}

TEST(ZoneRankingTest, BlocksMatchThePlainFormUpToTheFirstFault) {
  const GridMatrix zones = Codes(40);
  const GridMatrix regions = Codes(6);
  using Fault = FirstSeenCodes::Fault;
  {
    SCOPED_TRACE("zones");
    ExpectSameRanking(zones, zones, 0, 16000, Fault::kNone);
    const FirstSeenCodes seen = FirstSeenCodesInOrder(zones, zones, kRankingNodata, 0, 16000);
    ASSERT_EQ(seen.values.size(), 40u);
    EXPECT_EQ(seen.values[0], zones[1][1]);  // the value of the first cell, 0.25 or 0.75 above its code
  }
  {
    SCOPED_TRACE("regions");
    ExpectSameRanking(zones, regions, 1, 30, Fault::kNone);
  }
  {
    SCOPED_TRACE("more codes than allowed");
    ExpectSameRanking(zones, zones, 0, 39, Fault::kTooManyCodes);
  }
  // A new code and, after it in a later block, an invalid cell: which comes first decides.
  for (const bool invalid_first : {false, true}) {
    SCOPED_TRACE(invalid_first ? "invalid cell first" : "new code first");
    GridMatrix g = zones;
    g[150][40] = invalid_first ? -3 : 500;
    g[150][60] = invalid_first ? 500 : NAN;
    ExpectSameRanking(zones, g, 0, 40, invalid_first ? Fault::kInvalidCode : Fault::kTooManyCodes);
    ExpectSameRanking(zones, g, 0, 41, Fault::kInvalidCode);
  }
  {
    SCOPED_TRACE("a domain cell without region");
    GridMatrix g = regions;
    g[kRows][3] = kRankingNodata;
    GridMatrix d = zones;
    d[kRows][3] = 1;
    ExpectSameRanking(d, g, 1, 30, Fault::kInvalidCode);
  }
}

TEST(ZoneRankingTest, RowSpansAreTheFirstAndLastDomainColumns) {
  GridMatrix z(kRows, kCols);
  z.Fill(kRankingNodata);
  for (int c = 5; c <= 60; c += 11) z[100][c] = 1;
  z[kRows][kCols] = 2;
  const RowRange spans = DomainRowSpans(z, kRankingNodata);
  ASSERT_EQ(spans.size(), static_cast<std::size_t>(kRows) + 1);
  EXPECT_EQ(spans[100].first, 5);
  EXPECT_EQ(spans[100].last, 60);
  EXPECT_EQ(spans[kRows].first, kCols);
  EXPECT_EQ(spans[kRows].last, kCols);
  EXPECT_EQ(spans[1].first, 0);
  EXPECT_EQ(spans[1].last, -1);
}

}  // namespace
