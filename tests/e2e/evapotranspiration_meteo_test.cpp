// HAMON through the binary over dated daily steps with an interpolated temperature: the
// monthly coefficient interpolated to each day and the sunlit share of the day.
#include <gtest/gtest.h>

#include "energy_snow/evapotranspiration_kernels.h"
#include "energy_snow/evapotranspiration_section.h"
#include "framework/solar_kernels.h"
#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

TEST(EvapotranspirationMeteoRun, HamonOverThreeJulyDays) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {900, 200, 100}},
                                              "2004 7 14 24 20 20\n2004 7 15 24 20 20\n2004 7 16 24 20 20\n"));
  Period t;
  t.d1 = 14;
  t.m1 = 7;
  t.d2 = 16;
  t.m2 = 7;
  std::string c = BasinControl(dir, {Interpolator{}}, t);
  const std::string head = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  WriteText(dir / "landuse.asc", head + "10 10 10\n10 10 10\n");
  WriteText(dir / "half.asc", head + "0.5 0.5 0.5\n0.5 0.5 0.5\n");
  WriteText(dir / "nfk.asc", head + "100 100 100\n100 100 100\n");
  c = Replace(c, "[landuse_table]\n0\n\n",
              "[landuse_table]\n1\n10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 "
              "1 2 3 1 0.01 0.02 0.03 0.01 0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n\n");
  c = Replace(c, "[soil_table]\n0\n\n", "[soil_table]\n1\n3 loam 25 35 0.00001 300\n\n");
  c = Replace(c, "zones.asc regression_regions 0\n",
              "zones.asc regression_regions 0\nlanduse.asc landuse 0\nhalf.asc albedo 0\nhalf.asc soil_storage 0\n"
              "nfk.asc available_soil_moisture 0\n");
  c = Replace(c, "[standard_grids]\n1\n", "[standard_grids]\n5\n");
  SectionValues v;
  v.etp = "etp\n2\netp.txt 0";
  c = Replace(c, "[evapotranspiration]\n0\n1440\n\n", Section(v) + "\n");
  WriteText(dir / "run.ctl", c);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (int day = 14; day <= 16; ++day) {
    // PEC of the day between July (0.7) and August (0.8): 0.7 + (day - 16) 0.1 / 31 after the 15th.
    const double pec = day <= 15 ? 0.6 + (day + 15) * 0.1 / 30 : 0.7 + (day - 16) * 0.1 / 31;
    const solar::SunTimes sun = solar::SunriseSunset(day, 7, 47.0, 8.5, 15.0);
    const double fs = solar::SunshineOfStep(sun, 24, 0, 1440).sunlit_fraction;
    const double expected = evapotranspiration::Hamon(pec, fs, 20, 1);
    const std::string file = dir / ("etp_200407" + std::to_string(day) + ".024");
    const std::vector<double> cells = AsciiValues(file);
    ASSERT_EQ(cells.size(), 6u) << file << "\n" << r.output;
    for (double e : cells) EXPECT_NEAR(e, expected, 1e-4) << file;
  }
}
