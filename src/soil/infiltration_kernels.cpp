/*
 * Gives the fillable porosity of a cell and splits the input of one step into infiltration and
 * excess. Nothing is kept between calls: the marker returned has to be passed in again at the next
 * step.
 */
#include "soil/infiltration_kernels.h"

#include <algorithm>
#include <cmath>

double FillablePorosity(double SD, double SUZ, double dp, double root_depth, double SB, double nFK) {
  // SD 50, SUZ 10 and dp 0.2 give 0.16; root depth 0.5, SB 0.6 and nFK 100 add 0.08, together
  // 0.24. The two conditions keep the divisors above 0.
  double theta = SD > 0 ? (1.0 - SUZ / SD) * dp : 0.0;
  if (root_depth > 0) theta += (1.0 - SB) * nFK * 0.001 / root_depth;
  return theta;
}

InfiltrationOut InfiltrationStep(double P, double K, double theta, double suction, double marker,
                                 double macropore_fraction) {
  InfiltrationOut out;
  out.input = P;
  // When the input does not exceed the conductivity, all of it infiltrates and the marker falls
  // back to 0. The negated test also returns here for a NaN.
  if (!(P > K && K > 0 && theta > 0)) return out;
  const double S = theta * suction;
  double ts = 0, Fr = 1;
  if (marker < 0.5) {
    // The share of the step before the surface ponds.
    ts = S / P / (P / K - 1.0);
    // P 20, K 10 and S 10 give ts 0.5: ponding starts halfway through the step. Above 1 it would
    // start after the step's end, so there is no excess.
    if (ts > 1) return out;
    Fr = 1.0 - ts;
  }
  const double Kp = K * Fr;
  const double Pts = P * ts;
  // Infiltration is capped at the input, so the excess cannot be negative. Excess and remaining
  // input add up to P for every macropore share.
  const double I = std::min(P, Kp / 2.0 + std::sqrt(Kp * Kp / 4.0 + (2.0 * S + Pts) * Kp + Pts * Pts));
  out.excess = (P - I) * (1.0 - macropore_fraction);
  out.input = (P - I) * macropore_fraction + I;
  out.marker = 1;
  return out;
}
