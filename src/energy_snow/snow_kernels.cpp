/*
 * Steps one snow cell through time: precipitation fills a solid and a liquid store, melt moves
 * water between them, and liquid the remaining snow cannot hold runs off. SnowCellStep sets the
 * order. PotentialMelt adds precipitation and refreezes, MeltAndRetain then takes the melt out,
 * and SnowCoverStep reads the finished stores for cover, age and albedo. Only the SnowCellState
 * passed by reference carries over between steps.
 */
#include "energy_snow/snow_kernels.h"

#include <algorithm>
#include <cmath>

#include "framework/solar_kernels.h"

namespace {
// One year as an angle per day, and the day of year of the seasonal mean.
constexpr double kRadiansPerDay = 0.017214206;
constexpr double kSeasonalPhaseDays = 80.0;
}  // namespace

double SnowFraction(double temperature, double T0R, double transzone) {
  if (temperature > T0R + transzone) return 0.0;
  // With T0R 0 and transzone 1, a temperature of 0.5 gives (0 + 1 - 0.5) / 2 = 0.25, a quarter
  // snow.
  if (temperature > T0R - transzone) return (T0R + transzone - temperature) / (2.0 * transzone);
  return 1.0;
}

double SeasonalFactor(double minimum, double maximum, int day, int month) {
  const double amplitude = (maximum - minimum) / 2.0;
  const double mean = minimum + amplitude;
  const double doy = solar_calendar::DayOfYear(day, month);
  return mean + amplitude * std::sin((doy - kSeasonalPhaseDays) * kRadiansPerDay);
}

double SatVaporPressureIce(double temperature) {
  return 6.1078 * std::exp(21.874 * temperature / (temperature + 265.5));
}

double PotentialMelt(const SnowParameters& p, const SnowStepContext& c, const SnowCellForcing& in, double temperature,
                     double weight, SnowCellState& state, double& snow_fraction) {
  const double P = in.precipitation;
  const double s = c.steps_per_day;
  const double T = temperature;
  snow_fraction = in.lake ? 0.0 : SnowFraction(T, p.T0R, p.transzone);
  const double water = P * weight;
  const double snow = snow_fraction * water;
  // Bad (negative) precipitation must not empty a store below zero.
  state.solid = std::max(0.0, state.solid + snow);
  state.liquid = std::max(0.0, state.liquid + (water - snow));

  if (T <= p.T0) {
    if (p.method > 2) {
      // T - p.T0 is zero or negative here, so the absolute value turns the product into an amount
      // that can freeze.
      const double F = std::fabs(p.CRFR * c.RMF * (T - p.T0) / s) * weight;
      if (state.liquid >= F) {
        state.liquid -= F;
        state.solid += F;
      } else {
        state.solid += state.liquid;
        state.liquid = 0;
      }
    }
    return 0.0;
  }
  if (state.solid <= 0) return 0.0;

  const double dT = T - p.T0;
  double M = 0;
  switch (p.method) {
    case 1:
      M = p.C0 * dT / s;
      break;
    case 2:
      M = (p.C1 + p.C2 * in.wind_speed) * dT / s;
      break;
    default:
      // P is the precipitation of the whole step, not the weighted share; with 4 steps a day the
      // limit is 2.4 / 4 = 0.6 mm.
      if (P > kRainOnSnowPerDay / s) {
        const double k = p.C1 + p.C2 * in.wind_speed;
        const double e = p.method == 3 ? SatVaporPressureIce(T) : in.vapour_pressure;
        M = 0.6 * T / s + k * T / s + (e - 6.11) * k / (0.662 * s) + 0.006 * P * T;
      } else {
        M = c.RMF * in.radiation_factor * dT / s;
      }
  }
  return std::max(0.0, M) * weight;
}

void MeltAndRetain(double m, double CWH, SnowCellState& state, SnowCellResult& r) {
  state.liquid += m;
  state.solid -= m;
  // The capacity follows from the snow left after melt: solid 10, liquid 0, m 4 and CWH 0.1 leave
  // solid 6, R 0.6 and an outflow of 3.4.
  const double R = std::max(0.0, state.solid * CWH);
  if (state.liquid > R) {
    r.outflow = state.liquid - R;
    if (m > 0) r.melt_outflow = r.outflow;
    state.liquid = R;
  }
}

void SnowCoverStep(const SnowParameters& p, const SnowStepContext& c, const SnowCellForcing& in, double f,
                   SnowCellState& state, SnowCellResult& r) {
  const double P = in.precipitation;
  r.snow = P * f;
  r.rain = P - r.snow;
  r.total = state.solid + state.liquid;
  r.snow_covered = r.total > kSnowCoverThreshold;
  r.days_snow = r.snow_covered ? 1.0 / c.steps_per_day : 0.0;

  if (in.temperature <= p.T0R + p.transzone && P > kFreshSnowThreshold && r.snow_covered)
    state.age = 0;
  else
    state.age += 1.0 / c.steps_per_day;

  if (r.snow_covered) {
    const double decay = in.temperature > 0 ? 0.05 : 0.12;
    r.snow_albedo = p.ALBsnow_min + (p.ALBsnow_max - p.ALBsnow_min) * std::exp(-decay * state.age);
  }
}

SnowCellResult SnowCellStep(const SnowParameters& p, const SnowStepContext& c, const SnowCellForcing& in,
                            SnowCellState& state) {
  SnowCellResult r;
  double f = 0;
  double M = 0;
  if (c.day_and_night) {
    // Both parts add to the same stores and their melt is taken out once, below, so the day part
    // still finds the night's snow in the solid store.
    M = PotentialMelt(p, c, in, in.temperature_night, c.dark_part, state, f);
    M += PotentialMelt(p, c, in, in.temperature, c.sunlit_part, state, f);
  } else {
    M = PotentialMelt(p, c, in, in.temperature, 1.0, state, f);
  }
  // PotentialMelt can return more than the snow present; without this cap the solid store would go
  // negative.
  MeltAndRetain(std::min(state.solid, M), p.CWH, state, r);
  // The partition of the last share (the day part of a long step).
  SnowCoverStep(p, c, in, f, state, r);
  return r;
}
