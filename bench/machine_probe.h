#pragma once
// What this machine gives at a thread count, measured beside a benchmark: the memory
// bandwidth of a triad (a[i] = b[i] + s * c[i] over arrays far larger than the caches) and
// the rate of a compute loop (a chain of multiply-adds per element, in registers). Each
// is the best of a few repetitions, so that a short disturbance on a shared machine does
// not set the figure. The arrays are mapped for the measurement and unmapped after it.
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace bench {

// The elements of each triad array: 3 x 512 MB, beyond the last-level cache (this
// machine shows 480 MB of it; with 3 x 128 MB the triad ran partly from that cache).
constexpr std::size_t kTriadElements = std::size_t{1} << 26;

// GB/s of the triad at `threads` threads, counting 24 bytes an element (two reads and a
// write, the write's line fill not counted), the best of `repeats`; 0 if the arrays
// cannot be mapped.
inline double TriadGBs(int threads, int repeats = 5) {
  const std::size_t n = kTriadElements, bytes = 3 * n * sizeof(double);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 0;
  double* a = static_cast<double*>(p);
  double* b = a + n;
  double* c = b + n;
  const long long count = static_cast<long long>(n);
  // First touch by the threads that use the elements later.
#pragma omp parallel for schedule(static) num_threads(threads)
  for (long long i = 0; i < count; ++i) a[i] = 0, b[i] = 1.0 + static_cast<double>(i % 7), c[i] = 0.5;
  double best = 0;
  for (int r = 0; r < repeats; ++r) {
    const double s = 1.0 + 1e-3 * r;
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long long i = 0; i < count; ++i) a[i] = b[i] + s * c[i];
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, 24.0 * static_cast<double>(n) / sec / 1e9);
  }
  volatile double keep = a[n / 2];
  (void)keep;
  munmap(p, bytes);
  return best;
}

// Elements per second of the compute loop at `threads` threads (64 dependent multiply-adds
// on each of 8 independent values an element, no memory traffic), the best of `repeats`.
inline double ComputeRate(int threads, int repeats = 5) {
  constexpr long long kElements = 1 << 20;
  double best = 0;
  for (int r = 0; r < repeats; ++r) {
    double total = 0;
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : total)
    for (long long i = 0; i < kElements; ++i) {
      double x[8];
      for (int k = 0; k < 8; ++k) x[k] = 1e-3 * static_cast<double>((i + k) % 97);
      for (int it = 0; it < 64; ++it)
        for (int k = 0; k < 8; ++k) x[k] = x[k] * 0.999 + 1e-4;
      for (int k = 0; k < 8; ++k) total += x[k];
    }
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    volatile double keep = total;
    (void)keep;
    best = std::max(best, static_cast<double>(kElements) / sec);
  }
  return best;
}

}  // namespace bench
