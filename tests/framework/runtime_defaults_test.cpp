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
