// Mistakes a new user makes when adapting the example to a basin of their own, each run
// through the binary on a tiny basin: none may give wrong numbers without a word. Each
// case names the warning the run must give (or the values it must produce).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "framework/diagnostic_log.h"
#include "network_basin.h"

// A namespace of its own: the unity build shares file-scope using-directives with the
// other files of the batch.
namespace common_mistakes {

using namespace network_basin;

// A precipitation interpolator (inverse distance weighting, radius 1000 m) over two
// stations with rain that differs from station to station.
Interpolator MistakeRain() {
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.statistics = "prec.stat 0";
  p.max_distance = 1000;
  p.lower = 0;
  p.lower_replacement = 0;
  return p;
}
const std::string kMistakeRainRows = "2004 1 1 24 4 8\n2004 1 2 24 2 6\n2004 1 3 24 10 20\n";

// A temperature interpolator (lower limit -60) over three stations for two days of `rows`.
std::string TwoDaysOfTemperature(const ScratchDir& dir, const std::string& rows) {
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}, {700, 200, 100}}, rows));
  Interpolator t;
  t.lower = -60;
  t.lower_replacement = -60;
  Period two;
  two.d2 = 2;
  return BasinControl(dir, {t}, two);
}

struct MistakeCase {
  const char* name;
  // Writes the inputs into the folder and returns the control text.
  std::function<std::string(const ScratchDir&)> make;
  std::vector<std::string> must_warn;     // each once, as the start of a warning
  std::vector<std::string> must_not_say;  // none of these
  // Further checks of the folder after the run (exit code 0).
  std::function<void(const ScratchDir&)> check = nullptr;
  // A refusal: the code, and the start of its FATAL message.
  int exit_code = 0;
  std::string must_stop = "";
  // Further parts of the warning or refusal (after a file path), each once.
  std::vector<std::string> also_say = {};
};

// The three-subbasin basin routed by `network` for three days, with the cells of one of
// its grids (file, variable) replaced by `cells` and read with `fillcode`.
std::string BasinWithCells(const ScratchDir& dir, const std::string& network, const std::string& file,
                           const std::string& variable, const std::string& cells, int fillcode = 0) {
  const std::string c = Basin(dir, 3, network);
  WriteText(dir / file, kHead + cells);
  return Replace(c, file + " " + variable + " fillcode = 0",
                 file + " " + variable + " fillcode = " + std::to_string(fillcode));
}

// An observed series at subbasin 1 of `days` days, every day `value`.
std::string ObservedSeries(int days, double value) {
  std::string rows = "YY MM DD HH Q1\n";
  for (int d = 1; d <= days; ++d) rows += "2004 1 " + std::to_string(d) + " 24 " + std::to_string(value) + "\n";
  return rows;
}

TEST(CommonMistakes, EachGivesItsWarningOrTheRightValues) {
  const std::string kNetwork = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel();
  const MistakeCase cases[] =
      {
          {"every station 100 km off, the interpolators' warnings off",
           [](const ScratchDir& dir) {
    WriteText(dir / "stations.txt", StationFile({{500, 100000, 0}, {600, 100300, 0}}, kMistakeRainRows));
    return BasinControl(dir, {MistakeRain()});
           },
           {"precipitation: in 3 of 3 steps up to 6 cells (18 cell steps in all) had no station within the search "
            "radius of 1000 m "
            "(first on 1.1.2004 24. h); the nearest station with a value lay 100000 m from one of them."},
           {"no station within the specified search radius!"},
           [](const ScratchDir& dir) {
    for (int day = 1; day <= 3; ++day) {
      const std::vector<double> cells = AsciiValues(dir / ("prec_2004010" + std::to_string(day) + ".024"));
      ASSERT_EQ(cells.size(), 6u);
      for (double v : cells) EXPECT_EQ(v, 0);  // no rain: what the mistake gives, now with its warning
    }
          }},
                    {"every station 100 km off, the interpolators' warnings on",
                     [](const ScratchDir& dir) {
    WriteText(dir / "stations.txt", StationFile({{500, 100000, 0}, {600, 100300, 0}}, kMistakeRainRows));
    return BasinControl(dir, {MistakeRain()}, {}, "1\n1\n0\n0\n");
                     },
                     {"precipitation: in 3 of 3 steps up to 6 cells (18 cell steps in all) had no station within the "
                      "search radius of 1000 m"},
                     {},
                     nullptr},
      {"one station out of range on one day only: the cells it leaves are counted",
       [](const ScratchDir& dir) {
    // Station 1 in the basin reports a gap on day 2; stations 2 and 3 are far off.
    WriteText(dir / "stations.txt", StationFile({{500, 100, 50}, {600, 100300, 0}, {600, 100600, 0}},
                                                "2004 1 1 24 4 8 9\n2004 1 2 24 -10000 6 7\n2004 1 3 24 10 20 30\n"));
    return BasinControl(dir, {MistakeRain()});
       },
       {"precipitation: in 1 of 3 steps up to 6 cells (6 cell steps in all) had no station within the search radius of "
        "1000 m "
        "(first on 2.1.2004 24. h)"},
       {},
       nullptr},
      {"a gap written as -9999 and as 9999 with nodata 9999 is no temperature",
       [](const ScratchDir& dir) { return TwoDaysOfTemperature(dir, "2004 1 1 24 -9999 5 5\n2004 1 2 24 5 9999 5\n"); },
       {},
       {"search radius"},
       [](const ScratchDir& dir) {
    // Every cell has the two stations that report 5, not a mean with -9999 clamped to -60.
    for (const char* file : {"temp_20040101.024", "temp_20040102.024"}) {
      const std::vector<double> cells = AsciiValues(dir / file);
      ASSERT_EQ(cells.size(), 6u) << file;
      for (double v : cells) EXPECT_EQ(v, 5) << file;
    }
    const auto stat = Rows(dir / "temp.stat");
    ASSERT_EQ(stat.size(), 2u);
    for (const auto& day : stat)
      for (double v : day) EXPECT_EQ(v, 5);
       }},
      {"ESRI headers in capitals with the centre of the lower left cell",
       [](const ScratchDir& dir) {
    WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, kMistakeRainRows));
    std::string c = BasinControl(dir, {MistakeRain()});
    // The zone grid sets the model's geometry, the elevation model must match it.
    WriteText(dir / "zones.asc",
              "NCOLS 3\r\nNROWS 2\r\nXLLCENTER 50\r\nYLLCENTER 50\r\nCELLSIZE 100\r\nNODATA_VALUE -9999\r\n"
              "1 1 2\r\n1 2 2\r\n");
    WriteText(
        dir / "dem.asc",
        "Ncols 3\nNrows 2\nXllcorner 0\nYllcorner 0\nCellsize 100\nNodata_value -9999\n500 600 700\n800 900 1000\n");
    return c;
       },
       {},
       {"could not recognise file format", "has not the specified grid measures"},
       [](const ScratchDir& dir) {
    const std::string grid = ReadText(dir / "prec_20040101.024");
    EXPECT_EQ(grid.rfind("ncols\t3\nnrows\t2\nxllcorner\t0\nyllcorner\t0\ncellsize\t100\n", 0), 0u)
        << grid.substr(0, 200);
      }},
      {"a subbasin left out of the routing descriptions",
       [](const ScratchDir& dir) { return Basin(dir, 3, "TG 1 (AE=0.06, AF=1) OL 2" + Channel()); },
       {"1 of 3 subbasins reach no outlet: no routing description in [routing_model] routes them or takes "
        "them as a tributary, so the routed discharge of no outlet holds their runoff: subbasin 3"},
       {},
       nullptr},
      {"a comment in the middle of a routing line cuts the tributary off",
       [](const ScratchDir& dir) {
    return Basin(dir, 3,
                 "TG 1 (AE=0.06, AF=1) # the outlet OL 2" + Channel() + "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel());
       },
       {"the routing descriptions in [routing_model] end in 2 outlets, so no routed discharge is that of the whole "
        "basin: outlet 1 takes subbasin 1; outlet 2 takes subbasins 2, 3"},
       {"reach no outlet"},
       nullptr},
      {"a whole network: no warning, the routed discharge in mm per step",
       [kNetwork](const ScratchDir& dir) { return Basin(dir, 3, kNetwork); },
       {},
       {"reach no outlet"},
       [](const ScratchDir& dir) {
    const std::string stat = ReadText(dir / "qstat.txt");
    EXPECT_TRUE(Has(stat,
                    "\nrouting_model_submodel:routed discharge [mm per subbasin] \tunit of the routed and "
                    "the observed discharge: mm per step (line 3 of [output_interval]: 0 mm per step, "
                    "1 m3/s)\n--\t"))
        << stat;
       }},
      {"the unit flag set: the statistics file says m3/s",
       [kNetwork](const ScratchDir& dir) {
    return Replace(Basin(dir, 3, kNetwork), "[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n1\n0\n1\n0\n");
       },
       {},
       {},
       [](const ScratchDir& dir) {
    const std::string stat = ReadText(dir / "qstat.txt");
    EXPECT_TRUE(Has(stat, "routed discharge [ m3 per sec ] \tunit of the routed and the observed discharge: m3/s"))
        << stat;
      }},
      {"a nodata cell in the topographic index that fillcode 0 leaves",
       [kNetwork](const ScratchDir& dir) {
    return BasinWithCells(dir, kNetwork, "topo.asc", "topographic_faktor", "6 -9999 5\n7 9 -9999\n");
       },
       {},
       {},
       nullptr,
       22,
       "the grid topographic_faktor (file ",
       {"topo.asc) holds the nodata value -9999 in 2 cells of the zone area where it is used, which its fillcode 0 "
        "leaves unfilled (fillcode 1 fills them from their neighbours, 2 with one value), so soil_model "
        "would read the nodata value as a number;",
        "the first such cell of the zone area is in row 1, column 2"}},
      {"the same cells with fillcode 1: filled from their neighbours, no refusal",
       [kNetwork](const ScratchDir& dir) {
    return BasinWithCells(dir, kNetwork, "topo.asc", "topographic_faktor", "6 -9999 5\n7 9 -9999\n", 1);
       },
       {},
       {"holds the nodata value"},
       nullptr},
      {"a nodata cell in the soil storage",
       [kNetwork](const ScratchDir& dir) {
    return BasinWithCells(dir, kNetwork, "sb.asc", "soil_storage", "0.5 0.5 0.5\n0.5 0.5 -9999\n");
       },
       {},
       {},
       nullptr,
       22,
       "the grid soil_storage (file ",
       {"sb.asc) holds the nodata value -9999 in 1 cell of the zone area where it is used",
        "the first such cell of the zone area is in row 2, column 3"}},
      {"a nodata cell of a lake's depth grid",
       [](const ScratchDir& dir) {
    LakeCells lake;
    lake.max_ponding = "3 -9999 0\n0 0 0\n";
    return LakeBasin(dir, 3,
                     "TG 1 (AE=0.06, AF=1) OL 2" + Channel() +
                         " SP 1 (file = lake1.txt V0 = 20000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)" +
                         "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel(),
                     "[abstraction_rule_reservoir_1]\n2\n0 0\n1e5 0.1\n\n\n\n", lake);
       },
       {},
       {},
       nullptr,
       22,
       "the grid max_ponding_storage (file ",
       {"maxpond.asc) holds the nodata value -9999 in 1 cell of the zone area where it is used",
        "the first such cell of the zone area is in row 1, column 2"}},
      {"a decimal comma in a routing key",
       [](const ScratchDir& dir) {
    return Basin(dir, 3,
                 "TG 1 (AE=0.06, AF=1) OL 2" + Replace(Channel(), "k=0.01,", "k=6,5,") + "\nTG 2 (AE=0.04, AF=1) OL 3" +
                     Channel());
       },
       {},
       {},
       nullptr,
       86,
       "routing description 1: the channel value at character 30 is \"6,5\", with a decimal comma: write it with a "
       "decimal point"},
      {"a temperature gap written as -999 and -99 with nodata 9999",
       [](const ScratchDir& dir) { return TwoDaysOfTemperature(dir, "2004 1 1 24 5 -999 5\n2004 1 2 24 5 5 -99\n"); },
       {"temperature: 2 station values lay outside the limits of results (-60 to 1000), so the results near them "
        "were clipped to the limits (first on 1.1.2004 24. h: station 2 of "},
       {},
       nullptr,
       0,
       "",
       {"stations.txt at x 300, y 0: -999). A gap in a station file of [temperature] is written as -9999 or less "
        "(its nodata value 9999), which leaves the station out of the step."}},
      {"an observed series in m3/s beside a routed discharge in mm per step",
       [kNetwork](const ScratchDir& dir) {
    WriteText(dir / "obs.txt", ObservedSeries(3, 1000));
    return Basin(dir, 3, kNetwork, "", "1\n1 1\n");
       },
       {"the observed discharge in "},
       {},
       nullptr,
       0,
       "",
       {"obs.txt and the routed discharge differ in their means of the run by more than a factor of 5 in 1 subbasin "
        "(1; subbasin 1: observed 1000, routed ",
        "): line 3 of [output_interval] is 0, so both are taken in mm per step (0 mm per step, 1 m3/s); an observed "
        "series in the other unit gives wrong efficiencies"}},
      };
  for (const MistakeCase& m : cases) {
    SCOPED_TRACE(m.name);
    ScratchDir dir;
    WriteText(dir / "run.ctl", m.make(dir));
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    ASSERT_EQ(r.exit_code, m.exit_code) << r.output;
    // The console shows a message without its level; the diagnostics file with it.
    const std::string diagnostics = ReadText(dir / "Quilm_Diag.xml");
    if (!m.must_stop.empty()) {
      EXPECT_EQ(CountInMessages(r.output, m.must_stop), 1) << m.must_stop << "\n" << r.output;
      EXPECT_EQ(CountInMessages(diagnostics, "<line level=\"0\" description= \"" + EscapeDiagnosticText(m.must_stop)),
                1)
          << m.must_stop << "\n"
          << diagnostics;
    }
    for (const std::string& s : m.also_say) {
      EXPECT_EQ(CountInMessages(r.output, s), 1) << s << "\n" << r.output;
      EXPECT_EQ(CountInMessages(diagnostics, EscapeDiagnosticText(s)), 1) << s << "\n" << diagnostics;
    }
    for (const std::string& s : m.must_warn) {
      EXPECT_EQ(CountInMessages(r.output, s), 1) << s << "\n" << r.output;
      EXPECT_EQ(CountInMessages(diagnostics, "<line level=\"2\" description= \"" + s), 1) << s << "\n" << diagnostics;
    }
    for (const std::string& s : m.must_not_say) EXPECT_FALSE(Has(r.output, s)) << s << "\n" << r.output;
    if (m.check) m.check(dir);
  }
}

// The per-cell lines stay with the switch, and the count is the same at any thread count.
// The console line of a run made by `make` with `threads` threads that starts with
// `prefix` (empty when there is none); the run's result in `r`.
std::string WarningWithThreads(const std::function<std::string(const ScratchDir&)>& make, const std::string& prefix,
                               const char* threads, RunResult& r) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", make(dir));
  {
    const ThreadCountOfRuns thread_count(threads);
    r = RunQuilm(dir.path().string(), {"run.ctl"});
  }
  const std::size_t at = r.output.find(prefix);
  return at == std::string::npos ? std::string() : r.output.substr(at, r.output.find('\n', at) - at);
}

TEST(CommonMistakes, OutOfRadiusCountsDoNotDependOnTheThreads) {
  std::string first;
  for (const char* threads : {"1", "4"}) {
    RunResult r;
    const std::string warning = WarningWithThreads(
        [](const ScratchDir& dir) {
      WriteText(dir / "stations.txt", StationFile({{500, 100000, 0}, {600, 100300, 0}}, kMistakeRainRows));
      return BasinControl(dir, {MistakeRain()}, {}, "1\n1\n0\n0\n");
        },
        "precipitation: in 3 of 3 steps", threads, r);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(CountInMessages(r.output, "no station within the specified search radius!"), 18) << r.output;
    ASSERT_FALSE(warning.empty()) << r.output;
    if (first.empty()) first = warning;
    EXPECT_EQ(warning, first);
  }
}

// The clipped station values are counted as the records are read, the same at any thread count.
TEST(CommonMistakes, ClippedStationValuesDoNotDependOnTheThreads) {
  std::string first;
  for (const char* threads : {"1", "4"}) {
    RunResult r;
    const std::string warning = WarningWithThreads(
        [](const ScratchDir& dir) {
      return TwoDaysOfTemperature(dir, "2004 1 1 24 -70 -999 5\n2004 1 2 24 5 5 -99\n");
        },
        "temperature: 3 station values lay outside the limits", threads, r);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_FALSE(warning.empty()) << r.output;
    EXPECT_TRUE(Has(warning, "(first on 1.1.2004 24. h: station 1 of ")) << warning;
    if (first.empty()) first = warning;
    EXPECT_EQ(warning, first);
  }
}

}  // namespace common_mistakes
