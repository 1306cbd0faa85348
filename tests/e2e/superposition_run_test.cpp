// Runs of the binary with regional superposition: weighted sums of two interpolated
// grids over the two regions of the tiny basin, with and without a transition zone, and
// the refusals of bad entity blocks.
#include <gtest/gtest.h>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

// Both station files are built from this list, so every data row needs three values, in this
// order.
const std::vector<Station> kSuperposedStations = {{500, 0, 0}, {600, 300, 0}, {700, 0, 250}};

// Temperature varies over the cells (inverse distance over three stations); wind is 10
// everywhere. The region grid is the zone grid: region 1 = cells 1, 2, 4; region 2 the rest.
std::string SuperpositionRun(const ScratchDir& dir, const std::string& section, double transition = 0) {
  // Writes the two station files into the folder but only returns the control text, so the caller
  // can still choose what goes into run.ctl. The run needs both files beside it.
  WriteText(dir / "stations.txt", StationFile(kSuperposedStations, "2004 1 1 24 1 4 7\n2004 1 2 24 2 3 5\n"));
  WriteText(dir / "wind.txt", StationFile(kSuperposedStations, "2004 1 1 24 10 10 10\n2004 1 2 24 10 10 10\n"));
  Interpolator temperature;
  Interpolator wind;
  // The entity blocks refer to an interpolated grid by this name: "entityinputgrid = wind_speed"
  // in kMix finds the grid set up here. Temperature keeps the defaults of Interpolator.
  wind.name = "wind_speed";
  wind.station_lines = {"wind.txt"};
  wind.result = "wind";
  wind.statistics = "wind.stat 2001";
  Period t;
  // The run ends on the second day, which matches the two data rows in each station file.
  t.d2 = 2;
  std::string c = BasinControl(dir, {temperature, wind}, t);
  // The whole default block is swapped out, header included, so the section passed in must bring
  // its own header, control value and interval, as Section() does.
  c = Replace(c, "[RegionalSuperposition]\n0\n1440\n", section);
  // std::to_string writes six decimals, so 150 becomes "150.000000" and the default becomes
  // "0.000000".
  c = Replace(c, "[region_transition_distance]\n0\n",
              "[region_transition_distance]\n" + std::to_string(transition) + "\n");
  return c;
}

// The entity text is appended as it stands and must end its own lines. A control of 0 switches the
// superposition off, while the interval stays at 1440.
std::string Section(const std::string& entities, int control = 1) {
  return "[RegionalSuperposition]\n" + std::to_string(control) + "\n1440\n" + entities;
}

// Weights (0.7, 0.3) in region 1 and (0.2, 0.8) in region 2.
const std::string kMix =
    "NumberOfEntities = 1;\n"
    "mix {\n"
    "  entityinputgrid = temperature;\n  regions = 1 2;\n  weights = 0.7 0.2;\n"
    "  entityinputgrid = wind_speed;\n  regions = 1,2;\n  weights = 0.3,\t0.8;\n"
    "  outputgrid = mix; writecode = 2;\n"
    "  outputtable = mix.stat; statcode = 2001;\n"
    "}\n";

TEST(SuperpositionRun, TwoVariablesOverTwoRegions) {
  ScratchDir dir;
  // kMix lists its weights by input grid, so the sum for a region runs across the two grids: 0.7 +
  // 0.3 for region 1 and 0.2 + 0.8 for region 2. Its lists are separated by blanks, by a comma and
  // by a comma with a tab, so this run covers all three forms.
  WriteText(dir / "run.ctl", SuperpositionRun(dir, Section(kMix)));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The region of each cell in the order of the grid values; the cells 1, 2 and 4 named above
  // count from one and are the indices 0, 1 and 3 here.
  const int region[6] = {1, 1, 2, 1, 2, 2};
  for (const char* day : {"20040101", "20040102"}) {
    const std::vector<double> a = AsciiValues(dir / ("temp_" + std::string(day) + ".024"));
    const std::vector<double> out = AsciiValues(dir / ("mix_" + std::string(day) + ".024"));
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(out.size(), 6u) << day;
    for (int k = 0; k < 6; ++k) {
      // The temperature comes from the grid the same run wrote, so only the mixing is tested, not
      // the interpolation. A temperature of 4 gives 2.8 + 3 = 5.8 in region 1 and 0.8 + 8 = 8.8 in
      // region 2.
      const double expected = region[k] == 1 ? 0.7 * a[k] + 0.3 * 10 : 0.2 * a[k] + 0.8 * 10;
      EXPECT_NEAR(out[k], expected, 1e-4) << day << " cell " << k;
    }
  }
  // The statistics of the output grid: one row per step with the zone means.
  const std::string stat = ReadText(dir / "mix.stat");
  // The stamp of the second day shows that the table reached the last step of the run.
  EXPECT_TRUE(Has(stat, "2004\t 1\t 2\t24\t")) << stat;
}

// A transition zone of 150 m: each cell mixes the weights of its own and its
// neighbouring region by the region weights the set-up computed and wrote.
TEST(SuperpositionRun, TransitionZoneMixesTheRegionWeights) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", SuperpositionRun(dir, Section(kMix), 150));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<double> w1 = AsciiValues(dir / "regression_regions.$w1");
  const std::vector<double> r2 = AsciiValues(dir / "regression_regions.$r2");
  const std::vector<double> w2 = AsciiValues(dir / "regression_regions.$w2");
  const std::vector<double> a = AsciiValues(dir / "temp_20040101.024");
  const std::vector<double> out = AsciiValues(dir / "mix_20040101.024");
  ASSERT_EQ(w1.size(), 6u);
  ASSERT_EQ(out.size(), 6u);
  const int region[6] = {1, 1, 2, 1, 2, 2};
  // The mix a cell would get if it lay wholly in region reg, whatever its own region is.
  auto sum = [&](int reg, int k) { return reg == 1 ? 0.7 * a[k] + 0.3 * 10 : 0.2 * a[k] + 0.8 * 10; };
  int mixed = 0;
  for (int k = 0; k < 6; ++k) {
    // With weights 0.75 and 0.25 and a temperature of 4, a cell of region 1 next to region 2 gets
    // 0.75 * 5.8 + 0.25 * 8.8 = 6.55. The second term is added only where the grid names a second
    // region, by a value above zero.
    double expected = w1[k] * sum(region[k], k);
    if (r2[k] > 0) expected += w2[k] * sum(static_cast<int>(r2[k]), k);
    if (w1[k] > 0.01 && w1[k] < 0.99) ++mixed;
    EXPECT_NEAR(out[k], expected, 1e-4) << "cell " << k;
  }
  // Without a mixed cell the loop would pass on the plain regional sums alone and prove nothing
  // about the transition.
  EXPECT_GT(mixed, 0) << "no cell lies in a transition zone";
}

// Blocks refused at construction, and the tolerance of the weight sums.
TEST(SuperpositionRun, EntityBlocksAcceptedAndRefused) {
  const std::string kTail = "  outputgrid = mix; writecode = 2;\n  outputtable = mix.stat; statcode = 2001;\n}\n";
  // Both input grids share one region list. A tail that is given replaces kTail entirely, closing
  // brace included, which lets a case drop the brace, a semicolon or a key.
  auto entity =
      [&](const std::string& regions, const std::string& w_a, const std::string& w_b, const std::string& tail = "") {
    return "NumberOfEntities = 1;\nmix {\n  entityinputgrid = temperature;\n  regions = " + regions +
           ";\n  weights = " + w_a + ";\n  entityinputgrid = wind_speed;\n  regions = " + regions +
           ";\n  weights = " + w_b + ";\n" + (tail.empty() ? kTail : tail);
  };
  struct Case {
    const char* what;
    std::string section;
    int code;
    const char* message;
  };
  // The first two cases bracket the tolerance: 0.70005 + 0.3 is off by 0.00005 and passes, 0.2 +
  // 0.8002 is off by 0.0002 and stops the run. The case of too few regions also has more weights
  // than regions, yet it ends with 134, so the region list is checked first. The large write code
  // is 2^32 + 2, which would turn into a plausible 2 if it were cut to 32 bits.
  const Case cases[] = {
      {"sums of 1.00005 accepted", Section(entity("1 2", "0.70005 0.2", "0.3 0.8")), 0, ""},
      {"a sum of 1.0002 refused", Section(entity("1 2", "0.7 0.2", "0.3 0.8002")), 135,
       "region 2: The sum of all weights is not 1.0 but 1.0002 "},
      {"regions out of order", Section(entity("2 1", "0.7 0.2", "0.3 0.8")), 134,
       "region on position 1 in the region list should have value 1\nbut was read as 2\n"},
      {"a region that is none", Section(entity("1 5", "0.7 0.2", "0.3 0.8")), 134,
       "region on position 2 was read as 5\nThere is now region with this code"},
      {"too few regions", Section(entity("1", "0.7 0.2", "0.3 0.8")), 134,
       "The number of regions here (1) does not equal the number of\nregions in the regiongrid (2)"},
      {"too few weights", Section(entity("1 2", "0.7", "0.3 0.8")), 135,
       "The number of regions (2) does not equal the number of weights (1)"},
      {"no closing brace", Section(entity("1 2", "0.7 0.2", "0.3 0.8", "  outputgrid = mix;\n")), 133,
       "ends without its closing \"}\""},
      {"no semicolon", Section(entity("1 2", "0.7 0.2", "0.3 0.8", "  outputgrid = mix; writecode = 2\n}\n")), 133,
       "lacks the \";\" after the value of \"writecode\""},
      {"no key", Section(entity("1 2", "0.7 0.2", "0.3 0.8", "  outputgrid = mix; writecode = 2;\n}\n")), 133,
       "lacks the key \"outputtable\""},
      {"a write code beyond int",
       Section(entity("1 2", "0.7 0.2", "0.3 0.8",
                      "  outputgrid = mix; writecode = 4294967298;\n  outputtable = mix.stat; "
                      "statcode = 2001;\n}\n")),
       133, "lacks a whole number after \"writecode\""},
      {"no entity count", Section("mix {\n}\n"), 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
      {"an input grid that is not there", Section(Replace(kMix, "wind_speed", "humidity")), 33, "humidity"},
      {"switched off: blocks not read", Section("garbage {\n", 0), 0, ""},
  };
  for (const Case& k : cases) {
    // A new folder for each case keeps the output of an accepted run away from the next one.
    ScratchDir dir;
    WriteText(dir / "run.ctl", SuperpositionRun(dir, k.section));
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the label tells
    // which one failed.
    EXPECT_EQ(r.exit_code, k.code) << k.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, k.message)) << k.what << "\n" << r.output;
  }
}

}  // namespace
