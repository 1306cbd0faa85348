#pragma once
// The full-chain example of examples/basin (year.ctl, week.ctl) copied into a scratch
// folder, run there, and read back: statistics files and grids.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shared_run.h"
#include "test_support.h"

namespace full_chain {

using namespace testing_support;

inline const fs::path kExample = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";

// The example's inputs (no outputs of earlier runs) with empty output folders.
inline void CopyInputs(const fs::path& to) {
  for (const auto& e : fs::directory_iterator(kExample)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".asc" && ext != ".txt" && ext != ".ctl")) continue;
    if (e.path().filename().string().find("_console") != std::string::npos) continue;
    fs::copy_file(e.path(), to / e.path().filename());
  }
  for (const char* d : {"out", "out_year", "out_week", "out_jan_jun", "out_jul_dec"}) fs::create_directories(to / d);
}

// A statistics file: the area shares of its zone columns (third line) and one row of zone
// values per step; the efficiency block of the routing's file ends the rows.
struct Statistic {
  std::vector<double> weights;
  std::vector<std::vector<double>> rows;
  // The area-weighted mean of the step's zone columns (columns, when given, picks some).
  double Mean(std::size_t step, const std::vector<int>& columns = {}) const {
    double s = 0, w = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
      bool use = columns.empty();
      for (int c : columns) use = use || static_cast<std::size_t>(c) == k;
      if (use) s += weights[k] * rows[step][k], w += weights[k];
    }
    return w > 0 ? s / w : 0;
  }
};

inline Statistic ReadStatistic(const std::string& path) {
  Statistic st;
  std::istringstream in(ReadText(path));
  std::string header, line;
  std::getline(in, header);
  std::size_t zones = 0;
  for (std::size_t p = header.find('"'); p != std::string::npos; p = header.find('"', header.find('"', p + 1) + 1))
    ++zones;
  std::getline(in, line);
  std::getline(in, line);
  std::istringstream w(line);
  std::string dash;
  for (int k = 0; k < 4; ++k) w >> dash;
  for (std::size_t k = 0; k < zones; ++k) {
    double x = 0;
    w >> x;
    st.weights.push_back(x);
  }
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int year = 0;
    if (!(f >> year) || year < 1000) break;
    double x;
    for (int k = 0; k < 3; ++k) f >> x;
    std::vector<double> v;
    for (std::size_t k = 0; k < zones && f >> x; ++k) v.push_back(x);
    if (v.size() != zones) break;
    st.rows.push_back(v);
  }
  return st;
}

// The cell values of an ASCII grid, row by row.
inline std::vector<double> GridValues(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::string key;
  double x;
  for (int k = 0; k < 6; ++k) in >> key >> x;
  std::vector<double> v;
  while (in >> x) v.push_back(x);
  return v;
}

// Every file of the folder (recursively) but the diagnostics file, which holds times.
inline std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "Quilm_Diag.xml") continue;
    files[fs::relative(e.path(), dir).generic_string()] = ReadText(e.path().string());
  }
  return files;
}

}  // namespace full_chain

namespace full_chain {

// The short forms of the long runs (a month or two of the year basin in place of the
// year): always in the sanitizer pass, elsewhere with QUILM_SHORT_RUNS set.
inline bool ShortRuns() {
#ifdef QUILM_SANITIZED
  return true;
#else
  return std::getenv("QUILM_SHORT_RUNS") != nullptr;
#endif
}

// The example's inputs for its hourly week (week.ctl). In the short runs the week is its
// first two days: every model and every kind of step, at under a third of the cost.
inline void CopyWeekInputs(const fs::path& to) {
  CopyInputs(to);
  if (!ShortRuns()) return;
  const std::string week = (to / "week.ctl").string();
  WriteText(week, Replace(ReadText(week), "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n",
                          "[model_time]\n1\n1\n4\n2004\n24\n2\n4\n2004\n"));
}

// The hourly week of the example (week.ctl) with two threads, run once per build and
// shared by the tests that compare with it (its outputs in out_week/).
inline shared_run::Result SoundWeek() {
  return shared_run::Run("week", [](const fs::path& dir) { CopyWeekInputs(dir); }, {"week.ctl"});
}

}  // namespace full_chain
