// The glacier, dynamic-glacier and permafrost parts of the snow model run alone: each on
// grids, subbasins and a log of its own, with no snow model around it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>
#include <memory>

#include "energy_snow/snowmod_parts.h"
#include "framework/cell_loop.h"
#include "framework/zone_runs.h"
#include "test_support.h"

namespace {

using testing_support::ScratchDir;

constexpr double kPartNodata = -9999;

// A 2 x 3 grid: subbasin codes 1 1 2 / 1 2 nodata, cells of 100 m.
struct PartRig {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  RowRange rows = RowRange(3, RowSpan{1, 3});
  GridMatrix subbasins{2, 3}, zone{2, 3}, elevation{2, 3};
  ZoneCodeMap map{0, 1, 2};
  SnowPartContext c;

  PartRig() {
    const double codes[2][3] = {{1, 1, 2}, {1, 2, kPartNodata}};
    const double z[2][3] = {{3000, 3100, 2900}, {2800, 2700, kPartNodata}};
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) {
        subbasins[i][j] = codes[i - 1][j - 1];
        zone[i][j] = codes[i - 1][j - 1] > kPartNodata ? 1 : kPartNodata;
        elevation[i][j] = z[i - 1][j - 1];
      }
    c.log = &log;
    c.nrows = 2;
    c.ncols = 3;
    c.nodata = kPartNodata;
    c.cellsize = 100;
    c.rows = &rows;
    c.subbasins = &subbasins;
    c.subbasin_map = &map;
    c.subbasin_count = 2;
    c.zone = &zone;
    c.elevation = &elevation;
  }
  // A statistic that counts nothing: the parts' own sums must not depend on it.
  std::unique_ptr<zonalstatistic> Off() {
    int error = 0;
    return std::make_unique<zonalstatistic>(error, log, nullptr, 0, 0, ZoneTable{}, 0, 0, 0, "", "", 0,
                                            std::vector<int>{});
  }
  static void Set(GridMatrix& g, const double (&v)[2][3]) {
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) g[i][j] = v[i - 1][j - 1];
  }
};

// An ice cell (value 1) in subbasin 1 of three cells, a firn cell (value 2) in subbasin 2
// of two. A warm step of 4 degrees without snow melts 6 x 4 = 24 mm of ice and 4 x 4 =
// 16 mm of firn. Over the subbasin that is 24 / 3 and 16 / 2 mm, per glacier area (shares
// 1/3 and 1/2) 24 and 16 mm, of which reservoirs of 1 and 2 steps release 1 - e^-1 and
// 1 - e^-0.5; over the subbasin again 8 (1 - e^-1) and 8 (1 - e^-0.5) mm.
TEST(SnowParts, TheGlacierMeltRunsItsCellsAndReservoirsAlone) {
  PartRig r;
  GridMatrix glacier(2, 3), firn(2, 3), ice(2, 3), total(2, 3);
  PartRig::Set(glacier, {{1, 0, 2}, {0, 0, kPartNodata}});
  GlacierMelt m;
  m.grid = &glacier;
  m.firn_melt = &firn;
  m.ice_melt = &ice;
  m.params.method = 1;
  m.params.DDFice = 6;
  m.params.DDFfirn = 4;
  m.params.DDFsnow = 3;
  m.params.kice_els = 1;
  m.params.kfirn_els = 2;
  m.params.ksnow_els = 1;
  auto off = r.Off();
  m.stats.fill(off.get());
  m.Qice_slr.assign(3, 0.0);
  m.Qfirn_slr.assign(3, 0.0);
  m.Qsnow_slr.assign(3, 0.0);
  m.sums.assign(3, GlacierMelt::Sums{});
  SubbasinRunoff runoff(1, std::vector<double>(3, -1.0));
  m.runoff = &runoff;

  m.ComputeShares(r.c);
  EXPECT_DOUBLE_EQ(m.Share(1), 1.0 / 3);
  EXPECT_DOUBLE_EQ(m.Share(2), 0.5);
  EXPECT_EQ(m.Share(0), 0.0);
  EXPECT_EQ(m.Share(3), 0.0);
  EXPECT_EQ(r.c.SubbasinOf(2, 3), 0);

  SnowParameters snow;
  snow.T0R = 1;
  snow.transzone = 1;
  SnowCellForcing in;
  in.temperature = 4;
  for (int i = 1; i <= 2; ++i) {
    const GlacierMelt::Row row = m.RowAt(i, total, nullptr);
    for (int j = 1; j <= 3; ++j) {
      if (glacier[i][j] > 0) {
        SnowCellState state;
        m.Cell(row, j, snow, SnowStepContext{}, in, state, kPartNodata);
      }
      const int z = r.c.SubbasinOf(i, j);
      if (z >= 1) m.FeedCell(r.c, i, j, z, m.FractionAt(i, j), 0.0);
    }
  }
  EXPECT_DOUBLE_EQ(ice[1][1], 24);
  EXPECT_DOUBLE_EQ(firn[1][3], 16);
  EXPECT_DOUBLE_EQ(m.sums[1].melt[GlacierMelt::kIce], 24);
  EXPECT_DOUBLE_EQ(m.sums[1].weight, 3);
  EXPECT_DOUBLE_EQ(m.sums[2].melt[GlacierMelt::kFirn], 16);

  m.RunReservoirs(StepDate{24, 1, 1, 2001}, 2);
  EXPECT_NEAR(runoff[0][1], 8 * (1 - std::exp(-1.0)), 1e-12);
  EXPECT_NEAR(runoff[0][2], 8 * (1 - std::exp(-0.5)), 1e-12);
  EXPECT_EQ(runoff[0][0], -1.0);     // no subbasin 0
  EXPECT_EQ(m.sums[1].weight, 0.0);  // the next step sums anew
}

// The glacier's feed by subbasin and source in parallel (FeedSubbasins) against the cell
// by cell feed in row order (FeedCell): the same reservoir inputs and statistics sums,
// bit for bit, at any thread count. A basin of ragged rows and three subbasins, glacier
// fractions of 0, partial, 1 and beyond 1 (clamped), cell weights, and melt values over
// sixteen orders of magnitude, so that any other order of the additions shows.
TEST(SnowParts, TheGlacierFeedBySubbasinGivesTheSumsOfTheCellByCellFeed) {
  const int nrows = 140, ncols = 170, subbasins = 3;
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  RowRange rows(nrows + 1, RowSpan{1, ncols});
  for (int i = 1; i <= nrows; ++i) rows[static_cast<std::size_t>(i)] = RowSpan{1 + i % 6, ncols - i % 4};
  GridMatrix codes(nrows, ncols), fraction(nrows, ncols), firn(nrows, ncols), ice(nrows, ncols), snow(nrows, ncols),
      area(nrows, ncols), weights(nrows, ncols);
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      codes[i][j] = (i * 5 + j * 3) % 13 == 0 ? kPartNodata : 1 + (i / 17 + j / 23) % subbasins;
      fraction[i][j] = (i + j) % 4 == 0 ? 0 : (i + j) % 4 == 1 ? 1.2 : 0.1 * ((i * j) % 9);
      firn[i][j] = std::pow(10.0, (i * 31 + j * 17) % 17 - 8);
      ice[i][j] = std::pow(10.0, (i * 13 + j * 7) % 17 - 8) * 1.7;
      snow[i][j] = std::pow(10.0, (i * 11 + j * 29) % 17 - 8) * 0.3;
      area[i][j] = 0.5 + 0.01 * ((i * 7 + j) % 50);
      weights[i][j] = (i + 2 * j) % 9 == 0 ? -9999 : 0.2 + 0.01 * ((i * j) % 40);
    }
  ZoneCodeMap map{0, 1, 2, 3};
  SnowPartContext c;
  c.log = &log;
  c.nrows = nrows;
  c.ncols = ncols;
  c.nodata = kPartNodata;
  c.rows = &rows;
  c.subbasins = &codes;
  c.subbasin_map = &map;
  c.subbasin_count = subbasins;
  c.cell_weight = &area;
  ZoneTable table(subbasins + 1);
  for (int k = 1; k <= subbasins; ++k) table[static_cast<std::size_t>(k)].zonenwert = k;
  // A glacier part with statistics of its own (the snow on ice one off), its sums from
  // an earlier cell so that they do not start at 0.
  struct Fed {
    std::vector<std::unique_ptr<zonalstatistic>> stats;
    GlacierMelt m;
  };
  auto make = [&](Fed& f) {
    for (int k = 0; k < GlacierMelt::kStatCount; ++k) {
      int error = 0;
      f.stats.push_back(std::make_unique<zonalstatistic>(error, log, &weights, nrows, ncols, table, subbasins,
                                                         k == GlacierMelt::kSnowOnIce ? 0 : 2001, 6, "s.txt", "", 0,
                                                         std::vector<int>{0}));
      f.stats.back()->BeginStep();
      f.m.stats[static_cast<std::size_t>(k)] = f.stats.back().get();
    }
    f.m.grid = &fraction;
    f.m.firn_melt = &firn;
    f.m.ice_melt = &ice;
    f.m.sums.assign(subbasins + 1, GlacierMelt::Sums{});
    for (int z = 1; z <= subbasins; ++z) f.m.FeedCell(c, 1, 1, z, 0.3, 0.7);
  };
  Fed serial;
  make(serial);
  for (int i = 1; i <= nrows; ++i)
    for (int j = rows[static_cast<std::size_t>(i)].first; j <= rows[static_cast<std::size_t>(i)].last; ++j) {
      const int z = c.SubbasinOf(i, j);
      if (z >= 1) serial.m.FeedCell(c, i, j, z, serial.m.FractionAt(i, j), snow[i][j]);
    }
  const ZoneRuns runs(rows, nrows, ncols, subbasins, [&](int i, int j) {
    const int z = c.SubbasinOf(i, j);
    return z >= 1 ? z : -1;
  });
  ASSERT_TRUE(ParallelWorthIt(runs.Cells()));
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    const testing_support::ThreadCount thread_count(threads);
    Fed fed;
    make(fed);
    fed.m.FeedSubbasins(c, runs, snow);
    for (int z = 1; z <= subbasins; ++z) {
      const GlacierMelt::Sums &a = serial.m.sums[static_cast<std::size_t>(z)],
                              &b = fed.m.sums[static_cast<std::size_t>(z)];
      EXPECT_EQ(a.weight, b.weight) << z;  // bit for bit
      for (int k = 0; k < 3; ++k) EXPECT_EQ(a.melt[k], b.melt[k]) << z << " " << k;
    }
    for (int k = 0; k < GlacierMelt::kStatCount; ++k)
      for (std::size_t z = 0; z < serial.stats[static_cast<std::size_t>(k)]->WorkingTable().size(); ++z) {
        const ZoneRecord& a = serial.stats[static_cast<std::size_t>(k)]->WorkingTable()[z];
        const ZoneRecord& b = fed.stats[static_cast<std::size_t>(k)]->WorkingTable()[z];
        EXPECT_EQ(a.n, b.n) << k << " " << z;
        EXPECT_EQ(a.sx, b.sx) << k << " " << z;
        EXPECT_EQ(a.RelCellSum, b.RelCellSum) << k << " " << z;
      }
  }
  EXPECT_GT(serial.stats[GlacierMelt::kIce]->WorkingTable()[1].n, 0);
}

// Glacier 1 on the cells of 3000 and 3100 m, glacier 2 on half of the cell of 2900 m;
// two firn layers of (elevation - 2950 m) x 0.01 each.
TEST(SnowParts, TheDynamicGlacierStartsFeedsAndEvaluatesAlone) {
  PartRig r;
  GridMatrix fraction(2, 3), codes(2, 3), firn_total(2, 3), balance(2, 3), old_balance(2, 3);
  PartRig::Set(fraction, {{1, 1, 0.5}, {0, 0, kPartNodata}});
  PartRig::Set(codes, {{1, 1, 2}, {-1, -1, kPartNodata}});
  GlacierMelt melt;
  melt.grid = &fraction;
  GlacierDynamics d;
  d.fraction = &fraction;
  d.codes = &codes;
  d.settings.firn_levels = 2;
  d.settings.firn_base = 2950;
  d.settings.deltafirnper100m = 0.01;
  d.settings.GMBEvalDay = 30;
  d.settings.GMBEvalMonth = 9;
  auto off = r.Off();
  d.stats.fill(off.get());
  d.CheckCodes(r.c, "codes.asc");
  d.ColdStart(r.c, firn_total, balance, old_balance);
  d.firn_total = &firn_total;
  d.mass_balance = &balance;
  d.old_mass_balance = &old_balance;
  EXPECT_DOUBLE_EQ(firn_total[1][1], 1.0);
  EXPECT_DOUBLE_EQ(d.firn_stack->at(1, 2, 2), 1.5);
  EXPECT_DOUBLE_EQ(firn_total[1][3], 0.0);  // below the firn base
  EXPECT_EQ(firn_total[2][1], kPartNodata);
  EXPECT_EQ(balance[2][1], 0.0);
  EXPECT_EQ(balance[2][3], kPartNodata);

  d.StartGlaciers(r.c);
  ASSERT_EQ(d.glaciers.size(), 2u);
  const GlacierRecord& g1 = d.glaciers[0];
  EXPECT_EQ(g1.code, 1);
  EXPECT_DOUBLE_EQ(g1.area, 0.02);  // two cells of 0.01 km2
  EXPECT_DOUBLE_EQ(g1.volume, GlacierVolume(0.02, 28.5, 1.36));
  // A cell with firn does not widen the elevation range.
  EXPECT_EQ(g1.min_elevation, 3000);
  EXPECT_EQ(g1.max_elevation, 3000);
  EXPECT_DOUBLE_EQ(d.glaciers[1].area, kMinGlacierArea);  // half a cell is below the least area
  EXPECT_EQ(d.OfCode(2), &d.glaciers[1]);

  d.FeedCell(1, 1, 1, 1.0, 5, nullptr);
  const double evaporation = 2;
  d.FeedCell(1, 3, 2, 0.5, 4, &evaporation);
  d.FeedCell(2, 1, 1, 0.0, 9, nullptr);  // no glacier: no balance
  EXPECT_DOUBLE_EQ(balance[1][1], 5);
  EXPECT_DOUBLE_EQ(balance[1][3], 2);
  EXPECT_EQ(balance[2][1], 0.0);

  struct When {
    std::int64_t hour, day, month;
    double interval;
    bool evaluated;
  } const whens[] = {
      {24, 30, 9, 60, true},  {23, 30, 9, 60, false}, {24, 29, 9, 60, false},
      {24, 30, 8, 60, false}, {1, 30, 9, 1440, true},
  };
  for (const When& w : whens) {
    r.c.time_interval = w.interval;
    EXPECT_EQ(d.IsEvaluationStep(r.c, StepDate{w.hour, w.day, w.month, 2001}), w.evaluated) << w.hour << " " << w.day;
  }

  // The year's snow on the glacier becomes the youngest firn layer; the storages empty.
  GridMatrix total(2, 3), solid(2, 3), liquid(2, 3);
  total[1][1] = 7;
  solid[1][1] = 6;
  liquid[1][1] = 1;
  melt.ComputeShares(r.c);
  d.Evaluate(r.c, melt, total, solid, liquid);
  EXPECT_DOUBLE_EQ(d.firn_stack->at(1, 1, 1), 7);
  EXPECT_DOUBLE_EQ(d.firn_stack->at(1, 1, 2), 0.5);
  EXPECT_DOUBLE_EQ(firn_total[1][1], 7.5);
  EXPECT_EQ(total[1][1] + solid[1][1] + liquid[1][1], 0.0);
  EXPECT_DOUBLE_EQ(old_balance[1][1], 5);  // the reference of the next year
  // The year's balance of 5 mm on one full cell of 0.01 km2 of glacier 1, as ice of 0.85.
  EXPECT_NEAR(d.glaciers[0].previous_volume, GlacierVolume(0.02, 28.5, 1.36) + 5 / 0.85 / 1000 * 0.01, 1e-12);
}

// Permafrost keeps its day counts in its grids from step to step: a snow-free cell thaws
// with the root of its snow-free days and limits the root depth; a cell under snow
// refreezes after three days of cover.
TEST(SnowParts, PermafrostThawsAndRefreezesOnItsGridsAlone) {
  GridMatrix free_days(1, 2), cover_days(1, 2), coefficient(1, 2), thaw(1, 2), root(1, 2);
  Permafrost p;
  p.params = PermafrostParameters{3, 10};
  p.snow_free_days = &free_days;
  p.snow_cover_days = &cover_days;
  p.thaw_coefficient = &coefficient;
  p.thaw_depth = &thaw;
  p.root_depth1 = &root;
  coefficient[1][1] = coefficient[1][2] = 0.1;
  free_days[1][2] = 9;
  thaw[1][2] = 0.3;
  for (int day = 1; day <= 4; ++day) {
    root[1][1] = root[1][2] = 1.0;  // the vegetation's root depth of the day
    p.Cell(1, 1, 0.0, 1);
    p.Cell(1, 2, 50.0, 1);
    EXPECT_NEAR(thaw[1][1], 0.1 * std::sqrt(day), 1e-12) << day;
    EXPECT_NEAR(root[1][1], 0.1 * std::sqrt(day), 1e-12) << day;
    EXPECT_DOUBLE_EQ(cover_days[1][2], day) << day;
    EXPECT_DOUBLE_EQ(thaw[1][2], day < 3 ? 0.3 : 0.0) << day;
    EXPECT_DOUBLE_EQ(free_days[1][2], day < 3 ? 9.0 : 0.0) << day;
  }
}

}  // namespace
