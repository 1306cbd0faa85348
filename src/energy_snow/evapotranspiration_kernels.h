#pragma once
// Arithmetic of potential and real evapotranspiration and of its radiation model.
// Pure functions: no pool, no log, no files. Temperatures in deg C, radiation in Wh/m2
// per step, vapour pressure and air pressure in hPa, wind in m/s, resistances in s/m,
// water in mm per step.
#include <array>
#include <cstdint>

namespace evapotranspiration {

constexpr double kStandardPressure = 1013.0;  // hPa
constexpr double kPi = 3.14159265359;

// Saturation vapour pressure over water, hPa.
double SatVaporPressure(double temperature);
// Air pressure at elevation z (m) from the standard pressure, hPa.
double BarometricPressure(double elevation, double temperature);
// Latent heat of vaporisation, Wh/m2 per mm of water.
inline double LatentHeat(double temperature) { return 694.67 - 0.6589 * temperature; }
// Linear interpolation between (x1, y1) and (x2, y2); y1 when x2 equals x1.
inline double Interpolate(double x1, double y1, double x2, double y2, double x) {
  return x2 == x1 ? y1 : y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

// Real roots of x^2 + p x + q = 0 (x1 <= x2).
struct QuadraticRoots {
  int count = 0;
  double x1 = 0;
  double x2 = 0;
};
QuadraticRoots SolveQuadratic(double p, double q);

// ---------------------------------------------------------------- radiation model

// Coefficients of the radiation model of the section.
struct RadiationModel {
  std::array<double, 4> a{};   // global radiation / clear sky from relative sunshine: a0 + a1 s + a2 s^2 + a3 s^3
  std::array<double, 4> cs{};  // relative sunshine from relative radiation x: CS0 + CS1 x + CS2 x^2 + CS3 x^3
  double x0 = 0;               // relative radiation below which there is no sunshine
};

enum class ThresholdFault { none, not_a_polynomial, no_root };
// The sunshine threshold x0 of the polynomial CS (a stationary point for a cubic, a zero
// otherwise), which must lie in 0..1.
ThresholdFault SunshineThreshold(const std::array<double, 4>& cs, double& x0);

inline double Cubic(const std::array<double, 4>& c, double x) { return c[0] + x * (c[1] + x * (c[2] + x * c[3])); }

// Transmission of the clear sky on a day: tau0 + tau1 cos(2 pi ((month - 1) 30.5 + 10 + day) / 365).
double Transmission(double tau0, double tau1, std::int64_t day, int month);

// The sun of the sub-steps of one step, the same for every cell: n sub-steps of `hours`,
// the sine of the sun's elevation in each, and ln(tau) / sine, so that a cell's clear-sky
// sum needs one exponential per sub-step.
struct SubSteps {
  int n = 0;
  double hours = 0;
  std::array<double, 24> sine{};
  std::array<double, 24> log_tau_per_sine{};
};
// Fills log_tau_per_sine for the transmission tau of the day.
void PrepareClearSky(SubSteps& steps, double tau);
// Clear-sky radiation of a cell at air pressure p: sum of 1367 h s_i tau^((p / 1013) / s_i);
// a sub-step with the sun at or below the horizon adds nothing.
double ClearSkyRadiation(const SubSteps& steps, double pressure);

struct CellRadiationIn {
  bool has_sunshine = false;   // relative sunshine duration is an input
  bool has_radiation = false;  // global (or net) radiation is an input
  double sunshine = 0;         // relative sunshine duration 0..1
  double radiation = 0;        // measured radiation of the step, Wh/m2
  double clear_sky = 0;        // R0 of the step, Wh/m2
  bool has_factor = false;     // a radiation-correction grid is handed over
  double factor = 1;           // the cell's radiation-correction factor
  double cap = 0;              // upper bound of the corrected radiation (1260 Wh/m2 per sunlit hour)
};
struct CellRadiation {
  double x = 0;          // relative global radiation
  double s = 0;          // relative sunshine duration
  double corrected = 0;  // G before the cap (written back to the radiation input)
  double capped = 0;     // G after the cap
};
CellRadiation RadiationOfCell(const RadiationModel& m, const CellRadiationIn& in);

// Day and night temperature of daily steps: the change of each part.
struct DayNightShift {
  double day_raise = 0;
  double night_drop = 0;
};
// amplitude of the day (K), elevation (m) over its scale (m), relative radiation x,
// day share f_day and the day's variability term v.
DayNightShift DayNightTemperature(double amplitude, double elevation, double elevation_scale, double x,
                                  double day_share, double variability);
// The same with the cell's elevation factor exp(-elevation / scale), which no step changes,
// taken once: DayNightTemperature gives what this gives with ElevationFactor.
double ElevationFactor(double elevation, double elevation_scale);
DayNightShift DayNightTemperatureOf(double amplitude, double elevation_factor, double x, double day_share,
                                    double variability);

// Value of a monthly table [0..13] (0 = December, 13 = January) on a day: the amplitude
// table uses the nodes -15.5 / 15 and 16 / len + 15, HAMON's table -15 / 15 and 16 / len + 16.
double AmplitudeOfDay(const std::array<double, 14>& table, int month, std::int64_t day, int month_length);
double HamonCoefficientOfDay(const std::array<double, 14>& table, int month, std::int64_t day, int month_length);

// ---------------------------------------------------------------- Penman-Monteith

// Net long-wave loss of a part of the step (Wh/m2): emissivity 0.48 - 0.065 sqrt(e), the
// cloud term (1 - a0) s + a0, the share f of the step and sigma T^4 over the step's hours.
double LongWaveLoss(double vapour_pressure, double sunshine, double a0, double share, double step_minutes,
                    double temperature);

struct PenmanLayerIn {
  bool day = true;          // day part (else night part)
  bool first = true;        // layer 1 of the cell
  bool bottom = true;       // the lowest layer with vegetation (gives the soil evaporation)
  bool open_water = false;  // bottom layer of a ponded lake cell
  double temperature = 0;   // of this part
  double share = 1;         // f_s or f_d
  double step_minutes = 1440;
  double pressure = 1013;
  double vapour_pressure = 0;  // actual e, hPa
  double wind = 0;
  double cover = 0;  // vegetation cover 0..1
  double lai = 0;    // leaf area index
  double canopy_resistance = 0;
  double roughness = 0.1;  // z0, m
  double interception_resistance = 0;
  double soil_resistance = 0;
  double extinction = 0.3;  // k_e
  double lai_scale = 10;    // c_Lambda
  double lai_above = 0;     // sum of the leaf area indices of the layers above
};
struct PenmanLayerOut {
  double transpiration = 0;
  double interception = 0;
  double soil = 0;
};
// Terms of a layer that depend only on its vegetation (the same on every cell of a land
// use on a day, and for both parts of the step): exp(-k_e LAI), 0.6^(LAI cover) and
// ln(20 / z0), with LAI and cover 0 for open water.
struct CanopyTerms {
  double transmitted = 1;  // exp(-k_e LAI)
  double cover_power = 1;  // 0.6^(LAI cover)
  double log_height = 0;   // ln(20 / z0)
};
CanopyTerms CanopyTermsOf(const PenmanLayerIn& in);
// One layer and one part of the step. `energy` (mm) is the available energy of this part
// on entry (layer 1: computed by the caller; lower layers: what the layer above left) and
// what remains on exit; `ra1` is the aerodynamic resistance of layer 1, set by layer 1.
PenmanLayerOut PenmanMonteithLayer(const PenmanLayerIn& in, double& energy, double& ra1);
// The same with the canopy terms of the layer and the saturation vapour pressure at the
// part's temperature given (as CanopyTermsOf and SatVaporPressure give them).
PenmanLayerOut PenmanMonteithLayer(const PenmanLayerIn& in, const CanopyTerms& terms, double saturation, double& energy,
                                   double& ra1);
// Terms of a part of the step that depend only on its air (the same in every layer of a
// cell): the slope of the saturation curve over the psychrometric constant, and the
// vapour-deficit drive share * dt * 60 * 0.216876 * (e_s - e) / T_K, which the layer
// divides by its aerodynamic resistance.
struct AirTerms {
  double slope_ratio = 0;
  double drive = 0;
};
// From the part's temperature, share, step length, pressure and vapour pressure in `in`.
AirTerms AirTermsOf(const PenmanLayerIn& in, double saturation);
// The same with the air terms of the part given (as AirTermsOf gives them).
PenmanLayerOut PenmanMonteithLayer(const PenmanLayerIn& in, const CanopyTerms& terms, const AirTerms& air,
                                   double& energy, double& ra1);

// ---------------------------------------------------------------- single-value methods
// Each gives the daily amount times `scale` = dt / 1440 (steps of a day or longer).

double Hamon(double coefficient, double sunlit_share, double temperature, double scale);
double Wendling(double radiation, double albedo, double coast_factor, double temperature, double scale);
// HAUDE with the relative humidity (has_humidity) or the vapour pressure at 14 h; at most
// 7 mm per day.
double Haude(double temperature, bool has_humidity, double humidity, double vapour_pressure, double factor,
             double scale);

// ---------------------------------------------------------------- real evapotranspiration

// Takes a potential from a store (snow or pond): what it can, the rest stays in the potential.
inline double TakeFromStore(double& store, double& potential) {
  if (potential <= store) {
    const double taken = potential;
    store -= potential;
    potential = 0;
    return taken;
  }
  const double taken = store;
  potential -= store;
  store = 0;
  return taken;
}

// Transpiration or evaporation from the soil: the potential reduced below a relative
// storage of 0.6 (pass relative 1 for no reduction), taken from the relative storage of a
// usable field capacity nfk (mm) and cut to what it holds. No usable field capacity
// (nfk <= 0): nothing is taken and the storage is unchanged.
double TakeFromSoil(double potential, double relative, double nfk, double& soil_storage);

}  // namespace evapotranspiration
