/*
 * Collects the distinct codes of a grid over the cells of a domain, and counts and sums the cells
 * of each code. A caller first gathers the codes, builds a map from code to index out of them, and
 * then sums with that map. The summing does not check the codes again, so the gathering has to
 * come first and end without a fault. Small grids are handled by one thread, larger ones by blocks
 * of rows, and nothing is kept between calls.
 */
#include "setup/zone_ranking.h"

#include "framework/cell_loop.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace {

constexpr int kBlockRows = 32;
// Below this many cells one thread ranks the grid.

inline bool ValidCode(double v, double nodata, int lowest) {
  // The bounds are one wider than the codes because the value is cut toward zero: with lowest 0,
  // -0.5 passes as code 0 and -1.0 fails. NaN fails both comparisons.
  return v != nodata && v > lowest - 1.0 && v < kMaxZoneCode + 1.0;
}
inline int CodeOf(double v) { return static_cast<int>(v); }

// One block of rows: its codes new to it in the order met, up to its first invalid cell.
struct BlockCodes {
  std::vector<double> values;
  std::vector<int> codes;
  bool invalid = false;
};

// No limit on the number of codes is applied here: a block cannot know which codes earlier blocks
// hold, so the merge applies it.
void ScanBlock(const GridMatrix& domain, const GridMatrix& grid, double nodata, int lowest, int r0, int r1,
               BlockCodes& out) {
  std::vector<unsigned char> seen(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
  const int ncols = grid.ncols();
  for (int r = r0; r <= r1; ++r) {
    const double* z = domain[r];
    const double* g = grid[r];
    for (int c = 1; c <= ncols; ++c) {
      if (z[c] == nodata) continue;
      const double v = g[c];
      if (!ValidCode(v, nodata, lowest)) {
        out.invalid = true;
        // Codes behind the invalid cell must stay out of the lists, or the merge could report too
        // many codes where the invalid cell came first.
        return;
      }
      const int code = CodeOf(v);
      if (seen[static_cast<std::size_t>(code)]) continue;
      seen[static_cast<std::size_t>(code)] = 1;
      out.values.push_back(v);
      out.codes.push_back(code);
    }
  }
}

// Rounded up, so a short last block counts: 70 rows give (70 + 31) / 32 = 3 blocks, rows 1-32,
// 33-64 and 65-70.
int Blocks(const GridMatrix& g) { return (g.nrows() + kBlockRows - 1) / kBlockRows; }
bool InBlocks(const GridMatrix& g) { return ParallelPassWorthIt(static_cast<long>(g.nrows()) * g.ncols()); }

}  // namespace

FirstSeenCodes FirstSeenCodesInOrder(const GridMatrix& domain, const GridMatrix& codes, double nodata, int lowest,
                                     int max_codes) {
  FirstSeenCodes result;
  std::vector<unsigned char> seen(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
  for (int r = 1; r <= codes.nrows(); ++r) {
    const double* z = domain[r];
    const double* g = codes[r];
    for (int c = 1; c <= codes.ncols(); ++c) {
      if (z[c] == nodata) continue;
      if (!ValidCode(g[c], nodata, lowest)) {
        result.fault = FirstSeenCodes::Fault::kInvalidCode;
        return result;
      }
      const int code = CodeOf(g[c]);
      if (seen[static_cast<std::size_t>(code)]) continue;
      // Tested only for a code not yet seen, so repeats never reach the limit: with max_codes 2,
      // the codes 5, 5, 7, 5, 9 fail at 9 and leave the values of 5 and 7.
      if (static_cast<int>(result.values.size()) >= max_codes) {
        result.fault = FirstSeenCodes::Fault::kTooManyCodes;
        return result;
      }
      seen[static_cast<std::size_t>(code)] = 1;
      result.values.push_back(g[c]);
    }
  }
  return result;
}

FirstSeenCodes FirstSeenCodesByBlocks(const GridMatrix& domain, const GridMatrix& codes, double nodata, int lowest,
                                      int max_codes) {
  if (!InBlocks(codes)) return FirstSeenCodesInOrder(domain, codes, nodata, lowest, max_codes);
  const int blocks = Blocks(codes);
  // Sized before the loop and indexed by block, so threads write to separate entries and the merge
  // order does not depend on which finishes first.
  std::vector<BlockCodes> found(static_cast<std::size_t>(blocks));
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < blocks; ++b)
    ScanBlock(domain, codes, nodata, lowest, 1 + b * kBlockRows, std::min(codes.nrows(), (b + 1) * kBlockRows),
              found[static_cast<std::size_t>(b)]);
  // In block order, each block's new codes in the order met, then its invalid cell.
  FirstSeenCodes result;
  std::vector<unsigned char> seen(static_cast<std::size_t>(kMaxZoneCode) + 1, 0);
  for (const BlockCodes& block : found) {
    for (std::size_t k = 0; k < block.codes.size(); ++k) {
      const std::size_t code = static_cast<std::size_t>(block.codes[k]);
      if (seen[code]) continue;
      if (static_cast<int>(result.values.size()) >= max_codes) {
        result.fault = FirstSeenCodes::Fault::kTooManyCodes;
        return result;
      }
      seen[code] = 1;
      result.values.push_back(block.values[k]);
    }
    // Looked at after the block's codes, since those were met before the invalid cell; a limit
    // exceeded among them is the earlier fault.
    if (block.invalid) {
      result.fault = FirstSeenCodes::Fault::kInvalidCode;
      return result;
    }
  }
  return result;
}

namespace {
void AddSums(const GridMatrix& domain, const GridMatrix& codes, double nodata, const ZoneCodeMap& map, int r0, int r1,
             CodeSums& sums) {
  for (int r = r0; r <= r1; ++r) {
    const double* z = domain[r];
    const double* g = codes[r];
    for (int c = 1; c <= codes.ncols(); ++c) {
      if (z[c] == nodata) continue;
      // The map must reach up to the largest code in the domain; a code mapped to 0 is added to
      // entry 0.
      const std::size_t m = static_cast<std::size_t>(map[static_cast<std::size_t>(CodeOf(g[c]))]);
      sums.cells[m] += 1;
      sums.row_sum[m] += r;
      sums.col_sum[m] += c;
    }
  }
}
CodeSums ZeroSums(int indices) {
  CodeSums s;
  const std::size_t n = static_cast<std::size_t>(indices) + 1;
  s.cells.assign(n, 0);
  s.row_sum.assign(n, 0);
  s.col_sum.assign(n, 0);
  return s;
}
}  // namespace

CodeSums SumCodesInOrder(const GridMatrix& domain, const GridMatrix& codes, double nodata, const ZoneCodeMap& map,
                         int indices) {
  CodeSums sums = ZeroSums(indices);
  AddSums(domain, codes, nodata, map, 1, codes.nrows(), sums);
  return sums;
}

CodeSums SumCodesByBlocks(const GridMatrix& domain, const GridMatrix& codes, double nodata, const ZoneCodeMap& map,
                          int indices) {
  if (!InBlocks(codes)) return SumCodesInOrder(domain, codes, nodata, map, indices);
  const int blocks = Blocks(codes);
  // One part per thread, not per block: with thousands of zones a part is large, and
  // whole numbers do not depend on the order of the additions.
  std::vector<CodeSums> parts(static_cast<std::size_t>(std::max(1, omp_get_max_threads())));
#pragma omp parallel
  {
    CodeSums& part = parts[static_cast<std::size_t>(omp_get_thread_num())];
    part = ZeroSums(indices);
#pragma omp for schedule(dynamic, 1)
    for (int b = 0; b < blocks; ++b)
      AddSums(domain, codes, nodata, map, 1 + b * kBlockRows, std::min(codes.nrows(), (b + 1) * kBlockRows), part);
  }
  CodeSums sums = ZeroSums(indices);
  // A thread that did not take part leaves its part empty, and the inner loop then adds nothing.
  for (const CodeSums& part : parts)
    for (std::size_t m = 0; m < part.cells.size(); ++m) {
      sums.cells[m] += part.cells[m];
      sums.row_sum[m] += part.row_sum[m];
      sums.col_sum[m] += part.col_sum[m];
    }
  return sums;
}

RowRange DomainRowSpans(const GridMatrix& domain, double nodata) {
  RowRange spans(static_cast<std::size_t>(domain.nrows()) + 1, RowSpan{});
  const int nrows = domain.nrows(), ncols = domain.ncols();
#pragma omp parallel for schedule(static) if (InBlocks(domain))
  for (int r = 1; r <= nrows; ++r) {
    const double* z = domain[r];
    RowSpan& s = spans[static_cast<std::size_t>(r)];
    int c = 1;
    while (c <= ncols && z[c] == nodata) ++c;
    if (c > ncols) continue;
    s.first = c;
    // This scan needs no lower bound, because column s.first is a domain cell and stops it. Gaps
    // stay inside the span: domain columns 2, 3 and 5 give 2 to 5, so users must still test each
    // cell.
    int last = ncols;
    while (z[last] == nodata) --last;
    s.last = last;
  }
  return spans;
}
