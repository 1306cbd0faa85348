/*
 * Turns the text of one control file block into typed values, in two layers. The lower one keeps
 * its own copy of the searched text with a set of rules: a lookup finds the key's position, then
 * cuts out the text behind its "=". The upper one only refers to such a block, which must outlive
 * it; it converts the cut text and throws where a value cannot be used. Nothing is remembered
 * between lookups, so ValueAfter leaves the reading position with its caller.
 */
#include "framework/key_value_block.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "framework/string_helpers.h"

namespace {
// Characters that can be part of a key name ("DP1_t1_dorm", "n-factor", "F*").
bool IsKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '*'; }
}  // namespace

KeyValueBlock::KeyValueBlock(const std::string& block, Scope scope)
    : KeyValueBlock(block, Rules{scope, KeyMatch::kWholeName, EarlySemicolon::kValueToEnd}) {}

KeyValueBlock::KeyValueBlock(const std::string& block, const Rules& rules) : rules_(rules) {
  std::size_t brace = block.find('{');
  has_brace_ = brace != std::string::npos;
  // The brace stays as the first character, and later positions count from it. A block without one
  // is kept whole under either scope.
  text_ = has_brace_ && rules.scope == Scope::kFromBrace ? block.substr(brace) : block;
}

// Looks at the one character on each side of the match: "n" is refused in "n-factor" because "-"
// can belong to a key name. The ends of the text count as boundaries.
bool KeyValueBlock::WholeKeyAt(std::size_t pos, std::size_t length) const {
  if (rules_.key == KeyMatch::kAnyText) return true;
  if (pos > 0 && IsKeyChar(text_[pos - 1])) return false;
  std::size_t end = pos + length;
  return end >= text_.size() || !IsKeyChar(text_[end]);
}

std::size_t KeyValueBlock::Find(const std::string& key, bool last, std::size_t from) const {
  // std::string::find matches an empty key at every position, so it is ruled out first.
  if (key.empty()) return std::string::npos;
  std::size_t found = std::string::npos;
  for (std::size_t p = text_.find(key, from); p != std::string::npos; p = text_.find(key, p + 1)) {
    if (!WholeKeyAt(p, key.size())) continue;
    found = p;
    if (!last) break;
  }
  return found;
}

// In "{ksat = 2.5; n = 1}" the key "ksat" stands at 1, so after is 5, eq 6 and semi 11: the value
// is " 2.5" and end is 12. No ";" follows "n", so its value is " 1}", up to the end of the text.
KeyValueBlock::Lookup KeyValueBlock::ValueAt(std::size_t at, const std::string& key, std::string& value,
                                             std::size_t& end) const {
  if (at == std::string::npos) return Lookup::kMissing;
  const std::size_t after = at + key.size();
  std::size_t eq = after;
  if (rules_.equals == Equals::kAfterBlanks) {
    while (eq < text_.size() && IsBlank(text_[eq])) ++eq;
    if (eq >= text_.size() || text_[eq] != '=') return Lookup::kNoEquals;
  } else {
    eq = text_.find('=', after);
    if (eq == std::string::npos) return Lookup::kNoEquals;
  }
  // The ";" is looked for from the key on: one before the "=" is an early one.
  const std::size_t semi = text_.find(';', after);
  if (semi == std::string::npos && rules_.closing == ClosingSemicolon::kRequired) return Lookup::kNoSemicolon;
  // For the key "ID" in "ID; x = 3;" the ";" at 2 comes before the "=" at 6. This branch gives an
  // empty value and end 3; the next one gives " 3;".
  if (semi != std::string::npos && semi < eq && rules_.early_semicolon == EarlySemicolon::kEmptyValue) {
    value.clear();
    end = semi + 1;
  } else if (semi == std::string::npos || semi < eq) {
    value = text_.substr(eq + 1);
    end = text_.size();
  } else {
    value = text_.substr(eq + 1, semi - eq - 1);
    end = semi + 1;
  }
  if (rules_.blanks == Blanks::kTrimmed) value = Trim(value);
  return Lookup::kFound;
}

KeyValueBlock::Lookup KeyValueBlock::Value(const std::string& key, std::string& value, bool last_occurrence) const {
  std::size_t end = 0;
  return ValueAt(Find(key, last_occurrence), key, value, end);
}

// pos moves only when a value is found, so after a failed lookup another key can be tried from the
// same place.
KeyValueBlock::Lookup KeyValueBlock::ValueAfter(const std::string& key, std::size_t& pos, std::string& value) const {
  std::size_t end = pos;
  const Lookup r = ValueAt(Find(key, false, pos), key, value, end);
  if (r == Lookup::kFound) pos = end;
  return r;
}

// A run of separators counts as one: "1, 2;;3" gives three items, and a text of separators alone
// gives none.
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
  // strtod turns an overflow such as "1e999" into infinity and also reads "nan"; the finite test
  // refuses both.
  if (end == s || *end != '\0' || !std::isfinite(x)) return false;
  v = x;
  return true;
}

bool ItemAsInteger(const std::string& item, int& v) {
  if (item.empty()) return false;
  const char* s = item.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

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

// Reading in base 10 ends at a point or an exponent: "3.9" gives 3 and "1e3" gives 1.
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

bool BlockReader::Find(const std::string& key, std::string& value, bool last_occurrence) const {
  const KeyValueBlock::Lookup r = block_.Value(key, value, last_occurrence);
  // A key without "=" is an error and not a missing key; otherwise NumberOr would hide it behind
  // its fallback.
  if (r == KeyValueBlock::Lookup::kNoEquals) throw BlockFailure{};
  return r == KeyValueBlock::Lookup::kFound;
}

double BlockReader::AsNumber(const std::string& value) {
  double v = 0;
  if (!LeadingNumber(value, v)) throw BlockFailure{};
  return v;
}

int BlockReader::AsInteger(const std::string& value) {
  int v = 0;
  if (!LeadingInteger(value, v)) throw BlockFailure{};
  return v;
}

double BlockReader::Number(const std::string& key) const {
  std::string v;
  if (!Find(key, v)) throw BlockFailure{};
  return AsNumber(v);
}

// The fallback stands for a missing key only: "k = abc;" gives 0, as LeadingNumber reads text
// without a number as 0.
double BlockReader::NumberOr(const std::string& key, double fallback, bool* found) const {
  std::string v;
  const bool here = Find(key, v);
  if (found) *found = here;
  return here ? AsNumber(v) : fallback;
}

int BlockReader::IntegerOr(const std::string& key, int fallback) const {
  std::string v;
  return Find(key, v) ? AsInteger(v) : fallback;
}

namespace {
// With count 3 the text "4 5 6" gives {6, 4, 5, 6}: the last value also stands before the first.
// Items beyond count are ignored. A short list throws before `list` is changed, an unreadable item
// after.
void FillFixPoints(const std::string& value, std::vector<double>& list, int count) {
  std::vector<std::string> items = ListItems(value);
  if (static_cast<int>(items.size()) < count) throw BlockFailure{};
  list.assign(static_cast<std::size_t>(count) + 1, 0.0);
  for (int k = 1; k <= count; ++k)
    if (!ItemAsNumber(items[static_cast<std::size_t>(k - 1)], list[static_cast<std::size_t>(k)])) throw BlockFailure{};
  list[0] = list[static_cast<std::size_t>(count)];
}
}  // namespace

void BlockReader::FixPointValues(const std::string& key, std::vector<double>& list, int count) const {
  std::string v;
  if (!Find(key, v)) throw BlockFailure{};
  FillFixPoints(v, list, count);
}

void BlockReader::FixPointValuesOr(const std::string& key, std::vector<double>& list, int count,
                                   double fallback) const {
  std::string v;
  if (Find(key, v))
    FillFixPoints(v, list, count);
  else
    list.assign(static_cast<std::size_t>(count) + 1, fallback);
}

bool BlockReader::Days(const std::string& key, std::vector<int>& days) const {
  std::string v;
  if (!Find(key, v)) return false;
  std::vector<std::string> items = ListItems(v);
  if (items.empty()) throw BlockFailure{};
  days.assign(items.size() + 1, 0);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!ItemAsInteger(items[i], days[i + 1])) throw BlockFailure{};
  // The days 15, 100 and 300 give -66 here. The last item is taken, not the largest, so the result
  // relies on the order in the control file.
  days[0] = days.back() - 366;
  return true;
}
