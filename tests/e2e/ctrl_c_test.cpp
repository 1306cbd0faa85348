// The Ctrl-C protocol through the real SIGINT handler and an answer on the console input.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "framework/ctrl_c.h"
#include "framework/modell_application.h"
#include "soil_basin.h"
#include "test_support.h"

using namespace testing_support;

namespace {
struct MenuRun {
  int result = -1;
  int code = 0;
  int state_after = -1;
  std::string console;
};

MenuRun AnswerMenu(const std::string& answer) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", MinimalSections());
  std::ostringstream console;
  MenuRun out;
  {
    DiagnosticLog log(dir / "d.xml", 4, console);
    std::string control = dir / "run.ctl";
    char prog[] = "quilmrun";
    char* argv[] = {prog, control.data(), nullptr};
    ModellApplication app(log, 2, argv, 1);
    std::istringstream in(answer);
    app.SetConsoleInput(in);
    ctrl_c::run_active = 1;
    RearmCtrlC();
    std::raise(SIGINT);  // recorded by the handler, shown at the top of the next step
    EXPECT_EQ(ctrl_c::state, 1);
    try {
      out.result = app.run();
      app.ClearMemory();
    } catch (int c) {
      out.code = c;
    }
    out.state_after = ctrl_c::state;
    ctrl_c::run_active = 0;
    ctrl_c::state = 0;
    ctrl_c::stop_request = 0;
    RestoreDefaultCtrlC();
  }
  out.console = console.str();
  return out;
}
}  // namespace

TEST(CtrlC, MenuAnswers) {
  struct Case {
    std::string answer;
    int result, code;
  } cases[] = {
      {"0", 0, 0}, {"7", 0, 0},  {"-1", 0, 0},  {"word", 0, 0},
      {"3", 0, 0}, {"1", 99, 0}, {"2", -1, 98}, {"", 96, 0},  // no answer can come: the run stops as at a stop signal
  };
  for (const auto& c : cases) {
    MenuRun r = AnswerMenu(c.answer);
    EXPECT_EQ(r.result, c.result) << c.answer;
    EXPECT_EQ(r.code, c.code) << c.answer;
    EXPECT_NE(r.console.find("\nCtrl-C: cancel the model? \n0 = no (continue)\n"), std::string::npos) << c.answer;
    if (c.code == 98) {
      EXPECT_NE(r.console.find("program manually killed by pressing Ctrl-C and selecting 2!\n"
                               "Exception in Modellapplication::run() caught!\n"),
                std::string::npos);
    }
  }
}

TEST(CtrlC, HandlerRecordsOnlyWhileARunExistsAndOnce) {
  ctrl_c::state = 0;
  ctrl_c::run_active = 0;
  RearmCtrlC();
  std::raise(SIGINT);
  EXPECT_EQ(ctrl_c::state, 0);  // no run: nothing recorded
  ctrl_c::run_active = 1;
  RearmCtrlC();
  std::raise(SIGINT);
  EXPECT_EQ(ctrl_c::state, 1);
  std::raise(SIGINT);  // ignored until re-armed
  EXPECT_EQ(ctrl_c::state, 1);
  ctrl_c::state = 99;  // after "stop at the current date" further presses change nothing
  RearmCtrlC();
  std::raise(SIGINT);
  EXPECT_EQ(ctrl_c::state, 99);
  ctrl_c::state = 0;
  ctrl_c::run_active = 0;
  RestoreDefaultCtrlC();
}

// While files are written, a Ctrl-C is recorded by the run's handler (and answered at the
// next step), not lost; only the default disposition, which would end the process half-way
// through a file, is set aside for the writing and comes back after it.
TEST(CtrlC, APressWhileFilesAreWrittenIsKeptAndTheDefaultIsHeldOff) {
  ctrl_c::state = 0;
  ctrl_c::run_active = 1;
  RearmCtrlC();
  {
    SigintIgnoreGuard writing;
    std::raise(SIGINT);
    EXPECT_EQ(ctrl_c::state, 1);
  }
  ctrl_c::state = 0;
  ctrl_c::run_active = 0;
  RestoreDefaultCtrlC();
  {
    SigintIgnoreGuard writing;
    std::raise(SIGINT);  // would end the test process without the guard
  }
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A stop signal before the first step: that step is the run's last, and the run leaves
// the outputs and the state of a run made for that one step, byte for byte.
TEST(CtrlC, AStopSignalLeavesTheStateOfARunEndingWithThatStep) {
  ScratchDir one("quilm_stopone"), stopped("quilm_stopped");
  ASSERT_EQ(soil_basin::RunBasin(one, soil_basin::WriteBasin(one, "0\n", {10})).exit_code, 0);
  WriteText(stopped / "run.ctl", soil_basin::WriteBasin(stopped, "0\n", {10, 0, 5, 7}));
  const fs::path cwd = fs::current_path();
  fs::current_path(stopped.path());
  int result = -1;
  std::ostringstream console;
  {
    DiagnosticLog log(stopped / "d.xml", 4, console);
    char prog[] = "quilmrun";
    char control[] = "run.ctl";
    char* argv[] = {prog, control, nullptr};
    ModellApplication app(log, 2, argv, 1);
    ctrl_c::run_active = 1;
    ArmStopSignals();
    std::raise(SIGTERM);  // recorded, answered at the top of the first step
    EXPECT_EQ(ctrl_c::stop_request, 1);
    try {
      result = app.run();
      app.ClearMemory();
    } catch (int c) {
      result = -c;
    }
    ctrl_c::run_active = 0;
    ctrl_c::stop_request = 0;
  }
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  fs::current_path(cwd);
  EXPECT_EQ(result, 96) << console.str();
  EXPECT_TRUE(Has(console.str(), "SIGTERM received: the run ends with the step of 1.1.2004 24. h")) << console.str();
  for (const char* file : {"storage.txt", "sd.asc", "qd.asc", "qg.stat", "prec.stat"})
    EXPECT_EQ(ReadText(stopped / file), ReadText(one / file)) << file;
}
