#pragma once
// Runs that several tests read: made once per build of quilmrun and set of inputs, and
// kept in the build tree (each build, release or sanitizer, has its own), so that the
// tests of a long run, each in a process of its own under ctest, do not repeat it. A
// lock file lets one process make the run while the others wait for it; a run is kept
// only when every control file ended with code 0, under a key of the quilmrun binary
// (size and time) and of every input's bytes, and made anew when either changes.
//
// The tests only read a shared run's folder: they copy what they change.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace shared_run {

using namespace testing_support;

struct Result {
  fs::path dir;         // the run's folder
  bool ok = false;      // every control file ended with code 0
  std::string failure;  // otherwise: which one, and the end of its console
};

namespace detail {
inline std::uint64_t Hash(std::uint64_t h, const std::string& bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;  // FNV-1a
  return (h ^ bytes.size()) * 1099511628211ull;
}
// The key of the inputs in `dir` (every file, recursively, in name order) and of quilmrun.
inline std::string KeyOf(const fs::path& dir, const std::vector<std::string>& controls) {
  std::uint64_t h = 1469598103934665603ull;
  struct stat st {};
  if (stat(QUILMRUN_PATH, &st) == 0)
    h = Hash(h, std::to_string(st.st_size) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec));
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) h = Hash(Hash(h, fs::relative(f, dir).generic_string()), ReadText(f.string()));
  for (const std::string& c : controls) h = Hash(h, c);
  return std::to_string(h);
}
}  // namespace detail

// The run `name`: prepare(folder) writes its inputs into an empty folder, then quilmrun
// runs each control file there in turn with `threads` OpenMP threads.
inline Result Run(const std::string& name, const std::function<void(const fs::path&)>& prepare,
                  const std::vector<std::string>& controls, const char* threads = "2") {
  const fs::path root = fs::path(QUILM_TEST_RUNS);
  fs::create_directories(root);
  Result r;
  r.dir = root / name;
  const std::string lock_path = (root / (name + ".lock")).string();
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    r.failure = "cannot lock " + lock_path;
    if (lock >= 0) close(lock);
    return r;
  }
  const fs::path fresh = root / (name + ".new");
  fs::remove_all(fresh);
  fs::create_directories(fresh);
  prepare(fresh);
  const std::string key = detail::KeyOf(fresh, controls) + "/" + threads;
  const fs::path key_file = r.dir / ".key";
  if (fs::exists(key_file) && ReadText(key_file.string()) == key) {
    fs::remove_all(fresh);
    r.ok = true;
  } else {
    fs::remove_all(r.dir);
    r.ok = true;
    for (const std::string& control : controls) {
      const RunResult run = RunQuilm(fresh.string(), {control}, "", std::string("OMP_NUM_THREADS=") + threads);
      if (run.exit_code != 0) {
        r.ok = false;
        r.failure = control + " ended with code " + std::to_string(run.exit_code) + "\n" +
                    run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
        break;
      }
    }
    fs::rename(fresh, r.dir);
    if (r.ok) WriteText((r.dir / ".key").string(), key);
  }
  flock(lock, LOCK_UN);
  close(lock);
  return r;
}

}  // namespace shared_run
