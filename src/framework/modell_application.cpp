#include "framework/modell_application.h"

#include "framework/output_tasks.h"
#include "framework/regular_file.h"

#include "framework/build_stamp.h"
#include "framework/storage_content_file.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

#include "energy_snow/etpetr.h"
#include "energy_snow/expokorr.h"
#include "energy_snow/snowmod.h"
#include "framework/ctrl_c.h"
#include "framework/fatal.h"
#include "framework/grid_file_writer.h"
#include "framework/grid_output_engine.h"
#include "framework/open_sums.h"
#include "framework/special_output.h"
#include "framework/usage_text.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "setup/defltuzr.h"
#include "setup/symbols.h"
#include "setup/tracer_ini.h"
#include "soil/infilt.h"
#include "soil/interzep.h"

// Components report failures as integer codes; anything else thrown while one is
// constructed becomes code 103.
template <typename T, typename... Args>
std::unique_ptr<T> ModellApplication::Make(Args&&... args) {
  try {
    std::unique_ptr<T> component = std::make_unique<T>(std::forward<Args>(args)...);
    Note(ComponentPass::kConstruction, *component);
    return component;
  } catch (int) {
    throw;
  } catch (const std::exception& e) {
    LogEntry(log_, "FATAL: unexpected exception while constructing a component: ", std::string(e.what()));
    throw static_cast<int>(ExitCode::kUnexpected);
  }
}

ModellApplication::ModellApplication(DiagnosticLog& log, int argc, char** argv, int index) : memory_handling(log) {
  try {
    init(argc, argv, index);
  } catch (int) {
    LogEntry(log_, "FATAL: exceptions in ModellApplication::init() caught!");
    throw;
  }
}

// A run that did not come to its end leaves the state of the earlier run in place. Its
// copy of the control file goes at the end of every run.
ModellApplication::~ModellApplication() {
  StateFiles::Discard();
  StateFiles::CloseFolders();
  // Whatever the end of the run, its outputs name the control file as it read it.
  PublishControlCopy(log_);
}

SubModelParams ModellApplication::CommonParams(const std::string& module_name) const {
  return SubModelParams(settings_, module_name, pool_.get(), &regions_);
}

// Routing shares the soil model's state: its steps must be as long as the soil model's.
void ModellApplication::RequireSoilInterval(teilmodellklasse& module, const std::string& name) {
  if (soil_->GetControlParameter() == 0 || module.GetControlParameter() == 0) return;
  if (module.GetTimeInterval() == soil_->GetTimeInterval()) return;
  soil_->ControlFileError("time interval for [" + name + "] (" + std::to_string(module.GetTimeInterval()) +
                              " minutes) differs from the time interval for [soil_model] (" +
                              std::to_string(soil_->GetTimeInterval()) + " minutes)",
                          name + " and soil_model: ");
}

// The construction order follows the data: the set-up first (every component reads its
// settings and grids), the interpolators, the tracer settings, regional superposition,
// the precipitation correction (of the interpolators' grids), the radiation correction,
// evapotranspiration (handed the correction), snow (handed the correction; hands its
// solid storage to evapotranspiration), interception, the soil model, routing (on the
// soil model's subbasins and runoff) and the special output last (it may read any grid).
// It is the only one of the application's lists that the wiring dictates; the flushes
// and the teardown below follow the files their calls write.
void ModellApplication::init(int argc, char** argv, int index) {
  LogEntry(log_, "file ", "modappli", ", compiled at ", BuildDate(), ", ", BuildTime());
  finished_ = false;
  ctrl_c::state = 0;
  ctrl_c::stop_request = 0;
  // The outputs of a run are checked against that run's own inputs: none of an earlier
  // run in this process, whose files (or inode numbers, once freed) may be this run's outputs.
  ForgetInputs();
  StateFiles::BeginRun();
  if (argc < 2) Fatal(log_, ExitCode::kUsage, "FATAL: \n", kUsageLine, kUsageOptions);
  control_name_ = argv[index];
  if (control_name_.size() > kMaxControlName)
    Fatal(log_, ExitCode::kControlFile,
          "FATAL: control file name longer than 1200 characters: ", control_name_.substr(0, 80), "...");

  try {
    pool_ = std::make_unique<GridPool>();
    statistics_ = std::make_unique<StatisticsTable>();
  } catch (const std::bad_alloc&) {
    Fatal(log_, ExitCode::kMemory, "FATAL: no free grid found in memory(1) \n");
  }

  setup_ = Make<defaultini>(log_, control_name_, *statistics_, StatisticsTable::kUsable, 1, *pool_);
  // The first step reads the run's folders from the control file: they are locked and
  // any state an earlier run left half written is settled before a file of them is read.
  bool done = false;
  setup_->InitStep(done);
  StateFiles::OpenFolders(log_, setup_->Context().input_directory, setup_->Context().output_directory);
  while (!done) setup_->InitStep(done);
  setup_->CreateGridStatistics();
  setup_->HandOutSettings(settings_);
  control_path_ = settings_.control_path;
  setup_->SetInitialised(1);
  regions_ = setup_->MakeMPIRegions();

  const int n = settings_.meteo_count;
  interpolators_.clear();
  interpolators_.resize(static_cast<std::size_t>(n) + 1);
  for (int j = 1; j <= n; ++j) {
    interpolator_slot_ = pool_->LowestFreeSlot();
    if (interpolator_slot_ == 0)
      Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no more free grids in memeory, (max. ", GridPool::kReportedMax,
            ")!\n");
    SubModelParams common = CommonParams(settings_.meteo_names[static_cast<std::size_t>(j)]);
    auto& ip = interpolators_[static_cast<std::size_t>(j)];
    ip = Make<meteointerpol>(log_, *statistics_, StatisticsTable::kUsable, common,
                             settings_.meteo_names[static_cast<std::size_t>(j)], settings_.start, settings_.end,
                             interpolator_slot_);
    ip->SetWarningMode(settings_.warning_switch);
    ip->SetTimeShiftHours(settings_.min_to_int_end / 60.0);
    ip->SetInitialised(1);
  }
  // The interpolators whose stations, radius and cells are the same share their inverse
  // distance weights: the groups are formed once all of them are made.
  std::vector<meteointerpol*> made;
  for (std::size_t j = 1; j < interpolators_.size(); ++j) made.push_back(interpolators_[j].get());
  meteointerpol::ShareInverseDistance(made);

  tracers_ = Make<tracer_ini_class>(log_, control_path_, settings_.write_ascii, settings_.write_double,
                                    settings_.initial_state_directory, settings_.default_output_directory, &regions_);
  tracer_count_ = 0;
  tracers_->SetInitialised(1);

  superposition_ =
      Make<RegionalSuperposition>(log_, *statistics_, StatisticsTable::kUsable, CommonParams("RegionalSuperposition"));

  std::vector<meteointerpol*> table(interpolators_.size(), nullptr);
  for (std::size_t j = 1; j < interpolators_.size(); ++j) table[j] = interpolators_[j].get();
  precicorr_ = Make<precicorrclass>(log_, table, CommonParams("precipitation_correction"));
  precicorr_->SetMaxElevation(setup_->GetMaxElevation());
  pool_->dataflow.AddHandedData(setup_->ModuleName(), precicorr_->ModuleName(), "max_elevation");
  precicorr_->SetInitialised(1);

  const int size = StatisticsTable::kUsable;
  radiation_ = Make<expokorrklasse>(log_, *statistics_, size, CommonParams("radiation_correction"));
  radiation_->SetInitialised(1);
  evaporation_ = Make<verdunstungsmodellklasse>(log_, *statistics_, size, CommonParams("evapotranspiration"));
  evaporation_->FetchSoilGrids();
  evaporation_->SetRadiationCorrection(radiation_->GetRadiationCorrection());
  HandedGrid(*evaporation_, radiation_->GetRadiationCorrection(), "radiation_correction");
  snow_ = Make<schneemodellklasse>(log_, *statistics_, size, CommonParams("snow_model"));
  setup_->SetSnowModelAlbedo(snow_->GetControlParameter() > 0);
  snow_->SetRadiationCorrection(radiation_->GetRadiationCorrection());
  HandedGrid(*snow_, radiation_->GetRadiationCorrection(), "radiation_correction");
  evaporation_->SetSnowStorageSolid(snow_->GetSnowStorageSolid());
  HandedGrid(*evaporation_, snow_->GetSnowStorageSolid(), "snowstorage_solid");
  evaporation_->SetInitialised(1);
  interception_ = Make<interzeptionsmodellklasse>(log_, *statistics_, size, CommonParams("interception_model"));
  // Interception checks its interval against the soil model's section itself, when built.
  soil_ = Make<infiltrationsmodellklasse>(log_, *statistics_, size, CommonParams("infiltration_model"));
  // The soil grids the vegetation update rescales, looked up once (none while the soil model is off).
  soil_rescale_.storage_old = soil_->SoilGrid("soil_storage_old");
  soil_rescale_.saturated_partition = soil_->SoilGrid("saturated_soil_partition");
  soil_rescale_.inactive_capacity = soil_->SoilGrid("inaktive_field_capacity");
  soil_rescale_.inactive_moisture = soil_->SoilGrid("inaktive_soil_moisture");
  if (soil_rescale_.Complete())
    for (const char* name :
         {"soil_storage_old", "saturated_soil_partition", "inaktive_field_capacity", "inaktive_soil_moisture"})
      pool_->dataflow.AddHandedGrid(setup_->ModuleName(), name);

  int error = 0;
  snow_->InitTracers(error, tracer_count_, nullptr, *statistics_, size);
  if (error) throw error;
  interception_->InitTracers(error, tracer_count_, nullptr, *statistics_, size);
  if (error) throw error;
  interception_->SetInitialised(1);
  soil_->InitTracers(error, tracer_count_, nullptr, *statistics_, size);
  if (error) throw error;
  soil_->SetInitialised(1);

  evaporation_->ReadLakeParameters("[lake_model]");
  snow_->ReadLakeParameters("[lake_model]");

  // Routing works on the soil model's subbasins and starts at the start of the model time.
  SubModelParams routing = CommonParams("routing_model");
  routing.zones =
      ZoneSet{&soil_->SubbasinTable(), &soil_->SubbasinCodeMap(), soil_->SubbasinCount(), soil_->HighestSubbasinCode()};
  routing.stop = settings_.start;
  routing_ = Make<abflussmodellklasse>(log_, *statistics_, size, routing);
  RequireSoilInterval(*routing_, "routing_model");
  routing_->InitLakeModel();
  if (routing_->GetControlParameter() > 0) {
    routing_->SetDischargeSource(soil_->GetDischargeArrays());
    pool_->dataflow.AddHandedData(soil_->ModuleName(), routing_->ModuleName(), "subbasin_table");
    pool_->dataflow.AddHandedData(soil_->ModuleName(), routing_->ModuleName(), "subbasin_runoff");
    routing_->InitRouting();
    routing_->SetRiverflowTable(nullptr);
    routing_->SetInitialised(1);
  }
  if (snow_->GetControlParameter() > 0) {
    snow_->SetGlacierRunoffTarget(soil_->GetDischargeArrays());
    if (soil_->GetDischargeArrays()) {
      // The snow model writes the runoff of its glacier subbasins into the soil model's arrays.
      pool_->dataflow.Add(soil_->ModuleName(), "subbasin_runoff", GridUse::kHandedOut);
      pool_->dataflow.Add(snow_->ModuleName(), "subbasin_runoff", GridUse::kHandedOut);
      pool_->dataflow.AddHandedData(snow_->ModuleName(), soil_->ModuleName(), "glacier_shares");
      soil_->SetGlacierShares(snow_->GlacierShares());
    }
    snow_->SetInitialised(1);
  }
  // The open sums a warm start takes are those its first step continues.
  StepDate first{-9999, -9999, -9999, -9999};
  if (n >= 1) interpolators_[1]->GetActualDate(first.hour, first.day, first.month, first.year);
  open_sums_ = std::make_unique<open_sums::Keeper>(*soil_, *pool_, first);
  // Every model wired and every grid made, a warm start reads the state the earlier run
  // left: the soil model's section names the file and the start mode for all of them.
  const StorageContentFile state{soil_->GetStorageFileName(), soil_->StorageStartMode()};
  for (StateKeeper* k : StateKeepers())
    if (k) k->ReadState(state);
  special_output_ = Make<SpecialOutputClass>(log_, *statistics_, size, CommonParams("special_output"));
  // Every grid is registered now: no two of their files may end up with one name.
  RefuseRepeatingSumNames(log_, *pool_, settings_.start, settings_.end);
  // Every input of the set-up is known: the diagnostics file is checked against them
  // before its first byte is written.
  if (!log_.ReleaseHeldText())
    Fatal(log_, ExitCode::kDiagnosticsFile, "FATAL: the diagnostics file ", log_.FileName(),
          " cannot be written: it leads to an input of this run, or it cannot be opened");
  initialised = 1;
}

// Everything that keeps state from one run to the next, in the order of the files they
// write: the open sums of the output engine, then the models in the order of their
// sections in the storage-content file (the routing model's first: it creates the file),
// the set-up's vegetation section last. Interception keeps only grids that the output
// engine writes in the last step.
std::vector<StateKeeper*> ModellApplication::StateKeepers() const {
  return {open_sums_.get(),   routing_.get(),   soil_.get(),         snow_.get(),
          evaporation_.get(), radiation_.get(), interception_.get(), setup_.get()};
}

std::vector<std::pair<std::string, std::string>> ModellApplication::HeldState(bool read_only) const {
  std::vector<std::pair<std::string, std::string>> held;
  for (StateKeeper* k : StateKeepers())
    if (k)
      for (auto& [piece, bytes] : k->HeldState(read_only)) held.emplace_back(k->KeeperName() + ": " + piece, bytes);
  return held;
}

// A component keeps a grid handed to it while it computes.
void ModellApplication::HandedGrid(const teilmodellklasse& to, const GridMatrix* grid, const char* name) {
  if (grid && to.GetControlParameter() != 0) pool_->dataflow.AddHandedGrid(to.ModuleName(), name);
}

// The menu's flush goes in the order of the time step: the interpolators, regional
// superposition (which runs right after them), evapotranspiration, snow, interception,
// soil and routing, then the special output's files and the set-up's grid statistics,
// both made after the models in a step. It differs from the teardown's flush only in
// the place of regional superposition; each component writes only files of its own, so
// the order shows in the order of the log lines.
void ModellApplication::FlushAllForMenu() { FlushInStepOrder(true); }

// The rows of a month on disk once it has ended: a long run that is killed, loses its
// power or meets a batch system's time limit keeps its statistics and special output up
// to its last month end, and the buffers hold at most a month's rows. The files are
// appended as by the menu's flush, so that they end with the same bytes.
void ModellApplication::FlushAtMonthEnd() { FlushInStepOrder(false); }

void ModellApplication::FlushInStepOrder(bool noted) {
  const auto flush = [&](auto& component) {
    component.FlushStatistics();
    if (noted) Note(ComponentPass::kMenuFlush, component);
  };
  for (std::size_t j = 1; j < interpolators_.size(); ++j) flush(*interpolators_[j]);
  flush(*superposition_);
  flush(*evaporation_);
  flush(*snow_);
  flush(*interception_);
  flush(*soil_);
  flush(*routing_);
  special_output_->FlushFiles();
  if (noted) Note(ComponentPass::kMenuFlush, *special_output_);
  setup_->FlushGridStatistics();
  if (noted) Note(ComponentPass::kMenuFlush, *setup_);
}

namespace {
// Leading decimal digits (with an optional sign) of a word; 0 without digits.
int AnswerValue(const std::string& word) { return std::atoi(word.c_str()); }
}  // namespace

void ModellApplication::StopAtCurrentDate() {
  const std::size_t n = interpolators_.size() > 0 ? interpolators_.size() - 1 : 0;
  for (std::size_t j = 1; j <= n; ++j) interpolators_[j]->StopAtActualDate();
  if (n >= 1) interpolators_[1]->GetActualDate(step_.hour, step_.day, step_.month, step_.year);
  const StepDate& d = step_;
  for (modelobject* m : std::initializer_list<modelobject*>{radiation_.get(), superposition_.get(), evaporation_.get(),
                                                            snow_.get(), interception_.get(), soil_.get(),
                                                            routing_.get(), setup_.get(), special_output_.get()})
    m->SetStopTime(d);
}

// Only when the data of every interpolator end with this step does the run end here;
// while another one still has data, the next step stops on the date of the one whose
// data ended (code 52).
void ModellApplication::StopWhereDataEnd() {
  const std::size_t n = interpolators_.size() > 0 ? interpolators_.size() - 1 : 0;
  if (n == 0) return;
  for (std::size_t j = 1; j <= n; ++j)
    if (!interpolators_[j]->DataEndBeforeModelEnd()) return;
  const meteointerpol& ip = *interpolators_[1];
  const StepDate& d = ip.ActualDate();
  LogEntry(log_, "WARNING: the data of ", ip.Name(), " end with their record of ", static_cast<long>(d.day), ".",
           static_cast<long>(d.month), ".", static_cast<long>(d.year), " ", static_cast<long>(d.hour),
           ". h, before the end of the model time: the run ends with this step");
  StopAtCurrentDate();
}

void ModellApplication::CtrlCMenu() {
  ctrl_c::state = 0;
  LogEntry(log_,
           "SKIP: \nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all grids "
           "and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on with simulation\n\n"
           "choose one of the above options: ");
  std::string word;
  if (!(*console_in_ >> word)) {
    // No answer can come (no terminal, the input at its end): rather than go on with no
    // way left to stop it, the run stops as a batch system's stop signal asks.
    LogEntry(log_, "WARNING: the Ctrl-C menu found its input at its end: the run stops as at a stop signal");
    ctrl_c::state = 0;
    ctrl_c::stop_signal = SIGINT;
    ctrl_c::stop_request = 1;
    RearmCtrlC();
    return;
  }
  if (word.size() > 300) word.resize(300);  // the answer buffer holds 300 characters
  const int answer = AnswerValue(word);
  ctrl_c::state = answer;
  switch (answer) {
    case 1:
      StopAtCurrentDate();
      ctrl_c::state = 99;
      break;
    case 2:
      LogEntry(log_, "WARNING: program manually killed by pressing Ctrl-C and selecting 2!");
      throw static_cast<int>(ExitCode::kStoppedByUser);
    case 3:
      FlushAllForMenu();
      ctrl_c::state = 0;
      break;
    default:
      ctrl_c::state = 0;
  }
  RearmCtrlC();
}

// The stop a signal (or an unanswered menu) asked for: the step begun is the last, as
// after the menu's answer 1, so that it writes the end-of-run outputs and the teardown the
// state.
void ModellApplication::StopForSignal() {
  if (ctrl_c::state != 99) StopAtCurrentDate();
  ctrl_c::stop_request = 2;
  const StepDate& d = step_;
  LogEntry(log_, "WARNING: ", StopSignalName(ctrl_c::stop_signal), " received: the run ends with the step of ",
           static_cast<long>(d.day), ".", static_cast<long>(d.month), ".", static_cast<long>(d.year), " ",
           static_cast<long>(d.hour), ". h, with its end-of-run output and state (exit code ",
           static_cast<int>(ExitCode::kStoppedBySignal), ")");
}

int ModellApplication::run() {
  try {
    const std::size_t n = interpolators_.size() > 0 ? interpolators_.size() - 1 : 0;
    // Each stage's time runs from the end of the stage before (see StepTimers).
    StepTimers::Clock::time_point mark = StepTimers::Clock::now();
    // The grid files due in a step are written while the step goes on; each step ends with
    // all of them in place (or with the first that could not be written reported, as it
    // would have been in its turn), before the Ctrl-C menu, the flushes, the next step's
    // reading of any file and the teardown's state files.
    GridFileWriter::Scope output_writer;
    // The statistics of a step are summed while the step's next components compute.
    OutputTasks::Scope output_tasks;
    const auto lap = [&](StepStage stage) {
      const StepTimers::Clock::time_point now = StepTimers::Clock::now();
      timers_.Add(stage, now - mark);
      mark = now;
    };
    std::int64_t month_of_last_step = 0;
    while (!finished_) {
      if (ctrl_c::state == 1) CtrlCMenu();
      if (ctrl_c::stop_request == 1) StopForSignal();
      if (n >= 1) {
        interpolators_[1]->GetActualDate(step_.hour, step_.day, step_.month, step_.year);
        // The step before ended a month.
        if (steps_made_ > 0 && step_.month != month_of_last_step) FlushAtMonthEnd();
        month_of_last_step = step_.month;
        StopWhereDataEnd();
        for (std::size_t j = 1; j <= n; ++j) {
          const int m = interpolators_[j]->InterpolationMethod();
          if (m == 10 || m == 11) interpolators_[j]->CalcRegressionFromStations(0);
        }
      } else {
        step_ = StepDate{-9999, -9999, -9999, -9999};
      }
      if (steps_made_ == 0) StateFiles::CheckStateFollows(log_, step_);
      if (superposition_->GetControlParameter() == 0) precicorr_->CorrectStationValues();
      lap(StepStage::kStationData);
      std::vector<meteointerpol*> interpolated;
      for (std::size_t j = 1; j <= n; ++j) {
        const StepTimers::Clock::time_point start = mark;
        interpolators_[j]->InterpolateTimeStep(step_, true);
        interpolated.push_back(interpolators_[j].get());
        lap(StepStage::kInterpolation);
        timers_.AddInterpolator(j, mark - start);
      }
      // Their statistics in one pass, before the superposition changes any grid.
      meteointerpol::StepStatistics(interpolated);
      lap(StepStage::kOutput);
      superposition_->RunTimeStep(step_);
      if (superposition_->GetControlParameter() != 0) precicorr_->CorrectPrecipitationGrid();
      lap(StepStage::kSuperposition);
      const int step_minutes = evaporation_->GetControlParameter() != 0 ? evaporation_->GetTimeInterval() : 1440;
      setup_->UpdatePeriodicGrids(step_, step_minutes);
      setup_->UpdateVegetationParameters(step_, step_minutes, soil_rescale_);
      lap(StepStage::kVegetation);
      // The interpolated grids' sums in one visit of the rows, then each one's files.
      std::vector<GridOutputEngine::SlotOf> results;
      for (std::size_t j = 1; j <= n; ++j)
        results.push_back({&interpolators_[j]->OutputEngine(), interpolators_[j]->ResultSlot()});
      GridOutputEngine::AccumulateAhead(results);
      for (std::size_t j = 1; j <= n; ++j) interpolators_[j]->WriteResultGrid();
      superposition_->WriteOutputs();
      lap(StepStage::kOutput);
      radiation_->RunTimeStep(step_);
      lap(StepStage::kRadiationCorrection);
      evaporation_->RunPotentialEvapotranspiration(step_);
      lap(StepStage::kPotentialEvapotranspiration);
      snow_->RunTimeStep(step_);
      lap(StepStage::kSnow);
      {
        // The snow evaporation, the snow's end of step and the interception walk the same
        // rows, each taking a row once the one before has: one pass, whose time goes to
        // the snow evaporation (the interception's stage keeps its statistics and files).
        RowPass pass;
        const bool evaporates = evaporation_->AddSnowEvaporation(step_, pass);
        snow_->AddEndOfStep(pass);
        const bool intercepts = interception_->BeginStep(step_);
        if (intercepts) interception_->AddCells(pass);
        ErrorLatch latch;
        const ComponentContext& run = snow_->Context();
        pass.Run(log_, *run.row_range, run.geometry.nrows, run.geometry.ncols, latch);
        if (evaporates) evaporation_->FinishSnowEvaporation(step_);
        lap(StepStage::kSnowEvaporation);
        if (intercepts) interception_->EndStep(step_);
        lap(StepStage::kInterception);
      }
      soil_->RunTimeStep(step_);
      lap(StepStage::kSoil);
      evaporation_->RunRealEvapotranspiration(step_);
      lap(StepStage::kRealEvapotranspiration);
      routing_->RunTimeStep(step_);
      lap(StepStage::kRouting);
      setup_->OutputStandardGrids(step_);
      setup_->OutputVariableGrids(step_);
      setup_->BeginGridStatistics(step_);
      setup_->AddGridStatistics(step_);
      setup_->EndGridStatistics(step_);
      // The statistics the components deferred are summed and handed over before anything
      // of the next step (the special output's points among them) reads a grid again.
      OutputTasks::Join();
      special_output_->RunTimeStep(step_);
      lap(StepStage::kOutput);
      for (std::size_t j = 1; j <= n; ++j) interpolators_[j]->ReadNextTimeStep();
      lap(StepStage::kStationData);
      output_writer.writer().Join();
      lap(StepStage::kOutput);
      timers_.EndStep();
      StateFiles::NoteStep(step_);
      ++steps_made_;
      finished_ = true;
      for (std::size_t j = 1; j <= n; ++j)
        if (!interpolators_[j]->IsEndOfData()) finished_ = false;
    }
  } catch (int) {
    // The statistics of the step's components that came before the failure take their
    // step, as they did before it was deferred; a second failure there adds nothing.
    try {
      OutputTasks::Join();
    } catch (...) {
    }
    LogEntry(log_, "FATAL: Exception in Modellapplication::run() caught!");
    throw;
  }
  // Only a request a step answered cut the run short; one that came during the last step
  // is told at the end of the program.
  if (ctrl_c::stop_request == 2) return static_cast<int>(ExitCode::kStoppedBySignal);
  return ctrl_c::state == 99 ? static_cast<int>(ExitCode::kStoppedAtCurrentDate) : 0;
}

void ModellApplication::ClearMemory() {
  try {
    LogEntry(log_, "end of simulation reached successfully!");
    LogEntry(log_, "free memory ...");
    StorageContentFile::BeginTeardown();
    const std::size_t n = interpolators_.size() > 0 ? interpolators_.size() - 1 : 0;
    // The final flush: the interpolators, the sub-models from evapotranspiration to
    // routing, regional superposition after them (the menu's flush has it in its place of
    // the step), then the special output's files and the set-up's grid statistics, whose
    // buffers may hold rows of the last step. As in the menu, every component writes its
    // own files: the order shows in the log.
    if (initialised) {
      const auto flush = [&](auto& component) {
        component.FlushStatistics();
        Note(ComponentPass::kTeardownFlush, component);
      };
      for (std::size_t j = 1; j <= n; ++j) flush(*interpolators_[j]);
      flush(*evaporation_);
      flush(*snow_);
      flush(*interception_);
      flush(*soil_);
      flush(*routing_);
      flush(*superposition_);
      special_output_->FlushFiles();
      Note(ComponentPass::kTeardownFlush, *special_output_);
      setup_->FlushGridStatistics();
      Note(ComponentPass::kTeardownFlush, *setup_);
    }
    // The state of the run, every keeper's pieces in the order of the list, before any
    // component releases its grids (the open sums are the pool's).
    if (initialised) {
      if (keep_written_state_) written_state_ = HeldState(false);
      for (StateKeeper* k : StateKeepers())
        if (k) k->WriteState();
    }
    // The interpolators are deleted first, the last built first; the sub-models below.
    for (std::size_t j = n; j >= 1; --j) {
      interpolators_[j]->DeleteModule();
      Note(ComponentPass::kDelete, *interpolators_[j]);
    }
    settings_.meteo_names.clear();
    LogEntry(log_, "meteointerpolators are freed...");
    // The substances go in the order InitTracers gave them: snow, interception, soil.
    for (teilmodellklasse* m : std::initializer_list<teilmodellklasse*>{snow_.get(), interception_.get(), soil_.get()})
      if (m) {
        m->FreeTracers();
        Note(ComponentPass::kFreeTracers, *m);
      }
    // DeleteModule is where the components write their other end-of-run files, the
    // set-up, last, its vegetation end stack. For the sub-models it is the reverse of
    // their construction (each goes before the ones it was handed data by); the
    // precipitation correction, the tracer settings and the special output, which hold
    // no state of the run, follow them, and the set-up whose grids all read ends it.
    for (modelobject* m : std::initializer_list<modelobject*>{
             routing_.get(), soil_.get(), interception_.get(), snow_.get(), evaporation_.get(), radiation_.get(),
             superposition_.get(), precicorr_.get(), tracers_.get(), special_output_.get(), setup_.get()})
      if (m) {
        m->DeleteModule();
        Note(ComponentPass::kDelete, *m);
      }
    pool_.reset();
    control_name_.clear();
    control_path_.clear();
    settings_.output_list.clear();
    LogEntry(log_, "o.k.");
    log_ << "now removing modules...";
    // After DeleteModule every component has closed its files and freed its grids, so no
    // destructor depends on another: the objects go in a fixed order, the interpolators
    // (last built first) and the tracer settings, the set-up data of the run, then the
    // sub-models in the order of DeleteModule, which this list differs from only in the
    // place of the tracer settings.
    const auto release = [&](auto& component) {
      if (!component) return;
      Note(ComponentPass::kRelease, *component);
      component.reset();
    };
    for (std::size_t j = n; j >= 1; --j) release(interpolators_[j]);
    interpolators_.clear();
    release(tracers_);
    release(routing_);
    release(soil_);
    release(interception_);
    release(snow_);
    release(evaporation_);
    release(radiation_);
    release(superposition_);
    release(precicorr_);
    release(special_output_);
    release(setup_);
    open_sums_.reset();
    initialised = 0;
    // Every state file is complete: put them in place together.
    StateFiles::Commit(log_);
    LogEntry(log_, "o.k.\n\nthe end.");
  } catch (int) {
    LogEntry(log_, "FATAL: Exception in Modellapplication::ClearMemory() caught!");
    throw;
  }
}
