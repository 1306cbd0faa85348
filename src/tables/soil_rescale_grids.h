#pragma once
// The soil model's grids the day-end rescaling moves water in (all none while the soil
// model is off): the relative root-zone storage the soil model starts its next step
// from, and the saturated partition, capacity and relative moisture of the inactive
// soil below the root zone (the p, cia and sia of RescaleSoilStorage).
#include "framework/grid.h"

struct SoilRescaleGrids {
  GridMatrix* storage_old = nullptr;          // "soil_storage_old"
  GridMatrix* saturated_partition = nullptr;  // "saturated_soil_partition"
  GridMatrix* inactive_capacity = nullptr;    // "inaktive_field_capacity"
  GridMatrix* inactive_moisture = nullptr;    // "inaktive_soil_moisture"
  bool Complete() const { return storage_old && saturated_partition && inactive_capacity && inactive_moisture; }
};
