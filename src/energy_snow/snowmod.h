#pragma once
// Snow accumulation and melt: the section [snow_model], the snow grids it provides and
// the per-step driver of the cell model of snow_kernels.h.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "energy_snow/snow_kernels.h"
#include "energy_snow/snowmod_parts.h"
#include "framework/cell_loop.h"
#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"
#include "tables/landuse_entry.h"

class ErrorLatch;

// Everything [snow_model] gives after its two header values.
struct SnowSection {
  using Grid = SnowOutputGrid;
  using Statistic = SnowOutputStatistic;
  SnowParameters physics;
  double z0 = 0;  // read, not used
  Grid rain, snow, days, age, outflow, melt, solid, liquid, total;
  Statistic rain_stat, snow_stat, days_stat, age_stat, albedo_stat, outflow_stat, melt_stat, storage_stat;
  int read_storage_grids = 0;  // 1: the five storage grids start from their files
};

class schneemodellklasse : public teilmodellklasse {
 public:
  schneemodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                     const SubModelParams& common);
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;

  // Kept when the model is on; none when the radiation correction is off.
  void SetRadiationCorrection(GridMatrix* g) {
    if (control_parameter_ != 0) inputs_.radiation_correction = g;
  }
  // The solid snow storage, none when the model is off.
  GridMatrix* GetSnowStorageSolid() { return control_parameter_ != 0 ? solid_ : nullptr; }
  // After the snow evaporation of the step, which takes from the solid storage once this
  // model has written its grids: the total storage of the cells it took from becomes
  // solid + liquid again, the storage the next step starts from; in the run's last step
  // the three storages are written as the run's state under their own names (the files a
  // warm start reads), while the step's files keep the grids as they were written.
  void EndStepAfterSnowEvaporation();
  // The same as a body of the row pass of the snow evaporation, after its body (false:
  // nothing to do in this step).
  bool AddEndOfStep(RowPass& pass);
  // The lake switch of the lake section: ponded lake cells receive all precipitation as rain.
  void ReadLakeParameters(const std::string& section);
  void SetGlacierRunoffTarget(SubbasinRunoff* runoff) {
    if (control_parameter_ != 0) {
      if (glacier_) glacier_->runoff = runoff;
      SetInitialised(1);
    }
  }
  void ReadStorageContent(const std::string& file, int mode);
  // The glacier share of every subbasin of "zonegrid_soilmodel" (index 1..nsub, 0..1; all 0
  // without glacier): the one set of glacier subbasins, handed to the soil model.
  std::vector<double> GlacierShares() const;
  void WriteStorageContent();
  // The albedo this model leaves (the evapotranspiration of the next step takes it): a
  // state grid beside the storage-content file, read with the storage grids.
  void WriteAlbedoState();
  void ReadAlbedoState();
  void FlushStatistics();
  std::vector<StatePiece> StatePieces() override;
  void DeleteModule() override;

  const SnowSection& Section() const { return section_; }
  double SeasonalMeltFactor(int day, int month) const {
    return SeasonalFactor(section_.physics.RMFMIN, section_.physics.RMFMAX, day, month);
  }

 private:
  void ReadStatePieces() override;
  void WriteStatePieces() override;
  void ReadSection();
  void BindPartContext();
  [[noreturn]] void RefuseValue(const std::string& label, const std::string& why, int code = 17);
  // Refuses a value that is no finite number (or below 0 where it must not be), code 17.
  void RefuseUnlessFinite(const std::string& label, double v, bool non_negative);
  void CreateStatistics();
  // Glacier cells, reservoirs, permafrost and the storage section (snowmod_glacier.cpp).
  void SetUpGlacier();
  void ReadGlacierSection();
  // Appends the glacier's grids to the write list.
  void ProvideGlacierGrids(std::vector<ProvidedGrid>& written);
  void SetUpPermafrost();
  // The dynamic glacier of methods 11 and 12 (snowmod_dynamic.cpp).
  void ReadDynamicGlacierSection();
  void CreateDynamicStatistics();
  void ProvideDynamicGlacier(std::vector<ProvidedGrid>& written);
  // The dynamic glacier's operations by their names; the part does the work.
  void BuildGlacierList() { dynamic_->BuildGlacierList(parts_); }
  void SumGlacierAreas(int code, bool track_range) { dynamic_->SumGlacierAreas(parts_, code, track_range); }
  void CollectChangeableCells(int code) { dynamic_->CollectChangeableCells(parts_, code); }
  void CollectGrowthCells(int code) { dynamic_->CollectGrowthCells(parts_, code); }
  void Glacierbalance() { dynamic_->Glacierbalance(parts_); }
  [[noreturn]] void StorageContentError(const std::string& label, int control_value, int stored_value);
  void LookUpInputs();
  // Own grids in checked free slots: read from their files, or 0 where `inside` has data
  // and nodata elsewhere.
  static ProvideRule OwnGridRule(const GridMatrix* inside);
  ProvidedGrid StorageGrid(const std::string& variable, const SnowSection::Grid& g);
  ProvidedGrid StepGrid(const std::string& variable, const SnowSection::Grid& g, const GridMatrix& inside);
  void RunCells();
  void FeedStatistics(const StepDate& date);
  // The land-use albedo of layer 1 for the step's date: per cell, and once per land use
  // where it is the same in every cell.
  double LanduseAlbedo(EvaluationStatus& status, const LanduseEntry& e, CellAt cell) const;
  void EvaluateLanduseAlbedo();
  void LatchAlbedoFailure(ErrorLatch& latch, int row, int col, const EvaluationStatus& status) const;

  SnowSection section_;
  SnowStepContext context_;
  SnowPartContext parts_;  // what the glacier, dynamic-glacier and permafrost parts see

  // Grids of other components.
  struct Inputs {
    std::vector<const GridMatrix*> landuse_layers;  // 1..n
    const GridMatrix* precipitation = nullptr;
    const GridMatrix* temperature = nullptr;
    const GridMatrix* temperature_night = nullptr;
    const GridMatrix* wind_speed = nullptr;
    const GridMatrix* vapour_pressure = nullptr;
    const GridMatrix* elevation = nullptr;
    const GridMatrix* mpi_regions = nullptr;
    const GridMatrix* lake_codes = nullptr;
    const GridMatrix* ponding = nullptr;
    const GridMatrix* snow_evaporation = nullptr;
    GridMatrix* radiation_correction = nullptr;
  };
  Inputs inputs_;
  // Subbasins of "zonegrid_soilmodel" (glacier reservoirs).
  struct Subbasins {
    GridMatrix* grid = nullptr;
    ZoneTable table;
    ZoneCodeMap map;
    int count = 0;
    int highest = 0;
  };
  Subbasins subbasins_;
  bool first_step_ = true;
  // The cells this process computes (zone and "MPIRegions"), a byte each, from the first step on.
  ComputedCells computed_;
  int lake_switch_ = 0;

  // Own grids, held by the base; the albedo grid is the set-up's, written here.
  GridMatrix* solid_ = nullptr;
  int solid_slot_ = 0, liquid_slot_ = 0, total_slot_ = 0;
  GridMatrix* liquid_ = nullptr;
  GridMatrix* total_ = nullptr;
  GridMatrix* days_ = nullptr;
  GridMatrix* age_ = nullptr;
  GridMatrix* snow_ = nullptr;
  GridMatrix* rain_ = nullptr;
  GridMatrix* outflow_ = nullptr;
  GridMatrix* melt_ = nullptr;
  GridMatrix* albedo_ = nullptr;

  // Every statistic of the model and its parts, in the order they are created: the
  // eight of the snow first, then the glacier's, the dynamic glacier's and permafrost's.
  StatisticsSet statistics_;
  enum Stat { kOutflow, kMeltOnly, kStorage, kDays, kAge, kSnow, kRain, kAlbedo, kStatCount };
  std::array<zonalstatistic*, kStatCount> stats_{};

  // The step's land-use albedo per rank of layer 1 (0 unused).
  struct LanduseAlbedoOfStep {
    bool per_cell = true;  // depends on the cell: evaluated in the cell loop
    double value = 0;
    EvaluationStatus status;
  };
  std::vector<LanduseAlbedoOfStep> landuse_albedo_;
  ZoneRuns statistics_runs_;  // the cells of the statistics by zone, built at the first step
  ZoneRuns glacier_runs_;     // the same cells by subbasin rank, for the glacier without dynamics
  GridStatisticsPass statistics_pass_;

  std::unique_ptr<GlacierMelt> glacier_;
  std::unique_ptr<GlacierDynamics> dynamic_;
  std::unique_ptr<Permafrost> permafrost_;

  std::string storage_file_;
  bool storage_file_kept_ = false;
};
