// Fuzzes the application's set-up over a control file, after the grids and tables:
// the header of every sub-model section, the special output and its points, the
// output list against the zones, the tracer and coupling settings. The grid files it
// may name (zones.asc, dem.asc, landuse.asc, soil.asc) lie in the private folder;
// inputs naming other folders are passed over, so that nothing is read or written
// outside it. The time loop is not run.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/modell_application.h"
#include "fuzz_support.h"

namespace {
void WriteText(const char* name, const std::string& text) {
  fuzz_support::WriteBytes(fuzz_support::PathOf(name), reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size());
}

std::string Ascii(const char* rows) {
  return std::string("ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n") + rows;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('/') != std::string::npos || text.find('~') != std::string::npos ||
      text.find("..") != std::string::npos || text.find('\0') != std::string::npos)
    return 0;
  static const bool ready = chdir(fuzz_support::PrivateDir::Path().c_str()) == 0;
  if (!ready) std::abort();
  WriteText("zones.asc", Ascii("7 3 5\n5 3 7\n-9999 7 7\n"));
  WriteText("dem.asc", Ascii("100 200 300\n400 500 600\n700 800 900\n"));
  WriteText("landuse.asc", Ascii("1 2 1\n2 -9999 1\n1 1 2\n"));
  WriteText("soil.asc", Ascii("1 1 1\n1 1 1\n1 1 1\n"));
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
