#pragma once
// Settings that the OpenMP runtime and the C library read once, when the program is
// loaded, and that the model wants unless the user has set them:
//   - threads that wait for work sleep (OMP_WAIT_POLICY=passive): on a machine busy with
//     other work, threads that spin between the parallel regions take the cores the
//     working ones need;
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

// The environment values the restart would set, or empty where the present one stands
// (the user's, or the default already in place).
struct Missing {
  std::string wait_policy;  // the new OMP_WAIT_POLICY
  std::string tunables;     // the new GLIBC_TUNABLES
};
Missing MissingDefaults(const char* wait_policy, const char* tunables);

}  // namespace runtime_defaults
