#include "framework/ctrl_c.h"

#include <unistd.h>

namespace ctrl_c {
volatile std::sig_atomic_t run_active = 0;
volatile std::sig_atomic_t state = 0;
}  // namespace ctrl_c

extern "C" void OnCtrlC(int) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  if (ctrl_c::run_active && ctrl_c::state == 0) {
    ctrl_c::state = 1;
    static const char notice[] = "\nCntr-C pressed! please wait...\n\n";
    ssize_t r = write(STDOUT_FILENO, notice, sizeof notice - 1);
    (void)r;
  }
}

void RearmCtrlC() {
  struct sigaction sa {};
  sa.sa_handler = OnCtrlC;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
}

void RestoreDefaultCtrlC() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

SigintIgnoreGuard::SigintIgnoreGuard() {
  // The run's own handler only records the request, which the time loop answers at the
  // top of the next step: it stays, so that a Ctrl-C while files are written is kept, not
  // lost. Only a disposition that would end the process half-way through a file is set
  // aside.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == OnCtrlC)
    return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  saved_ = sigaction(SIGINT, &ignore, &previous_) == 0;
}

SigintIgnoreGuard::~SigintIgnoreGuard() {
  if (saved_) sigaction(SIGINT, &previous_, nullptr);
}
