// Fuzzes the ASCII grid reader with a small buffer (byte 0: 4 to 67 bytes), so that a
// value longer than the buffer is in reach, against the same read with the full
// buffer: a read that succeeds gives the same bits, and the small buffer may refuse a
// grid the full one reads only when the grid holds a token that does not fit it.
// The model grid has 4 columns and 3 rows (x 100, y 200, cell size 10).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/grid_files.h"
#include "framework/model_object.h"
#include "fuzz_support.h"

namespace {
constexpr int kCols = 4, kRows = 3;

struct Read {
  bool ok = false;
  std::unique_ptr<GridMatrix> grid;
};

Read ReadWith(const std::string& path, std::size_t buffer) {
  AsciiNumberReader::SetDefaultBufferBytes(buffer);
  fuzz_support::QuietLog q;
  Read out;
  try {
    modelobject obj(q.log, fuzz_support::PathOf("fuzz.ctl"), false, false, "", "", nullptr);
    obj.SetModuleName("fuzz_ascii_buffer");
    obj.Context().geometry = GridGeometry{kCols, kRows, 100, 200, 10, -9999};
    obj.ReadGridFile(path, out.grid, 0, true, false, 0);
    out.ok = true;
  } catch (int) {
    // A FATAL message and its code.
  }
  return out;
}

std::size_t LongestToken(const std::uint8_t* p, std::size_t n) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    run = std::strchr(" \t\n\r\v\f", p[i]) && p[i] != 0 ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 16 * 1024) return 0;
  static const bool in_private_dir = chdir(fuzz_support::PrivateDir::Path().c_str()) == 0;
  if (!in_private_dir) std::abort();
  const std::size_t small = 4 + data[0] % 64;
  const std::string path = fuzz_support::PathOf("grid.asc");
  fuzz_support::WriteBytes(path, data + 1, size - 1);

  const Read full = ReadWith(path, std::size_t{1} << 20);
  const Read part = ReadWith(path, small);
  AsciiNumberReader::SetDefaultBufferBytes(std::size_t{1} << 20);
  if (part.ok) {
    if (!full.ok) std::abort();
    for (int r = 1; r <= kRows; ++r)
      if (std::memcmp((*part.grid)[r] + 1, (*full.grid)[r] + 1, sizeof(double) * kCols) != 0) std::abort();
  } else if (full.ok && LongestToken(data + 1, size - 1) < small) {
    std::abort();  // refused though every token fits the buffer
  }
  return 0;
}
