// The buffered time-series table reader: opening states, refills across buffers, the end.
#include "routing/time_series_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

using namespace testing_support;

namespace {

TEST(TimeSeriesFile, StatesAfterOpening) {
  struct Case {
    const char* text;  // nullptr: no file
    int state;
    int header_lines;
    long long columns;
  } cases[] = {
      {nullptr, TimeSeriesFile::kCannotOpen, 0, 0},
      {"", TimeSeriesFile::kFormatError, 0, 0},
      {"head\nmore head\n", TimeSeriesFile::kFormatError, 2, 0},
      {" 2004 1 1 24 1.0\n 2004 1 2 24 2.0\n", TimeSeriesFile::kFormatError, 2, 0},  // indented rows are headers
      {"YY MM DD HH A B\n2004 1 1 24 1.5 2.5\n2004 1 2 24 3 4\n", TimeSeriesFile::kLastFill, 1, 2},
      {"2004 1 1 24 7", TimeSeriesFile::kLastFill, 0, 1},  // no final line break
      {"h\n2004 1 1 24 1 2\n2004 1 2 24 x 4\n", TimeSeriesFile::kFormatError, 1, 2},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir / "series.txt";
    if (c.text) WriteText(path, c.text);
    TimeSeriesFile f;
    const int headers = f.Open(path, 1000000);
    EXPECT_EQ(f.State(), c.state) << (c.text ? c.text : "(none)");
    EXPECT_EQ(headers, c.header_lines) << (c.text ? c.text : "(none)");
    EXPECT_EQ(f.Columns(), c.columns) << (c.text ? c.text : "(none)");
  }
}

// Rows of 2 values cost 32 bytes: a buffer of 70 bytes holds 2 rows, so 5 rows take 3
// fills; the rows come in file order and stepping past the last gives state 4 with the
// last row still current. A short last row without line break is a row.
TEST(TimeSeriesFile, StepsAcrossRefillsToTheEnd) {
  ScratchDir dir;
  const std::string path = dir / "series.txt";
  WriteText(path,
            "YY MM DD HH A B\n2004 1 1 24 1 10\n2004 1 2 24 2 20\n2004 1 3 24 3 30\n2004 1 4 24 4 40\n5 1 5 24 5 5");
  TimeSeriesFile f(path, 70);
  ASSERT_EQ(f.State(), TimeSeriesFile::kMoreInFile);
  EXPECT_EQ(f.RowCapacity(), 2);
  int y, m, d, h;
  for (int row = 1; row <= 5; ++row) {
    f.GetDate(y, m, d, h);
    EXPECT_EQ(d, row);
    EXPECT_EQ(f.GetValue(0), row);
    EXPECT_EQ(f.CurrentLine(), row + 1);
    if (row == 5) {
      EXPECT_EQ(y, 5);  // years are returned as written
    }
    f.NextRow();
  }
  EXPECT_EQ(f.State(), TimeSeriesFile::kEndOfData);
  f.GetDate(y, m, d, h);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(f.GetValue(-1), -9999);
  EXPECT_EQ(f.GetValue(2), -9999);
  EXPECT_EQ(f.GetValue(1), 5);
}

// The file is reopened for every refill; when it is gone the reader says so instead of
// serving the old rows again.
TEST(TimeSeriesFile, RefillOfAVanishedFile) {
  ScratchDir dir;
  const std::string path = dir / "series.txt";
  WriteText(path, "2004 1 1 24 1\n2004 1 2 24 2\n2004 1 3 24 3\n");
  TimeSeriesFile f(path, 24);  // one row per fill
  ASSERT_EQ(f.State(), TimeSeriesFile::kMoreInFile);
  fs::remove(path);
  f.NextRow();
  EXPECT_EQ(f.State(), TimeSeriesFile::kCannotReopen);
}

TEST(TimeSeriesFile, RowMovesStayInsideTheBuffer) {
  ScratchDir dir;
  const std::string path = dir / "series.txt";
  WriteText(path, "2004 1 1 24 1\n2004 1 2 24 2\n\n\n");
  TimeSeriesFile f(path, 1000);
  EXPECT_EQ(f.State(), TimeSeriesFile::kLastFill);
  EXPECT_EQ(f.RowsInBuffer(), 2);  // trailing blank lines are no row
  f.MoveRow(1);
  EXPECT_EQ(f.GetValue(0), 2);
  f.MoveRow(5);
  EXPECT_EQ(f.CurrentRowIndex(), 1);
  f.SetRow(-1);
  EXPECT_EQ(f.CurrentRowIndex(), -1);
  f.NextRow();
  EXPECT_EQ(f.GetValue(0), 1);
  // A last row of fewer than 10 bytes is a row too.
  WriteText(path, "2004 1 1 24 1\n4 1 2 1 2");
  TimeSeriesFile g(path, 1000);
  EXPECT_EQ(g.RowsInBuffer(), 2);
  g.NextRow();
  EXPECT_EQ(g.GetValue(0), 2);
}

}  // namespace

namespace {

// A remainder of fewer than 10 bytes after the last row (an end mark, a DOS end-of-file
// byte) is no row and no fault; a longer unreadable remainder, a value that is no number
// (nan, inf, beyond a double) and an over-long line are malformed; a directory, FIFO or
// device is no table and is refused at once instead of being read without end.
TEST(TimeSeriesFile, TailsValuesLinesAndFilesThatAreNoTables) {
  const std::string rows = "YY MM DD HH Q\n2004 1 1 24 1\n2004 1 2 24 2\n";
  struct Case {
    std::string text;
    int state;
    long long rows;
  } cases[] = {
      {rows + "end\n", TimeSeriesFile::kLastFill, 2},
      {rows + "\x1a", TimeSeriesFile::kLastFill, 2},
      {rows + "\r\n\x1a", TimeSeriesFile::kLastFill, 2},
      {rows + "2004 1 3", TimeSeriesFile::kLastFill, 2},  // a cut row of fewer than 10 bytes
      {rows + "end of the table\n", TimeSeriesFile::kFormatError, 0},
      {rows + "2004 1 3 24 nan\n", TimeSeriesFile::kFormatError, 0},
      {rows + "2004 1 3 24 inf\n", TimeSeriesFile::kFormatError, 0},
      {rows + "2004 1 3 24 1e400\n", TimeSeriesFile::kFormatError, 0},
      {rows + "2004 1 3 24 0x10\n", TimeSeriesFile::kFormatError, 0},
      {rows + "99999999999 1 3 24 1\n", TimeSeriesFile::kFormatError, 0},
      {rows + "2004 1 3 24 " + std::string(TimeSeriesFile::kMaxLineBytes, '1') + "\n", TimeSeriesFile::kFormatError, 0},
      {std::string(TimeSeriesFile::kMaxLineBytes + 1, 'h') + "\n" + rows, TimeSeriesFile::kFormatError, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir / "series.txt";
    WriteText(path, c.text);
    TimeSeriesFile f(path, 1000000);
    const std::string shown = c.text.substr(0, 60);
    EXPECT_EQ(f.State(), c.state) << shown;
    if (c.state == TimeSeriesFile::kLastFill) {
      EXPECT_EQ(f.RowsInBuffer(), c.rows) << shown;
      f.SetRow(1);
      EXPECT_EQ(f.GetValue(0), 2) << shown;
    }
  }

  ScratchDir dir;
  const std::string fifo = dir / "fifo.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path().string(), std::string("/dev/zero")}) {
    TimeSeriesFile f(path, 1000000);
    EXPECT_EQ(f.State(), TimeSeriesFile::kNotRegular) << path;
    f.NextRow();
    EXPECT_EQ(f.State(), TimeSeriesFile::kNotRegular) << path;
  }
}

}  // namespace
