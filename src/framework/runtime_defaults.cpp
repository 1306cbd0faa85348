#include "framework/runtime_defaults.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runtime_defaults {

namespace {
constexpr const char* kHugePageHeap = "glibc.malloc.hugetlb";

// The tasks running now, less this one ("running/all" of /proc/loadavg); 0 when unknown.
int OtherTasksRunning() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return 0;
  double a = 0, b = 0, c = 0;
  int running = 0, all = 0;
  const bool read = std::fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &running, &all) == 5;
  std::fclose(f);
  return read ? std::max(running - 1, 0) : 0;
}
}  // namespace

Cores CoresAtStart() {
  Cores c;
  int cpus = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  // The team: the first count of OMP_NUM_THREADS, else a thread a core.
  c.team = cpus;
  if (const char* n = std::getenv("OMP_NUM_THREADS")) {
    const long first = std::strtol(n, nullptr, 10);
    if (first > 0) c.team = static_cast<int>(std::min(first, 1L << 20));
  }
  double load = 0;
  const double busy = getloadavg(&load, 1) == 1 ? load : 0;
  const long held = std::max(std::lround(busy), static_cast<long>(OtherTasksRunning()));
  c.free = static_cast<int>(std::max(0L, cpus - held));
  return c;
}

Missing MissingDefaults(const char* wait_policy, const char* tunables, const char* spin_count, Cores cores) {
  Missing m;
  if (wait_policy == nullptr && spin_count == nullptr) {
    if (cores.team <= cores.free)
      m.spin_count = kBoundedSpin;
    else
      m.wait_policy = "passive";
  }
  const std::string given = tunables ? tunables : "";
  // Any setting of the huge-page tunable is the user's; otherwise it joins theirs.
  if (given.find(kHugePageHeap) == std::string::npos)
    m.tunables = given.empty() ? std::string(kHugePageHeap) + "=1" : given + ":" + kHugePageHeap + "=1";
  return m;
}

void RestartWithDefaults(char** argv) {
  const char* policy = std::getenv("OMP_WAIT_POLICY");
  const char* spin = std::getenv("GOMP_SPINCOUNT");
  // The cores are looked at only when the wait is still to be chosen (not after the restart).
  const Missing m = MissingDefaults(policy, std::getenv("GLIBC_TUNABLES"), spin,
                                    policy == nullptr && spin == nullptr ? CoresAtStart() : Cores{});
  if (m.wait_policy.empty() && m.spin_count.empty() && m.tunables.empty()) return;
  if (!m.wait_policy.empty() && setenv("OMP_WAIT_POLICY", m.wait_policy.c_str(), 1) != 0) return;
  if (!m.spin_count.empty() && setenv("GOMP_SPINCOUNT", m.spin_count.c_str(), 1) != 0) return;
  if (!m.tunables.empty() && setenv("GLIBC_TUNABLES", m.tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace runtime_defaults
