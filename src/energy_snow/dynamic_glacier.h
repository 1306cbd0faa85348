#pragma once
// The glaciers of the dynamic glacier: the glacier list built from the glacier grids,
// the recount of areas and elevation ranges, the cells that may change, and the yearly
// balance that turns the mass balance into a volume, the volume into an area and the
// area into raised or lowered glacierized fractions, weighted by elevation band.
// Works on the grids it is given; writes no file and no log: the messages of an
// evaluation are handed back in order for the snow model to log.
#include <map>
#include <string>
#include <vector>

#include "energy_snow/dynamic_glacier_kernels.h"
#include "framework/grid.h"
#include "framework/zones.h"

// The values of the [ice_firn] lines of the dynamic glacier.
struct DynamicGlacierParameters {
  int firn_levels = 1;
  double firn_base = 0;          // m
  double deltafirnper100m = 0;   // mm per m above firn_base
  int GMBEvalDay = 30;
  int GMBEvalMonth = 9;
  double VAscaling = 28.5;
  double VAexponent = 1.36;
  int numElevBands = 1;
  int extraWeightFactorBand0 = 0;
};

struct GlacierRecord {
  int code = 0;
  double cell_size = 100;  // m
  long cell_count = 0;
  double area = 0;             // km2
  double volume = 0;           // 10^6 m3
  double previous_area = 0;    // at the last evaluation
  double previous_volume = 0;  // at the last evaluation
  double va_coefficient = 28.5;
  double va_exponent = 1.36;
  double minimum_elevation = 10000;
  double maximum_elevation = -10000;
  int band_count = 1;
  double cells_to_add = 0;
  double remainder = 0;
  long changeable_cells = 0;
  int extra_weight_band0 = 0;
  std::vector<glacier::ElevationBand> bands;

  void ResetCount() {
    cell_count = 0;
    area = 0;
    minimum_elevation = 10000;
    maximum_elevation = -10000;
  }
  void BuildElevationBands();
  // Into the first band that takes the elevation; a cell fitting no band is left out.
  void AddCellToBand(std::size_t cell, double elevation);
  void EmptyBands();
};

// The grids the glaciers live on (rows and columns from 1). The fraction, code and firn
// grids are changed by the evaluation; the mass-balance grids only read by it.
struct GlacierGrids {
  GridMatrix* fraction = nullptr;  // "GlacierizedCells"
  GridMatrix* codes = nullptr;     // "GlacierCodes"
  GridStack* firn = nullptr;       // FirnStack: [row][col][0..L]
  GridMatrix* firn_total = nullptr;  // "firn_WE_stack"
  const GridMatrix* mass_balance = nullptr;      // "GlacierMassBalance"
  const GridMatrix* old_mass_balance = nullptr;  // "OldGlacierMassBalance"
  const GridMatrix* subbasins = nullptr;
  const GridMatrix* elevation = nullptr;
  const RowRange* rows = nullptr;
  int nrows = 0, ncols = 0;
  double nodata = -9999;
  double cell_size = 100;
};

class GlacierList {
 public:
  GlacierList(const GlacierGrids& grids, const DynamicGlacierParameters& p) : g_(grids), p_(p) {}

  // The list in order of first appearance and the set-up of areas, volumes and bands.
  void BuildGlacierList();
  // Recount of areas (code -1: all glaciers); with track_range the elevation range
  // follows every cell, else it is that of the glacier's first cell.
  void SumGlacierAreas(int code, bool track_range);
  void CollectChangeableCells(int code);
  void CollectGrowthCells(int code);
  // The yearly balance; messages receives the log entries in order, unplaced_sweeps the
  // band sweeps that could not place their share.
  void Glacierbalance(std::vector<std::string>& messages, int& unplaced_sweeps);

  std::vector<GlacierRecord>& Glaciers() { return list_; }
  const std::vector<GlacierRecord>& Glaciers() const { return list_; }
  int IndexOf(double code) const;
  // km2 of the cells of the glacier as they are now.
  double RealizedArea(int code) const;

 private:
  std::size_t Offset(int r, int c) const { return static_cast<std::size_t>(r) * (g_.ncols + 1) + c; }
  bool ValidSubbasin(int r, int c) const { return (*g_.subbasins)[r][c] != g_.nodata; }
  double Firn(int r, int c) const { return g_.firn->at(r, c, 0); }
  bool IsBorder(int r, int c, double code) const;
  void CollectPass(int code, bool need_no_firn, const std::vector<char>* only);
  // One growth pass: candidates and the neighbour test as the pass number says.
  void GrowthPass(GlacierRecord& gl, int pass);
  void IterateGlacier(std::size_t l, std::vector<std::string>& messages, int& unplaced_sweeps);

  GlacierGrids g_;
  DynamicGlacierParameters p_;
  std::vector<GlacierRecord> list_;
  std::map<int, int> index_;
};

// The yearly firn shift of every glacier cell of the zone grid: the snow left becomes
// the youngest firn layer and the snow storages of the cell are emptied.
void ShiftFirnGrids(const GlacierGrids& g, const GridMatrix& zone, GridMatrix& snow_total, GridMatrix& solid,
                    GridMatrix& liquid);
// After the evaluation the reference is the mass balance reached (glacier cells); cells
// without glacier restart both at 0.
void UpdateReferenceBalance(const GlacierGrids& g, GridMatrix& mass_balance, GridMatrix& old_mass_balance);
