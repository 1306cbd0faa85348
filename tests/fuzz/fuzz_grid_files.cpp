// Fuzzes the grid and stack file readers (ASCII, binary double, binary float) on a
// model grid of 4 columns and 3 rows. The first byte chooses the reader and its
// options (bits 0-1: fill code 0, 1, 2 or the stack reader; 2: verbose; 3: a zone grid;
// 4: read again into the matrix; 5: the simple geometry), the rest is the file. A binary double grid that was read is
// written back and read again: it must come back bit for bit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/grid_pool.h"
#include "framework/model_object.h"
#include "fuzz_support.h"

namespace {
constexpr int kCols = 4, kRows = 3;

bool SameBits(const GridMatrix& a, const GridMatrix& b) {
  for (int r = 1; r <= kRows; ++r)
    if (std::memcmp(a[r] + 1, b[r] + 1, sizeof(double) * kCols) != 0) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  // The hole filling appends to the model log in the working directory.
  static const bool in_private_dir = chdir(fuzz_support::PrivateDir::Path().c_str()) == 0;
  if (!in_private_dir) std::abort();
  const unsigned mode = data[0];
  const std::string path = fuzz_support::PathOf("grid.in");
  fuzz_support::WriteBytes(path, data + 1, size - 1);

  fuzz_support::QuietLog q;
  static GridPool pool;
  // A zone grid in slot 1 for the hole filling (every cell valid but the first).
  GridMatrix zone(kRows, kCols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) zone[r][c] = (r == 1 && c == 1) ? -9999 : 1;
  pool[1].data = (mode & 8) ? &zone : nullptr;
  try {
    modelobject obj(q.log, fuzz_support::PathOf("fuzz.ctl"), false, false, "", "", nullptr);
    obj.SetModuleName("fuzz_grids");
    obj.Context().pool = &pool;
    // Large coordinates and a cellsize that "%g" cannot keep, or numbers that a float keeps.
    const bool simple = (mode & 32) != 0;
    obj.Context().geometry =
        GridGeometry{kCols, kRows, simple ? 100 : 3456789.5, simple ? 200 : 5678901.25, simple ? 10 : 89.994067, -9999};
    if ((mode & 3) == 3) {
      std::unique_ptr<GridStack> stack;
      obj.ReadStackFile(path, stack);
    } else {
      std::unique_ptr<GridMatrix> grid;
      const int fillcode = static_cast<int>(mode & 3);
      obj.ReadGridFile(path, grid, fillcode, true, (mode & 4) != 0, 7.5);
      if (mode & 16) {
        // Into a given matrix, as the periodic re-reading does.
        obj.ReadGridFile(path, grid, fillcode, false, false, 7.5);
      }
      const std::string copy = fuzz_support::PathOf("grid.copy");
      obj.WriteGridFile(copy, *grid, false, true);
      std::unique_ptr<GridMatrix> back;
      obj.ReadGridFile(copy, back, 0, true, false, 0);
      if (!SameBits(*grid, *back)) std::abort();
    }
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  pool[1].data = nullptr;
  return 0;
}
