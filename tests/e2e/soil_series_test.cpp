// The soil model over a series of days through the real binary, with the precipitation
// interpolated from stations: base-flow recession by hand, the release of the direct
// flow through the flow-time zones, and the water balance of a wet spell read from the
// statistics files.
#include <gtest/gtest.h>

#include <cmath>

#include "soil_basin.h"

using namespace testing_support;
using namespace soil_basin;

namespace {

// Dry days with no interflow: QB = Q0 exp(-SD/m) with the deficit of the day before,
// and the deficit grows by QB (Q0 = 6e7 * 1440 * Tkorr * exp(-mean index); m = 50 mm;
// the initial deficit 0.5 of 250 mm). Subbasins 2 and 3 share the mean index 6.
TEST(SoilSeries, DryDaysRecessionByHand) {
  ScratchDir dir("quilm_soildry");
  std::string control = Replace(WriteBasin(dir, "0\n", {0, 0, 0, 0}), "5 5 SUZini", "0 0 SUZini");
  WriteText(dir / "topo.asc", kHead + "6 8 5\n7 6.5 5.5\n");
  const RunResult r = RunBasin(dir, control);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const double qb1[4] = {0.64672, 0.63841, 0.63031, 0.62241}, sd1[4] = {125.64672, 126.28513, 126.91544, 127.53785};
  const double qb2[4] = {1.75797, 1.69723, 1.64059, 1.58763}, sd2[4] = {126.75797, 128.45520, 130.09579, 131.68341};
  const auto qb = StatisticRows(dir / "qb.stat"), sd = StatisticRows(dir / "sd.stat"),
             qg = StatisticRows(dir / "qg.stat");
  ASSERT_EQ(qb.size(), 4u);
  ASSERT_EQ(sd.size(), 4u);
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t s : {1u, 2u}) {
      EXPECT_NEAR(qb[t][s], qb2[t], 1e-5) << t;
      EXPECT_NEAR(sd[t][s], sd2[t], 1e-5) << t;
    }
    EXPECT_NEAR(qb[t][0], qb1[t], 1e-5) << t;
    EXPECT_NEAR(sd[t][0], sd1[t], 1e-5) << t;
    EXPECT_EQ(qg[t][0], qb[t][0]) << t;  // no direct flow, no interflow
  }
}

// A saturated basin without storage passes one day's rain to direct flow; the cells of
// a subbasin reach its outlet after their travel time (zones 1, 2 and 3 of a day).
TEST(SoilSeries, TravelTimesReleaseDirectFlowInTheirSteps) {
  ScratchDir dir("quilm_soilzones");
  std::string control = WriteBasin(dir, "0\n", {10, 0, 0, 0});
  for (auto [from, to] : {std::pair<const char*, const char*>{"1e-7 1e-7 Tkorr", "0 0 Tkorr"},
                          {"10 10 k_QD", "0 0 k_QD"},
                          {"20 20 SHmax", "0 0 SHmax"},
                          {"5 5 SUZini", "0 0 SUZini"},
                          {"0.5 0.5 SDini", "0 0 SDini"},
                          {"10 10 Pgrenz", "0 0 Pgrenz"}})
    control = Replace(control, from, to);
  WriteText(dir / "topo.asc", kHead + "6 6 6\n6 6 6\n");
  WriteText(dir / "sb.asc", kHead + "1 1 1\n1 1 1\n");
  const RunResult r = RunBasin(dir, control);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Subbasin 1: both cells in zone 1; 2: zones 1 and 2; 3: zones 1 and 3.
  const double expected[4][3] = {{10, 5, 5}, {0, 5, 0}, {0, 0, 5}, {0, 0, 0}};
  const auto qd = StatisticRows(dir / "qd.stat");
  ASSERT_EQ(qd.size(), 4u);
  for (std::size_t t = 0; t < 4; ++t)
    for (std::size_t s = 0; s < 3; ++s)
      EXPECT_NEAR(qd[t][s], expected[t][s], 1e-5) << "day " << t + 1 << " subbasin " << s + 1;
}

// Precipitation per subbasin = runoff + change of storage (soil 250 mm x SB, SUZ, SIF,
// minus the mean deficit) from day 1 to day 30; nothing is in transit on either day
// (day 1 is dry, the last 25 days drain the flow-time zones and the direct-flow
// storage). The statistics carry 5 decimals: the tolerance is 3e-3 mm.
TEST(SoilSeries, WetSpellWaterBalanceFromTheStatistics) {
  ScratchDir dir("quilm_soilwet");
  std::vector<double> rain = {0, 20, 35, 10, 40};
  rain.resize(30, 0.0);
  const RunResult r = RunBasin(dir, WriteBasin(dir, "0\n", rain));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto p = StatisticRows(dir / "prec.stat"), qg = StatisticRows(dir / "qg.stat");
  const auto sb = StatisticRows(dir / "sb.stat"), suz = StatisticRows(dir / "suz.stat");
  const auto sif = StatisticRows(dir / "sif.stat"), sd = StatisticRows(dir / "sd.stat");
  for (const auto* rows : {&p, &qg, &sb, &suz, &sif, &sd}) ASSERT_EQ(rows->size(), 30u);
  for (std::size_t s = 0; s < 3; ++s) {
    auto storage = [&](std::size_t t) { return 250 * sb[t][s] + suz[t][s] + sif[t][s] - sd[t][s]; };
    double input = 0, runoff = 0;
    for (std::size_t t = 1; t < 30; ++t) {
      input += p[t][s];
      runoff += qg[t][s];
    }
    EXPECT_NEAR(input, 105, 1e-9) << s;
    EXPECT_NEAR(input, runoff + storage(29) - storage(0), 3e-3) << "subbasin " << s + 1;
    EXPECT_GT(runoff, 5) << s;
  }
}

}  // namespace
