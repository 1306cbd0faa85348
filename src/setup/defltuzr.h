#pragma once
// The set-up object of one model run: a step machine of 24 steps that reads the
// general sections, the grid definitions, the model time and the parameter tables,
// loads and derives the static grids, and hands the results to the application.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_object.h"
#include "framework/statistics_table.h"
#include "tables/parameter_tables.h"

// External-coupling settings; their defaults are a wait interval of 100 and grid mode 'I'.
struct CouplingSettings {
  int wait_interval = 100;
  char grid_mode = 'I';
};

// The values of [output_interval], [output_list], [coordinates], [meteo_data_count] and [meteo_names].
struct GeneralSettings {
  int step_divisor = 0;
  int warning_switch = 0;
  int output_value3 = 0;
  double min_to_int_end = 0;
  double latitude = 0;
  double longitude = 0;
  double reference_meridian = 0;
  double time_shift = 0;
  int meteo_count = 0;
  std::vector<std::string> meteo_names;  // entries 1..n
  int output_list_count = 0;
  std::vector<int> output_list;  // entries 1..n (entry 0: the count)
};

class defaultini : public modelobject {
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
  // Grid definitions (grid_definitions.cpp).
  virtual void ReadZoneGrid();
  virtual void LoadStandardGrids();
  virtual void ReadVariableGrids();
  // Zones and regions (zones.cpp).
  virtual void RankZones();
  virtual void MakeRegionWeightGrids();
  virtual void RankRegions(int slot);
  virtual void GenerateRegionWeights();

  // Per-step operations of the time loop.
  virtual void CreateGridStatistics();
  virtual ProcessRegions MakeMPIRegions();
  virtual double GetMaxElevation() const { return max_elevation_; }
  virtual void UpdatePeriodicGrids(const StepDate& date, int step_minutes);
  virtual void UpdateVegetationParameters(const StepDate& date, int step_minutes, GridMatrix* soil_storage_old,
                                          GridMatrix* saturated_soil_partition, GridMatrix* inaktive_field_capacity,
                                          GridMatrix* inaktive_soil_moisture);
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

 protected:
  // Step 13: the land-use code check, then the land-use layers and their count.
  void SetUpLanduseLayers();
  // Checks the codes of the grid in the slot against the table codes (1..n) and
  // replaces each by its rank; missing is called with the value of the first domain
  // cell whose code the table lacks, and must throw.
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
  double max_elevation_ = 0;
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
  std::vector<std::unique_ptr<GridMatrix>> owned_grids_;
  // Region weights.
  double transition_distance_ = 0;
  int region_limit_ = 30;
  int region_slot_ = 0;
  GridMatrix* region_grids_[6] = {};  // R, W1, R2, W2, R3, W3
  int region_grid_slots_[6] = {};

  // Keeps a grid the set-up made; returns it.
  GridMatrix* Own(std::unique_ptr<GridMatrix> grid);
  // The lowest free pool slot; a FATAL message with the text and code 12 when none is left.
  int FreeSlot(const char* fatal_text);
  // Releases every pool slot whose grid the set-up owns.
  void ReleaseOwnedGrids();
  void ReadStandardGridLine(int n);
};
