#pragma once
// Arithmetic of the dynamic glacier that needs no grid: the volume-area scaling, the
// yearly trigger, the firn shift of one cell and the spreading of an area change over
// the cells of one elevation band. Pure functions: no pool, no log, no file.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace glacier {

constexpr double kMinimumVolume = 0.0543;  // 10^6 m3; the floor of every glacier
constexpr double kMinimumArea = 0.01;      // km2
constexpr double kDensityFactor = 0.85;    // water equivalent of the mass balance -> ice
constexpr double kCellTolerance = 1e-5;    // cells; a smaller change does nothing
constexpr int kSpreadPasses = 5;
constexpr int kMaxIterations = 30;

// 10^6 m3 from km2 (area at least 0.01 km2).
double VolumeFromArea(double area, double coefficient, double exponent);
// km2 from 10^6 m3 (volume at least 0.0543).
double AreaFromVolume(double volume, double coefficient, double exponent);

// The yearly evaluation runs in the last step of the configured day: hour of the step
// date, dt the step in minutes, min_to_int_end in minutes.
bool IsEvaluationStep(std::int64_t hour, std::int64_t day, std::int64_t month, int eval_day, int eval_month,
                      double dt_minutes, double min_to_int_end);

// Firn of one cell: stack[0] the total (mm), stack[1..layers] the yearly layers, 1 the
// youngest. The oldest layer is dropped, the others move one down, the snow left at the
// end of the year becomes layer 1. Returns the new total (also stored in stack[0]).
double ShiftFirn(double* stack, int layers, double snow_left);

// Initial firn layer of a glacier cell (mm) at an elevation (m).
inline double InitialFirnLayer(double elevation, double firn_base, double per_100m) {
  const double v = (elevation - firn_base) * per_100m;
  return v > 0 ? v : 0;
}

// One elevation band of a glacier: its range and its cells, given as offsets into the
// fraction and code grids, each with a flag 1 = cannot change in the current direction.
struct ElevationBand {
  double lower = 0, upper = 0, width = 0;
  std::vector<std::size_t> cells;
  std::vector<int> fixed;
  int CellCount() const { return static_cast<int>(cells.size()); }
  // Cells that can change for n cells to add (n > 0: below fraction 1; n < 0: above 0);
  // sets the fixed flags of the others (n = 0: all fixed).
  int CountChangeable(double n, const double* fraction);
};

// Spreads `change` (fraction per cell) over the free cells of the band (at most five
// passes, the remainder of a pass handed on); a cell lowered below 0 leaves the glacier
// (fraction 0, code -9999). Returns the change not placed; `unplaced` tells whether more
// than 1e-5 was left after the fifth pass.
double SpreadChange(ElevationBand& band, double change, double* fraction, double* code, bool& unplaced);

// Fraction per weighted cell for n cells to add over the bands, lowest first: band i
// weighs (N - i), band 0 in addition extra x N. Sets the fixed flags; weight_sum and
// changeable receive W and the changeable cells.
double FractionPerIteration(std::vector<ElevationBand>& bands, double n, int extra_weight_band0,
                            const double* fraction, double& weight_sum, int& changeable);

// One distribution sweep: band F gets the share N - F times, band 0 in addition
// extra x N times. Returns the change not placed; unplaced_count counts the sweeps that
// left a remainder after five passes.
double DistributeOverBands(std::vector<ElevationBand>& bands, double share, int extra_weight_band0,
                           double* fraction, double* code, int& unplaced_count);

}  // namespace glacier
