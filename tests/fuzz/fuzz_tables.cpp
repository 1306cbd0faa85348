// Fuzzes the land-use, soil and multilayer land-use table readers as the set-up runs
// them: each finds its section in the control-file text and reads the entries. Each
// table is read on its own, so a refused land-use table still lets the soil table run.
#include <cstdint>
#include <string>

#include "framework/grid_pool.h"
#include "framework/statistics_table.h"
#include "fuzz_support.h"
#include "setup/defltuzr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz_support::QuietLog q;
  static StatisticsTable stats;
  static GridPool pool;
  try {
    defaultini ini(q.log, fuzz_support::PathOf("tables.ctl"), stats, 200, 1, pool);
    ini.Control().SetText(std::string(reinterpret_cast<const char*>(data), size));
    try {
      ini.ReadMultilayerLanduseTable(1);
    } catch (int) {
    }
    try {
      ini.ReadLanduseTable(1);
    } catch (int) {
    }
    try {
      ini.ReadSoilTable(1);
    } catch (int) {
    }
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
