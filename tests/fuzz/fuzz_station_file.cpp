// Fuzzes the station-file reader of the interpolators: the station description (count,
// altitudes, coordinates), the search for the start date (1 January 2004, 24 h) and the
// record blocks up to the end of the data. The first byte chooses the number of
// additional columns (0 to 3) and the block capacity (1 to 4 records, so that the
// blocks are refilled from the kept position); the rest is the file.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "meteo/meteo_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const int additional = data[0] & 3;
  const int capacity = 1 + ((data[0] >> 2) & 3);
  const std::string path = fuzz_support::PathOf("stations.txt");
  fuzz_support::WriteBytes(path, data + 1, size - 1);

  fuzz_support::QuietLog q;
  try {
    StationSet s;
    s.file = path;
    s.additional_columns = additional;
    const meteo::ValidRange r = meteo::RangeOfNodata(9999);
    meteo::ReadStationDescription(q.log, "fuzz", s, r);
    meteo::FindStationStartDate(q.log, "fuzz", s, StepDate{24, 1, 1, 2004}, r);
    if (meteo::StationBlockCapacity(s.n) < 1) std::abort();
    StationRecordBlock& b = s.block;
    b.capacity = capacity;
    b.stations = s.n;
    b.dates.assign(static_cast<std::size_t>(capacity) + 1, StepDate{});
    b.values.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(s.n), 0.0);
    b.count = 0;
    b.index = capacity + 1;
    // As the interpolator takes the records, one per step, up to the end of the data.
    double sum = 0;
    for (int step = 0; step < 100000; ++step) {
      if (b.index > b.count) meteo::ReadStationBlock(q.log, s, r);
      const StepDate d = b.dates[static_cast<std::size_t>(b.index)];
      if (d.year == 0 && d.month == 0 && d.day == 0) break;
      const double* v = b.Values(b.index);
      for (int i = 0; i < s.n; ++i) sum += r.Valid(v[i]) ? v[i] : 0;
      ++b.index;
    }
    if (sum != sum) std::abort();  // no NaN passes the range rule
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
