/*
 * Parses multilayer land use sections through the shared fixture and checks layer lists, defaults
 * and failure codes. Each type names land use codes for its layers, and slot 0 of that list holds
 * their number. All types in a table must have equally many layers: a mismatch throws 111, while
 * text that cannot be read throws 110.
 */
#include <gtest/gtest.h>

#include "table_test_support.h"

using namespace table_testing;

TEST(MultilayerTable, EntriesAndLayerCodes) {
  TableFixture fx;
  std::unique_ptr<MultilayerLanduseTable> t;
  // In the second list x is dropped and "6 8 9" yields only 6, which leaves three layers like the
  // first type. Any other number would end in code 111.
  Parsed p = fx.Multilayer(
      "2\n1 mixed { Landuse_Layers = 20, 5,\n 7; k_extinct = 0.5; }\n2 spaced { Landuse_Layers = 20, x, 6 8 9, 1; }\n",
      t);
  ASSERT_EQ(p.code, 0) << p.console;
  ASSERT_EQ(t->entries.size(), 3u);
  EXPECT_EQ(t->Count(), 2);
  EXPECT_EQ(t->LayerCount(), 3);
  const MultilayerLanduseEntry& a = t->entries[1];
  EXPECT_EQ(a.code, 1);
  EXPECT_EQ(a.code_as_read, 1);
  EXPECT_EQ(a.name, "mixed");
  EXPECT_EQ(a.layer_codes, (std::vector<int>{3, 20, 5, 7}));
  EXPECT_EQ(a.layer_codes_as_read, a.layer_codes);
  EXPECT_EQ(a.k_extinct, 0.5);
  EXPECT_EQ(a.LAI_scale, 10);
  // Blanks do not separate codes; a piece without a number is dropped.
  EXPECT_EQ(t->entries[2].layer_codes, (std::vector<int>{3, 20, 6, 1}));
  EXPECT_EQ(t->entries[2].k_extinct, 0.3);

  ASSERT_EQ(fx.Multilayer("0\n", t).code, 0);
  EXPECT_EQ(t->entries.size(), 1u);
  EXPECT_EQ(t->entries[0].code, 0);
  // An empty table still reports one layer, so callers never see a count of zero here.
  EXPECT_EQ(t->LayerCount(), 1);
}

TEST(MultilayerTable, LineWithoutLayerListIsOneEmptyLayer) {
  TableFixture fx;
  std::unique_ptr<MultilayerLanduseTable> t;
  // Without a layer list the type is still accepted, as a single layer marked empty.
  ASSERT_EQ(fx.Multilayer("1\n4 nothing here\n", t).code, 0);
  EXPECT_EQ(t->entries[1].layer_count, 1);
  EXPECT_TRUE(t->entries[1].FirstLayerEmpty(-9999));
  // The implied single layer takes part in the comparison: 1 layer against 2 is refused.
  Parsed p = fx.Multilayer("2\n1 a { Landuse_Layers = 20, 5; }\nplain line\n", t);
  EXPECT_EQ(p.code, 111);
}

TEST(MultilayerTable, Failures) {
  // A key without an equals sign, an empty list and a missing closing brace are read errors, never
  // a reason to use a default. The mismatch message names the offending type first and type 1 as
  // the reference.
  struct {
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {"2\n1 a { Landuse_Layers = 20, 5, 7; }\n2 b { Landuse_Layers = 3, 4; }\n", 111,
       "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: multilayer-landuse "
       "type 2: 2 layers, but multilayer-landuse type 1: 3 layers)\n\n"},
      {"1\n1 a { Landuse_Layers 20, 5; }\n", 110,
       "multilayer_landuse_table code 1: some parameters could not be read\n1 a { Landuse_Layers 20, 5; }\n"},
      {"1\n1 a { Landuse_Layers = 20; k_extinct 0.5; }\n", 110, "code 1: some parameters could not be read\n"},
      {"1\n1 a { Landuse_Layers = ; }\n", 110, "code 1: some parameters could not be read\n"},
      {"1\n1 a { Landuse_Layers = 20,\n", 110, "code 1: some parameters could not be read\n"},
      {"2\n1 a { Landuse_Layers = 20; }\n", 110, "code 2: some parameters could not be read\n"},
      {"\n", 110, "code 0: some parameters could not be read\n"},
  };
  TableFixture fx;
  for (const auto& c : cases) {
    std::unique_ptr<MultilayerLanduseTable> t;
    Parsed p = fx.Multilayer(c.body, t);
    EXPECT_EQ(p.code, c.code) << c.body;
    EXPECT_TRUE(Has(p.console, c.message)) << c.body << "\n---\n" << p.console;
  }
}
