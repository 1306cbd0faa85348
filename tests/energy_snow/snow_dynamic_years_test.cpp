// One glacier of three elevation bands over several years: growth, loss down to the
// volume floor, the firn shift, the day of the yearly evaluation, and a warm start that
// continues the glacier as the run that did not stop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "energy_snow/snow_kernels_dynamic.h"
#include "energy_snow/snow_rig.h"
#include "test_support.h"

using namespace component_rig;
using testing_support::Has;
using testing_support::ScratchDir;

namespace {

// Evaluation on 2 July; two firn layers; three bands. read: 1 = the firn stack and the
// mass balances from the files named.
std::string IceFirn3(const std::string& read, const std::string& stack, const std::string& mb,
                     const std::string& old_mb) {
  return "[ice_firn]\n11\n6\n4\n3\n2\n0.01\n0.01\n0.005\n0.005\n1\n1\n1\n0\n0\n0\n"
         "firn.asc\n1\nfirn.sta 2001\nice.asc\n1\nice.sta 2001\nqglac.sta 2001\nqsnowglac.sta 2001\n" +
         read + "\n2 1000 0.01\n2 7\n28.5 1.36 3 0\n" + stack + "\n0\nfirnwe.sta 2001\n" + mb + "\n0\n" + old_mb +
         "\n0\nmb1.sta 2001\nmb2.sta 2001\n\n";
}

// 4 x 5 cells of 100 m, from 3300 m (row 1) down to 3000 m (row 4); glacier 1 covers
// columns 1-3. The last cell lies outside the basin.
struct Valley : SnowRig {
  Valley() : SnowRig("", 4, 5) {
    GridMatrix& fraction = Add("GlacierizedCells", 0);
    GridMatrix& codes = Add("GlacierCodes", -9999);
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 5; ++j) {
        Elevation()[i][j] = 3400 - 100 * i + j;
        if (j <= 3) {
          fraction[i][j] = 1;
          codes[i][j] = 1;
        }
      }
  }
  double GlacierArea1() {
    double a = 0;
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 5; ++j)
        if (Grid("GlacierCodes")[i][j] == 1 && Grid("GlacierizedCells")[i][j] > 0)
          a += Grid("GlacierizedCells")[i][j] * 0.01;
    return a;
  }
};

// The value after the last occurrence of the label in the log.
double LastLogged(const std::string& log, const std::string& label) {
  const std::size_t p = log.rfind(label);
  return p == std::string::npos ? -1 : std::stod(log.substr(p + label.size()));
}

// One year: `days` steps up to 1 July at the temperature with the precipitation on the
// first of them, then 2 July, the day of the evaluation.
void RunYear(Valley& r, schneemodellklasse& m, int year, double temperature, double precipitation, int days = 1) {
  r.Grid("temperature").Fill(temperature);
  r.Grid("temperature_night").Fill(temperature);
  for (int d = 0; d < days; ++d) {
    r.Grid("precipitation").Fill(d == 0 ? precipitation : 0);
    m.RunTimeStep(StepDate{24, 2 + d - days, 7, year});  // days before 1 July count down in July
  }
  r.Grid("precipitation").Fill(0);
  m.RunTimeStep(StepDate{24, 2, 7, year});
}

TEST(DynamicGlacierYears, GrowthLossAndTheVolumeFloor) {
  Valley r;
  auto m = r.Make(SnowValues(), IceFirn3("0", "firnstack", "mb.asc", "mbold.asc"));
  struct Year {
    double temperature, precipitation;
    int days;
  } const years[] = {{-5, 3000, 1}, {-5, 1000, 1}, {20, 0, 1}, {100, 0, 20}, {200, 0, 30}};
  int y = 2005;
  for (const Year& k : years) {
    const std::size_t mark = r.Log().size();
    RunYear(r, *m, y++, k.temperature, k.precipitation, k.days);
    const std::string log = r.Log().substr(mark);
    ASSERT_TRUE(Has(log, "Glacierbalance\n")) << y - 1;
    // The area follows the volume by the scaling law, in the record and in the cells.
    const double volume = LastLogged(log, "New Volume:\t");
    const double area = LastLogged(log, "New Area:\t");
    EXPECT_NEAR(area, GlacierArea(volume, 28.5, 1.36), 1e-5 * area) << y - 1;
    if (!Has(log, "too many iterations")) {
      EXPECT_NEAR(r.GlacierArea1(), area, 1e-6) << y - 1 << log;
    }
    if (y - 1 == 2005) {
      // The year's snow is the youngest firn layer, the first layer moved down.
      EXPECT_NEAR(r.Grid("firn_WE_stack")[1][1], 3000 + (3301 - 1000) * 0.01, 1e-9);
      EXPECT_GT(area, 0.12);
      int joined = 0;
      for (int i = 1; i <= 4; ++i) joined += r.Grid("GlacierCodes")[i][4] == 1 ? 1 : 0;
      EXPECT_GE(joined, 1);
    }
  }
  // Melted down to the floor: 0.0543 x 10^6 m3 on about one cell, the rest left the glacier.
  EXPECT_NEAR(LastLogged(r.Log(), "New Volume:\t"), 0.0543, 1e-9);
  EXPECT_NEAR(r.GlacierArea1(), GlacierArea(0.0543, 28.5, 1.36), 1e-6);
  int left = 0;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 3; ++j)
      if (r.Grid("GlacierCodes")[i][j] == -9999) {
        ++left;
        EXPECT_EQ(r.Grid("GlacierizedCells")[i][j], 0);
      }
  EXPECT_GE(left, 10);
  m->DeleteModule();
}

// More ice than the basin can carry: every cell fills up, the iteration gives up with
// its warning, and the next evaluation starts from the area the cells really have.
TEST(DynamicGlacierYears, AGlacierLargerThanItsBasinStopsWithTheWarning) {
  Valley r;
  auto m = r.Make(SnowValues(), IceFirn3("0", "firnstack", "mb.asc", "mbold.asc"));
  RunYear(r, *m, 2005, -5, 100000);
  EXPECT_TRUE(Has(r.Log(), "There were too many iterations when trying to remove or add glacier areas for glacier0"))
      << r.Log();
  EXPECT_NEAR(r.GlacierArea1(), 0.19, 1e-9);  // the 19 cells of the basin, full
  const std::size_t mark = r.Log().size();
  RunYear(r, *m, 2006, 0, 0);
  EXPECT_NEAR(LastLogged(r.Log().substr(mark), "Old Area:\t"), 0.19, 1e-6);
  m->DeleteModule();
}

TEST(DynamicGlacierYears, TheEvaluationRunsInTheLastStepOfItsDay) {
  struct Case {
    int interval;
    double min_to_int_end;
    int hour, day;
    bool runs;
  } const cases[] = {
      {1440, 0, 24, 2, true}, {1440, 0, 24, 1, false}, {60, 0, 24, 2, true},
      {60, 0, 23, 2, false},  {60, 60, 23, 2, true},   {60, 60, 22, 2, false},
  };
  for (const Case& c : cases) {
    Valley r;
    r.settings.min_to_int_end = c.min_to_int_end;
    SnowValues v;
    v.interval = c.interval;
    auto m = r.Make(v, IceFirn3("0", "firnstack", "mb.asc", "mbold.asc"));
    m->RunTimeStep(StepDate{c.hour, c.day, 7, 2005});
    EXPECT_EQ(Has(r.Log(), "Glacierbalance\n"), c.runs)
        << c.interval << " min, shift " << c.min_to_int_end << ", " << c.hour << " h on " << c.day << " July";
    m->DeleteModule();
  }
}

// Two years at once, and one year followed by a warm start over the second from the
// firn stack, the mass balances and the glacier grids of the first: the same glacier.
TEST(DynamicGlacierYears, AWarmStartContinuesTheGlacier) {
  ScratchDir dir;
  const std::string stack = dir / "firnstack", mb = dir / "mb.asc", old_mb = dir / "mbold.asc";
  auto second_year = [](Valley& r, schneemodellklasse& m) {
    // Melt in June after the evaluation of the first year, then the evaluation of the second.
    r.Grid("temperature").Fill(30);
    r.Grid("temperature_night").Fill(30);
    for (int d = 1; d <= 5; ++d) m.RunTimeStep(StepDate{24, d, 6, 2006});
    RunYear(r, m, 2006, 10, 0, 1);
  };
  // Snow falls on the glacier only: snow left on other cells would be snow-model state,
  // which the storage-content file carries, not the glacier's grids.
  auto first_year = [](Valley& r, schneemodellklasse& m) {
    r.Grid("temperature").Fill(-5);
    r.Grid("temperature_night").Fill(-5);
    GridMatrix& p = r.Grid("precipitation");
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 5; ++j) p[i][j] = j <= 3 ? 2000 : 0;
    m.RunTimeStep(StepDate{24, 1, 7, 2005});
    p.Fill(0);
    m.RunTimeStep(StepDate{24, 2, 7, 2005});
    // Melt after the evaluation: still in the mass-balance grids when a run stops here.
    r.Grid("temperature").Fill(30);
    r.Grid("temperature_night").Fill(30);
    m.RunTimeStep(StepDate{24, 3, 7, 2005});
  };
  Valley a;
  auto ma = a.Make(SnowValues(), IceFirn3("0", stack, mb, old_mb));
  first_year(a, *ma);
  second_year(a, *ma);

  Valley b;
  auto mb1 = b.Make(SnowValues(), IceFirn3("0", stack, mb, old_mb));
  first_year(b, *mb1);
  const int slot = mb1->GridExists("firn_WE_stack");
  ASSERT_GT(slot, 0);
  GridStack& s = *b.pool[slot].stack;
  mb1->WriteStackFile(stack, s, s.nlayers(), true);
  mb1->WriteGridFile(mb, b.Grid("GlacierMassBalance"), true, true);
  mb1->WriteGridFile(old_mb, b.Grid("OldGlacierMassBalance"), true, true);
  const GridMatrix fraction = b.Grid("GlacierizedCells"), codes = b.Grid("GlacierCodes");
  mb1->DeleteModule();

  Valley c;
  c.Grid("GlacierizedCells") = fraction;
  c.Grid("GlacierCodes") = codes;
  const std::size_t mark = c.Log().size();
  auto mc = c.Make(SnowValues(), IceFirn3("1", stack, mb, old_mb));
  second_year(c, *mc);

  for (const char* g :
       {"GlacierizedCells", "GlacierCodes", "firn_WE_stack", "GlacierMassBalance", "OldGlacierMassBalance"})
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 5; ++j) EXPECT_NEAR(c.Grid(g)[i][j], a.Grid(g)[i][j], 1e-9) << g << " " << i << "," << j;
  EXPECT_NEAR(LastLogged(c.Log().substr(mark), "New Volume:\t"), LastLogged(a.Log(), "New Volume:\t"), 1e-6);
  EXPECT_NEAR(LastLogged(c.Log().substr(mark), "Old Volume:\t"), LastLogged(a.Log(), "Old Volume:\t"), 1e-6);
  ma->DeleteModule();
  mc->DeleteModule();
}

}  // namespace
