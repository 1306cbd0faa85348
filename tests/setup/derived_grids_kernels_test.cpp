#include "setup/derived_grids_kernels.h"

#include <gtest/gtest.h>

TEST(DerivedGridKernels, SlopeAndAspectOfPlanes) {
  // A plane rising by one cell size per cell: gradient 1 -> 45 degrees.
  struct {
    double fx, fy, slope, aspect;
  } cases[] = {
      {1, 0, 45, 270},  // rises towards the east: faces west
      {-1, 0, 45, 90},  // rises towards the west: faces east
      {0, 1, 45, 180},  // rises towards the north: faces south
      {0, -1, 45, 0},   // rises towards the south: faces north
      {0, 0, 0, 0},     // flat
      {1, 1, 54.735610317245346, 225},
  };
  for (auto c : cases) {
    SlopeAspect r = SlopeAndAspect(c.fx, c.fy);
    EXPECT_NEAR(r.slope, c.slope, 1e-9) << c.fx << " " << c.fy;
    EXPECT_NEAR(r.aspect, c.aspect, 1e-9) << c.fx << " " << c.fy;
  }
}

TEST(DerivedGridKernels, CellSizes) {
  double x = 0, y = 0, a = 1;
  EXPECT_EQ(CompleteCellSize(false, false, false, 100, x, y, a), CellSizeFault::none);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
  x = y = 0;
  a = 0.25;
  CompleteCellSize(false, false, true, 100, x, y, a);
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 50);
  for (double area : {0.5, 0.6, 0.4}) {
    x = 100, y = 50, a = area;
    EXPECT_EQ(CompleteCellSize(true, true, true, 100, x, y, a),
              area == 0.5 ? CellSizeFault::none : CellSizeFault::inconsistent);
  }
  x = 0;
  EXPECT_EQ(CompleteCellSize(true, false, true, 100, x, y, a), CellSizeFault::x_zero);
  y = 0;
  EXPECT_EQ(CompleteCellSize(false, true, true, 100, x, y, a), CellSizeFault::y_zero);
  x = 100, a = 0.5;
  CompleteCellSize(true, false, true, 100, x, y, a);
  EXPECT_EQ(y, 50);
}

TEST(DerivedGridKernels, FillFromNeighbours) {
  GridMatrix g(3, 3);
  const double nd = -9999;
  g.Fill(nd);
  g[1][1] = 2;
  g[1][2] = 4;
  g[3][3] = 6;
  FillFromNeighbours(g, 2, 2, nd);
  EXPECT_EQ(g[2][2], 4);
  g[3][1] = nd;
  FillFromNeighbours(g, 3, 1, nd);  // corner: neighbours (2,1), (2,2), (3,2)
  EXPECT_EQ(g[3][1], 4);
  GridMatrix empty(1, 1);
  empty[1][1] = nd;
  FillFromNeighbours(empty, 1, 1, nd);
  EXPECT_EQ(empty[1][1], nd);
}
