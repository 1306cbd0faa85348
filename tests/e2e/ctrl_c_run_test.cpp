// Ctrl-C in a running basin: SIGINT reaches the real binary in the middle of its time
// loop, the menu is answered 1 on standard input, and the run ends at the date it had
// reached with its end-of-run outputs and exit code 99. A stop signal at a known step
// ends the run with the step after it, or, once the last step has begun, as a finished run.
#include <gtest/gtest.h>
#include <algorithm>
#include <regex>
#include <string>

#include "meteo_basin.h"
#include "signalled_run.h"

using namespace testing_support;
using namespace meteo_basin;
using namespace signalled_run;

namespace {

TEST(CtrlCRun, StopAtTheCurrentDateWritesTheEndOfRunOutputs) {
  ScratchDir dir;
  WriteDailyBasin(dir);
  const SignalledRun r = RunAndSignal(
      dir.path().string(), "run.ctl", "temperature 10.1.2004 24. h",
      [](pid_t pid, int input, int) {
    kill(pid, SIGINT);
    const ssize_t w = write(input, "1\n", 2);
    (void)w;
      },
      true);
  ASSERT_EQ(r.exit_code, 99) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
  EXPECT_TRUE(Has(r.output, "Ctrl-C: cancel the model?")) << r.output;

  // The last progress line is the date the run stopped at; the statistics end there too.
  std::smatch m;
  std::string last;
  const std::regex progress(R"(temperature (\d+\.\d+\.\d+) 24\. h)");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), progress); it != std::sregex_iterator(); ++it)
    last = (*it)[1];
  ASSERT_FALSE(last.empty());
  EXPECT_NE(last, "31.12.2009");
  const std::string stat = ReadText(dir / "temp.stat");
  const std::string last_row = stat.substr(stat.rfind('\n', stat.size() - 2) + 1);
  int d = 0, mo = 0, y = 0;
  ASSERT_EQ(std::sscanf(last.c_str(), "%d.%d.%d", &d, &mo, &y), 3);
  char date[32];
  std::snprintf(date, sizeof date, "%d\t%2d\t%2d\t24\t", y, mo, d);
  EXPECT_EQ(last_row.rfind(date, 0), 0u) << last_row << " / " << last;
  EXPECT_TRUE(fs::exists(dir / "temp.max"));  // the end-of-run output
}

// A stop signal sent at a known point of a run (by the test form of the program): one that
// a step can still answer stops the run at that step's end with code 96; one that comes
// once the last step has begun stops nothing, and the run ends as a finished one with a
// line that says so, unless control files are left, which the program then does not run.
TEST(CtrlCRun, AStopSignalDuringTheLastStepEndsTheRunAsFinished) {
  ScratchDir whole_dir;
  WriteDailyBasin(whole_dir);
  const RunResult whole = RunQuilm(whole_dir.path().string(), {"run.ctl"});
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  // The rows of the statistics, after the head (which names the scratch folder).
  const auto rows_of = [](const std::string& stat) { return stat.substr(stat.find("\n--")); };
  const std::string whole_stat = rows_of(ReadText(whole_dir / "temp.stat"));
  const auto rows = [](const std::string& stat) {
    return static_cast<int>(std::count(stat.begin(), stat.end(), '\n')) - 2;
  };
  const int steps = rows(whole_stat);
  ASSERT_GT(steps, 1000);

  struct Case {
    int step;  // the signal comes once this step is made
    std::vector<std::string> controls;
    int exit_code;
    const char* line;  // what the log says of the signal
    bool whole_run;    // the statistics end with those of the run without a signal
  };
  const std::string late = "SIGTERM received after the last step of the run had begun: the run has made all its steps";
  const std::vector<Case> cases = {
      {1000, {"run.ctl"}, 96, "SIGTERM received: the run ends with the step of ", false},
      {steps, {"run.ctl"}, 0, "and written its state, and ends as a finished run", true},
      {steps,
       {"run.ctl", "second.ctl"},
       96,
       "the program ends with exit code 96 and runs no further control file",
       true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteDailyBasin(dir);
    fs::copy_file(dir / "run.ctl", dir / "second.ctl");
    const RunResult r = RunQuilm(dir.path().string(), c.controls, "",
                                 "QUILM_TEST_STOP_SIGNAL=step:" + std::to_string(c.step), QUILMRUN_FAULTS_PATH);
    const std::string what = "signal after step " + std::to_string(c.step) + " of " + std::to_string(c.controls.size());
    EXPECT_EQ(r.exit_code, c.exit_code) << what << "\n"
                                        << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_TRUE(Has(r.output, c.line)) << what;
    EXPECT_EQ(Has(r.output, late), c.step == steps) << what;
    EXPECT_TRUE(Has(r.output, "exitcode " + std::to_string(c.exit_code) + "\n")) << what;
    const std::string stat = rows_of(ReadText(dir / "temp.stat"));
    EXPECT_EQ(stat == whole_stat, c.whole_run) << what;
    EXPECT_TRUE(fs::exists(dir / "temp.max")) << what;  // the end-of-run output
    if (!c.whole_run) {
      // The step after the signal is the last.
      EXPECT_EQ(rows(stat), c.step + 1) << what;
      EXPECT_EQ(whole_stat.compare(0, stat.size(), stat), 0) << what;
    }
    // A second control file after a stop is never run: its run would log its set-up again.
    std::size_t setups = 0;
    for (std::size_t at = 0; (at = r.output.find("compiling symbols in control file", at)) != std::string::npos; ++at)
      ++setups;
    EXPECT_EQ(setups, 1u) << what;
  }
}

}  // namespace
