#pragma once
// State of the vegetation-parameter grids and of dynamic phenology kept by the set-up
// object: references to the grids in the pool, their slots, and the per-cell lists.
#include <array>
#include <memory>
#include <vector>

#include "framework/grid.h"
#include "framework/step_date.h"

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
enum PhenologyLayerGrid : int {
  kForcingSum = 0,
  kPhenoStart,
  kChillingSum,
  kForcingThreshold,
  kPhenologyLayerGrids
};

// Moves soil water between the root zone and the inactive soil below it when the
// root-zone capacity changes from c_old to c_new (mm): s is the relative root-zone
// storage, p the saturated partition, cia and sia the capacity and relative moisture
// of the inactive soil. Nothing changes unless both capacities are above 0.
void RescaleSoilStorage(double c_old, double c_new, double& s, double& p, double& cia, double& sia);

struct VegetationGrids {
  GridMatrix* albedo = nullptr;
  GridMatrix* rs_evaporation = nullptr;
  int rs_evaporation_slot = 0;
  // [grid][layer], layer 0 unused; empty before set-up step 14.
  std::array<std::vector<GridMatrix*>, kVegetationLayerGrids> layer;
  std::array<std::vector<int>, kVegetationLayerGrids> layer_slot;
  // Day of the year of the current day end per land-use entry (0..n), reused every day.
  std::vector<int> entry_day;
  // The date of the last daily update; day 0: none yet.
  StepDate current{0, 0, 0, 0};

  // Dynamic phenology.
  bool dynamic = false;   // an entry has method 3, 4, 5 or 6
  bool multiple = false;  // an entry has method 5 or 6
  int max_fix_points = 0;
  std::array<std::vector<GridMatrix*>, kPhenologyLayerGrids> pheno;
  std::array<std::vector<int>, kPhenologyLayerGrids> pheno_slot;
  std::vector<GridStack*> start_times;  // "MultipleStartTimes" lists per layer
  std::vector<int> start_times_slot;
  int start_stack_slot = 0;
  int average_slot = 0;
  int moving_average_slot = 0;
  int moving_average_days = 0;
  GridMatrix* temperature = nullptr;
  GridMatrix* average = nullptr;    // "TemperatureAVG"
  GridMatrix* leaf_fall = nullptr;  // "StartDayOfLeaveFall"
  GridMatrix* moving_average = nullptr;  // "TemperatureMOVAVG7"
  GridStack* moving_lists = nullptr;     // 0: days below the xylem stop, 1..7: daily means
  std::vector<std::unique_ptr<GridStack>> owned_stacks;
};
