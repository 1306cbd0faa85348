// The runtime settings a run starts with: what the restart adds to the environment, and
// that whatever the user set stays as given.
#include <gtest/gtest.h>

#include "framework/runtime_defaults.h"

TEST(RuntimeDefaults, WhatTheRestartAddsAndWhatTheUserKeeps) {
  struct Case {
    const char* wait_policy;
    const char* tunables;
    const char* new_policy;
    const char* new_tunables;
  };
  const Case cases[] = {
      {nullptr, nullptr, "passive", "glibc.malloc.hugetlb=1"},
      {"active", nullptr, "", "glibc.malloc.hugetlb=1"},  // the user's policy, the heap still on huge pages
      {nullptr, "glibc.malloc.arena_max=2", "passive", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"passive", "glibc.malloc.hugetlb=0", "", ""},  // the user's choice of the heap's pages
      {"passive", "glibc.malloc.hugetlb=1", "", ""},  // nothing missing: no restart
      {nullptr, "", "passive", "glibc.malloc.hugetlb=1"},
  };
  for (const Case& c : cases) {
    const runtime_defaults::Missing m = runtime_defaults::MissingDefaults(c.wait_policy, c.tunables);
    EXPECT_EQ(m.wait_policy, c.new_policy) << (c.wait_policy ? c.wait_policy : "(unset)");
    EXPECT_EQ(m.tunables, c.new_tunables) << (c.tunables ? c.tunables : "(unset)");
  }
}

// The wait follows the team against the cores no other work holds: a bounded spin where
// the team has its cores, a passive wait where it would share them; a wait the user set
// (a policy or a spin count) is kept.
TEST(RuntimeDefaults, TheWaitFollowsTheTeamAgainstTheFreeCores) {
  struct Case {
    const char* wait_policy;
    const char* spin_count;
    int team, free;
    const char* new_policy;
    const char* new_spin;
  };
  const Case cases[] = {
      {nullptr, nullptr, 8, 16, "", runtime_defaults::kBoundedSpin},
      {nullptr, nullptr, 16, 16, "", runtime_defaults::kBoundedSpin},
      {nullptr, nullptr, 16, 12, "passive", ""},  // other work holds 4 of 16 cores
      {nullptr, nullptr, 2, 0, "passive", ""},
      {"active", nullptr, 16, 12, "", ""},
      {nullptr, "0", 8, 16, "", ""},
  };
  for (const Case& c : cases) {
    const runtime_defaults::Missing m =
        runtime_defaults::MissingDefaults(c.wait_policy, "glibc.malloc.hugetlb=1", c.spin_count, {c.team, c.free});
    EXPECT_EQ(m.wait_policy, c.new_policy) << c.team << " threads, " << c.free << " free cores";
    EXPECT_EQ(m.spin_count, c.new_spin) << c.team << " threads, " << c.free << " free cores";
  }
}
