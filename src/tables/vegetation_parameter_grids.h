#pragma once
// The vegetation-parameter grids of every land-use layer: made (or adopted from the
// control file) at set-up with the values of the start date, re-evaluated from the
// land-use table at every day end while the soil model computes, with the vegetation
// period of each cell, the rescaling of the soil storages when the root zone changes,
// and the dynamic phenology of the entries whose start of season follows the weather.
// The set-up owns one and forwards its calls; the grids are registered in the pool
// through the set-up (the host), which owns them; VegetationGridHost is all they use of it.
#include <array>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "framework/state_keeper.h"
#include "framework/grid.h"
#include "framework/grid_geometry.h"
#include "framework/step_date.h"
#include "framework/zones.h"
#include "tables/soil_rescale_grids.h"

class DiagnosticLog;
class StorageSectionReader;
class modelobject;
struct GridSlot;
struct ProvidedGrid;
struct LanduseTable;
struct MultilayerLanduseTable;

// The per-layer vegetation grids; each is registered as its name followed by the layer.
enum VegetationLayerGrid : int {
  kRootDepth = 0,
  kVegetationCover,
  kLeafAreaIndex,
  kCanopyResistance,
  kInterceptionResistance,
  kRoughnessLength,
  kVegetationStart,
  kVegetationStop,
  kVegetationDuration,
  kVegetationLayerGrids
};

// The per-layer dynamic-phenology grids.
enum PhenologyLayerGrid : int { kForcingSum = 0, kPhenoStart, kChillingSum, kForcingThreshold, kPhenologyLayerGrids };

// Moves soil water between the root zone and the inactive soil below it when the
// root-zone capacity changes from c_old to c_new (mm): s is the relative root-zone
// storage, p the saturated partition, cia and sia the capacity and relative moisture
// of the inactive soil. Nothing changes unless both capacities are above 0.
void RescaleSoilStorage(double c_old, double c_new, double& s, double& p, double& cia, double& sia);

// What the grids read from the set-up at each call.
struct VegetationInputs {
  LanduseTable* landuse_table = nullptr;
  const MultilayerLanduseTable* multilayer_table = nullptr;
  // Entries 0..layers: the land-use rank grid of each layer.
  const std::vector<GridMatrix*>* landuse_layers = nullptr;
  const RowRange* rows = nullptr;
  StepDate start;
  // Counter of the grids the set-up made.
  int* setup_grid_count = nullptr;
  // The snow model computes the albedo at every step and keeps it in its state; without
  // it the albedo is the land use's of the last day end, as the other parameters are.
  bool snow_albedo = false;
};

// What the vegetation grids use of their host: the model geometry and the log, the
// grids of the pool (by name, by slot, the zone grid and the elevation model), new
// grids registered in free slots and kept by the host, and the writing of grid and
// stack files with the host's write flags.
class VegetationGridHost {
 public:
  explicit VegetationGridHost(modelobject& host);

  const GridGeometry& Geometry() const { return *geometry_; }
  DiagnosticLog& log() const;
  const ComponentContext& Context() const;

  // The slot of a grid that holds data (0: none), a slot, and a grid by name.
  int GridExists(const std::string& name) const;
  GridSlot& Slot(int slot) const;
  bool HasPool() const;
  GridMatrix* OptionalGrid(const std::string& name) const;
  GridMatrix& RequireGrid(const std::string& name) const;
  const GridMatrix& ZoneGrid() const;
  const GridMatrix* OptionalZoneGrid() const;
  const GridMatrix* OptionalElevationModel() const;

  // Stops the run when no slot is free (the no-slot message, code 12), before any grid
  // is made.
  void RefuseFullPool() const;
  // Zero-filled stacks of the model size.
  std::unique_ptr<GridStack> NewStack(int layers) const;
  // A new zero-filled grid provided by the host under `name` (file name `name`, write
  // code 0) in the lowest free slot; the no-slot message and code 12 when none is left.
  // A new grid registered under `name`; held over the zone area's spans when
  // `over_spans` (a grid only ever reached through them, nodata beyond).
  ProvidedGrid Provide(const std::string& name, bool over_spans = false) const;
  // The same for a stack the caller keeps, with a new zero-filled layer-0 grid.
  ProvidedGrid ProvideStack(const std::string& name, GridStack& stack, int writecode) const;

  void WriteGridFile(const std::string& name, GridMatrix& grid) const;
  // Several grids at the same time, with the messages of writing them one by one.
  void WriteGridFiles(const std::vector<std::pair<std::string, GridMatrix*>>& grids) const;
  void WriteStackFile(const std::string& name, GridStack& stack, int layers) const;
  void WriteOutputGrid(int slot) const;

  // The state beside the storage-content file `file`: a grid or stack under its own name,
  // written as binary doubles in the run's state transaction, and read back into the zone
  // cells by a warm start (false, nothing changed, when the initial-state folder has no
  // such file); the file's path in the initial-state folder (`initial`) or the output folder.
  void WriteStateGrid(const std::string& file, const std::string& name, GridMatrix& grid) const;
  bool ReadStateGrid(const std::string& file, const std::string& name, GridMatrix& grid) const;
  void WriteStateStack(const std::string& file, const std::string& name, GridStack& stack) const;
  bool ReadStateStack(const std::string& file, const std::string& name, GridStack& stack) const;
  // The storage-content file itself with no name.
  std::string StatePath(const std::string& file, const std::string& name, bool initial) const;
  // Whether a warm start finds the section in the storage-content file; if not, a WARNING
  // says so and `cold` what starts as in a cold start.
  bool FindStateSection(StorageSectionReader& r, const std::string& section, const char* cold) const;

 private:
  modelobject* host_;
  const GridGeometry* geometry_;
};

class VegetationParameterGrids {
 public:
  explicit VegetationParameterGrids(const VegetationGridHost& host) : host_(host) {}

  // Set-up step 14: the grids of the start date for the layer count.
  void Generate(int layers, const VegetationInputs& in);
  // Every time step: the temperature sums; at day ends the parameters of the day, the
  // soil-storage rescaling (only when all the soil grids are there) and the vegetation
  // periods.
  void Update(const StepDate& date, int step_minutes, double time_shift, const VegetationInputs& in,
              const SoilRescaleGrids& soil);
  // The dynamic phenology of the day of the year d.
  void UpdateDynamicPhenology(int d, int layers, const VegetationInputs& in);
  // Writes the fix-point stack of layer 1 as "<file>_End" (at the end of the run).
  void WriteEndStack();
  // What a warm start continues from (vegetation_state.cpp), beside the storage-content
  // file `file`: the vegetation periods of every layer and, with dynamic phenology, its
  // sums, start days, fix-point lists, daily means and the entries' dynamic starts.
  // WriteState at the end of the run; ReadState once the grids are made, before the
  // first step.
  void WriteState(const std::string& file, const VegetationInputs& in);
  void ReadState(const std::string& file, const VegetationInputs& in);
  // The pieces of that state (StateKeeper::StatePieces), read by a warm start when `read`.
  std::vector<StatePiece> StatePieces(const std::string& file, bool read, const VegetationInputs& in) const;
  // Forgets every grid (a new set-up).
  void Reset();

  // "MultipleStartTimes" lists of a layer (none before Generate or without method 5/6).
  GridStack* StartTimes(int layer) const {
    const auto k = static_cast<std::size_t>(layer);
    return k < start_times_.size() ? start_times_[k] : nullptr;
  }

 private:
  void MakeOrAdopt(const std::string& name, GridMatrix*& grid, int& slot, const VegetationInputs& in,
                   bool over_spans = false);
  void SetUpPhenologyGrids(const VegetationInputs& in);
  void SetUpStartTimes(int k, const VegetationInputs& in);
  void FillStartTimes(int k, const VegetationInputs& in, GridStack& lists);
  void StartDateLayer(int k, const VegetationInputs& in);
  // The values of one land-use entry on the day, for one layer: the same in every cell
  // when they depend on the day alone (see DailyEntryValues in the source).
  struct EntryDay {
    bool same_everywhere = false;
    double root = 0, lai = 0, cover = 0, rsc = 0, rsi = 0, z0 = 0, period_day = 0, stop_day = 0;
  };
  struct EntryAlbedoDay {
    bool same_everywhere = false;
    double albedo = 0, rs_evaporation = 0;
  };
  // The rows of the grids the daily update of one row reads and writes.
  struct DailyRow {
    int row = 0;
    const double* elevation = nullptr;
    const double* thaw = nullptr;
    std::vector<const double*> rank;                               // [layer]
    std::vector<std::array<double*, kVegetationLayerGrids>> grid;  // [layer][grid]
    double* albedo = nullptr;
    double* rs_evaporation = nullptr;
    double* capacity = nullptr;
    double* storage = nullptr;
    // The rows of the SoilRescaleGrids.
    double* storage_old = nullptr;
    double* saturated_partition = nullptr;
    double* inactive_capacity = nullptr;
    double* inactive_moisture = nullptr;
    bool soil = true;           // the soil storages follow the root zone
    bool albedo_of_day = true;  // the albedo is the land use's of the day
    // The vegetation periods move on: not when a day end already made is evaluated again
    // over the periods a warm start read as they stood after it.
    bool periods = true;
  };
  void DailyEntryValues(int layers, const StepDate& date, const VegetationInputs& in);
  // The parameters of the day that ends with `date`; with `rescale`, the day end itself:
  // the dynamic phenology makes its day and the soil storages follow the root zone;
  // without, the parameters of a day end already made are evaluated again.
  void DayEndParameters(const StepDate& date, int layers, const VegetationInputs& in, const SoilRescaleGrids& soil,
                        bool rescale = true);
  // The grids and stacks of the state, by the names they are registered under.
  using NamedGrids = std::vector<std::pair<std::string, GridMatrix*>>;
  using NamedStacks = std::vector<std::pair<std::string, GridStack*>>;
  NamedGrids VegetationPeriodGrids() const;
  NamedGrids PhenologyGrids() const;
  NamedStacks PhenologyStacks() const;
  void DailyVegetationCell(const DailyRow& row, int c, int layers, const StepDate& date, const VegetationInputs& in,
                           struct EvaluationStatus& status);

  VegetationGridHost host_;
  GridMatrix* albedo_ = nullptr;
  GridMatrix* rs_evaporation_ = nullptr;
  int rs_evaporation_slot_ = 0;
  // [grid][layer], layer 0 unused; empty before Generate.
  std::array<std::vector<GridMatrix*>, kVegetationLayerGrids> layer_;
  std::array<std::vector<int>, kVegetationLayerGrids> layer_slot_;
  // Day of the year of the current day end per land-use entry (0..n), reused every day.
  std::vector<int> entry_day_;
  // The day's values of each entry: entry_values_[layer * (entries + 1) + entry], and of
  // layer 1 the albedo and soil-evaporation resistance by entry.
  std::vector<EntryDay> entry_values_;
  std::vector<EntryAlbedoDay> entry_albedo_;
  // The date of the last daily update; day 0: none yet.
  StepDate current_{0, 0, 0, 0};
  bool updated_ = false;         // the first step's update is made
  bool phenology_read_ = false;  // a warm start took the dynamic phenology's state
  bool periods_read_ = false;    // and the vegetation periods'

  // Dynamic phenology.
  bool dynamic_ = false;   // an entry has method 3, 4, 5 or 6
  bool multiple_ = false;  // an entry has method 5 or 6
  int max_fix_points_ = 0;
  std::array<std::vector<GridMatrix*>, kPhenologyLayerGrids> pheno_;
  std::array<std::vector<int>, kPhenologyLayerGrids> pheno_slot_;
  std::vector<GridStack*> start_times_;  // "MultipleStartTimes" lists per layer
  std::vector<int> start_times_slot_;
  int start_stack_slot_ = 0;
  int average_slot_ = 0;
  int leaf_fall_slot_ = 0;
  int moving_average_slot_ = 0;
  int moving_average_days_ = 0;
  GridMatrix* temperature_ = nullptr;
  // The permafrost thaw depth [m] that limits the roots of layer 1, none without permafrost.
  const GridMatrix* thaw_depth_ = nullptr;
  GridMatrix* average_ = nullptr;         // "TemperatureAVG"
  GridMatrix* leaf_fall_ = nullptr;       // "StartDayOfLeaveFall"
  GridMatrix* moving_average_ = nullptr;  // "TemperatureMOVAVG7"
  GridStack* moving_lists_ = nullptr;     // 0: days below the xylem stop, 1..7: daily means
  std::vector<std::unique_ptr<GridStack>> owned_stacks_;
};
