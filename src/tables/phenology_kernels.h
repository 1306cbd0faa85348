#pragma once
// Daily update of dynamic phenology for one cell and layer: forcing and chilling sums,
// the dynamic start and the per-cell fix-point days.
#include "tables/landuse_entry.h"

// Logistic forcing unit of a daily mean temperature t over the base temperature b.
double ForcingUnit(double t, double b);
// Chilling unit of a daily mean temperature (offsets o1, o2, optimum tc).
double ChillingUnit(double t, double o1, double o2, double tc);

// The state of one cell in one layer; q points to the cell's fix-point days 0..M+1
// (nullptr without per-cell lists), v to the day leaf fall began this year.
struct PhenologyCell {
  double t = 0;                   // the day's mean temperature
  double movavg7 = 0;             // the seven-day mean temperature
  double* forcing = nullptr;      // "SumOfForcingUnits"
  double* start = nullptr;        // "Pheno_start"
  double* chilling = nullptr;     // "SumOfChillingUnits"
  double* threshold = nullptr;    // "FStar_ForcingThreshold"
  double* q = nullptr;            // "MultipleStartTimes" of the cell
  double* leaf_fall = nullptr;    // "StartDayOfLeaveFall"
  double* below_count = nullptr;  // days in a row with the seven-day mean below the xylem stop
};

// The first fix point of q not yet passed on day d (or still open, or the last with a value).
int SearchFixPoint(const double* q, int d, double nodata, int count);

// Applies the rule of the entry's method on day d (rule A for method 3 and while the
// dynamic start of methods 4 and 6 is pending).
void UpdatePhenologyCell(const LanduseEntry& e, int d, double nodata, int max_fix_points, PhenologyCell& cell);
