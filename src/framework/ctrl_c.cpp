#include "framework/ctrl_c.h"

#include <unistd.h>

namespace ctrl_c {
volatile std::sig_atomic_t run_active = 0;
volatile std::sig_atomic_t state = 0;
volatile std::sig_atomic_t stop_request = 0;
volatile std::sig_atomic_t stop_signal = 0;
}  // namespace ctrl_c

namespace {
// The default action of the signal, now (async-signal-safe): the process ends by it.
void EndAtOnce(int signal_number) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal_number, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

void Notice(const char* text, std::size_t size) {
  ssize_t r = write(STDOUT_FILENO, text, size);
  (void)r;
}
}  // namespace

extern "C" void OnStopSignal(int signal_number) {
  if (!ctrl_c::run_active || ctrl_c::stop_request != 0) EndAtOnce(signal_number);
  ctrl_c::stop_signal = signal_number;
  ctrl_c::stop_request = 1;
  static const char notice[] =
      "\nstop signal received: the run ends with the next step, writing its end-of-run output and state "
      "(a second signal ends it at once)\n\n";
  Notice(notice, sizeof notice - 1);
}

void ArmStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // Interrupted reads and writes of the console go on: the request is answered by the loop.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

const char* StopSignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "a signal";
  }
}

extern "C" void OnCtrlC(int) {
  // A stop is already under way: a further Ctrl-C ends the run at once.
  if (ctrl_c::run_active && ctrl_c::stop_request != 0) EndAtOnce(SIGINT);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  if (ctrl_c::run_active && ctrl_c::state == 0) {
    ctrl_c::state = 1;
    static const char notice[] = "\nCntr-C pressed! please wait...\n\n";
    Notice(notice, sizeof notice - 1);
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
