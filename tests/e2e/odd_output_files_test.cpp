// Output names that are no plain file of the run's own: a FIFO, a directory, a symbolic
// or a hard link to one of the run's inputs, and a leftover temporary of a state file
// that links to an input. A FIFO or a directory stops the run at once with the writer's
// message and code (it never waits for a reader); a link into an input is refused before
// anything is written into it, except for the state files, which are replaced whole by
// renaming and so never write through the name they replace. The input stays as it was,
// to the last byte, in every case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "full_chain.h"

using namespace testing_support;

namespace {

enum class Odd { kFifo, kDirectory, kSymlinkToInput, kHardLinkToInput, kLeftoverPartialLink };

struct OddCase {
  const char* output;  // in out_week/
  Odd odd;
  const char* input;    // the input linked to (for the links)
  int code;             // exit code, 0: the run ends normally and the input is kept
  const char* message;  // part of the output of a refused run
};

// The example's hourly week, one day of it: every sub-model with its set-up grids,
// end-of-run sums, state grids, storage-content file and statistics files.
void OneDayOfTheWeek(const fs::path& dir) {
  full_chain::CopyInputs(dir);
  const std::string week = (dir / "week.ctl").string();
  WriteText(week, Replace(ReadText(week), "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n",
                          "[model_time]\n1\n1\n4\n2004\n24\n1\n4\n2004\n"));
}

// quilmrun on one thread under a time limit: a run that waits for ever fails (124).
RunResult RunWithTimeLimit(const fs::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 timeout -k 5 120 '" +
                          std::string(QUILMRUN_PATH) + "' week.ctl </dev/null 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void MakeOdd(const fs::path& dir, const OddCase& c) {
  const fs::path out = dir / "out_week" / c.output;
  switch (c.odd) {
    case Odd::kFifo:
      ASSERT_EQ(mkfifo(out.c_str(), 0666), 0);
      break;
    case Odd::kDirectory:
      fs::create_directory(out);
      break;
    case Odd::kSymlinkToInput:
      fs::create_symlink(fs::path("..") / c.input, out);
      break;
    case Odd::kHardLinkToInput:
      fs::create_hard_link(dir / c.input, out);
      break;
    case Odd::kLeftoverPartialLink:
      fs::create_symlink(dir / c.input, out.string() + ".partial");
      break;
  }
}

TEST(OddOutputFiles, RefusedAtOnceAndNoInputIsWrittenThrough) {
  const char* const kFifoText = "(it is a FIFO, not a regular file)";
  const char* const kDirectoryText = "(it is a directory, not a regular file)";
  const OddCase cases[] = {
      // a set-up grid
      {"root_depth1", Odd::kFifo, "", 26, kFifoText},
      {"root_depth1", Odd::kDirectory, "", 26, kDirectoryText},
      {"root_depth1", Odd::kSymlinkToInput, "dem.asc", 26, "same file as the input dem.asc of this run"},
      {"root_depth1", Odd::kHardLinkToInput, "soil.asc", 26, "same file as the input soil.asc of this run"},
      // a grid of sums written at the end of the run
      {"outflow.sum", Odd::kFifo, "", 26, kFifoText},
      {"outflow.sum", Odd::kSymlinkToInput, "landuse.asc", 26, "same file as the input landuse.asc of this run"},
      {"outflow.sum", Odd::kHardLinkToInput, "dem.asc", 26, "same file as the input dem.asc of this run"},
      // a statistics file
      {"outflow.stat", Odd::kFifo, "", 15, kFifoText},
      {"outflow.stat", Odd::kDirectory, "", 15, kDirectoryText},
      {"outflow.stat", Odd::kHardLinkToInput, "landuse.asc", 15, "same file as the input landuse.asc of this run"},
      // a state grid: a FIFO is refused; a link is replaced, never written through
      {"sd", Odd::kFifo, "", 26, kFifoText},
      {"sd", Odd::kDirectory, "", 26, kDirectoryText},
      {"sd", Odd::kSymlinkToInput, "dem.asc", 0, ""},
      {"sd", Odd::kHardLinkToInput, "soil.asc", 0, ""},
      {"sd", Odd::kLeftoverPartialLink, "landuse.asc", 0, ""},
      // the storage-content file: the state's own code when it cannot be written
      {"storage.txt", Odd::kFifo, "", 73, kFifoText},
      {"storage.txt", Odd::kSymlinkToInput, "soil.asc", 0, ""},
      {"storage.txt", Odd::kHardLinkToInput, "dem.asc", 0, ""},
      {"storage.txt", Odd::kLeftoverPartialLink, "dem.asc", 0, ""},
  };
  constexpr std::size_t kCases = sizeof cases / sizeof cases[0];
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<RunResult> results(kCases);
  std::vector<std::string> before(kCases);
  for (std::size_t k = 0; k < kCases; ++k) {
    dirs.push_back(std::make_unique<ScratchDir>("quilm_odd"));
    OneDayOfTheWeek(dirs[k]->path());
    MakeOdd(dirs[k]->path(), cases[k]);
    if (*cases[k].input) before[k] = ReadText(*dirs[k] / cases[k].input);
  }
  // A few runs at a time.
  const unsigned width = std::max(2u, std::min(6u, std::thread::hardware_concurrency()));
  for (std::size_t from = 0; from < kCases; from += width) {
    std::vector<std::thread> runs;
    for (std::size_t k = from; k < std::min(kCases, from + width); ++k)
      runs.emplace_back([&, k] { results[k] = RunWithTimeLimit(dirs[k]->path()); });
    for (std::thread& t : runs) t.join();
  }
  for (std::size_t k = 0; k < kCases; ++k) {
    const OddCase& c = cases[k];
    const fs::path dir = dirs[k]->path(), out = dir / "out_week" / c.output;
    const RunResult& r = results[k];
    SCOPED_TRACE(std::string(c.output) + " case " + std::to_string(k));
    const std::string tail = r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
    EXPECT_NE(r.exit_code, 124) << "the run did not end";
    EXPECT_EQ(r.exit_code, c.code) << tail;
    if (c.code != 0) {
      EXPECT_TRUE(Has(r.output, "out_week/" + std::string(c.output))) << tail;
      EXPECT_TRUE(Has(r.output, c.message)) << tail;
    }
    if (*c.input) {
      EXPECT_EQ(ReadText(dir / c.input), before[k]) << c.input << " was written into";
      EXPECT_FALSE(before[k].empty());
    }
    if (c.code == 0) {
      // The state file was put in place as a file of its own; no temporary is left.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << out;
      EXPECT_EQ(fs::hard_link_count(out), 1u) << out;
      EXPECT_FALSE(fs::exists(fs::symlink_status(out.string() + ".partial")));
    }
  }
}

}  // namespace

namespace {

// June from the cold start, then 1-5 July warm from its state in the same folder, as a
// chain of warm runs writes each new state over the one it read.
void JuneThenJulyInOneFolder(const fs::path& dir) {
  full_chain::CopyInputs(dir);
  const std::string first = (dir / "year_to_june.ctl").string(), second = (dir / "year_from_july.ctl").string();
  WriteText(first, Replace(ReadText(first), "[model_time]\n24\n1\n1\n2004\n24\n30\n6\n2004\n",
                           "[model_time]\n24\n1\n6\n2004\n24\n30\n6\n2004\n"));
  std::string s = Replace(ReadText(second), "[model_time]\n24\n1\n7\n2004\n24\n31\n12\n2004\n",
                          "[model_time]\n24\n1\n7\n2004\n24\n5\n7\n2004\n");
  WriteText(second, Replace(s, "$set $outdir = out_jul_dec/", "$set $outdir = out_jan_jun/"));
}

RunResult RunControl(const fs::path& dir, const std::string& control) {
  return RunQuilm(dir.string(), {control}, "", "OMP_NUM_THREADS=1");
}

// The warm run reads its state grids from the folder only after it has opened its
// statistics files: a statistics file linked to a state grid is refused all the same,
// before it empties the state; the state written over the one read is no such link.
TEST(OddOutputFiles, AWarmRunKeepsItsStateFromOutputsLinkedToIt) {
  ScratchDir dir("quilm_oddwarm");
  JuneThenJulyInOneFolder(dir.path());
  const RunResult june = RunControl(dir.path(), "year_to_june.ctl");
  ASSERT_EQ(june.exit_code, 0) << june.output;
  const fs::path state = dir.path() / "out_jan_jun";
  const std::string sd = ReadText((state / "sd").string());
  ASSERT_FALSE(sd.empty());
  fs::remove(state / "outflow.stat");
  fs::create_hard_link(state / "sd", state / "outflow.stat");
  const RunResult linked = RunControl(dir.path(), "year_from_july.ctl");
  EXPECT_EQ(linked.exit_code, 15) << linked.output;
  EXPECT_TRUE(
      Has(linked.output, "out_jan_jun/outflow.stat (it is the same file as the input out_jan_jun/sd of this run"))
      << linked.output;
  EXPECT_EQ(ReadText((state / "sd").string()), sd);
  fs::remove(state / "outflow.stat");
  const RunResult july = RunControl(dir.path(), "year_from_july.ctl");
  ASSERT_EQ(july.exit_code, 0) << july.output;
  EXPECT_NE(ReadText((state / "sd").string()), sd);  // the new state in place of the old
}

}  // namespace
