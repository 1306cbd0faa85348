/*
 * Makes the zero-filled grids of the model and ends the run with a logged message when one cannot
 * be held, so that callers need no test for a null pointer. The functions for flat grids differ in
 * grid type, row spans and message and share Allocate, which refuses bad sizes before it asks for
 * memory and turns the exceptions of an allocation into the same fatal error. Stacks go through
 * the same steps in matrix_3d, but without the limit on the row length.
 */
#include "framework/memory_handling.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <new>

#include "framework/fatal.h"

namespace {
constexpr double kMaxBlockBytes = 2147480000.0;
}

void memory_handling::ShareHeapsOfWorkerThreads() {
  // The limit does not merge arenas that threads have already made, so it has to be set before the
  // workers start.
  static_cast<void>(mallopt(M_ARENA_MAX, 1));  // a refusal leaves the default
}

bool memory_handling::CanHold(std::size_t values) {
  // Beyond this count the size in bytes would not fit in size_t.
  if (values > std::numeric_limits<std::size_t>::max() / sizeof(double)) return false;
  const double bytes = static_cast<double>(values) * sizeof(double);
  // A zero-filled grid is touched whole at once: more than the machine's memory (or the
  // address-space limit of the process) can never be held, whatever overcommit promises.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell, and the test is then left out. The product is
  // formed in double so that it cannot overflow a long.
  if (pages > 0 && page > 0 && bytes > static_cast<double>(pages) * static_cast<double>(page)) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      bytes > static_cast<double>(limit.rlim_cur))
    return false;
  // True is no promise: memory already in use is not counted, so the callers still catch
  // bad_alloc.
  return true;
}

// A grid of rows 0..nrows and columns 0..ncols (a SpanGrid of the rectangle too: the
// grids a run can hold do not depend on its zone area); `more` goes to its constructor.
template <typename Grid, typename... More>
std::unique_ptr<Grid> memory_handling::Allocate(int nrows, int ncols, const char* too_long, More... more) {
  // Formed in double because ncols + 1 would overflow an int at its largest value. The longest row
  // that passes has ncols = 268434996, since 268434997 * 8 + 24 is exactly 2147480000. A negative
  // ncols passes this limit and is caught by the next test.
  const double rowbytes = (static_cast<double>(ncols) + 1.0) * 8.0;
  if (rowbytes + 24.0 > kMaxBlockBytes) Fatal(log_, ExitCode::kMemory, too_long);
  if (nrows < 0 || ncols < 0) Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error 1 in matrix()");
  std::size_t values = 0;
  if (!grid_size::Values(values, nrows, ncols) || !CanHold(values))
    Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error 2 in matrix()");
  try {
    return std::make_unique<Grid>(nrows, ncols, more...);
  } catch (const std::bad_alloc&) {
    Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error 2 in matrix()");
  } catch (const std::length_error&) {
    Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error 2 in matrix()");
  }
}

std::unique_ptr<SpanGrid> memory_handling::span_grid_matrix(int nrows, int ncols, const RowRange* spans) {
  return Allocate<SpanGrid>(nrows, ncols, "FATAL: too long grid rows", spans);
}

std::unique_ptr<SpanGrid> memory_handling::span_matrix(int nrows, int ncols, const RowRange* spans) {
  return Allocate<SpanGrid>(nrows, ncols, "FATAL: too long matrix rows", spans);
}

std::unique_ptr<GridMatrix> memory_handling::spanned_matrix(int nrows, int ncols, const RowRange* spans) {
  return Allocate<GridMatrix>(nrows, ncols, "FATAL: too long matrix rows", spans);
}

std::unique_ptr<GridMatrix> memory_handling::grid_matrix(int nrows, int ncols) {
  return Allocate<GridMatrix>(nrows, ncols, "FATAL: too long grid rows");
}

std::unique_ptr<GridMatrix> memory_handling::matrix(int nrows, int ncols) {
  return Allocate<GridMatrix>(nrows, ncols, "FATAL: too long matrix rows");
}

std::unique_ptr<GridStack> memory_handling::matrix_3d(int n1, int n2, int n3) {
  if (n1 < 0 || n2 < 0 || n3 < 0) Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error (1) in 3_d_matrix()");
  std::size_t values = 0;
  if (!grid_size::Values(values, n1, n2, n3) || !CanHold(values))
    Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error (3) in 3_d_matrix()");
  try {
    return std::make_unique<GridStack>(n1, n2, n3);
  } catch (const std::bad_alloc&) {
    Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error (3) in 3_d_matrix()");
  } catch (const std::length_error&) {
    Fatal(log_, ExitCode::kMemory, "FATAL: memory allocation error (3) in 3_d_matrix()");
  }
}

void memory_handling::memory_error(int code) {
  // `code` appears in the message only; the exit code is the same for each value.
  Fatal(log_, ExitCode::kNamedAllocation, "FATAL: memory allocation error in ", module_name_, " (", code);
}

// Counts the halvings until x is at most 1: 5 goes to 2.5, 1.25 and 0.625, so the result is 3. 8
// gives 3 as well, and any x up to 1 gives 0.
double memory_handling::log2_ceil(double x) {
  double n = 0;
  while (x > 1.0) {
    x /= 2.0;
    n += 1.0;
  }
  return n;
}

void memory_handling::SetModuleName(const std::string& name) {
  if (name.size() > kMaxModuleName)
    Fatal(log_, ExitCode::kControlFile, "FATAL: module name longer than 100 characters: ", name.substr(0, 100), "...");
  module_name_ = name;
}
