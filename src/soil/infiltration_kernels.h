#pragma once
// Infiltration excess of one cell: a Green-Ampt-type infiltration with the time to
// ponding. Plain inputs and outputs only. Depths in mm, fluxes in mm per step.

// The fillable pore fraction of a cell: the free part of the drainable pores below
// the unsaturated-zone storage, plus the free part of the soil storage over the root
// depth (m).
double FillablePorosity(double SD, double SUZ, double drainable_pores, double root_depth, double SB, double nFK);

struct InfiltrationOut {
  double excess = 0;  // mm per step that does not infiltrate
  double input = 0;   // what remains of the input for the soil step
  double marker = 0;  // 1: the surface is ponded at the end of the step
};

// P input, K conductivity (mm per step), theta the fillable porosity, suction (mm),
// marker of the last step, macropore share of the excess that still infiltrates.
InfiltrationOut InfiltrationStep(double P, double K, double theta, double suction, double marker,
                                 double macropore_fraction);
