#include "framework/key_value_block.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

TEST(KeyValueBlock, KeysMatchOnlyAsWholeNames) {
  KeyValueBlock b("7 x MultipleHorizons method {\n ksat_topmodel = 0.5; ksat = 1e-5 2e-5;\n n-factor= 3 ;F*=\t9;}\n");
  struct {
    const char* key;
    bool last;
    const char* value;
  } cases[] = {
      {"ksat", false, " 1e-5 2e-5"}, {"ksat", true, " 1e-5 2e-5"}, {"ksat_topmodel", false, " 0.5"},
      {"n-factor", false, " 3 "},    {"F*", false, "\t9"},
  };
  for (const auto& c : cases) {
    std::string v;
    ASSERT_EQ(b.Value(c.key, v, c.last), KeyValueBlock::Lookup::kFound) << c.key;
    EXPECT_EQ(v, c.value) << c.key;
  }
  std::string v;
  EXPECT_EQ(b.Value("topmodel", v), KeyValueBlock::Lookup::kMissing);
  EXPECT_EQ(b.Value("factor", v), KeyValueBlock::Lookup::kMissing);
  // Text before the "{" (code, name, method words) is not searched.
  EXPECT_EQ(b.Value("MultipleHorizons", v), KeyValueBlock::Lookup::kMissing);
}

// The same text read by the rules of the tables and by those of [special_output]: a key
// inside a longer name, the last occurrence, and a ";" before the "=".
TEST(KeyValueBlock, TableAndSpecialOutputRules) {
  const std::string text = "name { myID = x; ID = y; Xcoords = 1; Xcoords = 2, 3; Level; = 4 }";
  struct {
    const char* key;
    bool last;
    const char* table;    // nullptr: not found
    const char* special;  // nullptr: not found
  } cases[] = {
      {"ID", false, " y", " x"},
      {"Xcoords", true, " 2, 3", " 2, 3"},
      {"coords", false, nullptr, " 1"},
      {"Level", false, " 4 }", ""},
  };
  const KeyValueBlock table(text, KeyValueBlock::Rules{KeyValueBlock::Scope::kWholeText});
  const KeyValueBlock special(text, KeyValueBlock::SpecialOutputRules());
  for (const auto& c : cases) {
    for (const auto& [block, expected] : {std::pair{&table, c.table}, std::pair{&special, c.special}}) {
      std::string v;
      const KeyValueBlock::Lookup found = block->Value(c.key, v, c.last);
      if (!expected) {
        EXPECT_EQ(found, KeyValueBlock::Lookup::kMissing) << c.key;
        continue;
      }
      ASSERT_EQ(found, KeyValueBlock::Lookup::kFound) << c.key;
      EXPECT_EQ(v, expected) << c.key << (block == &table ? " (tables)" : " (special output)");
    }
  }
}

// A superposition entity block is read key after key: each key is searched after the
// value before it, only blanks may stand between a key and its "=", the value is trimmed
// and needs its ";".
TEST(KeyValueBlock, SuperpositionBlocksAreReadInOrder) {
  const KeyValueBlock b("mix { outputgrid = a b.asc ;writecode=2; statcode =\n 7 x",
                        KeyValueBlock::SuperpositionRules());
  using L = KeyValueBlock::Lookup;
  struct {
    const char* key;
    L found;
    const char* value;
  } cases[] = {
      {"outputgrid", L::kFound, "a b.asc"},
      {"writecode", L::kFound, "2"},
      {"outputgrid", L::kMissing, nullptr},  // not searched again before the position reached
      {"statcode", L::kNoSemicolon, nullptr},
  };
  std::size_t pos = 0;
  for (const auto& c : cases) {
    std::string v;
    const std::size_t before = pos;
    ASSERT_EQ(b.ValueAfter(c.key, pos, v), c.found) << c.key;
    if (c.value)
      EXPECT_EQ(v, c.value) << c.key;
    else
      EXPECT_EQ(pos, before) << c.key;
  }
  std::size_t p = 0;
  std::string v;
  EXPECT_EQ(KeyValueBlock("regions x = 1;", KeyValueBlock::SuperpositionRules()).ValueAfter("regions", p, v),
            L::kNoEquals);
  // The same text by the tables' rules: the "=" anywhere after the key, the blanks kept.
  EXPECT_EQ(KeyValueBlock("regions x = 1;", KeyValueBlock::Scope::kWholeText).Value("regions", v), L::kFound);
  EXPECT_EQ(v, " 1");
}

TEST(KeyValueBlock, ValueLimitsAndConversions) {
  std::string v;
  EXPECT_EQ(KeyValueBlock("{ RootDist 0.5 }").Value("RootDist", v), KeyValueBlock::Lookup::kNoEquals);
  // A ";" before the "=" makes the value run to the end of the text.
  ASSERT_EQ(KeyValueBlock("{ a ; b = 2; }").Value("a", v), KeyValueBlock::Lookup::kFound);
  EXPECT_EQ(v, " 2; }");

  EXPECT_EQ(ListItems(" 1 100\n 200,300;\t400 "), (std::vector<std::string>{"1", "100", "200", "300", "400"}));
  double d = -1;
  int i = -1;
  EXPECT_TRUE(LeadingInteger(" 12.5", i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(LeadingNumber("abc", d));
  EXPECT_EQ(d, 0);
  EXPECT_FALSE(LeadingNumber(" nan", d));
  EXPECT_FALSE(LeadingInteger("99999999999", i));
  EXPECT_FALSE(ItemAsInteger("12.5", i));
  EXPECT_FALSE(ItemAsNumber("0.3x", d));
  EXPECT_TRUE(ItemAsNumber("-2.5e-3", d));
  EXPECT_DOUBLE_EQ(d, -2.5e-3);
}

TEST(BlockReader, TypedValuesDefaultsAndFailures) {
  const KeyValueBlock block("7 forest { a = 2.5; n = 3x; Days = 10 20 300; List = 1 2 3; Last = 1; Last = 2; bad }");
  const BlockReader r(block);
  EXPECT_EQ(r.Number("a"), 2.5);
  bool found = true;
  EXPECT_EQ(r.NumberOr("missing", -1, &found), -1);
  EXPECT_FALSE(found);
  EXPECT_EQ(r.IntegerOr("n", 0), 3);  // a leading integer
  std::string v;
  ASSERT_TRUE(r.Find("Last", v, true));
  EXPECT_EQ(BlockReader::AsInteger(v), 2);
  std::vector<int> days;
  ASSERT_TRUE(r.Days("Days", days));
  EXPECT_EQ(days, (std::vector<int>{-66, 10, 20, 300}));
  std::vector<double> list;
  r.FixPointValues("List", list, 3);
  EXPECT_EQ(list, (std::vector<double>{3, 1, 2, 3}));
  r.FixPointValuesOr("None", list, 2, 0.5);
  EXPECT_EQ(list, (std::vector<double>{0.5, 0.5, 0.5}));

  // Each of these is the entry's general failure.
  const std::vector<std::function<void()>> failures = {
      [&] { r.Number("missing"); },
      [&] { r.Number("bad"); },  // no "=" after the key
      [&] { r.FixPointValues("List", list, 4); },
      [&] { BlockReader::AsNumber("1e999"); },
  };
  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_THROW(failures[i](), BlockFailure) << i;
}
