// Preloaded into quilmrun by the end-to-end tests (LD_PRELOAD): counts the parallel
// regions that open with more than one thread and, when the program ends, writes the
// count to the file QUILM_TEST_REGION_COUNT names. GNU OpenMP (libgomp) starts every
// region of the program through GOMP_parallel; a region whose if clause is false asks
// it for one thread.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> multi_thread_regions{0};

using ParallelEntry = void (*)(void (*)(void*), void*, unsigned, unsigned);

ParallelEntry RealEntry() {
  static const ParallelEntry real = reinterpret_cast<ParallelEntry>(dlsym(RTLD_NEXT, "GOMP_parallel"));
  return real;
}

struct WriteAtExit {
  ~WriteAtExit() {
    const char* path = std::getenv("QUILM_TEST_REGION_COUNT");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%ld\n", multi_thread_regions.load());
      std::fclose(f);
    }
  }
} write_at_exit;

}  // namespace

extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned num_threads, unsigned flags) {
  if (num_threads != 1) multi_thread_regions.fetch_add(1, std::memory_order_relaxed);
  const ParallelEntry real = RealEntry();
  if (!real) std::abort();
  real(fn, data, num_threads, flags);
}
