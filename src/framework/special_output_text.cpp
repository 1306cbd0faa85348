/*
 * Turns the text of a control-file block into words, number lists and entity texts. Callers first
 * collect a block with DepthAfterLine, then cut entities from it with NextEntity, and look up keys
 * in either text with FindValue. The functions share no state; results come back through reference
 * arguments, and errors are left to the caller to report.
 */
#include "framework/special_output_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framework/key_value_block.h"
#include "framework/string_helpers.h"

namespace special_output_text {

bool FindValue(const std::string& text, const std::string& key, Occurrence which, std::string& value) {
  const KeyValueBlock block(text, KeyValueBlock::SpecialOutputRules());
  return block.Value(key, value, which == Occurrence::last) == KeyValueBlock::Lookup::kFound;
}

std::string FirstWord(const std::string& value) {
  std::size_t b = 0;
  while (b < value.size() && std::isspace(static_cast<unsigned char>(value[b]))) ++b;
  std::size_t e = b;
  while (e < value.size() && !std::isspace(static_cast<unsigned char>(value[e]))) ++e;
  return value.substr(b, e - b);
}

namespace {

// Tokens of a list; line breaks inside the value count as blanks around a token.
std::vector<std::string> ListTokens(const std::string& value) {
  std::vector<std::string> raw, out;
  Tokenize(value, "\t ;,", raw, false);
  for (const auto& t : raw) {
    std::string w = FirstWord(t);
    // Drops tokens made up of line breaks alone, which the separators above do not remove.
    if (w.empty()) continue;
    // A token with an inner line break ("1\n2") stays whole and is refused below.
    std::size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
    out.push_back(t.substr(b, e - b + 1));
  }
  return out;
}

}  // namespace

// The whole token must be used up: "12.5m" stops at the m and is refused. strtod also accepts
// "nan" and "inf", so the caller has to check the range. On failure out keeps the numbers before
// the bad one.
bool ParseReals(const std::string& value, std::vector<double>& out, std::string& bad_token) {
  out.clear();
  for (const auto& t : ListTokens(value)) {
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') {
      bad_token = t;
      return false;
    }
    out.push_back(v);
  }
  return true;
}

bool ParseIntegers(const std::string& value, std::vector<int>& out, std::string& bad_token) {
  out.clear();
  for (const auto& t : ListTokens(value)) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long v = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
      bad_token = t;
      return false;
    }
    out.push_back(static_cast<int>(v));
  }
  return true;
}

int DepthAfterLine(int depth, const std::string& line) {
  if (line.find('{') != std::string::npos) ++depth;
  if (line.find('}') != std::string::npos) --depth;
  return depth;
}

bool NextEntity(std::string& rest, std::string& entity, bool& broken) {
  broken = false;
  if (rest.find("entity") == std::string::npos) return false;
  const std::size_t open = rest.find('{');
  const std::size_t close = open == std::string::npos ? std::string::npos : rest.find('}', open);
  if (close == std::string::npos) {
    // rest is left as it was here, so a caller that went on looping would get the same answer
    // forever.
    broken = true;
    return true;
  }
  entity = rest.substr(open, close - open + 1);
  rest = rest.substr(rest.find('}') + 1);
  return true;
}

}  // namespace special_output_text
