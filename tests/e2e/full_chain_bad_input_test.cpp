// Bad input anywhere in the full chain (the hourly week of the example): each case ends
// with its message and code, never a crash, and no output holds a NaN. A storage-content
// file that cannot be written (/dev/full) fails the run at its end; every other output
// is then byte for byte that of the sound run.
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "full_chain.h"

using namespace testing_support;

namespace {

// The value after `after` in section `section` of the control text, replaced by `by`.
std::string InSection(std::string control, const std::string& section, const std::string& after,
                      const std::string& by) {
  const std::size_t at = control.find(after, control.find("[" + section + "]"));
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << after << "\" in [" << section << "]";
    return control;
  }
  return control.replace(at, after.size(), by);
}

// The control text as the control file `name` (the statistics files name it).
RunResult RunWeek(const ScratchDir& dir, const std::string& control, const std::string& name = "case.ctl") {
  WriteText(dir / name, control);
  const ThreadCountOfRuns threads("2");
  return RunQuilm(dir.path().string(), {name});
}

TEST(FullChainBadInput, EachCaseEndsWithItsMessageAndCode) {
  ScratchDir dir("quilm_bad");
  full_chain::CopyInputs(dir.path());
  const std::string week = ReadText(dir / "week.ctl");
  // A station file whose last row breaks off; a subbasin grid one column short; a file
  // where the output folder should be.
  std::string rows = ReadText(dir / "hourly_temperature.txt");
  std::size_t cut = 0;
  for (int k = 0; k < 59; ++k) cut = rows.find('\n', cut) + 1;
  WriteText(dir / "short_temperature.txt", rows.substr(0, cut) + "2004 4 3 7 4.5 3.\n");
  {
    std::istringstream in(ReadText(dir / "subbasins.asc"));
    std::ostringstream narrow;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
      if (k == 0) line = "ncols 119";
      if (k >= 6) line = line.substr(0, line.rfind(' '));
      narrow << line << "\n";
    }
    WriteText(dir / "narrow.asc", narrow.str());
  }
  WriteText(dir / "file.txt", "a file, not a folder\n");
  // A grid of the example with one cell (row and column from 1) set to `value`.
  auto with_cell = [&](const char* grid, int row, int column, const std::string& value, const std::string& to) {
    std::istringstream in(ReadText(dir / grid));
    std::ostringstream out;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
      if (k == 5 + row) {
        std::istringstream f(line);
        std::vector<std::string> cells{std::istream_iterator<std::string>(f), {}};
        cells.at(static_cast<std::size_t>(column - 1)) = value;
        line.clear();
        for (const std::string& c : cells) line += (line.empty() ? "" : " ") + c;
      }
      out << line << "\n";
    }
    WriteText(dir / to, out.str());
  };
  // The ice grid with a value that is no glacier share at the glacier cell of the longest
  // flow time; the lake's ponds with a store below 0 at one of its cells.
  with_cell("ice_firn.asc", 4, 46, "-1", "ice_-1.asc");
  with_cell("ice_firn.asc", 4, 46, "nan", "ice_nan.asc");
  with_cell("ponding_storage.asc", 130, 37, "-1", "ponds_-1.asc");

  struct Case {
    const char* what;
    std::string control;
    int code;
    const char* message;
  } const cases[] = {
      {"station row breaks off", Replace(week, "hourly_temperature.txt", "short_temperature.txt"), 49,
       "error reading short_temperature.txt, line 60, column 7: the row has too few fields for its stations"},
      {"grid of the wrong size", Replace(week, "subbasins.asc zonegrid_soilmodel", "narrow.asc zonegrid_soilmodel"), 24,
       "narrow.asc has not the specified grid measures (in defaults)!"},
      {"precipitation correction", InSection(week, "precipitation_correction", "1.05 ", "x "), 17,
       "error in control file, Konstante Regen fuer precipitation_correction"},
      {"radiation correction", InSection(week, "radiation_correction", "2       # shadow", "x"), 17,
       "error in control file, methode of correction for [radiation_correction]"},
      {"evapotranspiration", InSection(week, "evapotranspiration", "1       # Penman", "x"), 17,
       "error in control file, Methode fuer [evapotranspiration]"},
      {"snow model", InSection(week, "snow_model", "3       # melt", "x"), 17,
       "error in control file, Methode fuer snow_model"},
      {"glacier", InSection(week, "ice_firn", "1\n6\n", "1\nx\n"), 17, "error in control file, DDFice  for snow_model"},
      {"glacier share below 0", Replace(week, "ice_firn.asc ice_firn", "ice_-1.asc ice_firn"), 69,
       "the grid ice_-1.asc (ice_firn) holds -1 in row 4, column 46"},
      {"glacier share no number", Replace(week, "ice_firn.asc ice_firn", "ice_nan.asc ice_firn"), 69,
       "the grid ice_nan.asc (ice_firn) holds nan in row 4, column 46"},
      {"pond below 0", Replace(week, "ponding_storage.asc ponding_storage_top", "ponds_-1.asc ponding_storage_top"), 22,
       "the state grid ponds_-1.asc holds -1 in row 130, column 37: the store it holds cannot be negative"},
      {"interception", InSection(week, "interception_model", "\n0.5\n", "\nx\n"), 17,
       "error in control file, SIdicke fuer interception_model"},
      {"infiltration", InSection(week, "infiltration_model", "\n0.2\n", "\nx\n"), 17,
       "Durch Makroporen versickernder Anteil P fuer infiltration_model"},
      {"soil model", InSection(week, "soil_model", "0.03 0.04", "0.03 x"), 10, "error reading m[4] for soil_model"},
      {"routing", InSection(week, "routing_model", "1 2000 20 4", "1 x 20 4"), 17,
       "values for min/max specific discharge and/or discharge and time interval splitting"},
      // Without its observed series the routing runs on and says so (over the first day:
      // the week itself runs in the test below).
      {"observed series missing",
       Replace(Replace(week, "hourly_observed.txt", "missing_observed.txt"),
               "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n", "[model_time]\n1\n1\n4\n2004\n24\n1\n4\n2004\n"),
       0, "Routing will be done without comparison to observed discharge data!"},
      {"output folder cannot be made", Replace(week, "$outdir = out_week/", "$outdir = file.txt/out/"), 26,
       "error creating file.txt/out/zones.$rca for writing in text mode."},
  };
  // Every case in a folder of its own (the inputs and the bad files of the one above),
  // all at the same time.
  const std::size_t n = sizeof cases / sizeof cases[0];
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<RunResult> results(n);
  std::vector<std::thread> runs;
  for (std::size_t k = 0; k < n; ++k) {
    ASSERT_FALSE(cases[k].control.empty()) << cases[k].what;
    dirs.push_back(std::make_unique<ScratchDir>("quilm_bad_case"));
    for (const auto& e : fs::directory_iterator(dir.path()))
      fs::copy(e.path(), dirs[k]->path() / e.path().filename(), fs::copy_options::recursive);
    WriteText(*dirs[k] / "case.ctl", cases[k].control);
  }
  for (std::size_t k = 0; k < n; ++k)
    runs.emplace_back(
        [&, k] { results[k] = RunQuilm(dirs[k]->path().string(), {"case.ctl"}, "", "OMP_NUM_THREADS=2"); });
  for (std::thread& t : runs) t.join();
  const std::regex nan("(^|[^A-Za-z])[-+]?nan([^A-Za-z]|$)", std::regex::icase);
  for (std::size_t k = 0; k < n; ++k) {
    const Case& c = cases[k];
    const RunResult& r = results[k];
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n"
                                   << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
    EXPECT_TRUE(Has(r.output, c.message)) << c.what;
    if (c.code != 0) {
      EXPECT_TRUE(Has(r.output, "Program aborted with exit code " + std::to_string(c.code))) << c.what;
    }
    for (const auto& [name, bytes] : full_chain::Files(dirs[k]->path() / "out_week"))
      EXPECT_FALSE(std::regex_search(bytes, nan)) << c.what << ": " << name;
    EXPECT_EQ(ReadText(*dirs[k] / "file.txt"), "a file, not a folder\n") << c.what;
  }
}

TEST(FullChainBadInput, AFullDiskForTheStorageFileKeepsTheOtherOutputs) {
  const shared_run::Result sound = full_chain::SoundWeek();
  ASSERT_TRUE(sound.ok) << sound.failure;
  ScratchDir full("quilm_full");
  full_chain::CopyWeekInputs(full.path());
  const std::string week = ReadText(full / "week.ctl");
  // The state a run leaves is put in place only as a whole: with its storage file lost,
  // the run keeps the state grids of the run before (here the sound run's, copied).
  std::filesystem::create_directories(full.path() / "out_week");
  for (const auto& e : std::filesystem::directory_iterator(sound.dir / "out_week"))
    if (e.path().filename() != "storage.txt")
      std::filesystem::copy_file(e.path(), full.path() / "out_week" / e.path().filename());
  const RunResult b = RunWeek(full, Replace(week, "\nstorage.txt\n", "\n/dev/full\n"), "week.ctl");
  EXPECT_EQ(b.exit_code, 73);
  EXPECT_TRUE(
      Has(b.output, "the storage content file /dev/full cannot be written: the state of the soil model is not saved!"));
  auto expected = full_chain::Files(sound.dir / "out_week");
  const auto written = full_chain::Files(full.path() / "out_week");
  ASSERT_EQ(expected.erase("storage.txt"), 1u);
  ASSERT_GT(expected.size(), 40u);
  ASSERT_EQ(written.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    const auto it = written.find(name);
    ASSERT_NE(it, written.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name;
  }
}

}  // namespace
