// The ASCII grid values formatted by several threads in blocks and written in row order:
// the same bytes as one row after the other, every row prepared exactly once before it
// is formatted, and a failed write reported; the same text as the image of a file written
// whole.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/grid_files.h"
#include "framework/grid_text.h"

namespace {

// 193 x 611 cells: above the parallel threshold, several blocks of 53 rows, the last short.
constexpr int kRows = 193, kCols = 611;

GridMatrix TestGrid() {
  GridMatrix g(kRows, kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      double v = (r * 7919 + c * 104729) % 10007 / 37.0 - 100.0;
      if (c < r % 50 || c > kCols - r % 70) v = -9999.0;  // nodata runs at both ends
      if ((r + c) % 13 == 0) v = 0.0;
      if ((r * c) % 97 == 0) v = -0.0;
      g[r][c] = v;
    }
  return g;
}

// The text one row after the other, without the writer's cache.
std::string Expected(const GridMatrix& g) {
  std::string out;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      AppendG(out, g[r][c]);
      out += c < kCols ? '\t' : '\n';
    }
  return out;
}

// The text as written to a stream, or (whole) as the image of a file written at once.
std::string Written(GridMatrix& g, int threads, std::vector<int>* prepared, bool whole = false) {
  omp_set_num_threads(threads);
  std::function<void(int)> before;
  std::vector<std::atomic<int>> counts(kRows + 1);
  if (prepared)
    before = [&](int r) {
      counts[static_cast<std::size_t>(r)]++;
      g[r][1] = -9999.0;
    };
  if (whole) {
    ImageBytes image;
    image.Append("head\n", 5);
    BufferedTail tail(4096);
    AppendAsciiGridRows(image, tail, g, kRows, kCols, static_cast<long>(kRows) * kCols, before);
    if (prepared)
      for (auto& n : counts) prepared->push_back(n.load());
    EXPECT_LT(tail.Held(), 4097u);
    EXPECT_EQ(std::string(image.data(), 5), "head\n");
    return std::string(image.data() + 5, image.size() - 5);
  }
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(WriteAsciiGridRows(f, g, kRows, kCols, static_cast<long>(kRows) * kCols, before));
  if (prepared)
    for (auto& n : counts) prepared->push_back(n.load());
  std::string text;
  std::rewind(f);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(GridText, AnyThreadCountWritesTheRowsInOrder) {
  const int saved = omp_get_max_threads();
  for (bool whole : {false, true})
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::to_string(threads) + (whole ? " threads, whole image" : " threads, stream"));
      GridMatrix g = TestGrid();
      EXPECT_EQ(Written(g, threads, nullptr, whole), Expected(g));
      // The row preparation (the masking of the writer) changes the row before it is formatted.
      std::vector<int> prepared;
      GridMatrix h = TestGrid();
      const std::string text = Written(h, threads, &prepared, whole);
      for (int r = 1; r <= kRows; ++r) ASSERT_EQ(prepared[static_cast<std::size_t>(r)], 1) << "row " << r;
      EXPECT_EQ(text, Expected(h));
      EXPECT_EQ(h[kRows][1], -9999.0);
    }
  omp_set_num_threads(saved);
}

TEST(GridText, AFailedWriteIsReported) {
  std::FILE* f = std::fopen("/dev/full", "w");
  if (!f) GTEST_SKIP() << "no /dev/full";
  GridMatrix g = TestGrid();
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  EXPECT_FALSE(WriteAsciiGridRows(f, g, kRows, kCols, static_cast<long>(kRows) * kCols, {}));
  omp_set_num_threads(saved);
  std::fclose(f);
}

}  // namespace
