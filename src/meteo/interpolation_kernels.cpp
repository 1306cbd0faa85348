/*
 * Estimates a meteorological value at a point from station values, by inverse distance weighting,
 * nearest station (with or without a height correction) or height regression, and turns the raw
 * result into a final one by scaling, limits and a scenario change. Station arrays are read from
 * index 1 to n, and an estimate without a usable station comes back as the missing value of the
 * ValidRange, which FinishValue recognises. To save work over a block of points, StationsNearBox
 * lists stations for the weighting functions and NearestCandidatesOfBox for the nearest-station
 * ones; the list has to be built first, for a box holding the points. The functions keep no state
 * between calls, and working memory such as scratch belongs to the caller.
 */
#include "meteo/interpolation_kernels.h"

#include <cmath>

namespace meteo {

// The missing value lies one below the bound, so a test for values above the bound rejects it.
// With nodata 9999 the bound is -9999 and missing is -10000.
ValidRange RangeOfNodata(double nodata) {
  ValidRange r;
  r.bound = -nodata;
  r.missing = -nodata - 1;
  return r;
}

// Returns -1 if no station has a valid value, so a caller must test the sign before taking a root.
// East-west differences are scaled by the ratio, as in the weighting loops.
double NearestValidStationDistanceSquared(const StationView& s, const IdwSettings& p, double x, double y,
                                          const ValidRange& r) {
  double best = -1;
  for (int i = 1; i <= s.n; ++i) {
    if (!r.Valid(s.v[i])) continue;
    const double dx = (s.x[i] - x) * p.ratio;
    const double dy = s.y[i] - y;
    const double d2 = dx * dx + dy * dy;
    if (best < 0 || d2 < best) best = d2;
  }
  return best;
}

// Only three decimals of the exponent count, cut off and not rounded: 2.0005 gives 2000 and the
// inverse square, 1.9999 gives 1999 and the general power.
IdwMode IdwModeOf(double weight) {
  const double m = std::floor(1000.0 * weight);
  if (m == 2000) return IdwMode::kInverseSquare;
  if (m == 1000) return IdwMode::kInverse;
  return IdwMode::kPower;
}

IdwSettings MakeIdwSettings(double weight, double stored_distance, double ratio) {
  IdwSettings p;
  p.mode = IdwModeOf(weight);
  p.weight = weight;
  p.ratio = ratio;
  // In inverse-square mode the stored distance is taken as already squared; in the other modes it
  // is squared here. A stored 100 therefore means a radius of 10 in the first case and of 100 in
  // the others.
  p.radius_squared = p.mode == IdwMode::kInverseSquare ? stored_distance : stored_distance * stored_distance;
  return p;
}

namespace {
// All stations 1..n, or the listed ones.
struct AllStations {
  // Loop positions start at 0 but stations at 1, hence the shift in the index operator.
  int n;
  int size() const { return n; }
  int operator[](int k) const { return k + 1; }
};
// Borrows the caller's index array without copying it; the entries are station numbers from 1.
struct ListedStations {
  const int* index;
  int count;
  int size() const { return count; }
  int operator[](int k) const { return index[k]; }
};

// One loop per weight mode, so that the mode is not tested per station and the inverse
// squared distance takes neither a root nor a power.
template <IdwMode kMode, typename Stations>
double IdwLoop(const StationView& s, const IdwSettings& p, double x, double y, const ValidRange& r, double* scratch,
               const Stations& list) {
  double sum_w = 0, sum_wv = 0;
  // The power is applied to the squared distance, so the exponent is halved. Exponent 3 at
  // distance 2 gives 4 to the power -1.5 = 0.125, which is 1/8.
  const double half_power = -0.5 * p.weight;
  const double ratio = p.ratio, radius2 = p.radius_squared, bound = r.bound;
  const int count = list.size();
  for (int k = 0; k < count; ++k) {
    const int i = list[k];
    double w = 0;
    const double v = s.v[i];
    // A NaN fails this comparison too, so such a station keeps weight 0.
    if (v > bound) {
      const double dx = (s.x[i] - x) * ratio;
      const double dy = s.y[i] - y;
      double d2 = dx * dx + dy * dy;
      if (d2 == 0) d2 = 1;  // a station at the position weighs as one at distance 1
      // Tested after the replacement above, so a station at the position is at distance 1 for the
      // range test as well.
      if (d2 <= radius2) {
        if constexpr (kMode == IdwMode::kInverseSquare)
          w = 1.0 / d2;
        else if constexpr (kMode == IdwMode::kInverse)
          w = 1.0 / std::sqrt(d2);
        else
          w = std::pow(d2, half_power);
      }
    }
    // Stored by station number, not by list position: scratch needs n + 1 entries, and stations
    // outside the list keep their old content.
    scratch[i] = w;
    // Rejected stations must stay out of the sums: 0 times a NaN value would be NaN and spoil the
    // result.
    if (w > 0) {
      sum_w += w;
      sum_wv += w * v;
    }
  }
  if (sum_w == 0) return r.missing;
  return sum_wv / sum_w;
}

// Picks the loop once per call, so the run-time mode becomes a compile-time one for the whole
// station loop.
template <typename Stations>
double IdwByMode(const StationView& s, const IdwSettings& p, double x, double y, const ValidRange& r, double* scratch,
                 const Stations& list) {
  switch (p.mode) {
    case IdwMode::kInverseSquare:
      return IdwLoop<IdwMode::kInverseSquare>(s, p, x, y, r, scratch, list);
    case IdwMode::kInverse:
      return IdwLoop<IdwMode::kInverse>(s, p, x, y, r, scratch, list);
    default:
      return IdwLoop<IdwMode::kPower>(s, p, x, y, r, scratch, list);
  }
}
}  // namespace

double IdwValue(const StationView& s, const IdwSettings& p, double x, double y, const ValidRange& r, double* scratch) {
  return IdwByMode(s, p, x, y, r, scratch, AllStations{s.n});
}

// Gives the same result as IdwValue if the list holds each station within the radius. Ascending
// order matters for the last digits, because the rounded sums depend on the order of addition.
double IdwValueOver(const StationView& s, const IdwSettings& p, double x, double y, const ValidRange& r,
                    double* scratch, const int* candidates, int count) {
  return IdwByMode(s, p, x, y, r, scratch, ListedStations{candidates, count});
}

namespace {
// The weight of the station at (sx, sy) for the point (x, y): 0 out of range.
template <IdwMode kMode>
inline double PointWeight(double sx, double sy, double x, double y, double ratio, double radius2, double half_power) {
  const double dx = (sx - x) * ratio;
  const double dy = sy - y;
  double d2 = dx * dx + dy * dy;
  // Written as a choice between values, without a branch out, so that the simd loops calling this
  // can be vectorised. The range test at the end is a choice for the same reason, made after the
  // weight is formed.
  d2 = d2 == 0 ? 1 : d2;
  double w;
  if constexpr (kMode == IdwMode::kInverseSquare)
    w = 1.0 / d2;
  else if constexpr (kMode == IdwMode::kInverse)
    w = 1.0 / std::sqrt(d2);
  else
    w = std::pow(d2, half_power);
  return d2 <= radius2 ? w : 0.0;
}

// Stations form the outer loop and points the inner one, so one station is applied to several
// points at once. The sums are fixed arrays on the stack: count must not exceed kIdwPoints.
template <IdwMode kMode>
void IdwPointsLoop(const StationView& s, const IdwSettings& p, const double* x, const double* y, int count,
                   const ValidRange& r, const int* candidates, int candidate_count, double* out) {
  double sum_w[kIdwPoints], sum_wv[kIdwPoints];
  for (int c = 0; c < count; ++c) sum_w[c] = sum_wv[c] = 0;
  const double half_power = -0.5 * p.weight;
  const double ratio = p.ratio, radius2 = p.radius_squared;
  for (int k = 0; k < candidate_count; ++k) {
    const int i = candidates[k];
    const double v = s.v[i];
    // Depends on the station alone, so it is settled before the point loop.
    if (!r.Valid(v)) continue;
    const double sx = s.x[i], sy = s.y[i];
    // A weight of 0 is added too: +0 and w * v = +-0 leave every sum as it is (the sums
    // start at +0 and never become -0), so this is the sum over w > 0 of the point loop.
#pragma omp simd
    for (int c = 0; c < count; ++c) {
      const double w = PointWeight<kMode>(sx, sy, x[c], y[c], ratio, radius2, half_power);
      sum_w[c] += w;
      sum_wv[c] += w * v;
    }
  }
  for (int c = 0; c < count; ++c) out[c] = sum_w[c] == 0 ? r.missing : sum_wv[c] / sum_w[c];
}

// IdwPointsLoop of several value sets over the same stations: a station's weights are
// formed once, for the sets that take it, and added to each set's own sums.
template <IdwMode kMode>
void IdwSharedPointsLoop(const StationView& s, const IdwValueSet* sets, int set_count, const IdwSettings& p,
                         const double* x, const double* y, int count, const int* candidates, int candidate_count) {
  // Fixed sizes again: at most kIdwSharedSets sets and kIdwPoints points per call.
  double sum_w[kIdwSharedSets][kIdwPoints], sum_wv[kIdwSharedSets][kIdwPoints];
  for (int j = 0; j < set_count; ++j)
    for (int c = 0; c < count; ++c) sum_w[j][c] = sum_wv[j][c] = 0;
  const double half_power = -0.5 * p.weight;
  const double ratio = p.ratio, radius2 = p.radius_squared;
  double w[kIdwPoints];
  for (int k = 0; k < candidate_count; ++k) {
    const int i = candidates[k];
    // A station without a valid value in any set is dropped before the costly weights are formed.
    bool taken = false;
    for (int j = 0; j < set_count; ++j) taken = taken || sets[j].range.Valid(sets[j].v[i]);
    if (!taken) continue;
    const double sx = s.x[i], sy = s.y[i];
#pragma omp simd
    for (int c = 0; c < count; ++c) w[c] = PointWeight<kMode>(sx, sy, x[c], y[c], ratio, radius2, half_power);
    for (int j = 0; j < set_count; ++j) {
      // Values come from the set's own array, under the same station number; s supplies only the
      // positions here. A station may be valid in one set and missing in another, so each set is
      // tested again.
      const double v = sets[j].v[i];
      if (!sets[j].range.Valid(v)) continue;
      double* sw = sum_w[j];
      double* swv = sum_wv[j];
#pragma omp simd
      for (int c = 0; c < count; ++c) {
        sw[c] += w[c];
        swv[c] += w[c] * v;
      }
    }
  }
  for (int j = 0; j < set_count; ++j)
    for (int c = 0; c < count; ++c)
      sets[j].out[c] = sum_w[j][c] == 0 ? sets[j].range.missing : sum_wv[j][c] / sum_w[j][c];
}
}  // namespace

// Block form of IdwValueOver for up to kIdwPoints points, without storing the weights. The
// candidates must cover the radius around each of the points.
void IdwValuesOver(const StationView& s, const IdwSettings& p, const double* x, const double* y, int count,
                   const ValidRange& r, const int* candidates, int candidate_count, double* out) {
  switch (p.mode) {
    case IdwMode::kInverseSquare:
      return IdwPointsLoop<IdwMode::kInverseSquare>(s, p, x, y, count, r, candidates, candidate_count, out);
    case IdwMode::kInverse:
      return IdwPointsLoop<IdwMode::kInverse>(s, p, x, y, count, r, candidates, candidate_count, out);
    default:
      return IdwPointsLoop<IdwMode::kPower>(s, p, x, y, count, r, candidates, candidate_count, out);
  }
}

// Each set gets its results in its own out array, with its own missing value where no station
// counts. Settings and candidates are common to the sets.
void IdwValuesOverShared(const StationView& s, const IdwValueSet* sets, int set_count, const IdwSettings& p,
                         const double* x, const double* y, int count, const int* candidates, int candidate_count) {
  switch (p.mode) {
    case IdwMode::kInverseSquare:
      return IdwSharedPointsLoop<IdwMode::kInverseSquare>(s, sets, set_count, p, x, y, count, candidates,
                                                          candidate_count);
    case IdwMode::kInverse:
      return IdwSharedPointsLoop<IdwMode::kInverse>(s, sets, set_count, p, x, y, count, candidates, candidate_count);
    default:
      return IdwSharedPointsLoop<IdwMode::kPower>(s, sets, set_count, p, x, y, count, candidates, candidate_count);
  }
}

// Lists stations in ascending order, and out needs room for s.n entries. Validity is not tested,
// so the list depends only on positions, ratio and radius and can serve other values. With ratio
// 1, a box from 0 to 10 both ways and a station at (13, 14), the nearest point is (10, 10) and the
// squared distance 9 + 16 = 25, so a squared radius of 25 still includes it.
int StationsNearBox(const StationView& s, const IdwSettings& p, double x0, double x1, double y0, double y1, int* out) {
  int count = 0;
  for (int i = 1; i <= s.n; ++i) {
    // The box point nearest to the station; the differences to it are not larger than
    // those to any other point of the box, also as rounded, so the bound holds exactly.
    const double cx = s.x[i] < x0 ? x0 : (s.x[i] > x1 ? x1 : s.x[i]);
    const double cy = s.y[i] < y0 ? y0 : (s.y[i] > y1 ? y1 : s.y[i]);
    const double dx = (s.x[i] - cx) * p.ratio, dy = s.y[i] - cy;
    if (dx * dx + dy * dy <= p.radius_squared) out[count++] = i;
  }
  return count;
}

namespace {
// Scratch receives the squared distance of each valid station visited; entries of invalid ones are
// left as they were.
template <typename Stations>
double ThiessenLoop(const StationView& s, double x, double y, const ValidRange& r, double* scratch,
                    const Stations& list) {
  double best = 1e20, value = r.missing;
  const int count = list.size();
  for (int k = 0; k < count; ++k) {
    const int i = list[k];
    if (!r.Valid(s.v[i])) continue;
    const double dx = s.x[i] - x, dy = s.y[i] - y;
    const double d2 = dx * dx + dy * dy;
    scratch[i] = d2;
    // On a tie the later station wins, so a candidate list must be in ascending order to agree
    // with the full loop.
    if (d2 <= best) {
      best = d2;
      value = s.v[i];
    }
  }
  return value;
}

template <typename Stations>
double ThiessenLapseLoop(const StationView& s, const LapseRate& l, double x, double y, double z, const ValidRange& r,
                         const Stations& list) {
  double best = 1e20, result = r.missing;
  const double h = l.inversion;
  const int count = list.size();
  for (int k = 0; k < count; ++k) {
    const int i = list[k];
    const double v = s.v[i];
    if (!r.Valid(v)) continue;
    const double dx = s.x[i] - x, dy = s.y[i] - y;
    const double d2 = dx * dx + dy * dy;
    // Strictly nearer, so here the first of several equally near stations is kept, unlike in
    // ThiessenLoop.
    if (!(d2 < best)) continue;
    best = d2;
    const double zi = s.z[i];
    // The height difference is split at the inversion height h: rate applies below it, upper_rate
    // above. An h of -9998 or less switches the split off. With h = 1000, rate -0.006 and
    // upper_rate -0.004, a station value of 10 at height 800 gives 10 - 1.2 - 2 = 6.8 at height
    // 1500; the same value at 1500 gives 10 + 2 + 1.2 = 13.2 at height 800.
    if (h <= -9998 || (zi <= h && z <= h))
      result = v + (z - zi) * l.rate;
    else if (zi <= h)
      result = v + (h - zi) * l.rate + (z - h) * l.upper_rate;
    else if (z > h)
      result = v + (z - zi) * l.upper_rate;
    else
      result = v + (h - zi) * l.upper_rate + (z - h) * l.rate;
    // With p_type set, a station value of exactly 0 stays 0 whatever the height difference.
    if (l.p_type && v == 0) result = 0;
  }
  return result;
}
}  // namespace

double ThiessenValue(const StationView& s, double x, double y, const ValidRange& r, double* scratch) {
  return ThiessenLoop(s, x, y, r, scratch, AllStations{s.n});
}

double ThiessenValueOver(const StationView& s, double x, double y, const ValidRange& r, double* scratch,
                         const int* candidates, int count) {
  return ThiessenLoop(s, x, y, r, scratch, ListedStations{candidates, count});
}

double ThiessenLapseValue(const StationView& s, const LapseRate& l, double x, double y, double z, const ValidRange& r) {
  return ThiessenLapseLoop(s, l, x, y, z, r, AllStations{s.n});
}

double ThiessenLapseValueOver(const StationView& s, const LapseRate& l, double x, double y, double z,
                              const ValidRange& r, const int* candidates, int count) {
  return ThiessenLapseLoop(s, l, x, y, z, r, ListedStations{candidates, count});
}

// Uses unscaled distances, as the nearest-station loops do, so the list does not suit the
// weighting with a ratio. It depends on which stations are valid and must be rebuilt when that
// changes. Without a valid station it is empty, and those loops then return missing.
int NearestCandidatesOfBox(const StationView& s, double x0, double x1, double y0, double y1, const ValidRange& r,
                           int* out) {
  // Every point of the box has a valid station within the smallest farthest-corner
  // distance; a station whose nearest box point lies beyond it is farther than that
  // station from every point, so it can neither be the nearest nor tie with it.
  double bound = 1e300;
  for (int i = 1; i <= s.n; ++i) {
    if (!r.Valid(s.v[i])) continue;
    // The farther edge on each axis together gives the farthest corner. Along one axis with a box
    // from 0 to 10, a station at 12 sets the bound to 144; one at 25 is at least 15 away, 225
    // squared, and drops out below.
    const double fx = std::fabs(s.x[i] - x0) > std::fabs(s.x[i] - x1) ? x0 : x1;
    const double fy = std::fabs(s.y[i] - y0) > std::fabs(s.y[i] - y1) ? y0 : y1;
    const double dx = s.x[i] - fx, dy = s.y[i] - fy;
    const double d2 = dx * dx + dy * dy;
    if (d2 < bound) bound = d2;
  }
  int count = 0;
  for (int i = 1; i <= s.n; ++i) {
    if (!r.Valid(s.v[i])) continue;
    const double cx = s.x[i] < x0 ? x0 : (s.x[i] > x1 ? x1 : s.x[i]);
    const double cy = s.y[i] < y0 ? y0 : (s.y[i] > y1 ? y1 : s.y[i]);
    const double dx = s.x[i] - cx, dy = s.y[i] - cy;
    // Equality keeps stations that could tie, which the tie rules of the loops need. The second
    // pass can start only once the bound is final.
    if (dx * dx + dy * dy <= bound) out[count++] = i;
  }
  return count;
}

// A missing a1 marks the whole regression as missing. Heights from h1 to h2, both included, use
// the middle line; a height above h2 or below h1 takes its own.
double RegressionValue(const RegressionParameters& g, double x, double y, double z, const ValidRange& r) {
  if (!r.Valid(g.a1)) return r.missing;
  double a = g.a2, b = g.b2;
  if (z > g.h2) {
    a = g.a3;
    b = g.b3;
  } else if (z < g.h1) {
    a = g.a1;
    b = g.b1;
  }
  if (!r.Valid(g.c0)) return a + b * z;
  // With a valid c0 the plane in x and y replaces the lowest line's intercept, and a - a1 carries
  // over the offset of the other lines. With c0 = 9, cx = cy = 0, a1 = 10, a2 = 12, b2 = -0.01 and
  // z = 100 in the middle range, this is 9 + 2 - 1 = 10.
  return g.c0 + g.cx * x + g.cy * y + (a - g.a1) + b * z;
}

// Turns the point clockwise by phi, in radians, about (xll, yll), keeping its distance: (1, 0)
// from the centre with phi of a quarter turn lands at (0, -1).
void RotatePoint(double px, double py, double xll, double yll, double phi, double& rx, double& ry) {
  const double dx = px - xll, dy = py - yll;
  const double rho = std::sqrt(dx * dx + dy * dy);
  double alpha;
  // If dy is 0 as well, rho is 0 and the centre comes out whatever the angle.
  if (dx == 0)
    alpha = dy > 0 ? 1.570796326795 : -1.570796326795;
  else
    alpha = std::atan2(dy, dx);
  rx = xll + rho * std::cos(alpha - phi);
  ry = yll + rho * std::sin(alpha - phi);
}

// Returns 1 also when no value is valid, so 1 does not prove that there is a value to use. Missing
// entries are skipped: 3, missing, 3 counts as equal.
std::int16_t AllValuesEqual(const double* v, int n, const ValidRange& r) {
  bool any = false;
  double lo = 0, hi = 0;
  for (int i = 1; i <= n; ++i) {
    if (!r.Valid(v[i])) continue;
    if (!any) {
      lo = hi = v[i];
      any = true;
    } else {
      if (v[i] < lo) lo = v[i];
      if (v[i] > hi) hi = v[i];
    }
  }
  return (!any || lo == hi) ? 1 : 0;
}

double ScenarioDayValue(const double month_values[13], std::int64_t day, std::int64_t month, const int lengths[13]) {
  // Wraps months outside 1 to 12 into the year: 0 becomes 12 and 13 becomes 1. The added 12 is
  // needed because the remainder of a negative number is negative in C++.
  const int m = static_cast<int>(month < 1 || month > 12 ? ((month - 1) % 12 + 12) % 12 + 1 : month);
  const double d = static_cast<double>(day);
  if (day > 15) {
    const double len = lengths[m];
    const int next = m == 12 ? 1 : m + 1;
    // The two weights add up to 1. Day 20 of a 30-day month takes 5/30 of the next month and 25/30
    // of its own.
    return (d - 15) / len * month_values[next] + (len - d + 15) / len * month_values[m];
  }
  const int prev = m == 1 ? 12 : m - 1;
  const double lp = lengths[prev];
  // Up to day 15 the blend is with the month before, over that month's length: day 1 after a
  // 31-day month takes 16/31 of its own value and 15/31 of the previous one.
  return (lp - 16 + d) / lp * month_values[m] + (16 - d) / lp * month_values[prev];
}

// Rows are read from 1 to count, and the later of two equally near rows wins. No rows, or none
// within a squared distance of 1e15, gives 0.
double NearestScenarioValue(const ScenarioRow* rows, int count, double x, double y) {
  if (count <= 0) return 0;
  double best = 1e15, value = 0;
  for (int k = 1; k <= count; ++k) {
    const double dx = x - rows[k].x, dy = y - rows[k].y;
    const double d2 = dx * dx + dy * dy;
    if (d2 <= best) {
      best = d2;
      value = rows[k].today;
    }
  }
  return value;
}

namespace {
// The replacements are separate settings and need not equal the limits. A NaN fails both tests and
// passes through unchanged.
double Limit(double v, const ValuePipeline& p) {
  if (v < p.lower) return p.lower_replacement;
  if (v > p.upper) return p.upper_replacement;
  return v;
}
}  // namespace

double FinishValue(double raw, const ValuePipeline& p, double scenario_value, const ValidRange& r) {
  // The missing value is limited too, so it may leave as a replacement: missing -10000 with a
  // lower limit of 0 returns lower_replacement.
  if (!std::isfinite(raw) || !r.Valid(raw)) return Limit(r.missing, p);
  // Limits act on the scaled value before the scenario change, so the final result can lie outside
  // them.
  double v = Limit(raw * p.scale, p);
  if (p.scenario == 1)
    v += scenario_value;
  else if (p.scenario == 2)
    v *= scenario_value;
  // Catches an overflow or NaN arising from the scaling or the scenario.
  if (!std::isfinite(v)) return Limit(r.missing, p);
  return v;
}

// Two-digit years belong to the 1900s: 85 becomes 1985. Year 0 becomes 1900 only if month or day
// is set, so an all-zero date keeps its 0.
std::int64_t StationYear(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year >= 1 && year <= 99) return year + 1900;
  if (year == 0 && (month != 0 || day != 0)) return 1900;
  return year;
}

// Differs from StationYear in that three-digit years are shifted as well: 105 becomes 2005, where
// StationYear leaves 105.
std::int64_t RegressionYear(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year == 0 && month == 0 && day == 0) return 0;
  if (year >= 0 && year <= 999) return year + 1900;
  return year;
}

}  // namespace meteo
