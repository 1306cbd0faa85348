// HAMON through the binary over dated daily steps with an interpolated temperature: the
// monthly coefficient interpolated to each day and the sunlit share of the day.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "energy_snow/evapotranspiration_kernels.h"
#include "energy_snow/evapotranspiration_section.h"
#include "framework/solar_kernels.h"
#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

// The basin of the interpolator runs under a meadow (albedo 0.5), with a relative soil
// storage of 0.5 of 100 mm.
std::string MeadowControl(const ScratchDir& dir, const std::vector<Interpolator>& ips, const Period& t) {
  std::string c = BasinControl(dir, ips, t);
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
  return c;
}

}  // namespace

TEST(EvapotranspirationMeteoRun, HamonOverThreeJulyDays) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {900, 200, 100}},
                                              "2004 7 14 24 20 20\n2004 7 15 24 20 20\n2004 7 16 24 20 20\n"));
  Period t;
  t.d1 = 14;
  t.m1 = 7;
  t.d2 = 16;
  t.m2 = 7;
  std::string c = MeadowControl(dir, {Interpolator{}}, t);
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

TEST(EvapotranspirationMeteoRun, PenmanMonteithOverHourlySteps) {
  // Two July days of hourly steps: interpolated temperature, global radiation (sun from
  // 5 to 20 h), humidity and wind; the radiation correction with 2 sub-intervals. The
  // basin's corrected radiation is 0 in the night steps and at least its diffuse part by day, and every
  // potential evapotranspiration of the basin is a number.
  ScratchDir dir;
  std::vector<Interpolator> ips;
  const char* names[4] = {"temperature", "global_radiation", "air_humidity", "wind_speed"};
  for (int k = 0; k < 4; ++k) {
    Interpolator p;
    p.name = names[k];
    p.station_lines = {std::string(names[k]) + ".txt"};
    p.result = names[k];
    p.statistics = std::string(names[k]) + ".stat 0";
    ips.push_back(p);
    std::string rows;
    for (int day = 14; day <= 15; ++day)
      for (int h = 1; h <= 24; ++h) {
        const double values[4] = {15.0 + 0.3 * h, h >= 5 && h <= 20 ? 400.0 : 0.0, 0.6, 2.0};
        rows += "2004 7 " + std::to_string(day) + " " + std::to_string(h) + " " + std::to_string(values[k]) + " " +
                std::to_string(values[k]) + "\n";
      }
    WriteText(dir / (std::string(names[k]) + ".txt"), StationFile({{500, 0, 0}, {900, 200, 100}}, rows));
  }
  Period t;
  t.h1 = 1;
  t.d1 = 14;
  t.m1 = 7;
  t.h2 = 24;
  t.d2 = 15;
  t.m2 = 7;
  std::string c = MeadowControl(dir, ips, t);
  c = Replace(c, "[radiation_correction]\n0\n1440\n\n",
              "[radiation_correction]\n1\n60\n1\ntcorr\n0\n2.0\nfactor\n0\nshadow\n2\n1\n2\n\n");
  SectionValues v;
  v.method = 1;
  v.minutes = 60;
  v.etp = "etp\n0\netp.txt 1001";
  v.day_share = "0.6 0.0";
  std::string section = Replace(Section(v), "rgex.txt 0", "rgex.txt 1001");
  c = Replace(c, "[evapotranspiration]\n0\n1440\n\n", section + "\n");
  for (const char* m :
       {"[snow_model]", "[interception_model]", "[soil_model]", "[infiltration_model]", "[routing_model]"})
    c = Replace(c, std::string(m) + "\n0\n1440\n", std::string(m) + "\n0\n60\n");
  WriteText(dir / "run.ctl", c);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The shadow grids of the two sub-intervals of a step are dated 10 h and 10 h + 1.
  for (const char* f : {"shadow_20040714.120", "shadow_20040714.121", "shadow_20040715.240", "shadow_20040715.241"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  EXPECT_FALSE(fs::exists(dir / "shadow_20040714.122"));
  // Rows: year, month, day, hour, basin value.
  auto rows = [&](const std::string& file) {
    std::istringstream in(ReadText(dir / file));
    std::string line;
    std::vector<std::pair<int, double>> out;
    for (int k = 0; k < 3; ++k) std::getline(in, line);
    int y, m, d, h;
    double value;
    while (in >> y >> m >> d >> h >> value) out.emplace_back(h, value);
    return out;
  };
  const auto radiation = rows("rgex.txt");
  const auto etp = rows("etp.txt");
  ASSERT_EQ(radiation.size(), 48u) << ReadText(dir / "rgex.txt");
  ASSERT_EQ(etp.size(), 48u);
  for (std::size_t k = 0; k < 48; ++k) {
    const int h = radiation[k].first;
    // Night: nothing; by day at least the diffuse share a0 = 0.25 of the 400 Wh/m2 measured,
    // also on the cells the steep little basin shades in the evening.
    if (h <= 3 || h >= 23) {
      EXPECT_EQ(radiation[k].second, 0.0) << "hour " << h;
    } else if (h >= 6 && h <= 19) {
      EXPECT_GE(radiation[k].second, 100.0) << "hour " << h;
    }
    EXPECT_TRUE(std::isfinite(etp[k].second)) << "hour " << h;
    EXPECT_GE(etp[k].second, 0.0) << "hour " << h;
    EXPECT_LT(etp[k].second, 1.5) << "hour " << h;
  }
}
