// Fuzzes the whole set-up of a run over a control file: symbols, general settings,
// the [zone_grid], [elevation_model], [standard_grids] and [variable_grids] definitions
// with their key words, the parameter tables, zone ranking, the loading of the grids and
// the code checks. The grid files it may name (zones.asc, dem.asc, landuse.asc,
// soil.asc, values.bin) lie in the private folder; inputs naming other folders are
// passed over, so that nothing is read or written outside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/grid_pool.h"
#include "framework/statistics_table.h"
#include "fuzz_support.h"
#include "setup/defltuzr.h"

namespace {
using fuzz_support::Ascii3x3;
using fuzz_support::WriteText;

void WriteGridFiles() {
  WriteText("zones.asc", Ascii3x3("7 3 5\n5 3 7\n-9999 7 7\n"));
  WriteText("dem.asc", Ascii3x3("100 200 300\n400 500 600\n700 800 900\n"));
  WriteText("landuse.asc", Ascii3x3("1 2 1\n2 -9999 1\n1 1 2\n"));
  WriteText("soil.asc", Ascii3x3("1 1 1\n1 1 1\n1 1 1\n"));
  double bin[12 + 9] = {3, 3, 0, 0, 1000, -9999, 8, 1, 9, 45, 5, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  fuzz_support::WriteBytes(fuzz_support::PathOf("values.bin"), reinterpret_cast<const std::uint8_t*>(bin), sizeof bin);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!fuzz_support::StaysInPrivateDir(text)) return 0;
  fuzz_support::EnterPrivateDir();
  // Fresh files every time: the set-up writes its derived grids next to them.
  WriteGridFiles();
  const std::string path = fuzz_support::PathOf("run.ctl");
  fuzz_support::WriteBytes(path, data, size);

  fuzz_support::QuietLog q;
  StatisticsTable stats;
  auto pool = std::make_unique<GridPool>();
  try {
    defaultini ini(q.log, path, stats, 200, 1, *pool);
    try {
      for (bool done = false; !done;) ini.InitStep(done);
      RunSettings settings;
      ini.HandOutSettings(settings);
      ini.MakeMPIRegions();
      ini.DeleteModule();
    } catch (int) {
    }
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
