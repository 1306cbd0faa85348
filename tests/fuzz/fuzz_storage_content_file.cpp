// Fuzzes the storage-content file reader of a warm start: the section search and the
// free-format numbers across line breaks. The first line of the input is a script (its
// first character names the section: r routing_model, s soil_model, anything else
// snow_model; then one character per read: n a number, i an integer, k the rest of the
// line skipped, l the line number), the rest is the file.
#include <cstdint>
#include <string>

#include "framework/storage_content_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const auto [script, text] = fuzz_support::SplitFirstLine(data, size);
  if (script.size() > 256) return 0;
  const std::string path = fuzz_support::PathOf("storage.ftz");
  fuzz_support::WriteText("storage.ftz", text);

  const char* section = "snow_model";
  if (!script.empty() && script[0] == 'r') section = "routing_model";
  if (!script.empty() && script[0] == 's') section = "soil_model";
  fuzz_support::QuietLog q;
  try {
    StorageSectionReader r(q.log, path, section);
    if (!r.Open() || !r.FindSection()) return 0;
    double sum = 0;
    for (std::size_t k = 1; k < script.size(); ++k) {
      switch (script[k]) {
        case 'n':
          sum += r.Number("a number");
          break;
        case 'i':
          sum += r.Integer("an integer");
          break;
        case 'k':
          r.SkipRestOfLine();
          break;
        default:
          sum += r.LineNumber();
          break;
      }
    }
    (void)sum;
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
