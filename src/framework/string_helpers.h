#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Splits text at any of the delimiter characters; double-quoted tokens stay whole
// (quotes included). Tokens are appended; returns the size of tokens.
std::size_t Tokenize(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens,
                     bool keep_empty_last);
// Offset of the first occurrence of pattern in text, 0 when absent (and at offset 0).
std::int32_t PositionOf(const std::string& text, const std::string& pattern);
// Keeps the length + 1 characters starting at offset; negative values change nothing.
std::string& CutString(std::string& buffer, long offset, long length);
// Space, tab, line feed or carriage return (the blanks around a key or value).
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The text without the blanks at its start and end.
std::string Trim(const std::string& text);
// The shortest text that reads back as exactly `v` ("263811.21976832964", "500", "-9999").
std::string ExactNumberText(double v);
