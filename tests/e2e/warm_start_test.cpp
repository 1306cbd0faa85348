// A run that stops and is continued from its storage-content file and its state grids
// must go on exactly as the uninterrupted run: same statistics rows, same final state
// grids, same storage-content file, to the last bit.
#include <gtest/gtest.h>

#include <sstream>

#include "meteo_basin.h"
#include "soil_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

const std::string kHead = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";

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
  int read = 0;                           // the soil model's start mode
  std::string soil_storage = "sb.asc";    // the soil moisture the run starts from
  int method = 2;
};

// Subbasins 1 1 2 / 2 3 3; 3 flows into 2, 2 into 1. Rain falls on days 1-6 and 12-13.
std::string Control(const ScratchDir& dir, const RunSpec& spec) {
  struct Grid {
    const char* file;
    const char* variable;
    const char* cells;
  } grids[] = {
      {"sub.asc", "zonegrid_soilmodel", "1 1 2\n2 3 3\n"},
      {"soil.asc", "soil_types", "1 1 1\n1 1 1\n"},
      {"root.asc", "root_depth1", "1 1 1\n1 1 1\n"},
      {"topo.asc", "topographic_faktor", "6 8 5\n7 9 3\n"},
      {"ft.asc", "flow_times", "0 3600 86400\n90000 0 200000\n"},
      {"k.asc", "hydraulic_conductivity", "1e-5 1e-5 1e-5\n1e-5 1e-5 1e-5\n"},
      {"sb.asc", "soil_storage", "0.5 0.5 0.5\n0.5 0.5 0.5\n"},
  };
  std::string standard = "[standard_grids]\n8\n";
  for (const Grid& g : grids) {
    WriteText(dir / g.file, kHead + g.cells);
    const bool moisture = std::string(g.variable) == "soil_storage";
    standard += (moisture ? spec.soil_storage : std::string(g.file)) + " " + g.variable + " fillcode = 0" +
                (moisture ? " writecode = 3 outname = sb_end.grd" : "") + "\n";
  }
  const double rain[20] = {20, 35, 5, 0, 12, 3, 0, 0, 0, 0, 0, 40, 8, 0, 0, 0, 0, 0, 0, 0};
  std::string rows;
  for (int d = 1; d <= 20; ++d) {
    const std::string v = std::to_string(rain[d - 1]);
    rows += "2004 1 " + std::to_string(d) + " 24 " + v + " " + v + "\n";
  }
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, rows));
  // An inflow into the outlet's description that changes from day to day [m3/s].
  std::string inflow = "inflow\nYY MM DD HH Q\n";
  for (int d = 1; d <= 20; ++d)
    inflow += "2004 1 " + std::to_string(d) + " 24 " + std::to_string(d % 7 == 0 ? 0.02 : 0.001 * d) + "\n";
  WriteText(dir / "inflow.txt", inflow);
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.writecode = 0;
  p.statistics = "prec.stat 0";
  Period t;
  t.d1 = spec.first_day;
  t.d2 = spec.last_day;
  std::string c = BasinControl(dir, {p}, t);
  c = Replace(c, "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n");
  c = Replace(c, "[standard_grids]\n1\n", standard);
  c = Replace(c, "[soil_table]\n0\n\n", "[soil_table]\n1\n1 loam 25 35 0.00001 300\n\n");
  c = Replace(c, "[soil_model]\n0\n1440\n\n", SoilSection(spec.read, spec.method));
  c = Replace(c, "[routing_model]\n0\n1440\n\n",
              "[routing_model]\n1\n1440\n1 1000 10 2\nqstat.txt 2001\nobs.txt\n1\n1 1\n0\n"
              "TG 1 (AE=0.06, AF=1) OL 2" + kSlow + "\nZL 1 (mode=extern inflow.txt 1 5)" + kSlow +
                  "\nTG 2 (AE=0.04, AF=1) OL 3" + kSlow + "\n\n");
  return c;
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

TEST(WarmStart, TwoHalvesGiveTheWholeRun) {
  ScratchDir whole, halves;
  RunResult r = RunSpan(whole, {});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  RunSpec first;
  first.last_day = 10;
  r = RunSpan(halves, first);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string section = ReadText(halves / "state.txt");
  EXPECT_EQ(section.find("[routing_model]"), 0u) << section;
  EXPECT_TRUE(Has(section, "[soil_model]")) << section;

  // The grids of day 10 are the start of the second half.
  RunSpec second;
  second.first_day = 11;
  second.read = 1;
  second.soil_storage = "sb_end.grd";
  r = RunSpan(halves, second);
  ASSERT_EQ(r.exit_code, 0) << r.output;

  for (const char* stat : {"qstat.txt", "qg.stat", "qd.stat", "qi.stat", "qb.stat", "qbb.stat", "sb.stat", "sd.stat",
                           "suz.stat", "sif.stat"}) {
    const auto a = Tail(DataRows(whole / stat), 10);
    const auto b = DataRows(halves / stat);
    ASSERT_EQ(b.size(), 10u) << stat;
    EXPECT_EQ(a, b) << stat;
  }
  for (const char* file : {"state.txt", "sd.grd", "suz.grd", "sif.grd", "sbia.grd", "nfkia.grd", "ssp.grd",
                           "sb_end.grd"})
    EXPECT_EQ(ReadText(whole / file), ReadText(halves / file)) << file;
  // The water in the channels at the end of day 10 flows out on day 11; the inflow
  // channel carries its own storage and sub-channel values.
  EXPECT_TRUE(Has(section, "(wqtab[local tributary 1].Qaus[subchannel 1][1..2])")) << section;
  EXPECT_TRUE(Has(section, "0 4 (tracer/flow index and external inflow)\n")) << section;
  EXPECT_TRUE(Has(section, "(wqtab[local tributary 2].Qaus[subchannel 1][1..2])")) << section;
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
      {"an unreadable number", Replace(good, "0 3 (tracer/flow index and tributary subbasin)\n",
                                       "0 3 (tracer/flow index and tributary subbasin)\n1.5x "),
       "error reading the storage content file state.txt: no readable number for a storage element in the "
       "section [routing_model] at line"},
      {"a routing section that ends early", good.substr(0, good.rfind('\n', last_value) + 1) + good.substr(soil),
       "state.txt: the section ends before a flood-plain share in the section [routing_model] at line"},
      {"no routing section", good.substr(soil), "error looking for the section routing_model in state.txt"},
      {"a soil section that ends early", good.substr(0, good.find("(QD[3])")),
       "state.txt: the section ends before SD in the section [soil_model] at line"},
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
