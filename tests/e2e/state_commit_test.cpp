// The end-of-run state as one transaction, through the real binary: a run killed at any
// point of its commit leaves a folder from which the next warm start gives exactly what
// it gives from the earlier state or from the whole new one; a rename that fails leaves
// a record the next run completes, or refuses with a FATAL naming what is not in place;
// a second run on a folder that a run holds stops at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "soil_basin.h"

using namespace testing_support;
using namespace soil_basin;

namespace {

// The soil basin over three days with every state grid written at the end of the run,
// beside the storage-content file in the run's folder; `read` is the start mode.
std::string CommitBasin(const ScratchDir& dir, int read, double rain) {
  std::string control = WriteBasin(dir, "0\n", {rain, 0, rain / 2});
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
    control = Replace(control, "\n" + std::string(g) + ".asc\n" + (g == std::string("sd") ? "1" : "0") + "\n",
                      "\n" + std::string(g) + ".asc\n3\n");
  return Replace(control, "0 read storage\nstorage.txt\n", std::to_string(read) + " read storage\nstorage.txt\n");
}

// The first run (cold), the killed one (warm from it, more rain) and the warm start after it.
std::string FirstRun(const ScratchDir& d) { return CommitBasin(d, 0, 10); }
std::string NewRun(const ScratchDir& d) { return CommitBasin(d, 1, 30); }
std::string WarmRun(const ScratchDir& d) { return CommitBasin(d, 1, 10); }

// What a warm start leaves: its state and its statistics, byte for byte.
const char* const kCompared[] = {"storage.txt", "sd.asc",  "suz.asc",  "sif.asc",  "sbia.asc",
                                 "nfkia.asc",   "ssp.asc", "qd.stat",  "qi.stat",  "qb.stat",
                                 "qg.stat",     "sb.stat", "suz.stat", "sif.stat", "sd.stat"};
const char* const kState[] = {"storage.txt", "sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"};

std::vector<std::string> Snapshot(const std::string& folder) {
  std::vector<std::string> v;
  for (const char* f : kCompared) {
    const std::string path = folder + "/" + f;
    v.push_back(std::filesystem::exists(path) ? ReadText(path) : std::string("<missing>"));
  }
  return v;
}
std::vector<std::string> Snapshot(const ScratchDir& dir) { return Snapshot(dir.path().string()); }

// Names in the folder that a finished commit leaves none of.
std::vector<std::string> Leftovers(const ScratchDir& dir) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    if (Has(n, ".partial") || Has(n, ".quilmrun_state_commit") || n == ".quilmrun.lock") v.push_back(n);
  }
  return v;
}

void CopyFolder(const ScratchDir& from, const ScratchDir& to) {
  for (const auto& e : std::filesystem::directory_iterator(from.path()))
    if (e.is_regular_file())
      std::filesystem::copy_file(e.path(), to.path() / e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
}

// The file names of a commit record (relative to its folder).
std::vector<std::string> RecordedFiles(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::vector<std::string> names;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "quilmrun state commit");
  std::getline(in, line);
  const std::string count = line;
  while (std::getline(in, line) && line != "end") names.push_back(line);
  EXPECT_EQ(line, "end");
  EXPECT_EQ(count, std::to_string(names.size()));
  return names;
}

RunResult RunWith(const ScratchDir& dir, const std::string& control, const std::string& env) {
  WriteText(dir / "run.ctl", control);
  return RunQuilm(dir.path().string(), {"run.ctl"}, "", env, QUILMRUN_FAULTS_PATH);
}

// The earlier state (a template folder) and what a warm start gives from it and from the
// new state.
struct Chain {
  ScratchDir first{"quilm_commit"};
  std::vector<std::string> from_old, from_new, new_state;
  std::vector<std::string> staged;  // the files the new run commits, in their order
  Chain() {
    const RunResult a = RunBasin(first, FirstRun(first));
    EXPECT_EQ(a.exit_code, 0) << a.output;
    ScratchDir old_side("quilm_commit"), new_side("quilm_commit");
    CopyFolder(first, old_side);
    CopyFolder(first, new_side);
    EXPECT_EQ(RunBasin(old_side, WarmRun(old_side)).exit_code, 0);
    from_old = Snapshot(old_side);
    // The record of the new run names its files: kill it once the record is written.
    const RunResult killed = RunWith(new_side, NewRun(new_side), "QUILM_TEST_STATE_KILL=record-written");
    EXPECT_EQ(killed.exit_code, 128 + 9) << killed.output;
    staged = RecordedFiles(new_side / ".quilmrun_state_commit.partial");
    EXPECT_EQ(RunBasin(new_side, NewRun(new_side)).exit_code, 0);
    for (const char* f : kState) new_state.push_back(ReadText(new_side / f));
    EXPECT_EQ(RunBasin(new_side, WarmRun(new_side)).exit_code, 0);
    from_new = Snapshot(new_side);
  }
};

// The record names every file of the state, and the two warm starts differ in their
// storage-content file, their deficit grid and their runoff (else a mix could not be told
// from either).
TEST(StateCommit, TheRecordNamesEveryStateFile) {
  Chain chain;
  for (const char* f : kState)
    EXPECT_NE(std::find(chain.staged.begin(), chain.staged.end(), f), chain.staged.end()) << f;
  for (std::size_t k : {0u, 1u, 10u}) EXPECT_NE(chain.from_old[k], chain.from_new[k]) << kCompared[k];
}

// A kill at each step of the commit: before the record is in place the earlier state
// stands, from then on the next run completes the new one. A second kill while that run
// completes the commit changes nothing.
TEST(StateCommit, AKillAtAnyPointLeavesTheOldOrTheNewState) {
  Chain chain;
  const int n = static_cast<int>(chain.staged.size());
  ASSERT_GE(n, 7);
  const std::string last = std::to_string(n), before_last = std::to_string(n - 1);
  struct Case {
    std::string kill, second_kill;
    bool new_state;
  };
  const std::vector<Case> cases = {
      {"begin", "", false},
      {"fsync:1", "", false},
      {"fsync:" + last, "", false},
      {"record-written", "", false},
      {"record-renamed", "", true},
      {"record-synced", "", true},
      {"rename:1", "", true},
      {"rename:2", "", true},
      {"rename:" + before_last, "", true},
      {"rename:" + last, "", true},
      {"renamed", "", true},
      {"record-removed", "", true},
      {"rename:2", "rollforward:3", true},
      {"record-synced", "rollforward:" + last, true},
  };
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    dirs.push_back(std::make_unique<ScratchDir>("quilm_commit"));
    CopyFolder(chain.first, *dirs.back());
  }
  std::vector<std::string> failures(cases.size());
  auto run_case = [&](std::size_t k) {
    const Case& c = cases[k];
    const ScratchDir& d = *dirs[k];
    std::ostringstream err;
    const RunResult killed = RunWith(d, NewRun(d), "QUILM_TEST_STATE_KILL=" + c.kill);
    if (killed.exit_code != 128 + 9) err << "the run was not killed at " << c.kill << "\n" << killed.output;
    if (!c.second_kill.empty()) {
      const RunResult again = RunWith(d, WarmRun(d), "QUILM_TEST_STATE_KILL=" + c.second_kill);
      if (again.exit_code != 128 + 9)
        err << "the warm start was not killed at " << c.second_kill << "\n" << again.output;
    }
    const RunResult warm = RunBasin(d, WarmRun(d));
    if (warm.exit_code != 0) err << "the warm start failed\n" << warm.output;
    const auto got = Snapshot(d);
    if (got != (c.new_state ? chain.from_new : chain.from_old)) {
      err << "the warm start does not give what it gives from the " << (c.new_state ? "new" : "old") << " state";
      if (got == (c.new_state ? chain.from_old : chain.from_new)) err << " (it gives the other one)";
      for (std::size_t j = 0; j < got.size(); ++j)
        if (got[j] != (c.new_state ? chain.from_new : chain.from_old)[j]) err << "; " << kCompared[j] << " differs";
    }
    for (const std::string& f : Leftovers(d)) err << "; left behind: " << f;
    failures[k] = err.str();
  };
  for (std::size_t first = 0; first < cases.size(); first += 8) {
    std::vector<std::thread> runs;
    for (std::size_t k = first; k < std::min(first + 8, cases.size()); ++k) runs.emplace_back(run_case, k);
    for (std::thread& t : runs) t.join();
  }
  for (std::size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(failures[k], "") << cases[k].kill << (cases[k].second_kill.empty() ? "" : " then ")
                               << cases[k].second_kill;
}

// A rename that fails (the third) keeps the record: the next run cannot put the fourth
// file in place either (its name is now a folder holding a file) and refuses naming every
// file still to be put in place; once the folder is gone the next run completes the new
// state. A failure the next run can mend at once is completed by it.
TEST(StateCommit, AFailedRenameIsCompletedOrRefusedByTheNextRun) {
  Chain chain;
  const std::size_t n = chain.staged.size();
  for (bool blocked : {true, false}) {
    ScratchDir d("quilm_commit");
    CopyFolder(chain.first, d);
    const RunResult failed = RunWith(d, NewRun(d), "QUILM_TEST_STATE_FAIL=rename:3");
    ASSERT_EQ(failed.exit_code, 73) << failed.output;
    EXPECT_TRUE(Has(failed.output, "the state file " + chain.staged[2] + " cannot be put in place")) << failed.output;
    ASSERT_TRUE(std::filesystem::exists(d / ".quilmrun_state_commit")) << failed.output;
    for (std::size_t k = 2; k < n; ++k)
      EXPECT_TRUE(std::filesystem::exists(d / (chain.staged[k] + ".partial"))) << chain.staged[k];
    if (blocked) {
      const std::string fourth = chain.staged[3];
      std::filesystem::remove(d / fourth);
      std::filesystem::create_directory(d / fourth);
      WriteText(d / (fourth + "/keep"), "x\n");
      const RunResult refused = RunBasin(d, WarmRun(d));
      EXPECT_EQ(refused.exit_code, 76) << refused.output;
      EXPECT_TRUE(Has(refused.output, "the state commit recorded in ")) << refused.output;
      for (std::size_t k = 3; k < n; ++k) EXPECT_TRUE(Has(refused.output, chain.staged[k])) << chain.staged[k];
      EXPECT_FALSE(Has(refused.output, "still to be put in place are " + chain.staged[2])) << refused.output;
      ASSERT_TRUE(std::filesystem::exists(d / ".quilmrun_state_commit"));
      std::filesystem::remove_all(d / fourth);
    }
    const RunResult warm = RunBasin(d, WarmRun(d));
    ASSERT_EQ(warm.exit_code, 0) << warm.output;
    EXPECT_TRUE(Has(warm.output, "completed the state commit an earlier run left in")) << warm.output;
    EXPECT_EQ(Snapshot(d), chain.from_new) << (blocked ? "blocked" : "not blocked");
    EXPECT_TRUE(Leftovers(d).empty());
  }
}

// A run that finds the folder locked by another stops at once and changes nothing; the
// folder is free again when that run ends.
TEST(StateCommit, ASecondRunOnAHeldFolderStops) {
  Chain chain;
  ScratchDir d("quilm_commit");
  CopyFolder(chain.first, d);
  const auto before = Snapshot(d);
  const int fd = ::open((d / ".quilmrun.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult locked = RunBasin(d, NewRun(d));
  EXPECT_EQ(locked.exit_code, 75) << locked.output;
  EXPECT_TRUE(Has(locked.output, "another run holds the state folder")) << locked.output;
  EXPECT_EQ(Snapshot(d), before);
  ::close(fd);
  const RunResult warm = RunBasin(d, WarmRun(d));
  ASSERT_EQ(warm.exit_code, 0) << warm.output;
  EXPECT_EQ(Snapshot(d), chain.from_old);
  EXPECT_TRUE(Leftovers(d).empty());
}

// The basin's inputs named by their full paths, the state read from the folder `input`
// and written to `output` (with the other outputs).
std::string InFolders(const ScratchDir& dir, std::string control, const std::string& input, const std::string& output) {
  for (const char* f :
       {"zones.asc", "dem.asc", "soil.asc", "root.asc", "topo.asc", "ft.asc", "k.asc", "sb.asc", "stations.txt"}) {
    const std::string from = "\n" + std::string(f), to = "\n" + (dir / f);
    for (std::size_t p = control.find(from); p != std::string::npos; p = control.find(from, p + to.size()))
      control.replace(p, from.size(), to);
  }
  return Replace(
      control, "WriteAsciiGrids = 1\n",
      "WriteAsciiGrids = 1\nInitialStateDirectory = " + input + "\nDefaultOutputDirectory = " + output + "\n");
}

// A run that starts from the state of one folder and writes its own into another
// completes the commit left in the first before it reads it, and locks both.
TEST(StateCommit, AStartFromAnotherFolderCompletesItsCommitFirst) {
  ScratchDir d("quilm_commit"), ref("quilm_commit");
  for (const ScratchDir* x : {&d, &ref}) {
    std::filesystem::create_directory(*x / "a");
    std::filesystem::create_directory(*x / "b");
    const RunResult first = RunBasin(*x, InFolders(*x, FirstRun(*x), "", "a/"));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    ASSERT_TRUE(std::filesystem::exists(*x / "a/storage.txt"));
  }
  ASSERT_EQ(RunBasin(ref, InFolders(ref, NewRun(ref), "a/", "a/")).exit_code, 0);
  ASSERT_EQ(RunBasin(ref, InFolders(ref, WarmRun(ref), "a/", "b/")).exit_code, 0);
  const RunResult killed = RunWith(d, InFolders(d, NewRun(d), "a/", "a/"), "QUILM_TEST_STATE_KILL=rename:2");
  ASSERT_EQ(killed.exit_code, 128 + 9) << killed.output;
  // The folder read from is held by another run: the start stops before it settles it.
  const int fd = ::open((d / "a/.quilmrun.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult locked = RunBasin(d, InFolders(d, WarmRun(d), "a/", "b/"));
  EXPECT_EQ(locked.exit_code, 75) << locked.output;
  EXPECT_TRUE(Has(locked.output, "another run holds the state folder a/")) << locked.output;
  EXPECT_TRUE(std::filesystem::exists(d / "a/.quilmrun_state_commit"));
  ::close(fd);
  const RunResult warm = RunBasin(d, InFolders(d, WarmRun(d), "a/", "b/"));
  ASSERT_EQ(warm.exit_code, 0) << warm.output;
  EXPECT_TRUE(Has(warm.output, "completed the state commit an earlier run left in a/")) << warm.output;
  EXPECT_EQ(Snapshot(d / "a"), Snapshot(ref / "a"));
  EXPECT_EQ(Snapshot(d / "b"), Snapshot(ref / "b"));
  EXPECT_NE(Snapshot(d / "b"), Snapshot(d / "a"));
  for (const char* folder : {"a", "b"})
    for (const auto& e : std::filesystem::directory_iterator(d / folder))
      EXPECT_FALSE(Has(e.path().filename().string(), ".partial") ||
                   (Has(e.path().filename().string(), ".quilmrun") && e.path().filename() != ".quilmrun_state_end"))
          << e.path();
}

}  // namespace
