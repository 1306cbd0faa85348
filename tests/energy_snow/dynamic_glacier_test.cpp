// The dynamic glacier: the volume-area scaling, the yearly trigger, the firn shift and the
// spreading of an area change against hand-computed values, and one glacier of three
// elevation bands driven through several yearly evaluations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "energy_snow/dynamic_glacier.h"

using namespace glacier;

namespace {

TEST(DynamicGlacierKernels, VolumeAreaScalingAndItsFloor) {
  EXPECT_NEAR(VolumeFromArea(1.0, 28.5, 1.36), 28.5, 1e-12);
  EXPECT_NEAR(VolumeFromArea(0.001, 28.5, 1.36), VolumeFromArea(0.01, 28.5, 1.36), 1e-15);  // area floor
  EXPECT_NEAR(AreaFromVolume(28.5 * std::pow(2.0, 1.36), 28.5, 1.36), 2.0, 1e-12);
  // The volume floor gives 0.01 km2 with the default coefficients.
  EXPECT_NEAR(AreaFromVolume(0.0, 28.5, 1.36), 0.01, 1e-6);
  EXPECT_EQ(AreaFromVolume(0.0, 28.5, 1.36), AreaFromVolume(kMinimumVolume, 28.5, 1.36));
}

TEST(DynamicGlacierKernels, YearlyTrigger) {
  const struct {
    int hour, day, month;
    double dt, min_to_int_end;
    bool runs;
  } cases[] = {
      {24, 30, 9, 1440, 0, true},    // daily, hour marks the step end
      {0, 30, 9, 1440, 1440, true},  // daily, hour marks the step start
      {24, 29, 9, 1440, 0, false},   // another day
      {24, 30, 8, 1440, 0, false},   // another month
      {24, 30, 9, 60, 0, true},      // hourly, hour 24 = last step of the day
      {23, 30, 9, 60, 0, false},
      {23, 30, 9, 60, 60, true},     // hourly, hour 23 starts the last step
      {22, 30, 9, 60, 60, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsEvaluationStep(c.hour, c.day, c.month, 30, 9, c.dt, c.min_to_int_end), c.runs)
        << c.hour << " " << c.day << "." << c.month << " dt " << c.dt << " shift " << c.min_to_int_end;
}

TEST(DynamicGlacierKernels, FirnShiftDropsTheOldestLayer) {
  double three[4] = {60, 10, 20, 30};
  EXPECT_DOUBLE_EQ(ShiftFirn(three, 3, 5), 35);
  EXPECT_EQ(std::vector<double>(three, three + 4), (std::vector<double>{35, 5, 10, 20}));
  double one[2] = {7, 7};
  EXPECT_DOUBLE_EQ(ShiftFirn(one, 1, 4), 4);  // only the last year's snow is kept
  EXPECT_DOUBLE_EQ(InitialFirnLayer(2900, 2500, 0.5), 200);
  EXPECT_DOUBLE_EQ(InitialFirnLayer(2400, 2500, 0.5), 0);
}

ElevationBand Band(std::vector<std::size_t> cells) {
  ElevationBand b;
  b.cells = std::move(cells);
  b.fixed.assign(b.cells.size(), 0);
  return b;
}

TEST(DynamicGlacierKernels, SpreadChangeHandsOnWhatACellCannotTake) {
  // Growth: +0.3 on three cells; the cell at 0.9 takes 0.1, the rest goes to the others.
  double f[3] = {0.5, 0.9, 0.2};
  double code[3] = {1, 1, 1};
  ElevationBand b = Band({0, 1, 2});
  bool unplaced = true;
  EXPECT_NEAR(SpreadChange(b, 0.3, f, code, unplaced), 0, 1e-12);
  EXPECT_FALSE(unplaced);
  EXPECT_NEAR(f[0], 0.9, 1e-12);
  EXPECT_NEAR(f[1], 1.0, 1e-12);
  EXPECT_NEAR(f[2], 0.6, 1e-12);
  // Loss: -0.3 on two cells; the cell at 0.1 leaves the glacier.
  double g[2] = {0.1, 0.5};
  double gc[2] = {1, 1};
  ElevationBand s = Band({0, 1});
  EXPECT_NEAR(SpreadChange(s, -0.3, g, gc, unplaced), 0, 1e-12);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(gc[0], -9999);
  EXPECT_NEAR(g[1], 0, 1e-12);
  EXPECT_EQ(gc[1], 1);
  // More than the band can take: the remainder comes back (a pass that places nothing
  // more ends the spreading before the fifth).
  double h[1] = {0.8};
  double hc[1] = {1};
  ElevationBand one = Band({0});
  EXPECT_NEAR(SpreadChange(one, 0.5, h, hc, unplaced), 0.3, 1e-12);
  EXPECT_FALSE(unplaced);
  EXPECT_EQ(h[0], 1);
}

TEST(DynamicGlacierKernels, LowerBandsWeighMore) {
  // Three bands of one free cell each: with no extra weight band 0 gets the share three
  // times, band 1 twice, band 2 once; an extra weight of 1 adds three more to band 0.
  for (int extra : {0, 1}) {
    double f[3] = {0, 0, 0};
    double code[3] = {1, 1, 1};
    std::vector<ElevationBand> bands = {Band({0}), Band({1}), Band({2})};
    double w = 0;
    int k = 0;
    const double share = FractionPerIteration(bands, 0.6, extra, f, w, k);
    EXPECT_EQ(k, 3);
    EXPECT_DOUBLE_EQ(w, extra == 0 ? 6 : 9);
    int unplaced = 0;
    EXPECT_NEAR(DistributeOverBands(bands, share, extra, f, code, unplaced), 0, 1e-12);
    EXPECT_NEAR(f[0], share * (extra == 0 ? 3 : 6), 1e-12);
    EXPECT_NEAR(f[1], share * 2, 1e-12);
    EXPECT_NEAR(f[2], share, 1e-12);
    EXPECT_NEAR(f[0] + f[1] + f[2], 0.6, 1e-12);
  }
}

// A valley of 4 x 5 cells of 100 m falling from 3300 m (row 1) to 3000 m (row 4). Columns
// 1-4 are subbasin 1, column 5 subbasin 2. Glacier 1 covers columns 1-3 fully.
struct Valley {
  static constexpr int kRows = 4, kCols = 5;
  GridMatrix fraction{kRows, kCols}, codes{kRows, kCols}, firn_total{kRows, kCols}, mb{kRows, kCols},
      old_mb{kRows, kCols}, subbasins{kRows, kCols}, elevation{kRows, kCols}, zone{kRows, kCols},
      snow{kRows, kCols}, solid{kRows, kCols}, liquid{kRows, kCols};
  GridStack firn{kRows, kCols, 2};
  RowRange rows;
  DynamicGlacierParameters p;
  GlacierGrids g;

  Valley() {
    rows.assign(kRows + 1, RowSpan{1, kCols});
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const bool ice = c <= 3;
        fraction[r][c] = ice ? 1 : 0;
        codes[r][c] = ice ? 1 : -9999;
        subbasins[r][c] = c <= 4 ? 1 : 2;
        zone[r][c] = 1;
        elevation[r][c] = 3400 - 100 * r + c;
      }
    p.numElevBands = 3;
    p.firn_levels = 2;
    g = GlacierGrids{&fraction, &codes, &firn, &firn_total, &mb, &old_mb, &subbasins, &elevation, &rows,
                     kRows, kCols, -9999, 100};
  }
  double RealizedArea() const {
    double a = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (codes[r][c] == 1) a += fraction[r][c] * 0.01;
    return a;
  }
  void AddBalance(double mm) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (fraction[r][c] > 0) mb[r][c] += mm;
  }
};

bool Warned(const std::vector<std::string>& messages) {
  for (const std::string& m : messages)
    if (m.find("too many iterations") != std::string::npos) return true;
  return false;
}

TEST(DynamicGlacier, YearsOfGrowthAndLoss) {
  Valley v;
  GlacierList list(v.g, v.p);
  list.BuildGlacierList();
  ASSERT_EQ(list.Glaciers().size(), 1u);
  EXPECT_NEAR(list.Glaciers()[0].area, 0.12, 1e-12);
  EXPECT_NEAR(list.Glaciers()[0].previous_volume, VolumeFromArea(0.12, 28.5, 1.36), 1e-12);

  // Per year the mass balance of every glacier cell (mm); the last years melt it away.
  const double years[] = {1500, 1500, 1000, -3000, -30000, -30000};
  double volume = list.Glaciers()[0].previous_volume;
  for (double balance : years) {
    const std::vector<double> before(v.fraction.data(), v.fraction.data() + v.fraction.size());
    double cells_weight = 0;
    for (int r = 1; r <= Valley::kRows; ++r)
      for (int c = 1; c <= Valley::kCols; ++c)
        if (v.codes[r][c] >= 0 && v.fraction[r][c] >= 0) cells_weight += v.fraction[r][c];
    v.AddBalance(balance);
    for (int r = 1; r <= Valley::kRows; ++r)
      for (int c = 1; c <= Valley::kCols; ++c) v.snow[r][c] = v.fraction[r][c] > 0 ? 250 : 0;
    ShiftFirnGrids(v.g, v.zone, v.snow, v.solid, v.liquid);
    std::vector<std::string> messages;
    int unplaced = 0;
    list.Glacierbalance(messages, unplaced);
    const GlacierRecord& gl = list.Glaciers()[0];
    // Volume: the mass balance of the year over the glacierized area, as ice.
    volume = std::max(volume + balance / 0.85 * cells_weight / 1000 * 0.01, kMinimumVolume);
    EXPECT_NEAR(gl.volume, volume, 1e-9) << balance;
    // Area by the scaling law, in the record and in the cells.
    EXPECT_FALSE(Warned(messages)) << balance;
    EXPECT_NEAR(gl.area, AreaFromVolume(volume, 28.5, 1.36), 1e-12);
    EXPECT_NEAR(v.RealizedArea(), gl.area, 1e-6) << balance;
    // Growth never reaches the other subbasin.
    for (int r = 1; r <= Valley::kRows; ++r) {
      EXPECT_EQ(v.fraction[r][5], 0);
      EXPECT_EQ(v.codes[r][5], -9999);
    }
    if (balance > 0) {
      for (std::size_t k = 0; k < before.size(); ++k) EXPECT_GE(v.fraction.data()[k], before[k]);
    }
    UpdateReferenceBalance(v.g, v.mb, v.old_mb);
  }
  // Melted to its floor: one cell's worth of ice is left, every other cell left the glacier.
  const GlacierRecord& gl = list.Glaciers()[0];
  EXPECT_DOUBLE_EQ(gl.volume, kMinimumVolume);
  EXPECT_NEAR(v.RealizedArea(), AreaFromVolume(kMinimumVolume, 28.5, 1.36), 1e-6);
  int left = 0;
  for (int r = 1; r <= Valley::kRows; ++r)
    for (int c = 1; c <= 3; ++c) left += v.codes[r][c] == -9999 ? 1 : 0;
  EXPECT_GE(left, 10);
  // The firn stack of a remaining glacier cell holds the last two years' snow.
  for (int r = 1; r <= Valley::kRows; ++r)
    for (int c = 1; c <= 3; ++c)
      if (v.fraction[r][c] > 0 && v.firn.at(r, c, 1) == 250) {
        EXPECT_DOUBLE_EQ(v.firn.at(r, c, 0), 500);
      }
}

TEST(DynamicGlacier, GrowthBeyondItsSubbasinStopsWithTheWarning) {
  Valley v;
  GlacierList list(v.g, v.p);
  list.BuildGlacierList();
  v.AddBalance(200000);  // far more ice than the four columns of subbasin 1 can carry
  std::vector<std::string> messages;
  int unplaced = 0;
  list.Glacierbalance(messages, unplaced);
  EXPECT_TRUE(Warned(messages));
  EXPECT_NEAR(v.RealizedArea(), 0.16, 1e-9);  // columns 1-4 full, column 5 untouched
  for (int r = 1; r <= Valley::kRows; ++r) EXPECT_EQ(v.fraction[r][5], 0);
  // A change below 1e-5 cells does nothing.
  const std::vector<double> before(v.fraction.data(), v.fraction.data() + v.fraction.size());
  GlacierList quiet(v.g, v.p);
  quiet.BuildGlacierList();
  messages.clear();
  UpdateReferenceBalance(v.g, v.mb, v.old_mb);
  quiet.Glacierbalance(messages, unplaced);
  EXPECT_EQ(std::vector<double>(v.fraction.data(), v.fraction.data() + v.fraction.size()), before);
}

}  // namespace
