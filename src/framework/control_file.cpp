#include "framework/control_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "framework/regular_file.h"

std::string ControlCopyName(const std::string& control_path) {
  return control_path + "_" + std::to_string(static_cast<long long>(::getpid())) + ".$$$";
}

std::string ControlCopyShownName(const std::string& copy_path) {
  const std::string tail = ".$$$";
  if (copy_path.size() <= tail.size() || copy_path.compare(copy_path.size() - tail.size(), tail.size(), tail) != 0)
    return copy_path;
  const std::size_t end = copy_path.size() - tail.size();
  const std::size_t bar = copy_path.rfind('_', end);
  if (bar == std::string::npos || bar + 1 == end) return copy_path;
  for (std::size_t k = bar + 1; k < end; ++k)
    if (copy_path[k] < '0' || copy_path[k] > '9') return copy_path;
  return copy_path.substr(0, bar) + "_0" + tail;
}

bool ReadRegularTextFile(const std::string& path, std::string& text) {
  std::FILE* f = OpenRegularFile(path);
  if (!f) return false;
  std::string all;
  char chunk[1 << 16];
  std::size_t n;
  std::size_t line = 0;  // length of the line being read
  bool failed = false;
  while (!failed && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    const char* nl = static_cast<const char*>(::memrchr(chunk, '\n', n));
    line = nl ? static_cast<std::size_t>(chunk + n - nl - 1) : line + n;
    // No control line is near this long: a file without line ends (a sparse file of
    // zeros) is refused before it fills the memory.
    failed = line > kMaxControlLineBytes;
    all.append(chunk, n);
  }
  failed = failed || std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;  // a read error is no text, never an empty file
  if (all.compare(0, 3, "\xEF\xBB\xBF") == 0) all.erase(0, 3);
  text = std::move(all);
  return true;
}

bool ControlFile::Open(const std::string& path) {
  std::string text;
  if (!ReadRegularTextFile(path, text)) return false;
  text_ = std::move(text);
  path_ = path;
  pos_ = 0;
  open_ = true;
  return true;
}

void ControlFile::SkipSpace() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

namespace {
// Parses an optionally signed decimal integer at p; returns the end or p on a mismatch.
std::size_t ParseInteger(const std::string& t, std::size_t p, long long lo, long long hi, long long& v,
                         bool& overflow) {
  std::size_t q = p;
  bool neg = false;
  if (q < t.size() && (t[q] == '+' || t[q] == '-')) {
    neg = t[q] == '-';
    ++q;
  }
  std::size_t digits = q;
  unsigned long long acc = 0;
  overflow = false;
  while (q < t.size() && std::isdigit(static_cast<unsigned char>(t[q]))) {
    if (acc > (ULLONG_MAX - 9) / 10)
      overflow = true;
    else
      acc = acc * 10 + static_cast<unsigned>(t[q] - '0');
    ++q;
  }
  if (q == digits) return p;
  if (!overflow) {
    if (neg) {
      if (acc > static_cast<unsigned long long>(-(lo + 1)) + 1ULL)
        overflow = true;
      else
        v = acc == 0 ? 0 : -static_cast<long long>(acc - 1) - 1;
    } else {
      if (acc > static_cast<unsigned long long>(hi))
        overflow = true;
      else
        v = static_cast<long long>(acc);
    }
  }
  return q;
}
}  // namespace

// An integer takes its whole field: "1e309" or "3.9" is no integer (not 1 or 3).
bool ControlFile::FieldEndsAt(std::size_t p) const {
  return p >= text_.size() || std::isspace(static_cast<unsigned char>(text_[p]));
}

int ControlFile::ScanInt(int& v) {
  SkipSpace();
  if (AtEnd()) return kEof;
  long long x = 0;
  bool overflow = false;
  std::size_t end = ParseInteger(text_, pos_, INT_MIN, INT_MAX, x, overflow);
  if (end == pos_ || overflow || !FieldEndsAt(end)) return 0;  // a number that does not fit is no value
  pos_ = end;
  v = static_cast<int>(x);
  return 1;
}

int ControlFile::ScanInt64(std::int64_t& v) {
  SkipSpace();
  if (AtEnd()) return kEof;
  long long x = 0;
  bool overflow = false;
  std::size_t end = ParseInteger(text_, pos_, LLONG_MIN, LLONG_MAX, x, overflow);
  if (end == pos_ || overflow || !FieldEndsAt(end)) return 0;
  pos_ = end;
  v = static_cast<std::int64_t>(x);
  return 1;
}

int ControlFile::ScanDouble(double& v) {
  SkipSpace();
  if (AtEnd()) return kEof;
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  errno = 0;
  double x = std::strtod(start, &end);
  if (end == start) return 0;
  pos_ += static_cast<std::size_t>(end - start);
  v = x;
  return 1;
}

int ControlFile::ScanWord(std::string& word, std::size_t max_length, bool* too_long) {
  if (too_long) *too_long = false;
  SkipSpace();
  if (AtEnd()) return kEof;
  std::size_t q = pos_;
  while (q < text_.size() && !std::isspace(static_cast<unsigned char>(text_[q]))) ++q;
  // A NUL cannot be part of a name: the file opened would be the part before it.
  if (std::memchr(text_.data() + pos_, '\0', q - pos_)) return 0;
  if (q - pos_ > max_length && too_long) *too_long = true;
  word.assign(text_, pos_, q - pos_);
  pos_ = q;
  return 1;
}

std::string ControlFile::RestOfLine() {
  std::size_t nl = text_.find('\n', pos_);
  std::string rest;
  if (nl == std::string::npos) {
    if (pos_ < text_.size()) rest.assign(text_, pos_, std::string::npos);
    pos_ = text_.size();
  } else {
    rest.assign(text_, pos_, nl - pos_);
    pos_ = nl + 1;
  }
  return rest;
}

bool ControlFile::ReadLine(std::string& line) {
  if (AtEnd()) return false;
  line = RestOfLine();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
