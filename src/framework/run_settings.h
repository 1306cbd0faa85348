#pragma once
// What the set-up hands to the application after it is done, and from there to
// every component.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/grid_geometry.h"
#include "framework/step_date.h"
#include "framework/zones.h"

class GridPool;

// Parameter tables; defined with their readers.
struct LanduseTable;
struct SoilTable;
struct MultilayerLanduseTable;

// Results of the process-region set-up: cells per process, then two empty lists.
struct ProcessRegions {
  std::vector<std::int64_t> cells_per_process;
  std::vector<std::int64_t> second;
  std::vector<std::int64_t> third;
};

// The values of [output_interval], [output_list], [coordinates], [meteo_data_count] and [meteo_names].
struct GeneralSettings {
  int step_divisor = 0;    // [output_interval] value 1
  int warning_switch = 0;  // value 2
  int output_value3 = 0;   // value 3
  double min_to_int_end = 0;
  double latitude = 0;
  double longitude = 0;
  double reference_meridian = 0;
  double time_shift = 0;
  int meteo_count = 0;
  std::vector<std::string> meteo_names;  // entries 1..n (entry 0 empty)
  int output_list_count = 0;
  std::vector<int> output_list;  // entries 1..n, ascending (entry 0: the count)
};

// The run context: set once by the set-up, read by every component through its
// SubModelParams. A new shared setting is a field here (or in GeneralSettings),
// read where it is needed: nothing copies these fields one by one.
struct RunSettings : GeneralSettings {
  std::string control_path;  // the preprocessed control file
  int setup_grid_count = 0;
  GridGeometry geometry;
  ZoneSet zones;
  const RowRange* row_range = nullptr;
  const std::vector<RegionCentroid>* region_centroids = nullptr;
  int region_count = 0;
  int largest_region_code = 0;
  const ZoneCodeMap* region_code_map = nullptr;
  StepDate start;
  StepDate end;
  const LanduseTable* landuse_table = nullptr;
  const SoilTable* soil_table = nullptr;
  const void* irrigation_table = nullptr;  // always none
  const MultilayerLanduseTable* multilayer_table = nullptr;
  bool write_ascii = false;
  bool write_double = false;
  std::string initial_state_directory;   // empty: none
  std::string default_output_directory;  // empty: none
};

// What every sub-model constructor receives (after the error code, log and
// statistics table, which each constructor takes itself): the run context, the
// zones the component works on, its section name, the pool and the process regions.
struct SubModelParams {
  SubModelParams(const RunSettings& run, std::string name, GridPool* grid_pool, const ProcessRegions* regions = nullptr)
      : settings(run),
        zones(run.zones),
        module_name(std::move(name)),
        pool(grid_pool),
        process_regions(regions),
        stop(run.end) {}

  const RunSettings& settings;
  ZoneSet zones;  // the run's zones; the routing: the soil model's subbasins
  std::string module_name;
  GridPool* pool = nullptr;
  const ProcessRegions* process_regions = nullptr;
  StepDate stop;  // the end of the model time (routing: the start)
};
