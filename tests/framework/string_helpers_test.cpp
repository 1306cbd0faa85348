/*
 * Checks splitting, searching, cutting and trimming of short strings against literal results, with
 * empty, unterminated and out-of-range input among the cases.
 */
#include "framework/string_helpers.h"

#include <gtest/gtest.h>

TEST(StringHelpers, Tokenize) {
  struct Case {
    std::string text, delims;
    // True keeps empty tokens: "a,b," then ends in an empty one and ",," gives two, not three.
    // False drops them, so ",," gives none.
    bool keep;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,b,", ",", true, {"a", "b", ""}},
      {"a,b,", ",", false, {"a", "b"}},
      {"a,,b", ",", false, {"a", "b"}},
      {",a", ",", false, {"a"}},
      {",,", ",", true, {"", ""}},
      {",,", ",", false, {}},
      {"", ",", true, {""}},
      {"", ",", false, {}},
      {"one \"two three\" four", " ", false, {"one", "\"two three\"", "four"}},
      {"x \"a\\\"b\" y", " ", false, {"x", "\"a\\\"b\"", "y"}},
      {"x \"a\\\\\" y", " ", false, {"x", "\"a\\\\\"", "y"}},
      {"x \"open end", " ", false, {"x", "\"open end"}},
      {"1.5, 2.5;3", "\t ;,", false, {"1.5", "2.5", "3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> tokens;
    EXPECT_EQ(Tokenize(c.text, c.delims, tokens, c.keep), c.tokens.size()) << c.text;
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
  std::vector<std::string> appended{"old"};
  // The result is the size of the vector after the call, not the number of tokens found: "old",
  // "a" and "b" make 3.
  EXPECT_EQ(Tokenize("a b", " ", appended, false), 3u);
}

TEST(StringHelpers, PositionOfAndCutString) {
  EXPECT_EQ(PositionOf("abc", "c"), 2);
  EXPECT_EQ(PositionOf("abc", "a"), 0);
  // 0 also means not found, so the result alone does not tell this from a match at the start.
  EXPECT_EQ(PositionOf("abc", "x"), 0);
  std::string s = "key = value";
  // The third argument is the offset of the last character from the first: 2 takes three
  // characters, and 4 from position 6 takes five.
  EXPECT_EQ(CutString(s, 0, 2), "key");
  s = "key = value";
  EXPECT_EQ(CutString(s, 6, 4), "value");
  s = "short";
  EXPECT_EQ(CutString(s, 3, 100), "rt");  // never reads past the text
  EXPECT_EQ(CutString(s, 50, 2), "");
  s = "keep";
  EXPECT_EQ(CutString(s, -1, 2), "keep");
  EXPECT_EQ(CutString(s, 1, -2), "keep");
}

TEST(StringHelpers, TrimTakesOffTheFourBlanksOnlyAtBothEnds) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"value", "value"},
      {"\t 12.5 \r\n", "12.5"},
      {" two words ", "two words"},  // blanks inside stay
      {"\v1\f", "\v1\f"},            // vertical tab and form feed are no blanks here
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << '"' << c.text << '"';
  EXPECT_TRUE(IsBlank(' ') && IsBlank('\t') && IsBlank('\n') && IsBlank('\r'));
  EXPECT_FALSE(IsBlank('\v') || IsBlank('\0') || IsBlank('x'));
}
