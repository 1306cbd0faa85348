// The example's full chain run as a chain of warm starts, each run starting from the
// state the one before left, against the same span run at once: every file the chain's
// runs write must hold what the continuous run writes, to the last bit, and the last
// run must leave the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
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
    if (f >> year >> month >> day >> hour && (year == 2004 || year == 2005))
      rows[std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(day) + " " +
           std::to_string(hour)] = line;
  }
  return rows;
}

// A sum or mean of a year, month or day ("_YY00.sum", "_YYMM.mit", "_YYMM.DDs"): the
// period's, whichever run of a chain writes it.
bool OfAPeriod(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < 5 || name[dot - 5] != '_') return false;
  for (std::size_t k = dot - 4; k < dot; ++k)
    if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
  const std::string ext = name.substr(dot);
  return ext == ".sum" || ext == ".mit" ||
         (ext.size() == 4 && std::isdigit(static_cast<unsigned char>(ext[1])) &&
          std::isdigit(static_cast<unsigned char>(ext[2])) && (ext[3] == 's' || ext[3] == 'm'));
}

// Files that belong to a run as a whole, not to its steps or its end: sums, means and the
// peak over the run, and the vegetation grids and fix-point lists of the run's start date
// with the capacity the set-up derives from its root depths.
bool OfTheWholeRun(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  if (OfAPeriod(name)) return false;
  if (ext == ".sum" || ext == ".mit" || ext == ".$fk" || name == "peak") return true;
  if (name.size() > 6 && name.compare(name.size() - 6, 6, "_Start") == 0) return true;
  for (const char* start : {"RoughnessLength", "SurfaceCanopyResistance", "SurfaceEvaporationResistance",
                            "SurfaceIntercepResistance", "leaf_area_index", "vegetation_coverage_degree", "root_depth"})
    if (name.rfind(start, 0) == 0) return true;
  return false;
}

// Runs `base` continuously over [times.front(), times.back()] and as a chain cut after
// each inner time; each time is "hour\nday\nmonth\nyear\n" of a step, `next` the step
// after it. Compares every file of the chain's runs with the continuous run's, at least
// `least` of them in each run; each of `compared_files` must be among them.
void ExpectChainContinues(const std::string& base, const std::vector<std::string>& times,
                          const std::vector<std::string>& next,
                          const std::function<void(const fs::path&)>& prepare = {},
                          const std::vector<std::string>& compared_files = {}, int least = 40) {
  std::vector<std::string> unseen = compared_files;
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
      } else if (!OfTheWholeRun(name) && (last || OfAPeriod(name) ||
                                          ((Has(name, "_2004") || Has(name, "_2005")) && std::isdigit(name.back())))) {
        // Dated grids and the sums of a period of every run; the end state (grids, open
        // sums, storage-content file) of the last.
        EXPECT_TRUE(bytes == it->second) << out << ": " << name << " differs from the continuous run's";
        unseen.erase(std::remove(unseen.begin(), unseen.end(), name), unseen.end());
        ++compared;
      }
    }
    EXPECT_GT(compared, least) << out;
  }
  for (const std::string& name : unseen) ADD_FAILURE() << name << " was not compared";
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

// The sums and means of `codes` (each a grid's output name and its write code) in the
// control file `control`.
void SumByPeriods(const fs::path& dir, const std::string& control,
                  const std::vector<std::pair<std::string, std::string>>& codes) {
  std::string text = ReadText((dir / control).string());
  for (const auto& [grid, code] : codes) {
    const std::string from =
        grid == "precipitation" ? "precipitation\n10              # the sum over the run\n" : grid + "\n10\n";
    ASSERT_TRUE(Has(text, from)) << control << ": " << from;
    text = Replace(text, from, grid + "\n" + code + "\n");
  }
  WriteText((dir / control).string(), text);
}

// Sums and means of months and of the year, of an interpolated grid and of computed ones.
const std::vector<std::pair<std::string, std::string>> kMonthAndYearSums = {
    {"precipitation", "30"}, {"etp", "20"}, {"etr", "70"}, {"snowev", "60"}, {"outflow", "33"}};

// A chain of `control` whose grids make the sums and means of `codes` (see
// ExpectChainContinues).
struct SumsChain {
  const char* control;
  std::vector<std::pair<std::string, std::string>> codes;
  std::vector<std::string> times, next, compared;
};
void ExpectSumsContinue(const SumsChain& c) {
  ExpectChainContinues(
      c.control, c.times, c.next, [&](const fs::path& dir) { SumByPeriods(dir, c.control, c.codes); }, c.compared);
}

// Daily runs cut in the middle of months and of the year, with sums and means of both:
// the sums a cut leaves open go on with the state, so the chain writes the continuous
// run's sums, and the state after a cut within a month holds the continuous run's open
// sums.
TEST(WarmStartChain, DailyRunsCutMidMonthCarryTheirMonthlyAndYearlySums) {
  for (const SumsChain& c :
       {// November's sums carried over a cut and written by the next run, December's
        // and the year's over two cuts.
        SumsChain{"year.ctl",
                  kMonthAndYearSums,
                  {"24\n20\n11\n2004\n", "24\n25\n11\n2004\n", "24\n10\n12\n2004\n", "24\n31\n12\n2004\n"},
                  {"24\n26\n11\n2004\n", "24\n11\n12\n2004\n"},
                  {"precipitation_0411.sum", "precipitation_0412.sum", "etp_0400.sum", "etr_0412.mit",
                   "snowev_0400.mit", "outflow_0412.sum"}},
        // Ending in the middle of March: the state holds the open sums of March and of
        // the year as the continuous run's does.
        SumsChain{"year.ctl",
                  kMonthAndYearSums,
                  {"24\n20\n2\n2004\n", "24\n5\n3\n2004\n", "24\n17\n3\n2004\n"},
                  {"24\n6\n3\n2004\n"},
                  {"precipitation_0402.sum", "etr_0402.mit", "open_sums"}}})
    ExpectSumsContinue(c);
}

// Hourly runs cut at noon and at 23 h, ending at noon, with day sums and means and a
// month sum: as the daily runs.
TEST(WarmStartChain, HourlyRunsCutMidDayCarryTheirDaySums) {
  ExpectSumsContinue(SumsChain{"week.ctl",
                               {{"precipitation", "40"}, {"etp", "80"}, {"etr", "30"}, {"snowev", "40"}},
                               {"1\n2\n4\n2004\n", "12\n2\n4\n2004\n", "23\n3\n4\n2004\n", "12\n4\n4\n2004\n"},
                               {"13\n2\n4\n2004\n", "24\n3\n4\n2004\n"},
                               {"precipitation_0404.02s", "precipitation_0404.03s", "etp_0404.02m", "etp_0404.03m",
                                "snowev_0404.03s", "open_sums"}});
}

// A warm start takes only the open sums that belong to it: a state that its first step
// does not continue, or a grid that makes another sum now, starts the sum anew with a
// warning (so does a state without the file); a damaged file or a sum that is no number
// stops the run.
TEST(WarmStartChain, OpenSumsThatDoNotBelongStartAnewAndADamagedFileStopsTheRun) {
  ScratchDir dir("quilm_chain_open_sums");
  full_chain::CopyInputs(dir.path());
  SumByPeriods(dir.path(), "year.ctl", kMonthAndYearSums);
  const std::string text = ReadText(dir / "year.ctl");
  fs::create_directories(dir.path() / "out_0");
  fs::create_directories(dir.path() / "out_1");
  WriteText(dir / "first.ctl", ChainRunControl(text, ModelTime("24\n1\n3\n2004\n", "24\n5\n3\n2004\n"), "out_0", ""));
  RunResult r = RunQuilm(dir.path().string(), {"first.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  const std::string sums = ReadText(dir / "out_0/open_sums");
  // The first sum's cells (precipitation's monthly sum) follow its head: the file's head
  // line, 8 numbers, kind and code, two names of 13 characters with their lengths, the
  // period and the steps.
  const std::size_t cells = std::strlen("quilmrun open sums 1\n") + 8 * 8 + 2 * 8 + 2 * (8 + 13) + 4 * 8;
  ASSERT_GT(sums.size(), cells + 8 * 171 * 120);
  ASSERT_EQ(sums.compare(cells - 4 * 8 - 13, 13, "precipitation"), 0);
  std::size_t zone_cell = cells;
  for (double v = -9999; v == -9999; zone_cell += 8) std::memcpy(&v, sums.data() + zone_cell, 8);
  zone_cell -= 8;
  struct Case {
    const char* what;
    std::string file;  // the open sums as the warm start finds them ("-": none)
    std::string from, control_from, control_to;
    int exit_code;
    std::string message;
  };
  const double nan = std::nan("");
  std::string with_nan = sums;
  std::memcpy(&with_nan[zone_cell], &nan, 8);
  for (const Case& c :
       {Case{"a later start", sums, "24\n8\n3\n2004\n", "", "", 0,
             "the monthly sum of precipitation (precipitation) kept in out_0/open_sums sums up to the end "
             "of the state, 5.3.2004 24. h, which the first step of this run, 8.3.2004 24. h, does not continue in "
             "its period: it starts at the first step of this run"},
        Case{"another sum", sums, "24\n6\n3\n2004\n", "precipitation\n30\n", "precipitation\n20\n", 0,
             "the state in out_0/open_sums keeps no yearly sum of precipitation (precipitation): it starts "
             "at the first step of this run"},
        Case{"no file", "-", "24\n6\n3\n2004\n", "", "", 0, "the state holds no open sums (out_0/open_sums is missing"},
        Case{"a torn file", sums.substr(0, cells + 100), "24\n6\n3\n2004\n", "", "", 71,
             "error reading the open sums of the state out_0/open_sums: the file ends in the cells of the "
             "sum of precipitation"},
        Case{"no number", with_nan, "24\n6\n3\n2004\n", "", "", 71,
             "error reading the open sums of the state out_0/open_sums: the monthly sum of precipitation "
             "(precipitation) holds nan in row 4, column 45\n"}}) {
    if (c.file == "-")
      fs::remove(dir.path() / "out_0/open_sums");
    else
      WriteText(dir / "out_0/open_sums", c.file);
    const std::string control = c.control_from.empty() ? text : Replace(text, c.control_from, c.control_to);
    WriteText(dir / "next.ctl", ChainRunControl(control, ModelTime(c.from, c.from), "out_1", "out_0"));
    r = RunQuilm(dir.path().string(), {"next.ctl"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }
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

// The example's hourly week with `from` in its control file replaced by `to`.
void EditWeek(const fs::path& dir, const std::string& from, const std::string& to) {
  const std::string text = ReadText((dir / "week.ctl").string());
  ASSERT_TRUE(Has(text, from)) << from;
  WriteText((dir / "week.ctl").string(), Replace(text, from, to));
}

// The example's hourly week with the snow model switched off.
void SwitchTheSnowModelOff(const fs::path& dir) { EditWeek(dir, "[snow_model]\n1\n", "[snow_model]\n0\n"); }

// Hourly steps with the snow model off, cut at midnight and at noon: the albedo the
// evapotranspiration reads is the land use's of the day, in the continuous run and in
// every run of the chain, whichever day its first step falls on.
TEST(WarmStartChain, HourlyRunsWithoutSnowCutAtMidnightAndNoonGiveTheContinuousRun) {
  ExpectChainContinues("week.ctl", {"5\n2\n4\n2004\n", "24\n2\n4\n2004\n", "12\n3\n4\n2004\n", "24\n3\n4\n2004\n"},
                       {"1\n3\n4\n2004\n", "13\n3\n4\n2004\n"}, SwitchTheSnowModelOff, {}, 30);
}

// The example's hourly week with the radiation correction recomputed every 3rd step.
void RecomputeRadiationEveryThirdStep(const fs::path& dir) {
  EditWeek(dir, "\n1       # recomputed every step\n", "\n3\n");
}

// Hourly steps cut between two recomputations of the radiation correction (at 11 h and
// 17 h, the second step after one): the next run reuses the factors, the slope radiation
// and the temperature's exposure offset of the last recomputation, and recomputes when
// the continuous run does.
TEST(WarmStartChain, HourlyRunsCutBetweenRecomputationsOfTheRadiationCorrectionGiveTheContinuousRun) {
  ExpectChainContinues("week.ctl", {"1\n1\n4\n2004\n", "11\n1\n4\n2004\n", "17\n1\n4\n2004\n", "24\n1\n4\n2004\n"},
                       {"12\n1\n4\n2004\n", "18\n1\n4\n2004\n"}, RecomputeRadiationEveryThirdStep);
}

// The example's hourly week, made ready by `prepare`, run from 1 h to 11 h on 1 April
// into out_0/ ("morning.ctl"), with "noon.ctl" its warm continuation at 12 h into out_1/:
// the state the morning left (empty when it failed).
std::string RunTheMorningOfTheWeek(const ScratchDir& dir, const std::function<void(const fs::path&)>& prepare) {
  full_chain::CopyInputs(dir.path());
  prepare(dir.path());
  const std::string text = ReadText(dir / "week.ctl");
  fs::create_directories(dir.path() / "out_0");
  fs::create_directories(dir.path() / "out_1");
  WriteText(dir / "morning.ctl", ChainRunControl(text, ModelTime("1\n1\n4\n2004\n", "11\n1\n4\n2004\n"), "out_0", ""));
  WriteText(dir / "noon.ctl",
            ChainRunControl(text, ModelTime("12\n1\n4\n2004\n", "12\n1\n4\n2004\n"), "out_1", "out_0"));
  const RunResult r = RunQuilm(dir.path().string(), {"morning.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  return r.exit_code == 0 ? ReadText(dir / "out_0/storage.txt") : std::string();
}

// A state without the radiation correction's section (an earlier release) starts with a
// warning and recomputes at its first step; so does one whose grids are gone.
TEST(WarmStartChain, StateWithoutTheRadiationCorrectionRecomputesAtTheFirstStep) {
  ScratchDir dir("quilm_chain_radiation");
  const std::string state = RunTheMorningOfTheWeek(dir, RecomputeRadiationEveryThirdStep);
  ASSERT_FALSE(state.empty());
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
    const RunResult r = RunQuilm(dir.path().string(), {"noon.ctl"});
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

// The example's control file with dynamic phenology on both land uses: the meadow's fix
// points reached by forcing sums, the forest's start of season by a forcing sum over a
// threshold from the chilling of the winter, and its leaf fall by the seven-day mean;
// both count their vegetation periods.
void UseDynamicPhenology(const fs::path& dir, const char* control) {
  std::string text = ReadText((dir / control).string());
  const std::string meadow =
                        "10 meadow method VariableDayCount {\n"
                        "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300;",
                    forest =
                        "20 forest method VariableDayCount {\n"
                        "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300;";
  ASSERT_TRUE(Has(text, meadow) && Has(text, forest));
  const std::string periods =
      "\n  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3; JDVegetationResetForBalance = 1;";
  text = Replace(text, meadow,
                 "10 meadow method DynamicPhenology_3 {\n"
                 "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 366;\n"
                 "  ForcingThreshold = -1 150 900 -1; DP1_T_Bf = 5; DP1_t1_dorm = 1; JDReset_TStart = 1;"
                 " maxStartJDforDP1 = 366;" +
                     periods);
  text = Replace(text, forest,
                 "20 forest method DynamicPhenology_4 {\n"
                 "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 -1 60 300;\n"
                 "  F* = 100; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 1; maxStartJDforDP1 = 150;\n"
                 "  DP4_t0_dorm = 280; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; DP4_Par_a = 250; DP4_Par_b = -20;\n"
                 "  DP4_T_xylstop = 10; DP4_t_xs1 = 240; DP4_SPSLF = 3;" +
                     periods);
  WriteText((dir / control).string(), text);
}

// The example's year with dynamic phenology, its daily data going on into January 2005
// with the days of January 2004.
void DynamicPhenologyIntoNextYear(const fs::path& dir) {
  UseDynamicPhenology(dir, "year.ctl");
  for (const char* name : {"daily_temperature.txt", "daily_precipitation.txt", "daily_air_humidity.txt",
                           "daily_wind_speed.txt", "daily_global_radiation.txt", "daily_observed.txt"}) {
    std::string all = ReadText((dir / name).string()), next;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      int year = 0, month = 0, day = 0;
      if (f >> year >> month >> day && year == 2004 && month == 1) next += "2005" + line.substr(4) + "\n";
    }
    if (!all.empty() && all.back() != '\n') all += "\n";
    WriteText((dir / name).string(), all + next);
  }
}

// Daily steps with dynamic phenology, cut before the forest's start of season and at the
// year's end: the sums, start days, fix-point lists and daily means go on as in the
// continuous run, and so do the vegetation periods. The continuous run ends in a common
// year, the second of the chain, from April to December 2004, in a leap year: both count
// the days of 2004 alike.
// The short form (the sanitizer pass) cuts on 31 March alone and ends with April.
TEST(WarmStartChain, DailyRunsWithDynamicPhenologyCutAtMarchAndYearEndGiveTheContinuousRun) {
  if (full_chain::ShortRuns()) {
    ExpectChainContinues("year.ctl", {"24\n1\n1\n2004\n", "24\n31\n3\n2004\n", "24\n30\n4\n2004\n"},
                         {"24\n1\n4\n2004\n"}, DynamicPhenologyIntoNextYear);
    return;
  }
  ExpectChainContinues("year.ctl", {"24\n1\n1\n2004\n", "24\n31\n3\n2004\n", "24\n31\n12\n2004\n", "24\n31\n1\n2005\n"},
                       {"24\n1\n4\n2004\n", "24\n1\n1\n2005\n"}, DynamicPhenologyIntoNextYear);
}

// Hourly steps with dynamic phenology cut at midnight and at noon: the day's temperature
// so far and the parameters of the last day end go on as in the continuous run.
TEST(WarmStartChain, HourlyRunsWithDynamicPhenologyCutAtMidnightAndNoonGiveTheContinuousRun) {
  ExpectChainContinues("week.ctl", {"1\n1\n4\n2004\n", "24\n1\n4\n2004\n", "12\n2\n4\n2004\n", "24\n3\n4\n2004\n"},
                       {"1\n2\n4\n2004\n", "13\n2\n4\n2004\n"},
                       [](const fs::path& dir) { UseDynamicPhenology(dir, "week.ctl"); });
}

// A state without the vegetation's section or one of its grids (an earlier release)
// starts that part as a cold start does, with a warning; one that does not fit this run's
// land-use table, or holds a count no run leaves, stops the warm start.
TEST(WarmStartChain, AVegetationStateThatIsMissingStartsColdAndOneThatDoesNotFitStops) {
  ScratchDir dir("quilm_chain_vegetation");
  const std::string state = RunTheMorningOfTheWeek(dir, [](const fs::path& d) { UseDynamicPhenology(d, "week.ctl"); });
  ASSERT_FALSE(state.empty());
  const std::string section = "[vegetation]\n1 (land uses with a dynamic start)\n20 ";
  const std::size_t at = state.find(section);
  ASSERT_NE(at, std::string::npos) << state;
  const std::string days = "\n0 (day ends in the seven-day mean temperature)";
  ASSERT_TRUE(Has(state, days)) << state;
  struct Case {
    std::string state;    // the storage-content file the warm start reads
    const char* removed;  // a state grid removed beside it, or none
    int exit_code;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {state.substr(0, at),
       nullptr,
       0,
       {"in vegetation: [vegetation] not found in storage content file out_0/storage.txt (a state written before it "
        "was kept)",
        "in vegetation: the vegetation periods and the dynamic phenology start as in a cold start"}},
      {state,
       "Pheno_start1",
       0,
       {"in vegetation: the state grid out_0/Pheno_start1 is missing (a state written before it was kept): the "
        "dynamic phenology starts as in a cold start"}},
      {state,
       "VegetationDuration2",
       0,
       {"in vegetation: the state grid out_0/VegetationDuration2 is missing (a state written before it was kept): "
        "the vegetation periods start as in a cold start"}},
      {Replace(state, section, "[vegetation]\n1 (land uses with a dynamic start)\n10 "),
       nullptr,
       71,
       {"the land use 10 of the section [vegetation] has no dynamic start in this run's land-use table"}},
      {Replace(state, days, "\n8 (day ends in the seven-day mean temperature)"),
       nullptr,
       71,
       {"the day ends in the seven-day mean temperature of the section [vegetation] must be 0 to 7, not 8"}},
  };
  const fs::path kept = dir.path() / "kept";
  fs::copy(dir.path() / "out_0", kept, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages.front());
    fs::remove_all(dir.path() / "out_0");
    fs::copy(kept, dir.path() / "out_0", fs::copy_options::recursive);
    WriteText(dir / "out_0/storage.txt", c.state);
    if (c.removed) {
      ASSERT_TRUE(fs::remove(dir.path() / "out_0" / c.removed));
    }
    const RunResult r = RunQuilm(dir.path().string(), {"noon.ctl"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    for (const std::string& m : c.messages) EXPECT_TRUE(Has(r.output, m)) << m << "\n" << r.output;
  }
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

// Daily steps sum no day's sunshine: a state whose evapotranspiration section holds a day
// in progress (as a run of hourly steps cut in daylight leaves it) is refused by a daily
// warm start, naming the file and the line, and not carried on as a day that never ends.
TEST(WarmStartChain, DailyRunRefusesADayInProgress) {
  ScratchDir dir("quilm_chain_daylight");
  full_chain::CopyInputs(dir.path());
  const std::string text = ReadText(dir / "year.ctl");
  for (const char* out : {"out_0", "out_1"}) fs::create_directories(dir.path() / out);
  WriteText(dir / "first.ctl", ChainRunControl(text, ModelTime("24\n1\n1\n2004\n", "24\n2\n1\n2004\n"), "out_0", ""));
  const RunResult first = RunQuilm(dir.path().string(), {"first.ctl"});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::string state = ReadText(dir / "out_0/storage.txt");
  const std::string head = "[evapotranspiration_model]\n";
  const std::size_t at = state.find(head + "0 (daylight flag");
  ASSERT_NE(at, std::string::npos) << state;
  const long line = 1 + std::count(state.begin(), state.begin() + static_cast<long>(at + head.size()), '\n');
  std::string in_progress = state;
  in_progress[at + head.size()] = '1';
  WriteText(dir / "out_0/storage.txt", in_progress);
  WriteText(dir / "warm.ctl",
            ChainRunControl(text, ModelTime("24\n3\n1\n2004\n", "24\n4\n1\n2004\n"), "out_1", "out_0"));
  const RunResult r = RunQuilm(dir.path().string(), {"warm.ctl"});
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "error reading the storage content file out_0/storage.txt: the section "
                  "[evapotranspiration_model] holds a day in progress at line " +
                      std::to_string(line) + " (daylight flag 1,"))
      << r.output;
  EXPECT_TRUE(Has(r.output, "which a run of 1440-minute steps cannot continue")) << r.output;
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
// radiation correction, with snow, the glacier, the day in progress, dynamic phenology
// and a day sum and a vegetation-period sum left open.
TEST(WarmStartChain, EveryDeclaredStatePieceComesBackFromTheStateItsRunLeft) {
  ScratchDir dir("quilm_chain_pieces");
  full_chain::CopyInputs(dir.path());
  RecomputeRadiationEveryThirdStep(dir.path());
  UseDynamicPhenology(dir.path(), "week.ctl");
  SumByPeriods(dir.path(), "week.ctl", {{"precipitation", "40"}, {"etr", "1070"}});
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
    if (bytes[0] == '[') {
      EXPECT_TRUE(Has(file, bytes)) << name << "\n" << bytes;
    }
  }
  // This state holds a piece of every kind of each model that keeps one, all read back.
  for (const char* piece :
       {"output engine: open_sums", "routing_model: routing_model", "soil_model: soil_model",
        "soil_model: soil_storage_old", "soil_model: interflow_storage", "snow_model: snow_model",
        "snow_model: snowstorage_solid", "snow_model: snow_age", "evapotranspiration: evapotranspiration_model",
        "evapotranspiration: SSDTemp", "radiation_correction: radiation_correction",
        "radiation_correction: exposure_offset", "interception_model: interception_storage1", "defaults: vegetation",
        "defaults: VegetationDuration1", "defaults: SumOfForcingUnits1", "defaults: MultipleStartTimes1"})
    EXPECT_NE(std::find(names.begin(), names.end(), piece), names.end()) << piece;
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].first, written[k].first);
    EXPECT_TRUE(read[k].second == written[k].second) << read[k].first << " does not come back to the bit";
  }
}

}  // namespace
