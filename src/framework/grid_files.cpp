#include "framework/grid_files.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid_file_plumbing.h"
#include "framework/regular_file.h"

using grid_file_io::BlockCount;
using grid_file_io::File;
using grid_file_io::kBlockRows;
using grid_file_io::SameInt;
using grid_file_io::ThreadBuffer;

// ---------------------------------------------------------------- pure helpers

GridStatistics::Result GridStatistics::Get() const {
  Result r{count_, min_, max_, sum_, -9999.0, -9999.0};
  if (count_ > 0) r.mean = sum_ / count_;
  // count is a weight sum, so "more than two" is about weights, not cells.
  if (count_ > 2) {
    const double variance = (sum_squares_ - sum_ * sum_ / count_) / (count_ - 1);
    r.std = variance > 0 ? std::sqrt(variance) : variance;
  }
  return r;
}

namespace {
std::atomic<std::size_t> ascii_buffer_bytes{std::size_t{1} << 20};
}

std::size_t AsciiNumberReader::DefaultBufferBytes() { return ascii_buffer_bytes.load(); }

void AsciiNumberReader::SetDefaultBufferBytes(std::size_t bytes) {
  ascii_buffer_bytes.store(std::max<std::size_t>(bytes, 1));
}

AsciiNumberReader::AsciiNumberReader(std::FILE* f, std::size_t buffer_bytes)
    : f_(f), capacity_(std::max<std::size_t>(buffer_bytes, 1)), buf_(new char[capacity_ + 1]) {
  buf_[0] = '\0';
}

bool AsciiNumberReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(&buf_[0], &buf_[pos_], end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    buf_[end_] = '\0';
  }
  const std::size_t room = capacity_ - end_;
  if (room == 0) return false;  // a single token fills the buffer
  const std::size_t n = std::fread(&buf_[end_], 1, room, f_);
  if (n == 0) eof_ = true;
  end_ += n;
  buf_[end_] = '\0';
  return n > 0;
}

bool AsciiNumberReader::EnsureAhead(std::size_t n) {
  while (end_ - pos_ < n) {
    if (!Fill()) {
      // Not the end of the file: the token does not fit. Reading on would cut it.
      if (!eof_) too_long_ = true;
      return false;
    }
  }
  return true;
}

namespace {
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool AsciiNumberReader::SkipSpace() {
  for (;;) {
    while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_) return true;
    if (!Fill()) return false;
  }
}

bool AsciiNumberReader::SkipWord(std::string* head) {
  constexpr std::size_t kHeadChars = 16;
  if (head) head->clear();
  if (!SkipSpace()) return false;
  for (;;) {
    while (pos_ < end_ && !IsSpace(buf_[pos_])) {
      if (head && head->size() < kHeadChars) head->push_back(Lower(buf_[pos_]));
      ++pos_;
    }
    if (pos_ < end_) return true;
    if (!Fill()) return true;  // a word ending at end of file still counts
  }
}

// Length of the longest prefix at pos_ that fscanf would consume; complete tells
// whether that prefix is a whole number.
std::size_t AsciiNumberReader::ScanNumberLength(bool& complete, bool& decimal) {
  complete = false;
  decimal = false;
  auto at = [&](std::size_t i) -> char { return EnsureAhead(i + 1) ? buf_[pos_ + i] : '\0'; };
  std::size_t i = 0;
  if (at(i) == '+' || at(i) == '-') ++i;
  // inf, infinity, nan, nan(chars)
  if (Lower(at(i)) == 'i' || Lower(at(i)) == 'n') {
    const char* word = Lower(at(i)) == 'i' ? "inf" : "nan";
    for (int k = 0; k < 3; ++k, ++i)
      if (Lower(at(i)) != word[k]) return i;
    complete = true;
    if (word[0] == 'i') {
      const char* rest = "inity";
      std::size_t j = 0;
      while (j < 5 && Lower(at(i + j)) == rest[j]) ++j;
      if (j == 5) return i + 5;
      if (j > 0) complete = false;  // "infin" is consumed and fails
      return i + j;
    }
    if (at(i) == '(') {
      std::size_t j = i + 1;
      while (std::isalnum(static_cast<unsigned char>(at(j))) || at(j) == '_') ++j;
      if (at(j) == ')') return j + 1;
      complete = false;
      return j;
    }
    return i;
  }
  bool hex = false;
  if (at(i) == '0' && Lower(at(i + 1)) == 'x') {
    hex = true;
    i += 2;
  }
  auto digit = [&](char c) { return hex ? IsHexDigit(c) : IsDigit(c); };
  std::size_t digits = 0;
  while (digit(at(i))) ++i, ++digits;
  if (at(i) == '.') {
    ++i;
    while (digit(at(i))) ++i, ++digits;
  }
  if (digits == 0 && !hex) return i;
  decimal = !hex;
  if (hex && digits == 0) return i;  // "0x" alone is consumed and fails, as with fscanf
  const char exp = hex ? 'p' : 'e';
  if (Lower(at(i)) == exp) {
    std::size_t j = i + 1;
    if (at(j) == '+' || at(j) == '-') ++j;
    if (!IsDigit(at(j))) return j;  // "1e", "1e+": consumed, and the conversion fails
    while (IsDigit(at(j))) ++j;
    i = j;
  }
  complete = true;
  return i;
}

namespace {
// Characters after a from_chars number that fscanf would still take as part of it
// (an exponent that from_chars refused, a hex prefix): such a number takes the exact path.
inline bool MayContinueNumber(char c) { return c == 'e' || c == 'E' || c == 'x' || c == 'X'; }
}  // namespace

bool AsciiNumberReader::Next(double& value) {
  ended_ = false;
  if (!SkipSpace()) {
    ended_ = true;
    return false;
  }
  // Fast path: a decimal number starting with a digit, '-' or '.', parsed once, when
  // the buffer holds it whole (a character after it, or the end of the file).
  // ("-inf" and "-nan" are left to the exact path: its rules for "-infin" differ.)
  const std::size_t lead = buf_[pos_] == '-' ? 1 : 0;
  const char c0 = pos_ + lead < end_ ? buf_[pos_ + lead] : '\0';
  if (IsDigit(c0) || c0 == '.') {
    const char* first = buf_.get() + pos_;
    const char* last = buf_.get() + end_;
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc() && (r.ptr < last ? !MayContinueNumber(*r.ptr) : eof_)) {
      pos_ += static_cast<std::size_t>(r.ptr - first);
      return true;
    }
  }
  return ExactNext(value);
}

bool AsciiNumberReader::ExactNext(double& value) {
  bool complete = false, decimal = false;
  const std::size_t n = ScanNumberLength(complete, decimal);
  if (too_long_) return false;
  if (!complete || n == 0) {
    pos_ += n;
    return false;
  }
  char* first = &buf_[pos_];
  char* last = first + n;
  const char saved = *last;
  *last = '\0';  // the buffer has one byte beyond its capacity for this
  bool ok = false;
  const char* start = first;
  if (*start == '+') ++start;
  if (decimal) {
    auto r = std::from_chars(start, last, value);
    if (r.ec == std::errc() && r.ptr == last) {
      ok = true;
    } else if (r.ec == std::errc::result_out_of_range) {
      value = std::strtod(first, nullptr);  // overflow gives +-HUGE_VAL, underflow 0, as strtod does
      ok = true;
    }
  } else {
    char* e = nullptr;
    value = std::strtod(first, &e);
    ok = e == last;
  }
  *last = saved;
  pos_ += n;
  return ok;
}

namespace {
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// "%g" of a value whose magnitude lies in [1e-4, 999999), or null for any other value
// and for one too near a rounding tie. The magnitude is scaled to six digits before the
// point by an exact power of ten (one rounding, at most 6e-11 off the exact product); its
// rounding to an integer is that of the exact product unless the fraction lies within
// 1e-9 of one half, where the general form decides.
char* FastG(char* at, double v) {
  const double a = std::fabs(v);
  if (!(a >= 1e-4 && a < 999999.0)) return nullptr;
  // The decimal exponent -4..5, counted without branches (one off at worst, where the
  // scaling below rounds across a power of ten).
  static constexpr double kBounds[] = {1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5};
  int e = -4;
  for (double b : kBounds) e += a >= b ? 1 : 0;
  double t = a * kPowersOfTen[5 - e];
  if (t < 100000.0 && e > -4) t = a * kPowersOfTen[5 - --e];
  if (t >= 1000000.0 && e < 5) t = a * kPowersOfTen[5 - ++e];
  if (!(t >= 100000.0 && t < 1000000.0)) return nullptr;
  const double whole = std::floor(t);
  const double fraction = t - whole;  // exact: t < 2^20
  if (std::fabs(fraction - 0.5) < 1e-9) return nullptr;
  long m = static_cast<long>(whole) + (fraction > 0.5 ? 1 : 0);
  if (m == 1000000) {  // rounded up into the next power of ten
    m = 100000;
    ++e;
  }
  if (e > 5) return nullptr;
  // The six digits two at a time, each pair apart from the others.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[6];
  const long pairs[3] = {m / 10000, m / 100 % 100, m % 100};
  for (int k = 0; k < 3; ++k) std::memcpy(digits + 2 * k, kPairs + 2 * pairs[k], 2);
  int kept = 6;  // significant digits without the trailing zeros
  while (kept > 1 && digits[kept - 1] == '0') --kept;
  char* p = at;
  if (v < 0) *p++ = '-';
  if (e >= 0) {
    for (int k = 0; k <= e; ++k) *p++ = digits[k];
    if (kept > e + 1) {
      *p++ = '.';
      for (int k = e + 1; k < kept; ++k) *p++ = digits[k];
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int k = e + 1; k < 0; ++k) *p++ = '0';
    for (int k = 0; k < kept; ++k) *p++ = digits[k];
  }
  return p;
}
}  // namespace

char* WriteG(char* at, double v) {
  if (char* end = FastG(at, v)) return end;
  return WriteGeneralG(at, v);
}

char* WriteGeneralG(char* at, double v) {
  auto r = std::to_chars(at, at + kGText, v, std::chars_format::general, 6);
  if (r.ec == std::errc()) return r.ptr;
  const int n = std::snprintf(at, kGText, "%g", v);
  return at + std::clamp(n, 0, static_cast<int>(kGText) - 1);
}

void AppendG(std::string& out, double v) {
  char tmp[kGText];
  out.append(tmp, WriteG(tmp, v));
}

std::string ExactReal(double v) {
  char tmp[64];
  for (int p = 6; p <= 17; ++p) {
    std::snprintf(tmp, sizeof tmp, "%.*g", p, v);
    if (std::strtod(tmp, nullptr) == v || !std::isfinite(v)) break;
  }
  return tmp;
}

bool FindFillSource(const GridMatrix& grid, int row, int col, double nodata, double& value) {
  const int nrows = grid.nrows();
  const int ncols = grid.ncols();
  for (int k = 1; k <= 50; ++k) {
    for (int n = 0; n <= 2 * k; ++n) {
      const int r = row - k + n;
      if (r < 1 || r > nrows) continue;
      const double* g = grid[r];
      const int c0 = std::max(1, col - n);
      const int c1 = std::min(ncols, col + n);
      for (int c = c0; c <= c1; ++c) {
        if (g[c] != nodata) {
          value = g[c];
          return true;
        }
      }
    }
  }
  return false;
}

long FillNodataHoles(GridMatrix& grid, const GridMatrix* zone, double nodata, int fillcode, double default_value,
                     const std::function<void(const HoleFill&)>& on_fill, HoleFill* bad) {
  const int nrows = grid.nrows();
  const int ncols = grid.ncols();
  // Most grids have no hole: found so, rows in parallel, the grid is left as it is
  // without the copy and the pass in order.
  std::vector<unsigned char> row_has_hole(static_cast<std::size_t>(std::max(nrows, 0)) + 1, 0);
#pragma omp parallel for schedule(static) if (ParallelPassWorthIt(static_cast <long>(nrows) * ncols))
  for (int r = 1; r <= nrows; ++r) {
    const double* g = grid[r];
    const double* z = zone ? (*zone)[r] : nullptr;
    for (int c = 1; c <= ncols; ++c)
      if (g[c] == nodata && (z == nullptr || z[c] != nodata)) {
        row_has_hole[static_cast<std::size_t>(r)] = 1;
        break;
      }
  }
  if (std::find(row_has_hole.begin(), row_has_hole.end(), 1) == row_has_hole.end()) return 0;
  GridMatrix copy = grid;
  long count = 0;
  for (int r = 1; r <= nrows; ++r) {
    const double* g = grid[r];
    double* out = copy[r];
    const double* z = zone ? (*zone)[r] : nullptr;
    for (int c = 1; c <= ncols; ++c) {
      const bool zone_valid = z == nullptr || z[c] != nodata;
      if (!zone_valid) {
        out[c] = nodata;
        continue;
      }
      if (g[c] != nodata) continue;
      ++count;
      if (fillcode == 2) {
        out[c] = default_value;
        continue;
      }
      double v = 0;
      if (!FindFillSource(grid, r, c, nodata, v)) {
        if (bad) *bad = HoleFill{r, c, g[c], g[c]};
        return -1;
      }
      out[c] = v;
      if (on_fill) on_fill(HoleFill{r, c, g[c], v});
    }
  }
  if (count > 0) grid = std::move(copy);
  return count;
}

std::string LastChars35(const std::string& name) { return name.size() > 35 ? name.substr(name.size() - 35) : name; }

// ---------------------------------------------------------------- headers

// ASCII files start with "ncol" (after a UTF-8 byte-order mark, if any); binary files
// carry -9999 as the sixth header value, as a double or else as a float.
namespace {

// "ncol" in any case, as GDAL and the format's own description (NCOLS) write it.
bool StartsWithNcol(const char* p) {
  const char* key = "ncol";
  for (int i = 0; i < 4; ++i)
    if (Lower(p[i]) != key[i]) return false;
  return true;
}

}  // namespace

GridFileFormat RecognizeGridFormat(std::FILE* f) {
  char magic[7] = {0, 0, 0, 0, 0, 0, 0};
  const std::size_t got = std::fread(magic, 1, 7, f);
  if (got >= 4 && StartsWithNcol(magic)) {
    std::rewind(f);
    return GridFileFormat::kAscii;
  }
  if (got == 7 && std::memcmp(magic, "\xEF\xBB\xBF", 3) == 0 && StartsWithNcol(magic + 3)) {
    if (std::fseek(f, 3, SEEK_SET) == 0) return GridFileFormat::kAscii;
  }
  GridFileFormat format = GridFileFormat::kUnknown;
  std::rewind(f);
  double d[12];
  if (std::fread(d, sizeof(double), 12, f) >= 6 && d[5] == kBinaryNodata) format = GridFileFormat::kBinaryDouble;
  if (format == GridFileFormat::kUnknown) {
    std::rewind(f);
    float s[6];
    if (std::fread(s, sizeof(float), 6, f) == 6 && s[5] == static_cast<float>(kBinaryNodata))
      format = GridFileFormat::kBinaryFloat;
  }
  std::rewind(f);
  return format;
}

int ReadGridHeader(std::FILE* f, GridFileFormat format, AsciiNumberReader* ascii, GridFileHeader& h) {
  h = GridFileHeader();
  bool x_centre = false, y_centre = false;
  if (format == GridFileFormat::kAscii) {
    std::string key;
    for (int k = 0; k < 6; ++k) {
      if (!ascii->SkipWord(&key) || !ascii->Next(h[k])) return k + 1;
      if (k == GridFileHeader::kXll) x_centre = key == "xllcenter";
      if (k == GridFileHeader::kYll) y_centre = key == "yllcenter";
    }
  } else if (format == GridFileFormat::kBinaryDouble) {
    if (std::fread(h.v.data(), sizeof(double), 12, f) != 12) return 1;
  } else {
    for (int k = 0; k < 12; ++k) {
      float s = 0;
      if (std::fread(&s, sizeof(float), 1, f) != 1) return k + 1;
      h[k] = s;
    }
  }
  for (int k : {GridFileHeader::kNcols, GridFileHeader::kNrows})
    if (!(std::isfinite(h[k]) && std::floor(h[k]) == h[k])) return k + 1;
  if (std::isnan(h[GridFileHeader::kNodata])) return GridFileHeader::kNodata + 1;
  if (x_centre) h[GridFileHeader::kXll] -= 0.5 * h[GridFileHeader::kCellsize];
  if (y_centre) h[GridFileHeader::kYll] -= 0.5 * h[GridFileHeader::kCellsize];
  return 0;
}

// ---------------------------------------------------------------- parallel forms

namespace {

std::atomic<bool> plain_grid_file_forms{false};

// An ASCII grid is parsed in blocks of whole lines of about this many bytes at least.
constexpr std::size_t kMinAsciiChunk = std::size_t{1} << 16;

bool ReadAllAt(int fd, void* data, std::size_t bytes, long long offset) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// One ASCII block: its values in order, and why it stopped before its end.
struct AsciiChunk {
  const char* begin = nullptr;
  std::size_t bytes = 0;
  std::vector<double> values;
  bool failed = false;  // a value that cannot be read (not the end of the block)
  bool too_long = false;
  bool unopened = false;  // no memory stream: the grid is read in order
};

void ParseAsciiChunk(AsciiChunk& chunk, std::size_t buffer_bytes) {
  std::FILE* m = fmemopen(const_cast<char*>(chunk.begin), chunk.bytes, "r");
  if (!m) {
    chunk.unopened = true;
    return;
  }
  AsciiNumberReader reader(m, std::min(buffer_bytes, chunk.bytes + 1));
  for (double v = 0;;) {
    if (reader.Next(v)) {
      chunk.values.push_back(v);
      continue;
    }
    if (!reader.Ended()) {
      chunk.failed = true;
      chunk.too_long = reader.TokenTooLong();
    }
    break;
  }
  std::fclose(m);
}

bool ReadAsciiInOrder(AsciiNumberReader& reader, GridMatrix& grid, AsciiReadFailure& failure) {
  for (int r = 1; r <= grid.nrows(); ++r) {
    double* row = grid[r];
    for (int c = 1; c <= grid.ncols(); ++c)
      if (!reader.Next(row[c])) {
        failure = AsciiReadFailure{r, c, reader.TokenTooLong()};
        return false;
      }
  }
  return true;
}

}  // namespace

void UsePlainGridFileForms(bool plain) { plain_grid_file_forms.store(plain); }
bool PlainGridFileForms() { return plain_grid_file_forms.load(); }

bool ReadBinaryGridRows(std::FILE* f, GridFileFormat format, GridMatrix& grid) {
  const int nrows = grid.nrows(), ncols = grid.ncols();
  const std::size_t n = static_cast<std::size_t>(ncols);
  const bool doubles = format == GridFileFormat::kBinaryDouble;
  const long long values = static_cast<long long>(nrows) * ncols;
  if (PlainGridFileForms() || !ParallelPassWorthIt(static_cast<long>(values))) {
    if (doubles) {
      for (int r = 1; r <= nrows; ++r)
        if (std::fread(grid[r] + 1, sizeof(double), n, f) != n) return false;
      return true;
    }
    std::vector<float> buffer(n + 1);
    for (int r = 1; r <= nrows; ++r) {
      if (std::fread(buffer.data() + 1, sizeof(float), n, f) != n) return false;
      double* row = grid[r];
      for (int c = 1; c <= ncols; ++c) row[c] = buffer[static_cast<std::size_t>(c)];
    }
    return true;
  }
  // Blocks of rows, each read at its place in the file by one thread, which is also the
  // first to touch the rows' pages.
  const int fd = fileno(f);
  const long long header = doubles ? kDoubleHeaderBytes : kFloatHeaderBytes;
  const std::size_t row_bytes = n * (doubles ? sizeof(double) : sizeof(float));
  std::atomic<bool> ok{true};
  const int blocks = BlockCount(nrows);
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < blocks; ++b) {
    const int r0 = 1 + b * kBlockRows, r1 = std::min(nrows, r0 + kBlockRows - 1);
    const std::size_t rows = static_cast<std::size_t>(r1 - r0 + 1);
    const long long offset = header + static_cast<long long>(r0 - 1) * static_cast<long long>(row_bytes);
    if (doubles) {
      double* p = ThreadBuffer<double>(n * kBlockRows);
      if (!ReadAllAt(fd, p, rows * row_bytes, offset)) {
        ok = false;
        continue;
      }
      for (int r = r0; r <= r1; ++r) std::memcpy(grid[r] + 1, p + static_cast<std::size_t>(r - r0) * n, row_bytes);
    } else {
      float* p = ThreadBuffer<float>(n * kBlockRows);
      if (!ReadAllAt(fd, p, rows * row_bytes, offset)) {
        ok = false;
        continue;
      }
      for (int r = r0; r <= r1; ++r) {
        double* row = grid[r];
        const float* v = p + static_cast<std::size_t>(r - r0) * n - 1;
        for (int c = 1; c <= ncols; ++c) row[c] = v[c];
      }
    }
  }
  return ok.load();
}

bool ReadAsciiGridValues(std::FILE* f, AsciiNumberReader& reader, GridMatrix& grid, AsciiReadFailure& failure) {
  const long long cells = static_cast<long long>(grid.nrows()) * grid.ncols();
  if (PlainGridFileForms() || !ParallelPassWorthIt(static_cast<long>(cells)))
    return ReadAsciiInOrder(reader, grid, failure);
  // The values start where the reader stands: what it holds unread, then the rest of
  // the file. Anything unexpected on the way is left to reading in order.
  const long pos = std::ftell(f);
  struct stat st {};
  if (pos < 0 || fstat(fileno(f), &st) != 0) return ReadAsciiInOrder(reader, grid, failure);
  const long long start = static_cast<long long>(pos) - static_cast<long long>(reader.UnreadBytes());
  const long long size = static_cast<long long>(st.st_size);
  if (start < 0 || size <= start) return ReadAsciiInOrder(reader, grid, failure);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  if (!ReadAllAt(fileno(f), text.data(), text.size(), start)) return ReadAsciiInOrder(reader, grid, failure);

  // Blocks of whole lines: a value never reaches over a line end, so each block reads
  // as the values from its first line on would read in order.
  const int threads = omp_get_max_threads();
  const std::size_t target = std::max(kMinAsciiChunk, text.size() / (static_cast<std::size_t>(threads) * 8) + 1);
  std::vector<AsciiChunk> chunks;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.size(), at + target);
    if (end < text.size()) {
      const void* nl = std::memchr(text.data() + end, '\n', text.size() - end);
      end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
    }
    AsciiChunk chunk;
    chunk.begin = text.data() + at;
    chunk.bytes = end - at;
    chunks.push_back(std::move(chunk));
    at = end;
  }
  const std::size_t buffer_bytes = reader.BufferBytes();
  const int count = static_cast<int>(chunks.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < count; ++k) ParseAsciiChunk(chunks[static_cast<std::size_t>(k)], buffer_bytes);
  for (const AsciiChunk& chunk : chunks)
    if (chunk.unopened) return ReadAsciiInOrder(reader, grid, failure);

  // The first value that cannot be read, in order, decides; values after the last cell
  // are never looked at.
  const int ncols = grid.ncols();
  std::vector<long long> first_cell(chunks.size(), cells);  // cells: none of its values is taken
  long long taken = 0;
  for (std::size_t k = 0; k < chunks.size() && taken < cells; ++k) {
    first_cell[k] = taken;
    const long long n = static_cast<long long>(chunks[k].values.size());
    if (taken + n >= cells) {
      taken = cells;
      break;
    }
    if (chunks[k].failed) {
      failure = AsciiReadFailure{static_cast<int>((taken + n) / ncols) + 1, static_cast<int>((taken + n) % ncols) + 1,
                                 chunks[k].too_long};
      return false;
    }
    taken += n;
  }
  if (taken < cells) {
    failure = AsciiReadFailure{static_cast<int>(taken / ncols) + 1, static_cast<int>(taken % ncols) + 1, false};
    return false;
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < count; ++k) {
    const AsciiChunk& chunk = chunks[static_cast<std::size_t>(k)];
    long long cell = first_cell[static_cast<std::size_t>(k)];
    for (std::size_t i = 0; i < chunk.values.size() && cell < cells; ++i, ++cell)
      grid[static_cast<int>(cell / ncols) + 1][static_cast<int>(cell % ncols) + 1] = chunk.values[i];
  }
  return true;
}

// ---------------------------------------------------------------- reading ahead

namespace {
thread_local GridReadAhead* current_read_ahead = nullptr;
}

GridReadAhead::Scope::Scope(GridReadAhead& ahead) : before_(current_read_ahead) { current_read_ahead = &ahead; }
GridReadAhead::Scope::~Scope() { current_read_ahead = before_; }
GridReadAhead* GridReadAhead::Current() { return current_read_ahead; }

void GridReadAhead::Read(const std::vector<std::string>& paths, int nrows, int ncols) {
  entries_.clear();
  entries_.resize(paths.size());
  const int files = static_cast<int>(paths.size());
  // One file, or files too small for threads, are read in their turn alone.
  if (files < 2 || PlainGridFileForms() || !ParallelPassWorthIt(static_cast<long>(nrows) * ncols * files)) return;
  // The grids are made here, before the files are shared out, so that each is faulted
  // in by all threads rather than by the one that reads its file.
  for (Entry& e : entries_) {
    try {
      e.grid = std::make_unique<GridMatrix>(nrows, ncols);
    } catch (...) {
      e.grid.reset();  // no memory for it: read in its turn
    }
  }
  // Fewer files than threads: one file after the other, each read by all threads in
  // blocks of rows (reading a file takes as long as the conversion of its values), so
  // that no thread stands idle; otherwise a file to each thread.
  auto read = [&](int k) {
    Entry& e = entries_[static_cast<std::size_t>(k)];
    try {
      ReadAhead(paths[static_cast<std::size_t>(k)], nrows, ncols, e);
    } catch (...) {
      e.grid.reset();
    }
  };
  if (files < omp_get_max_threads()) {
    for (int k = 0; k < files; ++k) read(k);
    return;
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < files; ++k) read(k);
}

// Fills the entry's grid from the file, or drops it (the file is read in its turn).
void GridReadAhead::ReadAhead(const std::string& path, int nrows, int ncols, Entry& e) {
  std::unique_ptr<GridMatrix> grid = std::move(e.grid);
  if (!grid) return;
  File file(OpenRegularFile(path));
  if (!file) return;
  std::FILE* f = file.get();
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return;
  e.format = RecognizeGridFormat(f);
  if (e.format == GridFileFormat::kUnknown) return;
  std::unique_ptr<AsciiNumberReader> ascii;
  if (e.format == GridFileFormat::kAscii) ascii = std::make_unique<AsciiNumberReader>(f);
  if (ReadGridHeader(f, e.format, ascii.get(), e.header) != 0 || !SameInt(e.header[GridFileHeader::kNcols], ncols) ||
      !SameInt(e.header[GridFileHeader::kNrows], nrows))
    return;
  AsciiReadFailure bad;
  const bool read = e.format == GridFileFormat::kAscii ? ReadAsciiGridValues(f, *ascii, *grid, bad)
                                                       : ReadBinaryGridRows(f, e.format, *grid);
  if (!read) return;
  e.path = path;
  e.device = static_cast<unsigned long long>(st.st_dev);
  e.inode = static_cast<unsigned long long>(st.st_ino);
  e.size = static_cast<long long>(st.st_size);
  e.mtime_s = static_cast<long long>(st.st_mtim.tv_sec);
  e.mtime_ns = static_cast<long long>(st.st_mtim.tv_nsec);
  e.grid = std::move(grid);
}

std::unique_ptr<GridMatrix> GridReadAhead::Take(const std::string& path, std::FILE* f, GridFileFormat format,
                                                const GridFileHeader& h) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return nullptr;
  for (Entry& e : entries_) {
    if (!e.grid || e.path != path) continue;
    const bool same = e.format == format && e.device == static_cast<unsigned long long>(st.st_dev) &&
                      e.inode == static_cast<unsigned long long>(st.st_ino) &&
                      e.size == static_cast<long long>(st.st_size) &&
                      e.mtime_s == static_cast<long long>(st.st_mtim.tv_sec) &&
                      e.mtime_ns == static_cast<long long>(st.st_mtim.tv_nsec) &&
                      std::memcmp(e.header.v.data(), h.v.data(), sizeof(double) * h.v.size()) == 0;
    if (!same) continue;
    return std::move(e.grid);
  }
  return nullptr;
}
