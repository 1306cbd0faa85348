// The runoff example of examples/basin with its routing: the runoff of the three zones
// reaches the outlet through two channels and is compared with the observed series.
#include <gtest/gtest.h>

#include "soil_basin.h"

using namespace testing_support;

namespace {

TEST(RoutingExample, OutletComparedWithTheObservedSeries) {
  const fs::path example = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";
  ScratchDir dir("quilm_routingexample");
  for (const auto& entry : fs::directory_iterator(example))  // every input of the examples
    if (entry.is_regular_file()) fs::copy(entry.path(), dir.path() / entry.path().filename());
  fs::create_directories(dir.path() / "out");
  const RunResult r = RunQuilm(dir.path().string(), {"runoff.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Has(r.output, "area in contr.file")) << r.output;  // the areas are those of the zones
  EXPECT_FALSE(Has(r.output, "reach no outlet")) << r.output;     // every zone is in the network
  EXPECT_FALSE(Has(r.output, "outlets, so no routed discharge")) << r.output;

  // Routed rows end where the efficiency table begins.
  const std::string routed = ReadText(dir / "out/routed.stat");
  const auto rows = soil_basin::StatisticRows(dir / "out/routed.stat");
  const auto runoff = soil_basin::StatisticRows(dir / "out/runoff.stat");
  ASSERT_GE(rows.size(), 60u);
  ASSERT_EQ(runoff.size(), 60u);
  std::size_t routed_peak = 0, runoff_peak = 0;
  for (std::size_t t = 0; t < 60; ++t) {
    ASSERT_EQ(rows[t].size(), 3u) << t;
    // The high zone has no description: its routed value is its own runoff.
    EXPECT_NEAR(rows[t][2], runoff[t][2], 1e-5) << t;
    if (rows[t][0] > rows[routed_peak][0]) routed_peak = t;
    if (runoff[t][3] > runoff[runoff_peak][3]) runoff_peak = t;
  }
  // The channels hold the floods back: the outlet peaks lower than the basin's runoff.
  EXPECT_LT(rows[routed_peak][0], runoff[runoff_peak][3]);
  // Lag 0 of the outlet: a good but imperfect fit; the other subbasins have no series.
  const std::size_t at = routed.find("LIN. R-SQUARE\t0\t0.");
  ASSERT_NE(at, std::string::npos) << routed;
  EXPECT_TRUE(Has(routed.substr(at), "\t-9999.0000\t-9999.0000\n")) << routed;
  EXPECT_TRUE(Has(ReadText(dir / "wq_table.002"),
                  "waterlevel-discharge-table for the channel of subbasin 2 to the outlet of subbasin 1\n"));
  EXPECT_TRUE(Has(ReadText(dir / "wq_table.003"),
                  "waterlevel-discharge-table for the channel of subbasin 3 to the outlet of subbasin 2\n"));
}

}  // namespace
