#pragma once
// Wall-clock seconds the time loop spends in each stage of a step, summed over the run.
// The application fills it around each component call (never inside a cell loop); it
// writes nothing anywhere, a benchmark reads it after the run.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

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

  void Add(StepStage s, Clock::duration d) {
    stages_[static_cast<std::size_t>(s)] += Seconds(d);
    step_[static_cast<std::size_t>(s)] += Seconds(d);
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
  std::vector<double> interpolators_;
};
