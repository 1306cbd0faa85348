#pragma once
// Sums of the efficiency measures: one pair of a simulated value s and an observed value
// o, added to the linear record and, when both are positive, to the logarithmic one.
// Sums: any record with the six fields c, s, q, m, o, p (pairs, sum of s - o, sum of
// (s - o)^2, pairs again, sum of o, sum of o^2). Pure; no pool, log or file.
#include <cmath>

template <typename Sums>
void AddToEfficiencyRecord(Sums& r, double s, double o) {
  r.c += 1;
  r.m += 1;
  r.o += o;
  r.p += o * o;
  r.s += s - o;
  r.q += (s - o) * (s - o);
}

// An observed value of 0 or below is no observation; a simulated value of 0 or below has
// no logarithm and adds to the linear sums only.
template <typename Sums>
void AddEfficiencyPair(Sums& linear, Sums& logarithmic, double s, double o) {
  if (!(o > 0)) return;
  AddToEfficiencyRecord(linear, s, o);
  if (s > 0) AddToEfficiencyRecord(logarithmic, std::log(s), std::log(o));
}

// The means of the observed and the simulated values of a record; false without pairs.
// Apart when one is more than `factor` times the other (a simulated mean of 0 beside an
// observed one above 0 is apart at any factor).
struct RecordMeans {
  double observed = 0, simulated = 0;
  bool apart = false;
};
template <typename Sums>
bool MeansOfRecord(const Sums& r, double factor, RecordMeans& means) {
  if (!(r.c > 0)) return false;
  means.observed = r.o / r.c;
  means.simulated = (r.s + r.o) / r.c;
  means.apart = means.observed > factor * means.simulated || means.simulated > factor * means.observed;
  return true;
}
