#pragma once
// The set-up object of one model run: a step machine of 24 steps that reads the
// general sections, the grid definitions, the model time and the parameter tables,
// loads and derives the static grids, and hands the results to the application.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/state_keeper.h"
#include "framework/model_object.h"
#include "framework/statistics_table.h"
#include "tables/parameter_tables.h"
#include "setup/coupling_settings.h"
#include "tables/vegetation_parameter_grids.h"

class zonalstatistic;

class defaultini : public modelobject, public StateKeeper {
 public:
  static constexpr int kLastStep = 23;

  defaultini(DiagnosticLog& log, const std::string& control_path, StatisticsTable& statistics, int statistics_size,
             int setup_variant, GridPool& pool);
  ~defaultini() override;

  // Performs one set-up step; sets done after the last one.
  int InitStep(bool& done);
  // Copies the set-up results into the application's settings.
  void HandOutSettings(RunSettings& settings);
  void DeleteModule() override;

  // Set-up operations.
  virtual void ReadGeneralSettings(const std::string& path);
  virtual void ReadModelTime();
  virtual void ReadRadiationCorrectionSwitch();
  virtual void ReadGridDefinitions();
  virtual void ReadMultilayerLanduseTable(int variant);
  virtual void ReadLanduseTable(int variant);
  virtual void ReadSoilTable(int variant);
  // Code checks: table codes in the grids become table ranks.
  virtual void CheckLanduseCodes(int slot);
  virtual void check_SOIL_Codes(int slot);
  virtual void CheckSoilCodes(int slot);
  virtual void MakeLanduseLayerGrids();
  // Reads [ExternalCoupling]; opens the control file and leaves it open for step 23.
  virtual void GetCouplingParameters();
  // Grid definitions (grid_definitions.cpp).
  virtual void ReadZoneGrid();
  virtual void LoadStandardGrids();
  virtual void ReadVariableGrids();
  // Zones and regions (zones.cpp).
  // Codes are the cell values rounded by `rounding` (truncated for the run's zones).
  virtual void RankZones(CodeRounding rounding = CodeRounding::kTruncate);
  virtual void MakeRegionWeightGrids();
  virtual void RankRegions(int slot, CodeRounding rounding = CodeRounding::kTruncate);
  virtual void GenerateRegionWeights();
  // Derived grids (derived_grids.cpp).
  virtual void CheckCellSizes();
  virtual void MakeCoordinateGrids();
  virtual double ComputeGridMaximum(int slot);
  virtual void make_nFK_kWert_and_Na();
  virtual void make_Slope_and_Aspect();
  virtual void CalculateLocalTopography();
  virtual void FillFromNeighbours(int row, int col, GridMatrix& grid);
  virtual void check_ice_firn_grid();

  // Per-step operations of the time loop.
  virtual void CreateGridStatistics();
  virtual ProcessRegions MakeMPIRegions();
  virtual double GetMaxElevation() const { return max_elevation_; }
  virtual void UpdatePeriodicGrids(const StepDate& date, int step_minutes);
  virtual void UpdateVegetationParameters(const StepDate& date, int step_minutes, const SoilRescaleGrids& soil);
  // Whether the snow model computes the albedo (and carries it in its state).
  void SetSnowModelAlbedo(bool on) { snow_albedo_ = on; }
  // Vegetation-parameter grids (vegetation_grids.cpp): made at set-up step 14 for
  // the layer count, re-evaluated at day ends; dynamic phenology once per day end.
  virtual void generateMultiLayerParameterGrids(int layers);
  virtual void UpdateDynamicPhenology(int day_of_year, int layers);
  // The vegetation's state (StateKeeper): the vegetation periods and the dynamic
  // phenology, beside the storage-content file; a warm start reads them back once the
  // grids are made, the run writes its own there at its end.
  const std::string& KeeperName() const override { return ModuleName(); }
  std::vector<StatePiece> StatePieces() override;
  void ReadState(const StorageContentFile& file) override;
  void WriteState() override;
  virtual void OutputStandardGrids(const StepDate& date);
  virtual void OutputVariableGrids(const StepDate& date);
  virtual void BeginGridStatistics(const StepDate& date);
  virtual void AddGridStatistics(const StepDate& date);
  virtual void EndGridStatistics(const StepDate& date);
  virtual void FlushGridStatistics();

  int SetupStep() const { return setup_step_; }
  const GeneralSettings& General() const { return general_; }
  const StepDate& Start() const { return start_; }
  const StepDate& End() const { return end_; }
  std::int64_t EndDateCode() const { return end_date_code_; }
  int RadiationCorrectionSwitch() const { return radiation_correction_switch_; }
  const std::string& WorkPath() const { return work_path_; }
  const LanduseTable* Landuse() const { return landuse_table_.get(); }
  const SoilTable* Soil() const { return soil_table_.get(); }
  const MultilayerLanduseTable* Multilayer() const { return multilayer_table_.get(); }
  int LanduseLayerCount() const { return landuse_layer_count_; }
  // Entries 0..count: 0 the grid "landuse", k the grid of layer k; empty: none.
  const std::vector<GridMatrix*>& LanduseLayers() const { return landuse_layers_; }
  const GridMatrix* SoilTypesGrid() const { return soil_types_grid_; }
  const CouplingSettings& Coupling() const { return coupling_; }
  const GridMatrix* AvailableSoilMoisture() const { return available_soil_moisture_; }
  const GridMatrix* ElevationGrid() const { return elevation_grid_; }
  const GridMatrix* IceFirnGrid() const { return ice_firn_; }

 protected:
  // Step 13: the land-use code check, then the land-use layers and their count.
  void SetUpLanduseLayers();
  // Checks the codes of the grid in the slot against the table codes (1..n) and
  // replaces each by its rank; missing is called with the value, row and column of the
  // first domain cell whose code the table lacks, and must throw.
  template <typename Missing>
  void RenumberCodeGrid(int slot, const std::vector<int>& codes, const char* first_line, const char* second_line,
                        Missing missing);

  int setup_step_ = 0;
  int setup_variant_ = 1;
  StatisticsTable& statistics_;
  int statistics_size_ = 200;
  std::string work_path_;
  GeneralSettings general_;
  StepDate start_;
  StepDate end_;
  std::int64_t end_date_code_ = 0;
  int radiation_correction_switch_ = 0;
  int setup_grid_count_ = 0;
  ControlFile::Place grid_count_place_;  // of the count of [standard_grids], for its messages
  double max_elevation_ = -9999;
  // Zones and regions of the zone grid.
  ZoneTable zone_table_store_;
  ZoneCodeMap zone_code_map_store_;
  RowRange row_range_store_;
  std::vector<RegionCentroid> region_centroids_;
  ZoneCodeMap region_code_map_;
  int region_count_ = 0;
  int largest_region_code_ = 0;
  int landuse_layer_count_ = 0;
  // Parameter tables (the multilayer table only with [multilayer_landuse]).
  std::unique_ptr<LanduseTable> landuse_table_;
  std::unique_ptr<SoilTable> soil_table_;
  std::unique_ptr<MultilayerLanduseTable> multilayer_table_;
  std::vector<GridMatrix*> landuse_layers_{nullptr};
  GridMatrix* soil_types_grid_ = nullptr;
  CouplingSettings coupling_;
  ProcessRegions process_regions_store_;

  // Grid definitions and the grids the set-up owns.
  int variable_grid_count_ = 0;
  int first_variable_slot_ = 0;
  std::vector<int> variable_readcodes_;  // entries 1..n
  GridMatrix* zone_grid_ = nullptr;
  GridMatrix* elevation_grid_ = nullptr;
  GridMatrix* soil_storage_grid_ = nullptr;
  // Region weights.
  double transition_distance_ = 0;
  int region_limit_ = 30;
  int region_slot_ = 0;
  GridMatrix* region_grids_[6] = {};  // R, W1, R2, W2, R3, W3
  int region_grid_slots_[6] = {};

  // Releases every pool slot whose grid the set-up owns.
  void ReleaseOwnedGrids();
  void ReadStandardGridLine(int n);
  // A grid line that is a section's header or the end of the file: the count is wrong.
  [[noreturn]] void RefuseGridCount(int n, const std::string& found);

  // Derived grids and their slots; the flags tell which cell-size grids the control file gave.
  GridMatrix* cell_size_x_ = nullptr;
  GridMatrix* cell_size_y_ = nullptr;
  GridMatrix* relative_cell_area_ = nullptr;
  GridMatrix* coord_x_ = nullptr;
  GridMatrix* coord_y_ = nullptr;
  GridMatrix* slope_angle_ = nullptr;
  GridMatrix* slope_aspect_ = nullptr;
  GridMatrix* available_soil_moisture_ = nullptr;
  GridMatrix* hydraulic_conductivity_ = nullptr;
  GridMatrix* fillable_porosity_ = nullptr;
  GridMatrix* ice_firn_ = nullptr;
  int cell_size_x_slot_ = 0, cell_size_y_slot_ = 0, relative_cell_area_slot_ = 0;
  int coord_x_slot_ = 0, coord_y_slot_ = 0, slope_angle_slot_ = 0, slope_aspect_slot_ = 0;
  int available_soil_moisture_slot_ = 0, hydraulic_conductivity_slot_ = 0, fillable_porosity_slot_ = 0;
  int ice_firn_slot_ = 0;
  int cell_size_x_supplied_ = 0, cell_size_y_supplied_ = 0, relative_cell_area_supplied_ = 0;
  // Creates a zero-filled grid in the lowest free slot (code 12 with the text when none
  // is left), counted among the set-up grids; the file name is the base cut before its
  // last '.' followed by the extension.
  // (Held over the zone area's spans when `over_spans`: a grid filled and read there only.)
  GridMatrix* CreateDerivedGrid(const char* variable, const std::string& base, const char* extension,
                                const char* no_slot_text, const char* no_slot_tail, int& slot, bool over_spans = false);
  // The grids CreateDerivedGrid made, with the file each is written to (its output name:
  // a slot the set-up takes has no output name of its own).
  struct DerivedGrid {
    ProvidedGrid grid;
    std::string file;
  };
  std::vector<DerivedGrid> derived_grids_;
  const DerivedGrid& MadeGrid(int slot) const;
  // Writes a derived grid once as a current grid.
  void WriteDerivedGrid(int slot);
  // The grids of several slots at the same time, as WriteDerivedGrid for each in turn.
  void WriteDerivedGrids(const std::vector<int>& slots);

  // Set-up grid output (setup_grid_output.cpp).
  // Warns about a standard grid whose output would overwrite its own input file.
  void WarnAboutOverwrittenInputs();
  // After the code checks: the backups of non-persistent "landuse" and "soil_types"
  // grids hold table ranks, as the grids do.
  void RefreshRankedBackups();
  void HoldGridsOverSpans();
  // The code check (and the land-use layers) of a "landuse" or "soil_types" grid whose
  // values were replaced during the run.
  void RecheckCodes(int slot);
  // Refills the land-use layer grids from the multilayer ranks of "landuse".
  void RebuildLanduseLayers(const GridMatrix& landuse);
  bool IsVariableGridSlot(int slot) const {
    return variable_grid_count_ > 0 && slot >= first_variable_slot_ &&
           slot < first_variable_slot_ + variable_grid_count_;
  }
  void FinishGridStatistics();
  StatisticsSet setup_statistics_{statistics_, statistics_size_};
  // The vegetation-parameter grids (tables/vegetation_parameter_grids.h) and what
  // they read from the set-up.
  VegetationParameterGrids veg_{VegetationGridHost(*this)};
  bool snow_albedo_ = false;
  VegetationInputs VegetationContext();
  // The storage-content file the vegetation's state is written beside; none when the
  // run keeps no state.
  std::string vegetation_state_file_;
  int vegetation_state_mode_ = 0;
};
