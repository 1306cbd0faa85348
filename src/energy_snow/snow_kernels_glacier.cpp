/*
 * Computes melt on glacier cells, the outflow of linear reservoirs and the thaw depth of
 * permafrost. GlacierForcingOf classes a cell as firn, ice or neither, and GlacierCellStep then
 * melts either its snow or the glacier below, using the snow routines for storage and cover.
 * MeltFromFirnColumn must follow that step, since it corrects the firn and ice melt in its result.
 */
#include "energy_snow/snow_kernels_glacier.h"

#include <algorithm>
#include <cmath>

#include "energy_snow/snow_kernels_dynamic.h"

GlacierCellForcing GlacierForcingOf(bool dynamic, double glacier_value, double firn_total, double radiation,
                                    double debris, double nodata, double total_before) {
  GlacierCellForcing cell;
  if (dynamic) {
    cell.firn = firn_total > 0;
    cell.ice = !cell.firn;
  } else {
    cell.firn = glacier_value == 2;
    cell.ice = glacier_value == 1;
  }
  cell.radiation = radiation;
  if (debris > nodata + 1) cell.debris = debris;
  cell.total_before = total_before;
  return cell;
}

void MeltFromFirnColumn(GlacierCellResult& r, double* layers, int L, double nodata) {
  if (!(r.firn_glacier_melt > 0)) return;
  const double left = MeltFirnColumn(layers, L, r.firn_glacier_melt, nodata);
  // The step booked all of it as firn melt: with 10 mm of melt and 6 mm of firn, 4 mm move to ice
  // and the sum stays the same.
  r.firn_melt -= left;
  r.ice_melt += left;
}

GlacierCellResult GlacierCellStep(const SnowParameters& p, const GlacierParameters& g, const SnowStepContext& c,
                                  const SnowCellForcing& in, const GlacierCellForcing& cell, SnowCellState& state) {
  GlacierCellResult r;
  const double P = in.precipitation;
  const double T = in.temperature;
  const double s = c.steps_per_day;
  const bool radiation = g.method == 2 || g.method == 12;
  const double f = SnowFraction(T, p.T0R, p.transzone);
  const double snow = f * P;
  state.solid = std::max(0.0, state.solid + snow);
  state.liquid = std::max(0.0, state.liquid + (P - snow));

  const double dT = T - p.T0;
  const bool warm = T > p.T0;
  double S = 0;
  // The test uses the total before this step, so snow falling now on a bare cell does not melt
  // until a later step.
  if (warm && cell.total_before > 0) S = radiation ? (g.MF / s + c.Asnow * cell.radiation) * dT : g.DDFsnow * dT / s;
  MeltAndRetain(std::min(state.solid, std::max(0.0, S)), p.CWH, state, r.snow);
  // Moves the outflow, rain included, so that it is not counted twice; the glacier's own firn melt
  // is added to it below.
  if (cell.firn) {
    r.firn_melt = r.snow.outflow;
    r.snow.outflow = r.snow.melt_outflow = 0;
  }

  if (warm && cell.total_before <= 0) {
    const double firn = radiation ? (g.MF / s + c.Asnow * cell.radiation) * dT : g.DDFfirn * dT / s;
    const double ice = radiation ? (g.MF / s + c.Aice * cell.radiation) * dT : g.DDFice * dT / s;
    if (cell.firn) {
      r.firn_glacier_melt = std::max(0.0, firn);
      r.firn_melt += r.firn_glacier_melt;
    } else if (cell.ice)
      r.ice_melt = std::max(0.0, cell.debris * g.debris_scale * ice);
  }
  SnowCoverStep(p, c, in, f, state, r.snow);
  return r;
}

double LinearReservoir(double outflow, double k, double input) {
  // With k 10 about 0.905 of the outflow is kept, so 2 falls to 1.81 without input; k must not be
  // 0.
  const double keep = std::exp(-1.0 / k);
  return outflow * keep + (1.0 - keep) * input;
}

double PermafrostStep(const PermafrostParameters& p, double W, double steps_per_day, double thaw_coefficient,
                      PermafrostCell& cell, double root_depth) {
  if (W > p.Max_SWE_SnowFree) {
    cell.snow_cover_days += 1.0 / steps_per_day;
    // Until the cover has lasted this long without a break, the thaw depth and the snow-free days
    // keep their values, and a short snowfall only pauses the thaw.
    if (cell.snow_cover_days >= p.Min_Snow_Age_Refreeze) {
      cell.snow_free_days = 0;
      cell.thaw_depth = 0;
    }
  } else {
    cell.snow_cover_days = 0;
    cell.snow_free_days += 1.0 / steps_per_day;
    // A coefficient of 0.05 after 16 snow-free days gives 0.05 * 4 = 0.2 m.
    cell.thaw_depth = thaw_coefficient * std::sqrt(cell.snow_free_days);
  }
  return std::min(root_depth, cell.thaw_depth);
}
