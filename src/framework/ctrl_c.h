#pragma once
// Ctrl-C protocol: the handler only records a request (async-signal-safe); the time
// loop shows the menu at the top of the next step.
#include <csignal>

namespace ctrl_c {
// 1 while a run exists; the handler acts only then.
extern volatile std::sig_atomic_t run_active;
// 0 nothing pending, 1 a request is due, 99 stop at the current date, else the last answer.
extern volatile std::sig_atomic_t state;
// A stop asked for by a batch system or without a terminal: 0 none; 1 due at the top of
// the next step (SIGTERM, SIGHUP, or a Ctrl-C whose menu found its input at its end);
// 2 the step begun is the run's last. While it is not 0, a further SIGTERM, SIGHUP or
// SIGINT ends the process at once.
extern volatile std::sig_atomic_t stop_request;
// The signal that asked for the stop (SIGINT for an unanswered menu).
extern volatile std::sig_atomic_t stop_signal;
}  // namespace ctrl_c

extern "C" void OnCtrlC(int signal_number);
void RearmCtrlC();
void RestoreDefaultCtrlC();

// SIGTERM and SIGHUP while a run exists record a stop request (OnStopSignal), answered
// at the top of the next step: that step is the run's last, with the end-of-run output
// and state, and the program ends with code 96. A request that comes once the last step
// has begun stops nothing: the run ends as a finished one (code 0), and the program stops
// only when control files are left (code 96, those not run). Without a run, or with a
// request already made, the signal ends the process at once, as its default action would.
extern "C" void OnStopSignal(int signal_number);
void ArmStopSignals();
// The name of a stop signal for messages ("SIGTERM", "SIGHUP", "SIGINT").
const char* StopSignalName(int signal_number);

// Ignores SIGINT while a file operation runs and restores the disposition in force before;
// the run's own handler (OnCtrlC), which only records the request, is left in force.
class SigintIgnoreGuard {
 public:
  SigintIgnoreGuard();
  ~SigintIgnoreGuard();
  SigintIgnoreGuard(const SigintIgnoreGuard&) = delete;
  SigintIgnoreGuard& operator=(const SigintIgnoreGuard&) = delete;

 private:
  struct sigaction previous_ {};
  bool saved_ = false;
};
