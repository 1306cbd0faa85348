#pragma once
// Ctrl-C protocol: the handler only records a request (async-signal-safe); the time
// loop shows the menu at the top of the next step.
#include <csignal>

namespace ctrl_c {
// 1 while a run exists; the handler acts only then.
extern volatile std::sig_atomic_t run_active;
// 0 nothing pending, 1 a request is due, 99 stop at the current date, else the last answer.
extern volatile std::sig_atomic_t state;
}  // namespace ctrl_c

extern "C" void OnCtrlC(int signal_number);
void RearmCtrlC();
void RestoreDefaultCtrlC();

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
