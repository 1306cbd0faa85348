/*
 * Parses soil sections through the shared fixture and compares the stored and derived values with
 * numbers worked out by hand. One-line entries hold a few scalars and no layers; MultipleHorizons
 * blocks spread horizon parameters over layers and then build retention and conductivity tables
 * for each layer. Lists per layer start at 1, with slot 0 as an extra place in front. Code 29
 * stands for unreadable or invalid input, code 30 for soil types whose layer counts differ.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "table_test_support.h"

using namespace table_testing;

namespace {
// Horizon 1 has two layers and horizon 2 three, each 0.5 m thick. Single values apply to both
// horizons. Added keys come last, so they are read against a block that is already complete.
std::string Profile(const std::string& keys) {
  return "5 layered MultipleHorizons method {\n layers = 2 3;\n ksat = 1e-5 2e-5;\n theta_sat = 0.45;\n"
         " theta_res = 0.05;\n alpha = 5;\n Par_n = 2;\n thickness = 0.5;\n" +
         keys + "}\n";
}
}  // namespace

TEST(SoilTable, OneLineEntries) {
  TableFixture fx;
  std::unique_ptr<SoilTable> t;
  Parsed p = fx.Soil("2 soil types\n3 loam 25 35 0.00001 300 comment\n4 sand 10 30.5 2e-4 100\n", t);
  ASSERT_EQ(p.code, 0) << p.console;
  ASSERT_EQ(t->entries.size(), 3u);
  EXPECT_EQ(t->entries[0].code, 2);
  const SoilTypeEntry& s = t->entries[1];
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(s.name, "loam");
  EXPECT_EQ(s.FCap, 25);
  EXPECT_EQ(s.mSB, 35);
  EXPECT_EQ(s.ksat_topmodel, 0.00001);
  EXPECT_EQ(s.suction, 300);
  // Derived as (mSB - FCap) / 100: (35 - 25) / 100 = 0.1, and for sand (30.5 - 10) / 100 = 0.205.
  EXPECT_DOUBLE_EQ(s.capacity_difference, 0.1);
  EXPECT_EQ(s.layer_count, 0);
  EXPECT_TRUE(s.ksat.empty() && s.water_content.empty());
  EXPECT_DOUBLE_EQ(t->entries[2].capacity_difference, 0.205);

  ASSERT_EQ(fx.Soil("0\n", t).code, 0);
  EXPECT_EQ(t->entries.size(), 1u);
  EXPECT_EQ(t->entries[0].code, 0);
}

TEST(SoilTable, HorizonsLayersAndDepthReducedConductivity) {
  TableFixture fx;
  std::unique_ptr<SoilTable> t;
  Parsed p = fx.Soil("1\n" + Profile(" k_recession = 0.5 0.8;\n ksat_topmodel = 3e-4;\n FCap = 20;\n"), t);
  ASSERT_EQ(p.code, 0) << p.console;
  const SoilTypeEntry& s = t->entries[1];
  EXPECT_EQ(s.code, 5);
  EXPECT_EQ(s.horizon_count, 2);
  EXPECT_EQ(s.layer_count, 5);
  // Slot 0 holds the total, 2 + 3 = 5.
  EXPECT_EQ(s.layers_per_horizon, (std::vector<int>{5, 2, 3}));
  // Middles of the layers: 0.25, 0.75 m in horizon 1; 0.25, 0.75, 1.25 m below the
  // top of horizon 2 (1.25, 1.75, 2.25 m below the surface: the last keeps its value).
  const double expected[] = {
      1e-5, 8.408964152537146e-06, 5.946035575013605e-06, 1.891483218006352e-05, 1.691794021504903e-05, 2e-5};
  ASSERT_EQ(s.ksat.size(), 6u);
  // Each value is the horizon's ksat times k_recession to the power of the depth below the
  // horizon's top: 1e-5 * 0.5^0.25 = 8.41e-6 for layer 1 and 2e-5 * 0.8^0.75 = 1.69e-5 for layer
  // 4. Slot 0 keeps the unreduced 1e-5.
  for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(s.ksat[j], expected[j], 1e-15) << j;
  // A later ksat_topmodel leaves the per-layer ksat alone.
  EXPECT_EQ(s.ksat_topmodel, 3e-4);
  EXPECT_EQ(s.FCap, 20);
  EXPECT_EQ(s.mSB, 35);
  // FCap from the block and the default mSB give (35 - 20) / 100.
  EXPECT_DOUBLE_EQ(s.capacity_difference, 0.15);
  EXPECT_EQ(s.theta_sat, std::vector<double>(6, 0.45));  // one value serves every horizon
  EXPECT_EQ(s.Par_m, std::vector<double>(6, 0.5));
  EXPECT_EQ(s.Par_tau, std::vector<double>(6, 0.5));
  EXPECT_EQ(s.EvapMaxDepth, 0.5);
  // The default is 1000 mm/h, stored in m/s.
  EXPECT_DOUBLE_EQ(s.PMacroThresh, 1000.0 / 3600000.0);
  EXPECT_EQ(s.LogKMinFrozenSoil, -20);
  EXPECT_EQ(s.DryDensity, std::vector<double>(6, -1.0));
  EXPECT_EQ(s.GrainSizeDist[2], 0.3334);
}

TEST(SoilTable, RetentionAndConductivityTables) {
  TableFixture fx;
  std::unique_ptr<SoilTable> t;
  ASSERT_EQ(fx.Soil("1\n" + Profile(""), t).code, 0);
  const SoilTypeEntry& s = t->entries[1];
  ASSERT_EQ(s.water_content.size(), 6u);
  const auto& wc = s.water_content[3];
  const auto& k = s.conductivity[3];
  // theta_s 0.45, theta_r 0.05, alpha 5, n 2, m 0.5, tau 0.5.
  struct {
    int i;
    double suction, theta, conductivity;
  } cases[] = {
      {1, 0, 0.45, 1.0},
      {14, 0.2, 0.33284271247461905, 0.0721375078778508},   // alpha s = 1: Se = 2^-0.5
      {16, 0.4, 0.2288854381999832, 0.007453523980583214},  // alpha s = 2: Se = 5^-0.5
      {24, 20, 0.05399980001499875, 2.4995625585827997e-10},
  };
  // For suction 0.2 theta is 0.05 + 0.4 * 0.7071 = 0.3328, and the conductivity is 0.7071^0.5 * (1
  // - 0.5^0.5)^2 = 0.0721. The table is relative to saturation: it starts at 1.0 although this
  // layer's ksat is 2e-5.
  for (const auto& c : cases) {
    EXPECT_EQ(s.suctions[3][static_cast<std::size_t>(c.i)], c.suction) << c.i;
    EXPECT_NEAR(wc[static_cast<std::size_t>(c.i)], c.theta, 1e-14) << c.i;
    EXPECT_NEAR(k[static_cast<std::size_t>(c.i)], c.conductivity, 1e-14) << c.i;
  }
  EXPECT_EQ(wc[0], 0.45);
  // The last place is set to the residual content itself. The formula would still give about
  // 0.0505 at suction 150.
  EXPECT_EQ(wc[30], 0.05);
  EXPECT_EQ(k[30], 0);
  EXPECT_EQ(s.suctions[3][30], 150);
  EXPECT_EQ(s.water_content2[3], wc);
  EXPECT_EQ(s.water_content[0], wc);  // layer 0 repeats layer 1, which has the same parameters
}

TEST(SoilTable, ScalarsAndDerivedValues) {
  // Par_m defaults to 1 - 1/n, which is 0.5 for n = 2, unless the block sets it. KMinFrozenSoil is
  // stored as a natural logarithm, so 1 becomes 0; zero has no logarithm and gets the fixed
  // -27.631. MacroCapacity changes from mm/h to m/s: 36 / 3600000 = 0.00001.
  struct {
    std::string keys;
    double m, kmin_log, macro;
  } cases[] = {
      {" Par_m = 0.4;\n", 0.4, -20, 0},
      {" KMinFrozenSoil = 1;\n MacroCapacity = 36;\n", 0.5, 0, 0.00001},
      {" KMinFrozenSoil = 0;\n", 0.5, -27.631, 0},
  };
  TableFixture fx;
  for (const auto& c : cases) {
    std::unique_ptr<SoilTable> t;
    Parsed p = fx.Soil("1\n" + Profile(c.keys), t);
    ASSERT_EQ(p.code, 0) << c.keys << p.console;
    EXPECT_EQ(t->entries[1].Par_m[4], c.m) << c.keys;
    EXPECT_EQ(t->entries[1].LogKMinFrozenSoil, c.kmin_log) << c.keys;
    EXPECT_DOUBLE_EQ(t->entries[1].MacroCapacity, c.macro) << c.keys;
  }
  std::unique_ptr<SoilTable> t;
  std::string zero_n = Profile(" GrainSizeDist = 0.4 0.3 0.3 0 0 0 0;\n");
  // With n = 0 the default 1 - 1/n would divide by zero; Par_m must come out as 0 instead.
  zero_n.replace(zero_n.find("Par_n = 2"), 9, "Par_n = 0");
  ASSERT_EQ(fx.Soil("1\n" + zero_n, t).code, 0);
  EXPECT_EQ(t->entries[1].Par_m[1], 0);
  EXPECT_EQ(t->entries[1].GrainSizeDist[0], 0.4);
}

TEST(SoilTable, FailuresStopTheRun) {
  const std::string general = "Soil table code 5: some values could not be read\n{\n layers";
  // The case that cuts 17 characters removes " ksat = 1e-5 2e-5" but leaves ksat_topmodel in the
  // block, so the longer key must not be taken for ksat. Grain sizes need seven fractions, sand
  // above zero, no negative value and a sum of 1.0; 1.0002 is already refused. The last case shows
  // that a one-line type, with 0 layers, cannot share a table with a layered one.
  struct {
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {"1\n3 loam 25 35\n", 29, "Soil table code 3: some values could not be read\n3 loam 25 35\n"},
      {"x\n", 29, "Soil table code 0: some values could not be read\nx\n"},
      {"2\n3 loam 25 35 1e-5 300\n", 29, "Soil table code 2: some values could not be read\n(end of the control"},
      {"1\n5 layered method {\n layers = 1; }\n", 29, "soil table definition method unknown 5 layered method {\n"},
      {"1\n" + Profile("").substr(0, 60), 29, "Soil table code 1: some values could not be read\n{\n"},
      {"1\n" + Profile(" ksat_topmodel = 1;\n").replace(Profile("").find(" ksat = "), 17, ""), 29, general},
      {"1\n" + Profile(" Par_tau 0.5;\n"), 29, general},
      {"1\n" + Profile(" GrainSizeDist = 0.5 0.5;\n"), 29, general},
      {"1\n" + Profile(" GrainSizeDist = 0 0.5 0.5 0 0 0 0;\n"), 29,
       "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 5\n{\n"},
      {"1\n" + Profile(" GrainSizeDist = 0.5 0.6 -0.1 0 0 0 0;\n"), 29,
       "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 5\n"},
      {"1\n" + Profile(" GrainSizeDist = 0.4 0.3 0.3002 0 0 0 0;\n"), 29,
       "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 5\n"},
      {"1\n" + Profile(" alpha = -5;\n Par_n = 1.5;\n"), 29, general},
      {"2\n3 loam 25 35 1e-5 300\n" + Profile(""), 30,
       "the numbers of soil layers has to be equal for all soil types\n(here: soil type 5: 5 layers, but soil "
       "type 3: 0 layers)\n\n"},
  };
  TableFixture fx;
  for (const auto& c : cases) {
    std::unique_ptr<SoilTable> t;
    Parsed p = fx.Soil(c.body, t);
    EXPECT_EQ(p.code, c.code) << c.body;
    EXPECT_TRUE(Has(p.console, c.message)) << c.body << "\n---\n" << p.console;
  }
}
