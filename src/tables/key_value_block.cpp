/*
 * Finds whole-word keys in the text of a parameter block and turns their raw values into text
 * items or numbers. A lookup cuts out the text between '=' and ';' and leaves its conversion to
 * the free functions. Those come in two kinds: the Item functions accept a string only if the
 * whole of it is a number, while the Leading functions read a number at the start and ignore what
 * follows.
 */
#include "tables/key_value_block.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {
// Characters that can be part of a key name ("DP1_t1_dorm", "n-factor", "F*").
bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '*';
}
}  // namespace

// Scope::kFromBrace drops the text before the first '{' but keeps the brace itself; a block
// without a brace is kept whole.
KeyValueBlock::KeyValueBlock(const std::string& block, Scope scope) {
  std::size_t brace = block.find('{');
  has_brace_ = brace != std::string::npos;
  text_ = has_brace_ && scope == Scope::kFromBrace ? block.substr(brace) : block;
}

// A hit inside a longer name does not count: "t1_dorm" is refused within "DP1_t1_dorm" because '_'
// stands before it. The start and end of the text count as boundaries.
bool KeyValueBlock::WholeKeyAt(std::size_t pos, std::size_t length) const {
  if (pos > 0 && IsKeyChar(text_[pos - 1])) return false;
  std::size_t end = pos + length;
  return end >= text_.size() || !IsKeyChar(text_[end]);
}

std::size_t KeyValueBlock::Find(const std::string& key, bool last) const {
  // An empty string would match at every position.
  if (key.empty()) return std::string::npos;
  std::size_t found = std::string::npos;
  for (std::size_t p = text_.find(key); p != std::string::npos; p = text_.find(key, p + 1)) {
    if (!WholeKeyAt(p, key.size())) continue;
    found = p;
    if (!last) break;
  }
  return found;
}

KeyValueBlock::Lookup KeyValueBlock::Value(const std::string& key, std::string& value,
                                           bool last_occurrence) const {
  const std::size_t at = Find(key, last_occurrence);
  if (at == std::string::npos) return Lookup::kMissing;
  const std::size_t after = at + key.size();
  const std::size_t eq = text_.find('=', after);
  if (eq == std::string::npos) return Lookup::kNoEquals;
  // The cut keeps surrounding blanks: "LAI = 1 2;" gives " 1 2". When the key or its '=' is
  // missing, the caller's string stays as it was.
  const std::size_t semi = text_.find(';', after);
  if (semi == std::string::npos || semi < eq)
    value = text_.substr(eq + 1);
  else
    value = text_.substr(eq + 1, semi - eq - 1);
  return Lookup::kFound;
}

// A run of separators counts as one, so no item is ever empty: "1, 2;;3" gives "1", "2" and "3".
std::vector<std::string> ListItems(const std::string& value) {
  static const char* kSeparators = " \t\r\n,;";
  std::vector<std::string> items;
  std::size_t p = value.find_first_not_of(kSeparators);
  while (p != std::string::npos) {
    std::size_t e = value.find_first_of(kSeparators, p);
    items.push_back(value.substr(p, e == std::string::npos ? std::string::npos : e - p));
    p = e == std::string::npos ? e : value.find_first_not_of(kSeparators, e);
  }
  return items;
}

bool ItemAsNumber(const std::string& item, double& v) {
  if (item.empty()) return false;
  const char* s = item.c_str();
  char* end = nullptr;
  double x = std::strtod(s, &end);
  // Text after the number, infinity and NaN are refused, and v is then left unchanged.
  if (end == s || *end != '\0' || !std::isfinite(x)) return false;
  v = x;
  return true;
}

bool ItemAsInteger(const std::string& item, int& v) {
  if (item.empty()) return false;
  const char* s = item.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older ERANGE would otherwise refuse a
  // good number.
  errno = 0;
  long x = std::strtol(s, &end, 10);
  // ERANGE covers overflow of long; the INT limits matter where long is wider than int.
  if (end == s || *end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

// "12.5 m" gives 12.5, and text without a leading number gives 0 and still succeeds. Only a number
// that is not finite fails.
bool LeadingNumber(const std::string& value, double& v) {
  const char* s = value.c_str();
  char* end = nullptr;
  double x = std::strtod(s, &end);
  if (end == s) {
    v = 0;
    return true;
  }
  if (!std::isfinite(x)) return false;
  v = x;
  return true;
}

// "3.7" gives 3, since parsing stops at the point; no digits give 0 with success.
bool LeadingInteger(const std::string& value, int& v) {
  const char* s = value.c_str();
  char* end = nullptr;
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (end == s) {
    v = 0;
    return true;
  }
  if (errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}
