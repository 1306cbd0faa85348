#pragma once
// Wall-clock seconds the time loop spends in each stage of a step, summed over the run.
// The application fills it around each component call (never inside a cell loop); it
// writes nothing anywhere, a benchmark reads it after the run. Beside the time it keeps
// the parallel loops each stage opened (parallel_loops below).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

// The parallel loops the process has opened: the loops of framework/cell_loop.h and
// work_stream.h, and the other loops of the time loop that open a team of threads, count
// one each where they start their region (a relaxed increment, once a loop, never per
// cell), whenever the loop is large enough to open it (at any thread count, so the count
// is the same at 1 and at 16 threads).
namespace parallel_loops {
inline std::atomic<long long> opened{0};
inline void Count() { opened.fetch_add(1, std::memory_order_relaxed); }
inline long long Opened() { return opened.load(std::memory_order_relaxed); }
}  // namespace parallel_loops

enum class StepStage {
  kStationData,    // regressions fitted from stations, station correction, reading the next records
  kInterpolation,  // the interpolators' cell loops (also per interpolator, see Interpolator())
  kSuperposition,  // regional superposition and the precipitation grid correction
  kVegetation,     // periodic grids and the vegetation update
  kRadiationCorrection,
  kPotentialEvapotranspiration,
  kSnow,
  kSnowEvaporation,
  kInterception,
  kSoil,  // infiltration and the soil model
  kRealEvapotranspiration,
  kRouting,
  kOutput,  // result grids of the interpolators, set-up grids, grid statistics, special output
  kCount
};

class StepTimers {
 public:
  using Clock = std::chrono::steady_clock;

  // The time of a stage, and the parallel loops opened since the last Add (the first Add
  // also gets those opened before it since the timers were made: see LoopsAtStart).
  void Add(StepStage s, Clock::duration d) {
    stages_[static_cast<std::size_t>(s)] += Seconds(d);
    step_[static_cast<std::size_t>(s)] += Seconds(d);
    const long long now = parallel_loops::Opened();
    loops_[static_cast<std::size_t>(s)] += now - loops_mark_;
    loops_mark_ = now;
  }
  // Closes a step: the longest time of each stage in a single step is kept.
  void EndStep() {
    for (std::size_t i = 0; i < step_.size(); ++i) {
      longest_[i] = std::max(longest_[i], step_[i]);
      step_[i] = 0;
    }
  }
  void AddInterpolator(std::size_t j, Clock::duration d) {
    if (interpolators_.size() <= j) interpolators_.resize(j + 1, 0.0);
    interpolators_[j] += Seconds(d);
  }
  double Stage(StepStage s) const { return stages_[static_cast<std::size_t>(s)]; }
  // Parallel loops the stage opened over the run.
  long long Loops(StepStage s) const { return loops_[static_cast<std::size_t>(s)]; }
  // The count of parallel_loops when the timers were made: the loops from then to the
  // time loop's start (the set-up's) are in the first stage added.
  long long LoopsAtStart() const { return loops_at_start_; }
  double LongestStep(StepStage s) const { return longest_[static_cast<std::size_t>(s)]; }
  // Seconds of interpolator j (1..n) alone; 0 for one that was never timed.
  double Interpolator(std::size_t j) const { return j < interpolators_.size() ? interpolators_[j] : 0.0; }
  double Total() const {
    double t = 0;
    for (double s : stages_) t += s;
    return t;
  }

 private:
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  using PerStage = std::array<double, static_cast<std::size_t>(StepStage::kCount)>;
  PerStage stages_{};
  PerStage step_{};
  PerStage longest_{};
  std::array<long long, static_cast<std::size_t>(StepStage::kCount)> loops_{};
  long long loops_at_start_ = parallel_loops::Opened();
  long long loops_mark_ = loops_at_start_;
  std::vector<double> interpolators_;
};
