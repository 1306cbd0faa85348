// Long runs under a batch system: a stop signal (SIGTERM, SIGHUP, or a Ctrl-C whose menu
// finds no input) ends the run with the step it begins next, with the end-of-run outputs
// and code 96, a second signal at once; a kill loses no statistics row of an ended month.
#include <gtest/gtest.h>
#include <array>
#include <regex>
#include <string>

#include "meteo_basin.h"
#include "signalled_run.h"

using namespace testing_support;
using namespace meteo_basin;
using namespace signalled_run;

namespace {

// The date (day, month, year) of the last progress line of the output.
std::array<int, 3> LastProgressDate(const std::string& output) {
  const std::regex progress(R"(temperature (\d+)\.(\d+)\.(\d+) 24\. h)");
  std::array<int, 3> last{0, 0, 0};
  for (auto it = std::sregex_iterator(output.begin(), output.end(), progress); it != std::sregex_iterator(); ++it)
    last = {std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])};
  return last;
}

std::string StatRowStart(int year, int month, int day) {
  char date[32];
  std::snprintf(date, sizeof date, "%d\t%2d\t%2d\t24\t", year, month, day);
  return date;
}

TEST(LongRun, AStopSignalEndsTheRunWithItsNextStepAndTheEndOfRunOutputs) {
  const struct {
    int signal_number;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
  for (const auto& s : signals) {
    ScratchDir dir;
    WriteDailyBasin(dir);
    const SignalledRun r = RunAndSignal(dir.path().string(), "run.ctl", "temperature 10.1.2004 24. h",
                                        [&](pid_t pid, int, int) { kill(pid, s.signal_number); });
    ASSERT_EQ(r.exit_code, 96) << s.name << "\n"
                               << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_TRUE(Has(r.output, std::string(s.name) + " received: the run ends with the step of ")) << s.name;
    if (s.signal_number == SIGINT) {
      // The menu was shown, found no answer and the run stopped rather than going on.
      EXPECT_TRUE(Has(r.output, "Ctrl-C: cancel the model?"));
      EXPECT_TRUE(Has(r.output, "the Ctrl-C menu found its input at its end"));
    }
    // The run ended with the step of its last progress line: the statistics end there,
    // the end-of-run grid is written and the run closed as a complete one.
    const std::array<int, 3> last = LastProgressDate(r.output);
    ASSERT_NE(last[2], 0);
    // Well before the data end (24 June 2009).
    EXPECT_LT(last[2] * 10000 + last[1] * 100 + last[0], 20090624) << s.name;
    EXPECT_FALSE(Has(r.output, "the run ends with this step")) << s.name;
    const std::string stat = ReadText(dir / "temp.stat");
    const std::string last_row = stat.substr(stat.rfind('\n', stat.size() - 2) + 1);
    EXPECT_EQ(last_row.rfind(StatRowStart(last[2], last[1], last[0]), 0), 0u) << last_row;
    EXPECT_TRUE(fs::exists(dir / "temp.max")) << s.name;
    EXPECT_TRUE(Has(r.output, "exitcode 96")) << s.name;
  }
}

TEST(LongRun, ASecondStopSignalEndsTheRunAtOnce) {
  ScratchDir dir;
  WriteDailyBasin(dir);
  // The run goes on until its output pipe is full and then waits in a write: the first
  // signal's notice waits there too, the second signal comes while it is handled.
  const SignalledRun r =
      RunAndSignal(dir.path().string(), "run.ctl", "temperature 10.1.2004 24. h", [](pid_t pid, int, int output) {
        WaitForFullPipe(output);
        kill(pid, SIGTERM);
        usleep(200000);
        kill(pid, SIGTERM);
      });
  EXPECT_EQ(r.end_signal, SIGTERM) << r.exit_code << "\n"
                                   << r.output.substr(r.output.size() > 2000 ? r.output.size() - 2000 : 0);
  EXPECT_FALSE(fs::exists(dir / "temp.max"));
}

// A kill in the middle of a long run: every row of the months before the last step it
// began is on disk, and what is on disk is the start of the complete run's file.
TEST(LongRun, StatisticsRowsReachTheDiskAtEveryMonthEnd) {
  ScratchDir full;
  WriteDailyBasin(full);
  const RunResult complete = RunQuilm(full.path().string(), {"run.ctl"});
  ASSERT_EQ(complete.exit_code, 0) << complete.output.substr(0, 2000);
  // Far more output than a pipe holds, so a run that is not read from waits.
  ASSERT_GT(complete.output.size(), 2u * 65536);
  const std::string whole = ReadText(full / "temp.stat");

  ScratchDir dir;
  WriteDailyBasin(dir);
  const SignalledRun r = RunAndSignal(dir.path().string(), "run.ctl", "temperature 5.3.2004 24. h",
                                      [](pid_t pid, int, int) { kill(pid, SIGKILL); });
  ASSERT_EQ(r.end_signal, SIGKILL);
  const std::array<int, 3> last = LastProgressDate(r.output);
  ASSERT_NE(last[2], 0);
  // The header names the run's folder: the rows are compared.
  const auto rows_of = [](const std::string& text) {
    std::size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) at = text.find('\n', at) + 1;
    return text.substr(at);
  };
  const std::string whole_rows = rows_of(whole);
  const std::string on_disk = rows_of(ReadText(dir / "temp.stat"));
  EXPECT_EQ(whole_rows.compare(0, on_disk.size(), on_disk), 0) << "the rows on disk are no start of the complete file";
  // Everything before the first row of the month of the last step begun.
  char first_row[32];
  std::snprintf(first_row, sizeof first_row, "%d\t%2d\t", last[2], last[1]);
  const std::size_t month_start = whole_rows.find(first_row);
  ASSERT_NE(month_start, std::string::npos) << first_row;
  EXPECT_GE(on_disk.size(), month_start) << "last step begun " << last[0] << "." << last[1] << "." << last[2] << "\n"
                                         << on_disk.substr(on_disk.size() > 300 ? on_disk.size() - 300 : 0);
  EXPECT_GT(month_start, 0u);
  // Not everything: the run was killed, not ended.
  EXPECT_LT(on_disk.size(), whole_rows.size());
}

}  // namespace

namespace {

// Sums per year, month or day are named with two-digit years: a run over more than 100
// calendar years would overwrite them, and is refused before its first step.
TEST(LongRun, SumsNamedWithTwoDigitYearsLimitTheRunTo100Years) {
  const struct {
    int writecode, last_year, code;
    const char* message;
  } cases[] = {
      {30, 2000, 92,
       "write code 30 of the grid temperature (temp) makes monthly sums, whose file names hold the year's last "
       "two digits only, but the run spans 101 calendar years (1900 to 2000)"},
      {20, 2000, 92, "write code 20 of the grid temperature (temp) makes yearly sums"},
      {48, 2150, 92, "write code 48 of the grid temperature (temp) makes daily sums"},
      {30, 1999, 0, ""},  // 100 years: every name is met once
      {2, 2150, 0, ""},   // no sums
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // Three days of data: a run that is not refused ends where they end.
    WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}},
                                                "1900 1 1 24 1 2 3\n1900 1 2 24 1 2 3\n1900 1 3 24 1 2 3\n"));
    Interpolator ip;
    ip.writecode = c.writecode;
    WriteText(dir / "run.ctl", BasinControl(dir, {ip}, Period{24, 1, 1, 1900, 24, 31, 12, c.last_year}));
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.writecode << "\n"
                                   << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    if (c.code != 0) {
      EXPECT_TRUE(Has(r.output, c.message)) << r.output;
      EXPECT_FALSE(Has(r.output, "temperature 1.1.1900")) << "refused after its first step";
    }
  }
}

}  // namespace
