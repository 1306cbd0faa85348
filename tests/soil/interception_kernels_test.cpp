// The interception store of a cell, layer by layer, against values computed by hand.
#include "soil/interception_kernels.h"

#include <gtest/gtest.h>

namespace {

TEST(InterceptionCapacity, FromTheLandUseOrFromTheDepthPerLeafArea) {
  EXPECT_DOUBLE_EQ(InterceptionCapacity(0.3, 2, 0.5), 0.6);
  EXPECT_DOUBLE_EQ(InterceptionCapacity(-1, 2, 0.5), 1.0);  // not given: LAI x SIdicke
  EXPECT_DOUBLE_EQ(InterceptionCapacity(0, 2, 0.5), 0.0);   // given as 0: no store at all
}

// One layer, one step: the water P arrives, the cover c holds it up to the capacity C,
// and evaporation takes from the store.
TEST(InterceptionLayer, WetAndDryStepsByHand) {
  struct Case {
    const char* what;
    int method;
    double P, C, c, q, storage, pot;
    double throughfall, evaporation, storage_after, pot_after;
  } cases[] = {
      // (1 - 0.8) 5 = 1.0 falls through, 4.0 - 0.6 spills over, 0.2 of 0.6 evaporates.
      {"wet, limited by transpiration", 1, 5, 0.6, 0.8, 0, 0, 0.2, 4.4, 0.2, 0.4, 0},
      {"a capacity of 0 holds nothing", 1, 5, 0, 0.8, 0, 0, 0.2, 5, 0, 0, 0.2},
      {"limited by interception evaporation", 2, 0, 1, 0.8, 1.0, 0.6, 0.3, 0, 0.6, 0, 0},
      {"interception evaporation above the store", 2, 0, 1, 0.8, 0.2, 0.6, 0.3, 0, 0.2, 0.4, 0.1},
      {"no evaporation: the store fills and stays", 0, 5, 0.6, 0.8, 1, 0, 0.2, 4.4, 0, 0.6, 0.2},
      {"dry step", 1, 0, 1, 0.5, 0, 0.5, 0.2, 0, 0.2, 0.3, 0},
      {"bare ground", 1, 3, 0.6, 0, 0, 0, 0.2, 3, 0, 0, 0.2},
  };
  for (const Case& k : cases) {
    InterceptionLayer layer;
    layer.capacity = k.C;
    layer.cover = k.c;
    layer.pot_interception_evap = k.q;
    InterceptionLayerState s{k.storage, k.pot};
    InterceptionColumn column;
    column.water = k.P;
    const InterceptionLayerResult r = InterceptionLayerStep(k.method, layer, s, column, false);
    EXPECT_NEAR(r.throughfall, k.throughfall, 1e-12) << k.what;
    EXPECT_NEAR(r.evaporation, k.evaporation, 1e-12) << k.what;
    EXPECT_NEAR(s.storage, k.storage_after, 1e-12) << k.what;
    EXPECT_NEAR(s.pot_transpiration, k.pot_after, 1e-12) << k.what;
    // Water is kept: what arrives and was stored leaves, stays or evaporates.
    EXPECT_NEAR(k.P + k.storage, r.throughfall + r.evaporation + s.storage, 1e-12) << k.what;
  }
}

// 4 mm on two layers: the top one (cover 0.5, capacity 0.5) passes 3.5 mm to the lower one
// (cover 1, capacity 1), which passes 2.5 mm to the ground. Evaporation 0.1 + 0.3 mm takes
// the cell's potential transpiration of 0.4 mm.
TEST(InterceptionLayer, TwoLayersPassTheirThroughfallDown) {
  InterceptionLayer top, low;
  top.capacity = 0.5;
  top.cover = 0.5;
  low.capacity = 1;
  low.cover = 1;
  InterceptionLayerState s1{0, 0.1}, s2{0, 0.3};
  InterceptionColumn column;
  column.water = 4;
  column.pot_transpiration = 0.4;
  const InterceptionLayerResult r1 = InterceptionLayerStep(1, top, s1, column, true);
  EXPECT_DOUBLE_EQ(r1.throughfall, 3.5);
  EXPECT_DOUBLE_EQ(column.water, 3.5);
  const InterceptionLayerResult r2 = InterceptionLayerStep(1, low, s2, column, true);
  EXPECT_DOUBLE_EQ(r2.throughfall, 2.5);
  EXPECT_DOUBLE_EQ(s1.storage, 0.4);
  EXPECT_DOUBLE_EQ(s2.storage, 0.7);
  EXPECT_DOUBLE_EQ(column.throughfall, 2.5);
  EXPECT_DOUBLE_EQ(column.evaporation, 0.4);
  EXPECT_DOUBLE_EQ(column.storage, 1.1);
  EXPECT_NEAR(column.pot_transpiration, 0, 1e-15);
  EXPECT_DOUBLE_EQ(s1.pot_transpiration, 0);
  EXPECT_DOUBLE_EQ(s2.pot_transpiration, 0);
}

// A layer without land use in a cell holds nothing: the water reaching it, and what it
// held, go on to the layer below.
TEST(InterceptionLayer, ALayerWithoutLandUsePassesTheWaterOn) {
  InterceptionLayer none, low;
  none.has_landuse = false;
  low.capacity = 1;
  low.cover = 1;
  InterceptionLayerState s1{0.2, 0.5}, s2{0, 0};
  InterceptionColumn column;
  column.water = 4;
  column.pot_transpiration = 0.5;
  const InterceptionLayerResult r1 = InterceptionLayerStep(1, none, s1, column, true);
  EXPECT_DOUBLE_EQ(r1.throughfall, 4.2);
  EXPECT_DOUBLE_EQ(r1.evaporation, 0);
  EXPECT_DOUBLE_EQ(s1.storage, 0);
  EXPECT_DOUBLE_EQ(s1.pot_transpiration, 0.5);
  InterceptionLayerStep(1, low, s2, column, true);
  EXPECT_DOUBLE_EQ(column.throughfall, 3.2);
  EXPECT_DOUBLE_EQ(column.storage, 1);
}

}  // namespace
