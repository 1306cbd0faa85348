#pragma once
// Settings of [ExternalCoupling]: the exchange of grids with an external model through
// grid files and semaphore files. They are read and kept; no exchange runs.
#include <cstdint>
#include <string>
#include <vector>

struct ExternalReadGrid {
  std::string grid_name;
  std::string entity_name;
  int fill_code = 0;
  int rename_code = 0;
};

// A grid or a statistics file written for the external model.
struct ExternalWriteEntry {
  std::string name;
  std::string entity_name;
  std::string write_code;
};

struct CouplingSettings {
  static constexpr std::size_t kMaxName = 1200;
  static constexpr std::size_t kMaxWriteCode = 49;

  int coupling_mode = 0;  // 0: no coupling, the rest stays unread
  std::string semaphore_file;
  std::int64_t wait_interval = 100;
  char grid_mode = 'I';        // I, H, D, M or Y
  int external_time_step = 0;  // minutes
  std::vector<ExternalReadGrid> grids_to_read;
  std::vector<ExternalWriteEntry> grids_to_write;
  std::vector<ExternalWriteEntry> stats_to_write;
  std::string notify_semaphore_file;
  std::string notify_semaphore_content;
};
