// Fuzzes the first set-up reads of a control file: the symbol preprocessor writes the
// preprocessed copy, then the general settings and the model time are read from it.
#include <cstdint>
#include <string>

#include "framework/grid_pool.h"
#include "framework/statistics_table.h"
#include "fuzz_support.h"
#include "setup/defltuzr.h"
#include "setup/symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string path = fuzz_support::PathOf("run.ctl");
  fuzz_support::WriteBytes(path, data, size);
  fuzz_support::QuietLog q;
  // The pool is large and these reads register no grid: one for the whole process.
  static StatisticsTable stats;
  static GridPool pool;
  try {
    defaultini ini(q.log, path, stats, 200, 1, pool);
    const std::string copy = CompileSymbols(q.log, path);
    ini.ReadGeneralSettings(copy);
    if (!ini.Control().Open(copy)) return 0;
    ini.ReadModelTime();
    // What the set-up does next with the dates.
    const StepDate& a = ini.Start();
    const StepDate& e = ini.End();
    ini.SetStopTime(e.year, e.month, e.day, e.hour);
    if (DateCode(a.year, a.month, a.day, a.hour) > ini.StopDateCode()) return 0;
    ini.ReadRadiationCorrectionSwitch();
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
