// The runoff example: two months of precipitation interpolated from three stations onto
// the real terrain of examples/basin, turned by the soil model into runoff per subbasin.
#include <gtest/gtest.h>

#include <cmath>

#include "soil_basin.h"

using namespace testing_support;

namespace {

TEST(SoilExample, RunoffPerSubbasinOverTwoMonths) {
  const fs::path example = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";
  ScratchDir dir("quilm_soilexample");
  for (const char* file : {"runoff.ctl", "dem.asc", "zones.asc", "landuse.asc", "soil.asc", "regions.asc",
                           "topographic_index.asc", "flow_times.asc", "runoff_precipitation.txt"})
    fs::copy(example / file, dir.path() / file);
  fs::create_directories(dir.path() / "out");
  const RunResult r = RunQuilm(dir.path().string(), {"runoff.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const auto runoff = soil_basin::StatisticRows(dir / "out/runoff.stat");
  const auto rain = soil_basin::StatisticRows(dir / "out/precipitation.stat");
  ASSERT_EQ(runoff.size(), 60u);
  ASSERT_EQ(rain.size(), 60u);
  double total_rain = 0, total_runoff = 0;
  for (std::size_t t = 0; t < 60; ++t) {
    ASSERT_EQ(runoff[t].size(), 4u) << t;  // three subbasins and the basin mean
    for (double v : runoff[t]) EXPECT_TRUE(std::isfinite(v) && v >= 0) << t;
    total_rain += rain[t][3];
    total_runoff += runoff[t][3];
  }
  // The first wet spell (days 5 to 12) raises the runoff above that of the dry days before.
  EXPECT_GT(runoff[9][3], 2 * runoff[3][3]);
  EXPECT_GT(total_runoff, 0.2 * total_rain);
  // Three subbasins, each with its flow-time zones.
  const std::string log = ReadText(dir / "modell.log");
  EXPECT_TRUE(Has(log, "Fliesszeitverteilung:\nTG\t   1\t(  3\tZonen):")) << log;
  EXPECT_TRUE(Has(log, "TG\t   3\t(")) << log;
  EXPECT_TRUE(fs::exists(dir / "out/storage.txt"));
  EXPECT_TRUE(fs::exists(dir / "out/peakflow.asc"));
}

}  // namespace
