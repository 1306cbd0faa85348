#pragma once
// One multilayer land-use type of [multilayer_landuse]: the land-use codes of its
// layers 1, 2, ... and two canopy values.
#include <cstdint>
#include <string>
#include <vector>

class DiagnosticLog;

struct MultilayerLanduseEntry {
  MultilayerLanduseEntry() = default;
  explicit MultilayerLanduseEntry(int code) : code(code) {}

  // Parses one block; failures are logged and thrown as code 110.
  void ReadBlock(DiagnosticLog& log, const std::string& text);
  // The codes of the key's value, cut at "," and ";" only; a piece that does not
  // begin with a number is dropped. false when the key has no "=" after it or a code
  // does not fit.
  static bool ReadLayerCodes(const std::string& text, const std::string& key, std::vector<int>& codes, int& count);

  // Whether the entry's first layer is empty: no codes were read for it, or its
  // code is not greater than the nodata value.
  bool FirstLayerEmpty(double nodata) const {
    return !layers_given || layer_codes.size() < 2 || layer_codes[1] <= nodata;
  }

  std::string name;
  std::int32_t code = 0;  // entry 0: the number of entries
  std::int32_t layer_count = 1;
  // [0..m]: element 0 = m; the working list, renumbered to land-use table ranks.
  std::vector<int> layer_codes;
  std::vector<int> layer_codes_as_read;
  std::int32_t code_as_read = 0;
  double k_extinct = 0.3;
  double LAI_scale = 10;
  // false for an entry whose line held no "Landuse_Layers": one empty layer.
  bool layers_given = false;
};
