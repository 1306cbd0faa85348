// The water balance of the example's glacier subbasin (subbasin 4: its 41 cells, all of
// "ice_firn" 1) with the glacier share g of some of its cells set to 0, 0.3, 0.5 or 1
// (the others stay 1):
//   precipitation + ice melt = real evapotranspiration + runoff + change of storage.
// A cell of share g is glacier for g and soil for 1 - g: the rain and snow melt that
// reach it go to the glacier reservoirs for g and to the soil for 1 - g, and a 0 is no
// glacier at all. (Ice melt comes only from cells of value 1, so with a share below 1 the
// glacier part melts its snow alone.) The cells set are all of them, those near the
// outlet (a flow time of one day at most: the first flow-time zone in daily and hourly
// steps) or those away from it; with the share set away from the outlet, the soil's first
// flow-time zone is all glacier, its direct flow starting a step or more up. The zone
// grid is the subbasin grid, so that the statistics of precipitation,
// evapotranspiration, snow and interception are those of the subbasin.
// Storage: snow and interception (their statistics, per subbasin area), the drainage and
// interflow stores (the soil model's statistics, which weight a cell's soil with 1 - g),
// the root zone (soil_storage x usable field capacity x (1 - g), from the dated grids),
// less the mean saturation deficit of the soil for the soil's share of the subbasin, and
// the glacier reservoirs (with their constant of one step each the water is
// e^-1 / (1 - e^-1) times the glacier runoff of the step).
//
// Daily: from 1 July to 31 August, June warming up (in the short form of the sanitizer
// pass: July, June warming up). Hourly: the example's week, 2 to 7 April with 1 April
// warming up (short: 2 April). Before the partial cells' soil took part, g = 0.5 lost
// the soil part's rain and melt (the subbasin's residual was some 15 mm) and g = 0 all
// of it (the cells were out of the soil model and gave no runoff); before a first zone
// all glacier was taken, the cells away from the outlet stopped the run at its set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "full_chain.h"

using namespace testing_support;

namespace {

const int kGlacierSubbasin = 4;
const double kOneDayOfFlowTime = 86400;  // s of flow time: the first flow-time zone in daily steps

// A run of the example and the part of it the balance covers.
struct MeltSeason {
  const char* control;                       // the example's control file it is made from
  const char* output;                        // its output folder
  std::string from, to;                      // [model_time] of that file, and of the run
  std::size_t first;                         // the balance's first step (index), after the warm-up
  const char *before, *after;                // the soil-storage grids at the ends
  std::string write_code, daily_write_code;  // the soil storage's write code, and one that writes it every day end
  // Every term at work (mm): the soil's runoff per mm of soil share, and the glacier's
  // melt and runoff where the season melts it (the April week only snows on the glacier).
  double least_rain, least_soil_runoff, least_et;
  bool glacier_melts;
};
const std::string kMeltYearTime = "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n";
const std::string kGlacierWeekTime = "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n";
const MeltSeason kJulyAugust{"year.ctl",
                             "out_year",
                             kMeltYearTime,
                             "[model_time]\n24\n1\n6\n2004\n24\n31\n8\n2004\n",
                             30,
                             "soil_storage_20040630.024",
                             "soil_storage_20040831.024",
                             "writecode = 6",
                             "writecode = 6",
                             50,
                             20,
                             10,
                             true};
// The short forms: July alone, and the week's first two days.
MeltSeason ShortenedMeltSeason(MeltSeason s, const char* to, const char* after) {
  s.to = to;
  s.after = after;
  return s;
}
const MeltSeason kJuly =
    ShortenedMeltSeason(kJulyAugust, "[model_time]\n24\n1\n6\n2004\n24\n31\n7\n2004\n", "soil_storage_20040731.024");
const MeltSeason kGlacierWeek{"week.ctl",
                              "out_week",
                              kGlacierWeekTime,
                              kGlacierWeekTime,
                              24,
                              "soil_storage_20040401.024",
                              "soil_storage_20040407.024",
                              "writecode = 3",
                              "writecode = 5",
                              10,
                              5,
                              1,
                              false};
MeltSeason FirstTwoDaysOfTheWeek() {
  MeltSeason s =
      ShortenedMeltSeason(kGlacierWeek, "[model_time]\n1\n1\n4\n2004\n24\n2\n4\n2004\n", "soil_storage_20040402.024");
  // Its second day rains a little only.
  s.least_rain = 1;
  s.least_soil_runoff = 2;
  s.least_et = 0.5;
  return s;
}
const MeltSeason kGlacierTwoDays = FirstTwoDaysOfTheWeek();

enum class GlacierCellsSet { all, near_outlet, away_from_outlet };
struct GlacierShareCase {
  const char* name;
  bool hourly;
  GlacierCellsSet cells;
  const char* share;
};

// The example's ice grid with the glacier cells of `cells` set to `share`.
std::string IceGridOfShare(const std::string& text, const std::vector<double>& flow_times, GlacierCellsSet cells,
                           const std::string& share) {
  std::istringstream in(text);
  std::string out, line;
  for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
  std::size_t c = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string row;
    for (std::string v; f >> v; ++c) {
      const bool near = flow_times.at(c) <= kOneDayOfFlowTime;
      const bool set = cells == GlacierCellsSet::all || (cells == GlacierCellsSet::near_outlet) == near;
      row += (row.empty() ? "" : " ") + (v == "1" && set ? share : v);
    }
    out += row + "\n";
  }
  return out;
}

class GlacierShareBalance : public ::testing::TestWithParam<GlacierShareCase> {};

TEST_P(GlacierShareBalance, EveryDropOnTheGlacierCellsEndsInAStoreOrInRunoff) {
  const GlacierShareCase& param = GetParam();
  const std::string share = param.share;
  const MeltSeason& p = param.hourly ? (full_chain::ShortRuns() ? kGlacierTwoDays : kGlacierWeek)
                                     : (full_chain::ShortRuns() ? kJuly : kJulyAugust);
  ScratchDir dir("quilm_glaciershare");
  full_chain::CopyInputs(dir.path());
  const std::vector<double> flow_times = full_chain::GridValues(dir / "flow_times.asc");
  WriteText(dir / "ice_firn.asc", IceGridOfShare(ReadText(dir / "ice_firn.asc"), flow_times, param.cells, share));
  std::string control = ReadText(dir / p.control);
  ASSERT_TRUE(Has(control, p.from));
  ASSERT_TRUE(Has(control, "[zone_grid]\nzones.asc"));
  control = Replace(Replace(control, p.from, p.to), "[zone_grid]\nzones.asc", "[zone_grid]\nsubbasins.asc");
  // The soil storage at the ends of the balance (the hourly run writes it at every day end).
  const std::string soil_storage = "soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5 ";
  control = Replace(control, soil_storage + p.write_code, soil_storage + p.daily_write_code);
  WriteText(dir / "season.ctl", control);
  const RunResult r = RunQuilm(dir.path().string(), {"season.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const std::string out = std::string(p.output) + "/";
  auto stat = [&](const char* name) { return full_chain::ReadStatistic(dir / (out + name)); };
  const full_chain::Statistic rain = stat("rain.stat"), snow = stat("snow.stat"), etr = stat("etr.stat"),
                              cover = stat("storage.stat"), canopy = stat("si.stat"), runoff = stat("runoff.stat"),
                              ice = stat("ice.stat"), glacier = stat("qglac.stat"), suz = stat("suz.stat"),
                              sif = stat("sif.stat"), sd = stat("sd.stat");
  const std::size_t rows = rain.rows.size(), k = kGlacierSubbasin - 1;
  ASSERT_GT(rows, p.first);
  for (const full_chain::Statistic* s : {&snow, &etr, &cover, &canopy, &runoff, &ice, &glacier, &suz, &sif, &sd}) {
    ASSERT_EQ(s->weights.size(), 4u);
    ASSERT_EQ(s->rows.size(), rows);
  }
  const std::vector<double> subbasins = full_chain::GridValues(dir / "subbasins.asc"),
                            shares = full_chain::GridValues(dir / "ice_firn.asc"),
                            capacity = full_chain::GridValues(dir / (out + "soil_types.$fk")),
                            sb_before = full_chain::GridValues(dir / (out + p.before)),
                            sb_after = full_chain::GridValues(dir / (out + p.after));
  for (const std::vector<double>* g : {&shares, &capacity, &sb_before, &sb_after})
    ASSERT_EQ(subbasins.size(), g->size());
  // The subbasin's share of soil, and the root zone's water over the subbasin (mm); a
  // cell's soil is its part 1 - g.
  double soil_share = 0, cells = 0;
  for (std::size_t c = 0; c < subbasins.size(); ++c)
    if (subbasins[c] == kGlacierSubbasin) ++cells, soil_share += 1 - std::min(shares[c], 1.0);
  soil_share /= cells;
  auto root_zone = [&](const std::vector<double>& sb) {
    double s = 0;
    for (std::size_t c = 0; c < subbasins.size(); ++c)
      if (subbasins[c] == kGlacierSubbasin && shares[c] < 1) s += sb[c] * capacity[c] * (1 - shares[c]);
    return s / cells;
  };

  const std::size_t before = p.first - 1, last = rows - 1;
  double P = 0, melt = 0, ET = 0, R = 0, glacier_runoff = 0;
  for (std::size_t t = p.first; t < rows; ++t) {
    P += rain.rows[t][k] + snow.rows[t][k];
    melt += ice.rows[t][k];
    ET += etr.rows[t][k];
    R += runoff.rows[t][k];
    glacier_runoff += glacier.rows[t][k];
  }
  auto change = [&](const full_chain::Statistic& s) { return s.rows[last][k] - s.rows[before][k]; };
  const double reservoir = std::exp(-1.0) / (1 - std::exp(-1.0));
  const double storage = change(cover) + change(canopy) + change(suz) + change(sif) - soil_share * change(sd) +
                         root_zone(sb_after) - root_zone(sb_before) + reservoir * change(glacier);
  const double residual = P + melt - ET - R - storage;
  // The fluxes have 5 decimals, the storages 3 to 5 and the soil grids 6 significant
  // digits: a few hundredths of a mm over the season.
  EXPECT_NEAR(residual, 0.0, 0.1) << param.name << ": precipitation " << P << ", ice melt " << melt
                                  << ", evapotranspiration " << ET << ", runoff " << R << ", storage change "
                                  << storage;
  // Every term is at work.
  EXPECT_GT(P, p.least_rain) << param.name;
  if (soil_share > 0) {
    EXPECT_GT(ET, p.least_et) << param.name;
    EXPECT_GT((R - glacier_runoff) / soil_share, p.least_soil_runoff) << param.name;
  }
  if (p.glacier_melts && soil_share == 0) {
    EXPECT_GT(melt, 100) << param.name;
  }
  // The glacier runoff is the glacier part's: none without glacier.
  if (soil_share == 1) {
    EXPECT_EQ(glacier_runoff, 0) << param.name;
  } else if (p.glacier_melts) {
    EXPECT_GT(glacier_runoff, 10) << param.name;
  }
}

const GlacierShareCase kGlacierShareCases[] = {
    {"daily_all_0", false, GlacierCellsSet::all, "0"},
    {"daily_all_0_5", false, GlacierCellsSet::all, "0.5"},
    {"daily_all_1", false, GlacierCellsSet::all, "1"},
    {"daily_near_0", false, GlacierCellsSet::near_outlet, "0"},
    {"daily_near_0_3", false, GlacierCellsSet::near_outlet, "0.3"},
    {"daily_near_0_5", false, GlacierCellsSet::near_outlet, "0.5"},
    {"daily_away_0", false, GlacierCellsSet::away_from_outlet, "0"},
    {"daily_away_0_3", false, GlacierCellsSet::away_from_outlet, "0.3"},
    {"daily_away_0_5", false, GlacierCellsSet::away_from_outlet, "0.5"},
    {"hourly_all_1", true, GlacierCellsSet::all, "1"},
    {"hourly_near_0", true, GlacierCellsSet::near_outlet, "0"},
    {"hourly_near_0_3", true, GlacierCellsSet::near_outlet, "0.3"},
    {"hourly_near_0_5", true, GlacierCellsSet::near_outlet, "0.5"},
    {"hourly_away_0", true, GlacierCellsSet::away_from_outlet, "0"},
    {"hourly_away_0_3", true, GlacierCellsSet::away_from_outlet, "0.3"},
    {"hourly_away_0_5", true, GlacierCellsSet::away_from_outlet, "0.5"},
};
INSTANTIATE_TEST_SUITE_P(Shares, GlacierShareBalance, ::testing::ValuesIn(kGlacierShareCases),
                         [](const ::testing::TestParamInfo<GlacierShareCase>& i) { return std::string(i.param.name); });

}  // namespace
