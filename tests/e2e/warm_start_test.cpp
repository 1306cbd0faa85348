// A run that stops and is continued from its storage-content file and its state grids
// must go on exactly as the uninterrupted run: same statistics rows, same final state
// grids, same storage-content file, to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "network_basin.h"
#include "soil_basin.h"

using namespace network_basin;

namespace {

// The state grids are written at the stop date as binary doubles; `read` 1 reads them
// back together with the soil section.
std::string SoilSection(int read, int method) {
  std::string s = "[soil_model]\n1\n1440\n" + std::to_string(method) + " method\n";
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"}) s += std::string(g) + ".grd\n3\n";
  return s +
         "qd.grd\n0\nqi.grd\n0\npeak.grd\nqd.stat 2001\nqi.stat 2001\nqb.stat 2001\nqbb.stat 2001\nqg.stat 2001\n"
         "sb.stat 2001\nsuz.stat 2001\nsif.stat 2001\nsd.stat 2001\n"
         "1 3 codes\n0.05 0.05 m\n1e-7 1e-7 Tkorr\n1 1 Kkorr\n20 20 k_QD\n20 20 SHmax\n50 50 k_QI\n100 100 k_QBB\n"
         "0.1 0.1 alpha\n1 1 QBBini\n5 5 SUZini\n0.5 0.5 SDini\n10 10 Pgrenz\n0.5 0.5 Rrueck\n0.2 0.2 QDsnow\n" +
         std::to_string(read) + " read storage\nstate.txt\n\n";
}

// A channel long and slow enough to carry water from one day into the next.
const std::string kSlow = " (k=20, kf=50, Bm=5, Bf=50, Dm=1, Mm=30, Mf=10, I=0.001, L=20000, A=1)";

struct RunSpec {
  int first_day = 1, last_day = 20;
  int read = 0;                         // the soil model's start mode
  std::string soil_storage = "sb.asc";  // the soil moisture the run starts from
  int method = 2;
  bool snow = false;                                                   // the snow model with a glacier on
  bool balance = false;                                                // melt on days 1-3, then cold and dry to the end
  enum class Store { kNone, kReservoir, kLake } store = Store::kNone;  // SP 1 in the outlet's description
};

// Day d of 2004 counted from January 1 (the runs stay within January and February).
std::string Date(int d) {
  return d <= 31 ? "2004 1 " + std::to_string(d) + " 24 " : "2004 2 " + std::to_string(d - 31) + " 24 ";
}

// Snow falls on days 1-6 and 12-13 and melts in between and after; glacier ice lies on
// the second cell of subbasin 1 and on both cells of subbasin 2 (one half covered). The
// state grids of the cover are written at the stop date; `read` 1 reads them back.
std::string SnowSections(int read) {
  std::string s =
      "[snow_model]\n1\n1440\n1\n1\n1\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
      "rain.grd\n0\nrain.sta 2001\nsnow.grd\n0\nsnow.sta 2001\ndays.grd\n3\ndays.sta 2001\n"
      "age.grd\n3\nage.sta 2001\nalbedo.sta 2001\noutflow.grd\n0\noutflow.sta 2001\n"
      "melt.grd\n0\nmelt.sta 2001\nsolid.grd\n3\nliquid.grd\n3\nstorage.sta 2001\ntotal.grd\n3\n" +
      std::to_string(read) + "\n\n";
  return s +
         "[ice_firn]\n1\n6\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n3\n4\n2\n0\n0\n0\n"
         "firn.grd\n0\nfirn.sta 2001\nice.grd\n0\nice.sta 2001\nqglac.sta 2001\n\n";
}

// Subbasins 1 1 2 / 2 3 3; 3 flows into 2, 2 into 1. Rain falls on days 1-6 and 12-13.
std::string Control(const ScratchDir& dir, const RunSpec& spec) {
  std::vector<BasinGrid> grids;
  if (spec.snow)
    grids = {{"ice.asc", "ice_firn", "0 1 0.5\n1 0 0\n"},
             {"albedo.asc", "albedo", "0.2 0.2 0.2\n0.2 0.2 0.2\n"},
             {"landuse.asc", "landuse1", "1 1 1\n1 1 1\n"}};
  for (BasinGrid& g : SoilGrids("0 3600 86400\n90000 0 200000\n")) grids.push_back(g);
  grids.back().path = spec.soil_storage;  // the soil moisture
  grids.back().options += " writecode = 3 outname = sb_end.grd";
  std::string standard = WriteGrids(dir, grids);
  int count = static_cast<int>(grids.size()) + 1;
  const double rain[20] = {20, 35, 5, 0, 12, 3, 0, 0, 0, 0, 0, 40, 8, 0, 0, 0, 0, 0, 0, 0};
  std::string rows;
  for (int d = 1; d <= spec.last_day; ++d) {
    const std::string v = std::to_string(d <= 20 && !spec.balance ? rain[d - 1] : 0.0);
    rows += Date(d) + v + " " + v + "\n";
  }
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, rows));
  // An inflow into the outlet's description that changes from day to day [m3/s].
  std::string inflow = "inflow\nYY MM DD HH Q\n";
  for (int d = 1; d <= spec.last_day; ++d) inflow += Date(d) + std::to_string(d % 7 == 0 ? 0.02 : 0.001 * d) + "\n";
  WriteText(dir / "inflow.txt", inflow);
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.writecode = 0;
  p.statistics = "prec.stat 0";
  Period t;
  t.d1 = spec.first_day;
  t.d2 = spec.last_day <= 31 ? spec.last_day : spec.last_day - 31;
  t.m2 = spec.last_day <= 31 ? 1 : 2;
  std::vector<Interpolator> ips = {p};
  if (spec.snow) {
    const double temp[20] = {-3, -4, -2, -5, -3, -2, 5, 6, 4, 7, 3, -2, -1, 6, 8, 9, 7, 5, 8, 10};
    std::string day, night;
    for (int d = 1; d <= spec.last_day; ++d) {
      const int T = spec.balance ? (d <= 3 ? 8 : -10) : temp[d - 1];
      day += Date(d) + std::to_string(T) + " " + std::to_string(T - 1) + "\n";
      night += Date(d) + std::to_string(T - 3) + " " + std::to_string(T - 4) + "\n";
    }
    WriteText(dir / "temps.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, day));
    WriteText(dir / "nights.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, night));
    for (const char* n : {"temperature", "temperature_night"}) {
      Interpolator q = p;
      q.name = n;
      q.station_lines = {std::string(n) == "temperature" ? "temps.txt" : "nights.txt"};
      q.result = n;
      q.statistics = std::string(n) + ".stat 0";
      ips.push_back(q);
    }
  }
  std::string c = BasinControl(dir, ips, t);
  std::string lake_section;
  if (spec.store == RunSpec::Store::kLake) {  // after the basin's elevation model
    const LakeSetUp lake = WriteLake(dir, LakeCells{});
    standard += lake.grids;
    count += lake.count;
    lake_section = lake.section;
  }
  standard = "[standard_grids]\n" + std::to_string(count) + "\n" + standard;
  c = Replace(c, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n");
  c = Replace(c, "[standard_grids]\n1\n", standard);
  c = Replace(c, "[soil_table]\n0\n\n", "[soil_table]\n1\n1 loam 25 35 0.00001 300\n\n");
  c = Replace(c, "[soil_model]\n0\n1440\n\n", SoilSection(spec.read, spec.method));
  c = Replace(c, "[routing_model]\n0\n1440\n\n",
              "[routing_model]\n1\n1440\n1 1000 10 2\nqstat.txt 2001\nobs.txt\n1\n1 1\n0\n"
              "TG 1 (AE=0.06, AF=1) OL 2" +
                  kSlow + "\nZL 1 (mode=extern inflow.txt 1 5)" + kSlow +
                  (spec.store == RunSpec::Store::kNone
                       ? ""
                       : "\nSP 1 (file = res1.txt V0 = 3000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600)") +
                  "\nTG 2 (AE=0.04, AF=1) OL 3" + kSlow + "\n\n");
  if (spec.snow) c = Replace(c, "[snow_model]\n0\n1440\n\n", SnowSections(spec.read));
  // Q = 1e-6 W [m3/s], released on weekdays only (hourly sub-steps).
  if (spec.store != RunSpec::Store::kNone)
    c += "[abstraction_rule_reservoir_1]\n2\n0 0\n1e5 0.1\nWeekDays = 12345\nstart_hour = 0\nstop_hour = 24\n\n";
  return c + lake_section;
}

RunResult RunSpan(const ScratchDir& dir, const RunSpec& spec) {
  WriteText(dir / "run.ctl", Control(dir, spec));
  return RunQuilm(dir.path().string(), {"run.ctl"});
}

// The data rows of a statistics file (after its three header lines) up to any table.
std::vector<std::string> DataRows(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::string line;
  std::vector<std::string> rows;
  for (int k = 0; k < 3; ++k) std::getline(in, line);
  while (std::getline(in, line) && line.rfind("---", 0) != 0) rows.push_back(line);
  return rows;
}

std::vector<std::string> Tail(const std::vector<std::string>& rows, std::size_t n) {
  return rows.size() < n ? rows : std::vector<std::string>(rows.end() - static_cast<std::ptrdiff_t>(n), rows.end());
}

// The second half's statistics rows and final files against the whole run's.
void ExpectSameSecondHalf(const ScratchDir& whole, const ScratchDir& halves, std::initializer_list<const char*> stats,
                          std::initializer_list<const char*> files) {
  for (const char* stat : stats) {
    const auto a = Tail(DataRows(whole / stat), 10);
    const auto b = DataRows(halves / stat);
    ASSERT_EQ(b.size(), 10u) << stat;
    EXPECT_EQ(a, b) << stat;
  }
  for (const char* file : files) EXPECT_EQ(ReadText(whole / file), ReadText(halves / file)) << file;
}

// Runs the whole span in `whole`, then days 1-10 and, from their state, days 11-20 in
// `halves`: the storage-content file of day 10, the second half's spec and result.
struct Halves {
  std::string section;
  RunSpec second;
  RunResult result;
  bool ok = false;
};
Halves RunHalves(const ScratchDir& whole, const ScratchDir& halves, const RunSpec& spec) {
  Halves h;
  const RunResult all = RunSpan(whole, spec);
  EXPECT_EQ(all.exit_code, 0) << all.output;
  RunSpec first = spec;
  first.last_day = 10;
  const RunResult one = RunSpan(halves, first);
  EXPECT_EQ(one.exit_code, 0) << one.output;
  h.section = ReadText(halves / "state.txt");
  // The grids of day 10 are the start of the second half.
  h.second = spec;
  h.second.first_day = 11;
  h.second.read = 1;
  h.second.soil_storage = "sb_end.grd";
  h.result = RunSpan(halves, h.second);
  EXPECT_EQ(h.result.exit_code, 0) << h.result.output;
  h.ok = all.exit_code == 0 && one.exit_code == 0 && h.result.exit_code == 0;
  return h;
}

TEST(WarmStart, TwoHalvesGiveTheWholeRun) {
  ScratchDir whole, halves;
  const Halves h = RunHalves(whole, halves, {});
  ASSERT_TRUE(h.ok);
  const std::string& section = h.section;
  EXPECT_EQ(section.find("[routing_model]"), 0u) << section;
  EXPECT_TRUE(Has(section, "[soil_model]")) << section;

  ExpectSameSecondHalf(whole, halves,
                       {"qstat.txt", "qg.stat", "qd.stat", "qi.stat", "qb.stat", "qbb.stat", "sb.stat", "sd.stat",
                        "suz.stat", "sif.stat"},
                       {"state.txt", "sd.grd", "suz.grd", "sif.grd", "sbia.grd", "nfkia.grd", "ssp.grd", "sb_end.grd"});
  // The water in the channels at the end of day 10 flows out on day 11; the inflow
  // channel carries its own storage and sub-channel values.
  EXPECT_TRUE(Has(section, "(wqtab[local tributary 1].Qaus[subchannel 1][1..2])")) << section;
  EXPECT_TRUE(Has(section, "0 4 (tracer/flow index and external inflow)\n")) << section;
  EXPECT_TRUE(Has(section, "(wqtab[local tributary 2].Qaus[subchannel 1][1..2])")) << section;
}

// A reservoir and a lake (on the two cells of subbasin 1) carry their volume over: the
// second half releases, balances and levels as the whole run does.
TEST(WarmStart, ReservoirsAndLakesCarryTheirVolumeOver) {
  for (RunSpec::Store store : {RunSpec::Store::kReservoir, RunSpec::Store::kLake}) {
    const bool lake = store == RunSpec::Store::kLake;
    ScratchDir whole, halves;
    RunSpec spec;
    spec.store = store;
    const Halves h = RunHalves(whole, halves, spec);
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(Has(h.section, "1 (number of reservoirs)\n")) << h.section;
    EXPECT_TRUE(Has(h.section, " (reservoir 1)\n")) << h.section;
    ExpectSameSecondHalf(whole, halves, {"qstat.txt", "res1.txt"}, {"state.txt", "sb_end.grd"});
    if (lake) {
      EXPECT_EQ(ReadText(whole / "pond_end.asc"), ReadText(halves / "pond_end.asc"));
    }
    // Worth something only if the store held water on day 10 and released some after
    // (11 January 2004 is a Sunday: nothing; Monday releases).
    const auto rows = Rows(halves / "res1.txt");
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_GT(rows[0][2], 1000) << (lake ? "lake" : "reservoir");
    EXPECT_EQ(rows[0][6], 0) << (lake ? "lake" : "reservoir");
    EXPECT_GT(rows[1][6], 0) << (lake ? "lake" : "reservoir");
    EXPECT_EQ(rows[0][0] > 100, lake) << "the lake's level";

    // The storage file of another number of reservoirs stops the warm start.
    WriteText(halves / "state.txt", Replace(h.section, "1 (number of reservoirs)\n", "2 (number of reservoirs)\n"));
    const RunResult r = RunSpan(halves, h.second);
    EXPECT_EQ(r.exit_code, 71) << r.output;
    EXPECT_TRUE(Has(r.output, "error reading reservoir code in file state.txt")) << r.output;
  }
}

// The same with the snow cover and the glacier reservoirs carried over: the cover's state
// grids and the reservoirs in the storage-content file.
TEST(WarmStart, SnowAndGlacierCarryOver) {
  ScratchDir whole, halves;
  RunSpec spec;
  spec.snow = true;
  const Halves h = RunHalves(whole, halves, spec);
  ASSERT_TRUE(h.ok);
  const std::string& section = h.section;
  EXPECT_TRUE(Has(section, "[snow_model]\n3 (number of subasins)\n")) << section;
  EXPECT_FALSE(Has(h.result.output, "cold start")) << h.result.output;

  ExpectSameSecondHalf(
      whole, halves,
      {"qstat.txt", "qg.stat", "qd.stat", "sb.stat", "storage.sta", "outflow.sta", "melt.sta", "days.sta", "age.sta",
       "albedo.sta", "snow.sta", "rain.sta", "firn.sta", "ice.sta", "qglac.sta", "qglac_qsgl_.sta"},
      {"state.txt", "solid.grd", "liquid.grd", "total.grd", "days.grd", "age.grd", "sd.grd", "sb_end.grd"});
  // Worth something only if the day-10 state carries water: snow on the ground and in the
  // reservoirs, and ice melting later in the second half.
  EXPECT_FALSE(Has(section, "1\t0(TG code and Qsnow_slr value)")) << section;
  EXPECT_NE(DataRows(halves / "storage.sta").front(), DataRows(whole / "storage.sta").front());
  const auto melt = DataRows(halves / "ice.sta");
  EXPECT_NE(melt.front(), melt.back());
  // A state grid of the snow model that holds no finite number stops the warm start (the
  // grids are binary: a header of 12 doubles, then the cells; bytes 0xff are NaN both as
  // float and as double).
  for (const char* grid : {"solid.grd", "total.grd"}) {
    const std::string text = ReadText(halves / grid);
    ASSERT_GT(text.size(), 96u) << grid;
    WriteText(halves / grid, text.substr(0, 96) + std::string(text.size() - 96, '\xff'));
    const RunResult r = RunSpan(halves, h.second);
    EXPECT_EQ(r.exit_code, 22) << grid << "\n" << r.output;
    EXPECT_TRUE(
        Has(r.output, std::string("the state grid ") + grid + " holds no finite number (-nan) in row 1, column 1"))
        << r.output;
    WriteText(halves / grid, text);
  }
}

// Empty reservoirs at the start, three warm days of ice melt, then 57 cold dry days that
// empty them to rounding: what left the reservoirs is what the melt put in, subbasin by
// subbasin, as the statistics files give it (5 decimals a row).
TEST(WarmStart, GlacierReservoirsReturnTheirMelt) {
  ScratchDir dir;
  RunSpec spec;
  spec.snow = true;
  spec.balance = true;
  spec.last_day = 60;
  const RunResult r = RunSpan(dir, spec);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Column sums of the subbasins 1-3 over all rows.
  auto sums = [&](const char* stat) {
    std::vector<double> s(3, 0.0);
    const auto rows = DataRows(dir / stat);
    EXPECT_EQ(rows.size(), 60u) << stat;
    for (const std::string& row : rows) {
      std::istringstream f(row);
      double v[8] = {};
      for (double& x : v) f >> x;
      for (int k = 0; k < 3; ++k) s[static_cast<std::size_t>(k)] += v[4 + k];
    }
    return s;
  };
  const auto ice = sums("ice.sta"), firn = sums("firn.sta"), snow = sums("qglac_qsgl_.sta"), out = sums("qglac.sta");
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(out[k], ice[k] + firn[k] + snow[k], 1e-3) << "subbasin " << k + 1;
  EXPECT_GT(ice[0], 10);
  EXPECT_GT(ice[1], 10);
  EXPECT_EQ(out[2], 0);
}

}  // namespace

namespace {

// A storage-content file that no longer fits the run, or cannot be read, stops the warm
// start naming what and where; a state that cannot be written fails the run.
TEST(WarmStart, BrokenFilesAndFailedWrites) {
  ScratchDir dir;
  RunSpec cold;
  cold.last_day = 3;
  RunResult r = RunSpan(dir, cold);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string good = ReadText(dir / "state.txt");
  const std::size_t soil = good.find("[soil_model]");
  ASSERT_NE(soil, std::string::npos);
  const std::size_t last_value = good.rfind("(wqtab", good.rfind("(number of reservoirs)"));
  ASSERT_NE(last_value, std::string::npos);
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"another routing subbasin", Replace(good, "1 (routing subbasin", "4 (routing subbasin"),
       "error reading subbasin code in file state.txt (line 2)"},
      {"an unreadable number",
       Replace(good, "0 3 (tracer/flow index and tributary subbasin)\n",
               "0 3 (tracer/flow index and tributary subbasin)\n1.5x "),
       "error reading the storage content file state.txt: no readable number for a storage element in the "
       "section [routing_model] at line"},
      {"a routing section that ends early", good.substr(0, good.rfind('\n', last_value) + 1) + good.substr(soil),
       "state.txt: the section ends before a flood-plain share in the section [routing_model] at line"},
      {"no routing section", good.substr(soil), "error looking for the section routing_model in state.txt"},
      {"a soil section that ends early", good.substr(0, good.rfind('\n', good.find("(QD[3])")) + 1),
       "state.txt: the section ends before QD in the section [soil_model] at line"},
  };
  RunSpec warm;
  warm.first_day = 4;
  warm.last_day = 5;
  warm.read = 3;  // the sections alone
  for (const Case& c : cases) {
    WriteText(dir / "state.txt", c.text);
    r = RunSpan(dir, warm);
    EXPECT_EQ(r.exit_code, 71) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }

  // A file that cannot be created: every section is missing, and the run says so.
  std::string control = Control(dir, cold);
  control = Replace(control, "\nstate.txt\n", "\nno/such/folder/state.txt\n");
  WriteText(dir / "run.ctl", control);
  r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 73) << r.output;
  EXPECT_TRUE(Has(r.output, "couldn\xB4t open file \"no/such/folder/state.txt\"")) << r.output;
  EXPECT_TRUE(Has(r.output, "the storage content file no/such/folder/state.txt cannot be written")) << r.output;
}

}  // namespace

namespace {

// Without routing the soil model writes first: it starts the file anew, so a section
// left by an earlier run can never be read by the next warm start.
TEST(WarmStart, TheFirstSectionOfATeardownStartsTheFile) {
  ScratchDir dir;
  const std::string control = soil_basin::WriteBasin(dir);
  WriteText(dir / "storage.txt", "[soil_model]\n99 (number of subasins)\n\n");
  const RunResult r = soil_basin::RunBasin(dir, control);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string stored = ReadText(dir / "storage.txt");
  EXPECT_EQ(stored.rfind("[soil_model]\n3 (number of subasins)\n", 0), 0u) << stored;
  EXPECT_EQ(stored.find("[soil_model]", 1), std::string::npos) << stored;
}

}  // namespace

namespace {

// A storage-content file of the older layout: no last filled element on the sub-channel
// lines, the outlet's own sub-channel lines in place of the inflow channel's (labelled
// with the outlet's number), no soil line of mean deficit and delayed base flow. The
// warm start reads it, taking the missing values from the set-up.
TEST(WarmStart, FilesOfTheOlderLayout) {
  ScratchDir whole, halves;
  const Halves h = RunHalves(whole, halves, {});
  ASSERT_TRUE(h.ok);
  std::vector<std::string> lines;
  {
    std::istringstream in(h.section);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // The outlet's sub-channel lines (local tributary 1 of the first block).
  std::vector<std::string> outlet;
  for (const std::string& l : lines) {
    if (Has(l, "(number of reservoirs)")) break;
    if (Has(l, "[local tributary 1]")) outlet.push_back(l);
  }
  ASSERT_FALSE(outlet.empty());
  std::string older;
  bool first_block = true, outlet_written = false;
  for (std::string l : lines) {
    if (Has(l, "(number of reservoirs)")) first_block = false;
    if (Has(l, "(SD[")) continue;
    if (first_block && Has(l, "[local tributary 2]")) {
      if (!outlet_written) {
        for (const std::string& o : outlet) older += o + "\n";
        outlet_written = true;
      }
      continue;
    }
    older += l + "\n";
  }
  ASSERT_TRUE(outlet_written) << h.section;
  // "x n f.. (wqtab[..].qvzuq[subchannel s], last filled element and flood-plain part of ..)" to
  // "x (wqtab[..].qvzuq[subchannel s])".
  std::string dropped;
  std::istringstream in(older);
  for (std::string l; std::getline(in, l);) {
    const std::size_t tail = l.find(", last filled element");
    if (tail != std::string::npos) {
      const std::size_t first = l.find(' ');
      l = l.substr(0, first) + l.substr(l.find(" (", first), tail - l.find(" (", first)) + ")";
    }
    dropped += l + "\n";
  }
  ASSERT_FALSE(Has(dropped, "last filled")) << dropped;
  ASSERT_TRUE(Has(dropped, "].qvzuq[subchannel 1])\n")) << dropped;
  WriteText(halves / "state.txt", dropped);
  const RunResult r = RunSpan(halves, h.second);
  ASSERT_EQ(r.exit_code, 0) << dropped << r.output;
  const auto rows = DataRows(halves / "qstat.txt");
  EXPECT_EQ(rows.size(), 10u);
  for (const std::string& row : rows) EXPECT_FALSE(Has(row, "nan") || Has(row, "inf")) << row;
  // The values written again are the program's own layout.
  EXPECT_TRUE(Has(ReadText(halves / "state.txt"), ", last filled element and flood-plain part"))
      << ReadText(halves / "state.txt");
}

}  // namespace

namespace {

// The words of the line of `text` that holds `marker` (its first), or of the line below
// it, before the line's comment, with word `index` replaced by `value`.
std::string WithWord(const std::string& text, const std::string& marker, bool below, std::size_t index,
                     const std::string& value) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  const std::size_t begin = below ? text.find('\n', at) + 1 : text.rfind('\n', at) + 1;
  const std::size_t comment = std::min(text.find('(', begin), text.find('\n', begin));
  std::istringstream in(text.substr(begin, comment - begin));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (index >= words.size()) return text;
  words[index] = value;
  std::string line;
  for (const std::string& w : words) line += w + " ";
  if (text[comment] == '\n') line.pop_back();
  return text.substr(0, begin) + line + text.substr(comment);
}

// A state value of absurd size, finite though it is, would overflow in the warm run's first
// steps and reach its outputs as infinity: each stops the warm start naming the value,
// with the code of its reader (71 the storage-content file, 22 a state grid, 69 the soil
// moisture of a soil cell). The bound itself (1e12, reservoir volumes 1e15) is taken.
TEST(WarmStart, AbsurdStateValuesAreRefused) {
  ScratchDir whole, halves;
  RunSpec spec;
  spec.snow = true;
  spec.store = RunSpec::Store::kLake;
  const Halves h = RunHalves(whole, halves, spec);
  ASSERT_TRUE(h.ok);
  const std::string section = h.section;
  struct Case {
    const char* what;
    const char* file;    // the storage-content file (edited at `marker`) or a binary state grid
    const char* marker;  // the line's text (`+` in front: of the line above); empty: cell (1, 1) of the grid
    std::size_t word;
    const char* value;
    int code;
    std::string message;  // of a refusal (code not 0)
    int column = 1;       // of the grid cell in row 1 that is changed
  };
  const Case cases[] = {
      {"a channel outflow", "state.txt", "].Qaus[subchannel 1]", 0, "1e308", 71,
       "the value 1e+308 for a sub-channel outflow in the section [routing_model] at line"},
      {"a flood-plain outflow", "state.txt", "].qvzuq[subchannel 1]", 2, "-1e308", 71,
       "the value -1e+308 for a flood-plain outflow in the section [routing_model] at line"},
      {"a storage element", "state.txt", "+0 3 (tracer/flow index", 0, "1e308", 71,
       "the value 1e+308 for a storage element in the section [routing_model] at line"},
      {"a reservoir content", "state.txt", " (reservoir 1)", 0, "1e308", 71,
       "the value 1e+308 for a reservoir volume in the section [routing_model] at line"},
      {"a reservoir content beyond the volumes", "state.txt", " (reservoir 1)", 0, "2e15", 71,
       "the value 2e+15 for a reservoir volume in the section [routing_model] at line"},
      {"a zone sum", "state.txt", "(zoneFZT.n/.sx/", 1, "1e308", 71,
       "the value 1e+308 for a flow-time zone field in the section [soil_model] at line"},
      {"QD", "state.txt", "(QD[2])", 0, "1e308", 71, "the value 1e+308 for QD in the section [soil_model] at line"},
      {"the delayed base flow", "state.txt", "(SD[1] and QBB[1])", 1, "-1e300", 71,
       "the value -1e+300 for QBB in the section [soil_model] at line"},
      {"a glacier reservoir", "state.txt", "(TG code and Qice_slr value)", 1, "1e308", 71,
       "the value 1e+308 for a glacier reservoir content in the section [snow_model] at line"},
      {"QD at the bound", "state.txt", "(QD[2])", 0, "1e12", 0, ""},
      {"the deficit grid", "sd.grd", "", 0, "1e300", 22, "the state grid sd.grd holds 1e+300 in row 1, column 1"},
      {"the unsaturated zone grid", "suz.grd", "", 0, "1e300", 22,
       "the state grid suz.grd holds 1e+300 in row 1, column 1"},
      {"the interflow storage grid", "sif.grd", "", 0, "-1e300", 22,
       "the state grid sif.grd holds -1e+300 in row 1, column 1: a state value must be at most 1e+12 in magnitude"},
      {"the liquid water of the snow cover", "liquid.grd", "", 0, "1e300", 22,
       "the state grid liquid.grd holds 1e+300 in row 1, column 1"},
      // A cell all glacier (the ice grid's cell is 1), which the soil step passes over.
      {"the soil moisture", "sb_end.grd", "", 0, "1e300", 22,
       "the state grid sb_end.grd holds 1e+300 in row 1, column 2", 2},
  };
  for (const Case& c : cases) {
    std::string text;
    const std::string original = ReadText(halves / c.file);
    if (*c.marker == '\0') {
      ASSERT_GT(original.size(), 104u + 8 * (c.column - 1)) << c.file;
      const double v = std::strtod(c.value, nullptr);
      text = original;
      // The row's cell, behind 12 header doubles.
      std::memcpy(text.data() + 96 + 8 * (c.column - 1), &v, sizeof v);
    } else {
      const bool below = *c.marker == '+';
      text = WithWord(original, c.marker + (below ? 1 : 0), below, c.word, c.value);
    }
    ASSERT_NE(text, original) << c.what;
    WriteText(halves / c.file, text);
    const RunResult r = RunSpan(halves, h.second);
    WriteText(halves / c.file, original);
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    if (c.code != 0) {
      EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
      continue;
    }
    for (const char* out : {"qstat.txt", "res1.txt", "qglac.sta", "state.txt"}) {
      std::istringstream words(ReadText(halves / out));
      for (std::string w; words >> w;) {
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        EXPECT_TRUE(*end != '\0' || std::isfinite(v)) << c.what << ": " << out << " holds " << w;
      }
    }
  }

  // Ponds that are no number outside the lake (the lake's cells are row 1, columns 1-2):
  // the pond grid is state the run writes back, so every cell of it is checked.
  for (const char* v : {"nan", "inf"}) {
    WriteText(halves / "run.ctl", Control(halves, h.second));
    WriteText(halves / "pond.asc",
              Replace(ReadText(halves / "pond.asc"), "0 0 0\n0 0 0\n", std::string("0 0 0\n0 0 ") + v + "\n"));
    const RunResult r = RunQuilm(halves.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, 22) << v << "\n" << r.output;
    EXPECT_TRUE(
        Has(r.output, std::string("the state grid pond.asc holds no finite number (") + v + ") in row 2, column 3"))
        << v << "\n"
        << r.output;
  }
}

}  // namespace

namespace {

// A negative store or outflow in the routing section would be routed as it stands (a
// sub-channel outflow of -9.99e11 gave the outlet -2.47e9 mm): each stops the warm start
// with 71, naming the file, the line and the column of the value.
TEST(WarmStart, NegativeRoutingStatesAreRefused) {
  ScratchDir whole, halves;
  RunSpec spec;
  spec.store = RunSpec::Store::kReservoir;
  const Halves h = RunHalves(whole, halves, spec);
  ASSERT_TRUE(h.ok);
  const std::string original = ReadText(halves / "state.txt");
  struct Case {
    const char* what;
    const char* marker;  // the line's text (`+` in front: of the line below it)
    std::size_t word;
    const char* value;
    const char* message;
  } const cases[] = {
      {"a sub-channel outflow", "].Qaus[subchannel 1]", 0, "-9.99e11", "the value -9.99e+11 for a sub-channel outflow"},
      {"the outflow of a later sub-interval", "].Qaus[subchannel 1]", 1, "-1",
       "the value -1 for a sub-channel outflow"},
      {"a flood-plain outflow", "].qvzuq[subchannel 1]", 2, "-0.5", "the value -0.5 for a flood-plain outflow"},
      {"a storage element", "+0 3 (tracer/flow index", 1, "-1e-9", "the value -1e-09 for a storage element"},
      {"a reservoir volume", " (reservoir 1)", 0, "-1", "the value -1 for a reservoir volume"},
  };
  for (const Case& c : cases) {
    const bool below = *c.marker == '+';
    const std::string text = WithWord(original, c.marker + (below ? 1 : 0), below, c.word, c.value);
    ASSERT_NE(text, original) << c.what;
    // Line and column of the changed word.
    std::size_t at = text.find(below ? c.marker + 1 : c.marker);
    at = below ? text.find('\n', at) + 1 : text.rfind('\n', at) + 1;
    for (std::size_t w = 0; w < c.word; ++w) at = text.find(' ', at) + 1;
    const std::size_t line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
    const std::size_t column = at - text.rfind('\n', at - 1);
    WriteText(halves / "state.txt", text);
    const RunResult r = RunSpan(halves, h.second);
    EXPECT_EQ(r.exit_code, 71) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "error reading the storage content file state.txt: " + std::string(c.message) +
                                  " in the section [routing_model] at line " + std::to_string(line) + ", column " +
                                  std::to_string(column) + " is negative"))
        << c.what << "\n"
        << r.output;
  }
  WriteText(halves / "state.txt", original);
}

}  // namespace
