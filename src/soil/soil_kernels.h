#pragma once
// The arithmetic of the soil model: the conversions of the subbasin table, the
// flow-time zone of a travel time, one cell's soil water balance, the runoff of one
// subbasin and the slope-stability index. Plain inputs and outputs only: no pool, no
// log, no file, no exceptions. Depths in mm, fluxes in mm per step, dt in minutes.
#include <vector>

#include "framework/zones.h"

// The rows of the subbasin table, in their reading order.
enum class SoilTableRow : int {
  m = 0,
  Tkorr,
  Kkorr,
  k_ELS_QD,
  SHmax,
  k_ELS_QI,
  k_ELS_QBB,
  alpha,
  QBBini,
  SUZini,
  SDini,
  Pgrenz,
  Rrueck,
  QDsnow,
};
constexpr int kSoilTableRows = 14;

// One subbasin's parameters as stored after the conversions of the reading.
struct SoilSubbasinParameters {
  double m = 0;  // mm (read in m)
  double Tkorr = 0;
  double Kkorr = 0;
  double k_ELS_QD = 0;   // minutes
  double SHmax = 0;      // mm
  double k_ELS_QI = 0;   // the per-step factor exp(-dt / k)
  double k_ELS_QBB = 0;  // minutes
  double alpha = 0;      // mm per step
  double QBBini = 0;
  double SUZini = 0;  // mm
  double SDini = 0;   // fraction of the available soil moisture
  double Pgrenz = 0;  // mm per step
  double Rrueck = 0;
  double QDsnow = 0;

  double& operator[](SoilTableRow r);
};

// The stored value of a table value of row `row` for a step of dt minutes.
double ConvertSoilTableValue(SoilTableRow row, double value, double dt);
// The other way: a stored value in the unit of the control file's table (m in m, the
// recession constants in h, rates per hour), and that unit ("" where it has none), for
// the messages that compare a state with the control file.
double SoilTableValueOfStored(SoilTableRow row, double stored, double dt);
const char* SoilTableUnit(SoilTableRow row);

// Travel time in seconds to the number of steps the direct flow needs to the outlet:
// max(1, ceil(t / 60 / dt)); an outlet cell (t = 0) is released in the first step.
// 0 for a travel time that is no number or needs more than kMaxFlowTimeZones steps
// (every zone is a record of the subbasin's queue, moved every step).
constexpr int kMaxFlowTimeZones = 1000000;
int FlowTimeZone(double seconds, double dt);

// Base flow at zero deficit from the mean topographic index.
double BaseFlowAtZeroDeficit(double dt, double Tkorr, double mean_lambda);

// Moves the direct flow in transit one zone towards the outlet: record j-1 takes
// record j, the last record (maxzeit) is emptied. Records 1..maxzeit.
void AdvanceFlowTimeZones(ZoneTable& zones, int maxzeit);

// The flow-time zones of one subbasin after the cells have been counted into them:
// per zone the share of the cells, and the cumulative areas of zones j..maxzeit. The
// zones are finished even when the first holds no weight (empty_first_zone): whether that
// is an error is the caller's to say.
enum class FlowZoneStatus { ok, no_cells, empty_first_zone };
FlowZoneStatus FinishFlowTimeZones(ZoneTable& zones, int maxzeit);

// What a soil cell takes from its subbasin in a step.
struct SoilCellSubbasin {
  double mean_deficit;  // SD of the subbasin (mm)
  double m;
  double SHmax;
  double Rrueck;
  double k_ELS_QI;
  double Pgrenz;
  double QDsnow;
  double Kkorr;
  double alpha;
  bool delayed_base_flow;  // method 2
};

struct SoilCellIn {
  double lambda_offset;    // the cell's deficit offset (mm)
  double root_depth;       // largest root depth over the layers (m)
  double drainable_pores;  // (mSB - FCap) * 0.01 of the soil type
  double nFK;              // available soil moisture (mm), > 0
  double K;                // conductivity (mm per step)
  bool snow_cover;         // more than 10 mm of solid snow
  double infiltration_excess;
};

struct SoilCellState {
  double P;   // input of the step; the snow-melt direct flow is taken from it
  double SB;  // relative soil storage
  double SBold;
  double SUZ;
  double SIF;
  double SBia;
  double nFKia;
  double SSP;
  double SD;  // the cell's deficit after the step
};

struct SoilCellOut {
  double directflow = 0;
  double interflow = 0;
  double recharge = 0;
  double delayed = 0;  // delayed-base-flow contribution (method 2)
  bool capillary_fault = false;
  double new_partition = 0;  // N and C of a capillary fault, for its report
  double capillary_part = 0;
  double old_partition = 0;
};

// One step of a soil cell (not a glacier or lake cell).
SoilCellOut SoilCellStep(const SoilCellSubbasin& sub, const SoilCellIn& in, SoilCellState& s);

// The runoff of a subbasin in one step from the cell sums.
struct SubbasinStepIn {
  double dt;
  double k_ELS_QD;   // minutes
  double k_ELS_QBB;  // minutes
  double Q0;
  double m;
  bool delayed_base_flow;
  bool has_soil;          // false: every cell of the subbasin is a glacier cell
  double glacier_runoff;  // the snow model's glacier part (mm over the subbasin), 0 without
  double soil_share;      // share of the subbasin without glacier, 1 without glacier
  double qd_inflow;       // mean direct flow reaching the outlet now
  double mean_interflow;
  double mean_recharge;
  double mean_deficit;  // of the soil (and lake) cells' deficits
  double qbb_inflow;    // mean delayed-base-flow contribution (method 2)
};
struct SubbasinState {
  double QD = 0;
  double QD_inflow = 0;
  double QB = 0;
  double QBB = 0;
  double QBB_inflow = 0;
  double QI = 0;
  double recharge = 0;
  double SD = 0;  // mean deficit
};
// Returns the runoff of the subbasin (mm per step): the glacier part plus the soil part
// (the means are per soil area) for the share of the subbasin without glacier. A
// subbasin without soil cells has no soil state: its soil fluxes and mean deficit are 0.
double SubbasinStep(const SubbasinStepIn& in, SubbasinState& s);

// Factor of safety of a slope; -1 where it is not defined.
double SlopeStabilityIndex(double soil_depth, double wet_density, double cohesion, double friction_angle,
                           double slope_degrees, double deficit, double drainable_pores);
