#include "routing/time_series_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/regular_file.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class OpenResult { kOk, kCannotOpen, kNotRegular };

// Opens a regular file for reading without waiting on a FIFO; a directory, FIFO or
// device is refused: a table is read to its end and measured by its size.
File OpenTable(const std::string& name, OpenResult& result, std::int64_t& size) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result = OpenResult::kCannotOpen;
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result = OpenResult::kNotRegular;
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    result = OpenResult::kCannotOpen;
    return nullptr;
  }
  RecordInputDescriptor(name, fd);
  result = OpenResult::kOk;
  size = static_cast<std::int64_t>(st.st_size);
  return File(f);
}

// Characters of a table read as a stream of numbers (line breaks are blanks), with the
// byte position and the length of the current line kept: a line longer than the limit
// ends the reading as a malformed table.
class TableStream {
 public:
  TableStream(std::FILE* f, std::int64_t position) : f_(f), position_(position) {}
  std::int64_t Position() const { return position_; }
  bool LineTooLong() const { return too_long_; }
  int Peek() {
    const int c = std::getc(f_);
    if (c != EOF) std::ungetc(c, f_);
    return c;
  }
  int Get() {
    const int c = std::getc(f_);
    if (c == EOF) return c;
    ++position_;
    if (c == '\n') {
      line_ = 0;
    } else if (++line_ > TimeSeriesFile::kMaxLineBytes) {
      too_long_ = true;
    }
    return c;
  }
  void SkipBlanks() {
    for (int c = Peek(); c != EOF && std::isspace(c) && !too_long_; c = Peek()) Get();
  }
  // Skips the rest of the line, its line break included; false at the end of the file.
  bool SkipLine() {
    for (int c = Get(); c != EOF; c = Get()) {
      if (c == '\n') return true;
      if (too_long_) return false;
    }
    return false;
  }
  // The next word (up to a blank); empty at the end of the file or of an over-long line.
  std::string Word() {
    SkipBlanks();
    std::string w;
    for (int c = Peek(); c != EOF && !std::isspace(c) && !too_long_; c = Peek()) {
      w.push_back(static_cast<char>(Get()));
      if (w.size() > kMaxWord) return std::string();
    }
    return w;
  }
  // One number of the given kind; the whole word must be it.
  bool Integer(std::int64_t& v) { return ParseInteger(Word(), v); }
  bool Value(double& v) { return ParseValue(Word(), v); }
  // Rest of the current line up to its line break (not included), bounded.
  std::string RestOfLine() {
    std::string s;
    for (int c = Peek(); c != EOF && c != '\n' && !too_long_; c = Peek()) s.push_back(static_cast<char>(Get()));
    return s;
  }

  static bool ParseInteger(const std::string& w, std::int64_t& v) {
    if (w.empty()) return false;
    const char* b = w.c_str();
    char* e = nullptr;
    errno = 0;
    const long long x = std::strtoll(b, &e, 10);
    // Dates are ints: a wider number cannot be one.
    if (e != b + w.size() || errno == ERANGE || !std::isdigit(static_cast<unsigned char>(w.back())) ||
        x < -2147483647LL || x > 2147483647LL)
      return false;
    v = static_cast<std::int64_t>(x);
    return true;
  }
  // A decimal number: sign, digits with at most one point, an exponent; no words such as
  // "nan" or "inf", no hexadecimal, and nothing beyond the range of a double.
  static bool ParseValue(const std::string& w, double& v) {
    std::size_t p = 0;
    if (p < w.size() && (w[p] == '+' || w[p] == '-')) ++p;
    std::size_t digits = 0;
    while (p < w.size() && std::isdigit(static_cast<unsigned char>(w[p]))) ++p, ++digits;
    if (p < w.size() && w[p] == '.') {
      ++p;
      while (p < w.size() && std::isdigit(static_cast<unsigned char>(w[p]))) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < w.size() && (w[p] == 'e' || w[p] == 'E')) {
      ++p;
      if (p < w.size() && (w[p] == '+' || w[p] == '-')) ++p;
      std::size_t exponent = 0;
      while (p < w.size() && std::isdigit(static_cast<unsigned char>(w[p]))) ++p, ++exponent;
      if (exponent == 0) return false;
    }
    if (p != w.size()) return false;
    v = std::strtod(w.c_str(), nullptr);
    return std::isfinite(v);
  }

 private:
  static constexpr std::size_t kMaxWord = 400;
  std::FILE* f_;
  std::int64_t position_;
  std::int64_t line_ = 0;
  bool too_long_ = false;
};

}  // namespace

int TimeSeriesFile::Open(const std::string& name, std::int64_t buffer_bytes) {
  if (state_ != kNotOpened) return 0;
  name_ = name;
  buffer_bytes_ = buffer_bytes;
  OpenResult opened = OpenResult::kOk;
  File file = OpenTable(name, opened, file_size_);
  if (opened != OpenResult::kOk) {
    state_ = opened == OpenResult::kNotRegular ? kNotRegular : kCannotOpen;
    return 0;
  }
  TableStream in(file.get(), 0);
  header_lines_ = 0;
  for (;;) {
    const int c = in.Peek();
    if (c == EOF) {
      state_ = kFormatError;
      return header_lines_;
    }
    if (std::isdigit(c)) break;
    const bool more = in.SkipLine();
    ++header_lines_;
    if (!more) {
      state_ = kFormatError;
      return header_lines_;
    }
  }
  next_position_ = in.Position();
  // The value columns: the numbers that follow the four dates on the first data row.
  std::int64_t date[4];
  bool dates = true;
  for (auto& d : date) dates = dates && in.Integer(d);
  columns_ = 0;
  if (dates) {
    const std::string rest = in.RestOfLine();
    std::size_t p = 0;
    for (;;) {
      while (p < rest.size() && std::isspace(static_cast<unsigned char>(rest[p]))) ++p;
      std::size_t e = p;
      while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e]))) ++e;
      double v = 0;
      if (e == p || !TableStream::ParseValue(rest.substr(p, e - p), v)) break;
      ++columns_;
      p = e;
    }
  }
  if (in.LineTooLong()) {
    state_ = kFormatError;
    return header_lines_;
  }
  file.reset();
  // A row costs its four dates and its values of this budget; at least one row fits,
  // so that stepping through the file always advances.
  capacity_ = buffer_bytes_ / (8 * columns_ + 16);
  if (capacity_ < 1) capacity_ = 1;
  dates_.assign(static_cast<std::size_t>(capacity_ + 1) * 4, 0);
  values_.assign(static_cast<std::size_t>(capacity_ + 1) * static_cast<std::size_t>(columns_), 0.0);
  state_ = kMoreInFile;
  rows_ = 0;
  Fill();
  return header_lines_;
}

void TimeSeriesFile::Fill() {
  OpenResult opened = OpenResult::kOk;
  File file = OpenTable(name_, opened, file_size_);
  if (opened != OpenResult::kOk || fseeko(file.get(), static_cast<off_t>(next_position_), SEEK_SET) != 0) {
    state_ = kCannotReopen;
    return;
  }
  TableStream in(file.get(), next_position_);
  const std::int64_t before = rows_before_ + rows_;
  std::int64_t n = 0;
  bool at_end = false;
  while (n < capacity_) {
    // The file ends where nothing but white space is left. A remainder of fewer than
    // 10 bytes (an end mark, a DOS end-of-file byte) is no row unless it reads as one.
    in.SkipBlanks();
    if (in.Peek() == EOF) {
      at_end = true;
      break;
    }
    const bool tail = file_size_ - in.Position() < kTailBytes;
    std::int64_t* d = dates_.data() + static_cast<std::size_t>(n) * 4;
    double* v = values_.data() + static_cast<std::size_t>(n) * static_cast<std::size_t>(columns_);
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) ok = in.Integer(d[k]);
    for (std::int64_t k = 0; k < columns_ && ok; ++k) ok = in.Value(v[k]);
    if (ok && tail) {
      in.SkipBlanks();
      ok = in.Peek() == EOF;
    }
    if (!ok && tail && !in.LineTooLong()) {
      at_end = true;
      break;
    }
    if (!ok) {
      state_ = kFormatError;
      rows_before_ = before;  // CurrentLine() then names the failing row
      current_ = n;
      return;
    }
    ++n;
  }
  if (!at_end) {
    in.SkipBlanks();
    at_end = in.Peek() == EOF;
  }
  rows_before_ = before;
  rows_ = n;
  current_ = 0;
  state_ = at_end ? kLastFill : kMoreInFile;
  next_position_ = in.Position();
}

void TimeSeriesFile::NextRow() {
  if (current_ < rows_ - 1) {
    ++current_;
  } else if (state_ == kMoreInFile) {
    Fill();
  } else if (state_ != kCannotOpen && state_ != kNotOpened && state_ != kNotRegular) {
    if (state_ != kFormatError && state_ != kCannotReopen) state_ = kEndOfData;
  }
}

void TimeSeriesFile::GetDate(int& year, int& month, int& day, int& hour) const {
  if (current_ < 0 || current_ >= rows_) {
    year = month = day = hour = 0;
    return;
  }
  const std::int64_t* d = DateOf(current_);
  year = static_cast<int>(d[0]);
  month = static_cast<int>(d[1]);
  day = static_cast<int>(d[2]);
  hour = static_cast<int>(d[3]);
}

double TimeSeriesFile::GetValue(std::int64_t column) const {
  if (column < 0 || column >= columns_ || current_ < 0 || current_ >= rows_) return kMissing;
  return values_[static_cast<std::size_t>(current_) * static_cast<std::size_t>(columns_) +
                 static_cast<std::size_t>(column)];
}

void TimeSeriesFile::SetRow(std::int64_t index) {
  if (index >= -1 && index <= rows_) current_ = index;
}

void TimeSeriesFile::MoveRow(std::int64_t offset) { SetRow(current_ + offset); }

void TimeSeriesFile::FreeBuffers() {
  dates_ = {};
  values_ = {};
  rows_ = 0;
  current_ = 0;
}
