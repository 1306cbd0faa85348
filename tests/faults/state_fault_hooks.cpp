// The test form of quilmrun (quilmrun_faults): the program with hooks that end a run, or
// make a step fail, at a named point of its state commit, chosen by the environment:
//   QUILM_TEST_STATE_KILL=point or point:k   SIGKILL at that point (k-th file, from 1;
//                                            section:k once the k-th section of the
//                                            storage-content file is written);
//   QUILM_TEST_KILL_BEFORE_STATE_RENAME=1    SIGKILL when the state is complete, before
//                                            anything of the commit has happened;
//   QUILM_TEST_STATE_FAIL=rename:k           the k-th rename of the commit fails (EIO);
//   QUILM_TEST_STOP_SIGNAL=point or point:k  SIGTERM at that point, as a batch system
//                                            sends it (step:k: once the k-th time step
//                                            is made, before the loop looks for the next).
// The hooks are installed before main runs; the program users build has none.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/storage_content_file.h"

namespace {

std::string PointName(const char* point, int k) {
  return k > 0 ? std::string(point) + ":" + std::to_string(k) : std::string(point);
}

void KillAt(const char* point, int k) {
  const char* before = std::getenv("QUILM_TEST_KILL_BEFORE_STATE_RENAME");
  if (before && *before == '1' && std::strcmp(point, "begin") == 0) std::raise(SIGKILL);
  const char* want = std::getenv("QUILM_TEST_STATE_KILL");
  if (want && PointName(point, k) == want) std::raise(SIGKILL);
  const char* stop = std::getenv("QUILM_TEST_STOP_SIGNAL");
  if (stop && PointName(point, k) == stop) std::raise(SIGTERM);
}

bool FailAt(const char* point, int k) {
  const char* want = std::getenv("QUILM_TEST_STATE_FAIL");
  return want && PointName(point, k) == want;
}

const bool installed = [] {
  StateFiles::FaultHooks hooks;
  hooks.at = KillAt;
  hooks.fails = FailAt;
  StateFiles::SetFaultHooks(hooks);
  return true;
}();

}  // namespace
