#pragma once
// The land-use, soil and multilayer land-use tables of the control file. Each is an
// array 0..n: entry 0 holds no type and its code holds n; entries 1..n follow the
// order of the section. After the code checks the grids hold these ranks.
#include <memory>
#include <vector>

#include "framework/control_file.h"
#include "framework/diagnostic_log.h"
#include "tables/landuse_entry.h"
#include "tables/multilayer_entry.h"
#include "tables/soil_entry.h"

struct LanduseTable {
  std::vector<LanduseEntry> entries;
  int Count() const { return entries.empty() ? 0 : entries[0].Code; }
};

struct SoilTable {
  std::vector<SoilTypeEntry> entries;
  int Count() const { return entries.empty() ? 0 : entries[0].code; }
};

struct MultilayerLanduseTable {
  std::vector<MultilayerLanduseEntry> entries;
  int Count() const { return entries.empty() ? 0 : entries[0].code; }
  // The number of land-use layers of the run: that of entry 1 (1 without entries).
  int LayerCount() const { return entries.size() > 1 ? entries[1].layer_count : 1; }
};

// Section readers; the file stands after the section line. Failures are logged and
// thrown as codes (29 land use and soil, 30 soil layers, 110 and 111 multilayer,
// 17 over-long lines and names).
std::unique_ptr<LanduseTable> ReadLanduseSection(DiagnosticLog& log, ControlFile& file, int variant);
std::unique_ptr<SoilTable> ReadSoilSection(DiagnosticLog& log, ControlFile& file, int variant);
std::unique_ptr<MultilayerLanduseTable> ReadMultilayerSection(DiagnosticLog& log, ControlFile& file);
