// The dynamic glacier: the firn column, the spreading of a change of area over the bands
// by hand, and the yearly adjustment of a glacier on a hand-made pool.
#include <gtest/gtest.h>

#include <cmath>

#include "energy_snow/snow_kernels_dynamic.h"
#include "energy_snow/snow_rig.h"

using namespace component_rig;

namespace {

TEST(FirnColumn, MeltTakesTheYoungestLayersFirst) {
  struct Case {
    double q, left, layer1, layer2, layer3, total;
  } const cases[] = {
      {6, 0, 0, 2, kNodata, 2},  // a layer of nodata holds nothing and is not reached
      {10, 2, 0, 0, 0, 0},       // what finds no firn is left for the ice
      {0, 0, 5, 3, kNodata, 8},
  };
  for (const Case& c : cases) {
    double layers[4] = {0, 5, 3, kNodata};
    EXPECT_DOUBLE_EQ(MeltFirnColumn(layers, 3, c.q, kNodata), c.left) << c.q;
    EXPECT_DOUBLE_EQ(layers[1], c.layer1) << c.q;
    EXPECT_DOUBLE_EQ(layers[2], c.layer2) << c.q;
    EXPECT_DOUBLE_EQ(layers[3], c.layer3) << c.q;
    EXPECT_DOUBLE_EQ(layers[0], c.total) << c.q;
  }
}

TEST(FirnColumn, AYearShiftsTheLayersAndLosesTheOldest) {
  double layers[4] = {10, 5, 3, 2};
  ShiftFirnColumn(layers, 3, 7);
  EXPECT_EQ(std::vector<double>(layers, layers + 4), (std::vector<double>{15, 7, 5, 3}));
  double one[2] = {5, 5};
  ShiftFirnColumn(one, 1, 4);  // one layer keeps only the last year's snow
  EXPECT_EQ(std::vector<double>(one, one + 2), (std::vector<double>{4, 4}));
}

struct Cells {
  std::vector<double> fraction, code;
  explicit Cells(std::vector<double> f) : fraction(std::move(f)), code(fraction.size(), 1) {}
  ElevationBand Band() {
    ElevationBand b;
    for (std::size_t k = 0; k < fraction.size(); ++k) {
      b.fraction.push_back(&fraction[k]);
      b.code.push_back(&code[k]);
      b.fixed.push_back(0);
    }
    return b;
  }
};

TEST(GlacierBands, SpreadingAChangeOverTheCellsOfABand) {
  // +0.2 per cell: the full cell passes its share on to the others in a second pass.
  Cells grow({0.5, 0.9, 0.2});
  ElevationBand b = grow.Band();
  EXPECT_NEAR(SpreadChange(b, 0.2), 0, 1e-12);
  EXPECT_NEAR(grow.fraction[0], 0.75, 1e-12);
  EXPECT_EQ(grow.fraction[1], 1);
  EXPECT_NEAR(grow.fraction[2], 0.45, 1e-12);
  // -0.3 per cell: the thin cell leaves the glacier, the other takes the rest.
  Cells shrink({0.1, 0.5});
  ElevationBand s = shrink.Band();
  EXPECT_NEAR(SpreadChange(s, -0.3), 0, 1e-12);
  EXPECT_EQ(shrink.fraction[0], 0);
  EXPECT_EQ(shrink.code[0], -9999);
  EXPECT_NEAR(shrink.fraction[1], 0, 1e-12);
  EXPECT_EQ(shrink.code[1], 1);
  // A band that cannot take the change returns it.
  Cells full({1, 1});
  ElevationBand f = full.Band();
  bool failed = false;
  EXPECT_NEAR(SpreadChange(f, 0.1, &failed), 0.2, 1e-12);
}

// Three bands of one cell each over 1000..1300 m: band 0 weighs 3, band 1 2, band 2 1,
// and band 0 three more per unit of its extra weight.
TEST(GlacierBands, LowerBandsWeighMore) {
  Cells cells({0, 0, 0});
  GlacierRecord r;
  r.band_count = 3;
  r.min_elevation = 1000;
  r.max_elevation = 1300;
  r.BuildElevationBands();
  EXPECT_TRUE(r.AddCellToBand(&cells.fraction[0], &cells.code[0], 950));   // below the range: band 0
  EXPECT_TRUE(r.AddCellToBand(&cells.fraction[1], &cells.code[1], 1150));  // band 1
  EXPECT_TRUE(r.AddCellToBand(&cells.fraction[2], &cells.code[2], 1300));  // the top: band 2
  EXPECT_EQ(r.changeable, 3);
  double W = 0;
  EXPECT_DOUBLE_EQ(r.FractionPerIteration(0.6, &W), 0.1);
  EXPECT_EQ(W, 6);
  EXPECT_NEAR(r.SpreadOverBands(0.1), 0, 1e-12);
  EXPECT_NEAR(cells.fraction[0], 0.3, 1e-12);
  EXPECT_NEAR(cells.fraction[1], 0.2, 1e-12);
  EXPECT_NEAR(cells.fraction[2], 0.1, 1e-12);
  r.band0_extra_weight = 1;
  EXPECT_DOUBLE_EQ(r.FractionPerIteration(0.9, &W), 0.1);
  EXPECT_EQ(W, 9);
}

TEST(GlacierBands, VolumeAndAreaKeepTheirMinimum) {
  EXPECT_NEAR(GlacierArea(0.01, 28.5, 1.36), 0.0099992376, 1e-9);  // 0.0543 at least
  EXPECT_NEAR(GlacierArea(GlacierVolume(0.5, 28.5, 1.36), 28.5, 1.36), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(GlacierVolume(0, 28.5, 1.36), GlacierVolume(0.01, 28.5, 1.36));
}

std::string DynamicIceFirn(const std::string& firn = "2 1000 0.01", const std::string& read = "0") {
  return "[ice_firn]\n11\n6\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n1\n1\n1\n0\n0\n0\n"
         "firn.asc\n1\nfirn.sta 2001\nice.asc\n1\nice.sta 2001\nqglac.sta 2001\nqsnowglac.sta 2001\n" +
         read + "\n" + firn + "\n2 7\n28.5 1.36 1 0\nfirnstack\n0\nfirnwe.sta 2001\nmb.asc\n0\nmbold.asc\n0\n" +
         "mb1.sta 2001\nmb2.sta 2001\n\n";
}

// Glacier 1 on cell (1, 1) and half of (1, 2).
struct GlacierRig : SnowRig {
  GlacierRig() {
    GridMatrix& fraction = Add("GlacierizedCells", 0);
    GridMatrix& codes = Add("GlacierCodes", -1);
    fraction[1][1] = 1;
    fraction[1][2] = 0.5;
    codes[1][1] = codes[1][2] = 1;
  }
};

// Glacier 1 covers cell (1, 1) fully and (1, 2) half, 0.015 km2 of cells of 100 m: two
// warm days melt 2 x 6 x 4 mm of ice. On 2 July the volume loses that melt over its area
// (as ice of density 0.85), and the glacier shrinks to the area of the new volume.
TEST(DynamicGlacier, TheGlacierShrinksToTheAreaOfItsVolume) {
  GlacierRig r;
  GridMatrix& fraction = r.Grid("GlacierizedCells");
  auto m = r.Make(SnowValues(), DynamicIceFirn());
  r.Grid("temperature").Fill(4);
  for (int day = 1; day <= 2; ++day) m->RunTimeStep(StepDate{24, day, 7, 2005});
  EXPECT_DOUBLE_EQ(r.Grid("melt_from_ice")[1][1], 24);
  EXPECT_DOUBLE_EQ(r.Grid("GlacierMassBalance")[1][1], -48);
  EXPECT_DOUBLE_EQ(r.Grid("OldGlacierMassBalance")[1][1], -48);  // the reference of the next year
  const double volume = GlacierVolume(0.015, 28.5, 1.36) - 48 / 0.85 / 1000 * 0.01 * 1.5;
  const double area = GlacierArea(volume, 28.5, 1.36);
  EXPECT_NEAR((fraction[1][1] + fraction[1][2]) * 0.01, area, 1e-7);
  EXPECT_LT(fraction[1][2], 0.5);
  EXPECT_TRUE(Has(r.Log(), "New Area:\t0.0149008")) << r.Log();
  m->DeleteModule();
}

// 10000 mm of snow in a cold step become firn on 2 July and grow the glacier beyond its
// cells: the half cell fills up and a neighbour in the same subbasin joins glacier 1.
TEST(DynamicGlacier, TheGlacierGrowsIntoNeighbouringCells) {
  GlacierRig r;
  GridMatrix& fraction = r.Grid("GlacierizedCells");
  GridMatrix& codes = r.Grid("GlacierCodes");
  auto m = r.Make(SnowValues(), DynamicIceFirn());
  r.Grid("temperature").Fill(-5);
  r.Grid("temperature_night").Fill(-5);
  r.Grid("precipitation").Fill(10000);
  m->RunTimeStep(StepDate{24, 1, 7, 2005});
  r.Grid("precipitation").Fill(0);
  m->RunTimeStep(StepDate{24, 2, 7, 2005});
  const double volume = GlacierVolume(0.015, 28.5, 1.36) + 10000 / 0.85 / 1000 * 0.01 * 1.5;
  double cells = 0, joined = 0;
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) {
      if (i == 2 && j == 3) continue;
      cells += fraction[i][j];
      if (!(i == 1 && j <= 2) && codes[i][j] == 1) ++joined;
    }
  EXPECT_NEAR(cells * 0.01, GlacierArea(volume, 28.5, 1.36), 1e-7);
  EXPECT_EQ(fraction[1][2], 1);
  EXPECT_GE(joined, 1);
  EXPECT_DOUBLE_EQ(r.Grid("firn_WE_stack")[1][1], 10000);  // the year's snow is the youngest firn
  EXPECT_EQ(r.Grid("snow_storage_total")[1][1], 0);
  m->DeleteModule();
}

// Firn layers of (500 - 0) x 0.01 = 5 mm in each of two layers: 16 mm of firn melt take
// the 10 mm of firn, and the 6 mm left melt ice.
TEST(DynamicGlacier, FirnMeltComesOutOfTheFirnStack) {
  SnowRig r;
  r.Add("GlacierizedCells", 0)[1][1] = 1;
  r.Add("GlacierCodes", -1)[1][1] = 1;
  auto m = r.Make(SnowValues(), DynamicIceFirn("2 0 0.01"));
  EXPECT_DOUBLE_EQ(r.Grid("firn_WE_stack")[1][1], 10);
  r.Grid("temperature").Fill(4);
  m->RunTimeStep(StepDate{24, 1, 7, 2005});
  EXPECT_DOUBLE_EQ(r.Grid("melt_from_firn")[1][1], 10);
  EXPECT_DOUBLE_EQ(r.Grid("melt_from_ice")[1][1], 6);
  EXPECT_DOUBLE_EQ(r.Grid("firn_WE_stack")[1][1], 0);
  m->DeleteModule();
}

TEST(DynamicGlacier, RefusesGridsWithoutGlaciersOrCodesAndBadLines) {
  struct Case {
    double fraction, code;
    std::string section;
    const char* message;
  } const cases[] = {
      {0, 1, DynamicIceFirn(), "There are no glacierized cells in GlacierizedCells-grid"},
      {1, kNodata, DynamicIceFirn(), "having no valid value in \nGlacierCodes"},
      {1, 1, DynamicIceFirn("2 1000 none"), "Could not read the three parameters firn_levels"},
      {1, 1, DynamicIceFirn("0 1000 0.01"), "firn_levels must be 1 or more"},
  };
  for (const Case& c : cases) {
    SnowRig r;
    r.Add("GlacierizedCells", 0)[1][1] = c.fraction;
    r.Add("GlacierCodes", -1)[1][1] = c.code;
    EXPECT_EQ(r.Refusal(SnowValues(), c.section), 80) << c.message;
    EXPECT_TRUE(Has(r.Log(), c.message)) << r.Log();
  }
}

}  // namespace

namespace {
// The snow model noting the variables the output engine is asked to write, in order.
class WritingSnowModel : public schneemodellklasse {
 public:
  using schneemodellklasse::schneemodellklasse;
  void WriteOutputGrid(int slot, bool) override { written.push_back((*run_.pool)[slot].variable_name); }
  void WriteOutputStack(int slot) override { written.push_back("stack " + (*run_.pool)[slot].variable_name); }
  std::vector<std::string> written;
};
}  // namespace

// Every step writes the snow grids (the total storage first), the glacier melt, the
// firn stack and the two mass balances, and nothing else.
TEST(DynamicGlacier, EveryStepWritesItsGridsInTheirOrder) {
  GlacierRig r;
  r.Control(SnowControl(SnowValues()) + DynamicIceFirn());
  WritingSnowModel m(r.log(), r.statistics(), StatisticsTable::kUsable, r.Params(r.module));
  m.RunTimeStep(StepDate{24, 1, 7, 2005});
  const std::vector<std::string> expected = {"snow_storage_total",
                                             "snowstorage_solid",
                                             "snowstorage_liquid",
                                             "days_snow",
                                             "snow_age",
                                             "snow_fraction",
                                             "rain_fraction",
                                             "snowcover_outflow",
                                             "melt_from_snowcover",
                                             "melt_from_firn",
                                             "melt_from_ice",
                                             "stack firn_WE_stack",
                                             "GlacierMassBalance",
                                             "OldGlacierMassBalance"};
  EXPECT_EQ(m.written, expected);
  m.DeleteModule();
}
