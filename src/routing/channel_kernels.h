#pragma once
// Hydraulics and routing arithmetic of one channel: the water level-discharge table of a
// rectangular main channel with flood plains, the level look-up, and the translation and
// retention of one sub-channel in one time step. Pure functions: no pool, log or file.
#include <cmath>
#include <cstdint>
#include <vector>

// The ten channel values in the order of a routing description, after the defaults.
struct ChannelValues {
  double k_main = 0.01;        // storage constant of the main channel [h]
  double k_flood = 0.01;       // storage constant of the flood plain [h]
  double width_main = 0.1;     // Bm [m]
  double width_flood = 0.1;    // Bf [m]
  double depth_main = 0.1;     // Dm [m]
  double manning_main = 1.0;   // Mm [m^(1/3)/s]
  double manning_flood = 1.0;  // Mf [m^(1/3)/s]
  double root_slope = 0.0316;  // square root of the slope I
  double length = 1.0;         // channel length [m]
  double area = 0.000001;      // catchment area [km2]
};
// Values not greater than 0 take the defaults; the slope (value 8) is stored as its root.
ChannelValues ChannelValuesWithDefaults(const double raw[10]);

struct LevelTableSettings {
  double qmin = 0;       // l/s/km2
  double qmax = 0;       // l/s/km2
  double intervals = 0;  // number of discharge intervals n (levels: (int)n + 1)
  int K = 1;             // time sub-intervals per step
  double dt = 0;         // step length [min]
};

// What stands in the way of a meaningful table (logarithms of non-positive values,
// divisions by zero), or kOk.
enum class LevelTableProblem { kOk, kQmin, kQmax, kIntervals, kSubIntervals, kTimeStep };
LevelTableProblem CheckLevelTableSettings(const LevelTableSettings& s);

struct LevelRow {
  double specific = 0;           // l/s/km2
  double depth_mm = 0;           // mm per step
  double discharge = 0;          // m3/s
  double v = 0, vm = 0, vf = 0;  // mean, main channel, flood plain [m/s]
  double travel = 0;             // h
  double Rm = 0, Rf = 0;         // hydraulic radii [m]
  double dm = 0, df = 0;         // depths [m]
  double flood_share = 0;        // Qf / (Qm + Qf)
  int delay = 0;                 // sub-intervals of translation in one sub-channel
};

struct LevelDischargeTable {
  std::vector<LevelRow> rows;  // levels 1..L (entry 0 unused)
  int levels = 0;              // L
  double lambda = 0;           // logarithmic level step
  double qmin = 0;
  double intervals = 0;
  double subchannels = 1;             // S
  int max_delay = 0;                  // D
  std::int64_t storage_elements = 0;  // (K + D) * S, without the K intake elements
  bool finite_velocities = true;      // every level has a mean velocity > 0
  // Largest discharge [mm per step] of each level 1..L, for the look-up of the step.
  std::vector<double> upper_mm;
  double dt = 0;  // step length [min] of the bounds; 0: a table without the logarithm's levels
};

// Largest sub-channel count and storage-element count a channel may have.
constexpr double kMaxChannelElements = 1e6;

// Iterates the Manning-Strickler velocity of a rectangular section for the discharge Q
// [m3/s] in a width B [m]; h and R receive depth and hydraulic radius. The exponent is
// 0.66667 as calibrated, not 2/3.
double SolveManningVelocity(double Q, double B, double& h, double& R, double& v, double M, double root_slope,
                            double tolerance, int max_evaluations);

// Smallest sub-channel count S for which the travel times [h] of the lowest and the
// highest level differ by at most one step [min] per sub-channel (counting stops past
// kMaxChannelElements).
double SubChannelCount(double t1, double tL, double dt);
// Sub-intervals of translation in one sub-channel: t / S / dt * 60 * K, truncated.
int TranslationDelay(double travel, double S, double dt, int K);

// The table of a channel. Stops counting sub-channels beyond kMaxChannelElements (the
// caller refuses such a channel: subchannels then exceeds the bound).
LevelDischargeTable BuildLevelDischargeTable(const ChannelValues& c, const LevelTableSettings& s);

// Level 1..L of a discharge in mm per step: ceil(ln(x / qmin) / lambda), x the discharge
// in l/s/km2 (at least 1e-7), limited to 1..(int)(n + 1). One logarithm.
int DischargeLevel(const LevelDischargeTable& t, double dt, double q_mm);
// The same level found among the stored level bounds, without a logarithm (the step's
// look-up). The bounds are DischargeLevel's switching points only to rounding, so a
// discharge within a relative 1e-9 of one takes DischargeLevel's logarithm: the level,
// and with it the delay of the translation, is then DischargeLevel's to the bit.
inline bool NearLevelBound(double q_mm, double bound) {
  return bound < HUGE_VAL && std::fabs(q_mm - bound) <= 1e-9 * bound;
}
inline int LookUpLevel(const LevelDischargeTable& t, double q_mm) {
  int lo = 1, hi = t.levels;  // the first level whose bound is not below q
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (q_mm <= t.upper_mm[static_cast<std::size_t>(mid)])
      hi = mid;
    else
      lo = mid + 1;
  }
  if (t.dt > 0 && t.lambda > 0 &&
      (NearLevelBound(q_mm, t.upper_mm[static_cast<std::size_t>(lo)]) ||
       (lo > 1 && NearLevelBound(q_mm, t.upper_mm[static_cast<std::size_t>(lo - 1)]))))
    return DischargeLevel(t, t.dt, q_mm);
  return lo;
}

// Recession of a linear storage of constant k [h] over the given hours: exp(-hours / k).
double RecessionFactor(double k, double hours);

// One sub-channel of a channel with K sub-intervals and segment length G = K + D.
// O: the channel's storage elements (1-based, (K+D)*S + K + 1 entries); its segment is
// elements M*G+1 .. M*G+G, its intake the K elements after them.
// The main channel and the flood plain are two linear storages side by side: each keeps
// its own outflow, so that the water a part took in leaves that part, whatever the two
// storage constants and however the flood-plain share changes between steps.
struct SubChannelState {
  int last_filled = 0;              // absolute element index
  double previous_share = 0;        // qvzuq: flood-plain share of the previous step
  double* outflow = nullptr;        // Qaus[1..K]: outflow per sub-interval at the end of the step before
  double* flood_outflow = nullptr;  // [1..K]: the flood plain's part of it
};
// The retention of the two storages over one step. The storage constants are the whole
// channel's, in hours at every step length: each of its S sub-channels recedes with k/S,
// so that the cascade holds k hours of its flow whatever S (which grows as the step
// shrinks). A sub-channel's step is taken as n = ceil(S step / 1 h) equal periods of at
// most 1/S hour each (one period when the step is no longer than that), so that its
// factor over one period is that of the whole channel over an hour, exp(-1 / k), and a
// channel holds the same water in daily as in hourly steps. A channel of one sub-channel
// recedes once by exp(-step / k) in a step of an hour or less.
struct RetentionFactors {
  double main = 0;   // recession factor of the main channel over one period
  double flood = 0;  // of the flood plain
  int periods = 1;   // periods per step
  // Steps of more than one period: the factors over the whole step, exp(-step / k), and
  // the mean over the step's periods of the factors over 1..n periods.
  double main_step = 0, flood_step = 0;
  double main_mean = 0, flood_mean = 0;
};
// The factors of one of the S sub-channels of a channel whose storage constants are
// k_main, k_flood [h], for a step of dt minutes.
RetentionFactors RetentionFactorsOf(double k_main, double k_flood, double dt, double subchannels);

// Translation by the delay of the inflow's peak level, then retention; in[1..K] is the
// inflow, out[1..K] receives the outflow (may be the same array as in). The flood-plain
// share of the step splits the translated water between the two storages; in a step of
// one period each releases (1 - c) of its intake plus c of its own outflow of the step
// before. In a step of n periods the intake w comes in evenly over the periods and the
// storage's state p is its outflow at the end of the step before, in mm per step: it gives
// out w + (p - w) times the mean factor and ends the step at w + (p - w) exp(-step / k).
void RouteSubChannel(const LevelDischargeTable& t, double dt, int K, int M, const RetentionFactors& f, double* O,
                     SubChannelState& st, const double* in, double* out);

// Largest of p[1..K] (p[1] when K <= 1).
inline double PeakSubstepValue(const double* p, int K) {
  double m = p[1];
  for (int k = 2; k <= K; ++k)
    if (p[k] > m) m = p[k];
  return m;
}
