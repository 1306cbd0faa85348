// The soil cells as the infiltration reads them, on grids of their own: the root depth
// over the layers, the soil type of a cell, and the infiltration step of one cell.
#include <gtest/gtest.h>

#include "soil/soil_cells.h"

namespace {

constexpr double kCellsNodata = -9999;

// One row of three cells, two land-use layers, two soil types.
struct CellsRig {
  GridMatrix SB{1, 3}, SD{1, 3}, SUZ{1, 3}, nFK{1, 3}, K{1, 3}, ice{1, 3}, types{1, 3}, root1{1, 3}, root2{1, 3};
  SoilTable table;
  SoilCells cells;
  CellsRig() {
    table.entries.resize(3);
    table.entries[0].code = 2;
    table.entries[1].capacity_difference = 0.1;
    table.entries[1].suction = 300;
    table.entries[2].capacity_difference = 0.2;
    table.entries[2].suction = 100;
    cells.nodata = kCellsNodata;
    cells.SB = &SB;
    cells.SD = &SD;
    cells.SUZ = &SUZ;
    cells.nFK = &nFK;
    cells.K = &K;
    cells.ice_firn = &ice;
    cells.soil_types = &types;
    cells.root_depths = {&root1, &root2};
    cells.soil_table = &table;
    cells.soil_count = 2;
    ice.Fill(kCellsNodata);
  }
};

TEST(SoilCells, RootDepthAndSoilTypeOfACell) {
  CellsRig r;
  struct Case {
    double layer1, layer2, root;
  } const roots[] = {{0.5, 0.8, 0.8}, {0.5, kCellsNodata, 0.5}, {0.5, 0.3, 0.5}};
  for (const Case& c : roots) {
    r.root1[1][1] = c.layer1;
    r.root2[1][1] = c.layer2;
    EXPECT_EQ(r.cells.RootDepth(1, 1), c.root) << c.layer2;
  }
  struct Type {
    double rank;
    const SoilTypeEntry* entry;
  } const types[] = {
      {1, &r.table.entries[1]}, {2.7, &r.table.entries[2]}, {0, nullptr}, {3, nullptr}, {kCellsNodata, nullptr}};
  for (const Type& t : types) {
    r.types[1][2] = t.rank;
    EXPECT_EQ(r.cells.SoilTypeOf(1, 2), t.entry) << t.rank;
    EXPECT_EQ(r.cells.DrainablePores(1, 2), t.entry ? t.entry->capacity_difference : 0.0) << t.rank;
  }
}

// Every grid of the cell holds its own value, so that a grid read in the place of
// another shows; a glacier cell of the ice grid takes in nothing.
TEST(SoilCells, TheInfiltrationOfACellReadsItsOwnGrids) {
  CellsRig r;
  for (int j = 1; j <= 3; ++j) {
    r.SB[1][j] = 0.3;
    r.SD[1][j] = 40;
    r.SUZ[1][j] = 2;
    r.nFK[1][j] = 0.25;
    r.K[1][j] = 1.5;
    r.types[1][j] = 2;
    r.root1[1][j] = 0.6;
    r.root2[1][j] = kCellsNodata;
  }
  r.ice[1][3] = 1;
  double P = 30, excess = -1, marker = 0, theta = -1;
  r.cells.Infiltrate(1, 1, 0.1, P, excess, marker, theta);
  const double expected_theta = FillablePorosity(40, 2, 0.2, 0.6, 0.3, 0.25);
  const InfiltrationOut out = InfiltrationStep(30, 1.5, expected_theta, 100, 0, 0.1);
  EXPECT_EQ(theta, expected_theta);
  EXPECT_EQ(P, out.input);
  EXPECT_EQ(excess, out.excess);
  EXPECT_EQ(marker, out.marker);
  EXPECT_DOUBLE_EQ(P + excess, 30);  // what does not enter stays on the surface

  double Pg = 30, excess_g = -1, marker_g = 5, theta_g = -1;
  r.cells.Infiltrate(1, 3, 0.1, Pg, excess_g, marker_g, theta_g);
  EXPECT_EQ(Pg, 30);
  EXPECT_EQ(excess_g, 0);
  EXPECT_EQ(marker_g, 0);
  EXPECT_EQ(theta_g, -1);
  EXPECT_TRUE(r.cells.IsGlacier(1, 3));
  EXPECT_FALSE(r.cells.IsGlacier(1, 1));
}

}  // namespace
