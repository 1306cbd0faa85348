// The water balance of the example's glacier subbasin (subbasin 4: its 41 cells, all of
// "ice_firn" 1) over a melt season, with every cell's glacier share g set to 0, 0.5 and 1:
//   precipitation + ice melt = real evapotranspiration + runoff + change of storage.
// A cell of share g is glacier for g and soil for 1 - g: the rain and snow melt that
// reach it go to the glacier reservoirs for g and to the soil for 1 - g, and a 0 is no
// glacier at all. (Ice melt comes only from cells of value 1, so with 0.5 the glacier
// part melts its snow alone.) The zone grid is the subbasin grid, so that the statistics
// of precipitation, evapotranspiration, snow and interception are those of the subbasin.
// Storage: snow and interception (their statistics, per subbasin area), the drainage and
// interflow stores (the soil model's statistics, which weight a cell's soil with 1 - g),
// the root zone (soil_storage x usable field capacity x (1 - g), from the month-end
// grids), less the mean saturation deficit of the soil for the soil's share 1 - g, and
// the glacier reservoirs (with their constant of one step each the water is
// e^-1 / (1 - e^-1) times the glacier runoff of the step).
//
// From 1 July to 31 August, June warming up (in the short form of the sanitizer pass:
// July, June warming up). Before the partial cells' soil took part, g = 0.5 lost the soil
// part's rain and melt (the subbasin's residual was some 15 mm) and g = 0 all of it (the
// cells were out of the soil model and gave no runoff).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "full_chain.h"

using namespace testing_support;

namespace {

const std::string kMeltYearTime = "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n";
const int kGlacierSubbasin = 4;

struct MeltSeason {
  std::string time;            // [model_time] of the run
  std::size_t first;           // the balance's first day (index), after June
  const char *before, *after;  // the soil-storage grids at the ends
};
const MeltSeason kJulyAugust{"[model_time]\n24\n1\n6\n2004\n24\n31\n8\n2004\n", 30, "soil_storage_20040630.024",
                             "soil_storage_20040831.024"};
const MeltSeason kJuly{"[model_time]\n24\n1\n6\n2004\n24\n31\n7\n2004\n", 30, "soil_storage_20040630.024",
                       "soil_storage_20040731.024"};

// The example's ice grid with every glacier cell set to `share`.
std::string IceGridOfShare(const std::string& text, const std::string& share) {
  std::istringstream in(text);
  std::string out, line;
  for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string row;
    for (std::string v; f >> v;) row += (row.empty() ? "" : " ") + (v == "1" ? share : v);
    out += row + "\n";
  }
  return out;
}

class GlacierShareBalance : public ::testing::TestWithParam<const char*> {};

TEST_P(GlacierShareBalance, EveryDropOnTheGlacierCellsEndsInAStoreOrInRunoff) {
  const std::string share = GetParam();
  const double g = std::stod(share);
  const MeltSeason& p = full_chain::ShortRuns() ? kJuly : kJulyAugust;
  ScratchDir dir("quilm_glaciershare");
  full_chain::CopyInputs(dir.path());
  WriteText(dir / "ice_firn.asc", IceGridOfShare(ReadText(dir / "ice_firn.asc"), share));
  std::string year = ReadText(dir / "year.ctl");
  ASSERT_TRUE(Has(year, kMeltYearTime));
  ASSERT_TRUE(Has(year, "[zone_grid]\nzones.asc"));
  year = Replace(Replace(year, kMeltYearTime, p.time), "[zone_grid]\nzones.asc", "[zone_grid]\nsubbasins.asc");
  WriteText(dir / "season.ctl", year);
  const RunResult r = RunQuilm(dir.path().string(), {"season.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;

  auto stat = [&](const char* name) { return full_chain::ReadStatistic(dir / ("out_year/" + std::string(name))); };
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
                            capacity = full_chain::GridValues(dir / "out_year/soil_types.$fk"),
                            sb_before = full_chain::GridValues(dir / ("out_year/" + std::string(p.before))),
                            sb_after = full_chain::GridValues(dir / ("out_year/" + std::string(p.after)));
  ASSERT_EQ(subbasins.size(), capacity.size());
  ASSERT_EQ(subbasins.size(), sb_before.size());
  ASSERT_EQ(subbasins.size(), sb_after.size());
  // The root zone's water over the subbasin (mm); a cell's soil is its part 1 - g.
  auto root_zone = [&](const std::vector<double>& sb) {
    double s = 0, n = 0;
    for (std::size_t c = 0; c < subbasins.size(); ++c)
      if (subbasins[c] == kGlacierSubbasin) {
        ++n;
        if (g < 1) s += sb[c] * capacity[c] * (1 - g);
      }
    return s / n;
  };

  const std::size_t before = p.first - 1, last = rows - 1;
  double P = 0, melt = 0, ET = 0, R = 0;
  for (std::size_t t = p.first; t < rows; ++t) {
    P += rain.rows[t][k] + snow.rows[t][k];
    melt += ice.rows[t][k];
    ET += etr.rows[t][k];
    R += runoff.rows[t][k];
  }
  auto change = [&](const full_chain::Statistic& s) { return s.rows[last][k] - s.rows[before][k]; };
  const double reservoir = std::exp(-1.0) / (1 - std::exp(-1.0));
  const double storage = change(cover) + change(canopy) + change(suz) + change(sif) - (1 - g) * change(sd) +
                         root_zone(sb_after) - root_zone(sb_before) + reservoir * change(glacier);
  const double residual = P + melt - ET - R - storage;
  // The fluxes have 5 decimals, the storages 3 to 5 and the soil grids 6 significant
  // digits: a few hundredths of a mm over the season.
  EXPECT_NEAR(residual, 0.0, 0.1) << "glacier share " << share << ": precipitation " << P << ", ice melt " << melt
                                  << ", evapotranspiration " << ET << ", runoff " << R << ", storage change "
                                  << storage;
  // Every term is at work.
  EXPECT_GT(P, 50) << share;
  EXPECT_GT(R, 20) << share;
  if (g >= 1) {
    EXPECT_GT(melt, 100) << share;
  }
  if (g < 1) {
    EXPECT_GT(ET, 10) << share;
  }
  // The glacier runoff is the glacier part's: none without glacier.
  double glacier_runoff = 0;
  for (std::size_t t = p.first; t < rows; ++t) glacier_runoff += glacier.rows[t][k];
  if (g > 0)
    EXPECT_GT(glacier_runoff, 10) << share;
  else
    EXPECT_EQ(glacier_runoff, 0) << share;
}

INSTANTIATE_TEST_SUITE_P(Shares, GlacierShareBalance, ::testing::Values("0", "0.5", "1"));

}  // namespace
