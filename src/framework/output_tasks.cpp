#include "framework/output_tasks.h"

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "framework/zone_runs.h"

namespace {

struct Batch {
  const char* what = "";
  int first = 0;  // its first task in the list of all
  int count = 0;
  OutputTasks::Work work;
  OutputTasks::Finish finish;
  OutputTasks::Reads reads;
  bool parallel = true;
  std::vector<std::uint64_t> fingerprints;          // by zone, when checking
  std::vector<std::uint64_t> fingerprints_by_grid;  // by zone and grid
};

// The batches since the last join and their tasks in one list, (batch, task) each. Only
// the main thread changes them, outside parallel regions; inside one the threads only
// claim tasks, by the counter.
struct Queue {
  std::vector<Batch> batches;
  std::vector<std::pair<int, int>> tasks;
  std::atomic<int> next{0};
  std::atomic<int> total{0};
  std::atomic<int> done{0};  // tasks run
  bool on = false;           // while a Scope lives
  std::mutex failure_mutex;
  std::string failure;  // the first task that found its grids changed
} queue;

// The bits of every value a zone's cells hold in the grids, folded (FNV-1a over words).
std::uint64_t Fingerprint(const OutputTasks::Reads& r, int zone) {
  std::uint64_t h = 1469598103934665603ull;
  for (const GridMatrix* g : r.grids) {
    if (!g) continue;
    for (const ZoneRuns::Run* run = r.runs->begin(zone); run != r.runs->end(zone); ++run) {
      const double* row = (*g)[run->row];
      for (int j = run->first; j <= run->last; ++j) {
        std::uint64_t bits;
        std::memcpy(&bits, &row[j], sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
      }
    }
  }
  return h;
}

bool Checks(const Batch& b) { return OutputTasks::Checking() && b.reads.runs && b.reads.zones > 0; }

void RunTask(int t) {
  const std::pair<int, int> task = queue.tasks[static_cast<std::size_t>(t)];
  const Batch& b = queue.batches[static_cast<std::size_t>(task.first)];
  b.work(task.second);
  queue.done.fetch_add(1, std::memory_order_relaxed);
  if (!Checks(b)) return;
  const int zone = task.second % b.reads.zones;
  if (Fingerprint(b.reads, zone) == b.fingerprints[static_cast<std::size_t>(zone)]) return;
  // Which grid of the batch's reads it was.
  std::size_t changed = 0;
  for (std::size_t k = 0; k < b.reads.grids.size(); ++k) {
    OutputTasks::Reads one{b.reads.runs, b.reads.zones, {b.reads.grids[k]}};
    if (Fingerprint(one, zone) != b.fingerprints_by_grid[static_cast<std::size_t>(zone) * b.reads.grids.size() + k]) {
      changed = k;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(queue.failure_mutex);
  if (queue.failure.empty())
    queue.failure = std::string(b.what) + ", task " + std::to_string(task.second) + " (zone index " +
                    std::to_string(zone) + "), grid " + std::to_string(changed) + " of those it reads";
}

}  // namespace

bool OutputTasks::Checking() {
#ifdef QUILM_CHECK_OUTPUT_TASKS
  return true;
#else
  // Read at every batch (a few in a step): a test may set it for a part of its run.
  const char* v = std::getenv("QUILM_CHECK_OUTPUT_TASKS");
  return v && *v && std::strcmp(v, "0") != 0;
#endif
}

OutputTasks::Scope::Scope() : before_(queue.on) { queue.on = true; }

OutputTasks::Scope::~Scope() {
  try {
    Join();
  } catch (...) {
  }
  queue.on = before_;
}

void OutputTasks::Defer(const char* what, int tasks, Work work, Finish finish, Reads reads, bool parallel) {
  if (!queue.on || omp_in_parallel()) {
    // The whole team, as every region of the run has it (see WorkStream).
#pragma omp parallel for schedule(dynamic) if (parallel && tasks > 1 && !omp_in_parallel())
    for (int k = 0; k < tasks; ++k) work(k);
    if (finish) finish();
    return;
  }
  Batch b;
  b.what = what;
  b.count = tasks;
  b.work = std::move(work);
  b.finish = std::move(finish);
  b.reads = std::move(reads);
  b.parallel = parallel;
  if (Checks(b)) {
    b.fingerprints.resize(static_cast<std::size_t>(b.reads.zones));
    for (int z = 0; z < b.reads.zones; ++z) {
      b.fingerprints[static_cast<std::size_t>(z)] = Fingerprint(b.reads, z);
      for (const GridMatrix* g : b.reads.grids)
        b.fingerprints_by_grid.push_back(Fingerprint(OutputTasks::Reads{b.reads.runs, b.reads.zones, {g}}, z));
    }
  }
  const int index = static_cast<int>(queue.batches.size());
  b.first = static_cast<int>(queue.tasks.size());
  queue.batches.push_back(std::move(b));
  for (int k = 0; k < tasks; ++k) queue.tasks.emplace_back(index, k);
  queue.total.store(static_cast<int>(queue.tasks.size()), std::memory_order_release);
}

void OutputTasks::Help() {
  // A task is claimed by moving the counter on from it, never past the last task: a
  // batch deferred later starts where the counter stands.
  int t = queue.next.load(std::memory_order_relaxed);
  for (;;) {
    if (t >= queue.total.load(std::memory_order_acquire)) return;
    if (!queue.next.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) continue;
    RunTask(t);
    t = queue.next.load(std::memory_order_relaxed);
  }
}

bool OutputTasks::Pending() { return !queue.batches.empty(); }

bool OutputTasks::Waiting() {
  return queue.next.load(std::memory_order_relaxed) < queue.total.load(std::memory_order_relaxed);
}

void OutputTasks::BeforeWriting(std::initializer_list<const GridMatrix*> grids) {
  BeforeWriting(std::vector<const GridMatrix*>(grids));
}

void OutputTasks::BeforeWriting(const std::vector<const GridMatrix*>& grids) {
  if (queue.batches.empty() || omp_in_parallel()) return;
  const int next = queue.next.load(std::memory_order_relaxed);
  for (const Batch& b : queue.batches) {
    if (b.first + b.count <= next) continue;  // every task has run
    for (const GridMatrix* read : b.reads.grids)
      for (const GridMatrix* g : grids)
        if (read && read == g) {
          Join();
          return;
        }
  }
}

void OutputTasks::Join() {
  if (queue.batches.empty() || omp_in_parallel()) return;
  const int left = queue.total.load(std::memory_order_relaxed) - queue.next.load(std::memory_order_relaxed);
  if (left > 0) {
    bool parallel = false;
    for (const Batch& b : queue.batches) parallel = parallel || (b.parallel && b.count > 1);
      // The whole team, as every region of the run has it (see WorkStream).
#pragma omp parallel if (parallel && left > 1)
    Help();
  }
  if (queue.done.load(std::memory_order_relaxed) != static_cast<int>(queue.tasks.size())) {
    std::fprintf(stderr, "quilmrun: internal error: %d of %d output tasks ran before their hand-over.\n",
                 queue.done.load(std::memory_order_relaxed), static_cast<int>(queue.tasks.size()));
    std::abort();
  }
  if (!queue.failure.empty()) {
    std::fprintf(stderr,
                 "quilmrun: internal error: the grids an output task read changed before it ran: %s. The "
                 "component that writes them must join the output tasks first.\n",
                 queue.failure.c_str());
    std::abort();
  }
  std::vector<Batch> batches = std::move(queue.batches);
  queue.batches.clear();
  queue.tasks.clear();
  queue.next.store(0, std::memory_order_relaxed);
  queue.total.store(0, std::memory_order_relaxed);
  queue.done.store(0, std::memory_order_relaxed);
  for (Batch& b : batches)
    if (b.finish) b.finish();
}
