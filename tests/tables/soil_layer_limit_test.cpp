// A soil profile may have at most 1000 layers: each layer costs tables here and grids
// in the soil model, so a larger count is refused before anything is allocated for it.
#include <gtest/gtest.h>

#include "table_test_support.h"

using namespace table_testing;

TEST(SoilTable, LayerCountLimit) {
  struct Case {
    const char* layers;
    int code;
  } cases[] = {{"1000", 0}, {"600 400", 0}, {"1001", 29}, {"600 401", 29}, {"1000000", 29}, {"2147483647 1", 29}};
  for (const Case& c : cases) {
    TableFixture fx;
    std::unique_ptr<SoilTable> t;
    Parsed p = fx.Soil(std::string("1\n5 deep MultipleHorizons method {\n layers = ") + c.layers +
                           ";\n ksat = 1e-5;\n theta_sat = 0.45;\n theta_res = 0.05;\n alpha = 5;\n Par_n = 2;\n"
                           " thickness = 0.001;\n}\n",
                       t);
    EXPECT_EQ(p.code, c.code) << c.layers << p.console;
  }
}
