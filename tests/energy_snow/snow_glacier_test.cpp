// Glacier cells, the glacier reservoirs, permafrost and the storage section of the snow
// model: the kernels by hand, then the model on a hand-made pool.
#include <gtest/gtest.h>

#include <cmath>

#include "energy_snow/snow_kernels_glacier.h"
#include "energy_snow/snow_rig.h"

using namespace component_rig;

namespace {

// Degree-day factors 6 (ice), 4 (firn), 3 (snow on the glacier); for the radiation method
// MF 2 with the radiation factors 0.01 (ice) and 0.005 (snow, firn) of a radiation of 100.
TEST(GlacierCell, SnowFirnAndIceMeltByHand) {
  SnowParameters p;
  p.T0R = 1;
  p.transzone = 1;
  p.CWH = 0.1;
  GlacierParameters g;
  g.DDFice = 6;
  g.DDFfirn = 4;
  g.DDFsnow = 3;
  g.MF = 2;
  SnowStepContext c;
  c.Aice = 0.01;
  c.Asnow = 0.005;
  struct Case {
    const char* what;
    int method;
    bool firn, ice;
    double debris, total_before, solid, P, T;
    double outflow, firn_melt, ice_melt, solid_after;
  } cases[] = {
      {"snow left from the last step melts, the ice does not", 1, false, true, 1, 20, 20, 0, 4, 11.2, 0, 0, 8},
      {"a warm step without snow melts the ice", 1, false, true, 1, 0, 0, 0, 4, 0, 0, 24, 0},
      // 7.5 mm of fresh snow stay, 2.5 mm of rain leave but 0.75 mm; the ice melts 6 x 0.5.
      {"fresh snow on bare ice does not melt", 1, false, true, 1, 0, 0, 10, 0.5, 1.75, 0, 3, 7.5},
      {"snow-cover outflow of firn is firn melt", 1, true, false, 1, 20, 20, 0, 4, 0, 11.2, 0, 8},
      {"bare firn", 1, true, false, 1, 0, 0, 0, 4, 0, 16, 0, 0},
      {"debris halves the ice melt", 1, false, true, 0.5, 0, 0, 0, 4, 0, 0, 12, 0},
      {"neither firn nor ice: only snow melts", 1, false, false, 1, 0, 0, 0, 4, 0, 0, 0, 0},
      {"radiation: ice", 2, false, true, 1, 0, 0, 0, 4, 0, 0, 12, 0},
      {"radiation: firn", 2, true, false, 1, 0, 0, 0, 4, 0, 10, 0, 0},
      {"radiation: snow on the glacier", 2, false, true, 1, 20, 20, 0, 4, 10 - 0.1 * 10, 0, 0, 10},
      {"cold: nothing melts", 1, false, true, 1, 0, 0, 0, -2, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    g.method = k.method;
    SnowCellForcing in;
    in.precipitation = k.P;
    in.temperature = k.T;
    GlacierCellForcing cell;
    cell.firn = k.firn;
    cell.ice = k.ice;
    cell.debris = k.debris;
    cell.radiation = 100;
    cell.total_before = k.total_before;
    SnowCellState s{k.solid, 0, 0};
    const GlacierCellResult r = GlacierCellStep(p, g, c, in, cell, s);
    EXPECT_NEAR(r.snow.outflow, k.outflow, 1e-12) << k.what;
    EXPECT_NEAR(r.firn_melt, k.firn_melt, 1e-12) << k.what;
    EXPECT_NEAR(r.ice_melt, k.ice_melt, 1e-12) << k.what;
    EXPECT_NEAR(s.solid, k.solid_after, 1e-12) << k.what;
    EXPECT_DOUBLE_EQ(r.snow.snow + r.snow.rain, k.P) << k.what;
  }
}

TEST(GlacierReservoir, LinearReservoirOverOneStep) {
  // A constant of one step drains 63.2 % of an input into an empty reservoir at once.
  EXPECT_NEAR(LinearReservoir(0, 1, 10), 6.321205588, 1e-9);
  EXPECT_NEAR(LinearReservoir(5, 2, 0), 5 * std::exp(-0.5), 1e-12);
  EXPECT_DOUBLE_EQ(LinearReservoir(5, 0, 3), 3);  // no storage at all
}

// Refrozen after 3 days of snow cover; snow-free up to 10 mm; 0.1 m per square-root day.
TEST(Permafrost, ThawDepthGrowsWithTheRootOfTheSnowFreeDays) {
  const PermafrostParameters p{3, 10};
  PermafrostCell cell;
  struct Day {
    double W, free_days, cover_days, thaw, root;
  } const days[] = {
      {10, 1, 0, 0.1, 0.1},  // exactly the limit counts as snow-free
      {0, 2, 0, 0.1 * std::sqrt(2.0), 0.1 * std::sqrt(2.0)},
      {2, 3, 0, 0.1 * std::sqrt(3.0), 0.1 * std::sqrt(3.0)},
      {0, 4, 0, 0.2, 0.2},
      {50, 4, 1, 0.2, 0.2},
      {50, 4, 2, 0.2, 0.2},
      {50, 0, 3, 0, 0},
  };
  for (const Day& d : days) {
    const double root = PermafrostStep(p, d.W, 1, 0.1, cell, 1.0);
    EXPECT_DOUBLE_EQ(cell.snow_free_days, d.free_days) << d.W;
    EXPECT_DOUBLE_EQ(cell.snow_cover_days, d.cover_days) << d.W;
    EXPECT_NEAR(cell.thaw_depth, d.thaw, 1e-12) << d.W;
    EXPECT_NEAR(root, d.root, 1e-12) << d.W;
  }
}

// One ice cell of five in the one subbasin (glacier share 0.2) melts 6 x 4 = 24 mm in a
// warm step without snow: 24 / 5 mm over the subbasin, 24 mm per glacier area, of which a
// reservoir with a constant of one step releases 63.2 %, 15.17 mm per glacier area, or
// 0.2 x 15.17 mm over the subbasin.
TEST(SnowGlacier, IceMeltReachesTheSubbasinThroughItsReservoir) {
  SnowRig r;
  r.Add("ice_firn", 0)[1][1] = 1;
  auto m = r.Make(SnowValues(), IceFirn());
  SubbasinRunoff runoff(1, std::vector<double>(2, -1.0));
  m->SetGlacierRunoffTarget(&runoff);
  r.Grid("temperature").Fill(4);
  m->RunTimeStep(StepDate{24, 1, 7, 2005});
  EXPECT_DOUBLE_EQ(r.Grid("melt_from_ice")[1][1], 24);
  EXPECT_EQ(r.Grid("melt_from_ice")[1][2], 0);
  const double released = 24 * (1 - std::exp(-1.0));
  // The soil model receives the share of every subbasin at once (none for subbasin 0).
  EXPECT_EQ(m->GlacierShares(), (std::vector<double>{0, 0.2}));
  EXPECT_NEAR(runoff[0][1], 0.2 * released, 1e-12);
  EXPECT_NEAR(r.Published("snow_model_submodel:glacier_melt_total(firn+ice)__")[1], 0.2 * released, 1e-12);
  EXPECT_NEAR(r.Published("snow_model_submodel:glacier_melt_from_ice_areas__")[1], 24.0 / 5, 1e-12);

  // The reservoirs go to the storage-content file at the end, and come back from it.
  m->ReadStorageContent("state.txt", 1);
  m->WriteState();
  m->DeleteModule();
  const std::string state = ReadText(r.Path("state.txt"));
  EXPECT_TRUE(Has(state,
                  "[snow_model]\n1 (number of subasins)\n1\t15.170893411885382(TG code and Qice_slr value)\n"
                  "1\t0(TG code and Qfirn_slr value)\n1\t0(TG code and Qsnow_slr value)\n"))
      << state;
  auto warm = r.Make(SnowValues(), IceFirn());
  warm->ReadStorageContent(r.Path("state.txt"), 1);
  r.Grid("temperature").Fill(-5);
  r.Grid("temperature_night").Fill(-5);
  warm->SetGlacierRunoffTarget(&runoff);
  warm->RunTimeStep(StepDate{24, 2, 7, 2005});
  EXPECT_NEAR(runoff[0][1], 0.2 * 15.170893411885382 * std::exp(-1.0), 1e-12);
  warm->DeleteModule();
}

TEST(SnowGlacier, StorageFilesOfAnotherSetUpAndMissingOnes) {
  SnowRig r;
  r.Add("ice_firn", 0)[1][1] = 1;
  auto m = r.Make(SnowValues(), IceFirn());
  WriteText(r.Path("other.txt"), "[snow_model]\n3 (number of subasins)\n");
  EXPECT_EQ(CodeOf([&] { m->ReadStorageContent(r.Path("other.txt"), 1); }), 71);
  EXPECT_TRUE(Has(r.Log(), "number of subbasins:\nvalue in actual control is:   1\nbut value in storage file is: 3"));
  m->ReadStorageContent(r.Path("missing.txt"), 1);
  EXPECT_TRUE(Has(r.Log(), "glacier model will be run with cold start initialization values"));
  // A reservoir content that is no finite number would be the subbasin's runoff.
  WriteText(r.Path("nan.txt"), "[snow_model]\n1 (number of subasins)\n1\t0\n1\tnan\n1\t0\n");
  EXPECT_EQ(CodeOf([&] { m->ReadStorageContent(r.Path("nan.txt"), 1); }), 71);
  EXPECT_TRUE(
      Has(r.Log(), "nan.txt: no finite number for a glacier reservoir content in the section [snow_model] at line 4"))
      << r.Log();
}

TEST(SnowGlacier, RefusesBadGlacierSections) {
  struct Case {
    std::string section;
    int code;
    const char* message;
  } const cases[] = {
      {IceFirn("3"), 80, "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
      {IceFirn("11"), 33, "GlacierizedCells not found in memory"},
      {IceFirn("1", "-6"), 17, "DDFice  for snow_model; snow_model: the value must not be negative"},
      {Replace(IceFirn(), "qglac.sta", "qglac"), 103, "has no '.'"},
      {"", 17, "[ice_firn]"},
  };
  for (const Case& c : cases) {
    SnowRig r;
    r.Add("ice_firn", 0)[1][1] = 1;
    EXPECT_EQ(r.Refusal(SnowValues(), c.section), c.code) << c.message;
    EXPECT_TRUE(Has(r.Log(), c.message)) << r.Log();
  }
}

// A snow-free day thaws 0.1 m (0.1 m per square-root day) and limits the roots to it.
TEST(SnowPermafrost, ASnowFreeDayThawsTheGround) {
  SnowRig r;
  r.Add("ThawCoeffPermaFrost", 0.1);
  r.Add("PermafrostThawDepth", 0);
  r.Add("root_depth1", 1.0);
  auto m = r.Make(SnowValues(), "[permafrost]\n1\n3\n10\nthaw.sta 2001\n0.0001\n");
  r.Grid("temperature").Fill(5);
  r.Grid("temperature_night").Fill(5);
  m->RunTimeStep(StepDate{24, 1, 7, 2005});
  EXPECT_DOUBLE_EQ(r.Grid("PermafrostThawDepth")[1][1], 0.1);
  EXPECT_DOUBLE_EQ(r.Grid("root_depth1")[1][1], 0.1);
  EXPECT_DOUBLE_EQ(r.Grid("SnowFreeDaysGrid")[1][1], 1);
  EXPECT_NEAR(r.Published("snow_model_submodel:thaw_depth_in_m_")[3], 0.1, 1e-12);
  SnowRig q;
  q.Add("ThawCoeffPermaFrost", 0.1);
  q.Add("PermafrostThawDepth", 0);
  q.Add("root_depth1", 1.0);
  EXPECT_EQ(q.Refusal(SnowValues(), "[permafrost]\n2\n3\n10\nthaw.sta 2001\n0.0001\n"), 80);
}

}  // namespace

namespace {

// The reservoirs take their inputs from the model's own sums: whether the melt
// statistics are written every step, aggregated or not at all, the runoff is the same.
TEST(SnowGlacier, StatisticsSettingsLeaveTheRunoffAlone) {
  const std::string settings[] = {"ice.sta 2001\nqglac.sta 2001", "ice.sta 0\nqglac.sta 0", "ice.sta 0\nqglac.sta 500",
                                  "ice.sta 2005\nqglac.sta 2005"};
  std::vector<double> first;
  for (const std::string& s : settings) {
    SnowRig r;
    r.Add("ice_firn", 0)[1][1] = 1;
    auto m = r.Make(SnowValues(), Replace(IceFirn(), "ice.sta 2001\nqglac.sta 2001", s));
    SubbasinRunoff runoff(1, std::vector<double>(2, -1.0));
    m->SetGlacierRunoffTarget(&runoff);
    std::vector<double> got;
    for (int day = 1; day <= 3; ++day) {
      r.Grid("temperature").Fill(day == 1 ? 4 : -5);
      r.Grid("temperature_night").Fill(day == 1 ? 4 : -5);
      m->RunTimeStep(StepDate{24, day, 7, 2005});
      got.push_back(runoff[0][1]);
    }
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << s;
  }
  // One step of release of 24 mm per glacier area, then two of recession, share 0.2.
  const double released = 24 * (1 - std::exp(-1.0));
  EXPECT_NEAR(first[0], 0.2 * released, 1e-12);
  EXPECT_NEAR(first[2], 0.2 * released * std::exp(-2.0), 1e-12);
}

}  // namespace
