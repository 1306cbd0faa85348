#pragma once
// A work stream: items 0..n-1 go out to the threads, each worked on with the scratch
// space of the thread that takes it, into a result of the item's own; then the copier
// receives every result in item order, on the calling thread. Whatever the copier adds
// up or stores it does in the same order for any thread count and any hand-out of the
// items, so sums formed this way keep their bits. The worker writes nothing but its
// scratch and its item's result, and nothing in it may throw or log.
//
// Scratch and results are kept from one run to the next: a worker that sizes a vector
// in them allocates only the first time.
#include <algorithm>
#include <cstddef>
#include <vector>

#include <omp.h>

#include "framework/output_tasks.h"
#include "framework/step_timers.h"

template <typename Scratch, typename Result>
class WorkStream {
 public:
  // worker(item, Scratch&, Result&) for every item, in parallel when `parallel`, the
  // items handed out `chunk` neighbours at a time; then copier(item, Result&) for items
  // 0, 1, ... in turn. Threads left without an item meanwhile take deferred output tasks.
  template <typename Worker, typename Copier>
  void Run(int items, bool parallel, Worker&& worker, Copier&& copier, int chunk = 1) {
    if (items <= 0) return;
    chunk = std::max(1, chunk);
    // The whole team, even for fewer hand-outs than threads: a smaller team would make the
    // OpenMP runtime end the threads it leaves out, and start them anew for the next region.
    const int handouts = (items + chunk - 1) / chunk;
    const int threads = parallel && handouts > 1 ? omp_get_max_threads() : 1;
    if (parallel && handouts > 1) parallel_loops::Count();
    if (scratch_.size() < static_cast<std::size_t>(threads)) scratch_.resize(static_cast<std::size_t>(threads));
    if (results_.size() < static_cast<std::size_t>(items)) results_.resize(static_cast<std::size_t>(items));
    const auto work = [&](int k) {
      worker(k, scratch_[static_cast<std::size_t>(omp_get_thread_num())].value, results_[static_cast<std::size_t>(k)]);
    };
    if (threads == 1 || omp_in_parallel() || !OutputTasks::Waiting()) {
#pragma omp parallel for schedule(dynamic, chunk) if (threads > 1)
      for (int k = 0; k < items; ++k) work(k);
    } else {
      // A thread without an item left takes the output tasks waiting (OutputTasks): the
      // workers read grids only, so whatever the tasks read stays as it was deferred.
#pragma omp parallel
      {
#pragma omp for schedule(dynamic, chunk) nowait
        for (int k = 0; k < items; ++k) work(k);
        OutputTasks::Help();
      }
    }
    for (int k = 0; k < items; ++k) copier(k, results_[static_cast<std::size_t>(k)]);
  }

 private:
  // Each thread's scratch on cache lines of its own.
  struct alignas(64) Padded {
    Scratch value{};
  };
  std::vector<Padded> scratch_;
  std::vector<Result> results_;
};
