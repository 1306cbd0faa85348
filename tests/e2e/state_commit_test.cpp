// The end-of-run state as one transaction, through the real binary: a run killed at any
// point of its commit leaves a folder from which the next warm start gives exactly what
// it gives from the earlier state or from the whole new one; a rename that fails leaves
// a record the next run completes, or refuses with a FATAL naming what is not in place;
// a second run on a folder that a run holds stops at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// A storage-content file that the control file puts outside the output folder is written
// under a temporary name beside it and renamed into place: a kill while it is written
// leaves the earlier file whole, and the run repeated puts the whole new file in place,
// the same as a run that was never killed.
TEST(StateCommit, AStorageFileOutsideTheFolderIsWholeOldOrWholeNew) {
  ScratchDir d("quilm_commit"), ref("quilm_commit");
  const auto outside = [](const ScratchDir& x, const std::string& control) {
    return Replace(InFolders(x, control, "a/", "a/"), "\nstorage.txt\n", "\n../far/storage.txt\n");
  };
  for (const ScratchDir* x : {&d, &ref}) {
    std::filesystem::create_directory(*x / "a");
    std::filesystem::create_directory(*x / "far");
    const RunResult first = RunBasin(*x, outside(*x, FirstRun(*x)));
    ASSERT_EQ(first.exit_code, 0) << first.output;
  }
  const std::string old = ReadText(d / "far/storage.txt");
  ASSERT_TRUE(Has(old, "[soil_model]")) << old;
  const RunResult whole = RunBasin(ref, outside(ref, NewRun(ref)));
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  EXPECT_TRUE(Has(whole.output, "lies outside the state folder a/: it is replaced whole by a rename")) << whole.output;
  const std::string fresh = ReadText(ref / "far/storage.txt");
  ASSERT_NE(fresh, old);

  const RunResult killed = RunWith(d, outside(d, NewRun(d)), "QUILM_TEST_STATE_KILL=section:1");
  ASSERT_EQ(killed.exit_code, 128 + 9) << killed.output;
  EXPECT_EQ(ReadText(d / "far/storage.txt"), old);
  const RunResult again = RunBasin(d, outside(d, NewRun(d)));
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(ReadText(d / "far/storage.txt"), fresh);
  EXPECT_EQ(Snapshot(d / "a"), Snapshot(ref / "a"));
  EXPECT_FALSE(std::filesystem::exists(d / "far/storage.txt.partial"));
}

// The end date of a storage-content file outside the output folder lies beside it, where
// a warm start from it looks: run again from its first day, that warm start is warned
// naming both dates, and the output folder keeps no end date of a state it does not hold.
TEST(StateCommit, AnOutsideStorageFileKeepsItsEndDateBesideIt) {
  ScratchDir d("quilm_commit");
  std::filesystem::create_directory(d / "a");
  std::filesystem::create_directory(d / "far");
  const auto outside = [&](const std::string& control) {
    return Replace(InFolders(d, control, "a/", "a/"), "\nstorage.txt\n", "\n../far/storage.txt\n");
  };
  const RunResult first = RunBasin(d, outside(FirstRun(d)));
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(ReadText(d / "far/.quilmrun_state_end"),
            "quilmrun state end\nlast step 2004 1 3 24 (year month day hour)\nstep 1440 minutes\n");
  EXPECT_FALSE(std::filesystem::exists(d / "a/.quilmrun_state_end"));
  EXPECT_FALSE(std::filesystem::exists(d / "far/.quilmrun_state_end.partial"));
  const RunResult again = RunBasin(d, outside(NewRun(d)));
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "is that of the end of 3.1.2004 24. h (as kept in a/../far/.quilmrun_state_end)"))
      << again.output;
  EXPECT_TRUE(Has(again.output, "but the first step of this run is 1.1.2004 24. h, which does not follow it"))
      << again.output;
}

// The working folder of a run that names no initial-state directory holds its inputs and
// is no state folder: nothing in it is removed or renamed, whatever "*.partial" files it
// holds. A record in the output folder names files of that folder only: an entry that
// leads through a link back into the working folder is refused, by a cold run as by
// a warm one, and the input it names stays as it was.
TEST(StateCommit, AFolderTheRunOnlyReadsIsNoStateFolder) {
  struct Case {
    const char* what;
    std::string input;  // the initial-state directory
    bool record;        // out_year holds a record naming up/dem.asc, out_year/up a link to ..
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"cold run, staged-looking files beside the inputs", "", false, 0},
      {"cold run, a record naming an input through a link", "", true, 76},
      {"warm run, a record naming an input through a link", "out_year/", true, 76},
  };
  for (const Case& c : cases) {
    ScratchDir d("quilm_commit");
    std::filesystem::create_directory(d / "out_year");
    std::string control = InFolders(d, FirstRun(d), c.input, "out_year/");
    if (!c.input.empty()) control = Replace(control, "\n0 read storage\n", "\n1 read storage\n");
    const std::string dem = ReadText(d / "dem.asc");
    WriteText(d / "dem.asc.partial", "a damaged grid\n");
    WriteText(d / "notes.partial", "the user's own\n");
    if (c.record) {
      std::filesystem::create_directory_symlink("..", d / "out_year/up");
      WriteText(d / "out_year/.quilmrun_state_commit", "quilmrun state commit\n1\nup/dem.asc\nend\n");
    }
    const RunResult r = RunBasin(d, control);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.output;
    if (c.record) {
      EXPECT_TRUE(Has(r.output,
                      "names the entry \"up/dem.asc\", which is not the name of a file of the "
                      "folder of the record"))
          << c.what << "\n"
          << r.output;
      EXPECT_TRUE(std::filesystem::exists(d / "out_year/.quilmrun_state_commit")) << c.what;
    } else {
      EXPECT_TRUE(std::filesystem::exists(d / "out_year/storage.txt")) << c.what;
    }
    EXPECT_EQ(ReadText(d / "dem.asc"), dem) << c.what;
    EXPECT_EQ(ReadText(d / "dem.asc.partial"), "a damaged grid\n") << c.what;
    EXPECT_EQ(ReadText(d / "notes.partial"), "the user's own\n") << c.what;
    EXPECT_FALSE(Has(r.output, "INFO: removed ")) << c.what << "\n" << r.output;
    EXPECT_TRUE(Leftovers(d) == std::vector<std::string>({"dem.asc.partial", "notes.partial"}) ||
                Leftovers(d) == std::vector<std::string>({"notes.partial", "dem.asc.partial"}))
        << c.what;
  }
}

// A folder copied with a decided commit in it (a record and staged files) completes that
// commit in the copy alone: the record names its files relative to its folder, so the
// folder it was copied from keeps its record, its staged files and its old state.
TEST(StateCommit, ACopiedFolderCompletesItsOwnCommitOnly) {
  Chain chain;
  ScratchDir d("quilm_commit"), copy("quilm_commit");
  CopyFolder(chain.first, d);
  const RunResult killed = RunWith(d, NewRun(d), "QUILM_TEST_STATE_KILL=record-synced");
  ASSERT_EQ(killed.exit_code, 128 + 9) << killed.output;
  CopyFolder(d, copy);
  const auto left = Snapshot(d);
  const RunResult warm = RunBasin(copy, WarmRun(copy));
  ASSERT_EQ(warm.exit_code, 0) << warm.output;
  EXPECT_EQ(Snapshot(copy), chain.from_new);
  EXPECT_TRUE(Leftovers(copy).empty());
  EXPECT_EQ(Snapshot(d), left);
  EXPECT_TRUE(std::filesystem::exists(d / ".quilmrun_state_commit"));
  for (const char* f : kState) EXPECT_TRUE(std::filesystem::exists(d / (std::string(f) + ".partial"))) << f;
}

// The program users build reads no fault hook: the variables of the test form change
// nothing of its run.
TEST(StateCommit, TheProgramUsersBuildHasNoFaultHooks) {
  Chain chain;
  ScratchDir d("quilm_commit");
  CopyFolder(chain.first, d);
  WriteText(d / "run.ctl", NewRun(d));
  const RunResult r = RunQuilm(d.path().string(), {"run.ctl"}, "",
                               "QUILM_TEST_STATE_KILL=begin QUILM_TEST_STATE_FAIL=rename:1 "
                               "QUILM_TEST_KILL_BEFORE_STATE_RENAME=1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Leftovers(d).empty());
  for (std::size_t k = 0; k < chain.new_state.size(); ++k)
    EXPECT_EQ(ReadText(d / kState[k]), chain.new_state[k]) << kState[k];
}

// The state keeps the end date of its run: a warm start that follows it runs without a
// word, one that does not (the same control file run again after a kill that came after
// the record was in place) is warned naming both dates, and runs all the same.
TEST(StateCommit, AWarmStartThatDoesNotFollowTheStateIsWarned) {
  ScratchDir d("quilm_commit");
  ASSERT_EQ(RunBasin(d, FirstRun(d)).exit_code, 0);
  EXPECT_EQ(ReadText(d / ".quilmrun_state_end"),
            "quilmrun state end\nlast step 2004 1 3 24 (year month day hour)\nstep 1440 minutes\n");
  const RunResult killed = RunWith(d, NewRun(d), "QUILM_TEST_STATE_KILL=record-synced");
  ASSERT_EQ(killed.exit_code, 128 + 9) << killed.output;
  const RunResult again = RunBasin(d, NewRun(d));
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "completed the state commit")) << again.output;
  EXPECT_TRUE(Has(again.output, "is that of the end of 3.1.2004 24. h")) << again.output;
  EXPECT_TRUE(Has(again.output, "but the first step of this run is 1.1.2004 24. h, which does not follow it"))
      << again.output;
  // Six days of data, the run from the fourth on: it follows the state.
  ScratchDir next("quilm_commit");
  ASSERT_EQ(RunBasin(next, FirstRun(next)).exit_code, 0);
  std::string control = WriteBasin(next, "0\n", {10, 0, 5, 10, 0, 5});
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
    control = Replace(control, "\n" + std::string(g) + ".asc\n" + (g == std::string("sd") ? "1" : "0") + "\n",
                      "\n" + std::string(g) + ".asc\n3\n");
  control = Replace(control, "0 read storage\nstorage.txt\n", "1 read storage\nstorage.txt\n");
  control = Replace(control, "[model_time]\n24\n1\n1\n2004\n", "[model_time]\n24\n4\n1\n2004\n");
  const RunResult follows = RunBasin(next, control);
  ASSERT_EQ(follows.exit_code, 0) << follows.output;
  EXPECT_FALSE(Has(follows.output, "does not follow it")) << follows.output;
  EXPECT_EQ(ReadText(next / ".quilmrun_state_end"),
            "quilmrun state end\nlast step 2004 1 6 24 (year month day hour)\nstep 1440 minutes\n");
}

// An end date of the state that cannot be read, whether its text is no date or its name
// is a folder, a FIFO or a link to a device, is warned alike, and the run goes on (never
// waiting on the FIFO).
TEST(StateCommit, AnEndDateThatIsNoReadableFileIsWarned) {
  const std::string warning = "the end date of the state a/.quilmrun_state_end cannot be read";
  struct Case {
    const char* kind;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"text", [](const std::string& p) { WriteText(p, "quilmrun state end\nlast step in May\n"); }, ""},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, " (it is no regular file)"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, " (it is no regular file)"},
      {"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
       " (it is no regular file)"},
  };
  for (const Case& c : cases) {
    ScratchDir d("quilm_commit");
    std::filesystem::create_directory(d / "a");
    std::filesystem::create_directory(d / "b");
    const RunResult first = RunBasin(d, InFolders(d, FirstRun(d), "", "a/"));
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::string end = d / "a/.quilmrun_state_end";
    ASSERT_TRUE(std::filesystem::remove(end));
    c.make(end);
    const RunResult warm = RunBasin(d, InFolders(d, WarmRun(d), "a/", "b/"));
    EXPECT_EQ(warm.exit_code, 0) << c.kind << "\n" << warm.output;
    EXPECT_TRUE(Has(warm.output, warning + c.why + ": the start of this run is not compared with it")) << c.kind << "\n"
                                                                                                       << warm.output;
  }
}

// Runs that only read a state folder share it: four runs of an ensemble start together
// from one warm state into four output folders and each gives what it gives alone. A run
// that writes its state into a folder still excludes every other run of it.
TEST(StateCommit, RunsThatOnlyReadAStateFolderShareIt) {
  ScratchDir d("quilm_commit");
  std::filesystem::create_directory(d / "a");
  ASSERT_EQ(RunBasin(d, InFolders(d, FirstRun(d), "", "a/")).exit_code, 0);
  const auto state = Snapshot(d / "a");
  for (int k = 0; k <= 4; ++k) {
    std::filesystem::create_directory(d / ("b" + std::to_string(k)));
    WriteText(d / ("run" + std::to_string(k) + ".ctl"), InFolders(d, WarmRun(d), "a/", "b" + std::to_string(k) + "/"));
  }
  const auto run = [&](int k) {
    return RunQuilm(d.path().string(),
                    {"-diagfile:diag" + std::to_string(k) + ".xml", "run" + std::to_string(k) + ".ctl"});
  };
  const RunResult alone = run(0);
  ASSERT_EQ(alone.exit_code, 0) << alone.output;
  std::vector<RunResult> results(4);
  std::vector<std::thread> runs;
  for (int k = 1; k <= 4; ++k) runs.emplace_back([&, k] { results[k - 1] = run(k); });
  for (std::thread& t : runs) t.join();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(results[k - 1].exit_code, 0) << k << "\n" << results[k - 1].output;
    EXPECT_EQ(Snapshot(d / ("b" + std::to_string(k))), Snapshot(d / "b0")) << k;
  }
  EXPECT_EQ(Snapshot(d / "a"), state);
  // A reader holds the folder: another reader runs, a writer stops at once.
  const int fd = ::open((d / "a/.quilmrun.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  EXPECT_EQ(run(1).exit_code, 0);
  WriteText(d / "run1.ctl", InFolders(d, WarmRun(d), "a/", "a/"));
  const RunResult writer = run(1);
  EXPECT_EQ(writer.exit_code, 75) << writer.output;
  EXPECT_TRUE(Has(writer.output, "another run holds the state folder a/")) << writer.output;
  ::close(fd);
  EXPECT_EQ(Snapshot(d / "a"), state);
}

// Runs of one control file started together each read a copy of their own: every one
// ends with its state written or stopped by the lock, none by a control file another
// rewrote, and no copy of their own is left, only the one that stands under the name the
// outputs give it, whole.
TEST(StateCommit, RunsOfOneControlFileStartedTogether) {
  Chain chain;
  ScratchDir d("quilm_commit");
  CopyFolder(chain.first, d);
  WriteText(d / "run.ctl", WarmRun(d));
  std::vector<RunResult> results(3);
  std::vector<std::thread> runs;
  for (int k = 0; k < 3; ++k)
    runs.emplace_back([&, k] {
      results[k] = RunQuilm(d.path().string(), {"-diagfile:diag" + std::to_string(k) + ".xml", "run.ctl"});
    });
  for (std::thread& t : runs) t.join();
  int made = 0;
  for (const RunResult& r : results) {
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 75) << r.output;
    made += r.exit_code == 0;
  }
  EXPECT_GE(made, 1);
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    EXPECT_FALSE(Has(e.path().filename().string(), ".$$$") && e.path().filename() != "run.ctl_0.$$$") << e.path();
  EXPECT_EQ(ReadText(d / "run.ctl_0.$$$"), ReadText(d / "run.ctl"));
  EXPECT_TRUE(Leftovers(d).empty());
}

// The diagnostics file and the copy of the control file never write through a link into
// an input: a diagnostics file that leads to one is refused before its first byte (the
// default name is taken, or the run stops when that is the link), the copy is a new file
// of the run's own, and a copy a killed run left is removed as the link it is.
TEST(StateCommit, TheRunsOwnFilesNeverWriteThroughALinkToAnInput) {
  struct Case {
    const char* what;
    std::string name, target;
    bool hard;
    std::vector<std::string> options;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"default diagnostics file, a symbolic link to the DEM", "Quilm_Diag.xml", "dem.asc", false, {}, false},
      {"default diagnostics file, a hard link to the zones", "Quilm_Diag.xml", "zones.asc", true, {}, false},
      {"named diagnostics file, a symbolic link to the zones", "d.xml", "zones.asc", false, {"-diagfile:d.xml"}, true},
      {"named diagnostics file, a hard link to the DEM", "d.xml", "dem.asc", true, {"-diagfile:d.xml"}, true},
      {"named diagnostics file, a hard link to the storage file",
       "d.xml",
       "storage.txt",
       true,
       {"-diagfile:d.xml"},
       true},
      {"named diagnostics file, the control file", "d.xml", "run.ctl", false, {"-diagfile:d.xml"}, false},
      {"the copy of earlier versions, a symbolic link to the DEM", "run.ctl_0.$$$", "dem.asc", false, {}, true},
      {"a copy a killed run left, a hard link to the DEM", "run.ctl_999999999.$$$", "dem.asc", true, {}, true},
  };
  Chain chain;
  for (const Case& c : cases) {
    ScratchDir d("quilm_commit");
    CopyFolder(chain.first, d);
    WriteText(d / "run.ctl", WarmRun(d));
    std::vector<std::string> inputs;
    for (const char* f : {"run.ctl", "dem.asc", "zones.asc", "storage.txt"}) inputs.push_back(ReadText(d / f));
    std::filesystem::remove(d / c.name);
    if (c.hard) {
      std::filesystem::create_hard_link(d / c.target, d / c.name);
    } else {
      std::filesystem::create_symlink(c.target, d / c.name);
    }
    std::vector<std::string> args = c.options;
    args.push_back("run.ctl");
    const RunResult r = RunQuilm(d.path().string(), args);
    EXPECT_EQ(r.exit_code == 0, c.runs) << c.what << "\n" << r.output;
    std::size_t k = 0;
    for (const char* f : {"run.ctl", "dem.asc", "zones.asc"}) {
      EXPECT_EQ(ReadText(d / f), inputs[k++]) << c.what << f;
    }
    if (!c.runs) {
      EXPECT_EQ(ReadText(d / "storage.txt"), inputs[3]) << c.what;
    }
    if (c.runs && !c.options.empty()) {
      EXPECT_TRUE(Has(ReadText(d / "Quilm_Diag.xml"), "Quilm finished at")) << c.what;
    }
    if (c.name.find("999") != std::string::npos) {
      EXPECT_FALSE(std::filesystem::exists(d / c.name)) << c.what;
    }
  }
}

// Not a test: writes the chain of this file into the folder QUILM_STATE_CAMPAIGN names,
// for tests/stress/state_kill_campaign.py (the earlier state, the run that makes the new
// one, the warm start compared after it). Run with --gtest_also_run_disabled_tests.
TEST(StateCommit, DISABLED_WriteTheChainForTheKillCampaign) {
  const char* target = std::getenv("QUILM_STATE_CAMPAIGN");
  ASSERT_NE(target, nullptr);
  ScratchDir first("quilm_commit");
  ASSERT_EQ(RunBasin(first, FirstRun(first)).exit_code, 0);
  std::filesystem::create_directories(target);
  for (const auto& e : std::filesystem::directory_iterator(first.path()))
    if (e.is_regular_file() && e.path().filename() != "run.ctl")
      std::filesystem::copy_file(e.path(), std::filesystem::path(target) / e.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  WriteText(std::string(target) + "/new.ctl", NewRun(first));
  WriteText(std::string(target) + "/warm.ctl", WarmRun(first));
  std::string compared;
  for (const char* f : kCompared) compared += std::string(f) + "\n";
  WriteText(std::string(target) + "/compared.txt", compared);
}

}  // namespace
