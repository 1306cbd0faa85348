#pragma once
// Zones of a zone grid ranked by ascending code.
#include <cmath>
#include <vector>

struct ZoneRecord {
  double n = 0;           // sum of the cells' weights (1 per cell without a weight grid)
  double sx = 0;          // cell count
  double zonenwert = 0;   // the zone code
  double rel = 0;         // share of the total weight; entry 0: total area in km2
  double RelCellSum = 0;  // weight sum again
};
using ZoneTable = std::vector<ZoneRecord>;  // entries 0..count
using ZoneCodeMap = std::vector<int>;       // code 0..largest code -> table index (0 = none)

// The ranked zones a component works on: the run's zones, or (routing) the soil
// model's subbasins. The table and the code map are owned by whoever ranked them.
struct ZoneSet {
  const ZoneTable* table = nullptr;
  const ZoneCodeMap* code_map = nullptr;
  int count = 0;
  int largest_code = 0;
};

// First and last column of a row whose zone-grid cell is not nodata
// (first 0 and last -1 for a row without one).
struct RowSpan {
  int first = 0;
  int last = -1;
};
using RowRange = std::vector<RowSpan>;  // entries 1..nrows (entry 0 unused)

// Centre of a region in grid indices (rows and columns from 1).
struct RegionCentroid {
  double x = 0;  // mean column, as mean_col
  double y = 0;  // mean row, as mean_row
  int row = 0;   // mean row, truncated
  int col = 0;   // mean column, truncated
  double mean_row = 0;
  double mean_col = 0;
  double cells = 0;
};

constexpr int kMaxZoneCode = 32767;

// How a ranker turns a cell value into its code: truncated toward zero (the set-up's
// zones and regions) or rounded half up (the subbasins of the soil and snow models).
// The result stays a double, so a range test on it fails for NaN and huge values.
enum class CodeRounding { kTruncate, kNearest };
inline double RoundedCode(double v, CodeRounding rounding) {
  return rounding == CodeRounding::kNearest ? std::floor(v + 0.5) : std::trunc(v);
}
constexpr int kMaxZones = 16000;
constexpr int kMaxSubbasins = 10000;
