/*
 * Computes the radiation, day and night temperature shifts and evapotranspiration potentials of
 * single cells, and takes water from the soil store, holding no state between calls.
 * PrepareClearSky must fill the sub-steps before ClearSkyRadiation sums them. RadiationOfCell
 * relates a clear-sky value to sunshine and measured radiation. The Penman-Monteith layers are
 * linked through two references, the energy left over and the first layer's resistance, so the
 * first layer has to run first. Hamon, Wendling and Haude each stand alone and cut negative
 * results to 0.
 */
#include "energy_snow/evapotranspiration_kernels.h"

#include <algorithm>
#include <cmath>

namespace evapotranspiration {

double SatVaporPressure(double t) { return 6.1078 * std::exp(17.269 * t / (t + 237.3)); }

double BarometricPressure(double elevation, double t) {
  return kStandardPressure * std::exp(-elevation / (29.33 * t + 7991.0));
}

// Solves x*x + p*x + q = 0, with x1 below x2 when there are two roots. A negative discriminant
// leaves the result as constructed.
QuadraticRoots SolveQuadratic(double p, double q) {
  QuadraticRoots r;
  const double d = p * p / 4.0 - q;
  if (d > 0) {
    r.count = 2;
    r.x1 = -p / 2.0 - std::sqrt(d);
    r.x2 = -p / 2.0 + std::sqrt(d);
  } else if (d == 0) {
    r.count = 1;
    r.x1 = r.x2 = -p / 2.0;
  }
  return r;
}

namespace {
bool InUnit(double x) { return x >= 0.0 && x <= 1.0; }

// The larger root when it lies in 0..1, else the smaller one.
bool PickRoot(const QuadraticRoots& r, double& x0) {
  if (r.count == 2) {
    if (InUnit(r.x2)) return x0 = r.x2, true;
    if (InUnit(r.x1)) return x0 = r.x1, true;
    return false;
  }
  if (r.count == 1 && InUnit(r.x1)) return x0 = r.x1, true;
  return false;
}
}  // namespace

// The highest non-zero coefficient picks the case, which also keeps every division off zero.
// Without a cubic term the threshold is a zero of the polynomial itself: cs = {-0.2, 0.8, 0, 0}
// gives 0.25. x0 is written only when the result is none.
ThresholdFault SunshineThreshold(const std::array<double, 4>& cs, double& x0) {
  if (cs[3] != 0) {
    // A stationary point of the cubic: a root of its derivative over 3 cs3.
    if (PickRoot(SolveQuadratic(2.0 * cs[2] / (3.0 * cs[3]), cs[1] / (3.0 * cs[3])), x0)) return ThresholdFault::none;
    return ThresholdFault::no_root;
  }
  if (cs[2] != 0) {
    if (PickRoot(SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2]), x0)) return ThresholdFault::none;
    return ThresholdFault::no_root;
  }
  if (cs[1] != 0) {
    const double x = -cs[0] / cs[1];
    if (!InUnit(x)) return ThresholdFault::no_root;
    x0 = x;
    return ThresholdFault::none;
  }
  return ThresholdFault::not_a_polynomial;
}

// The cosine peaks where its day count reaches 365, about 20 December (335.5 + 10 + 19.5), so a
// positive tau1 gives the highest value in winter.
double Transmission(double tau0, double tau1, std::int64_t day, int month) {
  return tau0 + tau1 * std::cos(2.0 * kPi * ((month - 1) * 30.5 + 10.0 + static_cast<double>(day)) / 365.0);
}

void PrepareClearSky(SubSteps& steps, double tau) {
  const double log_tau = std::log(tau);
  for (int i = 0; i < steps.n; ++i) {
    const double s = steps.sine[static_cast<std::size_t>(i)];
    steps.log_tau_per_sine[static_cast<std::size_t>(i)] = s > 0 ? log_tau / s : 0.0;
  }
}

double ClearSkyRadiation(const SubSteps& steps, double pressure) {
  double sum = 0;
  const double relative_pressure = pressure / kStandardPressure;
  for (int i = 0; i < steps.n; ++i) {
    const double s = steps.sine[static_cast<std::size_t>(i)];
    // The sun at or below the horizon sends no beam (the air-mass power would blow up).
    if (s <= 0) continue;
    sum += 1367.0 * steps.hours * s * std::exp(relative_pressure * steps.log_tau_per_sine[static_cast<std::size_t>(i)]);
  }
  return sum;
}

CellRadiation RadiationOfCell(const RadiationModel& m, const CellRadiationIn& in) {
  CellRadiation r;
  if (in.has_sunshine) {
    r.s = in.sunshine;
    // Sunshine gives the radiation ratio x through the cubic a; without it, x comes from the
    // measured radiation and the cubic cs gives the sunshine, held to 0..1. The test on clear_sky
    // avoids a division by zero when no sun is up.
    r.x = Cubic(m.a, r.s);
  } else if (in.clear_sky > 0) {
    r.x = in.radiation / in.clear_sky;
    const double s = Cubic(m.cs, r.x);
    if (r.x <= m.x0 || s < 0)
      r.s = 0;
    else if (s > 1)
      r.s = 1;
    else
      r.s = s;
  }
  if (in.has_radiation) {
    // The factor acts only on the part of the radiation that grows with sunshine, not on the a[0]
    // part: a[0] 0.2, s 0.5 and factor 1.5 give 1 + 0.8 * 0.5 * 0.5 = 1.2 times the radiation.
    r.corrected = in.has_factor ? in.radiation * (1.0 + (1.0 - m.a[0]) * r.s * (in.factor - 1.0)) : in.radiation;
  } else if (in.has_factor) {
    const double s = r.s;
    r.corrected = in.clear_sky * (m.a[0] + (m.a[1] * s + m.a[2] * s * s + m.a[3] * s * s * s) * in.factor);
  } else {
    r.corrected = in.clear_sky * r.x;
  }
  r.capped = std::min(r.corrected, in.cap);
  return r;
}

// The two shifts add up to e, whatever the day share: e 10, share 0.4 and variability 0.1 give 5
// and 5.
DayNightShift DayNightTemperature(double amplitude, double elevation, double elevation_scale, double x,
                                  double day_share, double variability) {
  const double e = amplitude * std::exp(-elevation / elevation_scale) * x;
  return DayNightShift{(day_share + variability) * e, ((1.0 - day_share) - variability) * e};
}

double ElevationFactor(double elevation, double elevation_scale) { return std::exp(-elevation / elevation_scale); }

// Same result as DayNightTemperature, with the exponential taken from ElevationFactor so that it
// can be reused.
DayNightShift DayNightTemperatureOf(double amplitude, double elevation_factor, double x, double day_share,
                                    double variability) {
  const double e = amplitude * elevation_factor * x;
  return DayNightShift{(day_share + variability) * e, ((1.0 - day_share) - variability) * e};
}

namespace {
// Keeps the month in 1..12, so that the neighbours m - 1 and m + 1 stay inside the 14 entries.
// Entries 0 and 13 must therefore hold the values before January and after December.
int Month(int m) { return m < 1 ? 1 : (m > 12 ? 12 : m); }
}  // namespace

double AmplitudeOfDay(const std::array<double, 14>& t, int month, std::int64_t day, int month_length) {
  const std::size_t m = static_cast<std::size_t>(Month(month));
  const double d = static_cast<double>(day);
  if (day <= 15) return Interpolate(-15.5, t[m - 1], 15.0, t[m], d);
  return Interpolate(16.0, t[m], month_length + 15.0, t[m + 1], d);
}

// The outer support days differ slightly from those of AmplitudeOfDay, so the two are not
// interchangeable.
double HamonCoefficientOfDay(const std::array<double, 14>& t, int month, std::int64_t day, int month_length) {
  const std::size_t m = static_cast<std::size_t>(Month(month));
  const double d = static_cast<double>(day);
  if (day <= 15) return Interpolate(-15.0, t[m - 1], 15.0, t[m], d);
  return Interpolate(16.0, t[m], month_length + 16.0, t[m + 1], d);
}

double LongWaveLoss(double e, double sunshine, double a0, double share, double step_minutes, double t) {
  const double tk = t + 273.15;
  // The sunshine term runs from a0 under full cloud to 1 in full sun; a0 0.1 and sunshine 0.5 give
  // 0.55. Cutting e at 0 keeps the root defined.
  return (0.48 - 0.065 * std::sqrt(std::max(0.0, e))) * ((1.0 - a0) * sunshine + a0) * share *
         (step_minutes / 60.0 * 5.67e-8) * tk * tk * tk * tk;
}

CanopyTerms CanopyTermsOf(const PenmanLayerIn& in) {
  const double cover = in.open_water ? 0.0 : in.cover, lai = in.open_water ? 0.0 : in.lai;
  CanopyTerms t;
  // Open water has zero leaf area here, so transmitted is 1 and the layer absorbs nothing.
  t.transmitted = std::exp(-in.extinction * lai);
  t.cover_power = std::pow(0.6, lai * cover);
  t.log_height = std::log(20.0 / in.roughness);
  return t;
}

PenmanLayerOut PenmanMonteithLayer(const PenmanLayerIn& in, double& energy, double& ra1) {
  return PenmanMonteithLayer(in, CanopyTermsOf(in), SatVaporPressure(in.temperature), energy, ra1);
}

PenmanLayerOut PenmanMonteithLayer(const PenmanLayerIn& in, const CanopyTerms& terms, double saturation, double& energy,
                                   double& ra1) {
  return PenmanMonteithLayer(in, terms, AirTermsOf(in, saturation), energy, ra1);
}

AirTerms AirTermsOf(const PenmanLayerIn& in, double saturation) {
  const double t = in.temperature;
  // Air above saturation counts as saturated, so the drive cannot turn negative.
  const double deficit = std::max(0.0, saturation - in.vapour_pressure);
  const double slope = 25029.0 * std::exp(17.26 * t / (237.3 + t)) / ((237.3 + t) * (237.3 + t));
  const double gamma = 1.6158 * in.pressure / (2500.8 - 2.372 * t);
  AirTerms a;
  a.slope_ratio = slope / gamma;
  a.drive = in.share * in.step_minutes * 60.0 * 0.216876 * deficit / (t + 273.15);
  return a;
}

PenmanLayerOut PenmanMonteithLayer(const PenmanLayerIn& in, const CanopyTerms& terms, const AirTerms& air,
                                   double& energy, double& ra1) {
  double cover = in.cover, lai = in.lai, rsc = in.canopy_resistance;
  if (in.open_water) cover = lai = rsc = 0.0;

  const double q = energy;
  // With cover 0.8, transmitted 0.5 and q 100, the layer absorbs 40 and passes 60 on through
  // energy. A negative q passes on 0.
  const double absorbed = cover * q * (1.0 - terms.transmitted);
  const double rest = std::max(0.0, q - absorbed);
  energy = rest;
  const double c = air.slope_ratio;

  double ra;
  if (in.first) {
    const double wind_term = 1.0 + 0.54 * in.wind;
    // The logarithm falls to 0 at roughness 20, which would make ra 0 and the division by it fail.
    // The constant joins on closely: at roughness 2, 4.72 * ln(10) squared is about 25.
    if (in.roughness > 2.0) {
      ra = 25.0 / wind_term;
    } else {
      const double l = terms.log_height;
      ra = 4.72 * l * l / wind_term;
    }
    ra1 = ra;
  } else {
    ra = in.lai_scale * in.lai_above + ra1;
  }

  double rc;
  // Leaves guarantee a non-zero divisor in both formulas below. Leaf area 2 at cover 1 gives rsc /
  // 0.64 by day and 1 / 0.0008 = 1250 at night.
  const bool leaves = lai > 0 && cover > 0;
  if (leaves && rsc > 0)
    rc = (in.day || in.open_water) ? rsc / (1.0 - terms.cover_power) : 1.0 / (lai * cover * 0.0004);
  else if (leaves)
    rc = 0.0;
  else
    rc = rsc > 0 ? 2500.0 : 0.0;

  const double k = air.drive / ra;
  PenmanLayerOut out;
  if (in.open_water) {
    out.transpiration = (c * (absorbed + rest) + k) / (c + 1.0 + rc / ra);
    return out;
  }
  // Soil evaporation uses the energy the leaves let through, while interception and transpiration
  // are each computed from the full absorbed energy.
  if (in.bottom) out.soil = (c * rest + k) / (1.0 + c + in.soil_resistance / ra);
  out.interception = (c * absorbed + k) / (1.0 + c + in.interception_resistance / ra);
  out.transpiration = (c * absorbed + k) / (c + 1.0 + rc / ra);
  return out;
}

double Hamon(double coefficient, double sunlit_share, double t, double scale) {
  const double e = 0.1651 * coefficient * 2.0 * sunlit_share * 216.7 * SatVaporPressure(t) / (t + 273.3);
  return std::max(0.0, e) * scale;
}

double Wendling(double radiation, double albedo, double coast_factor, double t, double scale) {
  // Only the constant term is scaled to the step, so radiation must already be the step's sum.
  // Below -22 degrees the result would be negative and is cut to 0.
  const double e =
      (radiation * 0.36 * (1.1 - albedo) + 93.0 * coast_factor * scale) * (t + 22.0) / (150.0 * (t + 123.0));
  return std::max(0.0, e);
}

double Haude(double t, bool has_humidity, double humidity, double vapour_pressure, double factor, double scale) {
  const double e14 = t < 0 ? 6.11 * std::exp(22.46 * t / (t + 272.46)) : 6.11 * std::exp(17.62 * t / (t + 243.12));
  double dryness;
  if (has_humidity) {
    dryness = 1.0 - humidity;
  } else {
    const double r = vapour_pressure / e14;
    dryness = r < 0 ? 1.0 : (r > 1 ? 0.0 : 1.0 - r);
  }
  // The limit of 7 applies before scaling: an unscaled 8 with scale 0.5 gives 3.5.
  const double e = std::min(e14 * factor * dryness, 7.0);
  return std::max(0.0, e) * scale;
}

// The store is a fraction of nfk, while the potential and the return value are amounts. Potential
// 3 at relative 0.3 and nfk 100 takes 1.5 and lowers the store by 0.015. The caller passes
// relative separately: transpiration uses the store as it was before the first layer, soil
// evaporation passes 1.0 and is not throttled.
double TakeFromSoil(double potential, double relative, double nfk, double& soil_storage) {
  if (!(nfk > 0)) return 0.0;
  double taken = relative < 0.6 ? potential * relative / 0.6 : potential;
  soil_storage -= taken / nfk;
  if (soil_storage < 0) {
    // An overdrawn store is negative here, so this hands back the excess: store 0.01, nfk 100 and
    // demand 3 leave -0.02, and 3 - 2 = 1 is taken.
    taken += soil_storage * nfk;
    soil_storage = 0;
  }
  return taken;
}

}  // namespace evapotranspiration
