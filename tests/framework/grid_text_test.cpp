// The ASCII grid values formatted by several threads in blocks and written in row order:
// the same bytes as one row after the other, every row prepared exactly once before it
// is formatted, and a failed write reported; the same text as the image of a file written
// whole.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <limits>
#include <cstring>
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

// WriteG's short way for values of [1e-4, 999999) against the library's general
// conversion, its reference, text for text: values spread over every magnitude, both
// signs, the neighbours of each power of ten and of the bounds, decimal ties (exact in
// binary or only near), whole numbers, random bit patterns and the special values.
TEST(GridText, ValuesAreWrittenAsTheGeneralConversionWritesThem) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-4,
                                999999.0,
                                999998.5,
                                999999.5,
                                123456.5,
                                1234565.0,
                                0.5,
                                -9999.0,
                                1e-7,
                                1e300,
                                5e-324,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min()};
  std::mt19937_64 random(20261217);
  std::uniform_real_distribution<double> exponent(-7.0, 8.0);
  for (int k = 0; k < 400000; ++k) {
    const double v = std::pow(10.0, exponent(random));
    values.push_back(k % 2 ? -v : v);
  }
  for (int k = 0; k < 100000; ++k) {  // any bit pattern
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  for (int p = -6; p <= 7; ++p) {  // around the powers of ten and the bounds
    for (double centre : {std::pow(10.0, p), 999999.0, 999999.5, 9.999995 * std::pow(10.0, p)}) {
      double up = centre, down = centre;
      for (int k = 0; k < 40; ++k) {
        values.push_back(up);
        values.push_back(down);
        up = std::nextafter(up, 1e300);
        down = std::nextafter(down, -1e300);
      }
    }
  }
  for (int n = 100000; n < 1000000; n += 37) {  // a 5 in the seventh digit at every scale
    for (int p = -10; p <= 0; ++p) values.push_back((n + 0.5) * std::pow(10.0, p));
    values.push_back(n);
    values.push_back(-n / 1000.0);
  }
  long differ = 0;
  for (double v : values) {
    char fast[kGText], general[kGText];
    const std::string a(fast, WriteG(fast, v)), b(general, WriteGeneralG(general, v));
    if (a != b && ++differ <= 10) ADD_FAILURE() << std::hexfloat << v << ": " << a << " against " << b;
  }
  EXPECT_EQ(differ, 0) << "of " << values.size();
}

}  // namespace
