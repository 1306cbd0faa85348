// The evapotranspiration arithmetic against values computed by hand (the chains are
// written out beside the numbers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "energy_snow/evapotranspiration_kernels.h"

namespace et = evapotranspiration;

namespace {
void ExpectRel(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}
}  // namespace

// A daily step of the worked example of the FAO-56 guide (Uccle, 6 July: T = 16.9 C,
// e_a = 14.09 hPa, u2 = 2.078 m/s, Rn = 13.28 MJ/m2 = 3688.9 Wh/m2, reference ET 3.9 mm),
// as net radiation through this model's chain: Q = Rn / (694.67 - 0.6589 T) mm; the
// canopy absorbs B = V Q (1 - exp(-0.3 LAI)), the soil gets the rest; e_s at the mean
// temperature (FAO averages e_s over Tmin and Tmax); r_a = 4.72 ln(20/z0)^2 / (1 + 0.54 u)
// (FAO: 208 / u2); r_c = r_sc / (1 - 0.6^(LAI V)); transpiration and soil evaporation each
// carry the whole aerodynamic term, so their sum runs above FAO's reference value.
TEST(PenmanMonteith, DailyStepOfTheTextbookExample) {
  const double rn = 13.28e6 / 3600.0;
  const double t = 16.9;
  struct Case {
    const char* what;
    double elevation, cover, lai, canopy, roughness;
    double ra, transpiration, interception, soil;
  } cases[] = {
      // grass 0.12 m: z0 = 0.123 h, LAI = 24 h, r_sc chosen so that r_c = 70 s/m
      {"grass at 100 m", 100, 1, 2.88, 70 * (1 - std::pow(0.6, 2.88)), 0.01476, 115.67281738019744, 2.507366277863671,
       3.038611735963693, 1.9097417405261383},
      {"grass at 2000 m", 2000, 1, 2.88, 70 * (1 - std::pow(0.6, 2.88)), 0.01476, 115.67281738019744, 2.580284698895231,
       3.0503294699247756, 1.9503333987016924},
      // forest: z0 above 2 m takes r_a = 25 / (1 + 0.54 u)
      {"forest at 100 m", 100, 0.9, 6, 100, 2.5, 11.780672158030649, 3.006748379920174, 12.547414050405088,
       2.715328787521569},
  };
  for (const Case& c : cases) {
    et::PenmanLayerIn in;
    in.temperature = t;
    in.share = 1;
    in.step_minutes = 1440;
    in.pressure = et::BarometricPressure(c.elevation, t);
    in.vapour_pressure = 14.09;
    in.wind = 2.078;
    in.cover = c.cover;
    in.lai = c.lai;
    in.canopy_resistance = c.canopy;
    in.roughness = c.roughness;
    in.interception_resistance = 0;
    in.soil_resistance = 100;
    double energy = rn / et::LatentHeat(t), ra1 = 0;
    const et::PenmanLayerOut out = et::PenmanMonteithLayer(in, energy, ra1);
    ExpectRel(ra1, c.ra, c.what);
    ExpectRel(out.transpiration, c.transpiration, c.what);
    ExpectRel(out.interception, c.interception, c.what);
    ExpectRel(out.soil, c.soil, c.what);
    if (c.cover == 1) {
      // Within 20 % of the textbook's reference ET for grass (see the departures above).
      EXPECT_NEAR(out.transpiration + out.soil, 3.9, 0.2 * 3.9) << c.what;
      EXPECT_NEAR(energy, 2.274597959110756, 1e-9) << "energy left under the canopy";
    }
  }
  ExpectRel(et::BarometricPressure(100, t), 1001.1336924411129, "pressure at 100 m");
}

TEST(PenmanMonteith, NightCanopyAndLowerLayers) {
  // By night the canopy resistance is 1 / (LAI V 0.0004); a negative energy (long-wave
  // loss) gives no absorbed energy and can give a negative result.
  et::PenmanLayerIn in;
  in.day = false;
  in.temperature = 12;
  in.share = 0.4;
  in.pressure = et::BarometricPressure(100, 12);
  in.vapour_pressure = 14.09;
  in.wind = 2.078;
  in.cover = 0.9;
  in.lai = 6;
  in.canopy_resistance = 100;
  in.roughness = 2.5;
  in.soil_resistance = 100;
  double energy = -0.5, ra1 = 0;
  et::PenmanLayerOut out = et::PenmanMonteithLayer(in, energy, ra1);
  ExpectRel(out.transpiration, -0.012723816964935155, "night transpiration");
  ExpectRel(out.interception, -0.21994955585006912, "night interception");
  EXPECT_EQ(energy, 0.0);
  // A second layer: r_a = LAI_scale x leaf area above + r_a of layer 1, no soil term.
  in.first = false;
  in.bottom = false;
  in.lai_above = 2;
  in.lai_scale = 10;
  double ra = ra1;
  energy = 1.0;
  out = et::PenmanMonteithLayer(in, energy, ra);
  EXPECT_EQ(ra, ra1);
  EXPECT_EQ(out.soil, 0.0);
  // open water: all energy to the "transpiration", no canopy resistance
  in.open_water = true;
  in.bottom = true;
  in.first = true;
  energy = 1.0;
  out = et::PenmanMonteithLayer(in, energy, ra);
  EXPECT_EQ(out.interception, 0.0);
  EXPECT_EQ(out.soil, 0.0);
  EXPECT_GT(out.transpiration, 0.0);
}

namespace {
// The layer in its plain form, every term from the layer's own inputs: the reference the
// form with the part's air terms computed once for all layers must match bit for bit.
et::PenmanLayerOut PlainPenmanLayer(const et::PenmanLayerIn& in, double& energy, double& ra1) {
  double cover = in.cover, lai = in.lai, rsc = in.canopy_resistance;
  if (in.open_water) cover = lai = rsc = 0.0;
  const double t = in.temperature;
  const double deficit = std::max(0.0, et::SatVaporPressure(t) - in.vapour_pressure);
  const double q = energy;
  const double absorbed = cover * q * (1.0 - std::exp(-in.extinction * lai));
  const double rest = std::max(0.0, q - absorbed);
  energy = rest;
  const double slope = 25029.0 * std::exp(17.26 * t / (237.3 + t)) / ((237.3 + t) * (237.3 + t));
  const double gamma = 1.6158 * in.pressure / (2500.8 - 2.372 * t);
  const double c = slope / gamma;
  double ra;
  if (in.first) {
    const double l = std::log(20.0 / in.roughness);
    ra = in.roughness > 2.0 ? 25.0 / (1.0 + 0.54 * in.wind) : 4.72 * l * l / (1.0 + 0.54 * in.wind);
    ra1 = ra;
  } else {
    ra = in.lai_scale * in.lai_above + ra1;
  }
  double rc;
  const bool leaves = lai > 0 && cover > 0;
  if (leaves && rsc > 0)
    rc = (in.day || in.open_water) ? rsc / (1.0 - std::pow(0.6, lai * cover)) : 1.0 / (lai * cover * 0.0004);
  else if (leaves)
    rc = 0.0;
  else
    rc = rsc > 0 ? 2500.0 : 0.0;
  const double k = in.share * in.step_minutes * 60.0 * 0.216876 * deficit / (t + 273.15) / ra;
  et::PenmanLayerOut out;
  if (in.open_water) {
    out.transpiration = (c * (absorbed + rest) + k) / (c + 1.0 + rc / ra);
    return out;
  }
  if (in.bottom) out.soil = (c * rest + k) / (1.0 + c + in.soil_resistance / ra);
  out.interception = (c * absorbed + k) / (1.0 + c + in.interception_resistance / ra);
  out.transpiration = (c * absorbed + k) / (c + 1.0 + rc / ra);
  return out;
}
}  // namespace

TEST(PenmanMonteith, AirTermsOfAPartServeEveryLayerBitForBit) {
  struct Case {
    const char* what;
    bool day, first, bottom, open_water;
    double temperature, share, minutes, pressure, vapour, energy;
  } cases[] = {
      {"day, layer 1 over a lower one", true, true, false, false, 16.9, 0.6, 1440, 1001.13, 14.09, 3.7},
      {"night, lower bottom layer", false, false, true, false, -4.2, 0.4, 1440, 870.5, 3.1, -0.8},
      {"hourly day, single layer", true, true, true, false, 28.3, 1.0, 60, 955.0, 9.5, 0.45},
      {"open water below a canopy", true, false, true, true, 8.0, 0.5, 1440, 1013.0, 20.0, 1.2},
      {"saturated air (no deficit)", true, true, true, false, 5.0, 0.5, 1440, 990.0, 12.0, 2.0},
  };
  for (const Case& c : cases) {
    et::PenmanLayerIn in;
    in.day = c.day;
    in.first = c.first;
    in.bottom = c.bottom;
    in.open_water = c.open_water;
    in.temperature = c.temperature;
    in.share = c.share;
    in.step_minutes = c.minutes;
    in.pressure = c.pressure;
    in.vapour_pressure = c.vapour;
    in.wind = 3.3;
    in.cover = 0.8;
    in.lai = 4.5;
    in.canopy_resistance = 65;
    in.roughness = 0.7;
    in.interception_resistance = 12;
    in.soil_resistance = 150;
    in.extinction = 0.5;
    in.lai_above = 3;
    const et::AirTerms air = et::AirTermsOf(in, et::SatVaporPressure(in.temperature));
    double energy = c.energy, ra1 = 31.5, plain_energy = c.energy, plain_ra1 = 31.5;
    const et::PenmanLayerOut out = et::PenmanMonteithLayer(in, et::CanopyTermsOf(in), air, energy, ra1);
    const et::PenmanLayerOut plain = PlainPenmanLayer(in, plain_energy, plain_ra1);
    EXPECT_EQ(out.transpiration, plain.transpiration) << c.what;
    EXPECT_EQ(out.interception, plain.interception) << c.what;
    EXPECT_EQ(out.soil, plain.soil) << c.what;
    EXPECT_EQ(energy, plain_energy) << c.what;
    EXPECT_EQ(ra1, plain_ra1) << c.what;
  }
}

TEST(PenmanMonteith, LongWaveLossAndLatentHeat) {
  // (0.48 - 0.065 sqrt 14.09) (0.75 * 0.6 + 0.25) * 0.5 * 24 h * 5.67e-8 * 290.05^4
  ExpectRel(et::LongWaveLoss(14.09, 0.6, 0.25, 0.5, 1440, 16.9), 795.5866924050727, "long-wave loss");
  ExpectRel(et::LatentHeat(16.9), 683.53459, "latent heat");
}

TEST(SingleValueMethods, HamonWendlingHaude) {
  std::array<double, 14> pec{};
  for (int m = 1; m <= 12; ++m) pec[static_cast<std::size_t>(m)] = 0.1 * m;
  pec[0] = pec[12];
  pec[13] = pec[1];
  struct Case {
    int month, day;
    double coefficient;
  } table[] = {
      {7, 6, 0.67},                 // 0.6 + (6 + 15) * 0.1 / 30
      {7, 20, 0.7129032258064516},  // 0.7 + (20 - 16) * 0.1 / 31
      {1, 5, 0.4666666666666668},   // December 1.2 to January 0.1
  };
  for (const Case& c : table)
    ExpectRel(et::HamonCoefficientOfDay(pec, c.month, c.day, c.month == 2 ? 28 : 31), c.coefficient, "PEC of the day");
  // 0.1651 PEC 2 f_s 216.7 e_s(T) / (T + 273.3)
  ExpectRel(et::Hamon(0.67, 0.6, 20, 1), 2.2929719543796327, "HAMON");
  ExpectRel(et::Hamon(0.67, 0.6, 20, 3), 3 * 2.2929719543796327, "HAMON over three days");
  // (G 0.36 (1.1 - albedo) + 93 fk) (T + 22) / (150 (T + 123)); a dark day keeps the coast term
  ExpectRel(et::Wendling(5000, 0.2, 1, 15, 1), 3.0618840579710147, "WENDLING");
  ExpectRel(et::Wendling(0, 0.2, 1, 15, 1), 0.166231884057971, "WENDLING without sun");
  // e14 fh (1 - RH), capped at 7 mm per day (and per day of a longer step)
  ExpectRel(et::Haude(10, true, 0.6, 0, 0.3, 1), 1.4707548211613557, "HAUDE");
  EXPECT_EQ(et::Haude(30, true, 0.1, 0, 0.5, 1), 7.0) << "uncapped 19.0455";
  EXPECT_EQ(et::Haude(30, true, 0.1, 0, 0.5, 2), 14.0);
  ExpectRel(et::Haude(-5, false, 0, 2.0, 0.2, 1), 0.40301088594000595, "HAUDE from vapour pressure below 0 C");
  EXPECT_EQ(et::Haude(10, false, 0, 50.0, 0.3, 1), 0.0) << "supersaturated air";
}

TEST(RadiationModel, SunshineThreshold) {
  struct Case {
    std::array<double, 4> cs;
    et::ThresholdFault fault;
    double x0;
  } cases[] = {
      {{0.072, -0.808, 1.749, -0.239}, et::ThresholdFault::none, 0.2431029},  // stationary point of the cubic
      {{-0.2, 1, 0, 0}, et::ThresholdFault::none, 0.2},
      {{-0.25, 0, 1, 0}, et::ThresholdFault::none, 0.5},  // the larger zero of x^2 - 0.25
      {{0.3, 1, 0, 0}, et::ThresholdFault::no_root, 0},
      {{0.5, 0, 0, 0}, et::ThresholdFault::not_a_polynomial, 0},
  };
  for (const Case& c : cases) {
    double x0 = 0;
    EXPECT_EQ(et::SunshineThreshold(c.cs, x0), c.fault);
    if (c.fault == et::ThresholdFault::none) {
      EXPECT_NEAR(x0, c.x0, 1e-7);
    }
  }
  const et::QuadraticRoots two = et::SolveQuadratic(-3, 2), one = et::SolveQuadratic(2, 1),
                           none = et::SolveQuadratic(0, 1);
  EXPECT_EQ(two.count, 2);
  EXPECT_EQ(two.x1, 1.0);
  EXPECT_EQ(two.x2, 2.0);
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.x1, -1.0);
  EXPECT_EQ(none.count, 0);
}

TEST(RadiationModel, FromGlobalRadiationOnlyAndFromSunshineOnly) {
  et::RadiationModel m;
  m.a = {0.25, 0.5, 0.25, 0};
  m.cs = {0.072, -0.808, 1.749, -0.239};
  ASSERT_EQ(et::SunshineThreshold(m.cs, m.x0), et::ThresholdFault::none);
  struct Case {
    const char* what;
    bool sunshine_input;
    double sunshine, radiation, factor;
    bool has_factor;
    double cap, x, s, corrected, capped;
  } cases[] = {
      // global radiation only: x = RG / R0, s = CS(x) = 0.075375
      {"radiation", false, 0, 3000, 1, false, 1e9, 0.5, 0.075375, 3000, 3000},
      // corrected: RG (1 + (1 - a0) s (c - 1))
      {"radiation, factor 1.2", false, 0, 3000, 1.2, true, 1e9, 0.5, 0.075375, 3033.91875, 3033.91875},
      {"radiation below the threshold", false, 0, 1200, 1, false, 1e9, 0.2, 0, 1200, 1200},
      {"radiation above clear sky", false, 0, 7200, 1, false, 1e9, 1.2, 1, 7200, 7200},
      // sunshine only: x = a0 + a1 s + a2 s^2, G = R0 x
      {"sunshine", true, 0.6, 0, 1, false, 1e9, 0.64, 0.6, 3840, 3840},
      // corrected: R0 (a0 + (a1 s + a2 s^2) c)
      {"sunshine, factor 0.5", true, 0.6, 0, 0.5, true, 1e9, 0.64, 0.6, 2670, 2670},
      {"sunshine, capped", true, 0.6, 0, 1, false, 3000, 0.64, 0.6, 3840, 3000},
  };
  for (const Case& c : cases) {
    et::CellRadiationIn in;
    in.has_sunshine = c.sunshine_input;
    in.has_radiation = !c.sunshine_input;
    in.sunshine = c.sunshine;
    in.radiation = c.radiation;
    in.clear_sky = 6000;
    in.has_factor = c.has_factor;
    in.factor = c.factor;
    in.cap = c.cap;
    const et::CellRadiation r = et::RadiationOfCell(m, in);
    EXPECT_NEAR(r.x, c.x, 1e-12) << c.what;
    EXPECT_NEAR(r.s, c.s, 1e-12) << c.what;
    EXPECT_NEAR(r.corrected, c.corrected, 1e-9) << c.what;
    EXPECT_NEAR(r.capped, c.capped, 1e-9) << c.what;
  }
  // 1367 h sum s_i tau^((p / 1013) / s_i); a sub-step with the sun below the horizon adds nothing
  et::SubSteps steps;
  steps.n = 3;
  steps.hours = 1;
  steps.sine = {0.5, 0.8, -0.01};
  et::PrepareClearSky(steps, 0.7);
  ExpectRel(et::ClearSkyRadiation(steps, 1013), 1035.1294221439503, "clear sky");
  steps.n = 1;
  steps.hours = 2;
  ExpectRel(et::ClearSkyRadiation(steps, 800), 778.2264572998441, "clear sky at 800 hPa");
}

TEST(RadiationModel, DayAndNightTemperature) {
  std::array<double, 14> amplitude{};
  amplitude[6] = 8;
  amplitude[7] = 10;
  amplitude[8] = 12;
  ExpectRel(et::AmplitudeOfDay(amplitude, 7, 6, 31), 9.40983606557377, "amplitude on 6 July");
  ExpectRel(et::AmplitudeOfDay(amplitude, 7, 20, 31), 10.266666666666667, "amplitude on 20 July");
  // E = A exp(-z / scale) x; day + (f_day + v) E, night - ((1 - f_day) - v) E
  const et::DayNightShift d = et::DayNightTemperature(10, 500, 5000, 0.6, 0.6, 0.05);
  ExpectRel(d.day_raise, 3.528865930340242, "day");
  ExpectRel(d.night_drop, 1.9001585778755148, "night");
  // The factor taken once per cell gives the same bits as the plain form.
  struct Case {
    double amplitude, elevation, scale, x, day_share, variability;
  } cases[] = {
      {10, 500, 5000, 0.6, 0.6, 0.05}, {7.3, 2917.4, 3100, 0.137, 0.55, -0.071}, {12.1, -3.2, 4800, 1.2, 0.7, 0}};
  for (const Case& c : cases) {
    const et::DayNightShift plain =
        et::DayNightTemperature(c.amplitude, c.elevation, c.scale, c.x, c.day_share, c.variability);
    const et::DayNightShift once = et::DayNightTemperatureOf(c.amplitude, et::ElevationFactor(c.elevation, c.scale),
                                                             c.x, c.day_share, c.variability);
    EXPECT_EQ(plain.day_raise, once.day_raise) << c.elevation;
    EXPECT_EQ(plain.night_drop, once.night_drop) << c.elevation;
  }
}

TEST(RealEvapotranspiration, SoilSnowAndPond) {
  struct Case {
    const char* what;
    double potential, relative, nfk, storage, taken, storage_after;
  } cases[] = {
      {"reduced below 0.6", 2, 0.3, 100, 0.3, 1, 0.29},   {"unreduced at 0.6", 2, 0.6, 100, 0.6, 2, 0.58},
      {"cut to the storage", 50, 1, 100, 0.3, 30, 0},     {"no usable field capacity", 2, 1, 0, 0.5, 0, 0.5},
      {"negative field capacity", 2, 1, -3, 0.5, 0, 0.5},
  };
  for (const Case& c : cases) {
    double storage = c.storage;
    EXPECT_NEAR(et::TakeFromSoil(c.potential, c.relative, c.nfk, storage), c.taken, 1e-12) << c.what;
    EXPECT_NEAR(storage, c.storage_after, 1e-12) << c.what;
  }
  // 2 mm of snow, potentials 1.5 (layer 1) and 1 (soil): 2 evaporate, 0.5 of the soil potential stays
  double snow = 2, layer = 1.5, soil = 1;
  const double taken = et::TakeFromStore(snow, layer) + et::TakeFromStore(snow, soil);
  EXPECT_EQ(taken, 2.0);
  EXPECT_EQ(layer, 0.0);
  EXPECT_EQ(soil, 0.5);
  EXPECT_EQ(snow, 0.0);
}
