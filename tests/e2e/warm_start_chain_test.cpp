// The example's full chain run as a chain of warm starts, each run starting from the
// state the one before left, against the same span run at once: every file the chain's
// runs write must hold what the continuous run writes, to the last bit, and the last
// run must leave the same state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "framework/ctrl_c.h"
#include "framework/modell_application.h"
#include "full_chain.h"
#include "signalled_run.h"

using namespace testing_support;

namespace {

// Grids of the example that every run reads from the example's folder; the warm runs
// take them from one folder up (their files are read through the initial-state folder).
const char* const kChainStaticGrids[] = {"dem.asc",
                                         "landuse.asc",
                                         "soil.asc",
                                         "regions.asc",
                                         "albedo.asc",
                                         "subbasins.asc",
                                         "topographic_index.asc",
                                         "flow_times.asc",
                                         "ice_firn.asc",
                                         "lake_codes.asc",
                                         "max_ponding_storage.asc"};

// The example's control text with its model time replaced, writing into `out`/ and, when
// `state` is given, starting warm from the state left in `state`/. Every run writes the
// state grids at its end as binary doubles; the channels have no warm-up.
std::string ChainRunControl(std::string text, const std::string& model_time, const std::string& out,
                            const std::string& state) {
  auto edit = [&](const std::string& from, const std::string& to) {
    EXPECT_TRUE(Has(text, from)) << from;
    text = Replace(text, from, to);
  };
  const std::size_t at = text.find("[model_time]\n");
  const std::size_t end = text.find("\n\n", at);
  EXPECT_NE(end, std::string::npos);
  text = text.substr(0, at) + model_time + text.substr(end + 1);
  const std::size_t dir = text.find("$set $outdir = ");
  text = text.substr(0, dir) + "$set $outdir = " + out + "/" + text.substr(text.find('\n', dir));
  edit("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n");
  for (const char* g : {"days", "age", "sbia", "nfkia"}) edit(std::string(g) + "\n0\n", std::string(g) + "\n3\n");
  for (const char* code : {"writecode = 6 ", "writecode = 3"})
    if (Has(text, std::string("defaultValue = 0.5 ") + code))
      edit(std::string("defaultValue = 0.5 ") + code, "defaultValue = 0.5 writecode = 3 ");
  edit("ponding_storage.asc ponding_storage_top fillcode = 0",
       "ponding_storage.asc ponding_storage_top fillcode = 0 writecode = 3");
  for (const char* warm_up : {"\n30      # the first month warms up\n", "\n24      # the first day warms up\n"})
    if (Has(text, warm_up)) text = Replace(text, warm_up, "\n0\n");
  if (state.empty()) return text;
  edit("DefaultOutputDirectory = $outdir\n",
       "DefaultOutputDirectory = $outdir\nInitialStateDirectory = " + state + "/\n");
  for (const char* grid : kChainStaticGrids) edit("\n" + std::string(grid) + " ", "\n../" + std::string(grid) + " ");
  edit("soil_storage.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5",
       "soil_storage.asc soil_storage fillcode = 0");
  edit("\n0       # cold start\n", "\n1\n");
  edit("\n0.5\n0\n\n[infiltration_model]", "\n0.5\n1\n\n[infiltration_model]");
  edit("total\n3\n0\n", "total\n3\n1\n");
  return text;
}

std::string ModelTime(const std::string& from, const std::string& to) { return "[model_time]\n" + from + to; }

// The rows of a statistics file or table by their date (year, month, day, hour).
std::map<std::string, std::string> DatedRows(const std::string& text) {
  std::map<std::string, std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    int year = 0, month = 0, day = 0, hour = 0;
    if (f >> year >> month >> day >> hour && year == 2004)
      rows[std::to_string(month) + " " + std::to_string(day) + " " + std::to_string(hour)] = line;
  }
  return rows;
}

// Files that belong to a run as a whole, not to its steps or its end: sums, means and the
// peak over the run, and the vegetation grids of the run's start date with the capacity
// the set-up derives from its root depths.
bool OfTheWholeRun(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  if (ext == ".sum" || ext == ".mit" || ext == ".$fk" || name == "peak") return true;
  for (const char* start : {"RoughnessLength", "SurfaceCanopyResistance", "SurfaceEvaporationResistance",
                            "SurfaceIntercepResistance", "leaf_area_index", "vegetation_coverage_degree", "root_depth"})
    if (name.rfind(start, 0) == 0) return true;
  return false;
}

// Runs `base` continuously over [times.front(), times.back()] and as a chain cut after
// each inner time; each time is "hour\nday\nmonth\nyear\n" of a step, `next` the step
// after it. Compares every file of the chain's runs with the continuous run's.
void ExpectChainContinues(const std::string& base, const std::vector<std::string>& times,
                          const std::vector<std::string>& next,
                          const std::function<void(const fs::path&)>& prepare = {}) {
  ScratchDir dir("quilm_chain");
  full_chain::CopyInputs(dir.path());
  if (prepare) prepare(dir.path());
  const std::string text = ReadText(dir / base);
  WriteText(dir / "whole.ctl", ChainRunControl(text, ModelTime(times.front(), times.back()), "out_whole", ""));
  fs::create_directories(dir.path() / "out_whole");
  RunResult r = RunQuilm(dir.path().string(), {"whole.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  const auto whole = full_chain::Files(dir.path() / "out_whole");
  const std::size_t runs = times.size() - 1;
  for (std::size_t k = 0; k < runs; ++k) {
    const std::string out = "out_" + std::to_string(k);
    fs::create_directories(dir.path() / out);
    const std::string from = k == 0 ? times.front() : next[k - 1];
    WriteText(dir / "run.ctl",
              ChainRunControl(text, ModelTime(from, times[k + 1]), out, k == 0 ? "" : "out_" + std::to_string(k - 1)));
    r = RunQuilm(dir.path().string(), {"run.ctl"});
    ASSERT_EQ(r.exit_code, 0) << out << "\n" << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    if (k > 0) {
      EXPECT_FALSE(Has(r.output, "in evapotranspiration model:")) << r.output;
      EXPECT_FALSE(Has(r.output, "(a state written before it was kept)")) << r.output;
    }
    const bool last = k + 1 == runs;
    int compared = 0;
    for (const auto& [name, bytes] : full_chain::Files(dir.path() / out)) {
      const auto it = whole.find(name);
      ASSERT_NE(it, whole.end()) << out << ": " << name;
      const std::string ext = fs::path(name).extension().string();
      if ((ext == ".stat" || ext == ".txt") && name != "storage.txt") {
        const auto rows = DatedRows(bytes), all = DatedRows(it->second);
        for (const auto& [date, row] : rows) {
          const auto w = all.find(date);
          ASSERT_NE(w, all.end()) << out << ": " << name << " " << date;
          EXPECT_EQ(row, w->second) << out << ": " << name << " on " << date;
        }
        ++compared;
      } else if (!OfTheWholeRun(name) && (last || (Has(name, "_2004") && std::isdigit(name.back())))) {
        // Dated grids of every run; the end state (grids, storage-content file) of the last.
        EXPECT_TRUE(bytes == it->second) << out << ": " << name << " differs from the continuous run's";
        ++compared;
      }
    }
    EXPECT_GT(compared, 40) << out;
  }
  // The state carries the sunshine of the last day.
  const std::string state = ReadText((dir.path() / ("out_" + std::to_string(runs - 1)) / "storage.txt").string());
  EXPECT_TRUE(Has(state, "[evapotranspiration_model]\n")) << state;
}

// Daily steps, cut at a month end and in the middle of a month, with snow on the ground
// and the glacier at every cut.
TEST(WarmStartChain, DailyRunsCutAtAMonthEndAndMidMonthGiveTheContinuousRun) {
  ExpectChainContinues("year.ctl", {"24\n1\n1\n2004\n", "24\n31\n1\n2004\n", "24\n14\n2\n2004\n", "24\n29\n2\n2004\n"},
                       {"24\n1\n2\n2004\n", "24\n15\n2\n2004\n"});
}

// Hourly steps, cut at midnight, at noon and at 23 h: the day in progress (its sunshine
// so far, the soil storage of the last soil step, the snow's albedo) and the vegetation of
// the last day end go on as in the continuous run.
TEST(WarmStartChain, HourlyRunsCutAtMidnightNoonAnd23hGiveTheContinuousRun) {
  ExpectChainContinues(
      "week.ctl", {"1\n1\n4\n2004\n", "24\n1\n4\n2004\n", "12\n2\n4\n2004\n", "23\n3\n4\n2004\n", "24\n4\n4\n2004\n"},
      {"1\n2\n4\n2004\n", "13\n2\n4\n2004\n", "24\n3\n4\n2004\n"});
}

// The example's hourly station and observed files moved two days back, so that they run
// from 30 March to 5 April 2004.
void MoveHourlyDatesIntoMarch(const fs::path& dir) {
  for (const char* name : {"hourly_temperature.txt", "hourly_precipitation.txt", "hourly_air_humidity.txt",
                           "hourly_wind_speed.txt", "hourly_global_radiation.txt", "hourly_observed.txt"}) {
    std::istringstream in(ReadText((dir / name).string()));
    std::string moved;
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      int year = 0, month = 0, day = 0;
      std::string rest;
      if (f >> year >> month >> day && year == 2004 && month == 4) {
        std::getline(f, rest);
        line = day <= 2 ? "2004 3 " + std::to_string(29 + day) + rest : "2004 4 " + std::to_string(day - 2) + rest;
      }
      moved += line + "\n";
    }
    WriteText((dir / name).string(), moved);
  }
}

// Hourly steps cut at the end of March: the month's change (the monthly values of the
// land use, the month's files) goes on as in the continuous run.
TEST(WarmStartChain, HourlyRunCutAtAMonthEndGivesTheContinuousRun) {
  ExpectChainContinues("week.ctl", {"1\n30\n3\n2004\n", "24\n31\n3\n2004\n", "24\n1\n4\n2004\n"}, {"1\n1\n4\n2004\n"},
                       MoveHourlyDatesIntoMarch);
}

// The example's hourly week with the radiation correction recomputed every 3rd step.
void RecomputeRadiationEveryThirdStep(const fs::path& dir) {
  const std::string text = ReadText((dir / "week.ctl").string());
  ASSERT_TRUE(Has(text, "\n1       # recomputed every step\n"));
  WriteText((dir / "week.ctl").string(), Replace(text, "\n1       # recomputed every step\n", "\n3\n"));
}

// Hourly steps cut between two recomputations of the radiation correction (at 11 h and
// 17 h, the second step after one): the next run reuses the factors, the slope radiation
// and the temperature's exposure offset of the last recomputation, and recomputes when
// the continuous run does.
TEST(WarmStartChain, HourlyRunsCutBetweenRecomputationsOfTheRadiationCorrectionGiveTheContinuousRun) {
  ExpectChainContinues("week.ctl", {"1\n1\n4\n2004\n", "11\n1\n4\n2004\n", "17\n1\n4\n2004\n", "24\n1\n4\n2004\n"},
                       {"12\n1\n4\n2004\n", "18\n1\n4\n2004\n"}, RecomputeRadiationEveryThirdStep);
}

// A state without the radiation correction's section (an earlier release) starts with a
// warning and recomputes at its first step; so does one whose grids are gone.
TEST(WarmStartChain, StateWithoutTheRadiationCorrectionRecomputesAtTheFirstStep) {
  ScratchDir dir("quilm_chain_radiation");
  full_chain::CopyInputs(dir.path());
  RecomputeRadiationEveryThirdStep(dir.path());
  const std::string text = ReadText(dir / "week.ctl");
  fs::create_directories(dir.path() / "out_0");
  fs::create_directories(dir.path() / "out_1");
  WriteText(dir / "morning.ctl", ChainRunControl(text, ModelTime("1\n1\n4\n2004\n", "11\n1\n4\n2004\n"), "out_0", ""));
  WriteText(dir / "noon.ctl",
            ChainRunControl(text, ModelTime("12\n1\n4\n2004\n", "12\n1\n4\n2004\n"), "out_1", "out_0"));
  RunResult r = RunQuilm(dir.path().string(), {"morning.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  const std::string state = ReadText(dir / "out_0/storage.txt");
  const std::size_t at = state.find("[radiation_correction]\n2 (steps since the last recomputation");
  ASSERT_NE(at, std::string::npos) << state;
  const char* const warning =
      "in radiation correction: the factors are recomputed at the first step, as in a cold start";
  struct Case {
    const char* grid;  // removed from the state, or none: the section is removed
    std::string message;
  };
  for (const Case& c : {Case{"exposure_offset",
                             "in radiation correction: the state grid out_0/exposure_offset of "
                             "[radiation_correction] in out_0/storage.txt is missing"},
                        Case{nullptr,
                             "in radiation correction: [radiation_correction] not found in storage content "
                             "file out_0/storage.txt (a state written before it was kept)"}}) {
    if (c.grid)
      ASSERT_TRUE(fs::remove(dir.path() / "out_0" / c.grid));
    else
      WriteText(dir / "out_0/storage.txt", state.substr(0, at) + state.substr(state.find("\n\n", at) + 2));
    r = RunQuilm(dir.path().string(), {"noon.ctl"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
    EXPECT_TRUE(Has(r.output, warning)) << r.output;
  }
}

// A storage-content file without the glacier reservoirs' section holds no whole state (a
// torn or mixed file): a warm start whose snow model reads the section stops, naming the
// file and the section; the start modes that read no section of the snow model go on.
TEST(WarmStartChain, AStateWithoutTheSnowSectionIsRefusedWhereTheSnowModelReadsIt) {
  ScratchDir dir("quilm_chain_no_snow");
  full_chain::CopyInputs(dir.path());
  const std::string text = ReadText(dir / "week.ctl");
  for (const char* out : {"out_0", "out_1"}) fs::create_directories(dir.path() / out);
  WriteText(dir / "morning.ctl", ChainRunControl(text, ModelTime("1\n1\n4\n2004\n", "11\n1\n4\n2004\n"), "out_0", ""));
  RunResult r = RunQuilm(dir.path().string(), {"morning.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  const std::string state = ReadText(dir / "out_0/storage.txt");
  const std::size_t at = state.find("[snow_model]\n");
  ASSERT_NE(at, std::string::npos) << state;
  WriteText(dir / "out_0/storage.txt", state.substr(0, at) + state.substr(state.find("\n\n", at) + 2));
  const std::string noon = ChainRunControl(text, ModelTime("12\n1\n4\n2004\n", "12\n1\n4\n2004\n"), "out_1", "out_0");
  ASSERT_TRUE(Has(noon, "\n1\nstorage.txt\n"));
  const struct {
    const char* mode;
    int code;
  } cases[] = {{"1", 71}, {"3", 71}, {"2", 0}, {"4", 0}};
  for (const auto& c : cases) {
    WriteText(dir / "noon.ctl", Replace(noon, "\n1\nstorage.txt\n", std::string("\n") + c.mode + "\nstorage.txt\n"));
    r = RunQuilm(dir.path().string(), {"noon.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << "mode " << c.mode << "\n" << r.output;
    EXPECT_EQ(Has(r.output,
                  "the storage content file out_0/storage.txt has no section [snow_model], which the "
                  "warm start of snow_model reads"),
              c.code != 0)
        << "mode " << c.mode << "\n"
        << r.output;
  }
}

// A run of the example's spring stopped by SIGTERM in the middle of May, with the soil
// storage written only at month ends (the example's own write code), then continued from
// its state: the state carries the soil storage of its own end, so the warm run, pointed
// at the newest month-end grid as a user would, says which one it takes and goes on as
// the continuous run does, to the last bit of every file and of the next state.
TEST(WarmStartChain, ARunStoppedMidMonthByASignalContinuesFromTheSoilStorageOfItsEnd) {
  ScratchDir dir("quilm_chain_sigterm");
  full_chain::CopyInputs(dir.path());
  const std::string text = ReadText(dir / "year.ctl");
  const std::string line = "\nsoil_storage.asc soil_storage fillcode = 0 ";
  const auto month_ends = [&](std::string control, const std::string& from, const std::string& to) {
    EXPECT_TRUE(Has(control, line + from)) << from;
    return Replace(control, line + from, to);
  };
  const std::string period = ModelTime("24\n1\n4\n2004\n", "24\n31\n5\n2004\n");
  const std::string cold_line = "readcode = 0 defaultValue = 0.5 writecode = ";
  for (const char* out : {"out_whole", "out_0", "out_1"}) fs::create_directories(dir.path() / out);
  WriteText(dir / "whole.ctl",
            month_ends(ChainRunControl(text, period, "out_whole", ""), cold_line + "3 ", line + cold_line + "6 "));
  RunResult r = RunQuilm(dir.path().string(), {"whole.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  WriteText(dir / "stopped.ctl",
            month_ends(ChainRunControl(text, period, "out_0", ""), cold_line + "3 ", line + cold_line + "6 "));
  const signalled_run::SignalledRun stopped = signalled_run::RunAndSignal(
      dir.path().string(), "stopped.ctl", "15.5.2004 24. h", [](pid_t pid, int, int) { kill(pid, SIGTERM); });
  ASSERT_EQ(stopped.exit_code, 96) << stopped.output.substr(stopped.output.size() > 3000 ? stopped.output.size() - 3000
                                                                                         : 0);
  int year = 0, month = 0, day = 0, hour = 0;
  std::istringstream end(ReadText(dir / "out_0/.quilmrun_state_end"));
  std::string head;
  std::getline(end, head);
  ASSERT_TRUE(end >> head >> head >> year >> month >> day >> hour);
  ASSERT_EQ(month, 5);
  ASSERT_LT(day, 30) << "the signal must stop the run in the month";
  ASSERT_TRUE(fs::exists(dir / "out_0/soil_storage_20040430.024"));
  ASSERT_FALSE(fs::exists(dir / "out_0/soil_storage_20040531.024"));
  const std::string next = "24\n" + std::to_string(day + 1) + "\n5\n2004\n";
  WriteText(dir / "warm.ctl",
            month_ends(ChainRunControl(text, ModelTime(next, "24\n31\n5\n2004\n"), "out_1", "out_0"), "writecode = 3 ",
                       "\nsoil_storage_20040430.024 soil_storage fillcode = 0 writecode = 6 "));
  r = RunQuilm(dir.path().string(), {"warm.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  EXPECT_TRUE(Has(r.output,
                  "in soil model: the soil storage grid soil_storage_20040430.024 is that of "
                  "30.4.2004 24. h, but the state of out_0/storage.txt ends with " +
                      std::to_string(day) +
                      ".5.2004 24. h: the run takes the soil storage of the state's "
                      "end from out_0/soil_storage"))
      << r.output;
  // The warm run's month-end grids are named after the grid it read.
  const std::string renamed = "soil_storage_20040430_";
  const auto whole = full_chain::Files(dir.path() / "out_whole");
  int compared = 0;
  for (const auto& [file, bytes] : full_chain::Files(dir.path() / "out_1")) {
    const std::string name = file.rfind(renamed, 0) == 0 ? "soil_storage_" + file.substr(renamed.size()) : file;
    const auto it = whole.find(name);
    ASSERT_NE(it, whole.end()) << name;
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".stat" || ext == ".txt") {
      if (name == "storage.txt") {
        EXPECT_TRUE(bytes == it->second) << name;
      } else {
        const auto all = DatedRows(it->second);
        for (const auto& [date, row] : DatedRows(bytes)) {
          const auto w = all.find(date);
          ASSERT_NE(w, all.end()) << name << " " << date;
          EXPECT_EQ(row, w->second) << name << " on " << date;
        }
      }
    } else if (!OfTheWholeRun(name)) {
      EXPECT_TRUE(bytes == it->second) << name << " differs from the continuous run's";
    }
    ++compared;
  }
  EXPECT_GT(compared, 40);
  EXPECT_TRUE(whole.count("soil_storage_20040531.024"));
}

// The example's year with root depths that change through the spring (meadow 0.5 to
// 1.5 m, forest 1 to 2 m, from day 1 to day 200).
void GrowRootsInSpring(const fs::path& dir) {
  std::string text = ReadText((dir / "year.ctl").string());
  const std::string meadow = "VCF = 0.5 0.6 0.7 0.6; RootDepth = 1 1 1 1;",
                    forest = "VCF = 0.7 0.8 0.9 0.8; RootDepth = 1 1 1 1;";
  ASSERT_TRUE(Has(text, meadow) && Has(text, forest));
  text = Replace(text, meadow, "VCF = 0.5 0.6 0.7 0.6; RootDepth = 0.5 0.8 1.5 1;");
  WriteText((dir / "year.ctl").string(), Replace(text, forest, "VCF = 0.7 0.8 0.9 0.8; RootDepth = 1 1.4 2 1;"));
}

// Daily steps cut while the roots grow: the capacity the vegetation update rescaled day by
// day, and the root depths it rescales from at the next day end, go on as in the
// continuous run.
TEST(WarmStartChain, DailyRunsCutWhileTheRootsGrowGiveTheContinuousRun) {
  ExpectChainContinues("year.ctl", {"24\n1\n4\n2004\n", "24\n10\n4\n2004\n", "24\n20\n4\n2004\n"},
                       {"24\n11\n4\n2004\n"}, GrowRootsInSpring);
}

// Hourly steps cut at noon: the second run carries the day's summed sunshine and its
// daylight steps, so the mean relative sunshine of the day that the night steps take
// ("SSDTemp", written beside the storage-content file at the end) is the continuous
// run's. A state written before the sunshine was kept starts with a warning, from the
// cold value.
TEST(WarmStartChain, HourlyRunCutAtNoonCarriesTheSunshineOfTheDay) {
  ScratchDir dir("quilm_chain_hourly");
  full_chain::CopyInputs(dir.path());
  const std::string text = ReadText(dir / "week.ctl");
  const std::string start = "1\n1\n4\n2004\n", noon = "12\n2\n4\n2004\n", after = "13\n2\n4\n2004\n",
                    dusk = "23\n2\n4\n2004\n";
  struct ChainRun {
    const char* control;
    std::string from, to, out, state;
  };
  for (const ChainRun& c :
       {ChainRun{"whole.ctl", start, dusk, "out_whole", ""}, ChainRun{"morning.ctl", start, noon, "out_0", ""},
        ChainRun{"afternoon.ctl", after, dusk, "out_1", "out_0"}}) {
    fs::create_directories(dir.path() / c.out);
    WriteText(dir / c.control, ChainRunControl(text, ModelTime(c.from, c.to), c.out, c.state));
    const RunResult r = RunQuilm(dir.path().string(), {c.control});
    ASSERT_EQ(r.exit_code, 0) << c.control << "\n"
                              << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  }
  const std::string noon_state = ReadText(dir / "out_0/storage.txt");
  EXPECT_TRUE(Has(noon_state, "[evapotranspiration_model]\n1 (daylight flag")) << noon_state;
  EXPECT_FALSE(Has(noon_state, "\n0 (daylight steps")) << noon_state;
  const std::string whole = ReadText(dir / "out_whole/SSDTemp");
  EXPECT_TRUE(ReadText(dir / "out_1/SSDTemp") == whole);
  const auto section = [](const std::string& state) { return state.substr(state.find("[evapotranspiration_model]")); };
  EXPECT_EQ(section(ReadText(dir / "out_1/storage.txt")), section(ReadText(dir / "out_whole/storage.txt")));
  // Worth something only if the day's mean is no cold value: binary doubles after a
  // header of 12.
  ASSERT_GT(whole.size(), 96u);
  int sunny = 0;
  for (std::size_t at = 96; at + 8 <= whole.size(); at += 8) {
    double v = 0;
    std::memcpy(&v, whole.data() + at, 8);
    sunny += v > 0 && v < 1 && v != 0.5;
  }
  EXPECT_GT(sunny, 1000);

  // The state of an earlier release: no section and none of the grids beside the file.
  WriteText(dir / "out_0/storage.txt", noon_state.substr(0, noon_state.find("[evapotranspiration_model]")));
  for (const char* grid : {"SSDTemp", "soil_storage_old", "albedo", "roots_of_layer_2"})
    EXPECT_TRUE(fs::remove(dir.path() / "out_0" / grid)) << grid;
  const RunResult r = RunQuilm(dir.path().string(), {"afternoon.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "in evapotranspiration model: [evapotranspiration_model] not found in storage "
                  "content file out_0/storage.txt"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "\"SSDTemp\" (the relative sunshine of the last day) starts at 0.5")) << r.output;
  EXPECT_TRUE(Has(r.output, "in soil model: the state grid out_0/soil_storage_old is missing")) << r.output;
  EXPECT_TRUE(Has(r.output, "in snow model: the state grid out_0/albedo is missing")) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "in soil model: the state grid out_0/roots_of_layer_2 is missing (a state written before it was "
                  "kept): the capacity starts as the soil table gives it"))
      << r.output;
  EXPECT_FALSE(ReadText(dir / "out_1/SSDTemp") == whole);
}

// Binary doubles of a grid the program wrote (a header of 12, then the cells).
std::vector<double> ChainGridCells(const std::string& path) {
  const std::string bytes = ReadText(path);
  std::vector<double> v(bytes.size() > 96 ? (bytes.size() - 96) / 8 : 0);
  if (!v.empty()) std::memcpy(v.data(), bytes.data() + 96, v.size() * 8);
  return v;
}

// With dated write codes and day sums the snow storages' files of the last step hold the
// grids as the snow model wrote them, before the snow evaporation: total = solid +
// liquid, and each day sum is its step's grid. The state is written under the storages'
// own names after the evaporation: solid less the snow evaporation of the step, and again
// total = solid + liquid.
TEST(WarmStartChain, LastStepFilesKeepTheirStepAndTheStateFollowsTheEvaporation) {
  ScratchDir dir("quilm_chain_snow");
  full_chain::CopyInputs(dir.path());
  std::string text = ReadText(dir / "year.ctl");
  text = Replace(text, "solid\n3\nliquid\n3\n", "solid\n42\nliquid\n42\n");
  text = Replace(text, "total\n3\n0\n", "total\n42\n0\n");
  text = Replace(text, "snowev\n10\n", "snowev\n2\n");
  fs::create_directories(dir.path() / "out_0");
  WriteText(dir / "run.ctl", ChainRunControl(text, ModelTime("24\n1\n1\n2004\n", "24\n10\n1\n2004\n"), "out_0", ""));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  const auto cells = [&](const std::string& name) { return ChainGridCells(dir / ("out_0/" + name)); };
  const auto solid = cells("solid_20040110.024"), liquid = cells("liquid_20040110.024"),
             total = cells("total_20040110.024"), evaporated = cells("snowev_20040110.024");
  const auto state_solid = cells("solid"), state_liquid = cells("liquid"), state_total = cells("total");
  ASSERT_FALSE(solid.empty());
  for (const auto* g : {&liquid, &total, &evaporated, &state_solid, &state_liquid, &state_total})
    ASSERT_EQ(g->size(), solid.size());
  EXPECT_EQ(cells("solid_0401.10s"), solid);
  EXPECT_EQ(cells("total_0401.10s"), total);
  EXPECT_EQ(state_liquid, liquid);
  int evaporating = 0;
  for (std::size_t c = 0; c < solid.size(); ++c) {
    if (solid[c] == -9999) continue;
    EXPECT_EQ(total[c], solid[c] + liquid[c]) << c;
    EXPECT_EQ(state_total[c], state_solid[c] + state_liquid[c]) << c;
    EXPECT_NEAR(state_solid[c], solid[c] - evaporated[c], 1e-9) << c;
    evaporating += evaporated[c] > 0 && state_solid[c] < solid[c];
  }
  EXPECT_GT(evaporating, 100) << "worth something only if snow evaporates on the last day";
}

// Runs `control` in `dir` in this process; `after_init` sees the application set up,
// before its first step, `after_end` after its teardown. The run's exit code.
int RunHere(const fs::path& dir, const std::string& control, const std::function<void(ModellApplication&)>& after_init,
            const std::function<void(ModellApplication&)>& after_end) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  std::ostringstream console;
  int code = 0;
  {
    DiagnosticLog log((dir / (control + ".xml")).string(), 4, console);
    std::string name = control;
    char prog[] = "quilmrun";
    char* argv[] = {prog, name.data(), nullptr};
    code = CodeOf([&] {
      ModellApplication app(log, 2, argv, 1);
      after_init(app);
      EXPECT_EQ(app.run(), 0);
      app.ClearMemory();
      after_end(app);
    });
  }
  ctrl_c::state = 0;
  fs::current_path(cwd);
  EXPECT_EQ(code, 0) << console.str().substr(console.str().size() > 3000 ? console.str().size() - 3000 : 0);
  return code;
}

// Every piece of state a model declares comes back from the state its run left: the warm
// start holds, piece by piece, the bits the run before held when it wrote them (and a
// section as the file holds it). Driven by the declarations, a piece added later takes
// part without a word here. Hourly steps cut at 11 h, between two recomputations of the
// radiation correction, with snow, the glacier and the day in progress.
TEST(WarmStartChain, EveryDeclaredStatePieceComesBackFromTheStateItsRunLeft) {
  ScratchDir dir("quilm_chain_pieces");
  full_chain::CopyInputs(dir.path());
  RecomputeRadiationEveryThirdStep(dir.path());
  const std::string text = ReadText(dir / "week.ctl");
  for (const char* out : {"out_0", "out_1"}) fs::create_directories(dir.path() / out);
  WriteText(dir / "morning.ctl", ChainRunControl(text, ModelTime("1\n1\n4\n2004\n", "11\n1\n4\n2004\n"), "out_0", ""));
  WriteText(dir / "noon.ctl",
            ChainRunControl(text, ModelTime("12\n1\n4\n2004\n", "12\n1\n4\n2004\n"), "out_1", "out_0"));
  using Pieces = std::vector<std::pair<std::string, std::string>>;
  Pieces written, read;
  ASSERT_EQ(RunHere(
                dir.path(), "morning.ctl", [](ModellApplication& app) { app.KeepWrittenState(); },
                [&](ModellApplication& app) { written = app.WrittenState(); }),
            0);
  ASSERT_EQ(RunHere(
                dir.path(), "noon.ctl", [&](ModellApplication& app) { read = app.HeldState(true); },
                [](ModellApplication&) {}),
            0);
  const std::string file = ReadText(dir / "out_0/storage.txt");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : written) {
    names.push_back(name);
    EXPECT_FALSE(bytes.empty()) << name;
    if (bytes[0] == '[') EXPECT_TRUE(Has(file, bytes)) << name << "\n" << bytes;
  }
  // This state holds a piece of every kind of each model that keeps one, all read back.
  for (const char* piece : {"routing_model: routing_model", "soil_model: soil_model", "soil_model: soil_storage_old",
                            "snow_model: snow_model", "snow_model: snowstorage_solid",
                            "evapotranspiration: evapotranspiration_model", "evapotranspiration: SSDTemp",
                            "radiation_correction: radiation_correction", "radiation_correction: exposure_offset"})
    EXPECT_NE(std::find(names.begin(), names.end(), piece), names.end()) << piece;
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].first, written[k].first);
    EXPECT_TRUE(read[k].second == written[k].second) << read[k].first << " does not come back to the bit";
  }
}

}  // namespace
