// The radiation correction and the evapotranspiration model through the binary: the
// section's refusals with their codes and texts (the console shows them without the
// level prefix), and a run of both models on a tiny
// basin with layered output and statistics files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "energy_snow/evapotranspiration_section.h"
#include "test_support.h"

using namespace testing_support;

namespace {

RunResult RunWithSection(const ScratchDir& dir, const std::string& section) {
  WriteText(dir / "run.ctl", Replace(MinimalSections(), "[evapotranspiration]\n0\n1440\n\n", section + "\n"));
  return RunQuilm(dir.path().string(), {"run.ctl"});
}

std::string Grid(const std::string& rows) {
  return "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" + rows;
}

// A control file for a meadow with every input of Penman-Monteith as a standard grid
// (landuse.asc, albedo.asc, temperature.asc, radiation.asc, one.asc as wind speed,
// half.asc as humidity and soil storage, nfk.asc), the radiation correction with shadow
// and temperature over 24 sub-intervals, and the ETP statistics of `statcode`. With
// `own_basin` the zone grid and the elevation model are zones.asc and dem.asc.
std::string PenmanControl(bool own_basin, const std::string& statcode) {
  const std::string data = QUILM_TEST_DATA;
  const std::string zones = own_basin ? std::string("zones.asc") : data + "/minimal_zones.asc";
  std::string s = Replace(MinimalSections(), "[landuse_table]\n0\n\n",
                          "[landuse_table]\n1\n10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 "
                          "1 2 3 1 0.01 0.02 0.03 0.01 0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n\n");
  s = Replace(s, "[soil_table]\n0\n\n", "[soil_table]\n1\n3 loam 25 35 0.00001 300\n\n");
  if (own_basin) {
    s = Replace(s, data + "/minimal_zones.asc\n\n[elevation_model]\n" + data + "/minimal_dem.asc",
                "zones.asc\n\n[elevation_model]\ndem.asc");
    s = Replace(s, "[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n");
  }
  s = Replace(s, "1\n" + data + "/minimal_zones.asc regression_regions 0\n",
              "9\n" + zones +
                  " regression_regions 0\nlanduse.asc landuse 0\nalbedo.asc albedo 0\n"
                  "temperature.asc temperature 0\nradiation.asc global_radiation 0\none.asc wind_speed 0\n"
                  "half.asc air_humidity 0\nhalf.asc soil_storage 0\nnfk.asc available_soil_moisture 0\n");
  s = Replace(s, "[radiation_correction]\n0\n1440\n\n",
              "[radiation_correction]\n1\n1440\n2\ntcorr.asc\n1\n2.0\nfactor.asc\n1\nshadow.asc\n0\n1\n24\n\n");
  SectionValues v;
  v.method = 1;
  v.etp = "etp.asc\n1\netp.txt " + statcode;
  return Replace(s, "[evapotranspiration]\n0\n1440\n\n", Section(v) + "\n");
}

}  // namespace

TEST(EvapotranspirationRun, RefusedSections) {
  struct Case {
    const char* what;
    void (*change)(SectionValues&);
    int code;
    const char* text;
  } cases[] = {
      {"HAMON on half days", [](SectionValues& v) { v.minutes = 720; }, 44,
       "for daily time steps or larger. The actual time step is less than 1440 min.\n"
       "actual parameters: method: 2, timestep: 720 minutes"},
      {"three PEC values", [](SectionValues& v) { v.pec = "0.1 0.2 0.3 three"; }, 45,
       "there have to be 12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in the control file."},
      {"fh values cut short", [](SectionValues& v) { v.fh = "1 1 1 1 1 1 1 1 1 1 1 end"; }, 45,
       "there have to be 12 (monthly) values for the fh-parameter for \nHAUDE-evaporation"},
      {"a word after the fh values", [](SectionValues& v) { v.fh += " fh"; }, 17,
       "fk - Coastfactor (WENDLING) for[evapotranspiration]"},
      {"Penman-Monteith without radiation", [](SectionValues& v) { v.method = 1; }, 46,
       "Evapotranspiration requires at least one of the following entities\n"
       "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2)."},
      {"HAUDE without humidity", [](SectionValues& v) { v.method = 4; }, 46,
       "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."},
      {"diffuse share too large", [](SectionValues& v) { v.a = "0.6 0.2 0.2 0"; }, 10,
       "fraction of diffuse radiation is too large: 0.6 (should be 0.05 ... 0.5)"},
      {"coefficient sum 1.02", [](SectionValues& v) { v.a = "0.25 0.5 0.27 0"; }, 10,
       " derzeitige Summe: 0.25 + 0.5 + 0.27 + 0 = 1.02"},
      {"sunshine polynomial without a root", [](SectionValues& v) { v.cs = "0.3 1 0 0"; }, 10,
       "No null point (root) was found between 0 and 1!\nCS[0]=0.3, CS[1]=1, CS[2]=0, CS[3]=0"},
      {"day share above 1", [](SectionValues& v) { v.day_share = "1.5 0"; }, 10, "read: amplitude_fraction_day: 1.5"},
      {"one number on the last line", [](SectionValues& v) { v.day_share = "0.6"; }, 10,
       "error reading fraction for temperature amplitude for day/night\nor the annual variability\n"},
      {"an unreadable radiation line", [](SectionValues& v) { v.a = "0.25 0.5 x"; }, 10,
       "error reading the parameters of the radiation model in [evapotranspiration]"},
      {"elevation scale 0", [](SectionValues& v) { v.method = 1, v.scale = "0"; }, 10,
       "must be greater than 0 m, read: 0"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    SectionValues v;
    c.change(v);
    const RunResult r = RunWithSection(dir, Section(v));
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.text)) << c.what << "\n" << r.output;
  }
}

// The standard grids of the Penman-Monteith runs on the 2 x 2 basin: a meadow, and
// every input constant.
namespace {
void WritePenmanGrids(const ScratchDir& dir) {
  WriteText(dir / "landuse.asc", Grid("10 10\n10 10\n"));
  WriteText(dir / "one.asc", Grid("1 1\n1 1\n"));
  WriteText(dir / "half.asc", Grid("0.5 0.5\n0.5 0.5\n"));
  WriteText(dir / "temperature.asc", Grid("15 15\n15 15\n"));
  WriteText(dir / "albedo.asc", Grid("0.5 0.5\n0.5 0.5\n"));
  WriteText(dir / "radiation.asc", Grid("3000 3000\n3000 3000\n"));
  WriteText(dir / "nfk.asc", Grid("100 100\n100 100\n"));
}
}  // namespace

TEST(EvapotranspirationRun, PenmanMonteithWithRadiationCorrection) {
  // A meadow on the 2 x 2 basin with every input as a standard grid; the radiation
  // correction derives slope and aspect; statistics of the basin for layers 0 and 1.
  ScratchDir dir;
  WritePenmanGrids(dir);
  WriteText(dir / "run.ctl", PenmanControl(false, "1001"));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* f : {"etp.asc", "etp_Layer_1.asc", "etp.txt", "etp_Layer_1.txt", "factor.asc", "tcorr.asc"})
    EXPECT_TRUE(fs::exists(dir / f)) << f << "\n" << r.output;
  EXPECT_TRUE(Has(ReadText(dir / "etp.txt"), "pot_transpiration0(Penman/Monteith)_")) << ReadText(dir / "etp.txt");
  EXPECT_TRUE(Has(ReadText(dir / "etp_Layer_1.txt"), "pot_transpiration1(Penman/Monteith)_"));
  // The basin's daily potential evapotranspiration: the last column of the last row.
  const std::string table = ReadText(dir / "etp.txt");
  const double etp = std::stod(table.substr(table.find_last_of('\t') + 1));
  EXPECT_GT(etp, 0.5) << table;
  EXPECT_LT(etp, 6.0) << table;
}

TEST(EvapotranspirationRun, SameFilesForOneAndFourThreads) {
  // A 150 x 150 basin (large enough for the parallel row loops) on a ridged terrain:
  // radiation correction with shadow and temperature, then Penman-Monteith.
  const int n = 150;
  auto grid = [&](auto value) {
    std::string s = "ncols " + std::to_string(n) + "\nnrows " + std::to_string(n) +
                    "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    for (int i = 1; i <= n; ++i) {
      for (int j = 1; j <= n; ++j) s += std::to_string(value(i, j)) + " ";
      s += "\n";
    }
    return s;
  };
  std::string outputs[2];
  const char* const files[] = {"factor.asc", "tcorr.asc", "etp_Layer_1.asc", "etp.asc", "etp.txt"};
  for (int k = 0; k < 2; ++k) {
    ScratchDir dir;
    WriteText(dir / "zones.asc", grid([](int i, int j) { return (i + j) % 7 == 0 && i < 3 ? -9999 : 1 + (i > 75); }));
    WriteText(dir / "dem.asc", grid([](int i, int j) { return 1000 + 400 * std::sin(i * 0.07) * std::cos(j * 0.05); }));
    WriteText(dir / "landuse.asc", grid([](int, int) { return 10; }));
    WriteText(dir / "albedo.asc", grid([](int i, int) { return 0.15 + 0.001 * i; }));
    WriteText(dir / "temperature.asc", grid([](int i, int j) { return 5 + 0.01 * (i - j); }));
    WriteText(dir / "radiation.asc", grid([](int i, int) { return 2500 + 3 * i; }));
    WriteText(dir / "one.asc", grid([](int, int) { return 1; }));
    WriteText(dir / "half.asc", grid([](int, int) { return 0.5; }));
    WriteText(dir / "nfk.asc", grid([](int, int) { return 100; }));
    WriteText(dir / "run.ctl", PenmanControl(true, "2001"));
    RunResult r;
    {
      const ThreadCountOfRuns threads(k == 0 ? "1" : "4");
      r = RunQuilm(dir.path().string(), {"run.ctl"});
    }
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* f : files) {
      ASSERT_TRUE(fs::exists(dir / f)) << f;
      outputs[k] += std::string(f) + "\n" + ReadText(dir / f);
    }
    // The factors vary over the ridges (shadowed, facing the sun, facing away).
    std::istringstream factors(ReadText(dir / "factor.asc"));
    std::set<std::string> distinct;
    for (std::string w; factors >> w;) distinct.insert(w);
    EXPECT_GT(distinct.size(), 100u);
    EXPECT_TRUE(distinct.count("0")) << "shadowed cells";
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(EvapotranspirationRun, HostileNumbersStopWithTheirValue) {
  // The Penman-Monteith run with the radiation correction above, with one section value
  // that is not a number, infinite or too large to keep the results finite; each stops
  // with code 10 and names the value. The unchanged run ends with finite outputs.
  ScratchDir dir;
  WritePenmanGrids(dir);
  const std::string base = PenmanControl(false, "0");
  const std::string correction =
      "[radiation_correction]\n1\n1440\n2\ntcorr.asc\n1\n2.0\nfactor.asc\n1\nshadow.asc\n0\n1\n24\n";
  struct Case {
    std::string from, to;  // a piece of the control file and its hostile form
    const char* text;      // what the message says (code 10 for all)
  } cases[] = {
      {correction, Replace(correction, "\n2.0\n", "\nnan\n"),
       "spreizfaktor for Tkorr for [radiation_correction] is nan"},
      {correction, Replace(correction, "\n2.0\n", "\ninf\n"),
       "spreizfaktor for Tkorr for [radiation_correction] is inf"},
      {correction, Replace(correction, "\n2.0\n", "\n1e308\n"),
       "spreizfaktor for Tkorr for [radiation_correction] is 1e+308"},
      {correction, Replace(correction, "\n24\n", "\n1000000\n"),
       "number of splittings for [radiation_correction] is 1000000; at most one sub-interval per minute of the time "
       "step (1440)"},
      {"\n0.25 0.5 0.25 0   # a0", "\nnan 0.5 0.25 0   # a0", "fraction of diffuse radiation is too small: nan"},
      {"\n0.25 0.5 0.25 0   # a0", "\n0.25 nan 0.25 0   # a0", " derzeitige Summe: 0.25 + nan + 0.25 + 0 = nan"},
      {"\n0.25 0.5 0.25 0   # a0", "\n0.25 inf -inf 0   # a0", " derzeitige Summe: 0.25 + inf + -inf + 0 = "},
      {"0.072 -0.808 1.749 -0.239", "0.072 -0.808 1.749 inf",
       "CS[3] of the sunshine duration in [evapotranspiration] must be a finite number, read: inf"},
      {"0.072 -0.808 1.749 -0.239", "nan -0.808 1.749 -0.239",
       "CS[0] of the sunshine duration in [evapotranspiration] must be a finite number, read: nan"},
      {"\n6 6 6 6 6 6 6 6 6 6 6 6\n", "\n6 6 6 6 6 6 6 6 6 6 6 1e308\n",
       "temperature amplitude of month 12 in [evapotranspiration] must be a number of at most 1e+06 in magnitude, "
       "read: 1e+308"},
      {"\n6 6 6 6 6 6 6 6 6 6 6 6\n", "\n6 nan 6 6 6 6 6 6 6 6 6 6\n",
       "temperature amplitude of month 2 in [evapotranspiration] must be a number of at most 1e+06 in magnitude, read: "
       "nan"},
      {"\n0.6 0.0\n", "\nnan 0.0\n", "read: amplitude_fraction_day: nan"},
      {"\n0.6 0.0\n", "\n0.6 inf\n",
       "annual variability of the day share of the temperature amplitude in [evapotranspiration] must be a number of "
       "at most 1e+06 in magnitude, read: inf"},
      {"\n0.6 0.0\n", "\n0.6 1e308\n", "read: 1e+308"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Has(base, c.from)) << c.from;
    WriteText(dir / "run.ctl", Replace(base, c.from, c.to));
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, 10) << c.to << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.text)) << c.to << "\n" << r.output;
  }
  WriteText(dir / "run.ctl", base);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* f : {"etp.asc", "factor.asc", "tcorr.asc"}) {
    const std::string text = ReadText(dir / f);
    EXPECT_FALSE(Has(text, "nan") || Has(text, "inf")) << f << "\n" << text;
  }
}

// The transmission of the clear sky is checked where a step uses it: Penman-Monteith, and
// WENDLING on a measured radiation with the radiation correction (the relative sunshine
// of the correction comes from the clear sky). WENDLING on a measured radiation without
// the correction takes the radiation as it stands, so "0 0" runs and gives the ETP of
// "0.7 0.05".
TEST(EvapotranspirationRun, TransmissionCheckedWhereItIsUsed) {
  ScratchDir dir;
  WritePenmanGrids(dir);
  const std::string penman = PenmanControl(false, "0");
  const std::string tau = "0.7 0.05   # tau";
  const std::string correction = "[radiation_correction]\n1\n1440\n";
  const std::string wendling = Replace(penman, "1  # method", "3  # method");
  const std::string plain = Replace(wendling, correction, "[radiation_correction]\n0\n1440\n");
  ASSERT_TRUE(Has(penman, tau) && Has(penman, correction) && wendling != penman && plain != wendling);
  struct Case {
    const char* what;
    std::string control, tau;
    int code;
  } const cases[] = {
      {"Penman-Monteith, transmission above 1 in winter", penman, "0.9 0.2", 10},
      {"Penman-Monteith, transmission 0", penman, "0 0", 10},
      {"WENDLING with the correction, transmission 0", wendling, "0 0", 10},
      {"WENDLING with the correction, transmission above 1", wendling, "0.9 0.2", 10},
      {"WENDLING without the correction, transmission 0", plain, "0 0", 0},
      {"WENDLING without the correction, transmission -1 3", plain, "-1 3", 0},
  };
  WriteText(dir / "run.ctl", plain);
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string reference = ReadText(dir / "etp.asc");
  for (const Case& c : cases) {
    WriteText(dir / "run.ctl", Replace(c.control, tau, c.tau + "   # tau"));
    r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    if (c.code != 0) {
      EXPECT_TRUE(Has(r.output,
                      "must lie in (0, 1] on every day of the year, read: tau0 = " + Replace(c.tau, " ", ", tau1 = ")))
          << c.what << "\n"
          << r.output;
    } else {
      EXPECT_EQ(ReadText(dir / "etp.asc"), reference) << c.what;
    }
  }
}
