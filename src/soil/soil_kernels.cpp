/*
 * Runs the soil water balance on values handed in by the caller. Table values are first brought
 * into per-step units, which the step functions then expect. SoilCellStep takes the subbasin's
 * mean deficit and turns one cell's input into direct flow, interflow and recharge; SubbasinStep
 * takes the means of such results and leaves the mean deficit for the following step. Direct flow
 * in transit sits in zone records that FinishFlowTimeZones prepares once and AdvanceFlowTimeZones
 * shifts. State lives in the caller's structs, so the order of calls matters.
 */
#include "soil/soil_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

double& SoilSubbasinParameters::operator[](SoilTableRow r) {
  switch (r) {
    case SoilTableRow::m:
      return m;
    case SoilTableRow::Tkorr:
      return Tkorr;
    case SoilTableRow::Kkorr:
      return Kkorr;
    case SoilTableRow::k_ELS_QD:
      return k_ELS_QD;
    case SoilTableRow::SHmax:
      return SHmax;
    case SoilTableRow::k_ELS_QI:
      return k_ELS_QI;
    case SoilTableRow::k_ELS_QBB:
      return k_ELS_QBB;
    case SoilTableRow::alpha:
      return alpha;
    case SoilTableRow::QBBini:
      return QBBini;
    case SoilTableRow::SUZini:
      return SUZini;
    case SoilTableRow::SDini:
      return SDini;
    case SoilTableRow::Pgrenz:
      return Pgrenz;
    case SoilTableRow::Rrueck:
      return Rrueck;
    case SoilTableRow::QDsnow:
      return QDsnow;
  }
  // Reached only by a value outside the enumerators; a write through the result then changes
  // QDsnow.
  return QDsnow;
}

namespace {
// A recession constant in hours to minutes; a (near) zero one would empty the storage
// at once and divide by zero, so it becomes one hour.
double RecessionMinutes(double hours) { return hours < 0.001 ? 60.0 : hours * 60.0; }
}  // namespace

// The results for k_ELS_QI, alpha and Pgrenz hold for this dt only: with dt = 15, an alpha of 2
// mm/h is stored as 0.5 mm per step.
double ConvertSoilTableValue(SoilTableRow row, double value, double dt) {
  switch (row) {
    case SoilTableRow::m:
      return value * 1000.0;
    case SoilTableRow::k_ELS_QD:
    case SoilTableRow::k_ELS_QBB:
      return RecessionMinutes(value);
    case SoilTableRow::k_ELS_QI:
      return std::exp(-dt / RecessionMinutes(value));
    case SoilTableRow::alpha:
      return value * dt / 60.0;
    case SoilTableRow::Pgrenz:
      return value * std::pow(dt / 60.0, 0.6);
    default:
      return value;
  }
}

// Needs the dt of the conversion. Recession constants below 0.001 h come back as 1 h, since the
// replacement is what was stored.
double SoilTableValueOfStored(SoilTableRow row, double stored, double dt) {
  switch (row) {
    case SoilTableRow::m:
      return stored / 1000.0;
    case SoilTableRow::k_ELS_QD:
    case SoilTableRow::k_ELS_QBB:
      return stored / 60.0;
    case SoilTableRow::k_ELS_QI:
      // exp(-dt / k): a factor of 0 or 1 (and a number that is no factor) has no k.
      return stored > 0 && stored < 1 ? -dt / std::log(stored) / 60.0 : stored;
    case SoilTableRow::alpha:
      return stored * 60.0 / dt;
    case SoilTableRow::Pgrenz:
      return stored / std::pow(dt / 60.0, 0.6);
    default:
      return stored;
  }
}

const char* SoilTableUnit(SoilTableRow row) {
  switch (row) {
    case SoilTableRow::m:
      return " m";
    case SoilTableRow::k_ELS_QD:
    case SoilTableRow::k_ELS_QI:
    case SoilTableRow::k_ELS_QBB:
      return " h";
    case SoilTableRow::SHmax:
    case SoilTableRow::SUZini:
      return " mm";
    case SoilTableRow::alpha:
    case SoilTableRow::Pgrenz:
      return " mm/h";
    default:
      return "";
  }
}

int FlowTimeZone(double seconds, double dt) {
  const double steps = std::ceil(seconds / 60.0 / dt);
  // The negated comparison also catches NaN, and it must precede the cast, which is undefined for
  // values beyond int.
  if (!(steps <= kMaxFlowTimeZones)) return 0;
  return steps < 1.0 ? 1 : static_cast<int>(steps);
}

double BaseFlowAtZeroDeficit(double dt, double Tkorr, double mean_lambda) {
  return std::exp(std::log(6e7 * dt * Tkorr) - mean_lambda);
}

// Ascending order reads each record before it is overwritten: sx of 5, 3, 2 becomes 3, 2, 0. The
// fields rel and zonenwert stay with their zone.
void AdvanceFlowTimeZones(ZoneTable& zones, int maxzeit) {
  for (int j = 2; j <= maxzeit; ++j) {
    ZoneRecord& to = zones[static_cast<std::size_t>(j - 1)];
    const ZoneRecord& from = zones[static_cast<std::size_t>(j)];
    to.n = from.n;
    to.sx = from.sx;
    to.RelCellSum = from.RelCellSum;
  }
  ZoneRecord& last = zones[static_cast<std::size_t>(maxzeit)];
  last.n = last.sx = last.RelCellSum = 0;
}

FlowZoneStatus FinishFlowTimeZones(ZoneTable& zones, int maxzeit) {
  if (maxzeit < 1) return FlowZoneStatus::no_cells;
  double total = 0;
  for (int j = 1; j <= maxzeit; ++j) total += zones[static_cast<std::size_t>(j)].n;
  if (total == 0) return FlowZoneStatus::no_cells;
  for (int j = 1; j <= maxzeit; ++j) {
    ZoneRecord& z = zones[static_cast<std::size_t>(j)];
    z.rel = z.n / total;
    z.zonenwert = j;
  }
  // Runs backwards so that each zone adds an already cumulated successor: n of 2, 3, 5 becomes 10,
  // 8, 5. The shares above need the single counts (0.2, 0.3, 0.5), so they come first, and a
  // second call would cumulate again.
  for (int j = maxzeit - 1; j >= 1; --j) {
    zones[static_cast<std::size_t>(j)].n += zones[static_cast<std::size_t>(j + 1)].n;
    zones[static_cast<std::size_t>(j)].RelCellSum += zones[static_cast<std::size_t>(j + 1)].RelCellSum;
  }
  return zones[1].rel > 0 ? FlowZoneStatus::ok : FlowZoneStatus::empty_first_zone;
}

// SB and SBia are fractions of nFK and nFKia, the other storages are mm, so each exchange is
// scaled by the capacity. The blocks depend on their order: capillary rise settles the deficit
// that later limits SUZ and sets the recharge.
SoilCellOut SoilCellStep(const SoilCellSubbasin& sub, const SoilCellIn& in, SoilCellState& s) {
  SoilCellOut out;
  const double nFK = in.nFK;
  double SD = sub.mean_deficit - in.lambda_offset;
  double f = 0;
  // Drainable volume of the root zone (mm).
  const double M = 1000.0 * in.drainable_pores * in.root_depth * sub.Rrueck;

  // Return flow from the interflow storage into the free soil storage.
  if (sub.SHmax > 0.001) {
    const double S = s.SIF;
    const double F = (1.0 - s.SB) * nFK;
    // The return grows with the square of S until S exceeds the free room F, then linearly; both
    // forms agree at S = F. With S = 10, F = 30, SHmax = 20 and Rrueck = 0.5, u is 2.5 mm.
    double u = 0;
    if (S <= 0)
      u = 0;
    else if (S <= F)
      u = sub.Rrueck * S * S / sub.SHmax;
    else
      u = F * S / sub.SHmax * sub.Rrueck;
    s.SIF -= u;
    s.SB += u / nFK;
  }

  if (M > SD) {
    // The saturated zone reaches into the root zone.
    if (SD <= 0.1) {
      f = (1.0 - s.SB) * nFK;
      s.SSP = 1.0;
    } else {
      // N is the share of the root zone reached by saturation: M = 100 and SD = 40 give 0.6. P0 is
      // the share of the step before.
      const double N = 1.0 - SD / M;
      const double P0 = s.SSP;
      if (P0 >= N) {
        f = nFK * N * (s.SBold - s.SB);
      } else {
        const double C = P0 * nFK * (s.SBold - s.SB);
        // Keeps the division below from a zero divisor. This exit skips input and fluxes, so the
        // caller has to test capillary_fault before using the result.
        if (1.0 - P0 == 0) {
          out.capillary_fault = true;
          out.new_partition = N;
          out.capillary_part = C;
          out.old_partition = P0;
          s.SD = SD;
          return out;
        }
        // C refills the part already reached, the rest wets the newly reached part. With nFK =
        // 100, P0 = 0.2, N = 0.6, SBold = 0.8 and SB = 0.7, C is 2 and f is 16 mm.
        f = (N - P0) * ((1.0 - s.SB) * nFK - C) / (1.0 - P0) + C;
      }
      s.SSP = N;
    }
    // Water rising into the root zone leaves the saturated zone, so the deficit grows by the same
    // depth the storage gains.
    SD += f;
    s.SB += f / nFK;
    SD += (1.0 - s.SBia) * s.nFKia;
    s.nFKia = 0;
    s.SBia = 1;
  } else {
    // The saturated zone lies below the root zone.
    const double N = M > 0 ? 1.0 - SD / M : 1.0;
    const double Z = nFK > 0 ? 1.0 - s.nFKia / nFK : 1.0;
    if (N > Z) {
      f = (1.0 - s.SBia) * (s.nFKia + N * nFK);
      SD += f;
      s.nFKia = -N * nFK;
    }
    s.SSP = N;
  }
  s.SD = SD;

  // The direct-flow share of snow melt.
  double snow_direct = 0;
  if (in.snow_cover && s.P > 0) {
    // Removed before the threshold test, so this share bypasses the soil and reappears in
    // directflow.
    snow_direct = s.P * sub.QDsnow;
    s.P -= snow_direct;
  }

  // Into the soil storage; above the threshold the rest goes by macropores to SUZ.
  if (s.P > sub.Pgrenz) {
    s.SB += sub.Pgrenz / nFK;
    s.SUZ += s.P - sub.Pgrenz;
  } else {
    s.SB += s.P / nFK;
  }

  // Overflow of the soil storage, first into its inactive part.
  if (s.SB > 1.0) {
    // An inactive part under 1 mm is passed over, which also keeps the divisor away from zero.
    if (s.nFKia >= 1.0) {
      s.SBia += (s.SB - 1.0) * nFK / s.nFKia;
      s.SB = 1.0;
      if (s.SBia > 1.0) {
        s.SUZ += (s.SBia - 1.0) * s.nFKia;
        s.SBia = 1.0;
        s.nFKia = 0;
      }
    } else {
      s.SUZ += (s.SB - 1.0) * nFK;
      s.SB = 1.0;
    }
  }
  // Taken after the overflow; the next step measures the storage's loss against it to size the
  // capillary rise.
  s.SBold = s.SB;

  // What the unsaturated zone cannot hold above the deficit goes to the interflow storage.
  double q = 0;
  if (s.SUZ > SD - sub.SHmax) {
    // With SD = 50, SHmax = 20 and SUZ = 35, 5 mm move to SIF and 30 stay. A deficit below SHmax
    // leaves SUZ no room at all.
    if (SD >= sub.SHmax) {
      s.SIF += s.SUZ - (SD - sub.SHmax);
      s.SUZ = SD - sub.SHmax;
    } else {
      s.SIF += s.SUZ;
      s.SUZ = 0;
    }
  }
  if (s.SIF > sub.SHmax) {
    q = s.SIF - sub.SHmax;
    s.SIF = sub.SHmax;
  }

  // The spill above SHmax is cut off first, so the recession acts on at most SHmax. k_ELS_QI is
  // the fraction that remains.
  const double QI = (1.0 - sub.k_ELS_QI) * s.SIF;
  s.SIF -= QI;
  out.interflow = QI;

  out.directflow = q + snow_direct + in.infiltration_excess;

  // Recharge falls off exponentially with the deficit; a negative deficit counts as zero, and SUZ
  // caps the amount so it cannot go negative here.
  double r = SD >= 0 ? in.K * sub.Kkorr * std::exp(-SD / sub.m) : in.K * sub.Kkorr;
  r = std::min(r, s.SUZ);
  s.SUZ -= r;
  out.recharge = r;

  if (sub.delayed_base_flow) out.delayed = SD >= 0 ? sub.alpha * std::exp(-SD / sub.m) : sub.alpha;
  return out;
}

double SubbasinStep(const SubbasinStepIn& in, SubbasinState& s) {
  if (!in.has_soil) {
    s = SubbasinState{};
    return in.glacier_runoff;
  }
  s.QD_inflow = in.qd_inflow;
  // The linear reservoir's remaining fraction: dt = 60 and k = 600 give 0.905, so about a tenth of
  // the inflow leaves in this step.
  const double e = std::exp(-in.dt / in.k_ELS_QD);
  s.QD = (1.0 - e) * in.qd_inflow + e * s.QD;
  s.QI = in.mean_interflow;
  s.recharge = in.mean_recharge;
  // Uses the deficit left by the previous step, so it must run before s.SD is replaced below.
  s.QB = in.Q0 * std::exp(-s.SD / in.m);
  if (in.delayed_base_flow) {
    s.QBB_inflow = in.qbb_inflow;
    const double e2 = std::exp(-in.dt / in.k_ELS_QBB);
    s.QBB = (1.0 - e2) * in.qbb_inflow + e2 * s.QBB;
  } else {
    s.QBB = s.QBB_inflow = 0;
  }
  // Outflows raise the deficit and recharge lowers it: 40 + 1 - 3 + 0.5 = 38.5 mm. The delayed
  // flow counts with its inflow, as that water has already left the saturated zone.
  s.SD = in.mean_deficit + s.QB - in.mean_recharge + s.QBB_inflow;
  const double soil = s.QD + s.QI + s.QB + s.QBB;
  return in.glacier_runoff + in.soil_share * soil;
}

double SlopeStabilityIndex(double z, double gamma, double cohesion, double phi, double slope_degrees, double SD,
                           double dp) {
  const double theta = slope_degrees * 3.14159265359 / 180.0;
  // Excludes zero divisors and slopes outside 0 to 90 degrees, both ends included.
  if (z <= 0 || gamma <= 0 || theta <= 0 || theta >= 1.570796326795) return -1;
  // Height of the saturated layer in m, kept within 0..z: z = 2, SD = 100 mm and dp = 0.1 give 1
  // m.
  const double h = (SD >= 0 && dp > 0) ? std::min(z, std::max(0.0, z - SD / 1000.0 / dp)) : 0.0;
  return (cohesion / (9.81 * z * gamma) + std::cos(theta) * (1.0 - (h / z) * 999.7 / gamma) * std::tan(phi)) /
         std::sin(theta);
}
