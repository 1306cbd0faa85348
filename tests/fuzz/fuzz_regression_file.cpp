// Fuzzes the regression-file reader of interpolation methods 2 and 3: the detection of
// text or binary records, the search for the start date (1 January 2004, 24 h) and the
// record blocks up to the end of the data. The first byte chooses the block capacity
// (1 to 4 records, so that the blocks are refilled from the kept position); the rest
// is the file.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "meteo/meteo_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const int capacity = 1 + (data[0] & 3);
  const std::string path = fuzz_support::PathOf("regression.txt");
  fuzz_support::WriteBytes(path, data + 1, size - 1);

  fuzz_support::QuietLog q;
  try {
    RegressionFile f;
    f.file = path;
    f.block.capacity = capacity;
    StepDate date;
    RegressionParameters set;
    meteo::FindRegressionStartDate(q.log, "fuzz", f, StepDate{24, 1, 1, 2004}, date, set);
    RegressionRecordBlock& b = f.block;
    for (int step = 0; step < 100000; ++step) {
      if (b.index > b.count) meteo::ReadRegressionBlock(q.log, f);
      const StepDate d = b.dates[static_cast<std::size_t>(b.index)];
      if (d.year == 0 && d.month == 0 && d.day == 0) break;
      set = b.sets[static_cast<std::size_t>(b.index)];
      ++b.index;
    }
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
