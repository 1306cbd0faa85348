#pragma once
// The arithmetic of reservoirs, lakes and abstractions: seasonal rule tables on the
// 365-day rule calendar with weekday and hour windows, the outflow of a store in
// sub-steps, level-volume tables of lakes and the threshold rule of abstractions. Pure
// functions: no log, no file, no exceptions.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "routing/routing_limits.h"

// A rule table: n rows of a key (volume [m3] or discharge [m3/s]) and one value [m3/s]
// per period; rows and periods counted from 1.
struct RuleTable {
  int n = 0;
  int P = 1;
  std::vector<std::int64_t> weekdays;  // 1..P, -1 = every day and hour
  std::vector<int> last_day;           // 1..P, day of year
  std::vector<int> start_hour, stop_hour;
  std::vector<double> key;                        // 1..n
  std::vector<std::vector<double>> value, slope;  // [p][k]
  std::vector<double> target_cap;                 // 1..P, -1 when not given
};

enum class RuleTableProblem {
  kOk,
  kBadHeader,     // the header line holds something else than numbers
  kTooFewRows,    // fewer than 2 rows: no slope above the table
  kNotAscending,  // keys that do not ascend
  kShort,         // the section ends before its rows and the lines after them
  kBadRow,        // a row without its key and one value per period
  kDaysDescend,   // last days of the periods that descend
  kBadKey,        // a key that is no number, beyond the limit, or too close to the one before
  kBadRate,       // a rate (or TargetCap) that is no number, negative, or beyond the limit
  kBadWindow,     // a WeekDays or hour value that is no number or no integer could hold
};

// Reads a rule section from its lines (the first is the header line). With
// target_cap_line the line after the table is the TargetCap line. The lines after the
// table may be missing (the end of the file). bad_value, when given, gets the value
// refused by kBadKey, kBadRate and kBadWindow.
RuleTableProblem ParseRuleTable(const std::vector<std::string>& lines, bool target_cap_line, RuleTable& table,
                                double* bad_value = nullptr);

// Weekday of a date, Monday 1 to Sunday 7 (proleptic Gregorian calendar).
int Weekday(std::int64_t year, std::int64_t month, std::int64_t day);

// Period of a date on the 365-day calendar (1..P).
int RulePeriod(const RuleTable& t, int day, int month);

// Release window of period p at a step's date: closed when month < 1; hour 0 belongs to
// the day before.
bool ReleaseWindowOpen(const RuleTable& t, int p, int year, int month, int day, int hour);

// The table value of period p for a key within the table: 0 at or below the first key,
// linear between rows; above the last key the last row's value.
double RuleValue(const RuleTable& t, int p, double key);

// Most release sub-steps a time step may have (dTmin = 0.0864 s with a daily step).
constexpr double kMaxReleaseSubsteps = 1e6;
// Sub-steps of dTmin seconds in a step of dt minutes, truncated and bounded (a count
// beyond the bound, or no number, gives the bound + 1, which the set-up refuses).
inline int ReleaseSubsteps(double dt, double dTmin) {
  const double m = std::floor(60 * dt / dTmin);
  return m >= 0 && m <= kMaxReleaseSubsteps ? static_cast<int>(m) : static_cast<int>(kMaxReleaseSubsteps) + 1;
}
// Deepest lake [m] whose level-volume table is built (0.05 m steps below 14 m).
constexpr double kMaxLakeDepth = 10000;

// What one step of a store releases, computed in m sub-steps of dTmin seconds.
struct OutflowStep {
  double volume = 0;  // work volume at the start [m3]
  double inflow = 0;  // [m3/s]
  double dTmin = 60;  // [s]
  int substeps = 0;   // m
  int period = 1;
  bool window_open = false;
  bool lake = false;
  double spill_level = 0;  // lake level above which the inflow at least passes [m]
};

// Outflow of one sub-step for a work volume W already holding its inflow: above the table
// the last segment extended (lake) or the inflow (plain store), within it the rule.
double SubStepOutflow(const RuleTable& t, const OutflowStep& s, double W, double level);

// Level-volume table of a lake, entry 0 the top, descending to (lowest DEM, 0).
struct LevelVolumeTable {
  std::vector<double> level, volume;
  int Entries() const { return static_cast<int>(level.size()); }
};

// The floor of the basin of a lake: the DEMs of its cells sorted, with their prefix sums
// and the volume held when the level stands at each DEM. The water of a lake lies at one
// level L, and the volume is a * sum over the cells below L of (L - DEM): linear between
// two DEMs, so the level of a volume is solved exactly, with no table in between.
class LakeFloor {
 public:
  LakeFloor() = default;
  LakeFloor(std::vector<double> dems, double cell_area);  // O(n log n)
  bool empty() const { return dem_.empty(); }
  double Lowest() const { return dem_.front(); }
  double Highest() const { return dem_.back(); }
  const std::vector<double>& SortedDems() const { return dem_; }
  double CellArea() const { return a_; }
  // Volume [m3] below level L: O(log n).
  double VolumeBelow(double L) const;
  // The level at which the cells hold V [m3] (the lowest DEM for V <= 0), and the
  // number of cells it covers: O(log n).
  double LevelOf(double V, std::size_t* covered = nullptr) const;

 private:
  std::vector<double> dem_, prefix_, at_dem_;
  double a_ = 0;
};

// Builds the table from the DEMs of the lake cells and the top level z_top: levels in
// 0.01 m steps over the upper 4 m, then 0.02 m steps over 10 m, then 0.05 m steps, then
// the lowest DEM with volume 0. Each level's volume comes from the floor: O(n log n + E log n).
LevelVolumeTable BuildLevelVolumeTable(const LakeFloor& floor, double z_top);
LevelVolumeTable BuildLevelVolumeTable(std::vector<double> dems, double cellsize, double z_top);
// Linear interpolation in the table (above entry 0 along the top segment): O(log E).
double LevelFromVolume(const LevelVolumeTable& t, double V);
double VolumeFromLevel(const LevelVolumeTable& t, double L);

// The threshold rule of an abstraction [mm]: Q available, S already taken in the step,
// T threshold, f fraction above it, M maximum.
double ThresholdAbstraction(double Q, double S, double T, double f, double M);

// Conversions between m3/s and mm per step over an area [km2] for a step of dt minutes
// (16.6666667 as the model has always written it, not 50/3).
inline double M3sToMm(double q, double area, double dt) { return q * 0.06 * dt / area; }
inline double MmToM3s(double x, double area, double dt) { return x * area * 16.6666667 / dt; }
