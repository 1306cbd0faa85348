// The precipitation correction of the grid, on pool grids alone: rain and snow by the
// temperature grid, wind from its grid, cells outside the model and missing values kept.
#include <gtest/gtest.h>

#include "meteo/precicorrclass.h"
#include "submodel_harness.h"

using namespace testing_support;

namespace {

const char* kSection = "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n0.09\n";

TEST(PrecipitationCorrectionGrid, CellsCorrectedByTheirTemperatureAndWind) {
  SubModelHarness h(1, 5, kSection);
  GridMatrix& p = h.Grid("precipitation");
  GridMatrix& t = h.Grid("temperature");
  GridMatrix& u = h.Grid("wind_speed");
  const double prec[] = {10, 10, 10, -10000, 7}, temp[] = {3, 0.5, -2, 3, 3}, wind[] = {1, 2, 0, 1, 1};
  for (int c = 1; c <= 5; ++c) p[1][c] = prec[c - 1], t[1][c] = temp[c - 1], u[1][c] = wind[c - 1];
  h.Zones()[1][5] = -9999;  // outside the model
  h.Finish();
  std::unique_ptr<precicorrclass> m;
  ASSERT_EQ(h.Construct(m, h.log(), std::vector<meteointerpol*>(1, nullptr), h.Params("precipitation_correction")), 0)
      << h.Log();
  m->CorrectStationValues();  // only pool grids: nothing to correct at stations
  EXPECT_EQ(p[1][1], 10);
  m->CorrectPrecipitationGrid();
  EXPECT_DOUBLE_EQ(p[1][1], 10 * 1.12);  // rain
  EXPECT_DOUBLE_EQ(p[1][2], 10 * 1.48);  // exactly at the threshold: snow
  EXPECT_DOUBLE_EQ(p[1][3], 10 * 1.3);   // snow without wind
  EXPECT_EQ(p[1][4], -10000);            // missing
  EXPECT_EQ(p[1][5], 7);                 // outside the model
}

TEST(PrecipitationCorrectionGrid, SwitchedOffOrWithoutPrecipitation) {
  {
    SubModelHarness h(1, 1, "[precipitation_correction]\n0\n");
    h.Grid("precipitation")[1][1] = 10;
    std::unique_ptr<precicorrclass> m;
    ASSERT_EQ(h.Construct(m, h.log(), std::vector<meteointerpol*>(1, nullptr), h.Params("precipitation_correction")),
              0);
    m->CorrectPrecipitationGrid();
    EXPECT_EQ(h.Grid("precipitation")[1][1], 10);
  }
  {
    SubModelHarness h(1, 1, kSection);  // on, but no grid "precipitation"
    std::unique_ptr<precicorrclass> m;
    EXPECT_EQ(h.Construct(m, h.log(), std::vector<meteointerpol*>(1, nullptr), h.Params("precipitation_correction")),
              33);
  }
  {
    SubModelHarness h(1, 1, "[precipitation_correction]\n1\n0.5\n1.1\n");  // values missing
    h.Grid("precipitation");
    std::unique_ptr<precicorrclass> m;
    EXPECT_EQ(h.Construct(m, h.log(), std::vector<meteointerpol*>(1, nullptr), h.Params("precipitation_correction")),
              17);
    EXPECT_TRUE(Has(h.Log(), "Anstieg Regen fuer precipitation_correction")) << h.Log();
  }
}

}  // namespace
