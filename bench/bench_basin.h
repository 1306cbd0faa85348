#pragma once
// What the benchmark programs share: generated input grids of a square basin, and the
// run context and named grids of a component built by hand on one zone.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_pool.h"
#include "framework/model_object.h"
#include "framework/run_settings.h"
#include "framework/runtime_defaults.h"

namespace bench {

// The runtime settings quilmrun starts with (sleeping waiting threads, a heap on huge
// pages, unless the user sets them): the figures are those of the program. Call first
// thing in main.
inline void StartAsQuilmrun(char** argv) { runtime_defaults::RestartWithDefaults(argv); }

// Writes n x n binary grids of 100 m cells into a folder, a value per cell from a function.
class BasinGridWriter {
 public:
  BasinGridWriter(DiagnosticLog& log, const std::string& dir, int n, const std::string& module)
      : dir_(dir), n_(n), writer_(log, dir + "bench.ctl", false, false, "", "", nullptr), grid_(n, n) {
    writer_.SetModuleName(module);
    writer_.Context().geometry = GridGeometry{n, n, 3456789.5, 5479523.5, 100, -9999};
  }
  template <typename Value>
  void Write(const char* name, Value value) {
    for (int r = 1; r <= n_; ++r)
      for (int c = 1; c <= n_; ++c) grid_[r][c] = value(r, c);
    writer_.WriteGridFile(dir_ + name, grid_, false, false);
  }
  double xll() const { return writer_.Context().geometry.xll; }
  double yll() const { return writer_.Context().geometry.yll; }

 private:
  std::string dir_;
  int n_;
  modelobject writer_;
  GridMatrix grid_;
};

// One zone (code 1) over all n x n cells, the coordinates of a basin at 47 N, 10 E and
// the model time of 2004: the settings a component built by hand takes.
struct OneZoneRun {
  OneZoneRun(const std::string& control_path, int n, double cellsize, int step_divisor)
      : rows(static_cast<std::size_t>(n) + 1, RowSpan{1, n}), zones(2), codes{0, 1} {
    zones[1].zonenwert = 1;
    settings.control_path = control_path;
    settings.geometry = GridGeometry{n, n, 0, 0, cellsize, -9999};
    settings.zones = ZoneSet{&zones, &codes, 1, 1};
    settings.row_range = &rows;
    settings.latitude = 47;
    settings.longitude = 10;
    settings.reference_meridian = 15;
    settings.step_divisor = step_divisor;
    settings.end = StepDate{24, 31, 12, 2004};
  }
  OneZoneRun(const OneZoneRun&) = delete;
  OneZoneRun& operator=(const OneZoneRun&) = delete;

  RowRange rows;
  ZoneTable zones;
  ZoneCodeMap codes;
  RunSettings settings;
};

// Grids published in a pool under their names, slot after slot from the lowest free one.
class NamedGrids {
 public:
  explicit NamedGrids(GridPool& pool) : pool_(pool) {}
  // A grid held elsewhere.
  GridMatrix& Put(const char* name, GridMatrix& g) {
    GridSlot& slot = pool_[pool_.LowestFreeSlot()];
    slot.data = &g;
    slot.variable_name = name;
    slot.file_name = name;
    return g;
  }
  // A grid of n x n cells of value v, held here.
  GridMatrix& Make(const char* name, int n, double v) {
    owned_.push_back(std::make_unique<GridMatrix>(n, n));
    owned_.back()->Fill(v);
    return Put(name, *owned_.back());
  }

 private:
  GridPool& pool_;
  std::vector<std::unique_ptr<GridMatrix>> owned_;
};

}  // namespace bench
