// The water balance of the full-chain example over the year, read from the files the run
// writes: for every zone and the basin, from 1 February (January warms up) to 31
// December,
//   precipitation + ice melt = real evapotranspiration + runoff + change of storage,
// storage being snow, interception, the root zone (soil_storage x usable field
// capacity, from the month-end grids), the drainage and interflow stores, less the
// saturation deficit. Precipitation is what reaches the snow model (rain + snow, after
// the undercatch correction); ice melt comes out of the glacier, a store without
// bounds; runoff is the soil model's per subbasin, the glacier subbasin's being the
// outflow of its reservoirs.
//
// Tolerance: 0.5 mm over the eleven months, 0.06 % of the precipitation. The fluxes are
// printed with 5 decimals (335 steps x 5 series x 5e-6 mm < 0.01 mm), the storages of
// the statistics with 3 to 5 and the soil grids with 6 significant digits; the runs
// leave about 0.2 mm per zone. A model that loses or makes water in one of the stores
// for a few days in a month shows far above it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "full_chain.h"

using namespace testing_support;
using full_chain::ReadStatistic;
using full_chain::Statistic;

namespace {

TEST(BasinBalance, AYearOfTheFullChainClosesInEveryZone) {
  ScratchDir dir("quilm_balance");
  full_chain::CopyInputs(dir.path());
  setenv("OMP_NUM_THREADS", "2", 1);
  const RunResult r = RunQuilm(dir.path().string(), {"year.ctl"});
  unsetenv("OMP_NUM_THREADS");
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  const std::string out = dir / "out_year/";
  auto stat = [&](const char* name) { return ReadStatistic(out + name); };
  // Zone statistics (the three zones of the zone grid) and subbasin statistics (the
  // subbasins 1 to 3 are the zones, 4 the glacier inside zone 3).
  const Statistic rain = stat("rain.stat"), snow = stat("snow.stat"), etr = stat("etr.stat"),
                  cover = stat("storage.stat"), canopy = stat("si.stat");
  const Statistic runoff = stat("runoff.stat"), ice = stat("ice.stat"), suz = stat("suz.stat"),
                  sif = stat("sif.stat"), sd = stat("sd.stat");
  for (const Statistic* s : {&rain, &snow, &etr, &cover, &canopy}) {
    ASSERT_EQ(s->weights.size(), 3u);
    ASSERT_EQ(s->rows.size(), 366u);
  }
  for (const Statistic* s : {&runoff, &ice, &suz, &sif, &sd}) {
    ASSERT_EQ(s->weights.size(), 4u);
    ASSERT_EQ(s->rows.size(), 366u);
  }
  const std::vector<double> subbasins = full_chain::GridValues(dir / "subbasins.asc"),
                            capacity = full_chain::GridValues(out + "soil_types.$fk"),
                            sb_before = full_chain::GridValues(out + "soil_storage_20040131.024"),
                            sb_after = full_chain::GridValues(out + "soil_storage_20041231.024");
  ASSERT_EQ(subbasins.size(), capacity.size());
  ASSERT_EQ(subbasins.size(), sb_before.size());
  ASSERT_EQ(subbasins.size(), sb_after.size());
  // Root-zone water (mm) over the cells of the subbasins; glacier cells hold none.
  auto root_zone = [&](const std::vector<double>& sb, const std::vector<int>& codes) {
    double s = 0;
    int n = 0;
    for (std::size_t k = 0; k < subbasins.size(); ++k)
      for (int c : codes)
        if (subbasins[k] == c) {
          ++n;
          if (c != 4) s += sb[k] * capacity[k];
        }
    return n ? s / n : 0.0;
  };

  const std::size_t first = 31, before = 30;  // 1 February, and 31 January
  struct Zone {
    const char* name;
    std::vector<int> zone_columns, subbasin_columns, codes;
  } const zones[] = {{"zone 1", {0}, {0}, {1}},
                     {"zone 2", {1}, {1}, {2}},
                     {"zone 3 with the glacier", {2}, {2, 3}, {3, 4}},
                     {"basin", {}, {}, {1, 2, 3, 4}}};
  for (const Zone& z : zones) {
    double P = 0, ET = 0, R = 0, melt = 0;
    for (std::size_t t = first; t < 366; ++t) {
      P += rain.Mean(t, z.zone_columns) + snow.Mean(t, z.zone_columns);
      ET += etr.Mean(t, z.zone_columns);
      R += runoff.Mean(t, z.subbasin_columns);
      melt += ice.Mean(t, z.subbasin_columns);
    }
    auto change = [&](const Statistic& s, const std::vector<int>& columns) {
      return s.Mean(365, columns) - s.Mean(before, columns);
    };
    const double storage = change(cover, z.zone_columns) + change(canopy, z.zone_columns) +
                           change(suz, z.subbasin_columns) + change(sif, z.subbasin_columns) -
                           change(sd, z.subbasin_columns) + root_zone(sb_after, z.codes) -
                           root_zone(sb_before, z.codes);
    const double residual = P + melt - ET - R - storage;
    EXPECT_NEAR(residual, 0.0, 0.5) << z.name << ": precipitation " << P << ", ice melt " << melt
                                    << ", evapotranspiration " << ET << ", runoff " << R << ", storage change "
                                    << storage;
    // Every term is at work: a balance of zeros proves nothing.
    EXPECT_GT(P, 500) << z.name;
    EXPECT_GT(ET, 300) << z.name;
    EXPECT_GT(R, 100) << z.name;
    if (z.codes.size() > 1) {
      EXPECT_GT(melt, 10) << z.name;
    }
  }
}

}  // namespace
