// Threads that wait for work sleep when the team is larger than the cores no other work
// holds, unless the user asks for another wait policy: the OpenMP runtime quilmrun runs
// with (libgomp) shows its spin count with OMP_DISPLAY_ENV=verbose; 0 is a passive wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "test_support.h"

using namespace testing_support;

namespace {

// The runtime's settings as the run's last display shows them (the run has no control
// file: it stops at once).
std::string DisplayWith(const char* policy) {
  ScratchDir dir("quilm_wait");
  // A team of more threads than the machine has cores: it never has its cores.
  const char* threads_before = std::getenv("OMP_NUM_THREADS");
  const std::optional<std::string> threads_saved =
      threads_before ? std::optional<std::string>(threads_before) : std::nullopt;
  setenv("OMP_NUM_THREADS", std::to_string(4 * std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)) + 1).c_str(), 1);
  const char* before = std::getenv("OMP_WAIT_POLICY");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  if (policy)
    setenv("OMP_WAIT_POLICY", policy, 1);
  else
    unsetenv("OMP_WAIT_POLICY");
  setenv("OMP_DISPLAY_ENV", "verbose", 1);
  const RunResult r = RunQuilm(dir.path().string(), {"missing.ctl"});
  unsetenv("OMP_DISPLAY_ENV");
  if (threads_saved)
    setenv("OMP_NUM_THREADS", threads_saved->c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
  if (saved)
    setenv("OMP_WAIT_POLICY", saved->c_str(), 1);
  else
    unsetenv("OMP_WAIT_POLICY");
  const std::size_t last = r.output.rfind("OPENMP DISPLAY ENVIRONMENT BEGIN");
  return last == std::string::npos ? std::string() : r.output.substr(last);
}

TEST(WaitPolicy, PassiveForATeamLargerThanTheFreeCoresAndTheUsersPolicyWins) {
  const std::string by_default = DisplayWith(nullptr);
  if (!Has(by_default, "GOMP_SPINCOUNT")) GTEST_SKIP() << "not libgomp:\n" << by_default;
  EXPECT_TRUE(Has(by_default, "GOMP_SPINCOUNT = '0'")) << by_default;
  const std::string active = DisplayWith("active");
  EXPECT_TRUE(Has(active, "OMP_WAIT_POLICY = 'ACTIVE'")) << active;
  EXPECT_FALSE(Has(active, "GOMP_SPINCOUNT = '0'")) << active;
}

}  // namespace
