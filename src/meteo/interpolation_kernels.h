#pragma once
// The arithmetic of the point methods and of the value pipeline of an interpolator:
// pure functions over plain arrays (stations indexed 1..n, element 0 unused). No pool,
// no log, no file; the cell loop calls them per cell, the tests with hand-computed values.
#include <cstdint>

#include "meteo/station_data.h"

namespace meteo {

// A value is valid when it is greater than -N, so that a gap written as the nodata
// value itself (-9999 with N = 9999) is a gap and not a temperature; the missing
// marker is -N-1.
struct ValidRange {
  double bound = -9999;     // -N
  double missing = -10000;  // -N-1
  bool Valid(double v) const { return v > bound; }
};
ValidRange RangeOfNodata(double nodata);

// Weight modes of the inverse distance weighting, from floor(1000 W).
enum class IdwMode { kInverseSquare, kInverse, kPower };
IdwMode IdwModeOf(double weight);

struct IdwSettings {
  IdwMode mode = IdwMode::kInverseSquare;
  double weight = 2;  // W, the power of kPower
  // Search radius as compared: the squared distance with `radius_squared` in every mode.
  double radius_squared = 0;
  // b/a of the anisotropy: differences along the rotated x axis are multiplied by it
  // (1 without anisotropy, which leaves them unchanged).
  double ratio = 1;
};
// The section's maximum distance D in the form the kernels compare: with the inverse
// squared distance the section gives D already squared (it is squared on reading).
IdwSettings MakeIdwSettings(double weight, double stored_distance, double ratio);

struct StationView {
  int n = 0;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* z = nullptr;
  const double* v = nullptr;
};

// Inverse distance weighting at (x, y); the weights go to scratch[1..n]. A station at the
// position counts as at distance 1. The missing marker when no valid station is in range.
double IdwValue(const StationView& s, const IdwSettings& p, double x, double y, const ValidRange& r, double* scratch);

// The same over the stations candidates[0..count-1] only (ascending): the others must lie
// out of range of (x, y), so the sums, taken in station order, are those of IdwValue.
// Their scratch elements are left as they are.
double IdwValueOver(const StationView& s, const IdwSettings& p, double x, double y, const ValidRange& r,
                    double* scratch, const int* candidates, int count);
// IdwValueOver at the points (x[c], y[c]), c = 0..count-1, into out[c]: the same sums in the
// same station order, so the same values bit for bit, taken station by station over all
// points at once (which keeps several sums in flight and lets the points share the
// vector registers). The scratch weights are not written. count <= kIdwPoints.
constexpr int kIdwPoints = 64;
void IdwValuesOver(const StationView& s, const IdwSettings& p, const double* x, const double* y, int count,
                   const ValidRange& r, const int* candidates, int candidate_count, double* out);
// The values of one interpolator in IdwValuesOverShared: its station values v[1..n], its
// validity range and where its count results go.
struct IdwValueSet {
  const double* v = nullptr;
  ValidRange range;
  double* out = nullptr;
};
// IdwValuesOver for several interpolators whose stations lie at the same positions (those
// of s; s.v is not read) with the same settings p: the weight of a station and a point is
// formed once and added to the sums of every set whose value of the station is valid, each
// set's sums in station order, so that each set's out[c] is IdwValuesOver's bit for bit.
// set_count <= kIdwSharedSets.
constexpr int kIdwSharedSets = 8;
void IdwValuesOverShared(const StationView& s, const IdwValueSet* sets, int set_count, const IdwSettings& p,
                         const double* x, const double* y, int count, const int* candidates, int candidate_count);
// The squared distance from (x, y) to the nearest station with a valid value, measured
// as the inverse distance weighting measures it (x differences times the anisotropy
// ratio); negative when no station has one.
double NearestValidStationDistanceSquared(const StationView& s, const IdwSettings& p, double x, double y,
                                          const ValidRange& r);

// The stations (ascending, into out) that may lie in range of some point of the box
// [x0, x1] x [y0, y1]; the others are out of range of every point in it. Returns the count.
int StationsNearBox(const StationView& s, const IdwSettings& p, double x0, double x1, double y0, double y1, int* out);

// Value of the nearest valid station; of stations at the same distance the later one.
double ThiessenValue(const StationView& s, double x, double y, const ValidRange& r, double* scratch);

// The same over the listed stations (ascending) only: the others must be farther than
// the nearest one from every point asked for.
double ThiessenValueOver(const StationView& s, double x, double y, const ValidRange& r, double* scratch,
                         const int* candidates, int count);
// The valid stations (ascending, into out) that may be the nearest one of some point of
// the box [x0, x1] x [y0, y1]. Returns the count.
int NearestCandidatesOfBox(const StationView& s, double x0, double x1, double y0, double y1, const ValidRange& r,
                           int* out);

struct LapseRate {
  double rate = 0;            // value per m
  double inversion = -9999;   // inversion height (m); <= -9998: none
  double upper_rate = -9999;  // value per m above the inversion
  bool p_type = false;        // a nearest station reporting 0 gives 0
};
// Nearest valid station (of equal distances the first) moved to elevation z.
double ThiessenLapseValue(const StationView& s, const LapseRate& l, double x, double y, double z, const ValidRange& r);

double ThiessenLapseValueOver(const StationView& s, const LapseRate& l, double x, double y, double z,
                              const ValidRange& r, const int* candidates, int count);

// Three-zone elevation regression with optional trend plane; missing when a1 is invalid.
double RegressionValue(const RegressionParameters& g, double x, double y, double z, const ValidRange& r);

// Rotation of (px, py) about (xll, yll) by -phi (radians).
void RotatePoint(double px, double py, double xll, double yll, double phi, double& rx, double& ry);

// 1 when all valid values are equal or none is valid (also for n = 0), else 0.
std::int16_t AllValuesEqual(const double* v, int n, const ValidRange& r);

// Scenario value of day d of month m: each month's value holds at the middle of the
// month and moves linearly to the neighbours' values. lengths[1..12] in days.
double ScenarioDayValue(const double month_values[13], std::int64_t day, std::int64_t month, const int lengths[13]);
// Today's value of the nearest row (of equal distances the last); 0 without rows.
double NearestScenarioValue(const ScenarioRow* rows, int count, double x, double y);

// Scaling, limits and scenario in that order. A raw value that is not valid (or not
// finite) is the missing marker, which only the limits map: it is neither scaled nor
// changed by a scenario.
struct ValuePipeline {
  double scale = 1;
  double lower = -1e300, lower_replacement = -1e300;
  double upper = 1e300, upper_replacement = 1e300;
  int scenario = 0;  // 0 none, 1 add, 2 multiply
};
double FinishValue(double raw, const ValuePipeline& p, double scenario_value, const ValidRange& r);

// Year rules: station and grid-list files count 1..99 (and 0 with a month or day) from
// 1900, regression files 0..999.
std::int64_t StationYear(std::int64_t year, std::int64_t month, std::int64_t day);
std::int64_t RegressionYear(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace meteo
