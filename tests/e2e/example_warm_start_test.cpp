// The example's year in two halves, as run_example.sh runs it: year_to_june.ctl leaves
// its state in out_jan_jun/, year_from_july.ctl starts warm from it. From 1 July on the
// second half writes the rows of the year run (year.ctl) to the last bit: every
// statistics file, the lake's balance and the transfer's table; and it ends with the same
// storage-content file and state grids. The state handed over holds every store of the
// full chain: snow cover, glacier reservoirs, interception, soil, channels and the lake.
#include <gtest/gtest.h>

#include <cstdlib>

#include "full_chain.h"

using namespace testing_support;

namespace {

// The rows of a statistics file or table dated July to December.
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
  ScratchDir dir("quilm_halves");
  full_chain::CopyInputs(dir.path());
  {
    const ThreadCountOfRuns threads("2");
    for (const char* control : {"year.ctl", "year_to_june.ctl", "year_from_july.ctl"}) {
      const RunResult r = RunQuilm(dir.path().string(), {control});
      ASSERT_EQ(r.exit_code, 0) << control << "\n" << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    }
  }
  const auto year = full_chain::Files(dir.path() / "out_year"), second = full_chain::Files(dir.path() / "out_jul_dec");
  int tables = 0;
  for (const auto& [name, bytes] : second) {
    const std::string ext = fs::path(name).extension().string();
    if (ext != ".stat" && ext != ".txt") continue;
    const auto it = year.find(name);
    ASSERT_NE(it, year.end()) << name;
    if (name == "storage.txt") continue;
    const auto rows = SecondHalf(bytes);
    EXPECT_EQ(rows.size(), 184u) << name;
    EXPECT_TRUE(rows == SecondHalf(it->second)) << name << " differs from the year run's rows from July on";
    ++tables;
  }
  EXPECT_GT(tables, 40);
  for (const char* f : {"storage.txt", "sd", "suz", "sif", "ssp", "solid", "liquid", "total", "si", "si_Layer_2",
                        "soil_storage_20041231.024", "lake1.txt", "transfer1.txt", "routed.stat", "qglac.stat"}) {
    ASSERT_TRUE(second.count(f) && year.count(f)) << f;
    const bool whole_file = fs::path(f).extension().empty() || std::string(f) == "storage.txt" || Has(f, ".024");
    if (whole_file) {
      EXPECT_TRUE(second.at(f) == year.at(f)) << f << " differs from the year run's";
    }
  }
  // Worth something only if the state of 30 June carries water in every kind of store.
  const std::string state = ReadText(dir / "out_jan_jun/storage.txt");
  EXPECT_TRUE(Has(state, "1 (number of reservoirs)\n")) << state;
  EXPECT_FALSE(Has(state, "\n0  (reservoir 1)")) << state;
  EXPECT_FALSE(Has(state, "4\t0(TG code and Qice_slr value)")) << state;
}

}  // namespace
