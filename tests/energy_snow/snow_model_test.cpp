// The snow model on a hand-made pool: its section, the grids it needs and provides, and
// a week of daily steps whose snow store must balance with precipitation and outflow.
#include <gtest/gtest.h>

#include <cmath>

#include "energy_snow/snow_rig.h"
#include "framework/calendar.h"

using namespace component_rig;

namespace {

TEST(SnowModel, ProvidesItsGridsInOrderEmptyInsideTheBasin) {
  SnowRig r;
  const int first = r.NextSlot();
  auto m = r.Make();
  const char* provided[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                            "days_snow",         "snow_age",           "snow_fraction",
                            "rain_fraction",     "snowcover_outflow",  "melt_from_snowcover"};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(r.pool[first + k].variable_name, provided[k]);
    const GridMatrix& g = *r.pool[first + k].data;
    EXPECT_EQ(g[1][1], 0) << provided[k];
    EXPECT_EQ(g.At(2, 3), kNodata) << provided[k];
  }
  EXPECT_EQ(m->GetSnowStorageSolid(), &r.Grid("snowstorage_solid"));
  EXPECT_TRUE(Has(r.Log(), "file snowmod, compiled at "));
  m->DeleteModule();
  EXPECT_TRUE(r.pool[first].IsFree());
}

TEST(SnowModel, RefusesBadSectionValuesAndMissingGrids) {
  struct Case {
    const char* what;
    SnowValues values;
    const char* missing_grid;
    int code;
    const char* message;
  } cases[] = {
      {"melt method 0", {0}, nullptr, 17, "Methode fuer snow_model; snow_model: the melt method must be 1, 2, 3 or 4"},
      {"melt method -3", {-3}, nullptr, 17, "the melt method must be 1, 2, 3 or 4 (above 4: as 4), not -3"},
      {"no vapour pressure for method 5", {5}, nullptr, 33, "vapor_pressure not found in memory"},
      {"a time interval of 0", {1, 1, 0, 3, 0}, nullptr, 17, "the time interval must be above 0 minutes"},
      {"negative degree-day factor",
       {1, 1, 0, -3},
       nullptr,
       17,
       "C0 fuer snow_model; snow_model: the value must not be negative"},
      {"no subbasin grid", {}, "zonegrid_soilmodel", 33, "zonegrid_soilmodel not found in memory"},
      {"no precipitation", {}, "precipitation", 33, "precipitation not found in memory"},
      {"no night temperature for daily steps", {}, "temperature_night", 33, "temperature_night not found"},
      {"no wind for method 2", {2}, "wind_speed", 33, "wind_speed not found in memory"},
      {"no vapour pressure for method 4", {4}, nullptr, 33, "vapor_pressure not found in memory"},
  };
  for (const Case& c : cases) {
    SnowRig r(c.missing_grid ? c.missing_grid : "");
    EXPECT_EQ(r.Refusal(c.values), c.code) << c.what;
    EXPECT_TRUE(Has(r.Log(), c.message)) << c.what << "\n" << r.Log();
  }
}

// Methods above 4 melt as method 4: rain on snow with the vapour-pressure grid, else the
// seasonal degree-day form; the grids of three days are the same for 4, 5 and 9.
TEST(SnowModel, MeltMethodsAboveFourMeltAsFour) {
  std::vector<std::vector<double>> first;
  double solid = 0;
  for (int method : {4, 5, 9}) {
    SnowRig r;
    r.Add("vapor_pressure", 8);
    SnowValues v;
    v.method = method;
    auto m = r.Make(v);
    r.Grid("snowstorage_solid").Fill(40);
    const double P[3] = {10, 0, 1}, T[3] = {3, 5, -2};
    for (int d = 0; d < 3; ++d) {
      r.Add("precipitation", P[d]);
      r.Add("temperature", T[d]);
      r.Add("temperature_night", T[d] - 2);
      m->RunTimeStep(StepDate{24, 1 + d, 4, 2005});
    }
    auto got = r.Snapshot({"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow"},
                          "snow_model_submodel:snow_storage_in_mm___");
    if (first.empty()) first = got, solid = r.Grid("snowstorage_solid")[1][1];
    EXPECT_EQ(got, first) << method;
    m->DeleteModule();
  }
  EXPECT_LT(solid, 30);  // it melted
}

TEST(SnowModel, AMeltThresholdAboveTheRainThresholdRaisesTheRainThreshold) {
  SnowRig r;
  SnowValues v;
  v.T0R = 0.5;
  v.T0 = 1.5;
  auto m = r.Make(v);
  // Logged as a fatal message, yet the run goes on.
  EXPECT_TRUE(Has(ReadText(r.Path("diag.xml")), "<line level=\"0\" description= \";--;   T0R (Grenztemperatur"))
      << ReadText(r.Path("diag.xml"));
  EXPECT_TRUE(Has(r.Log(), "   das kann nicht sein, es wurde T0R = T0 gesetzt !"));
  EXPECT_EQ(m->Section().physics.T0R, 1.5);
}

// A week of daily steps on a cold, then warm basin. Snow evaporation (run after the snow
// model) takes from the solid store in between, so the store written by step t is that of
// step t - 1, less its evaporation, plus the precipitation and less the outflow of step t.
TEST(SnowModel, AWeekOfDailyStepsBalances) {
  SnowRig r;
  auto m = r.Make();
  m->SetInitialised(1);
  GridMatrix& P = r.Grid("precipitation");
  GridMatrix& T = r.Grid("temperature");
  GridMatrix& Tn = r.Grid("temperature_night");
  GridMatrix& solid = r.Grid("snowstorage_solid");
  const GridMatrix& liquid = r.Grid("snowstorage_liquid");
  const GridMatrix& total = r.Grid("snow_storage_total");
  const GridMatrix& outflow = r.Grid("snowcover_outflow");
  const GridMatrix& snow = r.Grid("snow_fraction");
  const GridMatrix& rain = r.Grid("rain_fraction");
  const GridMatrix& albedo = r.Grid("albedo");
  const double precipitation[7] = {12, 20, 0, 3.3, 0, 7.7, 1};
  const double day_temperature[7] = {-4, -2, 1, 3, 6, 1.5, 8};
  const double night_temperature[7] = {-8, -6, -3, -1, 2, 0, 4};
  const double evaporation = 0.4;
  GridMatrix before(2, 3), taken(2, 3);
  for (int d = 0; d < 7; ++d) {
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) {
        if (i == 2 && j == 3) continue;
        P[i][j] = precipitation[d] * (1 + 0.1 * j);
        T[i][j] = day_temperature[d] + i - j;
        Tn[i][j] = night_temperature[d] + i - j;
      }
    m->RunTimeStep(StepDate{24, 1 + d, 1, 2005});
    double zone_sum[3] = {0, 0, 0};
    int zone_cells[3] = {0, 0, 0};
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) {
        if (i == 2 && j == 3) {
          EXPECT_EQ(total.At(i, j), kNodata);
          continue;
        }
        EXPECT_NEAR(total[i][j] - before[i][j], P[i][j] - outflow[i][j] - taken[i][j], 1e-9) << d << i << j;
        EXPECT_EQ(total[i][j], solid[i][j] + liquid[i][j]);
        EXPECT_GE(liquid[i][j], 0);
        EXPECT_LE(liquid[i][j], 0.1 * solid[i][j] + 1e-12);
        EXPECT_DOUBLE_EQ(snow[i][j] + rain[i][j], P[i][j]);
        if (total[i][j] <= 5) {
          EXPECT_EQ(albedo[i][j], (i == 1 && j == 3) || (i == 2 && j == 2) ? 0.25 : 0.2);
        }
        zone_sum[i] += P[i][j];
        ++zone_cells[i];
        // Snow evaporation of this step, taken after the snow model.
        taken[i][j] = std::min(evaporation, solid[i][j]);
        solid[i][j] -= taken[i][j];
        before[i][j] = total[i][j];
      }
    const double* p_snow = r.Published("snow_model_submodel:p_snow____");
    const double* p_rain = r.Published("snow_model_submodel:p_rain____");
    for (int z = 1; z <= 2; ++z) EXPECT_NEAR(p_snow[z] + p_rain[z], zone_sum[z] / zone_cells[z], 1e-12) << d;
  }
  // Cold days build a cover, warm days melt it.
  EXPECT_GT(r.Published("snow_model_submodel:snow_storage_in_mm___")[3], 0);
  m->FlushStatistics();
  m->DeleteModule();
  const std::string storage = ReadText(r.Path("storage.sta"));
  EXPECT_TRUE(Has(storage, "snow_model_submodel:snow_storage_in_mm___")) << storage;
  EXPECT_TRUE(Has(storage, "\n2005\t 1\t 7\t24\t")) << storage;
  EXPECT_TRUE(fs::exists(r.Path("total.asc")));
}

// Hourly steps of method 3 on 21 March, when the seasonal melt factor is its mean of
// 4 mm/(K day): the radiation correction of a slope (0.5 in the shade, 1.5 in the sun)
// scales the melt by (1 + correction) / 2.
TEST(SnowModel, SeasonalMeltOnSlopes) {
  SnowRig r;
  SnowValues v;
  v.method = 3;
  v.interval = 60;
  auto m = r.Make(v);
  GridMatrix& correction = r.Add("radiation_correction", 1);
  correction[1][1] = 0.5;
  correction[1][2] = 1.5;
  m->SetRadiationCorrection(&correction);
  r.Grid("snowstorage_solid").Fill(50);
  r.Grid("temperature").Fill(2);
  for (int hour = 1; hour <= 3; ++hour) m->RunTimeStep(StepDate{hour, 21, 3, 2005});
  const GridMatrix& solid = r.Grid("snowstorage_solid");
  const double melt = 4.0 * 2.0 / 24.0 * 3.0;  // three hours at 2 K
  EXPECT_NEAR(solid[1][1], 50 - 0.75 * melt, 1e-12);
  EXPECT_NEAR(solid[1][2], 50 - 1.25 * melt, 1e-12);
  EXPECT_NEAR(solid[1][3], 50 - melt, 1e-12);
  m->DeleteModule();
}

TEST(SnowModel, PondedLakeCellsReceiveRain) {
  SnowRig r;
  GridMatrix& lakes = r.Add("lake_codes", 0);
  lakes[1][1] = 3;
  lakes[1][2] = 3;
  GridMatrix& ponding = r.Add("ponding_storage", 0);
  ponding[1][1] = 20;  // (1, 2) is a dry lake cell
  auto m = r.Make();
  r.Control(SnowControl(SnowValues()) + "[lake_model]\n1\n");
  m->ReadLakeParameters("[lake_model]");
  r.Grid("precipitation").Fill(4);
  r.Grid("temperature").Fill(-5);
  r.Grid("temperature_night").Fill(-5);
  m->RunTimeStep(StepDate{24, 2, 1, 2005});
  EXPECT_EQ(r.Grid("rain_fraction")[1][1], 4);
  EXPECT_EQ(r.Grid("snowstorage_solid")[1][1], 0);
  EXPECT_EQ(r.Grid("snow_fraction")[1][2], 4);
  EXPECT_EQ(r.Grid("snowstorage_solid")[1][2], 4);
  m->DeleteModule();
}

// The albedo of snow-free cells comes from the land-use table: once per step for a land
// use that is the same in every cell, per cell for one whose fix points move with the
// altitude. A date it cannot evaluate (that of a run without meteorological data) is
// reported once, after the loop.
TEST(SnowModel, ALandUseAlbedoThatCannotBeEvaluatedStopsTheStep) {
  for (int size : {3, 130}) {
    Threads threads(size == 3 ? 1 : 4);
    SnowRig r("", size, size);
    auto m = r.Make();
    const int code = CodeOf([&] { m->RunTimeStep(StepDate{-9999, -9999, -9999, -9999}); });
    EXPECT_EQ(code, 150) << size;
    EXPECT_TRUE(Has(r.Log(), "snow_model: the albedo of the land use of row 1, column 1 could not be evaluated"))
        << r.Log();
  }
}

// Land use 1 is the same everywhere, land use 2 moves its fix points by 2 to 5 days per
// 100 m; the cells climb 40 m a column and 90 m a row. On every fifth day of a year the
// albedo of each snow-free cell is the table's evaluation at that cell.
const char* kAltitudeTable =
    "2\n"
    "10 meadow method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 30 120 200 300; IntercepCap = 0.3;\n"
    "  Albedo = 0.11 0.23 0.37 0.19; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n"
    "}\n"
    "20 alpine method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 60 130 210 280;\n"
    "  Albedo = 0.13 0.29 0.31 0.17; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.02 0.05 -0.03 0.04;\n"
    "}\n";

void UseAltitudeTable(SnowRig& r) {
  ControlFile f;
  f.SetText(kAltitudeTable);
  r.landuse = ReadLanduseSection(r.log(), f, 1);
  r.settings.landuse_table = r.landuse.get();
}

TEST(SnowModel, TheLandUseAlbedoIsThatOfTheCell) {
  for (int threads : {1, 4}) {
    Threads t(threads);
    SnowRig r("", 130, 130);
    UseAltitudeTable(r);
    for (int i = 1; i <= 130; ++i)
      for (int j = 1; j <= 130; ++j) {
        r.Elevation()[i][j] = 200 + 40 * (j % 9) + 90 * (i % 5);
        r.Grid("landuse1")[i][j] = (i + 2 * j) % 3 == 0 ? 2 : 1;
      }
    auto m = r.Make();
    r.Add("temperature", 5);
    r.Add("temperature_night", 5);
    const GridMatrix& albedo = r.Grid("albedo");
    const GridMatrix& zone = r.Zones();
    int checked = 0;
    for (int doy = 1; doy <= 365; doy += 5) {
      int day = doy, month = 1;
      while (day > model_calendar::MonthLength(month, 2005)) day -= model_calendar::MonthLength(month++, 2005);
      m->RunTimeStep(StepDate{24, day, month, 2005});
      for (int i = 1; i <= 130; ++i)
        for (int j = 1; j <= 130; ++j) {
          if (zone[i][j] == kNodata) continue;
          const LanduseEntry& e = r.landuse->entries[static_cast<std::size_t>(r.Grid("landuse1")[i][j])];
          ASSERT_EQ(albedo[i][j], e.GetAlbedoForDate(r.log(), day, month, 2005, 1, CellAt{i, j, r.Elevation()[i][j]}))
              << i << " " << j << " " << day << "." << month;
          ++checked;
        }
    }
    EXPECT_GT(checked, 1000000);
    m->DeleteModule();
  }
}

// A cell high enough to move a fix point of land use 2 past the year stops the step with
// the message of the first such cell in row order, for any thread count.
TEST(SnowModel, AnAltitudeThatMovesAFixPointOutOfTheYearStopsTheStep) {
  for (int threads : {1, 4}) {
    Threads t(threads);
    SnowRig r("", 130, 130);
    UseAltitudeTable(r);
    r.Grid("landuse1").Fill(2);
    r.Elevation()[77][5] = r.Elevation()[90][2] = 4000;  // 280 + 36 * 4 days
    auto m = r.Make();
    r.Add("temperature", 5);
    r.Add("temperature_night", 5);
    EXPECT_EQ(CodeOf([&] { m->RunTimeStep(StepDate{24, 1, 6, 2005}); }), 152) << threads;
    EXPECT_TRUE(Has(r.Log(), "altitude correction resulted in a Julian day of 424 for fix point 4")) << r.Log();
    EXPECT_TRUE(Has(r.Log(), "the albedo of the land use of row 77, column 5 could not be evaluated for 1.6.2005"))
        << r.Log();
    EXPECT_FALSE(Has(r.Log(), "row 90, column 2")) << r.Log();
  }
}

// A basin large enough for the row loop to run in parallel: the grids and statistics of
// three daily steps are the same for one and for four threads.
TEST(SnowModel, TheSameResultsForAnyThreadCount) {
  for (bool glacier : {false, true}) {
    std::vector<std::vector<double>> results[2];
    for (int run = 0; run < 2; ++run) {
      Threads threads(run == 0 ? 1 : 4);
      SnowRig r("", 130, 130);
      if (glacier) {
        // Ice and firn cells scattered over the basin.
        GridMatrix& ice_firn = r.Add("ice_firn", 0);
        for (int i = 1; i <= 130; ++i)
          for (int j = 1; j <= 130; ++j) ice_firn[i][j] = (i * j) % 7 == 0 ? 1 : (i + j) % 11 == 0 ? 2 : 0;
      }
      auto m = r.Make(SnowValues(), glacier ? IceFirn() : "");
      for (int d = 1; d <= 3; ++d) {
        for (int i = 1; i <= 130; ++i)
          for (int j = 1; j <= 130; ++j) {
            r.Grid("precipitation")[i][j] = (i * 7 + j * 3 + d) % 11;
            r.Grid("temperature")[i][j] = (i - j) * 0.05 + d - 2;
            r.Grid("temperature_night")[i][j] = (i - j) * 0.05 - 3;
          }
        m->RunTimeStep(StepDate{24, d, 4, 2005});
      }
      results[run] = r.Snapshot({"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "snow_age",
                                 "snowcover_outflow", "rain_fraction", "albedo"},
                                "snow_model_submodel:snow_storage_in_mm___");
      if (glacier) {
        auto melt =
            r.Snapshot({"melt_from_ice", "melt_from_firn"}, "snow_model_submodel:glacier_melt_total(firn+ice)__");
        results[run].insert(results[run].begin(), melt.begin(), melt.end());
      }
    }
    EXPECT_EQ(results[0], results[1]) << glacier;
    EXPECT_GT(results[0].back()[2], 0) << glacier;
  }
}

}  // namespace
