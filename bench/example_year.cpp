// The example basin's year (examples/basin/year.ctl: 10,291 cells, 366 daily steps, every
// process model) run by quilmrun at the given thread counts; prints the wall time of each
// run, the best and the median per thread count, and the load of the machine before and
// after. The inputs are copied into a scratch folder of its own (removed at the end, kept
// when a run fails), so the checkout is never written to.
//   example_year [--threads 1,2,8] [--repeat 3] [--quilmrun path] [--control year.ctl]
//                [--dir scratch-parent] [--keep]
// --quilmrun measures another build (an older one, say) with the same inputs and the same
// procedure; it defaults to the quilmrun built beside this program. The OpenMP settings of
// the environment are passed on, but OMP_NUM_THREADS, which the program sets per run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<int> threads = {1, 2, 8};
  int repeat = 3;
  std::string quilmrun = QUILMRUN_PATH;
  std::string control = "year.ctl";
  std::string dir;
  bool keep = false;
};

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "example_year: " << why << "\n"
            << "usage: example_year [--threads 1,2,8] [--repeat 3] [--quilmrun path] [--control year.ctl]"
               " [--dir scratch-parent] [--keep]\n";
  std::exit(2);
}

int PositiveInt(const std::string& text, const char* what) {
  std::size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(text, &used);
  } catch (...) {
    used = 0;
  }
  if (used != text.size() || v < 1) Usage(std::string("bad ") + what + ": " + text);
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--threads") {
      o.threads.clear();
      std::stringstream list(value());
      for (std::string t; std::getline(list, t, ',');) o.threads.push_back(PositiveInt(t, "thread count"));
      if (o.threads.empty()) Usage("no thread count");
    } else if (a == "--repeat") {
      o.repeat = PositiveInt(value(), "repeat count");
    } else if (a == "--quilmrun") {
      o.quilmrun = fs::absolute(value()).string();  // the runs start in the scratch folder
    } else if (a == "--control") {
      o.control = value();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      Usage("unknown argument " + a);
    }
  }
  return o;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The example's inputs (control files, grids, series) with empty output folders.
void CopyInputs(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".asc" && ext != ".txt" && ext != ".ctl")) continue;
    if (e.path().filename().string().find("_console") != std::string::npos) continue;
    fs::copy_file(e.path(), to / e.path().filename());
  }
  for (const char* d : {"out", "out_year", "out_week", "out_jan_jun", "out_jul_dec"}) fs::create_directories(to / d);
}

// One run in the folder with the thread count; its wall time in seconds, or -1 when it
// fails (its console is then printed).
double Run(const Options& o, const fs::path& dir, int threads) {
  const fs::path console = dir / "console.txt";
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    std::FILE* out = std::freopen(console.c_str(), "w", stdout);
    if (!out || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(127);
    execl(o.quilmrun.c_str(), o.quilmrun.c_str(), o.control.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The end of its console (the last 20 lines).
    std::ifstream in(console);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t k = lines.size() > 20 ? lines.size() - 20 : 0; k < lines.size(); ++k)
      std::cerr << lines[k] << "\n";
    std::cerr << "example_year: the run with " << threads << " threads failed ("
              << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                      : "exit code " + std::to_string(WEXITSTATUS(status)))
              << "; console: " << console.string() << ")\n";
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (access(o.quilmrun.c_str(), X_OK) != 0) Usage("cannot run " + o.quilmrun);
  const fs::path example = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";
  if (!fs::exists(example / o.control)) Usage("no control file " + (example / o.control).string());
  std::string parent = o.dir.empty() ? fs::temp_directory_path().string() : o.dir;
  std::string pattern = (fs::path(parent) / "example_year.XXXXXX").string();
  if (!mkdtemp(pattern.data())) Usage("cannot make a scratch folder in " + parent);
  const fs::path scratch = pattern;
  CopyInputs(example, scratch);

  std::cout << "quilmrun: " << o.quilmrun << "\ncontrol:  " << o.control << " of examples/basin, in "
            << scratch.string() << "\nload before: " << LoadAverage() << "\n";
  std::cout << "threads   runs [s]" << std::string(o.repeat > 1 ? 8 * (o.repeat - 1) : 0, ' ') << "   best  median\n";
  int failed = 0;
  for (int threads : o.threads) {
    std::vector<double> times;
    std::printf("%7d  ", threads);
    std::fflush(stdout);
    for (int k = 0; k < o.repeat; ++k) {
      const double t = Run(o, scratch, threads);
      if (t < 0) {
        ++failed;
        break;
      }
      times.push_back(t);
      std::printf(" %7.2f", t);
      std::fflush(stdout);
    }
    if (times.empty()) {
      std::printf("\n");
      continue;
    }
    std::sort(times.begin(), times.end());
    std::printf("  %7.2f %7.2f\n", times.front(), times[times.size() / 2]);
  }
  std::cout << "load after:  " << LoadAverage() << "\n";
  if (o.keep || failed > 0) {
    std::cout << "kept: " << scratch.string() << "\n";
  } else {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
  return failed == 0 ? 0 : 1;
}
