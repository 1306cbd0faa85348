/*
 * Turns the text of one multilayer land-use block into the fields of an entry. ReadBlock takes the
 * code and name from the first two words, then the layer list through ReadLayerCodes and the two
 * canopy values, looking up keys with ValueOf. Parse failures in these helpers come back as false
 * and become a BlockFailure, which ends in one fatal message that quotes the block.
 */
#include "tables/multilayer_entry.h"

#include <cctype>
#include <new>

#include "framework/fatal.h"
#include "framework/key_value_block.h"
#include "tables/table_section.h"

namespace {
constexpr std::size_t kMaxLayerName = 199;
// The value of the key's first occurrence in the whole text; false for a key without "=".
bool ValueOf(const std::string& text, const std::string& key, std::string& value, bool& found) {
  const KeyValueBlock whole(text, KeyValueBlock::Scope::kWholeText);
  try {
    found = BlockReader(whole).Find(key, value);
  } catch (const BlockFailure&) {
    return false;
  }
  return true;
}
}  // namespace

bool MultilayerLanduseEntry::ReadLayerCodes(const std::string& text, const std::string& key, std::vector<int>& codes,
                                            int& count) {
  std::string value;
  bool found = false;
  if (!ValueOf(text, key, value, found)) return false;
  // Slot 0 is reserved first so that layer 1 lands at index 1; an absent key leaves a count of 0,
  // which ReadBlock rejects.
  codes.assign(1, 0);
  if (found) {
    std::size_t start = 0;
    while (start <= value.size()) {
      // "3, x; 5" is cut into "3", " x" and " 5"; the "x" is dropped and codes ends as {2, 3, 5}.
      std::size_t end = value.find_first_of(",;", start);
      std::string piece = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::size_t p = piece.find_first_not_of(" \t\r\n");
      if (p != std::string::npos) {
        // A sign counts as part of a number only with a digit right after it, so a lone "-" is
        // dropped like a word.
        const std::size_t digit = (piece[p] == '+' || piece[p] == '-') ? p + 1 : p;
        int c = 0;
        if (digit < piece.size() && std::isdigit(static_cast<unsigned char>(piece[digit]))) {
          if (!LeadingInteger(piece.substr(p), c)) return false;  // a code that does not fit
          codes.push_back(c);
        }
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  count = static_cast<int>(codes.size()) - 1;
  codes[0] = count;
  return true;
}

void MultilayerLanduseEntry::ReadBlock(DiagnosticLog& log, const std::string& text) {
  try {
    std::string first, second;
    if (!FirstTwoWords(text, first, second) || !ItemAsInteger(first, code)) throw BlockFailure{};
    if (second.size() > kMaxLayerName)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, [multilayer_landuse]: the name \"",
            second.substr(0, 60), "...\" is longer than 199 characters");
    name = second;
    code_as_read = code;
    int count = 0;
    // An entry must name at least its first layer.
    if (!ReadLayerCodes(text, "Landuse_Layers", layer_codes, count) || count < 1) throw BlockFailure{};
    layer_count = count;
    layer_codes_as_read = layer_codes;
    layers_given = true;
    // Both keys are optional: an absent one keeps its default of 0.3 or 10, but one present
    // without a leading number fails the block.
    for (auto [key, target] : {std::pair<const char*, double*>{"k_extinct", &k_extinct}, {"LAI_scale", &LAI_scale}}) {
      std::string value;
      bool found = false;
      if (!ValueOf(text, key, value, found)) throw BlockFailure{};
      if (found && !LeadingNumber(value, *target)) throw BlockFailure{};
    }
  } catch (const BlockFailure&) {
    Fatal(log, ExitCode::kMultilayerEntry, "FATAL: multilayer_landuse_table code ", code,
          ": some parameters could not be read\n", text);
  } catch (const std::bad_alloc&) {
    Fatal(log, ExitCode::kMultilayerEntry, "FATAL: multilayer_landuse_table code ", code,
          ": some parameters could not be read\n", text);
  }
}
