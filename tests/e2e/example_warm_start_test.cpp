// The example's year in two halves, as run_example.sh runs it: year_to_june.ctl leaves
// its state in out_jan_jun/, year_from_july.ctl starts warm from it. From 1 July on the
// second half writes the rows of the year run (year.ctl) to the last bit: every
// statistics file, the lake's balance and the transfer's table; and it ends with the same
// storage-content file and state grids. The state handed over holds every store of the
// full chain: snow cover, glacier reservoirs, interception, soil, channels and the lake.
//
// The short form of the runs (the sanitizer pass) takes June and July in place of the
// year: the same code, with the glacier melting and the lake full at the hand-over. The
// whole run goes in a folder of its own beside the halves, at the same time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "full_chain.h"

using namespace testing_support;

namespace {

// The model time of the three runs and what the second half holds.
struct WarmStartPeriod {
  std::string whole, first, second;  // [model_time] sections, empty: as given
  std::size_t second_rows;           // its daily rows
  const char* end_state;             // the soil-storage grid of its last day
};
const std::string kWholeYear = "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n";
const std::string kToJune = "[model_time]\n24\n1\n1\n2004\n24\n30\n6\n2004\n";
const std::string kFromJuly = "[model_time]\n24\n1\n7\n2004\n24\n31\n12\n2004\n";
const WarmStartPeriod kYearPeriod{"", "", "", 184, "soil_storage_20041231.024"};
const WarmStartPeriod kSummerHalves{"[model_time]\n24\n1\n6\n2004\n24\n31\n7\n2004\n",
                                    "[model_time]\n24\n1\n6\n2004\n24\n30\n6\n2004\n",
                                    "[model_time]\n24\n1\n7\n2004\n24\n31\n7\n2004\n", 31, "soil_storage_20040731.024"};

// The control file in the folder with its model time replaced (when given).
void SetTime(const fs::path& dir, const char* control, const std::string& from, const std::string& to) {
  if (to.empty()) return;
  const std::string path = (dir / control).string(), text = ReadText(path);
  ASSERT_TRUE(Has(text, from)) << control;
  WriteText(path, Replace(text, from, to));
}

// The rows of a statistics file or table dated from July on.
std::vector<std::string> SecondHalf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    int year = 0, month = 0;
    std::istringstream f(line);
    if (f >> year >> month && year == 2004 && month >= 7) rows.push_back(line);
  }
  return rows;
}

TEST(ExampleWarmStart, TheSecondHalfContinuesTheYear) {
  const WarmStartPeriod& kPeriod = full_chain::ShortRuns() ? kSummerHalves : kYearPeriod;
  ScratchDir whole_dir("quilm_whole"), dir("quilm_halves");
  full_chain::CopyInputs(whole_dir.path());
  full_chain::CopyInputs(dir.path());
  SetTime(whole_dir.path(), "year.ctl", kWholeYear, kPeriod.whole);
  SetTime(dir.path(), "year_to_june.ctl", kToJune, kPeriod.first);
  SetTime(dir.path(), "year_from_july.ctl", kFromJuly, kPeriod.second);
  std::optional<ThreadCountOfRuns> two_threads(std::in_place, "2");
  RunResult whole;
  std::thread beside([&] { whole = RunQuilm(whole_dir.path().string(), {"year.ctl"}); });
  std::vector<RunResult> halves;
  for (const char* control : {"year_to_june.ctl", "year_from_july.ctl"}) {
    halves.push_back(RunQuilm(dir.path().string(), {control}));
    if (halves.back().exit_code != 0) break;
  }
  beside.join();
  two_threads.reset();
  auto tail = [](const RunResult& r) { return r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0); };
  ASSERT_EQ(whole.exit_code, 0) << tail(whole);
  for (const RunResult& r : halves) ASSERT_EQ(r.exit_code, 0) << tail(r);
  const auto year = full_chain::Files(whole_dir.path() / "out_year"),
             second = full_chain::Files(dir.path() / "out_jul_dec");
  int tables = 0;
  for (const auto& [name, bytes] : second) {
    const std::string ext = fs::path(name).extension().string();
    if (ext != ".stat" && ext != ".txt") continue;
    const auto it = year.find(name);
    ASSERT_NE(it, year.end()) << name;
    if (name == "storage.txt") continue;
    const auto rows = SecondHalf(bytes);
    EXPECT_EQ(rows.size(), kPeriod.second_rows) << name;
    EXPECT_TRUE(rows == SecondHalf(it->second)) << name << " differs from the whole run's rows from July on";
    ++tables;
  }
  EXPECT_GT(tables, 40);
  for (const char* f : {"storage.txt", "sd", "suz", "sif", "ssp", "solid", "liquid", "total", "si", "si_Layer_2",
                        kPeriod.end_state, "lake1.txt", "transfer1.txt", "routed.stat", "qglac.stat"}) {
    ASSERT_TRUE(second.count(f) && year.count(f)) << f;
    const bool whole_file = fs::path(f).extension().empty() || std::string(f) == "storage.txt" || Has(f, ".024");
    if (whole_file) {
      EXPECT_TRUE(second.at(f) == year.at(f)) << f << " differs from the whole run's";
    }
  }
  // Worth something only if the state of 30 June carries water in every kind of store.
  const std::string state = ReadText(dir / "out_jan_jun/storage.txt");
  EXPECT_TRUE(Has(state, "1 (number of reservoirs)\n")) << state;
  EXPECT_FALSE(Has(state, "\n0  (reservoir 1)")) << state;
  EXPECT_FALSE(Has(state, "4\t0(TG code and Qice_slr value)")) << state;
}

}  // namespace
