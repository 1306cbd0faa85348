// Fuzzes the time-series table reader of the routing model (inflows, abstractions,
// observed discharge): the header lines, the rows and their buffer refills, and the
// moves within the buffer. The first byte chooses the buffer size (64 to 8224 bytes, so
// that the buffer is refilled from the kept position) and whether the reader steps back
// a row from time to time; the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "routing/time_series_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::int64_t buffer = 64 + 32 * static_cast<std::int64_t>(data[0] & 0x7f) * 2;
  const bool step_back = (data[0] & 0x80) != 0;
  const std::string path = fuzz_support::PathOf("series.txt");
  fuzz_support::WriteBytes(path, data + 1, size - 1);

  TimeSeriesFile f(path, buffer);
  const auto ended = [&] {
    const int s = f.State();
    return s == TimeSeriesFile::kEndOfData || s == TimeSeriesFile::kFormatError || s == TimeSeriesFile::kCannotReopen ||
           s == TimeSeriesFile::kCannotOpen;
  };
  double sum = 0;
  for (int step = 0; step < 200000 && !ended(); ++step) {
    f.NextRow();
    if (ended()) break;
    int year = 0, month = 0, day = 0, hour = 0;
    f.GetDate(year, month, day, hour);
    const std::int64_t columns = f.Columns();
    for (std::int64_t c = -1; c <= columns && c < 64; ++c) sum += f.GetValue(c);
    if (f.CurrentLine() < 1) std::abort();
    if (step_back && step % 7 == 3) f.MoveRow(-1);
  }
  f.SetRow(-1);
  f.FreeBuffers();
  (void)sum;
  return 0;
}
