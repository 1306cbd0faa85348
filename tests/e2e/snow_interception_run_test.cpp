// Runs of the binary with the snow and interception models switched on, their inputs
// given as standard grids: the wiring of the application, the grids both models write
// and the refusals of bad sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "energy_snow/evapotranspiration_section.h"
#include "full_chain.h"
#include "meteo_basin.h"
#include "soil_basin.h"
#include "test_support.h"

using namespace testing_support;
using meteo_basin::BasinControl;
using meteo_basin::Interpolator;
using meteo_basin::Period;
using meteo_basin::Station;
using meteo_basin::StationFile;

namespace {

std::string SnowGrid(const std::string& rows) {
  return "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" + rows;
}

const char* kSnowLanduse =
    "[landuse_table]\n1\n"
    "10 meadow method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; IntercepCap = 0.3;\n"
    "  Albedo = 0.2 0.2 0.2 0.2; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n"
    "}\n\n";

std::string SnowSection(const std::string& method, const std::string& T0R) {
  return "[snow_model]\n1\n1440\n" + method + "\n1\n" + T0R +
         "\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
         "rain.asc\n1\nrain.sta 2001\nsnow.asc\n1\nsnow.sta 2001\ndays.asc\n0\ndays.sta 0\n"
         "age.asc\n0\nage.sta 0\nalbedo.sta 2001\noutflow.asc\n1\noutflow.sta 2001\n"
         "melt.asc\n1\nmelt.sta 0\nsolid.asc\n1\nliquid.asc\n1\nstorage.sta 2001\ntotal.asc\n1\n1\n\n";
}

const char* kInterception =
    "[interception_model]\n1\n1440\n1\nthrough.asc\n1\nthrough.sta 2001\nei.asc\n1\nei.sta 2001\n"
    "si.asc\n1\nsi.sta 2001\n0.5\n0\n\n";

// 100 mm of dry snow at 3 degrees day and night with 5 mm of rain; evapotranspiration's
// potentials as grids.
// With `evapotranspiration` the potentials come from that model (HAMON) instead.
std::string Control(const ScratchDir& dir, const std::string& method = "1", const std::string& T0R = "1",
                    const std::string& interception = kInterception, bool evapotranspiration = false) {
  const char* potentials[][2] = {{"pot_transpiration0", "0.1 0.1\n0.1 0.1\n"},
                                 {"pot_transpiration1", "0.1 0.1\n0.1 0.1\n"},
                                 {"potential_InterceptionEvap0", "0.5 0.5\n0.5 0.5\n"},
                                 {"potential_InterceptionEvap1", "0.5 0.5\n0.5 0.5\n"},
                                 {"real_transpiration0", "0 0\n0 0\n"},
                                 {"real_transpiration1", "0 0\n0 0\n"}};
  const char* soil[][2] = {{"soil_storage", "0.5 0.5\n0.5 0.5\n"}, {"available_soil_moisture", "100 100\n100 100\n"}};
  const char* grids[][2] = {{"landuse", "10 10\n10 10\n"},        {"albedo", "0.2 0.2\n0.2 0.2\n"},
                            {"zonegrid_soilmodel", "4 4\n4 4\n"}, {"precipitation", "5 5\n5 5\n"},
                            {"temperature", "3 3\n3 3\n"},        {"temperature_night", "3 3\n3 3\n"}};
  std::vector<const char* const*> all;
  for (const auto& g : grids) all.push_back(g);
  if (evapotranspiration)
    for (const auto& g : soil) all.push_back(g);
  else
    for (const auto& g : potentials) all.push_back(g);
  std::string standard =
      std::to_string(1 + all.size()) + "\n" + QUILM_TEST_DATA + "/minimal_zones.asc regression_regions 0\n";
  for (const char* const* g : all) {
    WriteText(dir / (std::string(g[0]) + ".in"), SnowGrid(g[1]));
    standard += std::string(g[0]) + ".in " + g[0] + " 0\n";
  }
  WriteText(dir / "solid.asc", SnowGrid("100 100\n100 100\n"));
  for (const char* f : {"liquid.asc", "days.asc", "age.asc"}) WriteText(dir / f, SnowGrid("0 0\n0 0\n"));
  WriteText(dir / "total.asc", SnowGrid("100 100\n100 100\n"));
  std::string s = Replace(MinimalSections(), "[output_interval]\n1\n0\n0\n0\n",
                          "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n");
  s = Replace(s, "[landuse_table]\n0\n\n", kSnowLanduse);
  s = Replace(s, "[soil_table]\n0\n\n", "[soil_table]\n1\n3 loam 25 35 0.00001 300\n\n");
  s = Replace(s, "1\n" + std::string(QUILM_TEST_DATA) + "/minimal_zones.asc regression_regions 0\n", standard);
  s = Replace(s, "[snow_model]\n0\n1440\n\n", SnowSection(method, T0R));
  if (evapotranspiration) s = Replace(s, "[evapotranspiration]\n0\n1440\n\n", Section(SectionValues()) + "\n");
  return Replace(s, "[interception_model]\n0\n1440\n\n", interception);
}

// Melt 3 mm/K x 3 K = 9 mm: solid 91 mm holds 9.1 mm, so 5 + 9 - 9.1 = 4.9 mm leave the
// cover. The meadow (capacity 0.3 mm x LAI 1, cover 0.5) holds 0.3 mm of it and lets 0.1
// mm evaporate: 4.6 mm reach the ground, 0.2 mm stay on the leaves.
TEST(SnowInterceptionRun, SnowOutflowPassesThroughTheCanopy) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", Control(dir));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  struct Expect {
    const char* file;
    double value;
  } const expected[] = {{"outflow.asc", 4.9}, {"melt.asc", 4.9},           {"solid.asc", 91},
                        {"liquid.asc", 9.1},  {"total.asc", 100.1},        {"rain.asc", 5},
                        {"snow.asc", 0},      {"through.asc", 4.6},        {"si.asc", 0.2},
                        {"ei.asc", 0.1},      {"through_Layer_1.asc", 4.6}};
  for (const Expect& e : expected) {
    const std::vector<double> v = meteo_basin::AsciiValues(dir / e.file);
    ASSERT_EQ(v.size(), 4u) << e.file;
    for (double x : v) EXPECT_NEAR(x, e.value, 1e-3) << e.file;
  }
  EXPECT_TRUE(Has(ReadText(dir / "storage.sta"), "snow_model_submodel:snow_storage_in_mm___"));
  EXPECT_TRUE(Has(ReadText(dir / "through.sta"), "interception_model_submodel:throughfall_in_mm_layer_0_"));
}

// The same with evapotranspiration computing the potentials that the canopy's
// evaporation takes from: what leaves the snow cover is still all accounted for.
TEST(SnowInterceptionRun, TheCanopyEvaporatesWithinThePotentialsOfEvapotranspiration) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", Control(dir, "1", "1", kInterception, true));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<double> through = meteo_basin::AsciiValues(dir / "through.asc"),
                            ei = meteo_basin::AsciiValues(dir / "ei.asc"),
                            si = meteo_basin::AsciiValues(dir / "si.asc");
  ASSERT_EQ(through.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(through[k] + ei[k] + si[k], 4.9, 1e-3) << k;
    EXPECT_GT(ei[k], 0) << k;
    EXPECT_LE(si[k], 0.3 + 1e-9) << k;
  }
}

TEST(SnowInterceptionRun, BadSectionsAreRefused) {
  struct Case {
    std::string method, T0R, interception, message;
    int code;
  } cases[] = {
      {"0", "1", kInterception, "the melt method must be 1, 2, 3 or 4 (above 4: as 4), not 0", 17},
      {"1", "warm", kInterception, "T0R fuer snow_model", 17},
      {"1", "1", Replace(kInterception, "1440\n1\n", "60\n1\n"), "time interval for [interception_model]", 17},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string control = Control(dir, c.method, c.T0R, c.interception);
    if (c.message.find("time interval") != std::string::npos)
      control = Replace(control, "[soil_model]\n0\n1440\n", "[soil_model]\n1\n1440\n");
    WriteText(dir / "run.ctl", control);
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
  }
}

// A week of daily steps on the interpolators' basin: one station each for precipitation,
// day and night temperature. Cold days build a snow cover, warm days melt it. Read from
// the statistics files: the change of the snow store of a zone is its precipitation less
// the outflow of the cover (nothing evaporates), and rain and snow add up to the
// precipitation, within the rounding of the files (3 and 4 decimals).
TEST(SnowInterceptionRun, AWeekOfSnowBalancesInTheStatistics) {
  ScratchDir dir;
  const double P[7] = {12, 20, 0, 3.3, 0, 7.7, 1};
  const double T[7] = {-4, -2, 1, 3, 6, 1.5, 8};
  const double Tn[7] = {-8, -6, -3, -1, 2, 0, 4};
  std::ostringstream p, t, tn;
  for (int d = 0; d < 7; ++d) {
    p << "2004 1 " << d + 1 << " 24 " << P[d] << "\n";
    t << "2004 1 " << d + 1 << " 24 " << T[d] << "\n";
    tn << "2004 1 " << d + 1 << " 24 " << Tn[d] << "\n";
  }
  const std::vector<Station> one = {{700, 100, 100}};
  WriteText(dir / "p.txt", StationFile(one, p.str()));
  WriteText(dir / "t.txt", StationFile(one, t.str()));
  WriteText(dir / "tn.txt", StationFile(one, tn.str()));
  std::vector<Interpolator> ips(3);
  const char* names[3][3] = {
      {"precipitation", "p.txt", "prec"}, {"temperature", "t.txt", "temp"}, {"temperature_night", "tn.txt", "tnight"}};
  for (int k = 0; k < 3; ++k) {
    ips[k].name = names[k][0];
    ips[k].station_lines = {names[k][1]};
    ips[k].result = names[k][2];
    ips[k].writecode = 0;
    ips[k].statistics = std::string(names[k][2]) + ".sta 2001";
  }
  Period week;
  week.d2 = 7;
  std::string c = BasinControl(dir, ips, week);
  const std::string head = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  WriteText(dir / "landuse.asc", head + "10 10 10\n10 10 10\n");
  WriteText(dir / "albedo.asc", head + "0.2 0.2 0.2\n0.2 0.2 0.2\n");
  WriteText(dir / "subbasins.asc", head + "4 4 4\n4 4 4\n");
  c = Replace(c, "[standard_grids]\n1\n",
              "[standard_grids]\n4\nlanduse.asc landuse 0\nalbedo.asc albedo 0\n" +
                  dir / "subbasins.asc zonegrid_soilmodel 0\n");
  c = Replace(c, "[landuse_table]\n0\n\n", kSnowLanduse);
  c = Replace(c, "[soil_table]\n0\n\n", "[soil_table]\n1\n3 loam 25 35 0.00001 300\n\n");
  std::string snow = Replace(SnowSection("1", "1"), "total.asc\n1\n1\n", "total.asc\n1\n0\n");
  c = Replace(c, "[snow_model]\n0\n1440\n\n", snow);
  WriteText(dir / "run.ctl", c);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;

  // The rows of a statistics file: date, zone 1, zone 2, basin.
  auto rows = [&](const std::string& file) {
    std::istringstream in(ReadText(dir / file));
    std::string line;
    for (int k = 0; k < 3; ++k) std::getline(in, line);
    std::vector<std::vector<double>> v;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::vector<double> x;
      double y;
      while (f >> y) x.push_back(y);
      if (x.size() == 7) v.push_back({x[4], x[5], x[6]});
    }
    return v;
  };
  const auto storage = rows("storage.sta"), outflow = rows("outflow.sta"), rain = rows("rain.sta"),
             snowfall = rows("snow.sta");
  ASSERT_EQ(storage.size(), 7u) << ReadText(dir / "storage.sta");
  ASSERT_EQ(outflow.size(), 7u);
  double melted = 0;
  for (int d = 0; d < 7; ++d)
    for (int z = 0; z < 3; ++z) {
      const double before = d == 0 ? 0.0 : storage[d - 1][z];
      EXPECT_NEAR(storage[d][z] - before, P[d] - outflow[d][z], 2e-3) << "day " << d + 1 << " column " << z;
      EXPECT_NEAR(rain[d][z] + snowfall[d][z], P[d], 2e-3) << "day " << d + 1 << " column " << z;
      melted += outflow[d][z];
    }
  EXPECT_GT(storage[1][2], 30);  // a cover after two cold days
  EXPECT_GT(melted, 10);         // that melts in the warm days
}

// The soil model's basin of three subbasins over three warm days (4 degrees) in January,
// with the snow model on and the glacier grids given (file, variable, cell rows).
struct GlacierGrid {
  const char *file, *variable, *rows;
};
std::string GlacierBasin(const ScratchDir& dir, const std::vector<GlacierGrid>& glacier) {
  std::string c = soil_basin::WriteBasin(dir, "0\n", {0, 0, 0});
  const std::string& head = soil_basin::kHead;
  WriteText(dir / "landuse.asc", head + "10 10 10\n10 10 10\n");
  WriteText(dir / "albedo.asc", head + "0.2 0.2 0.2\n0.2 0.2 0.2\n");
  WriteText(dir / "warm.asc", head + "4 4 4\n4 4 4\n");
  std::string grids =
      "landuse.asc landuse 0\nalbedo.asc albedo 0\nwarm.asc temperature 0\nwarm.asc temperature_night 0\n";
  for (const GlacierGrid& g : glacier) {
    WriteText(dir / g.file, head + g.rows);
    grids += std::string(g.file) + " " + g.variable + " 0\n";
  }
  c = Replace(c, "[standard_grids]\n7\n", "[standard_grids]\n" + std::to_string(11 + glacier.size()) + "\n" + grids);
  c = Replace(c, "[landuse_table]\n0\n\n", kSnowLanduse);
  return Replace(c, "[snow_model]\n0\n1440\n\n",
                 Replace(SnowSection("1", "1"), "total.asc\n1\n1\n", "total.asc\n1\n0\n"));
}

// Column k (subbasin k + 1) of every row of a statistics file.
std::vector<double> StatisticColumn(const std::string& path, std::size_t k) {
  std::vector<double> v;
  for (const auto& row : soil_basin::StatisticRows(path)) v.push_back(row.at(k));
  return v;
}

// A dry recession at -8 degrees: nothing falls, nothing melts, the glacier reservoirs
// start empty. Subbasin 1 (cells (1, 1) and (1, 2), of one topographic index here, so
// that their soils drain alike) carries a glacier cell of "ice_firn" 0.5, 1 or 2 on
// (1, 2), of glacier share g = 0.5, 1 and 1. The soil model keeps that cell's soil with
// the weight 1 - g, so the subbasin's runoff is the soil part for its share without
// glacier, (1 + (1 - g)) / 2, whatever the glacier does. Its water balance then closes as
// that of the soil-only subbasin 2: the runoff of days 2 and 3 (48 h) is the soil share
// times what the soil lost per soil area. (With the partial cell taken out whole, the
// runoff of ice_firn 0.5 was a third less than its soil gave; with the share of the
// snow model's fraction and the cell out, half as much again.)
TEST(SnowInterceptionRun, DryRecessionOfAPartialGlacierCellCloses) {
  const double nFK = 250;  // the loam's available soil moisture
  for (const char* ice : {"0.5", "1", "2"}) {
    ScratchDir dir("quilm_partialglacier");
    std::string c = GlacierBasin(dir, {{"glacier.asc", "ice_firn", ""}});
    WriteText(dir / "glacier.asc", soil_basin::kHead + "-9999 " + ice + " -9999\n-9999 -9999 -9999\n");
    WriteText(dir / "warm.asc", soil_basin::kHead + "-8 -8 -8\n-8 -8 -8\n");
    WriteText(dir / "topo.asc", soil_basin::kHead + "6 6 5\n7 9 3\n");
    c += "[ice_firn]\n1\n6\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n1\n1\n1\n0\n0\n0\n"
         "firn.asc\n0\nfirn.sta 0\nice.asc\n0\nice.sta 2001\nqglac.sta 2001\n\n";
    const RunResult r = soil_basin::RunBasin(dir, c);
    ASSERT_EQ(r.exit_code, 0) << ice << "\n" << r.output;
    const double g = std::min(std::stod(ice), 1.0);
    // The soil's water per soil area at the end of day d. The statistic of SB takes every
    // cell with weight 1, a cell all glacier with SB 1; those of SUZ and SIF a cell's
    // soil with its share without glacier, so they hold the water over the subbasin.
    auto water = [&](std::size_t k, std::size_t d, double glacier_share, double soil_share) {
      const double whole = glacier_share >= 1 ? 1 : 0;  // cells all glacier of the two
      const double sb = (StatisticColumn(dir / "sb.stat", k)[d] * 2 - whole) / (2 - whole);
      const double suz = StatisticColumn(dir / "suz.stat", k)[d] / soil_share;
      const double sif = StatisticColumn(dir / "sif.stat", k)[d] / soil_share;
      return nFK * sb + suz + sif - StatisticColumn(dir / "sd.stat", k)[d];
    };
    struct {
      std::size_t k;
      double glacier, share;
    } const subbasins[] = {{0, g, (2 - g) / 2}, {1, 0, 1}};
    double residual[2] = {0, 0};
    for (const auto& b : subbasins) {
      const auto qg = StatisticColumn(dir / "qg.stat", b.k);
      const auto qi = StatisticColumn(dir / "qi.stat", b.k);
      const auto qd = StatisticColumn(dir / "qd.stat", b.k);
      ASSERT_EQ(qg.size(), 3u);
      double runoff = 0;
      for (std::size_t d = 1; d < 3; ++d) {
        runoff += qg[d];
        // No glacier runoff: the soil part (direct flow, interflow and base flow) alone,
        // to the four decimals of the statistics.
        EXPECT_NEAR(qg[d], b.share * (qd[d] + qi[d]), 1e-4) << "ice_firn " << ice << ", subbasin " << b.k + 1;
      }
      const double loss = water(b.k, 0, b.glacier, b.share) - water(b.k, 2, b.glacier, b.share);
      EXPECT_GT(runoff, 0.5) << "ice_firn " << ice << ", subbasin " << b.k + 1;
      residual[b.k] = runoff / (b.share * loss) - 1;
    }
    EXPECT_NEAR(residual[1], 0, 2e-3) << "ice_firn " << ice << ": the soil-only subbasin";
    EXPECT_NEAR(residual[0], residual[1], 2e-3) << "ice_firn " << ice << ": runoff / (soil share x soil loss) - 1";
  }
}

// The soil model's basin of three subbasins over three warm days, with an ice cell in
// subbasin 1: its melt drains through the glacier reservoirs, and at the end of the run
// the reservoirs are appended to the soil model's storage-content file.
TEST(SnowInterceptionRun, GlacierReservoirsGoToTheStorageContentFile) {
  ScratchDir dir("quilm_glacierrun");
  std::string c = GlacierBasin(dir, {{"glacier.asc", "ice_firn", "1 0 0\n0 0 0\n"}});
  c += "[ice_firn]\n1\n6\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n1\n1\n1\n0\n0\n0\n"
       "firn.asc\n0\nfirn.sta 0\nice.asc\n0\nice.sta 2001\nqglac.sta 2001\n\n";
  const RunResult r = soil_basin::RunBasin(dir, c);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string state = ReadText(dir / "storage.txt");
  const std::size_t at = state.find("[snow_model]\n3 (number of subasins)\n");
  ASSERT_NE(at, std::string::npos) << state;
  std::istringstream section(state.substr(at));
  std::string line;
  std::getline(section, line);
  std::getline(section, line);
  double q[4][3] = {};
  for (int j = 1; j <= 3; ++j)
    for (int k = 0; k < 3; ++k) {
      std::getline(section, line);
      std::istringstream f(line);
      int code = 0;
      f >> code >> q[j][k];
      EXPECT_EQ(code, j) << line;
    }
  EXPECT_GT(q[1][0], 0);  // the ice reservoir of subbasin 1 holds melt water
  EXPECT_EQ(q[2][0], 0);
  EXPECT_EQ(q[3][0], 0);
  const auto total = soil_basin::StatisticRows(dir / "qglac.sta");
  ASSERT_EQ(total.size(), 3u);
  EXPECT_GT(total[2][0], 0);
}

}  // namespace

namespace {

// The dynamic glacier (method 11) with its yearly evaluation on 2 January.
const char* kDynamicIceFirn =
    "[ice_firn]\n11\n6\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n1\n1\n1\n0\n0\n0\n"
    "firn.asc\n0\nfirn.sta 0\nice.asc\n0\nice.sta 2001\nqglac.sta 2001\nqsnowglac.sta 2001\n"
    "0\n2 1000 0.01\n2 1\n28.5 1.36 2 0\nfirnstack\n0\nfirnwe.sta 2001\nmb.asc\n1\nmbold.asc\n1\n"
    "mb1.sta 2001\nmb2.sta 2001\n\n";

// The dynamic glacier through the binary: glacier 1 on cell (1, 1) and half of (1, 2) of
// the soil model's basin, three warm days in January, the yearly evaluation on 2 January.
// The ice melted by then shrinks the glacier to the area of its volume, once.
TEST(SnowInterceptionRun, TheDynamicGlacierShrinksOnItsDay) {
  ScratchDir dir("quilm_dynglacier");
  std::string c = GlacierBasin(dir, {{"glacier.asc", "GlacierizedCells", "1 0.5 0\n0 0 0\n"},
                                     {"codes.asc", "GlacierCodes", "1 1 -1\n-1 -1 -1\n"}});
  c += kDynamicIceFirn;
  const RunResult r = soil_basin::RunBasin(dir, c);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::size_t first = r.output.find("Glacierbalance");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Glacierbalance", first + 1), std::string::npos) << r.output;
  // Two days of 6 mm/K x 4 K of ice melt on 0.015 km2, as ice of density 0.85.
  const double volume = 28.5 * std::pow(0.015, 1.36) - 48 / 0.85 / 1000 * 0.015;
  const double area = std::pow(volume / 28.5, 1 / 1.36);
  const std::size_t at = r.output.find("New Area:\t");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(r.output.substr(at + 10)), area, 1e-6) << r.output.substr(first, 300);
}

// The glacier's evaluation changes the snow storages after the loop that makes them (it
// takes the snow of the glacier's cells into the firn): the snow model leaves their run
// sums to the writes, which add the storage as the evaluation left it. The run checks that no sum added ahead of its
// write stands for a grid changed since (QUILM_CHECK_OUTPUT_TASKS); the run sum is the sum of the daily grids.
TEST(SnowInterceptionRun, TheDynamicGlaciersStorageSumsTakeTheEvaluatedStorage) {
  ScratchDir dir("quilm_dynglacier_sums");
  std::string c = GlacierBasin(dir, {{"glacier.asc", "GlacierizedCells", "1 0.5 0\n0 0 0\n"},
                                     {"codes.asc", "GlacierCodes", "1 1 -1\n-1 -1 -1\n"}});
  c = Replace(c, "total.asc\n1\n0\n", "total.asc\n12\n0\n");
  // Frost and 10 mm a day: snow, which the evaluation takes from the glacier's cells.
  WriteText(dir / "warm.asc", soil_basin::kHead + "-2 -2 -2\n-2 -2 -2\n");
  std::string rows;
  for (int d = 1; d <= 3; ++d) rows += "2004 1 " + std::to_string(d) + " 24 10 10 10\n";
  WriteText(dir / "stations.txt", meteo_basin::StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}}, rows));
  c += kDynamicIceFirn;
  WriteText(dir / "run.ctl", c);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"}, "", "QUILM_CHECK_OUTPUT_TASKS=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find("Glacierbalance"), std::string::npos) << r.output;
  std::vector<double> daily;
  int days = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("total_", 0) != 0) continue;
    const std::vector<double> v = full_chain::GridValues(e.path().string());
    if (daily.empty()) daily.assign(v.size(), 0.0);
    ASSERT_EQ(v.size(), daily.size()) << name;
    for (std::size_t k = 0; k < v.size(); ++k) daily[k] += v[k];
    ++days;
  }
  EXPECT_EQ(days, 3);
  EXPECT_GT(daily[2], 0);  // snow beside the glacier
  const std::vector<double> sum = full_chain::GridValues(dir / "total.sum");
  ASSERT_EQ(sum.size(), daily.size());
  for (std::size_t k = 0; k < sum.size(); ++k)
    if (sum[k] != -9999) {
      EXPECT_NEAR(sum[k], daily[k], 1e-3) << "cell " << k;
    }
}

}  // namespace

namespace {

// Numbers that would end in a crash, a hang or NaN/Inf in an output stop the set-up with
// the section value and the section's code; the run writes no output.
TEST(SnowInterceptionRun, HostileSectionNumbersAreRefused) {
  // [ice_firn] of method `method` with the 14 numbers after it, and the dynamic rows.
  auto ice_firn = [](const std::string& method, std::vector<std::string> v, const std::string& dynamic) {
    std::string s = "[ice_firn]\n" + method + "\n";
    for (const std::string& x : v) s += x + "\n";
    s += "firn.asc\n0\nfirn.sta 0\nice.asc\n0\nice.sta 2001\nqglac.sta 2001\n";
    return s + dynamic + "\n";
  };
  const std::vector<std::string> numbers = {"6",     "4", "3", "2", "0.01", "0.01", "0.005",
                                            "0.005", "1", "1", "1", "0",    "0",    "0"};
  auto with = [&](int k, const std::string& x) {
    std::vector<std::string> v = numbers;
    v[static_cast<std::size_t>(k)] = x;
    return v;
  };
  auto dynamic = [](const std::string& firn, const std::string& va, const std::string& debris = "") {
    return "qsnowglac.sta 2001\n0\n" + firn + "\n2 1\n" + va +
           "\nfirnstack\n0\nfirnwe.sta 2001\nmb.asc\n1\nmbold.asc\n1\nmb1.sta 2001\nmb2.sta 2001\n" + debris;
  };
  const std::vector<GlacierGrid> ice = {{"glacier.asc", "ice_firn", "1 0 0\n0 0 0\n"}};
  const std::vector<GlacierGrid> dynamic_glacier = {{"glacier.asc", "GlacierizedCells", "1 0.5 0\n0 0 0\n"},
                                                    {"codes.asc", "GlacierCodes", "1 1 -1\n-1 -1 -1\n"}};
  std::vector<GlacierGrid> debris = dynamic_glacier;
  debris.push_back({"debris.asc", "debris_on_glaciers", "1 1 1\n1 1 1\n"});
  const std::vector<GlacierGrid> frost = {{"thaw.asc", "ThawCoeffPermaFrost", "0.1 0.1 0.1\n0.1 0.1 0.1\n"},
                                          {"depth.asc", "PermafrostThawDepth", "0 0 0\n0 0 0\n"}};
  const std::string snow = "[snow_model]\n1\n1440\n1\n1\n1\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n";
  auto snow_with = [&](const std::string& values) { return "[snow_model]\n1\n1440\n" + values; };
  struct Case {
    const char* what;
    std::vector<GlacierGrid> grids;
    std::string from, to, more;
    int code;
    std::string message;
  } const cases[] = {
      {"transzone inf",
       {},
       snow,
       snow_with("1\ninf\n1\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"),
       "",
       17,
       "transzone fuer snow_model; snow_model: the value must be a finite number, not inf"},
      {"T0 nan",
       {},
       snow,
       snow_with("1\n1\n1\nnan\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"),
       "",
       17,
       "T0 fuer snow_model; snow_model: the value must be a finite number, not nan"},
      {"C0 1e309",
       {},
       snow,
       snow_with("1\n1\n1\n0\n0.1\n0.5\n1e309\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"),
       "",
       17,
       "C0 fuer snow_model; snow_model: the value must be a finite number, not inf"},
      {"T0R + transzone overflows",
       {},
       snow,
       snow_with("1\n1e308\n1e308\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"),
       "",
       17,
       "transzone fuer snow_model; snow_model: T0R - transzone to T0R + transzone must be finite"},
      {"the albedo range overflows",
       {},
       snow,
       snow_with("1\n1\n1\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n-1e308\n1e308\n"),
       "",
       17,
       "ALBsnow_max - ALBsnow_min must be finite"},
      {"DDFice nan", ice, "", "", ice_firn("1", with(0, "nan"), ""), 17,
       "DDFice  for snow_model; snow_model: the value must be a finite number, not nan"},
      {"kice_els nan", ice, "", "", ice_firn("1", with(8, "nan"), ""), 17,
       "kice_els for snow_model; snow_model: the value must be a finite number, not nan"},
      {"ksnow_els -inf", ice, "", "", ice_firn("1", with(10, "-inf"), ""), 17,
       "ksnow_els for snow_model; snow_model: the value must be a finite number, not -inf"},
      {"initial Qice_els inf", ice, "", "", ice_firn("1", with(11, "inf"), ""), 17,
       "initial Qice_els for snow_model; snow_model: the value must be a finite number, not inf"},
      {"initial Qsnow_els nan", ice, "", "", ice_firn("1", with(13, "nan"), ""), 17,
       "initial Qsnow_els for snow_model; snow_model: the value must be a finite number, not nan"},
      {"firn_base inf", dynamic_glacier, "", "", ice_firn("11", numbers, dynamic("2 inf 0.01", "28.5 1.36 2 0")), 80,
       "firn_base and deltafirnper100m must be finite numbers"},
      {"deltafirnper100m nan", dynamic_glacier, "", "", ice_firn("11", numbers, dynamic("2 1000 nan", "28.5 1.36 2 0")),
       80, "firn_base and deltafirnper100m must be finite numbers"},
      {"firn that overflows", dynamic_glacier, "", "",
       ice_firn("11", numbers, dynamic("2 -1e308 1e10", "28.5 1.36 2 0")), 80,
       "the firn of row 1, column 1 from firn_base -1e+308 and deltafirnper100m 1e+10 is no finite number"},
      {"VAscaling 0", dynamic_glacier, "", "", ice_firn("11", numbers, dynamic("2 1000 0.01", "0 1.36 2 0")), 80,
       "VAscaling must be a finite number above 0"},
      {"VAexponent nan", dynamic_glacier, "", "", ice_firn("11", numbers, dynamic("2 1000 0.01", "28.5 nan 2 0")), 80,
       "VAexponent a finite number other than 0"},
      {"two billion elevation bands", dynamic_glacier, "", "",
       ice_firn("11", numbers, dynamic("2 1000 0.01", "28.5 1.36 2000000000 0")), 80,
       "numElevBands and extraWeightFactorBand0 must be at most 1000"},
      {"two billion extra sweeps of band 0", dynamic_glacier, "", "",
       ice_firn("11", numbers, dynamic("2 1000 0.01", "28.5 1.36 2 2000000000")), 80,
       "numElevBands and extraWeightFactorBand0 must be at most 1000"},
      {"debris scaling inf", debris, "", "", ice_firn("11", numbers, dynamic("2 1000 0.01", "28.5 1.36 2 0", "inf\n")),
       17,
       "global debris scaling factor (requirede when using a debris_on_glaciers grid) snow_model; snow_model: "
       "the value must be a finite number, not inf"},
      {"Max_SWE_SnowFree nan", frost, "", "", "[permafrost]\n1\n3\nnan\nthaw.sta 2001\n0.0001\n\n", 17,
       "Max_SWE_SnowFree for snow_model; snow_model: the value must be a finite number, not nan"},
      {"Min_Snow_Age_Refreeze inf", frost, "", "", "[permafrost]\n1\ninf\n10\nthaw.sta 2001\n0.0001\n\n", 17,
       "Min_Snow_Age_Refreeze for snow_model; snow_model: the value must be a finite number, not inf"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("quilm_hostilesnow");
    std::string control = GlacierBasin(dir, c.grids);
    if (!c.from.empty()) {
      ASSERT_TRUE(Has(control, c.from)) << c.what;
      control = Replace(control, c.from, c.to);
    }
    control += c.more;
    const RunResult r = soil_basin::RunBasin(dir, control);
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output.substr(0, 3000);
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output.substr(0, 3000);
  }
}

}  // namespace
