// Fuzzes the evapotranspiration model's section of the storage-content file (the day in
// progress: the daylight flag and the number of daylight steps summed). The first line of
// the input is the step length of the run in minutes, the rest is the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "energy_snow/etpetr_state.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const auto [head, text] = fuzz_support::SplitFirstLine(data, size);
  const double minutes = std::strtod(head.c_str(), nullptr);
  if (!std::isfinite(minutes)) return 0;
  fuzz_support::WriteText("storage.ftz", text);
  fuzz_support::QuietLog q;
  try {
    StorageSectionReader r(q.log, fuzz_support::PathOf("storage.ftz"), "evapotranspiration_model");
    if (!r.Open() || !r.FindSection()) return 0;
    const DaylightProgress p = ReadDaylightProgress(q.log, r, minutes);
    // What a run goes on with is a day it can continue.
    if ((p.flag != 0 && p.flag != 1) || p.steps < 0 || (p.flag == 1 && minutes >= 720)) std::abort();
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
