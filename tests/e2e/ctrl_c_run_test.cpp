// Ctrl-C in a running basin: SIGINT reaches the real binary in the middle of its time
// loop, the menu is answered 1 on standard input, and the run ends at the date it had
// reached with its end-of-run outputs and exit code 99.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

struct Interrupted {
  int exit_code = -1;
  std::string output;
};

// Starts quilmrun in dir, sends SIGINT once `trigger` was printed and answers the menu.
// While the test does not read, the run blocks on its full output pipe, so it cannot
// reach the end of its data before the signal.
Interrupted RunAndInterrupt(const std::string& dir, const std::string& control, const std::string& trigger,
                            const std::string& answer) {
  int to_child[2], from_child[2];
  Interrupted out;
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    dup2(from_child[1], 2);
    close(to_child[1]);
    close(from_child[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(QUILMRUN_PATH, "quilmrun", control.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  bool sent = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(from_child[0], buf, sizeof buf);
    if (n <= 0) break;
    out.output.append(buf, static_cast<std::size_t>(n));
    if (!sent && out.output.find(trigger) != std::string::npos) {
      sent = true;
      kill(pid, SIGINT);
      const ssize_t w = write(to_child[1], answer.data(), answer.size());
      (void)w;
    }
  }
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(CtrlCRun, StopAtTheCurrentDateWritesTheEndOfRunOutputs) {
  ScratchDir dir;
  // 2000 days of daily rows: far more output than a pipe holds.
  std::string rows;
  for (int d = 0; d < 2000; ++d) {
    const int y = 2004 + d / 365, doy = d % 365;
    int m = 1, day = doy + 1;
    const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (day > len[m - 1]) day -= len[m++ - 1];
    const std::string v = std::to_string(d % 17);
    rows +=
        std::to_string(y) + " " + std::to_string(m) + " " + std::to_string(day) + " 24 " + v + " " + v + " " + v + "\n";
  }
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}}, rows));
  Interpolator ip;
  ip.writecode = 200;  // only the maximum, at the end of the run
  WriteText(dir / "run.ctl", BasinControl(dir, {ip}, Period{24, 1, 1, 2004, 24, 31, 12, 2009}));
  const Interrupted r = RunAndInterrupt(dir.path().string(), "run.ctl", "temperature 10.1.2004 24. h", "1\n");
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
