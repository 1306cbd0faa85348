// Ctrl-C in a running basin: SIGINT reaches the real binary in the middle of its time
// loop, the menu is answered 1 on standard input, and the run ends at the date it had
// reached with its end-of-run outputs and exit code 99.
#include <gtest/gtest.h>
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

}  // namespace
