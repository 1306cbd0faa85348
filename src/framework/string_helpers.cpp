/*
 * Splits, searches, cuts and trims strings and turns a double into text, in free functions that
 * keep no state between calls. Tokenize appends to the vector it is handed and CutString changes
 * its buffer in place, whereas the others return new values.
 */
#include "framework/string_helpers.h"

#include <charconv>

std::size_t Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                     bool keep_empty_last) {
  const std::size_t n = text.size();
  auto is_delim = [&](char c) { return delimiters.find(c) != std::string::npos; };
  std::size_t pos = text.find_first_not_of(delimiters);
  if (pos == std::string::npos) {
    if (!keep_empty_last) return tokens.size();
    // Text made of delimiters only starts at offset 0 here, so ",," split at "," stores one empty
    // token in the loop and a second one at the end.
    pos = text.find_first_of(delimiters);
    if (pos == std::string::npos) pos = n;
  }
  const bool quote_is_delim = is_delim('"');
  while (pos < n) {
    std::size_t resume;
    if (text[pos] == '"' && !quote_is_delim) {
      std::size_t q = pos + 1;
      std::size_t close = std::string::npos;
      while (q < n) {
        if (text[q] == '"') {
          // A quote after one backslash is escaped, after two it is not, so "a\"b" stays one
          // token.
          bool escaped = q >= 1 && text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
          if (!escaped) {
            close = q;
            break;
          }
        }
        ++q;
      }
      if (close == std::string::npos) {
        tokens.push_back(text.substr(pos));
        pos = n;
        break;
      }
      tokens.push_back(text.substr(pos, close - pos + 1));
      resume = close + 2;
    } else {
      std::size_t d = text.find_first_of(delimiters, pos);
      if (d == std::string::npos) d = n;
      tokens.push_back(text.substr(pos, d - pos));
      resume = d + 1;
    }
    if (resume >= n) {
      pos = n;
      break;
    }
    pos = text.find_first_not_of(delimiters, resume);
    if (pos == std::string::npos) pos = n;
  }
  if (keep_empty_last && (n == 0 || is_delim(text[n - 1]))) tokens.emplace_back();
  return tokens.size();
}

std::int32_t PositionOf(const std::string& text, const std::string& pattern) {
  std::size_t p = text.find(pattern);
  if (p == std::string::npos) return 0;
  return static_cast<std::int32_t>(p);
}

std::string& CutString(std::string& buffer, long offset, long length) {
  if (offset < 0 || length < 0) return buffer;
  const std::size_t off = static_cast<std::size_t>(offset);
  if (off >= buffer.size()) {
    buffer.clear();
    return buffer;
  }
  // Offset 1 and length 2 turn "abcdef" into "bcd"; substr stops at the end of the text, so a
  // larger length keeps the rest.
  buffer = buffer.substr(off, static_cast<std::size_t>(length) + 1);
  return buffer;
}

std::string Trim(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  return text.substr(a, b - a);
}

std::string ExactNumberText(double v) {
  // The shortest form of a double takes at most 24 characters, so 32 hold it; to_chars writes no
  // terminator, hence the length from r.ptr.
  char buffer[32];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}
