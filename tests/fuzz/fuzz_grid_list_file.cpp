// Fuzzes the grid-list reader of interpolation method 9: the search for the start date
// (1 January 2004, 24 h) and the rows after it, each a date and a grid file name. The
// first byte chooses the number of additional columns (0 to 3); the rest is the file.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "meteo/meteo_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const std::string path = fuzz_support::PathOf("grids.txt");
  fuzz_support::WriteBytes(path, data + 1, size - 1);

  fuzz_support::QuietLog q;
  try {
    meteo::GridListFile g;
    g.file = path;
    g.additional_columns = data[0] & 3;
    meteo::FindGridListStartDate(q.log, "fuzz", g, StepDate{24, 1, 1, 2004});
    for (int step = 0; step < 100000 && meteo::NextGridListRow(q.log, g); ++step) {
      if (g.grid_name.size() > meteo::kMaxRow) std::abort();
    }
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
