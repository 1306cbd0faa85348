#pragma once
// The values of an ASCII grid file as text: each value as AppendG writes it, a tab
// between the values of a row and a newline after each row. Large grids are formatted
// by all threads in blocks of rows while the blocks already done are written in row
// order, so the file holds the same bytes for any thread count.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "framework/grid.h"
#include "framework/grid_files.h"
#include "framework/grid_file_writer.h"

// AppendG's text of the last value met, kept: neighbouring cells often hold the same
// value (nodata outside the basin, 0 in dry cells). The same bits give the same text.
class RepeatedValueText {
 public:
  // Writes the value's text at `at` (room for kGText characters; the bytes past the
  // text's end may be written over too); returns its end.
  char* Write(char* at, double v);

 private:
  bool known_ = false;
  std::uint64_t bits_ = 0;
  std::size_t length_ = 0;
  static constexpr std::size_t kShortCopy = 16;
  static_assert(kShortCopy <= kGText, "a short copy stays in the room of a text");
  char text_[kGText] = {};
};

// Rows 1..nrows, columns 1..ncols of `grid` written to `f`. `before_row`, when given, is
// called for each row just before it is formatted, on the thread that formats it (it
// may change that row only). `domain_cells`, the cells whose values cost formatting (a
// repeated nodata value hardly does), decides whether the threads are worth waking.
// False when a write failed; nothing is written after it.
bool WriteAsciiGridRows(std::FILE* f, GridMatrix& grid, int nrows, int ncols, long domain_cells,
                        const std::function<void(int)>& before_row);
// The same text handed to `take` piece by piece, in row order, as WriteAsciiGridRows
// hands it to its stream (called on whichever thread finds the piece next in turn, one
// call at a time). `take` may keep a piece's bytes, swapping another buffer in (its
// content is dropped): the piece need not be copied.
void TakeAsciiGridRows(GridMatrix& grid, int nrows, int ncols, long domain_cells,
                       const std::function<void(int)>& before_row, const std::function<void(ImageBytes&)>& take);
// The same text appended to `out`, for a file written as a whole; `tail` follows the
// pieces as WriteAsciiGridRows hands them to its stream.
void AppendAsciiGridRows(ImageBytes& out, BufferedTail& tail, GridMatrix& grid, int nrows, int ncols, long domain_cells,
                         const std::function<void(int)>& before_row);
