#pragma once
// Helpers of the tests: scratch folders, files, and runs of the real quilmrun binary.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "quilm") {
    // Tests write these paths into routing descriptions, where an upper-case letter
    // pair such as "SP" or "AL" would read as an element keyword: keep drawing until
    // the random part is lower case and digits only.
    const std::string tmpl = (fs::temp_directory_path() / (tag + "_XXXXXX")).string();
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      const char* made = mkdtemp(buf.data());
      if (!made) break;
      const std::string name(made);
      const std::string drawn = name.substr(name.size() - 6);
      bool plain = true;
      for (char ch : drawn) plain = plain && !(ch >= 'A' && ch <= 'Z');
      if (plain) {
        path_ = name;
        return;
      }
      fs::remove(name);
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The integer code a call throws (the way a FATAL ends a component), 0 when none.
inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (int code) {
    return code;
  }
  return 0;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The text with the first occurrence of `from` replaced by `to`; the test fails when
// there is none, so a fixture cannot silently stop testing what it names.
inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const std::size_t p = s.find(from);
  if (p == std::string::npos) {
    ADD_FAILURE() << "not in the text: " << from;
    return s;
  }
  return s.replace(p, from.size(), to);
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A console without the summaries the program closes with (each between two lines of 76
// '='), which repeat the first line of every kind of warning.
inline std::string WithoutRunSummaries(const std::string& console) {
  const std::string frame = "\n" + std::string(76, '=') + "\n";
  std::string out;
  std::size_t at = 0;
  for (std::size_t open = console.find(frame); open != std::string::npos; open = console.find(frame, at)) {
    const std::size_t close = console.find(frame, open + frame.size());
    if (close == std::string::npos) break;
    out.append(console, at, open - at);
    at = close + frame.size();
  }
  out.append(console, at, std::string::npos);
  return out;
}

// How often `what` stands in the messages of a console (its closing summaries left out).
inline int CountInMessages(const std::string& console, const std::string& what) {
  const std::string text = WithoutRunSummaries(console);
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The OpenMP thread count of this process for the life of the object; the count from
// before comes back at its end, whatever the test did in between.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : before_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~ThreadCount() { omp_set_num_threads(before_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;
  // Another count within the same scope (the one from before still comes back).
  void Set(int n) { omp_set_num_threads(n); }

 private:
  int before_;
};

// OMP_NUM_THREADS, and so the thread count of the quilmrun runs started, for the life
// of the object; the value from before (or its absence) comes back at its end.
class ThreadCountOfRuns {
 public:
  explicit ThreadCountOfRuns(const std::string& n) {
    const char* v = std::getenv("OMP_NUM_THREADS");
    had_ = v != nullptr;
    if (had_) before_ = v;
    setenv("OMP_NUM_THREADS", n.c_str(), 1);
  }
  ~ThreadCountOfRuns() {
    if (had_)
      setenv("OMP_NUM_THREADS", before_.c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }
  ThreadCountOfRuns(const ThreadCountOfRuns&) = delete;
  ThreadCountOfRuns& operator=(const ThreadCountOfRuns&) = delete;

 private:
  bool had_ = false;
  std::string before_;
};

struct RunResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

// Runs a shell command: its exit code and its standard output.
inline RunResult RunShell(const std::string& cmd) {
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs quilmrun with the arguments in the folder; stdin_text is fed to its standard input.
// env: variable settings for this run alone ("OMP_NUM_THREADS=8 ..."), so that runs on
// several threads of a test can differ in them. `program`: the program run, the test form
// with the state-commit fault hooks (QUILMRUN_FAULTS_PATH) for a test that kills a commit.
inline RunResult RunQuilm(const std::string& dir, const std::vector<std::string>& args,
                          const std::string& stdin_text = "", const std::string& env = "",
                          const std::string& program = QUILMRUN_PATH) {
  std::string cmd = "cd '" + dir + "' && " + (env.empty() ? "" : "env " + env + " ");
  if (!stdin_text.empty()) WriteText(dir + "/.stdin", stdin_text);
  cmd += "'" + program + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += stdin_text.empty() ? " </dev/null" : " <.stdin";
  return RunShell(cmd + " 2>&1");
}

// The sections every run needs, with every sub-model switched off. The grids are a
// 2 x 2 basin of one zone from tests/data; the region grid is given as a standard
// grid so that the one weight grid the set-up writes ("regression_regions.$w1")
// lands in the run's own folder.
inline std::string MinimalSections(int meteo_count = 0) {
  const std::string data = QUILM_TEST_DATA;
  std::string s = "[zone_grid]\n" + data +
                  "/minimal_zones.asc\n\n"
                  "[elevation_model]\n" +
                  data +
                  "/minimal_dem.asc\n\n"
                  "[standard_grids]\n1\n" +
                  data +
                  "/minimal_zones.asc regression_regions 0\n\n"
                  "[variable_grids]\n0\n\n"
                  "[region_transition_distance]\n0\n\n" +
                  "[output_interval]\n1\n0\n0\n0\n\n"
                  "[output_list]\n0\n\n"
                  "[coordinates]\n47.0\n8.5\n15.0\n0\n\n"
                  "[meteo_data_count]\n" +
                  std::to_string(meteo_count) +
                  "\n\n"
                  "[meteo_names]\n\n"
                  "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n\n"
                  "[landuse_table]\n0\n\n"
                  "[soil_table]\n0\n\n"
                  "[radiation_correction]\n0\n1440\n\n"
                  "[substance_transport]\n0\n\n"
                  "[RegionalSuperposition]\n0\n1440\n\n"
                  "[precipitation_correction]\n0\n\n";
  for (const char* m :
       {"evapotranspiration", "snow_model", "interception_model", "soil_model", "infiltration_model", "routing_model"})
    s += std::string("[") + m + "]\n0\n1440\n\n";
  return s;
}

}  // namespace testing_support
