/*
 * Advances the dynamic phenology of one cell by one day. UpdatePhenologyCell picks one of four
 * rules by the entry's method, and the rule works through the pointers of PhenologyCell, so the
 * sums, the start day and the fix points are changed in the caller's storage. They carry over from
 * day to day, so days must come in order and once each. In rules A, B and D a negative start means
 * that the start is still open; rule C keeps its progress in the fix-point list.
 */
#include "tables/phenology_kernels.h"

#include <cmath>

// Half of the maximum, 14.2, is reached at 18.4 degrees above b. Just above b the value is already
// about 0.91, so the curve jumps there from 0.
double ForcingUnit(double t, double b) {
  if (t <= b) return 0.0;
  return 28.4 / (1.0 + std::exp(-0.185 * (t - b - 18.4)));
}

// A triangle: 0 at o1, 1 at tc and 0 again at o2. With o1 = -3, tc = 4 and o2 = 10, both 0.5 and 7
// degrees give 0.5. The strict comparisons also keep the divisors from being 0.
double ChillingUnit(double t, double o1, double o2, double tc) {
  if (o1 < t && t <= tc && t < o2) return (t - o1) / (tc - o1);
  if (tc < t && t < o2) return (t - o2) / (tc - o2);
  return 0.0;
}

// With q[1..3] = 100, 150, -1 and nodata -9999, day 120 gives 2 and day 160 gives 3, the open one.
// The bound is tested first because the last condition reads q[m + 1].
int SearchFixPoint(const double* q, int d, double nodata, int count) {
  // count is the number of places the list has after q[0] (M + 1): the search never
  // looks past them.
  int m = 1;
  while (m + 1 <= count && d > q[m] && q[m] > 0 && q[m + 1] > nodata + 1) ++m;
  return m;
}

namespace {
int JulDay(const LanduseEntry& e, int k) { return e.GetJulDay(k); }

// Moves the fix point j to day d and the next one to its table distance after it, where
// the entry has that next fix point.
void StartAt(const LanduseEntry& e, double* q, int j, int d) {
  const int n = e.FixPointCount;
  if (j < 1 || j > n) return;
  q[j] = d;
  // The table day of the next point serves as a distance here: a start on day 105 and a table
  // value of 30 give day 135.
  if (j + 1 <= n) q[j + 1] = d + JulDay(e, j + 1);
}

void ResetDays(const LanduseEntry& e, double* q) {
  if (!q) return;
  for (int m = 1; m <= e.FixPointCount; ++m) q[m] = JulDay(e, m);
}

void RuleA(const LanduseEntry& e, int d, double nodata, int count, PhenologyCell& c) {
  double& f = *c.forcing;
  double& p = *c.start;
  if (p < 0 && d >= e.DP1_t1_dorm) {
    f += ForcingUnit(c.t, e.DP1_T_Bf);
    if (f > e.FStar) {
      p = d;
      if (e.Method == LanduseMethod::kDynamicPhenology4 && c.q)
        StartAt(e, c.q, SearchFixPoint(c.q, d, nodata, count), d);
    }
  }
  // Runs after the accumulation, so a start found on the reset day itself is discarded.
  if (d == e.JDReset_TStart) {
    f = 0;
    p = -1;
    if (c.leaf_fall) *c.leaf_fall = 0;
    ResetDays(e, c.q);
  }
}

void RuleB(const LanduseEntry& e, int d, PhenologyCell& c) {
  double& f = *c.forcing;
  double& p = *c.start;
  double& ch = *c.chilling;
  double& h = *c.threshold;
  if (p < 0 && d >= e.DP2_t1_dorm) {
    f += ForcingUnit(c.t, e.DP2_T_Bf);
    if (f > h) p = d;
  }
  // The chilling period spans the turn of the year: with t0 = 300 and t1 = 32 it covers day 300 to
  // the year's end and days 1 to 31. The sum is cleared on day 299 and turned into the threshold
  // on day 31, after that day's unit is added and before forcing begins on day 32.
  if (d >= e.DP2_t0_dorm || d < e.DP2_t1_dorm) ch += ChillingUnit(c.t, e.DP2_Offset_1, e.DP2_Offset_2, e.DP2_T_Bc);
  if (d == e.JDReset_TStart) {
    f = 0;
    p = -1;
  }
  if (d == e.DP2_t0_dorm - 1) ch = 0;
  if (d == e.DP2_t1_dorm - 1) h = e.DP2_Par_a * std::exp(e.DP2_Par_b * ch);
}

void RuleC(const LanduseEntry& e, int d, double nodata, int count, PhenologyCell& c) {
  if (!c.q) return;
  double* q = c.q;
  double& f = *c.forcing;
  const int n = e.FixPointCount;
  const int j = SearchFixPoint(q, d, nodata, count);
  // The table day is the latest date for an open fix point with a positive threshold: once it
  // comes, the point is set to it even if the sum is still too low.
  if (j <= n && d >= JulDay(e, j) && e.GetForcingThreshold(j) > 0) {
    q[j] = JulDay(e, j);
    q[0] = e.GetForcingThreshold(j);
  }
  if (c.t > e.DP1_T_Bf) f += c.t - e.DP1_T_Bf;
  if (q[j] < 0) {
    const double g = j <= n ? e.GetForcingThreshold(j) : -1;
    if (f >= g) {
      q[j] = d;
      q[0] = g;
    }
  }
  if (d == 1) {
    f = 0;
    q[0] = 0;
    // Points with a negative threshold, or a table day of 1 or less, are fixed to the table day at
    // once; the others become -1, open until the forcing sum reaches them.
    for (int m = 1; m <= n; ++m) q[m] = (e.GetForcingThreshold(m) < 0 || JulDay(e, m) <= 1) ? JulDay(e, m) : -1;
  }
}

void RuleD(const LanduseEntry& e, int d, double nodata, int count, PhenologyCell& c) {
  double& f = *c.forcing;
  double& p = *c.start;
  double& ch = *c.chilling;
  double& h = *c.threshold;
  double* q = c.q;
  const int n = e.FixPointCount;
  if (p < 0 && d >= e.DP4_t1_dorm) {
    const int j = q ? SearchFixPoint(q, d, nodata, count) : 0;
    if (c.t >= e.DP4_T1) f += c.t - e.DP4_T1;
    if (f > h) {
      p = d;
      if (q) StartAt(e, q, j, d);
    }
  }
  if ((d >= e.DP4_t0_dorm || p < 0) && c.t <= e.DP4_T0) ch += 1;
  if (d == e.JDReset_TStart) {
    f = 0;
    p = -1;
    if (c.leaf_fall) *c.leaf_fall = 0;
    ResetDays(e, q);
  }
  if (d == e.DP4_t0_dorm - 1) ch = 0;
  // Recomputed daily while the start is open, after the forcing test, which therefore uses the
  // previous day's threshold. The logarithm needs a positive count; with no cold day Par_a alone
  // applies.
  if (d >= e.DP4_t1_dorm - 1 && p < 0) h = ch > 0 ? e.DP4_Par_a + e.DP4_Par_b * std::log(ch) : e.DP4_Par_a;
  // Leaf fall.
  if (c.leaf_fall && c.below_count && d >= e.DP4_t_xs1 && *c.leaf_fall <= 0 && p > 0) {
    double& below = *c.below_count;
    // One day that is not below the limit starts the count again, so the 5 below means five days
    // in a row.
    below = c.movavg7 < e.DP4_T_xylstop ? below + 1 : 0;
    const int s = e.DP4_SPSLF;
    const double limit = (s >= 0 && s <= n) ? JulDay(e, s) : -1;
    if (below >= 5 || d >= limit) {
      // The shift needs the closing fix point and the one after it to exist.
      if (q && s >= 1 && s + 1 <= n) {
        // Shifts the following point by the same number of days and must come before q[s] is
        // overwritten: with q[s] = 280, q[s + 1] = 300 and d = 270, the pair becomes 270 and 290.
        q[s + 1] = q[s + 1] + d - q[s];
        q[s] = d;
        for (int m = 1; m <= s - 1; ++m)
          if (q[m] > d || q[m] < 0 || q[m] < q[m - 1]) q[m] = d - 1;
      }
      *c.leaf_fall = d;
    }
  }
}
}  // namespace

void UpdatePhenologyCell(const LanduseEntry& e, int d, double nodata, int max_fix_points, PhenologyCell& cell) {
  const int count = max_fix_points + 1;  // places 1..M+1 of a cell's list
  // While the start is pending, methods 2 and 4 run on rule A, which leaves the chilling sum and
  // the threshold untouched.
  const bool pending = e.DynamicStartPending;
  switch (e.Method) {
    case LanduseMethod::kDynamicPhenology1:
      RuleA(e, d, nodata, count, cell);
      break;
    case LanduseMethod::kDynamicPhenology2:
      if (pending)
        RuleA(e, d, nodata, count, cell);
      else
        RuleB(e, d, cell);
      break;
    case LanduseMethod::kDynamicPhenology3:
      RuleC(e, d, nodata, count, cell);
      break;
    case LanduseMethod::kDynamicPhenology4:
      if (pending)
        RuleA(e, d, nodata, count, cell);
      else
        RuleD(e, d, nodata, count, cell);
      break;
    default:
      break;
  }
}
