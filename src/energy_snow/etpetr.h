#pragma once
// Potential and real evapotranspiration with its radiation model.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "energy_snow/evapotranspiration_kernels.h"
#include "framework/cell_loop.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"

// One output of the section: its grid file and write code, its statistics file and code.
struct EvapotranspirationOutput {
  std::string file;
  int writecode = 0;
  std::string statistics_file;
  int statcode = 0;
};

// The values of [evapotranspiration] after the flow control parameter and time interval.
struct EvapotranspirationSettings {
  int method = 1;  // 1 Penman-Monteith, 2 HAMON, 3 WENDLING, 4 HAUDE
  // Monthly tables: 1..12 January..December, 0 = December, 13 = January.
  std::array<double, 14> pec{};
  std::array<double, 14> fh{};
  std::array<double, 14> amplitude{};  // K
  double coast_factor = 0;             // WENDLING
  EvapotranspirationOutput etp, etr, evap, evap_real, snow_evap, eip, rgex;
  evapotranspiration::RadiationModel radiation;
  double tau0 = 0;  // clear-sky transmission and its annual amplitude
  double tau1 = 0;
  double elevation_scale = 0;  // m
  double day_share = 0;        // f_day, 0..1
  double variability = 0;      // annual variability of the day share
};

// Bits of the input set.
enum EvapotranspirationInput : int {
  kInputPressure = 1,
  kInputRadiation = 4,
  kInputSunshine = 8,
  kInputWind = 16,
  kInputHumidity = 32,
  kInputVapour = 64,
  kInputTemperature = 128,
};

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                           const SubModelParams& common);
  void FetchSoilGrids();
  // Takes the correction factor grid (or none); the transmission of the clear sky is
  // checked here, where it is known whether the step uses it.
  void SetRadiationCorrection(GridMatrix* g);
  void SetSnowStorageSolid(GridMatrix* g) {
    if (control_parameter_ != 0) snow_storage_solid_ = g;
  }
  void ReadLakeParameters(const std::string& section);
  void RunPotentialEvapotranspiration(const StepDate& date);
  void RunSnowEvaporation(const StepDate& date);
  // The same as a body of a row pass that walks the same rows (the snow's end of step
  // after it): its rows join `pass` (false: the step evaporates no snow), and once the
  // pass has run, FinishSnowEvaporation gives its statistic and files.
  bool AddSnowEvaporation(const StepDate& date, RowPass& pass);
  void FinishSnowEvaporation(const StepDate& date);
  void RunRealEvapotranspiration(const StepDate& date);
  void FlushStatistics();
  // The model's section of the storage-content file (the soil model's name and start
  // mode) and the sunshine grid beside it: read at a warm start, written at the end.
  void ReadStorageContent(const std::string& file, int mode);
  void WriteStorageContent();
  std::vector<StatePiece> StatePieces() override;
  void DeleteModule() override;

  const EvapotranspirationSettings& ModelSettings() const { return settings_; }
  int InputSet() const { return input_set_; }
  int LayerCount() const { return layers_; }

 private:
  void ReadStatePieces() override;
  void WriteStatePieces() override;
  // A layered output: grids and statistics of layers 0..L.
  struct Layered {
    std::vector<GridMatrix*> grid;
    std::vector<zonalstatistic*> statistic;  // kept by statistics_
    std::vector<ProvidedGrid> provided;      // the grids with their slots, written every step
  };
  // Per-layer vegetation grids of Penman-Monteith, 1..L.
  struct Vegetation {
    const GridMatrix* lai = nullptr;
    const GridMatrix* cover = nullptr;
    const GridMatrix* canopy = nullptr;
    const GridMatrix* interception = nullptr;
    const GridMatrix* roughness = nullptr;
  };
  // Values of one step the same for every cell.
  struct StepConstants {
    bool night = true;
    double sunlit = 0, dark = 0;
    evapotranspiration::SubSteps sun;  // the sub-steps of the clear-sky sum
    double scale = 1;                  // dt / 1440 for steps longer than a day, else 1
    double radiation_cap = 0;          // upper bound of the corrected radiation
    double amplitude = 0, variability = 0;
    double hamon = 0;  // HAMON coefficient of the day
    double haude = 0;  // HAUDE factor of the month
  };

  void ReadSection();
  void CheckMethod();
  void CheckCoefficients();
  void FindInputGrids();
  void CheckClearSky();
  void RegisterOutputs();
  // A new grid of this model in the lowest free slot: `inside` in the domain, nodata
  // outside (no free slot: code 12).
  ProvidedGrid ProvideOwn(const GridOutput& out, double inside);
  // "MPIRegions" (cells of this process), looked up once, at the first step.
  void LookUpRegions();
  // The progress line of a step operation, under the step-divisor rule.
  void Progress(const char* text, const StepDate& date);
  StepConstants PrepareStep(const StepDate& date);
  // Where the potential step reads and writes one row (defined with the step).
  struct PotentialRowData;
  // The same for one layer, with the canopy terms of the last cell computed in it: a
  // cell with the same vegetation takes them over (one set per layer and thread).
  struct LayerRowData {
    double* pot = nullptr;
    double* eip = nullptr;
    const double* landuse = nullptr;
    const double* lai = nullptr;
    const double* cover = nullptr;
    const double* canopy = nullptr;
    const double* interception = nullptr;
    const double* roughness = nullptr;
    bool known = false;
    evapotranspiration::PenmanLayerIn key;  // open water, extinction, LAI, cover and z0 of the terms
    evapotranspiration::CanopyTerms terms;
  };
  void PotentialRow(int i, int first, int last, const StepConstants& k);
  // The barometric air pressure of a cell, kept for the last temperature asked for.
  struct CellPressure;
  void PenmanCell(const PotentialRowData& r, LayerRowData* layers, int j, const StepConstants& k, double sunshine,
                  double net_shortwave, CellPressure& pressure);
  double SingleValueCell(const PotentialRowData& r, int j, const StepConstants& k, double corrected_radiation,
                         double albedo);
  int ZoneIndex(int i, int j) const { return zone_index_[static_cast<std::size_t>(i) * (run_.geometry.ncols + 1) + j]; }
  double GlacierShare(int i, int j) const;
  // A glacier grid value as a share, 0..1.
  static double ClampedShare(double g) { return g < 0 ? 0.0 : (g > 1 ? 1.0 : g); }
  // The statistics of the real step, from its grids, in row order (nothing when all are off).
  void AddRealEvapotranspirationStatistics(const StepDate& date);
  // The potential grids and the two given (for OutputTasks::BeforeWriting).
  std::vector<const GridMatrix*> PotentialsAnd(const GridMatrix* a, const GridMatrix* b = nullptr) const;
  // The computed cells by zone index, for statistics summed zone by zone in parallel
  // (built at the first use: zones and regions do not change in a run).
  const ZoneRuns& StatisticsZoneRuns();

  EvapotranspirationSettings settings_;
  int layers_ = 1;
  int input_set_ = 0;
  bool net_radiation_ = false;
  // Whether the clear-sky radiation (and so the transmission) enters the results.
  bool clear_sky_used_ = false;
  double step_hour_ = 0;  // stored hour: data hour plus the shift to local time
  ProcessDomain domain_;
  bool regions_looked_up_ = false;
  // Which cells of the row spans this process computes, a byte each (from the first
  // step on): every step reads it instead of the zone and region grids.
  ComputedCells computed_;
  std::vector<int> zone_index_;
  ZoneRuns statistics_runs_;                  // see StatisticsZoneRuns
  ZoneStatisticsStream<> statistics_stream_;  // the potential and the real step's statistics
  GridStatisticsPass snow_statistics_pass_;   // the snow evaporation's

  // Inputs.
  GridMatrix* temperature_ = nullptr;
  GridMatrix* night_temperature_ = nullptr;
  const GridMatrix* elevation_ = nullptr;
  std::vector<const GridMatrix*> landuse_;  // 0 = "landuse" (multilayer ranks), 1..L
  const GridMatrix* wind_ = nullptr;
  std::vector<Vegetation> vegetation_;  // 1..L
  const GridMatrix* soil_resistance_ = nullptr;
  const GridMatrix* albedo_ = nullptr;
  GridMatrix* radiation_ = nullptr;
  const GridMatrix* sunshine_ = nullptr;
  const GridMatrix* vapour_ = nullptr;
  const GridMatrix* humidity_ = nullptr;
  const GridMatrix* pressure_ = nullptr;
  const GridMatrix* glacier_ = nullptr;
  GridMatrix* radiation_correction_ = nullptr;
  GridMatrix* snow_storage_solid_ = nullptr;
  GridMatrix* soil_storage_ = nullptr;
  const GridMatrix* usable_capacity_ = nullptr;
  const GridMatrix* interception_evaporation_ = nullptr;
  bool interception_known_ = false;

  // Lakes.
  int lake_switch_ = 0;
  int lake_initialization_ = 0;
  double open_water_albedo_ = 0;
  double open_water_roughness_ = 0;
  const GridMatrix* lake_codes_ = nullptr;
  GridMatrix* ponding_ = nullptr;

  // Outputs.
  Layered pot_, real_, eip_;
  GridMatrix* potential_evaporation_ = nullptr;
  GridMatrix* real_evaporation_ = nullptr;
  GridMatrix* snow_evaporation_ = nullptr;
  // Written every step.
  ProvidedGrid potential_evaporation_out_, real_evaporation_out_, snow_evaporation_out_;
  GridMatrix* corrected_radiation_ = nullptr;
  GridMatrix* ssd_temp_ = nullptr;
  // Every statistic of the model, made, flushed and finished by the set; the steps begin
  // and end their own.
  StatisticsSet statistics_;
  zonalstatistic *evap_stat_ = nullptr, *evar_stat_ = nullptr, *snow_stat_ = nullptr, *rgex_stat_ = nullptr;

  // Layer rows of the potential step, layers 0..L for each thread.
  PerThreadScratch<LayerRowData> layer_rows_;
  // The elevation factor of the day and night temperature per cell (row-major, rows and
  // columns from 0), made in the first step that needs it.
  std::vector<double> elevation_factor_;

  // Sunshine of the last day for night steps.
  int daylight_ = 0;
  int daylight_steps_ = 0;
  // The storage-content file the state is written to; empty: none.
  std::string storage_file_;
};
