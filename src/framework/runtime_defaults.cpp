#include "framework/runtime_defaults.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace runtime_defaults {

namespace {
constexpr const char* kHugePageHeap = "glibc.malloc.hugetlb";
}

Missing MissingDefaults(const char* wait_policy, const char* tunables) {
  Missing m;
  if (wait_policy == nullptr) m.wait_policy = "passive";
  const std::string given = tunables ? tunables : "";
  // Any setting of the huge-page tunable is the user's; otherwise it joins theirs.
  if (given.find(kHugePageHeap) == std::string::npos)
    m.tunables = given.empty() ? std::string(kHugePageHeap) + "=1" : given + ":" + kHugePageHeap + "=1";
  return m;
}

void RestartWithDefaults(char** argv) {
  const Missing m = MissingDefaults(std::getenv("OMP_WAIT_POLICY"), std::getenv("GLIBC_TUNABLES"));
  if (m.wait_policy.empty() && m.tunables.empty()) return;
  if (!m.wait_policy.empty() && setenv("OMP_WAIT_POLICY", m.wait_policy.c_str(), 1) != 0) return;
  if (!m.tunables.empty() && setenv("GLIBC_TUNABLES", m.tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace runtime_defaults
