// The radiation and temperature correction: the exposition factor of sloped planes, the
// cast shadow of a wall, the temperature correction over recompute intervals, and the
// factor on a real elevation model.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "energy_rig.h"
#include "energy_snow/expokorr.h"
#include "energy_snow/shadow_kernels.h"
#include "framework/cell_loop.h"
#include "framework/solar_kernels.h"
#include "setup/derived_grids_kernels.h"

using namespace energy_rig;

namespace {

constexpr double kRad = 3.14159265359 / 180.0;

std::string Section(int method, int recompute, int subintervals, int minutes = 60, double spreading = 2.0) {
  return "[radiation_correction]\n1\n" + std::to_string(minutes) + "\n" + std::to_string(method) +
         "  # method\ntcorr.asc\n0\n" + std::to_string(spreading) + "\nfactor.asc\n0\nshadow.asc\n0\n" +
         std::to_string(recompute) + "\n" + std::to_string(subintervals) + "\n";
}

}  // namespace

TEST(RadiationCorrection, ExpositionFactorOfSlopedPlanes) {
  // One row of planes of 30 degrees facing N, E, S, W and SE, an 85-degree wall facing
  // east, and a flat cell; a flat floor casts no shadow.
  Rig r(1, 7);
  const double aspects[8] = {0, 0, 90, 180, 270, 135, 90, 0};
  const double slopes[8] = {0, 30, 30, 30, 30, 30, 85, 0};
  GridMatrix& aspect = r.Add("slope_aspect", 0);
  GridMatrix& slope = r.Add("slope_angle", 0);
  for (int j = 1; j <= 7; ++j) {
    aspect[1][j] = aspects[j];
    slope[1][j] = slopes[j];
  }
  r.Control(Section(1, 1, 1));
  expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
  for (int hour : {7, 12, 17}) {
    m.RunTimeStep(StepDate{hour, 21, 6, 2004});
    // The one sub-interval of an hourly step has its sun in its middle.
    const solar::SunPosition sun = solar::SunAt(21, 6, 47, 15, 15, hour - 0.5);
    const double zenith = 3.14159265359 / 2 - sun.elevation;
    const GridMatrix& f = *m.GetRadiationCorrection();
    for (int j = 1; j <= 7; ++j) {
      const double incidence =
          std::cos(slopes[j] * kRad) * std::cos(zenith) +
          std::sin(slopes[j] * kRad) * std::sin(zenith) * std::cos(sun.azimuth - aspects[j] * kRad);
      const double expected = std::min(std::max(0.0, incidence) / std::cos(zenith), 5.0);
      EXPECT_NEAR(f[1][j], expected, 1e-9) << "hour " << hour << ", aspect " << aspects[j] << ", slope " << slopes[j];
    }
    EXPECT_NEAR(f[1][7], 1.0, 1e-12) << "flat cell";
  }
  // Just after sunrise the steep east face gets the cap of five times the horizontal radiation.
  m.RunTimeStep(StepDate{5, 21, 6, 2004});
  EXPECT_NEAR((*m.GetRadiationCorrection())[1][6], 5.0, 1e-12);
  // A step at night: no horizontal radiation, factor 0 everywhere.
  m.RunTimeStep(StepDate{1, 21, 6, 2004});
  for (int j = 1; j <= 7; ++j) EXPECT_EQ((*m.GetRadiationCorrection())[1][j], 0.0);
  m.DeleteModule();
  // Polar night (80 N in December, a daily step): dark in every sub-interval.
  Rig polar(1, 7);
  polar.h.settings.latitude = 80;
  polar.Add("slope_aspect", 180);
  polar.Add("slope_angle", 30);
  polar.Control(Section(1, 1, 24, 1440));
  expokorrklasse p(polar.log, polar.statistics, 200, polar.Params("radiation_correction"));
  p.RunTimeStep(StepDate{24, 21, 12, 2004});
  for (int j = 1; j <= 7; ++j) EXPECT_EQ((*p.GetRadiationCorrection())[1][j], 0.0);
  p.DeleteModule();
}

TEST(ShadowMarcher, WallAcrossAFlatFloor) {
  // A wall 100 m high across the floor in row 24 of 25 rows of 10 m; the sun due south
  // at elevation beta shades the cells whose distance n behind the wall satisfies
  // 100 - n 10 tan(beta) > 0, i.e. n < 10 / tan(beta).
  const int nrows = 25, ncols = 4;
  GridMatrix dem(nrows, ncols), zone(nrows, ncols), shade(nrows, ncols);
  zone.Fill(1);
  for (int j = 1; j <= ncols; ++j) dem[24][j] = 100;
  struct Case {
    double tan_beta;
    int shaded_rows;  // rows 23, 22, ... in the shadow
  } cases[] = {{0.45, 22}, {1.3, 7}, {2.1, 4}, {3.0, 3}, {1.0 / 0.11, 1}, {10.5, 0}, {0.42, 23}};
  shadow::Workspace work;
  for (const Case& c : cases) {
    shade.Fill(0);
    shadow::CastShadow(dem, zone, -9999, 10, {3.14159265359, std::atan(c.tan_beta)}, shade, work);
    int count = 0;
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j) {
        const bool expected = i < 24 && 24 - i <= c.shaded_rows;
        EXPECT_EQ(shade[i][j], expected ? 1.0 : 0.0) << "tan " << c.tan_beta << " row " << i << " col " << j;
        count += shade[i][j] == 1.0;
      }
    EXPECT_EQ(count, c.shaded_rows * ncols) << "tan " << c.tan_beta;
  }
  // The cell five rows behind the wall falls into the shadow as the sun sinks below
  // atan(100 / 50) = 63.43 degrees.
  for (double degrees : {63.3, 63.5}) {
    shade.Fill(0);
    shadow::CastShadow(dem, zone, -9999, 10, {3.14159265359, degrees * kRad}, shade, work);
    EXPECT_EQ(shade[19][2], degrees < 63.43 ? 1.0 : 0.0) << degrees;
  }
}

namespace {

// The marcher in its plain form: the rays one after the other in start order, each with
// its own error term, a later ray overwriting the marks of an earlier one.
void SerialShadow(const GridMatrix& dem, const GridMatrix& zone, double nodata, double cellsize, double azimuth,
                  double elevation, GridMatrix& shade) {
  const double pi = 3.14159265359;
  const int nrows = dem.nrows(), ncols = dem.ncols();
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j)
      if (zone[i][j] != nodata) shade[i][j] = 0;
  double phi = std::fmod(azimuth, 2 * pi);
  if (phi < 0) phi += 2 * pi;
  const bool north = phi <= pi / 2 || phi > 1.5 * pi, east = phi <= pi;
  const int dr = north ? 1 : -1, dc = east ? -1 : 1;
  const bool rows = std::fabs(std::cos(phi)) > 0.707106781;
  const int n = rows ? nrows : ncols;
  const long increment =
      static_cast<long>(std::floor(n * (rows ? std::fabs(std::tan(phi)) : std::fabs(std::cos(phi) / std::sin(phi)))));
  const double drop =
      (rows ? std::fabs(cellsize / std::cos(phi)) : std::fabs(cellsize / std::sin(phi))) * std::tan(elevation);
  auto ray = [&](int i, int j) {
    double height = dem[i][j];
    long error = -(n / 2);
    for (;;) {
      if (rows || height > nodata) height -= drop;
      error += increment;
      if (rows) {
        i += dr;
        if (error >= 0) j += dc, error -= n;
      } else {
        j += dc;
        if (error >= 0) i += dr, error -= n;
      }
      if (i < 1 || i > nrows || j < 1 || j > ncols) return;
      if (zone[i][j] == nodata) continue;
      if (height <= dem[i][j]) {
        shade[i][j] = 0;
        height = dem[i][j];
      } else {
        shade[i][j] = 1;
      }
    }
  };
  const int row_edge = north ? 1 : nrows, col_edge = east ? ncols : 1;
  for (int k = 1; k < nrows; ++k) ray(north ? nrows + 1 - k : k, col_edge);  // farthest row first
  for (int k = 1; k <= ncols; ++k) ray(row_edge, east ? k : ncols + 1 - k);  // away from the sun first
}

}  // namespace

TEST(ShadowMarcher, MarksOfTheRaysInStartOrder) {
  // Hills and valleys running every way, rough on the small scale, with holes in the
  // domain; the sun in all four quadrants, on both sides of each diagonal and low enough
  // for long shadows; grids wide, tall and thin, and one large enough for the rays to
  // be shared among threads; 1 and 4 threads.
  const double pi = 3.14159265359;
  for (const auto& shape : {std::pair<int, int>{61, 47}, std::pair<int, int>{47, 61}, std::pair<int, int>{6, 150},
                            std::pair<int, int>{150, 6}, std::pair<int, int>{1, 9}, std::pair<int, int>{9, 1},
                            std::pair<int, int>{181, 167}}) {
    const int nrows = shape.first, ncols = shape.second;
    GridMatrix dem(nrows, ncols), zone(nrows, ncols);
    unsigned seed = 5;
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j) {
        seed = seed * 1103515245u + 12345u;
        dem[i][j] = 300 * std::sin(i * 0.37) * std::cos(j * 0.23) + 200 * std::sin((i + 2 * j) * 0.19) +
                    150 * std::cos((3 * i - j) * 0.11) + (seed >> 16) % 40;
        zone[i][j] = (seed >> 8) % 13 == 0 ? -9999 : 1;
      }
    if (nrows * ncols > 20000) {
      long members = 0;
      for (int i = 1; i <= nrows; ++i)
        for (int j = 1; j <= ncols; ++j) members += zone[i][j] != -9999;
      ASSERT_TRUE(ParallelWorthIt(members));
    }
    shadow::Workspace work;
    ThreadCount thread_count(1);
    std::vector<shadow::Cast> casts;
    std::vector<GridMatrix> references;
    for (double azimuth = 0.05; azimuth < 2 * pi; azimuth += 0.21) {
      for (double elevation : {0.04, 0.4}) {
        GridMatrix reference(nrows, ncols);
        reference.Fill(7);  // cells outside the domain keep what they hold
        SerialShadow(dem, zone, -9999, 25, azimuth, elevation, reference);
        casts.push_back({{azimuth, elevation}, nullptr});
        references.push_back(reference);
        for (int threads : {1, 4}) {
          thread_count.Set(threads);
          GridMatrix shade(nrows, ncols);
          shade.Fill(7);
          shadow::CastShadow(dem, zone, -9999, 25, {azimuth, elevation}, shade, work);
          // The byte form marks the same cells alike and leaves the others as they were.
          shadow::CellMask marks;
          marks.nrows = nrows;
          marks.ncols = ncols;
          marks.cells.assign(static_cast<std::size_t>(nrows + 1) * (ncols + 1), 7);
          shadow::CastShadow(dem, shadow::DomainMask(zone, -9999), -9999, 25, {azimuth, elevation}, marks, work);
          int differ = 0, bytes_differ = 0;
          for (int i = 1; i <= nrows; ++i)
            for (int j = 1; j <= ncols; ++j) {
              differ += shade[i][j] != reference[i][j];
              bytes_differ += static_cast<double>(marks.Row(i)[j]) != reference[i][j];
            }
          EXPECT_EQ(differ, 0) << nrows << " x " << ncols << ", azimuth " << azimuth << ", elevation " << elevation
                               << ", " << threads << " thread(s)";
          EXPECT_EQ(bytes_differ, 0) << "bytes, " << nrows << " x " << ncols << ", azimuth " << azimuth
                                     << ", elevation " << elevation << ", " << threads << " thread(s)";
        }
      }
    }
    // All positions cast together, into masks left full of other values: each mask is
    // written whole, the reference's marks on the domain and the outside value elsewhere.
    const shadow::CellMask domain = shadow::DomainMask(zone, -9999);
    for (int threads : {1, 4}) {
      thread_count.Set(threads);
      std::vector<shadow::CellMask> masks(casts.size());
      for (std::size_t k = 0; k < casts.size(); ++k) {
        masks[k].cells.assign(static_cast<std::size_t>(nrows + 1) * (ncols + 1), 1 + k % 2);
        casts[k].marks = &masks[k];
      }
      std::vector<shadow::Workspace> works;
      shadow::CastShadows(dem, domain, -9999, 25, casts, 9, works);
      for (std::size_t k = 0; k < casts.size(); ++k) {
        int differ = 0;
        for (int i = 1; i <= nrows; ++i)
          for (int j = 1; j <= ncols; ++j)
            differ += masks[k].Row(i)[j] != (zone[i][j] == -9999 ? 9.0 : references[k][i][j]);
        EXPECT_EQ(differ, 0) << "together, " << nrows << " x " << ncols << ", azimuth " << casts[k].sun.azimuth
                             << ", elevation " << casts[k].sun.elevation << ", " << threads << " thread(s)";
      }
    }
  }
}

TEST(ShadowMarcher, SameMarksForAnyThreadCountAndShape) {
  // A rough surface on a long thin grid and its transpose, the sun from several sides.
  for (const auto& shape : {std::pair<int, int>{7, 400}, std::pair<int, int>{400, 7}}) {
    GridMatrix dem(shape.first, shape.second), zone(shape.first, shape.second);
    zone.Fill(1);
    unsigned seed = 7;
    for (int i = 1; i <= shape.first; ++i)
      for (int j = 1; j <= shape.second; ++j) {
        seed = seed * 1103515245u + 12345u;
        dem[i][j] = (seed >> 16) % 200;
      }
    zone[3][3] = -9999;
    for (double azimuth : {0.3, 1.2, 2.0, 3.14159265359, 4.0, 5.5}) {
      GridMatrix one(shape.first, shape.second), four(shape.first, shape.second);
      shadow::Workspace work;
      ThreadCount threads(1);
      shadow::CastShadow(dem, zone, -9999, 10, {azimuth, 0.2}, one, work);
      threads.Set(4);
      shadow::CastShadow(dem, zone, -9999, 10, {azimuth, 0.2}, four, work);
      int shaded = 0;
      for (int i = 1; i <= shape.first; ++i)
        for (int j = 1; j <= shape.second; ++j) {
          ASSERT_EQ(one[i][j], four[i][j]) << azimuth;
          shaded += one[i][j] == 1.0;
        }
      EXPECT_EQ(one[3][3], 0.0) << "a cell outside the model is never marked";
      EXPECT_GT(shaded, 0) << azimuth;
    }
  }
}

TEST(ShadowMarcher, TransposedTerrainGivesTransposedShadow) {
  // Swapping rows and columns turns a sun at azimuth phi into one at 3 pi / 2 - phi; rays
  // marching across the rows become rays marching along them, with the same steps.
  const int nrows = 37, ncols = 23;
  GridMatrix dem(nrows, ncols), zone(nrows, ncols), dem_t(ncols, nrows), zone_t(ncols, nrows);
  zone.Fill(1);
  zone_t.Fill(1);
  unsigned seed = 11;
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      seed = seed * 1103515245u + 12345u;
      dem[i][j] = dem_t[j][i] = (seed >> 16) % 300;
    }
  shadow::Workspace work;
  for (double azimuth : {0.3, 0.5, 2.8, 3.6, 5.9}) {
    GridMatrix shade(nrows, ncols), shade_t(ncols, nrows);
    shadow::CastShadow(dem, zone, -9999, 10, {azimuth, 0.35}, shade, work);
    const double mirrored = std::fmod(1.5 * 3.14159265359 - azimuth + 2 * 3.14159265359, 2 * 3.14159265359);
    shadow::CastShadow(dem_t, zone_t, -9999, 10, {mirrored, 0.35}, shade_t, work);
    int shaded = 0;
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j) {
        EXPECT_EQ(shade[i][j], shade_t[j][i]) << azimuth << " at " << i << ", " << j;
        shaded += shade[i][j] == 1.0;
      }
    EXPECT_GT(shaded, 20) << azimuth;
  }
}

TEST(RadiationCorrection, ShadowedCellsGetNoRadiation) {
  // The wall of the marcher's test inside the model: cells in its shadow get factor 0,
  // with temperature correction T - 1.6094 k sigma (sigma 0.5 without sunshine grid).
  Rig r(25, 3, 10);
  for (int j = 1; j <= 3; ++j) r.dem[24][j] = 100;
  r.Add("slope_aspect", 0);
  r.Add("slope_angle", 0);
  GridMatrix& t = r.Add("temperature", 10);
  r.Control(Section(2, 1, 1));
  expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
  m.RunTimeStep(StepDate{13, 21, 12, 2004});
  const GridMatrix& f = *m.GetRadiationCorrection();
  const GridMatrix& tc = r.Grid("corr_temperature");
  const GridMatrix& shade = r.Grid("Shadow");
  int shaded = 0;
  for (int i = 1; i <= 25; ++i) {
    if (shade[i][2] == 1.0) {
      ++shaded;
      EXPECT_EQ(f[i][2], 0.0) << i;
      EXPECT_NEAR(tc[i][2], 10 - 1.6094 * 2.0 * 0.5, 1e-12) << i;
    } else {
      EXPECT_NEAR(f[i][2], 1.0, 1e-12) << i;
      EXPECT_NEAR(tc[i][2], 10.0, 1e-12) << i;
    }
  }
  // Winter noon at 47 N: the sun stands about 19.5 degrees high, the wall's shadow reaches far.
  EXPECT_GT(shaded, 5);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(shade[25][j] + shade[24][j], 0.0) << "before and on the wall";
  (void)t;
  m.DeleteModule();
}

TEST(RadiationCorrection, TemperatureOfEveryStepWithAKeptFactor) {
  // Recomputed at steps 1 and 4 (interval 3); in between the factor is kept and the
  // corrected temperature follows the temperature with the kept exposure offset.
  Rig r(1, 2);
  r.Add("slope_aspect", 180);
  GridMatrix& slope = r.Add("slope_angle", 0);
  slope[1][1] = 40;  // facing south
  GridMatrix& t = r.Add("temperature", 5);
  GridMatrix& ssd = r.Add("sunshine_duration", 0.8);
  r.Control(Section(4, 3, 2, 60, 3.0));
  expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
  const GridMatrix& f = *m.GetRadiationCorrection();
  const GridMatrix& tc = r.Grid("corr_temperature");
  m.RunTimeStep(StepDate{12, 1, 3, 2004});
  const double factor = f[1][1];
  ASSERT_GT(factor, 1.2);
  const double offset = 3.0 * 0.8 * std::log(factor);
  EXPECT_NEAR(tc[1][1], 5 + offset, 1e-12);
  EXPECT_NEAR(tc[1][2], 5.0, 1e-12) << "flat: ln 1 = 0";
  for (int step = 2; step <= 3; ++step) {
    t[1][1] = 5 + step;
    ssd[1][1] = 0.1;  // ignored until the next recomputation
    m.RunTimeStep(StepDate{12 + step - 1, 1, 3, 2004});
    EXPECT_EQ(f[1][1], factor) << step;
    EXPECT_NEAR(tc[1][1], 5 + step + offset, 1e-12) << step;
  }
  m.RunTimeStep(StepDate{15, 1, 3, 2004});
  EXPECT_NE(f[1][1], factor) << "recomputed at step 4";
  m.DeleteModule();
}

TEST(RadiationCorrection, SettingsAndTheNightTemperature) {
  {
    Rig r(2, 2);
    r.Add("slope_aspect", 0);
    r.Add("slope_angle", 0);
    r.Control(Section(1, 1, 0));
    EXPECT_EQ(CodeOf([&] { expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction")); }), 10);
    EXPECT_TRUE(Has(r.Log(), "number of splittings for [radiation_correction] is 0")) << r.Log();
  }
  {
    Rig r(2, 2);
    r.Add("slope_aspect", 0);
    r.Add("slope_angle", 0);
    r.Add("temperature", 1);
    r.Control(Section(5, 1, 2));
    expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
    EXPECT_EQ(m.ModelSettings().method, 2) << "a method outside 1..4 acts as 2";
    EXPECT_NE(r.pool[m.GridExists("corr_temperature")].data, nullptr);
    m.DeleteModule();
  }
  {
    // Off, daily steps: only the night temperature, refilled from the temperature every step.
    Rig r(2, 2);
    r.Outside(2, 2);
    GridMatrix& t = r.Add("temperature", 3);
    r.Control("[radiation_correction]\n0\n1440\n");
    expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
    EXPECT_EQ(m.GetRadiationCorrection(), nullptr);
    GridMatrix& night = r.Grid("temperature_night");
    EXPECT_EQ(night.At(2, 2), -9999);
    for (double v : {3.0, -4.5}) {
      t[1][1] = v;
      night[1][1] = 99;
      m.RunTimeStep(StepDate{24, 2, 1, 2004});
      EXPECT_EQ(night[1][1], v);
    }
    m.DeleteModule();
    EXPECT_EQ(r.pool.LowestFreeSlot(), 4) << "the night grid's slot is free again";
  }
}

TEST(RadiationCorrection, RealElevationModel) {
  // The volcano DEM (10 m cells) with the set-up's slope and aspect, at a low morning sun
  // and at noon on 21 June; 4 sub-intervals of an hourly step.
  double cellsize = 0;
  const GridMatrix volcano = ReadAscii(std::string(QUILM_TEST_DATA) + "/volcano.asc", cellsize);
  const int nrows = volcano.nrows(), ncols = volcano.ncols();
  ASSERT_GT(nrows, 10);
  Rig r(nrows, ncols, cellsize);
  r.dem = volcano;
  GridMatrix& aspect = r.Add("slope_aspect", 0);
  GridMatrix& slope = r.Add("slope_angle", 0);
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      const int w = std::max(j - 1, 1), e = std::min(j + 1, ncols), n = std::max(i - 1, 1), s = std::min(i + 1, nrows);
      const SlopeAspect sa = SlopeAndAspect((volcano[i][e] - volcano[i][w]) / ((e - w) * cellsize),
                                            (volcano[n][j] - volcano[s][j]) / ((s - n) * cellsize));
      slope[i][j] = sa.slope;
      aspect[i][j] = sa.aspect;
    }
  r.Control(Section(1, 1, 4));
  expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
  const GridMatrix& f = *m.GetRadiationCorrection();
  const GridMatrix& shade = r.Grid("Shadow");
  double share[2] = {0, 0}, mean[2] = {0, 0};
  const int hours[2] = {6, 13};
  for (int k = 0; k < 2; ++k) {
    m.RunTimeStep(StepDate{hours[k], 21, 6, 2004});
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j) {
        EXPECT_GE(f[i][j], 0.0);
        EXPECT_LE(f[i][j], 5.0);
        share[k] += shade[i][j];
        mean[k] += f[i][j];
      }
    share[k] /= nrows * ncols;
    mean[k] /= nrows * ncols;
  }
  // About 8 degrees of sun at 5.9 h: the lee of the cone lies in shadow; at noon (66 degrees) nothing does.
  EXPECT_GT(share[0], 0.02);
  EXPECT_LT(share[0], 0.5);
  EXPECT_LT(share[1], 0.005);
  EXPECT_NEAR(mean[1], 1.0, 0.1) << "at a high sun the slopes average out";
  m.DeleteModule();
}

namespace {
// Rough terrain on a 23 x 17 rig with nine holes in the domain, at 4 degrees.
void RoughTerrain(Rig& r) {
  GridMatrix& aspect = r.Add("slope_aspect", 0);
  GridMatrix& slope = r.Add("slope_angle", 0);
  r.Add("temperature", 4);
  for (int i = 1; i <= 23; ++i)
    for (int j = 1; j <= 17; ++j) {
      r.dem[i][j] = 200 * std::sin(i * 0.41) * std::cos(j * 0.29) + 7 * ((i * 31 + j * 17) % 11);
      slope[i][j] = (i * 7 + j * 3) % 35;
      aspect[i][j] = (i * 23 + j * 41) % 360;
    }
  for (int k = 0; k < 9; ++k) r.Outside(1 + (k * 7) % 23, 1 + (k * 5) % 17);
}
}  // namespace

TEST(RadiationCorrection, SubIntervalsTakenTogetherAsOneAfterTheOther) {
  // Rough terrain with holes in the domain and 19 sub-intervals (taken in groups while
  // the shadow is not written): factor, maximal radiation, corrected temperature and the
  // shadow left in the grid are those of the sub-intervals one after the other, the form
  // taken when the shadow of every sub-interval is written. Daily steps clear the shadow
  // at night as well as cast it; hourly winter steps cast long shadows in every one.
  struct Case {
    int minutes;
    StepDate first, second;
  };
  for (const Case& c :
       {Case{1440, {24, 21, 3, 2004}, {24, 22, 3, 2004}}, Case{60, {13, 21, 12, 2004}, {14, 21, 12, 2004}}}) {
    auto run = [&](int shadow_writecode) {
      Rig r(23, 17, 25);
      RoughTerrain(r);
      r.Add("sunshine_duration", 0.5)[3][4] = 0.05;  // an overcast cell
      r.Control("[radiation_correction]\n1\n" + std::to_string(c.minutes) + "\n2\ntcorr\n0\n2.0\nfactor\n0\nshadow\n" +
                std::to_string(shadow_writecode) + "\n1\n19\n");
      expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
      std::vector<GridMatrix> grids;
      for (const StepDate& d : {c.first, c.second}) {
        m.RunTimeStep(d);
        for (const char* name : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"})
          grids.push_back(r.Grid(name));
      }
      m.DeleteModule();
      return grids;
    };
    const std::vector<GridMatrix> grouped = run(0), one_by_one = run(1);
    ASSERT_EQ(grouped.size(), one_by_one.size());
    double shaded = 0;
    for (std::size_t g = 0; g < grouped.size(); ++g) {
      int differ = 0;
      for (int i = 1; i <= 23; ++i)
        for (int j = 1; j <= 17; ++j) {
          const double a = grouped[g].At(i, j), b = one_by_one[g].At(i, j);
          differ += std::memcmp(&a, &b, sizeof(double)) != 0;
          if (g % 4 == 3 && a == 1.0) ++shaded;
        }
      EXPECT_EQ(differ, 0) << c.minutes << " min, grid " << g;
    }
    if (c.minutes == 60) {
      EXPECT_GT(shaded, 10) << "the winter sun casts shadows";
    }
  }
}

TEST(RadiationCorrection, ShadowSumsOfGroupedSubIntervalsAreThoseOfEachOneWritten) {
  // A step whose shadow files are not due adds its sub-intervals' shadows to the sum in
  // the grouped pass. Each sum or mean file must hold the bytes of the run that writes
  // every sub-interval's shadow (and so takes them one by one): the run sum with no file
  // of its own, with a daily file (one by one at the day end only) and the day mean.
  // Rough terrain with holes in the domain, 19 sub-intervals (three groups), hourly
  // winter steps over midnight and a step whose sun is down.
  const auto run = [](int shadow_writecode) {
    Rig r(23, 17, 25);
    RoughTerrain(r);
    const std::vector<StepDate> steps{{15, 21, 12, 2004}, {16, 21, 12, 2004}, {24, 21, 12, 2004},
                                      {1, 22, 12, 2004},  {9, 22, 12, 2004},  {10, 22, 12, 2004}};
    r.h.settings.end = steps.back();
    r.h.settings.write_ascii = true;
    r.Control("[radiation_correction]\n1\n60\n2\ntcorr\n0\n2.0\nfactor\n0\nshadow\n" +
              std::to_string(shadow_writecode) + "\n1\n19\n");
    expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
    for (const StepDate& d : steps) m.RunTimeStep(d);
    m.DeleteModule();
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    for (const auto& e : std::filesystem::directory_iterator(r.Path(""))) {
      const std::string name = e.path().filename().string();
      if (name.rfind("shadow", 0) != 0) continue;
      std::ifstream in(e.path(), std::ios::binary);
      files.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
  };
  struct Case {
    int grouped, one_by_one;
    const char* sum;  // the sum or mean file
  };
  for (const Case& c : {Case{10, 11, "shadow.sum"}, Case{15, 12, "shadow.sum"}, Case{80, 81, "shadow_0412.21m"}}) {
    const auto grouped = run(c.grouped), one_by_one = run(c.one_by_one);
    bool sum_compared = false;
    for (const auto& [name, bytes] : grouped) {
      bool found = false;
      for (const auto& [other, other_bytes] : one_by_one)
        if (other == name) {
          found = true;
          EXPECT_EQ(bytes, other_bytes) << c.grouped << ": " << name;
        }
      EXPECT_TRUE(found) << c.grouped << ": " << name << " only in the grouped run";
      sum_compared = sum_compared || (found && name == c.sum);
    }
    EXPECT_TRUE(sum_compared) << c.grouped << ": " << c.sum;
  }
}

namespace {
// A flat 12 x 9 grid with a hill of 300 m that shades its north side in winter, its
// files written as text up to the stop.
void ShadowFileHill(Rig& r, const StepDate& stop) {
  r.Add("slope_aspect", 0);
  r.Add("slope_angle", 0);
  r.Add("temperature", 4);
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 9; ++j) r.dem[i][j] = 300 * std::exp(-0.3 * ((i - 4) * (i - 4) + (j - 5) * (j - 5)));
  r.h.settings.end = stop;
  r.h.settings.write_ascii = true;
}
}  // namespace

TEST(RadiationCorrection, ShadowFilesOfSubIntervalsAreDueByTheStepsOwnHour) {
  // The shadow of every sub-interval is written with 10 h + k in its name, but a file or
  // sum is due by the step's own date: the run sum is that of every sub-interval up to the
  // stop, written at the stop, and the daily file is that of the day's last step.
  struct Case {
    int writecode;
    std::vector<StepDate> steps;     // the last is the stop
    std::vector<std::string> dated;  // the dated files the run leaves
  };
  const std::vector<StepDate> noon{{10, 21, 12, 2004}, {11, 21, 12, 2004}, {12, 21, 12, 2004}};
  // Steps end at their hour: the day's last ends at 24.
  const std::vector<StepDate> midnight{{23, 21, 12, 2004}, {24, 21, 12, 2004}, {1, 22, 12, 2004}, {2, 22, 12, 2004}};
  for (const Case& c :
       {Case{
            12, noon, {"20041221.100", "20041221.101", "20041221.110", "20041221.111", "20041221.120", "20041221.121"}},
        Case{15, midnight, {"20041221.240", "20041221.241"}}}) {
    Rig r(12, 9, 25);
    ShadowFileHill(r, c.steps.back());
    r.Control("[radiation_correction]\n1\n60\n1\ntcorr\n0\n2.0\nfactor\n0\nshadow\n" + std::to_string(c.writecode) +
              "\n1\n2\n");
    expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
    for (const StepDate& d : c.steps) m.RunTimeStep(d);
    m.DeleteModule();
    GridMatrix sum(12, 9);
    sum.Fill(0.0);
    double cellsize = 0, shaded = 0;
    for (const std::string& stamp : c.dated) {
      ASSERT_TRUE(std::filesystem::exists(r.Path("shadow_" + stamp))) << c.writecode << ": " << stamp;
      const GridMatrix g = ReadAscii(r.Path("shadow_" + stamp), cellsize);
      for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 9; ++j) sum[i][j] += g[i][j], shaded += g[i][j];
    }
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(r.Path("")))
      files += e.path().filename().string().rfind("shadow_", 0) == 0;
    EXPECT_EQ(files, static_cast<int>(c.dated.size())) << c.writecode;
    if (c.writecode == 12) {
      EXPECT_GT(shaded, 5) << "the winter sun casts shadows";
      const GridMatrix run_sum = ReadAscii(r.Path("shadow.sum"), cellsize);
      for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 9; ++j) EXPECT_EQ(run_sum[i][j], sum[i][j]) << i << "," << j;
    }
  }
}

TEST(RadiationCorrection, ShadowDayMeanTakesEverySubIntervalOfTheDay) {
  // Hourly steps of two sub-intervals from 10 h to the day end at 24 h: every call of the
  // engine adds its sub-interval's shadow to the day's sum and counts, so the day mean
  // written at 24 h is the sum of the 30 sub-interval shadows over 30. (Were the
  // sub-interval's hour 10 h + k taken for the step's, no day would ever end: 24 is not
  // 10 h + k for k = 0 or 1.) The mean file holds six digits.
  Rig r(12, 9, 25);
  ShadowFileHill(r, StepDate{24, 21, 12, 2004});
  r.Control("[radiation_correction]\n1\n60\n1\ntcorr\n0\n2.0\nfactor\n0\nshadow\n82\n1\n2\n");
  expokorrklasse m(r.log, r.statistics, 200, r.Params("radiation_correction"));
  for (int hour = 10; hour <= 24; ++hour) m.RunTimeStep(StepDate{hour, 21, 12, 2004});
  m.DeleteModule();
  GridMatrix sum(12, 9);
  sum.Fill(0.0);
  double cellsize = 0, shaded = 0;
  for (int hour = 10; hour <= 24; ++hour)
    for (int k = 0; k < 2; ++k) {
      const std::string stamp = "shadow_20041221." + std::to_string(10 * hour + k);
      ASSERT_TRUE(std::filesystem::exists(r.Path(stamp))) << stamp;
      const GridMatrix g = ReadAscii(r.Path(stamp), cellsize);
      for (int i = 1; i <= 12; ++i)
        for (int j = 1; j <= 9; ++j) sum[i][j] += g[i][j], shaded += g[i][j];
    }
  EXPECT_GT(shaded, 5) << "the winter sun casts shadows";
  ASSERT_TRUE(std::filesystem::exists(r.Path("shadow_0412.21m")));
  const GridMatrix mean = ReadAscii(r.Path("shadow_0412.21m"), cellsize);
  for (int i = 1; i <= 12; ++i)
    for (int j = 1; j <= 9; ++j) EXPECT_NEAR(mean[i][j], sum[i][j] / 30, 1e-6) << i << "," << j;
}
