// Grid files read and written by several threads against the plain forms (one thread,
// in order): the same bytes, values, messages and codes, on grids of odd sizes with
// nodata, ties of the extremes (+0 and -0), weights, empty rows and malformed files.
#include <gtest/gtest.h>
#include <omp.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid_files.h"
#include "framework/model_object.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// 131409 cells: threads take part in the light passes of reading and writing
// (ParallelPassWorthIt); blocks of rows end mid-grid.
constexpr int kRows = 837, kCols = 157;

// Runs f with the plain forms, then with the threaded forms on 4 threads.
template <typename F>
void PlainThenThreaded(F f) {
  ASSERT_TRUE(ParallelPassWorthIt(static_cast<long>(kRows) * kCols));
  UsePlainGridFileForms(true);
  f(true);
  UsePlainGridFileForms(false);
  const ThreadCount thread_count(4);
  f(false);
}

class ParallelGridFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    log_ = std::make_unique<DiagnosticLog>(dir_ / "diag.xml", 4, console_);
    obj_ = std::make_unique<modelobject>(*log_, "x.ctl", false, false, "", "", nullptr);
    obj_->SetModuleName("tester");
    obj_->Context().pool = &pool_;
    obj_->Context().geometry = GridGeometry{kCols, kRows, 1000, 2000, 25, -9999};
  }
  void TearDown() override {
    UsePlainGridFileForms(false);
    obj_.reset();
    log_.reset();
    fs::current_path(old_cwd_);
  }
  // Values with nodata, a run of equal maxima and zeros of both signs as the minimum
  // (the first of them in row order is the one the header keeps).
  static GridMatrix Values(int variant) {
    GridMatrix g(kRows, kCols);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const int k = (r * 7919 + c * 104729 + variant * 31) % 1009;
        g[r][c] = k == 0 ? -9999 : k < 5 ? (k % 2 ? -0.0 : 0.0) : k > 1000 ? 77.25 : std::sin(k) * 10 + 11.1 * k / 1009;
        if (g[r][c] < 0 && g[r][c] != -9999) g[r][c] = -g[r][c];
      }
    if (variant % 2) g[kRows - 3][5] = -0.0;  // a -0 ahead of every +0 of the last block
    return g;
  }
  std::string Console() const { return console_.str(); }

  ScratchDir dir_{"quilm_pgridfiles"};
  fs::path old_cwd_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticLog> log_;
  std::unique_ptr<modelobject> obj_;
  GridPool pool_;
};

TEST_F(ParallelGridFileTest, BinaryWritesMatchThePlainFormByteForByte) {
  // Row spans with empty rows and a weight grid: what the statistics chain and the mask see.
  RowRange spans(kRows + 1);
  for (int r = 1; r <= kRows; ++r) spans[r] = r % 17 == 0 ? RowSpan{0, -1} : RowSpan{1 + r % 5, kCols - r % 3};
  GridMatrix weights(kRows, kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) weights[r][c] = 0.5 + ((r + c) % 7) * 0.125;
  const GridMatrix values[5] = {Values(0), Values(1), Values(2), Values(3), Values(4)};
  for (const bool with_spans : {false, true})
    for (const bool weighted : {false, true})
      for (const bool doubles : {false, true}) {
        SCOPED_TRACE(testing::Message() << "spans " << with_spans << " weights " << weighted << " doubles " << doubles);
        obj_->Context().row_range = with_spans ? &spans : nullptr;
        obj_->SetCellWeights(weighted ? &weights : nullptr);
        std::string files[2][5];
        PlainThenThreaded([&](bool plain) {
          const std::string tag = plain ? "p" : "t";
          // The threaded form writes over files of earlier runs, longer and shorter
          // than the grid's: what they held must not show through.
          const std::size_t grid_bytes = (doubles ? 8u : 4u) * (12 + kRows * kCols);
          int stale = 0;
          if (!plain)
            for (const char* name : {"a.bin", "m.bin", "d.bin", "e.bin", "c.bin"})
              WriteText(dir_ / (tag + name), std::string(stale++ % 2 ? grid_bytes * 2 + 5 : grid_bytes / 3, '\x7f'));
          GridMatrix a = values[0], b = values[1], c = values[2];
          obj_->WriteGridFile(tag + "a.bin", a, false, doubles);
          obj_->WriteGridMatrixFile(tag + "m.bin", b, false, doubles);
          // Several grids at once, against one after the other in the plain form.
          GridMatrix d = values[3], e = values[4];
          obj_->Files().WriteGridFiles({{tag + "d.bin", &d}, {tag + "e.bin", &e}, {tag + "c.bin", &c}}, false, doubles);
          int k = 0;
          for (const char* name : {"a.bin", "m.bin", "d.bin", "e.bin", "c.bin"})
            files[plain ? 0 : 1][k++] = ReadText(dir_ / (tag + name));
        });
        for (int k = 0; k < 5; ++k) {
          EXPECT_EQ(files[0][k].size(), (doubles ? 8u : 4u) * (12 + kRows * kCols));
          EXPECT_TRUE(files[0][k] == files[1][k]) << "file " << k;
        }
      }
}

// A write that fails part of the way (here: the file-size limit) over the file of an
// earlier run must not leave that run's header above a mix of old and new values: the
// old header is cleared before any value is written over the old ones, the header comes
// last, and a file whose writing failed is emptied.
TEST_F(ParallelGridFileTest, AWriteThatFailsOverAnOldFileLeavesNoOldHeader) {
  const ThreadCount thread_count(4);
  for (const bool doubles : {false, true}) {
    const std::string name = doubles ? "old_d.bin" : "old_f.bin";
    GridMatrix old_values = Values(0), new_values = Values(1);
    obj_->WriteGridFile(name, old_values, false, doubles);
    const std::string before = ReadText(dir_ / name);
    const std::size_t value_bytes = doubles ? 8 : 4;
    ASSERT_EQ(before.size(), value_bytes * (12 + kRows * kCols));

    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = before.size() / 2;
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
      obj_->WriteGridFile(name, new_values, false, doubles);
    } catch (int) {
      threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(threw) << name;

    const std::string after = ReadText(dir_ / name);
    EXPECT_LE(after.size(), before.size() / 2) << name;
    EXPECT_NE(after.substr(0, 12 * value_bytes), before.substr(0, 12 * value_bytes)) << name;
  }
}

// Grids large enough to be mapped and faulted in by all threads (several huge pages,
// the last one partly): zero everywhere, rows 0 and columns 0 too, and a copy made on
// the main thread or inside a parallel region holds every value of the original.
TEST(GridStorageTest, LargeGridsStartAtZeroAndCopyWhole) {
  const ThreadCount thread_count(4);
  GridMatrix g(1201, 1103);
  ASSERT_GT(g.size() * sizeof(double), std::size_t{9} << 20);
  for (std::size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g.data()[i], 0.0) << i;
  for (std::size_t i = 0; i < g.size(); ++i) g.data()[i] = static_cast<double>(i % 1000003) + 0.5;
  GridMatrix copies[2];
  copies[0] = g;
#pragma omp parallel num_threads(2)
#pragma omp single
  copies[1] = g;
  for (const GridMatrix& c : copies) {
    ASSERT_EQ(c.size(), g.size());
    EXPECT_EQ(std::memcmp(c.data(), g.data(), g.size() * sizeof(double)), 0);
  }
}

// A mapped grid gives back all it mapped: made and freed again and again, the address
// space of the process stays as it was (a grid whose size is no whole number of huge
// pages is mapped up to the next one).
TEST(GridStorageTest, FreedGridsReturnTheirWholeMapping) {
  auto mapped_bytes = [] {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * sysconf(_SC_PAGESIZE);
  };
  { GridMatrix warm(1100, 1023); }
  const long before = mapped_bytes();
  for (int i = 0; i < 40; ++i) {
    GridMatrix g(1100, 1023);
    ASSERT_EQ(g[1100][1023], 0.0);
    g[1100][1023] = 1;
  }
  EXPECT_LT(mapped_bytes() - before, 8L << 20);
}

// Large grids made one after another start at different places modulo 64 KB, whole
// cache lines apart: the same cell of twenty grids in a pass must not share one cache
// set (mapped on huge-page boundaries without a shift, they all did, and a 2000 x 2000
// chain ran a fifth slower).
TEST(GridStorageTest, LargeGridsStartInDifferentCacheSets) {
  std::vector<GridMatrix> grids;
  for (int k = 0; k < 24; ++k) grids.emplace_back(1100, 1023);
  std::set<std::uintptr_t> offsets;
  for (const GridMatrix& g : grids) {
    const auto at = reinterpret_cast<std::uintptr_t>(g.data());
    EXPECT_EQ(at % 64, 0u);
    offsets.insert(at % 65536);
  }
  EXPECT_EQ(offsets.size(), grids.size());
  // Moved grids keep their storage and free it whole.
  GridMatrix moved = std::move(grids.back());
  grids.pop_back();
  EXPECT_EQ(moved[1100][1023], 0.0);
}

TEST_F(ParallelGridFileTest, BinaryReadsMatchThePlainForm) {
  for (const bool doubles : {false, true}) {
    GridMatrix g = Values(1);
    obj_->WriteGridFile("g.bin", g, false, doubles);
    std::unique_ptr<GridMatrix> back[2];
    PlainThenThreaded([&](bool plain) { obj_->ReadGridFile("g.bin", back[plain ? 0 : 1], 0, true, false, 0); });
    ASSERT_TRUE(back[0] && back[1]);
    EXPECT_EQ(std::memcmp(back[0]->data(), back[1]->data(), back[0]->size() * sizeof(double)), 0);
    // A file that ends inside its last row: the same message and code.
    const std::string bytes = ReadText(dir_ / "g.bin");
    WriteText(dir_ / "short.bin", bytes.substr(0, bytes.size() - 3));
    std::string console[2];
    int code[2];
    PlainThenThreaded([&](bool plain) {
      console_.str("");
      std::unique_ptr<GridMatrix> s;
      code[plain ? 0 : 1] = CodeOf([&] { obj_->ReadGridFile("short.bin", s, 0, true, false, 0); });
      console[plain ? 0 : 1] = Console();
    });
    EXPECT_EQ(code[0], 22);
    EXPECT_EQ(code[1], 22);
    EXPECT_EQ(console[0], console[1]);
  }
}

// An ASCII grid as text: the header, then the values in lines of `per_line` values
// (not the rows of the grid), with text put in place of some values.
std::string AsciiGrid(const GridMatrix& g, int per_line, const std::vector<std::pair<long, std::string>>& put,
                      long cells) {
  std::ostringstream s;
  s << "ncols " << kCols << "\nnrows " << kRows
    << "\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nNODATA_value -9999\n";
  std::size_t next = 0;
  for (long k = 0; k < cells; ++k) {
    if (next < put.size() && put[next].first == k) {
      s << put[next++].second;
    } else if (k >= static_cast<long>(kRows) * kCols) {
      s << "1";  // values after the grid's last cell
    } else {
      char tmp[40];
      std::snprintf(tmp, sizeof tmp, "%.17g", g[static_cast<int>(k / kCols) + 1][static_cast<int>(k % kCols) + 1]);
      s << tmp;
    }
    s << ((k + 1) % per_line ? (k % 3 ? " " : " \t ") : "\r\n");
  }
  return s.str();
}

TEST_F(ParallelGridFileTest, AsciiReadsMatchThePlainFormAlsoWhenMalformed) {
  const GridMatrix g = Values(2);
  const long cells = static_cast<long>(kRows) * kCols;
  const std::string long_token(300, '7');
  struct Case {
    const char* what;
    int per_line;
    std::vector<std::pair<long, std::string>> put;
    long cells;
    int code;
    long first_missing;  // the cell (from 0, in row order) the message names, or -1
  };
  const std::vector<Case> cases = {
      {"lines of 13 values", 13, {}, cells, 0, -1},
      {"trailing values and garbage", kCols, {{cells + 5, "x"}}, cells + 40, 0, -1},
      {"two values in one word", 11, {{cells - 900, "12-3"}}, cells - 1, 0, -1},
      {"a word late in the file", kCols, {{cells - 500, "abc"}}, cells, 22, cells - 500},
      {"a bad word and, later, the end", 9, {{cells / 2 + 3, "1e+"}}, cells - 20, 22, cells / 2 + 3},
      {"the file ends early", 31, {}, cells - 77, 22, cells - 77},
      {"a value longer than the buffer", 17, {{cells - 1000, long_token}}, cells, 22, cells - 1000},
      {"hex and inf", 5, {{7, "0x1p3"}, {cells - 3, "-inf"}}, cells, 0, -1},
  };
  const std::size_t buffer = AsciiNumberReader::DefaultBufferBytes();
  AsciiNumberReader::SetDefaultBufferBytes(256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(dir_ / "g.asc", AsciiGrid(g, c.per_line, c.put, c.cells));
    std::unique_ptr<GridMatrix> back[2];
    std::string console[2];
    int code[2];
    PlainThenThreaded([&](bool plain) {
      console_.str("");
      code[plain ? 0 : 1] = CodeOf([&] { obj_->ReadGridFile("g.asc", back[plain ? 0 : 1], 0, true, false, 0); });
      console[plain ? 0 : 1] = Console();
    });
    EXPECT_EQ(code[0], c.code);
    EXPECT_EQ(code[1], code[0]);
    EXPECT_EQ(console[1], console[0]);
    if (c.first_missing >= 0) {
      const std::string place =
          "row " + std::to_string(c.first_missing / kCols + 1) + ", col " + std::to_string(c.first_missing % kCols + 1);
      EXPECT_NE(console[0].find(place), std::string::npos) << console[0];
    }
    if (c.code == 0) {
      ASSERT_TRUE(back[0] && back[1]);
      EXPECT_EQ(std::memcmp(back[0]->data(), back[1]->data(), back[0]->size() * sizeof(double)), 0);
      EXPECT_EQ((*back[1])[1][8], c.per_line == 5 ? 8.0 : g[1][8]);
    }
  }
  AsciiNumberReader::SetDefaultBufferBytes(buffer);
}

}  // namespace
