// The evapotranspiration model on hand-made grids: the single-value methods, the day and
// night temperature, net radiation over the two parts of a daily step, snow evaporation,
// real evapotranspiration from the soil and the pond, and glacier cells.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "energy_rig.h"
#include "energy_snow/evapotranspiration_section.h"
#include "energy_snow/etpetr.h"
#include "energy_snow/evapotranspiration_kernels.h"
#include "framework/solar_kernels.h"
#include "tables/parameter_tables.h"

using namespace energy_rig;
namespace et = evapotranspiration;

namespace {

double SunlitShare(std::int64_t day, int month, double hour, double minutes) {
  const solar::SunTimes t = solar::SunriseSunset(day, month, 47, 15, 15);
  return solar::SunshineOfStep(t, hour, 0, minutes).sunlit_fraction;
}

// The weather of a Penman-Monteith step with net radiation and the same temperature by
// day and night, and the section of such a run (no temperature amplitude).
void AddNetRadiationWeather(Rig& r, double t, double wind, double vapour, double net) {
  r.Add("temperature", t);
  r.Add("temperature_night", t);
  r.Add("wind_speed", wind);
  r.Add("albedo", 0.2);
  r.Add("vapor_pressure", vapour);
  r.Add("net_radiation", net);
  SectionValues v;
  v.method = 1;
  v.amplitude = "0 0 0 0 0 0 0 0 0 0 0 0";
  r.Control(Section(v));
}

// One layer whose vegetation grids (and wind) are all 1, albedo 0.2, humidity 0.7.
void AddUnitVegetation(Rig& r) {
  for (const char* g :
       {"landuse1", "wind_speed", "leaf_area_index1", "root_depth1", "vegetation_coverage_degree1",
        "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1", "SurfaceEvaporationResistance"})
    r.Add(g, 1);
  r.Add("albedo", 0.2);
  r.Add("air_humidity", 0.7);
}

// A multilayer land-use table of one entry with two layers.
MultilayerLanduseTable TwoLayers(double extinction, double lai_scale) {
  MultilayerLanduseTable t;
  t.entries.resize(2);
  t.entries[0].code = 1;
  t.entries[1].layer_count = 2;
  t.entries[1].k_extinct = extinction;
  t.entries[1].LAI_scale = lai_scale;
  return t;
}

// A model on the rig with lakes on, after its potential step of `day`, the potentials
// then set by hand: 2 mm of transpiration and 1 mm of soil evaporation in each of the
// first `columns` cells of row 1.
std::unique_ptr<verdunstungsmodellklasse> ModelWithHandPotentials(Rig& r, GridMatrix& snow, int columns,
                                                                  const StepDate& day) {
  SectionValues v;
  r.Control(Section(v) + "\n[lake_model]\n1\n1\n0.08\n0.001\n");
  auto m = std::make_unique<verdunstungsmodellklasse>(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  m->FetchSoilGrids();
  m->SetSnowStorageSolid(&snow);
  m->ReadLakeParameters("[lake_model]");
  m->RunPotentialEvapotranspiration(day);
  GridMatrix& pot = r.Grid("pot_transpiration1");
  GridMatrix& evap = r.Grid("potential_evaporation");
  for (int j = 1; j <= columns; ++j) {
    pot[1][j] = 2;
    evap[1][j] = 1;
  }
  return m;
}

// The real evapotranspiration's grids of the cells 1..n of row 1 against what each cell
// should hold after the step: its layer's real transpiration, soil evaporation, total,
// soil storage and pond (cells[0] is not used).
struct RealCell {
  double real, soil_evaporation, total, storage, pond;
};
void ExpectRealCells(Rig& r, const std::vector<RealCell>& cells) {
  const GridMatrix& real = r.Grid("real_transpiration1");
  const GridMatrix& total = r.Grid("real_transpiration0");
  const GridMatrix& soil_evaporation = r.Grid("real_evaporation");
  const GridMatrix& soil = r.Grid("soil_storage");
  const GridMatrix& pond = r.Grid("ponding_storage");
  for (int j = 1; j < static_cast<int>(cells.size()); ++j) {
    const RealCell& c = cells[static_cast<std::size_t>(j)];
    EXPECT_NEAR(real[1][j], c.real, 1e-12) << j;
    EXPECT_NEAR(soil_evaporation[1][j], c.soil_evaporation, 1e-12) << j;
    EXPECT_NEAR(total[1][j], c.total, 1e-12) << j;
    EXPECT_NEAR(soil[1][j], c.storage, 1e-12) << j;
    EXPECT_NEAR(pond[1][j], c.pond, 1e-12) << j;
  }
}
}  // namespace

TEST(Evapotranspiration, SingleValueMethods) {
  // HAMON with its table interpolated to 6 July, HAUDE with its cap, WENDLING from the
  // measured radiation and the albedo; one cell each, daily steps and a step of two days
  // (the daily amount twice, with the sun of the step's last day).
  const double fs = SunlitShare(6, 7, 24, 1440);
  const double e14 = 6.11 * std::exp(17.62 * 10 / 253.12);
  struct Case {
    int method, minutes;
    double temperature, humidity, radiation, expected;
  } cases[] = {
      {2, 1440, 20, 0, 0, et::Hamon(0.67, fs, 20, 1)},
      {2, 2880, 20, 0, 0, 2 * et::Hamon(0.67, SunlitShare(6, 7, 24, 2880), 20, 1)},
      {4, 1440, 30, 0.1, 0, 7.0},  // 19.05 uncapped
      {4, 2880, 30, 0.1, 0, 14.0},
      {4, 1440, 10, 0.6, 0, e14 * 0.5 * 0.4},
      {3, 1440, 15, 0, 3000, (3000 * 0.36 * 0.9 + 93) * 37 / (150.0 * 138)},
      {3, 2880, 15, 0, 3000, (3000 * 0.36 * 0.9 + 2 * 93) * 37 / (150.0 * 138)},
  };
  for (const Case& c : cases) {
    Rig r(1, 1);
    r.Add("landuse1", 1);
    r.Add(c.method == 4 ? "temperature_14" : "temperature", c.temperature);
    if (c.method == 4) r.Add("air_humidity_14", c.humidity);
    if (c.method == 3) {
      r.Add("global_radiation", c.radiation);
      r.Add("albedo", 0.2);
    }
    SectionValues v;
    v.method = c.method;
    v.minutes = c.minutes;
    r.Control(Section(v));
    verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
    m.RunPotentialEvapotranspiration(StepDate{24, 6, 7, 2004});
    EXPECT_NEAR(r.Grid("pot_transpiration0")[1][1], c.expected, 1e-9) << "method " << c.method << ", " << c.minutes;
    EXPECT_EQ(r.Grid("pot_transpiration1")[1][1], r.Grid("pot_transpiration0")[1][1]);
    EXPECT_EQ(r.Grid("potential_InterceptionEvap0")[1][1], r.Grid("pot_transpiration0")[1][1]);
    m.DeleteModule();
  }
}

TEST(Evapotranspiration, StepOfThreeDaysIsThreeTimesTheDay) {
  // Global radiation only: the clear-sky sum runs over one day's sunlit hours (at most 24
  // sub-steps) and is scaled to the step, so three days of three times the radiation give
  // the same relative sunshine and three times the potential evapotranspiration of the day.
  double etp[2] = {0, 0}, sunshine[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const int days = k == 0 ? 1 : 3;
    Rig r(1, 1);
    r.Add("temperature", 10);
    r.Add("temperature_night", 10);
    AddUnitVegetation(r);
    r.Add("global_radiation", days * 4000);
    SectionValues v;
    v.method = 1;
    v.minutes = days * 1440;
    r.Control(Section(v));
    verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
    m.RunPotentialEvapotranspiration(StepDate{24, 6, 7, 2004});
    EXPECT_EQ(r.Grid("AspectCorrectedGlobalRadiation")[1][1], days * 4000) << "below the cap";
    etp[k] = r.Grid("pot_transpiration0")[1][1];
    sunshine[k] = r.Grid("SSDTemp")[1][1];
    m.DeleteModule();
  }
  EXPECT_GT(sunshine[0], 0.05);
  EXPECT_LT(sunshine[0], 0.5);
  EXPECT_NEAR(sunshine[1], sunshine[0], 1e-12);
  EXPECT_GT(etp[0], 1.0);
  EXPECT_NEAR(etp[1], 3 * etp[0], 1e-9);
}

TEST(Evapotranspiration, DayAndNightTemperatureOfDailySteps) {
  // Penman-Monteith with sunshine and global radiation: x from the sunshine polynomial,
  // x = 0.25 + 0.5 s + 0.25 s^2; E = 6 K exp(-z / 5000) x; the day gains 0.6 E, the night loses 0.4 E.
  Rig r(1, 2);
  r.dem[1][2] = 1000;
  GridMatrix& t = r.Add("temperature", 10);
  GridMatrix& night = r.Add("temperature_night", 10);
  AddUnitVegetation(r);
  r.Add("global_radiation", 4000);
  r.Add("sunshine_duration", 0.5);
  SectionValues v;
  v.method = 1;
  r.Control(Section(v));
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  m.RunPotentialEvapotranspiration(StepDate{24, 6, 7, 2004});
  const double x = 0.25 + 0.5 * 0.5 + 0.25 * 0.25;
  for (int j = 1; j <= 2; ++j) {
    const double e = 6 * std::exp(-r.dem[1][j] / 5000) * x;
    EXPECT_NEAR(t[1][j], 10 + 0.6 * e, 1e-12) << j;
    EXPECT_NEAR(night[1][j], 10 - 0.4 * e, 1e-12) << j;
  }
  EXPECT_EQ(r.Grid("AspectCorrectedGlobalRadiation")[1][1], 4000);
  EXPECT_GT(r.Grid("pot_transpiration1")[1][1], 0);
  m.DeleteModule();
}

TEST(Evapotranspiration, NetRadiationIsUsedOnceOverDayAndNight) {
  // Bare soil (no leaves, no canopy resistance, no soil resistance), the same temperature
  // by day and night: the two parts' soil evaporation together equal one computation of
  // the whole step with the whole net radiation.
  Rig r(1, 1);
  r.dem[1][1] = 300;
  for (const char* g : {"landuse1", "root_depth1", "RoughnessLength1"}) r.Add(g, 1);
  for (const char* g : {"leaf_area_index1", "vegetation_coverage_degree1", "SurfaceCanopyResistance1",
                        "SurfaceIntercepResistance1", "SurfaceEvaporationResistance"})
    r.Add(g, 0);
  AddNetRadiationWeather(r, 16.9, 2.078, 14.09, 3688.9);
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  EXPECT_EQ(m.InputSet(), 4 + 16 + 64 + 128);
  m.RunPotentialEvapotranspiration(StepDate{24, 6, 7, 2004});
  et::PenmanLayerIn in;
  in.temperature = 16.9;
  in.share = 1;
  in.pressure = et::BarometricPressure(300, 16.9);
  in.vapour_pressure = 14.09;
  in.wind = 2.078;
  in.roughness = 1;
  double energy = 3688.9 / et::LatentHeat(16.9), ra = 0;
  const et::PenmanLayerOut whole = et::PenmanMonteithLayer(in, energy, ra);
  EXPECT_NEAR(r.Grid("potential_evaporation")[1][1], whole.soil, 1e-9);
  EXPECT_NEAR(r.Grid("pot_transpiration0")[1][1], r.Grid("pot_transpiration1")[1][1] + whole.soil, 1e-9);
  m.DeleteModule();
}

TEST(Evapotranspiration, SnowSoilPondAndGlacier) {
  // Five cells: soil storage 0.3 (reduced), 0.9 (unreduced), no usable field capacity, a
  // ponded lake cell, and a glacier cell under 2 mm of snow. HAMON steps; the potentials
  // are set by hand between the potential step and the snow evaporation.
  Rig r(1, 5);
  r.Add("landuse1", 1);
  r.Add("temperature", 10);
  GridMatrix& soil = r.Add("soil_storage", 0.3);
  soil[1][2] = 0.9;
  soil[1][3] = 0.5;
  GridMatrix& nfk = r.Add("available_soil_moisture", 100);
  nfk[1][3] = 0;
  GridMatrix& lakes = r.Add("lake_codes", -9999);
  lakes[1][4] = 7;
  GridMatrix& pond = r.Add("ponding_storage", 0);
  pond[1][4] = 5;
  GridMatrix& glacier = r.Add("GlacierizedCells", 0);
  glacier[1][5] = 1;
  GridMatrix snow(1, 5);
  snow[1][5] = 2;
  const StepDate day{24, 6, 7, 2004};
  const std::unique_ptr<verdunstungsmodellklasse> model = ModelWithHandPotentials(r, snow, 5, day);
  verdunstungsmodellklasse& m = *model;
  GridMatrix& pot = r.Grid("pot_transpiration1");
  GridMatrix& evap = r.Grid("potential_evaporation");
  pot[1][5] = 1.5;
  m.RunSnowEvaporation(day);
  EXPECT_EQ(r.Grid("snow_evaporation")[1][5], 2.0);
  EXPECT_EQ(pot[1][5], 0.0);
  EXPECT_EQ(evap[1][5], 0.5);
  EXPECT_EQ(snow[1][5], 0.0);
  m.RunRealEvapotranspiration(day);
  ExpectRealCells(r, {{},
                      {1, 1, 2, 0.28, 0},  // 2 x 0.3 / 0.6; storage 0.3 - 0.01 - 0.01
                      {2, 1, 3, 0.87, 0},
                      {0, 0, 0, 0.5, 0},    // no usable field capacity: nothing from the soil
                      {2, 0, 2, 0.3, 3},    // from the pond: 5 - 2 mm left, the soil untouched
                      {0, 0, 2, 0.3, 0}});  // glacier: the snow evaporation alone
  m.DeleteModule();
}

TEST(Evapotranspiration, LakeCellsEvaporateFromTheirPondsAlone) {
  // A lake cell's water is the lake's: a pond of 0.5 mm gives what it holds, a dry lake
  // cell nothing, and neither takes from its soil (which the soil model keeps full) nor
  // has a soil evaporation. A land cell beside them takes its potentials from the soil.
  Rig r(1, 3);
  r.Add("landuse1", 1);
  r.Add("temperature", 10);
  r.Add("soil_storage", 0.9);
  r.Add("available_soil_moisture", 100);
  GridMatrix& lakes = r.Add("lake_codes", 7);
  lakes[1][3] = -9999;
  GridMatrix& pond = r.Add("ponding_storage", 0);
  pond[1][1] = 0.5;
  GridMatrix snow(1, 3);
  const StepDate day{24, 6, 7, 2004};
  const std::unique_ptr<verdunstungsmodellklasse> model = ModelWithHandPotentials(r, snow, 3, day);
  verdunstungsmodellklasse& m = *model;
  m.RunSnowEvaporation(day);
  m.RunRealEvapotranspiration(day);
  ExpectRealCells(r, {{},
                      {0.5, 0, 0.5, 0.9, 0},  // the pond's 0.5 mm, the soil untouched
                      {0, 0, 0, 0.9, 0},      // a dry lake cell
                      {2, 1, 3, 0.87, 0}});   // land: 0.9 - 0.02 - 0.01
  m.DeleteModule();
}

TEST(Evapotranspiration, RealGridsStartEachStepAtZero) {
  // Two HAMON steps on two cells with 1 mm of each potential in the first: cell 1 takes
  // it from the soil, cell 2 half its transpiration from 0.5 mm of snow. In the second
  // there is no potential left and no snow in cell 2, and cell 1 has become glacier:
  // what the first step took must remain in no grid.
  Rig r(1, 2);
  r.Add("landuse1", 1);
  r.Add("temperature", 10);
  GridMatrix& soil = r.Add("soil_storage", 0.9);
  r.Add("available_soil_moisture", 100);
  GridMatrix& glacier = r.Add("GlacierizedCells", 0);
  GridMatrix snow(1, 2);
  SectionValues v;
  r.Control(Section(v));
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  m.FetchSoilGrids();
  m.SetSnowStorageSolid(&snow);
  GridMatrix& pot = r.Grid("pot_transpiration1");
  GridMatrix& evap = r.Grid("potential_evaporation");
  const GridMatrix& real = r.Grid("real_transpiration1");
  const GridMatrix& total = r.Grid("real_transpiration0");
  const GridMatrix& soil_evaporation = r.Grid("real_evaporation");
  const GridMatrix& snow_evaporation = r.Grid("snow_evaporation");
  const StepDate day{24, 6, 7, 2004};
  auto step = [&](double potential) {
    m.RunPotentialEvapotranspiration(day);
    for (int j = 1; j <= 2; ++j) pot[1][j] = evap[1][j] = potential;
    m.RunSnowEvaporation(day);
    m.RunRealEvapotranspiration(day);
  };
  struct Expected {
    double real, soil_evaporation, snow_evaporation, total, storage;
  };
  auto check = [&](const char* when, const Expected(&cells)[3]) {
    for (int j = 1; j <= 2; ++j) {
      EXPECT_NEAR(real[1][j], cells[j].real, 1e-12) << when << j;
      EXPECT_NEAR(soil_evaporation[1][j], cells[j].soil_evaporation, 1e-12) << when << j;
      EXPECT_NEAR(snow_evaporation[1][j], cells[j].snow_evaporation, 1e-12) << when << j;
      EXPECT_NEAR(total[1][j], cells[j].total, 1e-12) << when << j;
      EXPECT_NEAR(soil[1][j], cells[j].storage, 1e-12) << when << j;
    }
  };
  snow[1][2] = 0.5;
  step(1);
  check("first step, cell ", {{}, {1, 1, 0, 2, 0.88}, {0.5, 1, 0.5, 2, 0.885}});
  glacier[1][1] = 1;
  step(0);
  check("second step, cell ", {{}, {0, 0, 0, 0, 0.88}, {0, 0, 0, 0, 0.885}});
  m.DeleteModule();
}

TEST(Evapotranspiration, PolarNight) {
  // At 80 N in December the sun never rises: WENDLING keeps only its coast term, and the
  // radiation model gives no radiation (the step counts as night).
  Rig r(1, 1);
  r.h.settings.latitude = 80;
  r.Add("landuse1", 1);
  r.Add("temperature", -10);
  r.Add("global_radiation", 50);
  r.Add("albedo", 0.8);
  SectionValues v;
  v.method = 3;
  r.Control(Section(v));
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  m.RunPotentialEvapotranspiration(StepDate{24, 21, 12, 2004});
  EXPECT_EQ(r.Grid("AspectCorrectedGlobalRadiation")[1][1], 0.0);
  EXPECT_NEAR(r.Grid("pot_transpiration0")[1][1], 93.0 * (-10 + 22) / (150.0 * (-10 + 123)), 1e-12);
  m.DeleteModule();
}

TEST(Evapotranspiration, PoolTooFullForTheGridsOfALayer) {
  struct Case {
    int free_slot;
    const char* text;
  } cases[] = {{998, "no free ghrid left of 1000!"}, {999, "no free grid left of 1000!"}, {0, "no free grid left1000"}};
  for (const Case& c : cases) {
    Rig r(1, 1);
    r.Add("landuse1", 1);
    r.Add("temperature", 10);
    GridMatrix filler(1, 1);
    const int last = c.free_slot == 0 ? GridPool::kLastUsable : c.free_slot - 1;
    for (int i = r.pool.LowestFreeSlot(); i <= last; ++i) {
      r.pool[i].data = &filler;
      r.pool[i].variable_name = "filler" + std::to_string(i);
    }
    r.Control(Section(SectionValues{}));
    EXPECT_EQ(CodeOf([&] { verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration")); }),
              12);
    EXPECT_TRUE(Has(r.Log(), c.text)) << r.Log();
  }
}

TEST(Evapotranspiration, SingleValueMethodsNeedOneLayer) {
  Rig r(1, 1);
  MultilayerLanduseTable layers = TwoLayers(0.3, 10);
  r.h.settings.multilayer_table = &layers;
  r.Control(Section(SectionValues{}));  // HAMON, daily
  EXPECT_EQ(CodeOf([&] { verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration")); }), 44);
  EXPECT_TRUE(Has(r.Log(), "for unlayered Vegetation. Actual parameters: method: 2, number of layers: 2")) << r.Log();
}

TEST(Evapotranspiration, TwoLayersShareTheEnergyAndTheResistance) {
  // Trees over grass with net radiation: the lower layer sees only the energy the upper
  // one left and r_a = LAI_scale x LAI(1) + r_a(1); k_extinct and LAI_scale come from the
  // multilayer entry that "landuse" holds at the cell.
  Rig r(1, 1);
  MultilayerLanduseTable layers = TwoLayers(0.5, 4);
  r.h.settings.multilayer_table = &layers;
  const double lai[3] = {0, 3, 2}, cover[3] = {0, 0.8, 1}, rsc[3] = {0, 120, 60}, z0[3] = {0, 1.5, 0.02};
  r.Add("landuse", 1);
  for (int k = 1; k <= 2; ++k) {
    const std::string n = std::to_string(k);
    r.Add("landuse" + n, 1);
    r.Add("leaf_area_index" + n, lai[k]);
    r.Add("root_depth" + n, 1);
    r.Add("vegetation_coverage_degree" + n, cover[k]);
    r.Add("SurfaceCanopyResistance" + n, rsc[k]);
    r.Add("SurfaceIntercepResistance" + n, 5);
    r.Add("RoughnessLength" + n, z0[k]);
  }
  r.Add("SurfaceEvaporationResistance", 150);
  AddNetRadiationWeather(r, 18, 3, 12, 3000);
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  ASSERT_EQ(m.LayerCount(), 2);
  m.RunPotentialEvapotranspiration(StepDate{24, 6, 7, 2004});

  const solar::SunTimes sun = solar::SunriseSunset(6, 7, 47, 15, 15);
  const solar::SunshineResult share = solar::SunshineOfStep(sun, 24, 0, 1440);
  double transpiration[3] = {0, 0, 0}, soil = 0;
  double ra1 = 0;
  for (int part = 0; part < 2; ++part) {
    et::PenmanLayerIn in;
    in.day = part == 1;
    in.share = in.day ? share.sunlit_fraction : share.dark_fraction;
    in.temperature = 18;
    in.pressure = et::BarometricPressure(0, 18);
    in.vapour_pressure = 12;
    in.wind = 3;
    in.extinction = 0.5;
    in.lai_scale = 4;
    in.interception_resistance = 5;
    in.soil_resistance = 150;
    double energy = in.share * 3000 / et::LatentHeat(18);
    for (int k = 1; k <= 2; ++k) {
      in.first = k == 1;
      in.bottom = k == 2;
      in.lai = lai[k];
      in.cover = cover[k];
      in.canopy_resistance = rsc[k];
      in.roughness = z0[k];
      in.lai_above = k == 2 ? lai[1] : 0;
      const et::PenmanLayerOut out = et::PenmanMonteithLayer(in, energy, ra1);
      transpiration[k] += out.transpiration;
      soil += out.soil;
    }
  }
  EXPECT_NEAR(r.Grid("pot_transpiration1")[1][1], std::max(0.0, transpiration[1]), 1e-12);
  EXPECT_NEAR(r.Grid("pot_transpiration2")[1][1], std::max(0.0, transpiration[2]), 1e-12);
  EXPECT_NEAR(r.Grid("potential_evaporation")[1][1], soil, 1e-12);
  EXPECT_NEAR(r.Grid("pot_transpiration0")[1][1],
              std::max(0.0, transpiration[1]) + std::max(0.0, transpiration[2]) + soil, 1e-12);
  m.DeleteModule();
}

TEST(Evapotranspiration, GlacierShareWeighsTheStatistics) {
  // Two cells evaporating 1 mm from the soil, the first 40 % glacier: it enters the
  // soil-evaporation and total statistics with 1 at weight 0.6 and 0 at weight 0.4, so the
  // basin mean is (0.6 + 1) / 2 = 0.8.
  Rig r(1, 2);
  r.Add("landuse1", 1);
  r.Add("temperature", 10);
  r.Add("soil_storage", 0.9);
  r.Add("available_soil_moisture", 100);
  r.Add("GlacierizedCells", 0)[1][1] = 0.4;
  std::string section = Replace(Section(SectionValues{}), "evar.txt 0", "evar.txt 1001");
  r.Control(Replace(section, "etr.txt 0", "etr.txt 1001"));
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  m.FetchSoilGrids();
  const StepDate day{24, 6, 7, 2004};
  m.RunPotentialEvapotranspiration(day);
  for (int j = 1; j <= 2; ++j) {
    r.Grid("pot_transpiration1")[1][j] = 0;
    r.Grid("potential_evaporation")[1][j] = 1;
  }
  m.RunRealEvapotranspiration(day);
  m.DeleteModule();
  for (const char* file : {"evar.txt", "etr.txt"}) {
    const std::string table = ReadText(r.Path(file));
    EXPECT_TRUE(Has(table, "2004\t 7\t 6\t24\t0.80000\n")) << file << "\n" << table;
  }
}

TEST(Evapotranspiration, PotentialStatisticsOfEveryFileAreTheMeansOfTheirGrids) {
  // One layer: the potential files go side by side four at a time, the last two (the
  // evaporation and the corrected radiation) apart. Three cells of different
  // temperatures, the last without a land use in layer 1: there the layer's files count 0.
  Rig r(1, 3);
  GridMatrix& landuse = r.Add("landuse1", 1);
  landuse[1][3] = -9999;
  GridMatrix& temperature = r.Add("temperature", 10);
  temperature[1][2] = 15;
  temperature[1][3] = 20;
  r.Add("soil_storage", 0.9);
  r.Add("available_soil_moisture", 100);
  std::string section = Section(SectionValues{});
  for (const char* file : {"etp.txt", "eip.txt", "evap.txt", "rgex.txt"})
    section = Replace(section, std::string(file) + " 0", std::string(file) + " 1001");
  r.Control(section);
  verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
  ASSERT_EQ(m.LayerCount(), 1);
  m.RunPotentialEvapotranspiration(StepDate{24, 6, 7, 2004});
  struct File {
    const char* name;
    const char* grid;
    bool layered;
    int decimals;
  } const files[] = {
      {"etp.txt", "pot_transpiration0", false, 5},          {"etp_Layer_1.txt", "pot_transpiration1", true, 5},
      {"eip.txt", "potential_InterceptionEvap0", false, 5}, {"eip_Layer_1.txt", "potential_InterceptionEvap1", true, 5},
      {"evap.txt", "potential_evaporation", false, 5},      {"rgex.txt", "AspectCorrectedGlobalRadiation", false, 2}};
  std::vector<std::string> expected;
  for (const File& f : files) {
    const GridMatrix& g = r.Grid(f.grid);
    double sum = 0;
    for (int j = 1; j <= 3; ++j) sum += f.layered && landuse[1][j] == -9999 ? 0.0 : g[1][j];
    char row[128];
    std::snprintf(row, sizeof row, "2004\t 7\t 6\t24\t%.*f\n", f.decimals, sum / 3);
    expected.push_back(row);
  }
  m.DeleteModule();
  for (std::size_t k = 0; k < std::size(files); ++k) {
    const std::string table = ReadText(r.Path(files[k].name));
    EXPECT_TRUE(Has(table, expected[k])) << files[k].name << ": " << expected[k] << "\n" << table;
  }
}

// The exit code of constructing the model from `control` on one cell with unit
// vegetation and constant meteorology (0: it was built); `log` gets the run's log.
namespace {
int EvapotranspirationConstructionCode(const std::string& control, std::string& log) {
  Rig r(1, 1);
  AddUnitVegetation(r);
  for (const char* g : {"temperature", "temperature_14", "temperature_night", "air_humidity_14"}) r.Add(g, 0.5);
  r.Add("global_radiation", 3000);
  r.Control(control);
  const int code = CodeOf([&] {
    verdunstungsmodellklasse m(r.log, r.statistics, 200, r.Params("evapotranspiration"));
    m.DeleteModule();
  });
  log = r.Log();
  return code;
}
}  // namespace

TEST(Evapotranspiration, ElevationScaleAndTransmissionOnlyWhereUsed) {
  // The elevation scale serves the day and night temperature of Penman-Monteith on steps
  // longer than 720 minutes, the transmission the clear-sky radiation of Penman-Monteith
  // (WENDLING on the measured radiation of this rig, without a radiation correction,
  // does not use it): elsewhere 0 0 there does not stop the run.
  struct Case {
    int method, minutes;
    const char* scale;
    const char* tau;
    int code;
  } cases[] = {
      {2, 1440, "0", "0 0", 0},      {4, 1440, "0", "0 0", 0},       {4, 2880, "nan", "nan nan", 0},
      {3, 1440, "0", "0.7 0.05", 0}, {3, 1440, "5000", "0 0", 0},    {1, 720, "0", "0.7 0.05", 0},
      {1, 60, "-1", "0.7 0.05", 0},  {1, 1440, "0", "0.7 0.05", 10}, {1, 1440, "nan", "0.7 0.05", 10},
      {1, 720, "5000", "1.5 0", 10}, {1, 60, "0", "nan 0", 10},      {2, 1440, "5000", "0.7 0.05", 0},
  };
  for (const Case& c : cases) {
    SectionValues v;
    v.method = c.method;
    v.minutes = c.minutes;
    v.scale = c.scale;
    v.tau = c.tau;
    std::string log;
    EXPECT_EQ(EvapotranspirationConstructionCode(Section(v), log), c.code)
        << "method " << c.method << ", " << c.minutes << " minutes, scale " << c.scale << ", tau " << c.tau << "\n"
        << log;
  }
}

TEST(Evapotranspiration, EachMethodsTableMustHoldNumbers) {
  // PEC serves HAMON, fh HAUDE and fk WENDLING: there a value that is not a number, is
  // infinite or too large for a finite result stops with code 10; elsewhere it is unused.
  const std::string twelve_nan = "nan 1 1 1 1 1 1 1 1 1 1 1", twelve_big = "1 1 1 1 1 1 1 1 1 1 1 1e308";
  struct Case {
    int method;
    std::string pec, fh, fk;
    int code;
  } cases[] = {
      {2, twelve_nan, "", "", 10}, {2, twelve_big, "", "", 10},   {4, "", "1 1 1 1 inf 1 1 1 1 1 1 1", "", 10},
      {4, "", twelve_nan, "", 10}, {4, "", twelve_big, "", 0},    {3, "", "", "nan", 10},
      {3, "", "", "-1e308", 10},   {2, "", twelve_nan, "nan", 0}, {1, twelve_nan, twelve_nan, "inf", 0},
  };
  for (const Case& c : cases) {
    SectionValues v;
    v.method = c.method;
    if (!c.pec.empty()) v.pec = c.pec;
    if (!c.fh.empty()) v.fh = c.fh;
    std::string text = Section(v);
    if (!c.fk.empty()) text = Replace(text, "\n1.0   # fk\n", "\n" + c.fk + "   # fk\n");
    std::string log;
    EXPECT_EQ(EvapotranspirationConstructionCode(text, log), c.code)
        << "method " << c.method << ": " << c.pec << " / " << c.fh << " / " << c.fk << "\n"
        << log;
  }
}
