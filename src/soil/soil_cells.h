#pragma once
// The soil of the model's cells: the storages, the soil properties of the set-up and the
// rules of one cell that the soil model and the infiltration share. The soil model owns
// it; the infiltration model reads it cell by cell.
#include <cmath>
#include <vector>

#include "framework/grid.h"
#include "framework/zones.h"
#include "soil/infiltration_kernels.h"
#include "soil/soil_kernels.h"
#include "tables/parameter_tables.h"

struct SoilCells {
  double nodata = 0;
  // The storages: own grids, the soil storage SB the set-up's.
  GridMatrix *SB = nullptr, *SD = nullptr, *SUZ = nullptr, *SIF = nullptr;
  GridMatrix *SBia = nullptr, *nFKia = nullptr, *SSP = nullptr, *SBold = nullptr;
  // The soil properties of the set-up; K is per step from the set-up on.
  GridMatrix* nFK = nullptr;
  GridMatrix* K = nullptr;
  GridMatrix* ice_firn = nullptr;  // none without glacier
  GridMatrix* soil_types = nullptr;
  std::vector<GridMatrix*> root_depths;  // one per land-use layer
  const SoilTable* soil_table = nullptr;
  int soil_count = 0;

  // Largest root depth of a cell over the layers (layer 1, and every further layer with a value).
  double RootDepth(int row, int column) const {
    double rd = (*root_depths[0])[row][column];
    for (std::size_t k = 1; k < root_depths.size(); ++k) {
      const double v = (*root_depths[k])[row][column];
      if (v > nodata && v > rd) rd = v;
    }
    return rd;
  }
  // The soil-table entry of the cell's soil type; none for a rank outside the table
  // (the set-up refuses such soil cells).
  const SoilTypeEntry* SoilTypeOf(int row, int column) const {
    const double rank = (*soil_types)[row][column];
    if (!(rank >= 1 && rank < soil_count + 1.0)) return nullptr;
    return &soil_table->entries[static_cast<std::size_t>(rank)];
  }
  // (mSB - FCap) * 0.01 of the cell's soil type.
  double DrainablePores(int row, int column) const {
    const SoilTypeEntry* e = SoilTypeOf(row, column);
    return e ? e->GetCapacityDifference() : 0.0;
  }
  // The glacier share of a cell: its ice grid value limited to 0..1, 0 where the grid has
  // no value. The part without glacier (1 - share) is soil; a share of 0 is no glacier.
  double GlacierShare(int row, int column) const { return ice_firn ? ShareOfIce((*ice_firn)[row][column]) : 0.0; }
  // The same for an ice grid value v, for a loop that fetches the grid's row once.
  double ShareOfIce(double v) const {
    if (std::trunc(v) == nodata) return 0.0;
    return v >= 1.0 ? 1.0 : v > 0.0 ? v : 0.0;
  }
  // A cell all glacier, which has no soil.
  bool IsGlacier(int row, int column) const { return GlacierShare(row, column) >= 1.0; }
  // The infiltration step of a domain cell: the surface input P becomes what enters the
  // soil, and the excess, the ponding marker and the fillable porosity are set (a glacier
  // cell of the ice grid takes in nothing: excess and marker 0).
  void Infiltrate(int i, int j, double macropores, double& P, double& excess, double& marker, double& theta) const {
    if (IsGlacier(i, j)) {
      excess = marker = 0;
      return;
    }
    const SoilTypeEntry* soil = SoilTypeOf(i, j);
    const double dp = soil ? soil->GetCapacityDifference() : 0.0;
    theta = FillablePorosity((*SD)[i][j], (*SUZ)[i][j], dp, RootDepth(i, j), (*SB)[i][j], (*nFK)[i][j]);
    const InfiltrationOut out = InfiltrationStep(P, (*K)[i][j], theta, soil ? soil->suction : 0.0, marker, macropores);
    P = out.input;
    excess = out.excess;
    marker = out.marker;
  }
};

// The subbasins of "zonegrid_soilmodel": the grid, its ranked table and code map, and the
// rank of every cell, fixed at set-up.
struct SoilSubbasins {
  GridMatrix* grid = nullptr;
  ZoneTable table;
  ZoneCodeMap code_map;
  int count = 0;
  int highest = 0;
  int ncols = 0;
  std::vector<int> cell_rank;  // (nrows+1) x (ncols+1), 0: outside the subbasins

  int Of(int row, int column) const { return Row(row)[column]; }
  const int* Row(int row) const {
    return cell_rank.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(ncols + 1);
  }
};
