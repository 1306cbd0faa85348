#include "routing/channel_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ChannelValues ChannelValuesWithDefaults(const double raw[10]) {
  ChannelValues c;
  double* const fields[10] = {&c.k_main,       &c.k_flood,       &c.width_main, &c.width_flood, &c.depth_main,
                              &c.manning_main, &c.manning_flood, &c.root_slope, &c.length,      &c.area};
  for (int i = 0; i < 10; ++i)
    if (raw[i] > 0) *fields[i] = raw[i];
  if (raw[7] > 0) c.root_slope = std::sqrt(raw[7]);
  return c;
}

LevelTableProblem CheckLevelTableSettings(const LevelTableSettings& s) {
  if (!(s.qmin > 0) || !std::isfinite(s.qmin)) return LevelTableProblem::kQmin;
  if (!(s.qmax > s.qmin) || !std::isfinite(s.qmax)) return LevelTableProblem::kQmax;
  if (!(s.intervals >= 1) || s.intervals > kMaxChannelElements) return LevelTableProblem::kIntervals;
  if (s.K < 1 || s.K > kMaxChannelElements) return LevelTableProblem::kSubIntervals;
  if (!(s.dt > 0) || !std::isfinite(s.dt)) return LevelTableProblem::kTimeStep;
  return LevelTableProblem::kOk;
}

double SolveManningVelocity(double Q, double B, double& h, double& R, double& v, double M, double root_slope,
                            double tolerance, int max_evaluations) {
  double d = v;
  double next = 0;
  for (int evaluation = 1;; ++evaluation) {
    const double a = d > 0 ? Q / d : 0.0;
    h = a / B;
    if (2 * h + B > 0) {
      R = a / (2 * h + B);
      next = R > 0 ? std::pow(R, 0.66667) * M * root_slope : 0.0;
    } else {
      R = 0;
      next = 0;
    }
    v = next;
    if (evaluation >= max_evaluations || std::fabs(d - next) <= tolerance) break;
    d = next;
  }
  return next;
}

namespace {

// Main channel first; when it overflows, the water is shared with the flood plains until
// both stand at one level. The exchange never takes more than a part holds.
void SolveLevel(const ChannelValues& c, double Q, double& vm_start, LevelRow& row) {
  double Qm = Q, Qf = 0, dm = 0, df = 0, Rm = 0, Rf = 0, vf = 0;
  // The level above gives the start; a main channel emptied by the exchange there would
  // start this level at 0, where the iteration cannot leave 0.
  double vm = vm_start > 0 ? vm_start : 1.0;
  SolveManningVelocity(Qm, c.width_main, dm, Rm, vm, c.manning_main, c.root_slope, 0.005, 50);
  if (dm > c.depth_main) {
    vf = vm;
    for (int iteration = 1; iteration <= 50; ++iteration) {
      const double h_old = dm;
      const double h_new = (dm + df + c.depth_main) / 2;
      dm = h_new;
      df = h_new - c.depth_main;
      if (h_old > h_new) {
        const double dq = std::min(c.width_main * (h_old - h_new) * vm, c.width_flood * (h_old - h_new) * vf);
        const double moved = std::min(dq, Qm);
        Qm -= moved;
        Qf += moved;
      } else {
        const double dq = std::min(c.width_main * (h_new - h_old) * vm, c.width_flood * (h_new - h_old) * vf);
        const double moved = std::min(dq, Qf);
        Qm += moved;
        Qf -= moved;
      }
      SolveManningVelocity(Qm, c.width_main, dm, Rm, vm, c.manning_main, c.root_slope, 0.005, 50);
      SolveManningVelocity(Qf, c.width_flood, df, Rf, vf, c.manning_flood, c.root_slope, 0.005, 50);
      if (std::fabs(dm - df - c.depth_main) <= 0.01) break;
    }
  }
  vm_start = vm;
  const double total = Qm + Qf;
  row.vm = vm;
  row.vf = vf;
  row.v = total > 0 ? Qm / total * vm + Qf / total * vf : 0.0;
  row.Rm = Rm;
  row.Rf = Rf;
  row.dm = dm;
  row.df = df;
  row.flood_share = total > 0 ? Qf / total : 0.0;
  row.travel = c.length / row.v / 3600;
}

}  // namespace

double SubChannelCount(double t1, double tL, double dt) {
  double S = 1;
  while (t1 / S > tL / S + dt / 60 && S <= kMaxChannelElements) S += 1;
  return S;
}

int TranslationDelay(double travel, double S, double dt, int K) {
  const double d = travel / S / dt * 60 * K;
  return d < kMaxChannelElements ? static_cast<int>(d) : static_cast<int>(kMaxChannelElements) + 1;
}

LevelDischargeTable BuildLevelDischargeTable(const ChannelValues& c, const LevelTableSettings& s) {
  LevelDischargeTable t;
  t.qmin = s.qmin;
  t.dt = s.dt;
  t.intervals = s.intervals;
  t.levels = static_cast<int>(s.intervals) + 1;
  t.lambda = std::log(s.qmax / s.qmin) / s.intervals;
  const int L = t.levels;
  t.rows.assign(static_cast<std::size_t>(L) + 1, LevelRow{});
  double vm = 1.0;
  for (int l = L; l >= 1; --l) {
    LevelRow& row = t.rows[static_cast<std::size_t>(l)];
    row.specific = s.qmax * std::exp(-(L - l) * t.lambda);
    row.depth_mm = 0.0036 * row.specific * s.dt / 60;
    row.discharge = row.specific / 1000 * c.area;
    SolveLevel(c, row.discharge, vm, row);
    if (!(row.v > 0) || !std::isfinite(row.travel)) t.finite_velocities = false;
  }
  if (!t.finite_velocities) return t;

  const double S = SubChannelCount(t.rows[1].travel, t.rows[static_cast<std::size_t>(L)].travel, s.dt);
  t.subchannels = S;
  if (S > kMaxChannelElements) return t;

  t.max_delay = 0;
  for (int l = 1; l <= L; ++l) {
    LevelRow& row = t.rows[static_cast<std::size_t>(l)];
    row.delay = TranslationDelay(row.travel, S, s.dt, s.K);
    t.max_delay = std::max(t.max_delay, row.delay);
  }
  const double elements = (static_cast<double>(s.K) + t.max_delay) * S;
  t.storage_elements = elements <= kMaxChannelElements ? static_cast<std::int64_t>(elements)
                                                       : static_cast<std::int64_t>(kMaxChannelElements) + 1;
  // Bound of level l: the discharge at which ceil(ln(x / qmin) / lambda) reaches l.
  t.upper_mm.assign(static_cast<std::size_t>(L) + 1, 0.0);
  for (int l = 1; l <= L; ++l)
    t.upper_mm[static_cast<std::size_t>(l)] = s.qmin * std::exp(l * t.lambda) * s.dt / 16666.668;
  t.upper_mm[static_cast<std::size_t>(L)] = HUGE_VAL;
  return t;
}

int DischargeLevel(const LevelDischargeTable& t, double dt, double q_mm) {
  int level = 1;
  if (t.lambda > 0) {
    double x = 16666.668 / dt * q_mm;  // mm per step to l/s/km2
    if (x < 1e-7) x = 1e-7;
    const double l = std::ceil(std::log(x / t.qmin) / t.lambda);
    // Written so that a discharge that is no number gives level 1, not an integer
    // conversion out of range (the routing refuses such discharges where they enter).
    level = !(l >= 1) ? 1 : (!(l <= 2e9) ? 2000000000 : static_cast<int>(l));
  }
  const int top = static_cast<int>(t.intervals + 1);
  return level < top ? level : top;
}

double RecessionFactor(double k, double hours) { return std::exp(-hours / k); }

RetentionFactors RetentionFactorsOf(double k_main, double k_flood, double dt, double subchannels) {
  const double hours = dt / 60;
  // A sub-channel's share of the channel's constants; one sub-channel keeps them as given.
  const double S = subchannels;
  k_main /= S;
  k_flood /= S;
  RetentionFactors f;
  // An hourly step of a single sub-channel is one period of exactly 1 h: its factors are
  // exp(-1 / k).
  const double periods = hours * S > 1 ? std::ceil(hours * S) : 1;
  f.periods = periods < 2e9 ? static_cast<int>(periods) : 2000000000;
  const double period = f.periods > 1 ? hours / f.periods : hours;
  f.main = RecessionFactor(k_main, period);
  f.flood = RecessionFactor(k_flood, period);
  f.main_step = f.main_mean = f.main;
  f.flood_step = f.flood_mean = f.flood;
  if (f.periods > 1) {
    // Mean of c, c^2, .., c^n: c (1 - c^n) / ((1 - c) n), with the differences from 1
    // taken by expm1, exact also for constants much longer than the step.
    const auto mean = [&](double k, double c) {
      return c * -std::expm1(-hours / k) / (-std::expm1(-period / k) * f.periods);
    };
    f.main_step = RecessionFactor(k_main, hours);
    f.flood_step = RecessionFactor(k_flood, hours);
    f.main_mean = mean(k_main, f.main);
    f.flood_mean = mean(k_flood, f.flood);
  }
  return f;
}

void RouteSubChannel(const LevelDischargeTable& t, double /*dt*/, int K, int M, const RetentionFactors& f, double* O,
                     SubChannelState& st, const double* in, double* out) {
  const int G = K + t.max_delay;
  const int base = M * G;
  // Translation: the inflow enters at the delay of its peak level.
  const int d = t.rows[static_cast<std::size_t>(LookUpLevel(t, PeakSubstepValue(in, K)))].delay;
  const int J = base + d + K + 1;
  const int last = st.last_filled;
  if (J > last + 1) {
    // A longer delay than before leaves a gap: it is filled with the smaller of the last
    // stored value and the first new one.
    const double fill = O[last] >= in[1] ? in[1] : O[last];
    for (int e = last + 1; e < J; ++e) O[e] = fill;
  }
  for (int k = 1; k <= K; ++k) O[J + k - 1] = in[k];
  // The segment moves on by one step: element p takes element p + K (ranges overlap).
  std::memmove(O + base + 1, O + base + 1 + K, static_cast<std::size_t>(G) * sizeof(double));
  st.last_filled = J - 1;

  // Retention: main channel and flood plain as two linear storages, the flood-plain share
  // taken at the level of the translated water. The main channel's outflow of the step
  // before is the total less the flood plain's part of it. Where no flood plain flows
  // (share 0 now and before, its part 0) the operations are those of the one linear
  // store (1 - ch) in + ch p, to the bit: the factor (1 - 0), the subtracted and the
  // added zeros are exact.
  const double s = t.rows[static_cast<std::size_t>(LookUpLevel(t, PeakSubstepValue(O + base, K)))].flood_share;
  if (f.periods == 1) {
    for (int x = 1; x <= K; ++x) {
      const double w = O[base + x];
      const double pf = st.flood_outflow[x];
      const double pm = st.outflow[x] - pf;
      const double qm = (1 - f.main) * (1 - s) * w + f.main * pm;
      const double qf = (1 - f.flood) * s * w + f.flood * pf;
      const double q = qm + qf;
      st.outflow[x] = q;
      st.flood_outflow[x] = qf;
      out[x] = q;
    }
  } else {
    for (int x = 1; x <= K; ++x) {
      const double w = O[base + x];
      const double wm = (1 - s) * w, wf = s * w;
      const double pf = st.flood_outflow[x];
      const double pm = st.outflow[x] - pf;
      const double qm = wm + (pm - wm) * f.main_mean;
      const double qf = wf + (pf - wf) * f.flood_mean;
      const double end_f = wf + (pf - wf) * f.flood_step;
      st.outflow[x] = wm + (pm - wm) * f.main_step + end_f;
      st.flood_outflow[x] = end_f;
      out[x] = qm + qf;
    }
  }
  st.previous_share = s;
}
