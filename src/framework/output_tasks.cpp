#include "framework/output_tasks.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/zone_runs.h"

namespace {

struct Batch {
  const char* what = "";
  int count = 0;
  std::atomic<int> next{0};  // its first task not taken yet; never past count
  std::atomic<int> done{0};  // its tasks run
  OutputTasks::Work work;
  OutputTasks::Finish finish;
  OutputTasks::Reads reads;
  bool parallel = true;
  std::vector<std::uint64_t> fingerprints;          // by zone, when checking
  std::vector<std::uint64_t> fingerprints_by_grid;  // by zone and grid
};

// The batches since the last join, in the order deferred. Only the main thread changes
// the list, outside parallel regions; inside one the threads only claim tasks, each
// batch's by its counter.
struct Queue {
  std::vector<std::unique_ptr<Batch>> batches;
  bool on = false;  // while a Scope lives
  std::mutex failure_mutex;
  std::string failure;  // the first task that found its grids changed
} queue;

// The bits of every value a zone's cells hold in the grids, folded.
std::uint64_t ZoneFingerprint(const OutputTasks::Reads& r, int zone) {
  OutputTasks::Fingerprint f;
  for (const GridMatrix* g : r.grids) {
    if (!g) continue;
    for (const ZoneRuns::Run* run = r.runs->begin(zone); run != r.runs->end(zone); ++run) {
      const double* row = (*g)[run->row];
      for (int j = run->first; j <= run->last; ++j) f.Add(row[j]);
    }
  }
  return f.Value();
}

bool Checks(const Batch& b) { return OutputTasks::Checking() && b.reads.runs && b.reads.zones > 0; }

// Whether the cells of the zone still hold what they held at the deferral; if not, the
// first task to find a change reports it.
void CheckZone(const Batch& b, int task, int zone) {
  if (ZoneFingerprint(b.reads, zone) == b.fingerprints[static_cast<std::size_t>(zone)]) return;
  // Which grid of the batch's reads it was.
  std::size_t changed = 0;
  for (std::size_t k = 0; k < b.reads.grids.size(); ++k) {
    OutputTasks::Reads one{b.reads.runs, b.reads.zones, {b.reads.grids[k]}};
    if (ZoneFingerprint(one, zone) !=
        b.fingerprints_by_grid[static_cast<std::size_t>(zone) * b.reads.grids.size() + k]) {
      changed = k;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(queue.failure_mutex);
  if (queue.failure.empty())
    queue.failure = std::string(b.what) + ", task " + std::to_string(task) + " (zone index " + std::to_string(zone) +
                    "), grid " + std::to_string(changed) + " of those it reads";
}

void RunTask(Batch& b, int task) {
  b.work(task);
  b.done.fetch_add(1, std::memory_order_relaxed);
  if (!Checks(b)) return;
  if (!b.reads.every_zone) {
    CheckZone(b, task, task % b.reads.zones);
    return;
  }
  for (int z = 0; z < b.reads.zones; ++z) CheckZone(b, task, z);
}

// Takes the tasks of the batch not taken yet, one after another. A task is claimed by
// moving the counter on from it, never past the last one.
void HelpWith(Batch& b) {
  int t = b.next.load(std::memory_order_relaxed);
  while (t < b.count) {
    if (!b.next.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) continue;
    RunTask(b, t);
    t = b.next.load(std::memory_order_relaxed);
  }
}

bool Untaken(const Batch& b) { return b.next.load(std::memory_order_relaxed) < b.count; }

bool ReadsAny(const Batch& b, const std::vector<const GridMatrix*>& grids) {
  for (const GridMatrix* read : b.reads.grids)
    for (const GridMatrix* g : grids)
      if (read && read == g) return true;
  return false;
}

// The untaken tasks of the batches marked, in a parallel region when there are several
// and a batch is large enough for one.
void RunUntaken(const std::vector<Batch*>& batches) {
  int left = 0;
  bool parallel = false;
  for (Batch* b : batches) {
    left += b->count - b->next.load(std::memory_order_relaxed);
    parallel = parallel || b->parallel;
  }
  if (left <= 0) return;
  if (parallel && left > 1) parallel_loops::Count();
    // The whole team, as every region of the run has it (see WorkStream).
#pragma omp parallel if (parallel && left > 1)
  for (Batch* b : batches) HelpWith(*b);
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
    if (parallel && tasks > 1 && !omp_in_parallel()) parallel_loops::Count();
      // The whole team, as every region of the run has it (see WorkStream).
#pragma omp parallel for schedule(dynamic) if (parallel && tasks > 1 && !omp_in_parallel())
    for (int k = 0; k < tasks; ++k) work(k);
    if (finish) finish();
    return;
  }
  auto b = std::make_unique<Batch>();
  b->what = what;
  b->count = std::max(tasks, 0);
  b->work = std::move(work);
  b->finish = std::move(finish);
  b->reads = std::move(reads);
  b->parallel = parallel;
  if (Checks(*b)) {
    b->fingerprints.resize(static_cast<std::size_t>(b->reads.zones));
    for (int z = 0; z < b->reads.zones; ++z) {
      b->fingerprints[static_cast<std::size_t>(z)] = ZoneFingerprint(b->reads, z);
      for (const GridMatrix* g : b->reads.grids)
        b->fingerprints_by_grid.push_back(ZoneFingerprint(OutputTasks::Reads{b->reads.runs, b->reads.zones, {g}}, z));
    }
  }
  queue.batches.push_back(std::move(b));
}

void OutputTasks::Help() {
  // The batches in the order deferred; the list does not change while a region runs.
  for (const std::unique_ptr<Batch>& b : queue.batches) HelpWith(*b);
}

bool OutputTasks::Pending() { return !queue.batches.empty(); }

bool OutputTasks::Waiting() {
  for (const std::unique_ptr<Batch>& b : queue.batches)
    if (Untaken(*b)) return true;
  return false;
}

void OutputTasks::BeforeWriting(std::initializer_list<const GridMatrix*> grids) {
  BeforeWriting(std::vector<const GridMatrix*>(grids));
}

void OutputTasks::BeforeWriting(const std::vector<const GridMatrix*>& grids) {
  if (queue.batches.empty() || omp_in_parallel()) return;
  // Only the batches that read one of the grids run now; the others wait for the loops.
  std::vector<Batch*> reading;
  for (const std::unique_ptr<Batch>& b : queue.batches)
    if (Untaken(*b) && ReadsAny(*b, grids)) reading.push_back(b.get());
  RunUntaken(reading);
}

void OutputTasks::Join() {
  if (queue.batches.empty() || omp_in_parallel()) return;
  std::vector<Batch*> all;
  for (const std::unique_ptr<Batch>& b : queue.batches) all.push_back(b.get());
  RunUntaken(all);
  for (const Batch* b : all) {
    if (b->done.load(std::memory_order_relaxed) == b->count) continue;
    std::fprintf(stderr,
                 "quilmrun: internal error: %d of the %d tasks of the output batch \"%s\" ran before its "
                 "hand-over.\n",
                 b->done.load(std::memory_order_relaxed), b->count, b->what);
    std::abort();
  }
  if (!queue.failure.empty()) {
    std::fprintf(stderr,
                 "quilmrun: internal error: the grids an output task read changed before it ran: %s. The "
                 "component that writes them must join the output tasks first.\n",
                 queue.failure.c_str());
    std::abort();
  }
  std::vector<std::unique_ptr<Batch>> batches = std::move(queue.batches);
  queue.batches.clear();
  for (const std::unique_ptr<Batch>& b : batches)
    if (b->finish) b->finish();
}
