#pragma once
// Settings that the OpenMP runtime and the C library read once, when the program is
// loaded, and that the model wants unless the user has set them:
//   - how threads wait for work between the parallel loops of a step, chosen from what
//     the run can know as it starts: a team that fits the cores no other work holds
//     spins briefly (GOMP_SPINCOUNT, a bounded count) before it sleeps, so that the
//     next loop of the step finds its threads awake; a team larger than those cores
//     sleeps at once (OMP_WAIT_POLICY=passive), since threads that spin between the
//     parallel regions take the cores the working ones need;
//   - the heap on transparent huge pages (glibc.malloc.hugetlb=1 among GLIBC_TUNABLES,
//     where the system hands them out on request): the grids of a basin of a few hundred
//     thousand cells come from the heap, and on small pages every pass over them walks
//     through far more pages than the translation buffers hold, and every grid taken
//     anew is faulted in page by page.
// Call first thing in main: the program starts itself again with what is missing in its
// environment (the same process, so signals and limits stay). Should that fail, it goes
// on with the runtime's own defaults. Settings the user gave are kept as they are.
#include <string>

namespace runtime_defaults {

void RestartWithDefaults(char** argv);

// The spin count of a team that has its cores: about a millisecond of waiting, enough to
// bridge the serial work between two loops of a step, short enough to give the cores up
// soon when a step ends or the run writes its files.
constexpr const char* kBoundedSpin = "30000";

// The threads a run's team will have, and the cores no other work holds at its start
// (those the process may run on, less the load of the last minute or the tasks running
// now, whichever is more).
struct Cores {
  int team = 1;
  int free = 0;
};
Cores CoresAtStart();

// The environment values the restart would set, or empty where the present one stands
// (the user's, or the default already in place). A wait set by the user in either
// variable is the user's.
struct Missing {
  std::string wait_policy;  // the new OMP_WAIT_POLICY
  std::string spin_count;   // the new GOMP_SPINCOUNT
  std::string tunables;     // the new GLIBC_TUNABLES
};
Missing MissingDefaults(const char* wait_policy, const char* tunables, const char* spin_count = nullptr,
                        Cores cores = {});

}  // namespace runtime_defaults
