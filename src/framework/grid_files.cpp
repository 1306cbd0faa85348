#include "framework/grid_files.h"
#include "framework/grid_text.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/ctrl_c.h"
#include "framework/model_object.h"
#include "framework/regular_file.h"
#include "framework/storage_content_file.h"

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

void AsciiNumberReader::SetDefaultBufferBytes(std::size_t bytes) { ascii_buffer_bytes.store(std::max<std::size_t>(bytes, 1)); }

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
inline bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool AsciiNumberReader::SkipSpace() {
  for (;;) {
    while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_) return true;
    if (!Fill()) return false;
  }
}

bool AsciiNumberReader::SkipWord() {
  if (!SkipSpace()) return false;
  for (;;) {
    while (pos_ < end_ && !IsSpace(buf_[pos_])) ++pos_;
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

void AppendG(std::string& out, double v) {
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::general, 6);
  if (r.ec == std::errc()) {
    out.append(tmp, r.ptr);
  } else {
    const int n = std::snprintf(tmp, sizeof tmp, "%g", v);
    out.append(tmp, static_cast<std::size_t>(n));
  }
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
#pragma omp parallel for schedule(static) if (ParallelPassWorthIt(static_cast<long>(nrows) * ncols))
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

std::string LastChars35(const std::string& name) {
  return name.size() > 35 ? name.substr(name.size() - 35) : name;
}

// ---------------------------------------------------------------- file plumbing

namespace {

// Closes on destruction when not closed explicitly (error paths).
class File {
 public:
  File() = default;
  explicit File(std::FILE* f) : f_(f) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  void Reset(std::FILE* f) {
    if (f_) std::fclose(f_);
    f_ = f;
  }
  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // false when closing reported an error
  bool Close() {
    std::FILE* f = f_;
    f_ = nullptr;
    return f && std::fclose(f) == 0;
  }

 private:
  std::FILE* f_ = nullptr;
};

// Integer part of floor(v) when it is an int; false for NaN, infinity and overflow.
bool FlooredInt(double v, int& out) {
  const double f = std::floor(v);
  if (!(f >= std::numeric_limits<int>::min() && f <= std::numeric_limits<int>::max())) return false;
  out = static_cast<int>(f);
  return true;
}

bool SameInt(double header_value, int model) {
  int v = 0;
  return FlooredInt(header_value, v) && v == model;
}

// A model geometry value as a float header stores it (narrow) or unchanged.
double AsStored(double v, bool narrow) { return narrow ? static_cast<double>(static_cast<float>(v)) : v; }

long long FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

constexpr std::size_t kWriteChunk = 1 << 20;

}  // namespace

// ---------------------------------------------------------------- statistics

// A binary header with the geometry of the object's model grid; statistics fields 0.
static GridFileHeader ModelGridHeader(const modelobject& o) {
  GridFileHeader h;
  h[GridFileHeader::kNcols] = o.Geometry().ncols;
  h[GridFileHeader::kNrows] = o.Geometry().nrows;
  h[GridFileHeader::kXll] = o.Geometry().xll;
  h[GridFileHeader::kYll] = o.Geometry().yll;
  h[GridFileHeader::kCellsize] = o.Geometry().cellsize;
  h[GridFileHeader::kNodata] = o.Geometry().nodata;
  return h;
}

// ASCII files start with "ncol" (after a UTF-8 byte-order mark, if any); binary files
// carry -9999 as the sixth header value, as a double or else as a float.
GridFileFormat RecognizeGridFormat(std::FILE* f) {
  char magic[7] = {0, 0, 0, 0, 0, 0, 0};
  const std::size_t got = std::fread(magic, 1, 7, f);
  if (got >= 4 && std::memcmp(magic, "ncol", 4) == 0) {
    std::rewind(f);
    return GridFileFormat::kAscii;
  }
  if (got == 7 && std::memcmp(magic, "\xEF\xBB\xBFncol", 7) == 0) {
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
  if (format == GridFileFormat::kAscii) {
    for (int k = 0; k < 6; ++k)
      if (!ascii->SkipWord() || !ascii->Next(h[k])) return k + 1;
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
  return 0;
}

void modelobject::ResetGridStatistics(double nodata) { grid_statistics_.Reset(nodata); }

void modelobject::AddToGridStatistics(double value, double weight) { grid_statistics_.Add(value, weight); }

void modelobject::GetGridStatistics(double& count, double& min, double& max, double& sum, double& mean,
                                    double& std) {
  const GridStatistics::Result r = grid_statistics_.Get();
  count = r.count;
  min = r.min;
  max = r.max;
  sum = r.sum;
  mean = r.mean;
  std = r.std;
}

// ---------------------------------------------------------------- parallel forms

namespace {

std::atomic<bool> plain_grid_file_forms{false};

// Rows of a block of grid rows read or written by one thread at a time.
constexpr int kBlockRows = 32;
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

bool WriteAllAt(int fd, const void* data, std::size_t bytes, long long offset) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

int BlockCount(int nrows) { return (nrows + kBlockRows - 1) / kBlockRows; }

// The calling thread's buffer of at least `count` values, kept from call to call: a
// fresh one for every grid would be faulted in again page by page each time.
template <typename T>
T* ThreadBuffer(std::size_t count) {
  thread_local std::vector<T> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

// Readies an older file to be written over in place, before anything of the new grid is
// written: its header is cleared, so that a run that stops while writing leaves a file
// whose header (written last) is missing, never an old header over a mix of old and new
// values, and it is cut to the new file's size when longer. Its pages and blocks are then
// used again: emptied, the file would give them all back and take new ones, which costs
// more than the writing. No regular file: left as it is.
bool PrepareForRewrite(int fd, long long size, std::size_t header_bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return true;
  if (st.st_size > size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
  static const char zeros[12 * sizeof(double)] = {};
  const std::size_t clear = std::min({header_bytes, sizeof zeros, static_cast<std::size_t>(st.st_size)});
  return WriteAllAt(fd, zeros, clear, 0);
}

// How an output grid is opened: the temporary under which a state file is written is
// created new (never through a leftover or a link), every other grid as `other`.
OutputMode GridOutputMode(const std::string& path, OutputMode other) {
  const std::size_t n = std::strlen(StateFiles::kSuffix);
  const bool staged = StateFiles::Staging() && path.size() > n &&
                      path.compare(path.size() - n, n, StateFiles::kSuffix) == 0;
  return staged ? OutputMode::kFresh : other;
}

// A file descriptor closed on destruction when not closed explicitly (error paths).
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Opens for writing, creating the file when it is not there. An existing file is
  // emptied by the writer (Empty), the files of a step at the same time, not one after
  // the other while they are opened in order.
  bool OpenForWriting(const std::string& path) {
    fd_ = OpenOutputDescriptor(path, GridOutputMode(path, OutputMode::kInPlace));
    return fd_ >= 0;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // false when closing reported an error
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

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
  if (PlainGridFileForms() || !ParallelPassWorthIt(static_cast<long>(cells))) return ReadAsciiInOrder(reader, grid, failure);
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

// ---------------------------------------------------------------- reading grids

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

std::string modelobject::ZoneGridFileName() const {
  if (!run_.pool) return "";
  return (*run_.pool)[1].file_name;
}

void modelobject::ReadGridFile(const std::string& name, std::unique_ptr<GridMatrix>& grid, int fillcode,
                               bool allocate, bool verbose, double defaultValue) {
  SigintIgnoreGuard no_interrupt;
  std::string path = name;
  PrefixPath(run_.input_directory, path);

  File file;
  for (int retries_left = 5;; --retries_left) {
    file.Reset(OpenRegularFile(path));
    if (file) break;
    if (retries_left == 0) Fatal(log_, 21, "FATAL: still error opening ", path, " - no retry.");
    LogEntry(log_, "FATAL: error opening ", path, ". Will try again in 200ms... (retriesleft = ", retries_left,
             ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::FILE* f = file.get();

  const GridFileFormat format = RecognizeGridFormat(f);
  if (format == GridFileFormat::kUnknown)
    Fatal(log_, 22, "FATAL: could not recognise file format (ascii, double or double) for ", path);
  if (verbose) LogEntry(log_, "reading ", path, " for ", module_name_, "...");

  GridFileHeader& h = header_;
  std::unique_ptr<AsciiNumberReader> ascii;
  if (format == GridFileFormat::kAscii) ascii = std::make_unique<AsciiNumberReader>(f);
  if (const int k = ReadGridHeader(f, format, ascii.get(), h)) {
    if (format == GridFileFormat::kAscii) Fatal(log_, 22, "FATAL: error reading ascii value #", k, " from ", path);
    if (format == GridFileFormat::kBinaryDouble)
      Fatal(log_, 22, "FATAL: error reading double value from the header of ", path);
    Fatal(log_, 22, "FATAL: error reading double value #", k, " from the header of ", path);
  }

  const GridFileHeader as_read = h;
  h[GridFileHeader::kXll] = std::floor(h[GridFileHeader::kXll]);
  h[GridFileHeader::kYll] = std::floor(h[GridFileHeader::kYll]);
  // A float header holds the geometry in float precision only; it is compared with
  // the model's geometry narrowed the same way, so a float grid the program wrote
  // always reads back (a cellsize of 89.994067 has no exact float).
  const bool narrow = format == GridFileFormat::kBinaryFloat;
  const double xll = AsStored(run_.geometry.xll, narrow), yll = AsStored(run_.geometry.yll, narrow);
  const double cellsize = AsStored(run_.geometry.cellsize, narrow), nodata = AsStored(run_.geometry.nodata, narrow);
  const bool measures_ok = SameInt(h[GridFileHeader::kNcols], run_.geometry.ncols) && SameInt(h[GridFileHeader::kNrows], run_.geometry.nrows) &&
                           std::floor(xll) == h[GridFileHeader::kXll] && std::floor(yll) == h[GridFileHeader::kYll] &&
                           cellsize == h[GridFileHeader::kCellsize] && h[GridFileHeader::kNodata] <= nodata;
  if (!measures_ok) {
    ReportMeasures(path, ")!\n");
    if (!file.Close()) Fatal(log_, 23, "FATAL: error closing grid ", path);
    throw 24;
  }

  GridMatrix* target = nullptr;
  bool read_ahead = false;  // the values are there already
  if (allocate) {
    std::unique_ptr<GridMatrix> ahead;
    if (GridReadAhead* a = GridReadAhead::Current()) ahead = a->Take(path, f, format, as_read);
    read_ahead = ahead != nullptr;
    grid = read_ahead ? std::move(ahead) : matrix(run_.geometry.nrows, run_.geometry.ncols);
  } else if (!grid) {
    Fatal(log_, 22, "FATAL: error reading grid ", path, " no memory allocated (pointer given to function is NULL)");
  } else if (grid->nrows() != run_.geometry.nrows || grid->ncols() != run_.geometry.ncols) {
    Fatal(log_, 22, "FATAL: error reading grid ", path, " the matrix given has not the size of the model grid");
  }
  target = grid.get();

  if (read_ahead) {
  } else if (format == GridFileFormat::kAscii) {
    AsciiReadFailure bad;
    if (!ReadAsciiGridValues(f, *ascii, *target, bad)) {
      LogEntry(log_, "FATAL: error reading ascii grid ", path, " in ASCII-Format in row ", bad.row, ", col ", bad.col);
      if (bad.too_long) LogEntry(log_, "INFO: the value is longer than ", ascii->BufferBytes(), " characters");
      throw 22;
    }
  } else if (!ReadBinaryGridRows(f, format, *target)) {
    Fatal(log_, 22, "FATAL: error reading double grid ", path);
  }
  ascii.reset();
  if (!file.Close()) Fatal(log_, 23, "FATAL: error closing grid ", path);

  if (fillcode == 1 || fillcode == 2) FillHoles(path, *target, fillcode, verbose, defaultValue);
}

void modelobject::ReportMeasures(const std::string& path, const char* after_module) {
  const GridFileHeader& h = header_;
  LogEntry(log_, "FATAL: ", path, " has not the specified grid measures (in ", module_name_, after_module,
           LastChars35(ZoneGridFileName()), " ", LastChars35(path), "\n", run_.geometry.ncols, " ", h[GridFileHeader::kNcols], "\n",
           run_.geometry.nrows, " ", h[GridFileHeader::kNrows], "\n", run_.geometry.xll, " ", h[GridFileHeader::kXll], "\n", run_.geometry.yll, " ",
           h[GridFileHeader::kYll], "\n", run_.geometry.cellsize, " ", h[GridFileHeader::kCellsize], "\n", run_.geometry.nodata, " ",
           h[GridFileHeader::kNodata]);
}

void modelobject::FillHoles(const std::string& path, GridMatrix& grid, int fillcode, bool verbose,
                            double defaultValue) {
  if (verbose) LogEntry(log_, "... ", path, " checking nodata values and replace");
  const std::string log_name = "modell_" + std::to_string(run_.process) + ".log";
  File log_file(OpenOutputFile(log_name, OutputMode::kAppend));
  if (!log_file) Fatal(log_, 5, "FATAL: error opening log file ", log_name, OutputRefusal());

  // The file's own nodata marker becomes the model's before the search.
  const double file_nodata = header_[GridFileHeader::kNodata];
  const double nodata = run_.geometry.nodata;
  const int ncols = run_.geometry.ncols;
#pragma omp parallel for schedule(static) if (ParallelPassWorthIt(static_cast<long>(run_.geometry.nrows) * ncols))
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    double* row = grid[r];
    for (int c = 1; c <= ncols; ++c)
      if (row[c] == file_nodata) row[c] = nodata;
  }
  const GridMatrix* zone = nullptr;
  if (run_.pool && (*run_.pool)[1].data && (*run_.pool)[1].data->nrows() == run_.geometry.nrows && (*run_.pool)[1].data->ncols() == run_.geometry.ncols)
    zone = (*run_.pool)[1].data;

  std::FILE* lf = log_file.get();
  auto on_fill = [&](const HoleFill& h) {
    LogEntry(log_, "DEBUG: ", "y: ", h.row, " x: ", h.col, "in ", path, ": ", h.old_value, " replaced by ",
             h.new_value);
    std::fprintf(lf, "y: %d x: %d  in %s %lf replaced by %lf!\n", h.row, h.col, path.c_str(), h.old_value,
                 h.new_value);
  };
  HoleFill bad{};
  const long count = FillNodataHoles(grid, zone, run_.geometry.nodata, fillcode, defaultValue, on_fill, &bad);
  if (count < 0) {
    std::fprintf(lf, "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), bad.col, bad.row);
    log_file.Close();
    Fatal(log_, 25, "FATAL: In ", path, " is a too big hole at x/y = ", bad.col, "/", bad.row, "!");
  }
  if (count > 0) {
    LogEntry(log_, "DEBUG: In ", path, ": ", count, " nodata values replaced!");
    std::fprintf(lf, "in %s: %ld nodata values replaced!\n\n", path.c_str(), count);
  }
  log_file.Close();
}

// ---------------------------------------------------------------- reading stacks

int modelobject::ReadStackFile(const std::string& name, std::unique_ptr<GridStack>& stack) {
  SigintIgnoreGuard no_interrupt;
  std::string path = name;
  PrefixPath(run_.input_directory, path);
  File file(OpenRegularFile(path));
  if (!file) Fatal(log_, 21, "FATAL: error opening ", path);
  std::FILE* f = file.get();
  LogEntry(log_, "reading ", path, " for ", module_name_, "...");

  GridFileHeader& h = header_;
  h = GridFileHeader();
  if (std::fread(h.v.data(), sizeof(double), 12, f) != 12) Fatal(log_, 22, "FATAL: error reading from ", path);
  long header_bytes = kDoubleHeaderBytes;
  long value_bytes = 8;
  if (h[GridFileHeader::kNodata] != kBinaryNodata) {
    std::rewind(f);
    float s[12];
    if (std::fread(s, sizeof(float), 12, f) != 12) Fatal(log_, 22, "FATAL: error reading from ", path);
    if (s[5] != static_cast<float>(kBinaryNodata))
      Fatal(log_, 22, "FATAL: could not recognise file format (ascii, double or double) for stack ", path);
    for (int k = 0; k < 12; ++k) h[k] = s[k];
    header_bytes = kFloatHeaderBytes;
    value_bytes = 4;
  }

  const bool narrow = value_bytes == 4;  // float headers compare in float precision, as for grids
  const bool measures_ok = SameInt(h[GridFileHeader::kNcols], run_.geometry.ncols) && SameInt(h[GridFileHeader::kNrows], run_.geometry.nrows) &&
                           h[GridFileHeader::kXll] == AsStored(run_.geometry.xll, narrow) &&
                           h[GridFileHeader::kYll] == AsStored(run_.geometry.yll, narrow) &&
                           h[GridFileHeader::kCellsize] == AsStored(run_.geometry.cellsize, narrow) &&
                           h[GridFileHeader::kNodata] == AsStored(run_.geometry.nodata, narrow);
  if (!measures_ok) {
    ReportMeasures(path, ")\n");
    if (!file.Close()) Fatal(log_, 23, "FATAL: error closing stack ", path);
    throw 24;
  }

  // The layer count comes from the file: check it against the file size before
  // anything is allocated from it.
  int layers = -1;
  const bool layers_readable = FlooredInt(h[GridFileHeader::kStd], layers) && layers >= 0;
  const long long cells = static_cast<long long>(run_.geometry.nrows) * run_.geometry.ncols;
  const long long size = FileSize(path);
  if (!layers_readable ||
      static_cast<double>(size - header_bytes) != static_cast<double>(cells) * (layers + 1.0) * value_bytes)
    Fatal(log_, 22, "FATAL: error reading double stack ", path, ": ", h[GridFileHeader::kStd],
          " layers do not match the file size of ", size, " bytes");

  stack = matrix_3d(run_.geometry.nrows, run_.geometry.ncols, layers);
  const std::size_t per_cell = static_cast<std::size_t>(layers) + 1;
  std::vector<float> buffer(value_bytes == 4 ? per_cell : 0);
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    for (int c = 1; c <= run_.geometry.ncols; ++c) {
      double* cell = stack->cell(r, c);
      bool ok;
      if (value_bytes == 8) {
        ok = std::fread(cell, sizeof(double), per_cell, f) == per_cell;
      } else {
        ok = std::fread(buffer.data(), sizeof(float), per_cell, f) == per_cell;
        for (std::size_t k = 0; ok && k < per_cell; ++k) cell[k] = buffer[k];
      }
      if (!ok) Fatal(log_, 22, "FATAL: error reading double stack ", path, "at row ", r, ", column ", c);
    }
  }
  if (!file.Close()) Fatal(log_, 23, "FATAL: error closing stack ", path);
  return layers;
}

// ---------------------------------------------------------------- writing

void modelobject::WriteGridFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles) {
  WriteGrid(name, grid, ascii, doubles, false);
}

void modelobject::WriteGridMatrixFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles) {
  WriteGrid(name, grid, ascii, doubles, true);
}

void modelobject::WriteGrid(const std::string& name, GridMatrix& grid, bool ascii, bool doubles, bool masked) {
  SigintIgnoreGuard no_interrupt;
  std::string path = name;
  PrefixPath(run_.output_directory, path);
  if (grid.nrows() != run_.geometry.nrows || grid.ncols() != run_.geometry.ncols)
    Fatal(log_, 26, "FATAL: error creating ", path, ": the grid has not the size of the model grid");

  // Valid columns of a row; without ranked zones every column is valid.
  auto span = [&](int r) -> RowSpan {
    if (run_.row_range && static_cast<std::size_t>(r) < run_.row_range->size()) return (*run_.row_range)[static_cast<std::size_t>(r)];
    return RowSpan{1, run_.geometry.ncols};
  };
  auto mask_row = [&](int r) {
    const RowSpan s = span(r);
    double* row = grid[r];
    if (s.last < 1) {
      for (int c = 1; c <= run_.geometry.ncols; ++c) row[c] = run_.geometry.nodata;
      return;
    }
    for (int c = 1; c < s.first; ++c) row[c] = run_.geometry.nodata;
    for (int c = s.last + 1; c <= run_.geometry.ncols; ++c) row[c] = run_.geometry.nodata;
  };

  if (ascii) {
    File file(OpenOutputFile(path, GridOutputMode(path, OutputMode::kTruncate)));
    if (!file) Fatal(log_, 26, "FATAL: error creating ", path, " for writing in text mode.", OutputRefusal());
    std::string out;
    out.reserve(kWriteChunk + 4096);
    out += "ncols\t" + std::to_string(run_.geometry.ncols) + "\nnrows\t" + std::to_string(run_.geometry.nrows) + "\nxllcorner\t" +
           ExactReal(run_.geometry.xll) + "\nyllcorner\t" + ExactReal(run_.geometry.yll) + "\ncellsize\t" + ExactReal(run_.geometry.cellsize) +
           "\nnodata_value\t" + ExactReal(run_.geometry.nodata) + "\n";
    if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size()) WriteError(path, 18);
    const long domain_cells = run_.row_range ? SpanCells(*run_.row_range, run_.geometry.nrows)
                                             : static_cast<long>(run_.geometry.nrows) * run_.geometry.ncols;
    if (!WriteAsciiGridRows(file.get(), grid, run_.geometry.nrows, run_.geometry.ncols, domain_cells,
                            masked ? std::function<void(int)>(mask_row) : std::function<void(int)>()))
      WriteError(path, 18);
    if (!file.Close()) Fatal(log_, 27, "FATAL: error closing ", path);
    return;
  }

  if (!PlainGridFileForms()) {
    WriteBinaryGrids({{path, &grid}}, doubles, masked);
    return;
  }
  File file(OpenOutputFile(path, GridOutputMode(path, OutputMode::kTruncate)));
  if (!file) Fatal(log_, 26, "FATAL: error creating ", path, " for writing in binary mode.", OutputRefusal());
  std::FILE* f = file.get();
  GridFileHeader& h = header_;
  h = ModelGridHeader(*this);
  auto write_values = [&](const double* values, std::size_t n) {
    if (doubles) {
      if (std::fwrite(values, sizeof(double), n, f) != n) WriteError(path, 18);
      return;
    }
    float_buffer_.resize(n);
    for (std::size_t k = 0; k < n; ++k) float_buffer_[k] = static_cast<float>(values[k]);
    if (std::fwrite(float_buffer_.data(), sizeof(float), n, f) != n) WriteError(path, 18);
  };
  write_values(h.v.data(), 12);
  ResetGridStatistics(run_.geometry.nodata);
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    if (masked) mask_row(r);
    const RowSpan s = span(r);
    double* row = grid[r];
    if (s.last < 1) {
      // nodata never counts, so there is nothing to add to the statistics
      for (int c = 1; c <= run_.geometry.ncols; ++c) row[c] = run_.geometry.nodata;
    } else {
      const double* weight = rel_cell_area_ ? (*rel_cell_area_)[r] : nullptr;
      // The statistics object directly: no virtual call per cell.
      grid_statistics_.AddRow(row, weight, s.first, s.last);
    }
    write_values(row + 1, static_cast<std::size_t>(run_.geometry.ncols));
  }
  GetGridStatistics(h[GridFileHeader::kCount], h[GridFileHeader::kMin], h[GridFileHeader::kMax],
                    h[GridFileHeader::kSum], h[GridFileHeader::kMean], h[GridFileHeader::kStd]);
  if (std::fseek(f, doubles ? 48 : 24, SEEK_SET) != 0) WriteError(path, 18);
  write_values(h.v.data() + GridFileHeader::kCount, 6);
  float_buffer_.clear();
  float_buffer_.shrink_to_fit();
  if (!file.Close()) Fatal(log_, 27, "FATAL: error closing ", path);
}

void modelobject::WriteGridFiles(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool ascii,
                                 bool doubles) {
  if (ascii || PlainGridFileForms() || grids.size() < 2) {
    for (const auto& g : grids) WriteGrid(g.first, *g.second, ascii, doubles, false);
    return;
  }
  std::vector<std::pair<std::string, GridMatrix*>> paths = grids;
  for (auto& g : paths) PrefixPath(run_.output_directory, g.first);
  SigintIgnoreGuard no_interrupt;
  WriteBinaryGrids(paths, doubles, false);
}

// The binary grids at the same time: each grid's statistics sums in one chain in row
// order, as in the plain form, on one thread; the masking, the range, the conversion
// and the writing in blocks of rows, each at its place in the file, on the others.
// Files, messages and codes are those of writing the grids one after the other.
void modelobject::WriteBinaryGrids(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool doubles,
                                   bool masked) {
  struct Job {
    const std::string* path = nullptr;
    GridMatrix* grid = nullptr;
    Descriptor file;
    GridStatistics stats;
    std::vector<GridStatistics::ValueRange> ranges;
    std::atomic<bool> failed{false};
  };
  std::vector<Job> jobs(grids.size());
  // Opened in order; the grid that cannot be is reported once those before it are written.
  std::size_t opened = 0;
  int refused = 0;  // 1: not the model grid's size, 2: not opened
  std::string why;  // why it was not opened, when it was refused
  for (; opened < grids.size(); ++opened) {
    Job& job = jobs[opened];
    job.path = &grids[opened].first;
    job.grid = grids[opened].second;
    if (job.grid->nrows() != run_.geometry.nrows || job.grid->ncols() != run_.geometry.ncols) {
      refused = 1;
      break;
    }
    if (!job.file.OpenForWriting(*job.path)) {
      refused = 2;
      why = OutputRefusal();
      break;
    }
    job.stats.Reset(run_.geometry.nodata);
    job.ranges.assign(static_cast<std::size_t>(BlockCount(run_.geometry.nrows)), GridStatistics::ValueRange{});
  }

  const long chains = static_cast<long>(opened);
  const bool parallel = ParallelPassWorthIt(static_cast<long>(run_.geometry.nrows) * run_.geometry.ncols * chains);
  const std::size_t n = static_cast<std::size_t>(run_.geometry.ncols);
  const std::size_t value_bytes = doubles ? sizeof(double) : sizeof(float);
  const std::size_t row_bytes = n * value_bytes;
  const long long header_bytes = 12 * static_cast<long long>(value_bytes);
  const long long file_bytes = header_bytes + static_cast<long long>(row_bytes) * run_.geometry.nrows;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (long k = 0; k < chains; ++k)
    if (!PrepareForRewrite(jobs[static_cast<std::size_t>(k)].file.get(), file_bytes,
                           static_cast<std::size_t>(header_bytes)))
      jobs[static_cast<std::size_t>(k)].failed = true;

  auto span = [&](int r) -> RowSpan {
    if (run_.row_range && static_cast<std::size_t>(r) < run_.row_range->size()) return (*run_.row_range)[static_cast<std::size_t>(r)];
    return RowSpan{1, run_.geometry.ncols};
  };
  const int blocks = BlockCount(run_.geometry.nrows);
  const long items = chains * (1 + blocks);
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (long item = 0; item < items; ++item) {
    if (item < chains) {
      Job& job = jobs[static_cast<std::size_t>(item)];
      for (int r = 1; r <= run_.geometry.nrows; ++r) {
        const RowSpan s = span(r);
        if (s.last < 1) continue;  // nodata never counts
        const double* weight = rel_cell_area_ ? (*rel_cell_area_)[r] : nullptr;
        job.stats.AddRowSums((*job.grid)[r], weight, s.first, s.last);
      }
      continue;
    }
    // The blocks of the grids taken in turn: threads writing into the same file at once
    // wait for each other on it.
    Job& job = jobs[static_cast<std::size_t>((item - chains) % chains)];
    const int b = static_cast<int>((item - chains) / chains);
    const int r0 = 1 + b * kBlockRows, r1 = std::min(run_.geometry.nrows, r0 + kBlockRows - 1);
    float* fout = doubles ? nullptr : ThreadBuffer<float>(n * kBlockRows);
    double* dout = doubles ? ThreadBuffer<double>(n * kBlockRows) : nullptr;
    GridStatistics::ValueRange& range = job.ranges[static_cast<std::size_t>(b)];
    for (int r = r0; r <= r1; ++r) {
      const RowSpan s = span(r);
      double* row = (*job.grid)[r];
      // The chain reads only the span's cells; the mask writes only those outside it.
      if (s.last < 1) {
        for (int c = 1; c <= run_.geometry.ncols; ++c) row[c] = run_.geometry.nodata;
      } else {
        if (masked) {
          for (int c = 1; c < s.first; ++c) row[c] = run_.geometry.nodata;
          for (int c = s.last + 1; c <= run_.geometry.ncols; ++c) row[c] = run_.geometry.nodata;
        }
        job.stats.ExtendRange(range, row, s.first, s.last);
      }
      const std::size_t at = static_cast<std::size_t>(r - r0) * n;
      if (doubles) {
        std::memcpy(dout + at, row + 1, row_bytes);
      } else {
        for (std::size_t k = 0; k < n; ++k) fout[at + k] = static_cast<float>(row[k + 1]);
      }
    }
    const void* data = doubles ? static_cast<const void*>(dout) : static_cast<const void*>(fout);
    const long long offset = header_bytes + static_cast<long long>(r0 - 1) * static_cast<long long>(row_bytes);
    if (!WriteAllAt(job.file.get(), data, static_cast<std::size_t>(r1 - r0 + 1) * row_bytes, offset))
      job.failed = true;
  }

  for (std::size_t k = 0; k < opened; ++k) {
    Job& job = jobs[k];
    GridStatistics::ValueRange range;
    for (const GridStatistics::ValueRange& block : job.ranges) range.Merge(block);
    job.stats.SetRange(range);
    grid_statistics_ = job.stats;
    GridFileHeader& h = header_;
    h = ModelGridHeader(*this);
    GetGridStatistics(h[GridFileHeader::kCount], h[GridFileHeader::kMin], h[GridFileHeader::kMax],
                      h[GridFileHeader::kSum], h[GridFileHeader::kMean], h[GridFileHeader::kStd]);
    float head[12];
    for (int i = 0; i < 12; ++i) head[i] = static_cast<float>(h.v[static_cast<std::size_t>(i)]);
    const void* data = doubles ? static_cast<const void*>(h.v.data()) : static_cast<const void*>(head);
    if (job.failed || !WriteAllAt(job.file.get(), data, static_cast<std::size_t>(header_bytes), 0)) {
      // Written over in place, a file that failed part of the way holds old values among
      // the new ones: nothing of it is kept.
      const bool emptied = ::ftruncate(job.file.get(), 0) == 0;
      static_cast<void>(emptied);  // the write error stands either way
      WriteError(*job.path, 18);
    }
    if (!job.file.Close()) Fatal(log_, 27, "FATAL: error closing ", *job.path);
  }
  if (refused == 1)
    Fatal(log_, 26, "FATAL: error creating ", grids[opened].first, ": the grid has not the size of the model grid");
  if (refused == 2)
    Fatal(log_, 26, "FATAL: error creating ", grids[opened].first, " for writing in binary mode.", why);
}

void modelobject::WriteStackFile(const std::string& name, GridStack& stack, int layers, bool doubles) {
  SigintIgnoreGuard no_interrupt;
  std::string path = name;
  PrefixPath(run_.output_directory, path);
  if (stack.nrows() != run_.geometry.nrows || stack.ncols() != run_.geometry.ncols || layers < 0 || layers > stack.nlayers())
    Fatal(log_, 26, "FATAL: error opening ", path, ": the stack has not the size of the model grid or ", layers,
          " layers");
  File file(OpenOutputFile(path, GridOutputMode(path, OutputMode::kTruncate)));
  if (!file) Fatal(log_, 26, "FATAL: error opening ", path, OutputRefusal());
  std::FILE* f = file.get();
  GridFileHeader& h = header_;
  h = ModelGridHeader(*this);
  h[GridFileHeader::kStd] = layers;
  const std::size_t per_cell = static_cast<std::size_t>(layers) + 1;
  std::vector<float> buffer(std::max<std::size_t>(per_cell, 12));
  auto write_values = [&](const double* values, std::size_t n) {
    if (doubles) {
      if (std::fwrite(values, sizeof(double), n, f) != n) WriteError(path, 18);
      return;
    }
    for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<float>(values[k]);
    if (std::fwrite(buffer.data(), sizeof(float), n, f) != n) WriteError(path, 18);
  };
  write_values(h.v.data(), 12);
  for (int r = 1; r <= run_.geometry.nrows; ++r)
    for (int c = 1; c <= run_.geometry.ncols; ++c) write_values(stack.cell(r, c), per_cell);
  if (!file.Close()) Fatal(log_, 27, "FATAL: error closing ", path);
}
