#pragma once
// The run context of a component: what it shares with the rest of the run.
#include <string>

#include "framework/grid_geometry.h"
#include "framework/grid_pool.h"
#include "framework/run_settings.h"
#include "framework/zones.h"

// The grid geometry, the zones it works on (the routing: the soil model's subbasins),
// the row range of the zone area, the pool, the folders and write flags of its files,
// the process numbers and the run settings.
struct ComponentContext {
  GridGeometry geometry;
  ZoneSet zones;
  const RowRange* row_range = nullptr;
  GridPool* pool = nullptr;
  bool write_ascii = false;
  bool write_double = false;
  std::string input_directory;   // prefix of the files read (initial states)
  std::string output_directory;  // prefix of the files written
  int process = 0;
  int process_count = 1;
  const ProcessRegions* process_regions = nullptr;
  const RunSettings* settings = nullptr;
};
