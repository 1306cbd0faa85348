// The record blocks of a station file: every record in its turn across refilled blocks,
// and a block that holds the memory of the records it read, not of its capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/meteo_files.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Three stations, five daily records from 1 January 2004, then the end of the file; the
// run starts on the second.
const char* kFiveDays =
    "t\nYY MM DD HH 500 600 700\nYY MM DD HH 0 300 0\nYY MM DD HH 0 0 250\nYY MM DD HH a b c\n"
    "2004 1 1 24 1 4 7\n2004 1 2 24 2 5 8\n2004 1 3 24 3 6 9\n2004 1 4 24 10 11 12\n2004 1 5 24 13 14 15\n";

struct BlockRecords {
  std::vector<StepDate> dates;
  std::vector<std::vector<double>> values;
  std::size_t largest_values = 0;  // the most values a block held at once
};

// Reads the file as the interpolator does, one record per step, in blocks of `capacity`.
BlockRecords ReadBlockByBlock(const ScratchDir& dir, int capacity) {
  std::ostringstream console;
  DiagnosticLog log(dir / "diag.xml", 4, console);
  const std::string path = dir / "stations.txt";
  const meteo::ValidRange r = meteo::RangeOfNodata(9999);
  StationSet s;
  s.file = path;
  meteo::ReadStationDescription(log, "temperature", s, r);
  meteo::FindStationStartDate(log, "temperature", s, StepDate{24, 2, 1, 2004}, r);
  StationRecordBlock& b = s.block;
  b.capacity = capacity;
  b.stations = s.n;
  b.dates.assign(1, StepDate{});
  b.index = capacity + 1;
  BlockRecords out;
  for (int step = 0; step < 100; ++step) {
    if (b.index > b.count) meteo::ReadStationBlock(log, s, r);
    out.largest_values = std::max(out.largest_values, b.values.size());
    const StepDate d = b.dates[static_cast<std::size_t>(b.index)];
    if (d.year == 0) break;
    out.dates.push_back(d);
    const double* v = b.Values(b.index);
    out.values.emplace_back(v, v + s.n);
    ++b.index;
  }
  return out;
}

}  // namespace

TEST(StationBlocks, EveryRecordInTurnWithTheMemoryOfTheRecordsRead) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", kFiveDays);
  const std::vector<std::vector<double>> expected = {{3, 6, 9}, {10, 11, 12}, {13, 14, 15}};
  // A block as large as an interpolator's (thousands of records), one that ends on the
  // last record, and blocks refilled every record or every other.
  for (int capacity : {meteo::StationBlockCapacity(3), 5, 2, 1}) {
    SCOPED_TRACE(capacity);
    const BlockRecords got = ReadBlockByBlock(dir, capacity);
    ASSERT_EQ(got.values, expected);
    EXPECT_EQ(got.dates.back().day, 5);
    // The three records after the start (the search takes the second) and the
    // end-of-data record at most.
    EXPECT_LE(got.largest_values, static_cast<std::size_t>(std::min(capacity, 4)) * 3);
  }
}

// The nodata value N = 9999 written with either sign is a gap; the values just inside are
// values (a gap written as -9999 is no temperature of -9999 degrees).
TEST(StationBlocks, TheNodataValueWithEitherSignIsAGap) {
  ScratchDir dir;
  WriteText(dir / "stations.txt",
            "t\nYY MM DD HH 500 600 700\nYY MM DD HH 0 300 0\nYY MM DD HH 0 0 250\nYY MM DD HH a b c\n"
            "2004 1 1 24 1 2 3\n2004 1 2 24 1 2 3\n2004 1 3 24 -9999 9999 -9998.5\n2004 1 4 24 9998 -10000 0\n");
  const BlockRecords got = ReadBlockByBlock(dir, 5);
  const std::vector<std::vector<double>> expected = {{-10000, -10000, -9998.5}, {9998, -10000, 0}};
  EXPECT_EQ(got.values, expected);
}
