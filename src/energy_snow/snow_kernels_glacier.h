#pragma once
// The arithmetic of glacier cells (snow on the glacier, firn and ice melt), of the linear
// reservoirs of the glacier subbasins and of the permafrost thaw depth. Plain numbers in
// and out, like snow_kernels.h.
#include "energy_snow/snow_kernels.h"

// Glacier melt methods of [ice_firn] (11 and 12 add the dynamic glacier).
enum class GlacierMethod : int {
  kTemperatureIndex = 1,
  kTemperatureIndexWithRadiation = 2,
  kDynamicTemperatureIndex = 11,
  kDynamicTemperatureIndexWithRadiation = 12,
};

// The physical values of [ice_firn].
struct GlacierParameters {
  int method = 1;
  double DDFice = 0, DDFfirn = 0, DDFsnow = 0;        // degree-day factors, mm/(K day)
  double MF = 0;                                      // melt factor of the radiation methods, mm/(K day)
  double Aice_min = 0, Aice_max = 0;                  // radiation factors of ice
  double Asnow_min = 0, Asnow_max = 0;                // radiation factors of snow and firn
  double kice_els = 0, kfirn_els = 0, ksnow_els = 0;  // reservoir constants, time steps
  double Qice_els = 0, Qfirn_els = 0, Qsnow_els = 0;  // initial reservoir outflows
  double debris_scale = 1;                            // global debris scaling factor
};

// What the glacier path needs of a cell besides the snow forcing.
struct GlacierCellForcing {
  bool firn = false;        // the cell is firn
  bool ice = false;         // the cell is ice (a cell may be neither: then only its snow melts)
  double radiation = 0;     // methods 2 and 12
  double debris = 1;        // factor of the ice melt
  double total_before = 0;  // snow storage total at the end of the previous step
};

struct GlacierCellResult {
  SnowCellResult snow;  // outflow and melt are 0 on firn cells: their outflow is firn melt
  double firn_melt = 0;
  double ice_melt = 0;
  double firn_glacier_melt = 0;  // the part of firn_melt that is firn, not snow on it
};

// The glacier forcing of a cell from its grid values: with the dynamic glacier a cell is
// firn while it holds firn, else ice; otherwise the glacier value 2 is firn and 1 ice. A
// debris value counts only above nodata + 1 (else the factor is 1). `radiation` is used
// by methods 2 and 12 only.
GlacierCellForcing GlacierForcingOf(bool dynamic, double glacier_value, double firn_total, double radiation,
                                    double debris, double nodata, double total_before);

// Takes the firn melt of a dynamic glacier cell from its firn layers (layers[0..L]); the
// melt that finds no firn melts ice, and counts as firn melt only as far as there was firn.
void MeltFromFirnColumn(GlacierCellResult& r, double* layers, int L, double nodata);

// One step of a glacier cell: the snow on it melts first (no day/night split, no lake
// rule); the glacier itself melts only from a warm step that starts without snow.
GlacierCellResult GlacierCellStep(const SnowParameters& p, const GlacierParameters& g, const SnowStepContext& c,
                                  const SnowCellForcing& in, const GlacierCellForcing& cell, SnowCellState& state);

// Outflow of a linear reservoir with constant k (steps) after one step with the input.
double LinearReservoir(double outflow, double k, double input);

// Permafrost: days with and without snow cover and the thaw depth of a cell.
struct PermafrostParameters {
  double Min_Snow_Age_Refreeze = 0;  // days of snow cover after which the ground has refrozen
  double Max_SWE_SnowFree = 0;       // mm of snow up to which a cell counts as snow-free
};
struct PermafrostCell {
  double snow_free_days = 0;
  double snow_cover_days = 0;
  double thaw_depth = 0;  // m
};
// One step with the snow water equivalent W (mm) and the thaw coefficient (m per
// square-root day); returns the root depth limited to the thaw depth.
double PermafrostStep(const PermafrostParameters& p, double W, double steps_per_day, double thaw_coefficient,
                      PermafrostCell& cell, double root_depth);
