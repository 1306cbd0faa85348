#pragma once
// One model run: set-up (construction), time loop, Ctrl-C menu and teardown.
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/run_settings.h"
#include "framework/statistics_table.h"
#include "framework/step_timers.h"
#include "tables/soil_rescale_grids.h"

class defaultini;
class meteointerpol;
class precicorrclass;
class RegionalSuperposition;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class infiltrationsmodellklasse;
class abflussmodellklasse;
class SpecialOutputClass;
class tracer_ini_class;
class teilmodellklasse;
class StateKeeper;
namespace open_sums {
class Keeper;
}

// The lists in which the application calls every component in turn (their orders and
// why they differ are at the lists in modell_application.cpp).
enum class ComponentPass : int {
  kConstruction = 0,  // init: the components built
  kMenuFlush,         // Ctrl-C answer 3: statistics and buffers written
  kTeardownFlush,     // ClearMemory: the final statistics and buffers written
  kFreeTracers,       // ClearMemory: FreeTracers
  kDelete,            // ClearMemory: DeleteModule, with the end-of-run files
  kRelease,           // ClearMemory: the objects destroyed
  kCount
};

class ModellApplication : public memory_handling {
 public:
  static constexpr std::size_t kMaxControlName = 1200;

  // The set-up of the run named by argv[index]; failures are thrown as integer codes.
  ModellApplication(DiagnosticLog& log, int argc, char** argv, int index);
  ~ModellApplication() override;

  // The time loop: 0, or 99 after a Ctrl-C stop at the current date.
  virtual int run();
  // Final flushes, end-of-run writing by the components, release of everything.
  virtual void ClearMemory();

  // Where the Ctrl-C menu reads its answer (standard input by default).
  void SetConsoleInput(std::istream& in) { console_in_ = &in; }
  const RunSettings& Settings() const { return settings_; }
  const StepDate& CurrentStep() const { return step_; }
  int StepsMade() const { return steps_made_; }
  // Seconds of each stage of the time loop, summed over the steps made.
  const StepTimers& StageTimes() const { return timers_; }
  // The grids of the run, under their names (valid until ClearMemory).
  const GridPool& Pool() const { return *pool_; }
  // Which component reads and which provides each grid of the pool (until ClearMemory).
  const DataflowRecord& Dataflow() const { return pool_->dataflow; }
  // The module names in the order a list reached them in this run (a menu flush made
  // twice appears twice); kept after ClearMemory.
  const std::vector<std::string>& PassOrder(ComponentPass pass) const {
    return pass_order_[static_cast<std::size_t>(pass)];
  }
  // What the models hold of each piece of their state now, as "module: piece" and its
  // bytes (StateKeeper::HeldState); only what a warm start read when `read_only`.
  std::vector<std::pair<std::string, std::string>> HeldState(bool read_only) const;
  // The teardown keeps HeldState(false) as it stood when the state was written.
  void KeepWrittenState() { keep_written_state_ = true; }
  const std::vector<std::pair<std::string, std::string>>& WrittenState() const { return written_state_; }

 private:
  void init(int argc, char** argv, int index);
  void CtrlCMenu();
  void StopForSignal();
  // Every interpolator and sub-model ends with the current step (its end-of-run outputs included).
  void StopAtCurrentDate();
  // The data of every interpolator ending together before the model time: a warning,
  // and the current step is the last.
  void StopWhereDataEnd();
  void FlushAllForMenu();
  void FlushAtMonthEnd();
  void FlushInStepOrder(bool noted);
  SubModelParams CommonParams(const std::string& module_name) const;
  std::vector<StateKeeper*> StateKeepers() const;
  void RequireSoilInterval(teilmodellklasse& module, const std::string& name);
  // The dataflow line of a grid of the pool handed to `to` by a setter.
  void HandedGrid(const teilmodellklasse& to, const GridMatrix* grid, const char* name);
  template <typename T, typename... Args>
  std::unique_ptr<T> Make(Args&&... args);
  void Note(ComponentPass pass, const memory_handling& component) {
    pass_order_[static_cast<std::size_t>(pass)].push_back(component.ModuleName());
  }

  bool finished_ = false;
  bool keep_written_state_ = false;
  std::vector<std::pair<std::string, std::string>> written_state_;
  std::string control_name_;
  std::string control_path_;
  RunSettings settings_;
  StepDate step_;
  std::unique_ptr<GridPool> pool_;
  std::unique_ptr<StatisticsTable> statistics_;
  int tracer_count_ = 0;
  ProcessRegions regions_;
  int interpolator_slot_ = 0;
  int steps_made_ = 0;
  StepTimers timers_;
  std::istream* console_in_ = &std::cin;
  std::array<std::vector<std::string>, static_cast<std::size_t>(ComponentPass::kCount)> pass_order_;
  // The soil model's grids the set-up's vegetation update rescales each day end.
  SoilRescaleGrids soil_rescale_;

  std::unique_ptr<defaultini> setup_;
  std::vector<std::unique_ptr<meteointerpol>> interpolators_;  // entries 1..n
  std::unique_ptr<precicorrclass> precicorr_;
  std::unique_ptr<schneemodellklasse> snow_;
  std::unique_ptr<interzeptionsmodellklasse> interception_;
  std::unique_ptr<infiltrationsmodellklasse> soil_;
  std::unique_ptr<abflussmodellklasse> routing_;
  std::unique_ptr<verdunstungsmodellklasse> evaporation_;
  std::unique_ptr<expokorrklasse> radiation_;
  std::unique_ptr<RegionalSuperposition> superposition_;
  std::unique_ptr<SpecialOutputClass> special_output_;
  std::unique_ptr<tracer_ini_class> tracers_;
  std::unique_ptr<open_sums::Keeper> open_sums_;
};
