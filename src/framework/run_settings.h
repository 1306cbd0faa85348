#pragma once
// What the set-up hands to the application after it is done, and from there to
// every component.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/step_date.h"
#include "framework/zones.h"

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

struct RunSettings {
  std::string control_path;  // the preprocessed control file
  int step_divisor = 0;      // [output_interval] value 1
  int warning_switch = 0;    // value 2
  int output_value3 = 0;     // value 3
  double min_to_int_end = 0;
  int meteo_count = 0;
  double latitude = 0;
  double longitude = 0;
  double reference_meridian = 0;
  double time_shift = 0;
  std::vector<std::string> meteo_names;  // entries 1..n (entry 0 empty)
  int output_list_count = 0;
  std::vector<int> output_list;  // entries 1..n, ascending (entry 0: the count)
  int setup_grid_count = 0;
  const ZoneCodeMap* zone_code_map = nullptr;
  const ZoneTable* zone_table = nullptr;
  const RowRange* row_range = nullptr;
  int zone_count = 0;
  int largest_zone_code = 0;
  const std::vector<RegionCentroid>* region_centroids = nullptr;
  int region_count = 0;
  int largest_region_code = 0;
  const ZoneCodeMap* region_code_map = nullptr;
  int ncols = 0;
  int nrows = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double nodata = 0;
  StepDate start;
  StepDate end;
  const LanduseTable* landuse_table = nullptr;
  const SoilTable* soil_table = nullptr;
  const void* irrigation_table = nullptr;  // always none
  const MultilayerLanduseTable* multilayer_table = nullptr;
  bool write_ascii = false;
  bool write_double = false;
  std::string initial_state_directory;  // empty: none
  std::string default_output_directory;  // empty: none
};

// The common parameters every sub-model constructor receives (after the error
// code, log and statistics table, which each constructor takes itself).
struct SubModelParams {
  std::string module_name;
  double latitude = 0;
  double longitude = 0;
  double reference_meridian = 0;
  double min_to_int_end = 0;
  double xll = 0;
  double yll = 0;
  double cellsize = 0;
  double nodata = 0;
  std::string control_path;
  int step_divisor = 1;
  int output_list_count = 0;
  std::vector<int> output_list;
  class GridPool* pool = nullptr;
  const ZoneCodeMap* zone_code_map = nullptr;
  const ZoneTable* zone_table = nullptr;
  const RowRange* row_range = nullptr;
  int zone_count = 0;
  int highest_zone_code = 0;
  int ncols = 0;
  int nrows = 0;
  StepDate stop;  // the end of the model time (routing: the start)
  double time_shift = 0;
  const LanduseTable* landuse_table = nullptr;
  const SoilTable* soil_table = nullptr;
  const MultilayerLanduseTable* multilayer_table = nullptr;
  bool write_ascii = false;
  bool write_double = false;
  std::string initial_state_directory;
  std::string default_output_directory;
  const ProcessRegions* process_regions = nullptr;
};
