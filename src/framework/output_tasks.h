#pragma once
// Output work taken off the step's path: the zone sums of statistics files, in tasks that
// read grids the step has finished with and write nothing but results of their own.
//
// A component defers a batch once the grids it reads are final for the step. The threads
// of the next parallel row loop (ForEachRowParallel) take its tasks before their rows,
// which then even the threads out, so the sums run while that loop computes instead of
// in a stream of their own that the step waits for. Whatever is left when the main
// thread joins runs then, in parallel; the join then hands each batch's results over
// (its finish) on the main thread, in the order the batches were deferred. A task's own
// sums are formed in the order they always are (each zone's cells in row order, by one
// thread), so what is summed, and when it is handed over, is the same for any thread
// count: the files keep their bits.
//
// The rule that makes this sound: nothing writes a grid a batch reads until the end of
// the next parallel row loop after its deferral (by then every task has run), and code
// that would calls BeforeWriting first, which runs the batches that read its grids. The
// time loop joins at the end of every step. Builds with QUILM_CHECK_OUTPUT_TASKS (the
// sanitizer build), or a run with that variable set to a value other than 0, check the
// rule: every task compares what it read with what the grids held when its batch was
// deferred, and a difference ends the run at the join with a report on the console.
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/grid.h"

class ZoneRuns;

class OutputTasks {
 public:
  // Task k of a batch, on any thread; it must not throw or log.
  using Work = std::function<void(int task)>;
  // The batch's hand-over, on the main thread at the join.
  using Finish = std::function<void()>;
  // What the tasks of a batch read, for the check: task k reads the cells of zone
  // k % zones (0..zones - 1) of the runs, in each grid; with every_zone, those of every
  // zone.
  struct Reads {
    const ZoneRuns* runs = nullptr;
    int zones = 0;
    std::vector<const GridMatrix*> grids;
    bool every_zone = false;
  };

  // Deferral is on while a scope lives (the time loop holds one); the scope's end joins.
  // Without one, or inside a parallel region, a batch runs at once, its finish too: a
  // component stepped on its own (a test) sees its statistics as the step leaves them.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    bool before_;
  };

  // On the main thread, outside any parallel region. `parallel`: whether the batch is
  // large enough for a parallel region of its own.
  static void Defer(const char* what, int tasks, Work work, Finish finish, Reads reads, bool parallel);
  // On every thread of a parallel region (or on its one thread): takes the deferred tasks
  // not taken yet, one after another, until none is left.
  static void Help();
  // On the main thread, outside any parallel region: runs the tasks left, then every
  // batch's finish in order. A finish that throws ends the join there; the batches after
  // it are dropped.
  static void Join();
  // Before code that writes grids of another component: runs now, in parallel, the tasks
  // not taken yet of the batches that read one of them (a parallel loop that follows
  // would run them beside its rows); the other batches wait, and every hand-over waits
  // for the join. On the main thread, outside any parallel region.
  static void BeforeWriting(std::initializer_list<const GridMatrix*> grids);
  static void BeforeWriting(const std::vector<const GridMatrix*>& grids);
  // Whether a deferred task waits for a thread to take it (outside parallel regions).
  static bool Waiting();
  // Whether a batch waits for its join.
  static bool Pending();
  // Whether the tasks compare what they read (see above).
  static bool Checking();
  // What the checks compare: the bits of values folded in the order added (FNV-1a over
  // 64-bit words), so that any change of a value, a negative zero or a NaN's payload
  // included, shows.
  class Fingerprint {
   public:
    void Add(double v) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      h_ = (h_ ^ bits) * 1099511628211ull;
    }
    std::uint64_t Value() const { return h_; }

   private:
    std::uint64_t h_ = 1469598103934665603ull;
  };
};
