/*
 * Holds a control file as one string and reads numbers, words and lines from it through a moving
 * position. Open loads the text and looks its path up among the recorded copies, so
 * RecordControlCopy has to run before Open if places are to name the source file. A Scan method
 * marks the start of an item, then moves past it only when it accepts the value. PlaceAt turns
 * such an offset back into file, line and word for messages. The record of copies is shared by the
 * process under a mutex.
 */
#include "framework/control_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <mutex>

#include "framework/regular_file.h"

namespace {
// The copies of this process by name, with where their lines come from.
struct ControlCopies {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const ControlFile::CopyOrigin>> by_path;
};
ControlCopies& Copies() {
  static ControlCopies copies;
  return copies;
}
}  // namespace

// The origin is complete before the lock is taken and const once stored. A second record for the
// same path replaces the first, while a ControlFile already open keeps its shared pointer to the
// old one.
void RecordControlCopy(const std::string& copy_path, const std::string& source_path, std::vector<long> source_lines) {
  auto origin = std::make_shared<ControlFile::CopyOrigin>();
  origin->source_path = source_path;
  origin->source_lines = std::move(source_lines);
  ControlCopies& c = Copies();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.by_path[copy_path] = std::move(origin);
}

std::string ControlCopyName(const std::string& control_path) {
  return control_path + "_" + std::to_string(static_cast<long long>(::getpid())) + ".$$$";
}

// Replaces the process id by 0 when the name ends in an underscore, digits and the tail:
// "run.ctl_4711.$$$" becomes "run.ctl_0.$$$". A name of another form, such as "run_a1.$$$", comes
// back unchanged.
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
    // Counts the bytes since the last line end across chunks: after two full chunks of 65536 bytes
    // without one it stands at 131072.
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
  // The members change only after a successful read, so a failed Open leaves a text loaded before
  // and its position as they were.
  text_ = std::move(text);
  path_ = path;
  pos_ = 0;
  item_ = 0;
  open_ = true;
  ControlCopies& c = Copies();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto found = c.by_path.find(path);
  origin_ = found == c.by_path.end() ? nullptr : found->second;
  return true;
}

void ControlFile::SkipSpace() {
  while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
}

void ControlFile::StartItem() {
  SkipSpace();
  item_ = pos_;
}

ControlFile::Place ControlFile::PlaceAt(std::size_t pos) const {
  Place place;
  place.file = origin_ ? origin_->source_path : path_;
  pos = std::min(pos, text_.size());
  place.at_end = pos >= text_.size();
  // At the end the place is the last line that holds anything.
  std::size_t at = pos;
  if (place.at_end) {
    while (at > 0 && std::isspace(static_cast<unsigned char>(text_[at - 1]))) --at;
    if (at == 0) return place;
    --at;
  }
  // The search starts one before the offset, so that an offset on a line end belongs to the line
  // it closes.
  const std::size_t start = at == 0 ? 0 : text_.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  std::size_t end = text_.find('\n', at);
  if (end == std::string::npos) end = text_.size();
  place.text.assign(text_, start, end - start);
  if (!place.text.empty() && place.text.back() == '\r') place.text.pop_back();
  // With the lines "a" and "bc" and offset 3 (the c), start is 2 and one line end lies before it,
  // so index is 1 and the line number 2.
  const long index = static_cast<long>(std::count(text_.begin(), text_.begin() + static_cast<long>(start), '\n'));
  place.line = index + 1;
  // The list is indexed by the copy's lines: with {5, 9} its second line is reported as 9. A line
  // beyond the list keeps its number in the copy.
  if (origin_ && static_cast<std::size_t>(index) < origin_->source_lines.size())
    place.line = origin_->source_lines[static_cast<std::size_t>(index)];
  if (!place.at_end) {
    std::size_t q = pos;
    while (q < end && !std::isspace(static_cast<unsigned char>(text_[q]))) ++q;
    place.item.assign(text_, pos, q - pos);
  }
  return place;
}

std::vector<ControlFile::SectionHeader> ControlFile::SectionHeaders() const {
  std::vector<SectionHeader> headers;
  for (std::size_t p = 0; p < text_.size();) {
    std::size_t end = text_.find('\n', p);
    if (end == std::string::npos) end = text_.size();
    std::size_t w = p;
    while (w < end && std::isspace(static_cast<unsigned char>(text_[w]))) ++w;
    std::size_t q = w;
    while (q < end && !std::isspace(static_cast<unsigned char>(text_[q]))) ++q;
    // "[name" too: a '#' right after a header cuts its bracket with the comment.
    if (q - w >= 2 && text_[w] == '[') headers.push_back({text_.substr(w, q - w), PlaceAt(w)});
    p = end + 1;
  }
  return headers;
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
    // The bound leaves room for one more digit, so acc * 10 + 9 cannot wrap. Digits after an
    // overflow are still passed over, so the returned end lies behind the whole number.
    if (acc > (ULLONG_MAX - 9) / 10)
      overflow = true;
    else
      acc = acc * 10 + static_cast<unsigned>(t[q] - '0');
    ++q;
  }
  if (q == digits) return p;
  if (!overflow) {
    if (neg) {
      // The magnitude of lo is formed in two steps because -lo would overflow for LLONG_MIN; for
      // INT_MIN it gives 2147483648. The value is negated the same way, with 0 set apart since acc
      // - 1 would wrap.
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
  StartItem();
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
  StartItem();
  if (AtEnd()) return kEof;
  long long x = 0;
  bool overflow = false;
  std::size_t end = ParseInteger(text_, pos_, LLONG_MIN, LLONG_MAX, x, overflow);
  if (end == pos_ || overflow || !FieldEndsAt(end)) return 0;
  pos_ = end;
  v = static_cast<std::int64_t>(x);
  return 1;
}

// A number takes its whole field too: "0,02" (a decimal comma) is no 0.
int ControlFile::ScanDouble(double& v) {
  StartItem();
  if (AtEnd()) return kEof;
  // strtod takes no length and relies on the NUL that c_str() puts behind the text to stop there.
  const char* start = text_.c_str() + pos_;
  char* end = nullptr;
  errno = 0;
  double x = std::strtod(start, &end);
  if (end == start || !FieldEndsAt(pos_ + static_cast<std::size_t>(end - start))) return 0;
  pos_ += static_cast<std::size_t>(end - start);
  v = x;
  return 1;
}

int ControlFile::ScanWord(std::string& word, std::size_t max_length, bool* too_long) {
  if (too_long) *too_long = false;
  StartItem();
  if (AtEnd()) return kEof;
  std::size_t q = pos_;
  while (q < text_.size() && !std::isspace(static_cast<unsigned char>(text_[q]))) ++q;
  // A NUL cannot be part of a name: the file opened would be the part before it.
  if (std::memchr(text_.data() + pos_, '\0', q - pos_)) return 0;
  // The word is handed back whole even when it is too long, so that the caller can quote it in its
  // message.
  if (q - pos_ > max_length && too_long) *too_long = true;
  word.assign(text_, pos_, q - pos_);
  pos_ = q;
  return 1;
}

std::string ControlFile::RestOfLine() {
  std::size_t nl = text_.find('\n', pos_);
  std::string rest;
  // A last line without a line end runs to the end of the text. A carriage return stays in the
  // result; ReadLine takes it off.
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
  // White space is not skipped here, so LastItemPlace names this very line even when it is blank.
  item_ = pos_;
  if (AtEnd()) return false;
  line = RestOfLine();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
