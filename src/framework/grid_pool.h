#pragma once
// The shared table in which components publish their grids under a variable name.
#include <memory>
#include <string>
#include <vector>

#include "framework/dataflow.h"
#include "framework/grid.h"
#include "framework/span_grid.h"
#include "framework/zones.h"

class zonalstatistic;

struct GridSlot {
  // Framework fields.
  GridMatrix* data = nullptr;  // owned by the registering component
  // The accumulators are changed by the output engine on the zone area's row spans only,
  // so they hold those spans only; the files show the rest as it always stood.
  std::unique_ptr<SpanGrid> sum_grid;
  std::unique_ptr<SpanGrid> min_grid;
  std::unique_ptr<SpanGrid> max_grid;
  GridStack* stack = nullptr;
  int layer_count = 1;
  std::string file_name;
  // The file a standard grid was read from, as the control file names it (messages);
  // empty for every other grid.
  std::string read_from;
  std::string sum_file_name;
  std::string min_file_name;
  std::string max_file_name;
  std::string variable_name;  // empty: free slot
  int units_digit = 0;
  int tens_digit = 0;
  int write_minimum = 0;
  int write_maximum = 0;
  int accumulating = 0;
  int fillcode = 0;
  double step_counter = 1.0;
  int thousands_digit = 0;
  std::unique_ptr<SpanGrid> vegper_grid;
  std::string vegper_file_name;
  int write_vegetation_period = 0;
  int reset_vegetation_period = 0;
  GridMatrix* VegetationStart = nullptr;
  GridMatrix* VegetationStop = nullptr;
  GridMatrix* VegetationDuration = nullptr;

  // Set-up fields (grid definitions of the control file).
  int periodicity = -1;
  int period_counter = -1;
  int periodicity_position = 0;
  int position_counter = 0;
  int last_date_value = 0;
  int second_date_value = 0;
  std::string period_unit;
  std::string dated_file_name;
  bool persistent = true;
  bool restore_pending = false;
  std::unique_ptr<GridMatrix> backup_grid;
  int persistent_step_count = 0;
  int steps_since_update = 0;
  double defaultValue = 0;
  std::string outname;
  bool has_outname = false;
  int statcode = 0;
  std::string statfile;  // empty: no statistics
  ZoneTable stat_zone_table;
  zonalstatistic* statistics = nullptr;
  GridMatrix* stat_zone_grid = nullptr;
  const ZoneCodeMap* stat_zone_map = nullptr;
  int readcode = 1;
  int writecode = 0;             // as given in the definition; RegisterGrid splits it into the digits
  int registered_writecode = 0;  // the code RegisterGrid was given (messages)
  bool owns_outname = false;

  bool IsFree() const { return variable_name.empty(); }
};

class GridPool {
 public:
  static constexpr int kSlots = 1001;      // slot 0 is never used
  static constexpr int kLastUsable = 999;  // slot 1000 exists but is refused
  static constexpr int kReportedMax = 1000;

  GridPool() : slots_(kSlots) {}
  GridSlot& operator[](int i) { return slots_[static_cast<std::size_t>(i)]; }
  const GridSlot& operator[](int i) const { return slots_[static_cast<std::size_t>(i)]; }
  // Lowest slot 1..999 whose variable name is empty, or 0.
  int LowestFreeSlot() const {
    for (int i = 1; i <= kLastUsable; ++i)
      if (slots_[static_cast<std::size_t>(i)].IsFree()) return i;
    return 0;
  }
  // Who reads and who provides which grid (see dataflow.h).
  DataflowRecord dataflow;

 private:
  std::vector<GridSlot> slots_;
};
