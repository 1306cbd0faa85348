#pragma once
// quilmrun started on a control file in a folder, with its output read through a pipe and
// a callback once a text appears in it (to send signals, answer the Ctrl-C menu or kill
// the run). While the test does not read, the run blocks on its full output pipe, so it
// cannot run far beyond the text.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "meteo_basin.h"

namespace signalled_run {

struct SignalledRun {
  int exit_code = -1;  // when the process exited
  int end_signal = 0;  // when a signal ended it
  std::string output;
};

// act(pid, input, output) is called once `trigger` was printed; input is the write end
// of the run's standard input, or -1 when `input_open` is false and the run reads at once
// the end of its input (as without a terminal); output is the read end of its output.
inline SignalledRun RunAndSignal(const std::string& dir, const std::string& control, const std::string& trigger,
                                 const std::function<void(pid_t, int, int)>& act, bool input_open = false) {
  int to_child[2], from_child[2];
  SignalledRun out;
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
  int input = to_child[1];
  if (!input_open) {
    close(input);
    input = -1;
  }
  bool acted = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(from_child[0], buf, sizeof buf);
    if (n <= 0) break;
    out.output.append(buf, static_cast<std::size_t>(n));
    if (!acted && out.output.find(trigger) != std::string::npos) {
      acted = true;
      act(pid, input, from_child[0]);
    }
  }
  if (input >= 0) close(input);
  close(from_child[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.end_signal = WTERMSIG(status);
  return out;
}

// Waits until the run, not read from, has filled its output pipe and waits in a write.
inline void WaitForFullPipe(int output) {
  int queued = -1, same = 0;
  while (same < 5) {
    usleep(20000);
    int now = 0;
    if (ioctl(output, FIONREAD, &now) != 0) return;
    same = now == queued ? same + 1 : 0;
    queued = now;
  }
}

// The daily basin of 2004 to 2009 with the temperature's maximum written at the end of
// the run, its statistics in temp.stat. The station file has 2000 days of 365-day years
// (far more output than a pipe holds), so its data end before the model time does.
inline void WriteDailyBasin(const testing_support::ScratchDir& dir) {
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
  using namespace meteo_basin;
  testing_support::WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}}, rows));
  Interpolator ip;
  ip.writecode = 200;  // only the maximum, at the end of the run
  testing_support::WriteText(dir / "run.ctl", BasinControl(dir, {ip}, Period{24, 1, 1, 2004, 24, 31, 12, 2009}));
}

}  // namespace signalled_run
