#pragma once
// The codes of a zone or region grid as the set-up ranks them: the codes in the order
// their first cell is met, row by row, and the cells (and their row and column sums) of
// each ranked code. Each has a plain form, one thread in row order, and a form over
// blocks of rows in parallel whose per-block lists are merged in block order, with the
// same results and the same first fault.
#include <vector>

#include "framework/grid.h"
#include "framework/zones.h"

// The domain is where the domain grid is not nodata; there the code grid's value, cut
// toward zero, is the code, valid from `lowest` to kMaxZoneCode (nodata is not).
struct FirstSeenCodes {
  enum class Fault { kNone, kInvalidCode, kTooManyCodes };
  Fault fault = Fault::kNone;  // what comes first in row order
  // The value of the first cell of each code, in the order met (up to the fault).
  std::vector<double> values;
};
FirstSeenCodes FirstSeenCodesInOrder(const GridMatrix& domain, const GridMatrix& codes, double nodata, int lowest,
                                     int max_codes);
FirstSeenCodes FirstSeenCodesByBlocks(const GridMatrix& domain, const GridMatrix& codes, double nodata, int lowest,
                                      int max_codes);

// Per ranked index (map: code -> index, all domain codes mapped): cells and the sums of
// their row and column numbers.
struct CodeSums {
  std::vector<long long> cells, row_sum, col_sum;
};
CodeSums SumCodesInOrder(const GridMatrix& domain, const GridMatrix& codes, double nodata, const ZoneCodeMap& map,
                         int indices);
CodeSums SumCodesByBlocks(const GridMatrix& domain, const GridMatrix& codes, double nodata, const ZoneCodeMap& map,
                          int indices);

// The first and last domain column of every row 1..nrows (a row without: RowSpan{}).
RowRange DomainRowSpans(const GridMatrix& domain, double nodata);
