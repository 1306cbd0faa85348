// Fuzzes the application's set-up over a control file, after the grids and tables:
// the header of every sub-model section, the special output and its points, the
// output list against the zones, the tracer and coupling settings, the sections of
// the meteorological interpolators. The grid files it
// may name (zones.asc, dem.asc, landuse.asc, soil.asc, and the station file
// stations.txt of an interpolator) lie in the private folder;
// inputs naming other folders are passed over, so that nothing is read or written
// outside it. The time loop is not run.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/modell_application.h"
#include "fuzz_support.h"

using fuzz_support::Ascii3x3;
using fuzz_support::WriteText;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!fuzz_support::StaysInPrivateDir(text)) return 0;
  fuzz_support::EnterPrivateDir();
  WriteText("zones.asc", Ascii3x3("7 3 5\n5 3 7\n-9999 7 7\n"));
  WriteText("dem.asc", Ascii3x3("100 200 300\n400 500 600\n700 800 900\n"));
  WriteText("landuse.asc", Ascii3x3("1 2 1\n2 -9999 1\n1 1 2\n"));
  WriteText("soil.asc", Ascii3x3("1 1 1\n1 1 1\n1 1 1\n"));
  WriteText("stations.txt",
            "stations\nYY MM DD HH 500 900\nYY MM DD HH 500 2500\nYY MM DD HH 500 1500\nYY MM DD HH S1 S2\n"
            "2004 1 1 24 1.5 2.5\n2004 1 2 24 3 -4\n2004 1 3 24 5 6\n");
  std::string path = fuzz_support::PathOf("run.ctl");
  fuzz_support::WriteBytes(path, data, size);

  fuzz_support::QuietLog q;
  char program[] = "quilmrun";
  char* argv[] = {program, path.data(), nullptr};
  try {
    ModellApplication app(q.log, 2, argv, 1);
    app.ClearMemory();
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
