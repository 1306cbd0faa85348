#pragma once
// What an interpolator knows about its inputs: the stations of a station file with their
// current values, the regression set of the elevation methods and the scenario table.
// Everything here is plain data; the readers fill it (meteo_files.h), the point methods
// read it (interpolation_kernels.h), and the precipitation correction may change the
// current station values and regression set 1 in place within a step.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/step_date.h"

// Records of one station file loaded from the file in one go (about 2 MiB worth). The
// arrays grow with the records a block really holds: a series shorter than a block takes
// the memory of its own records, not of the block's capacity.
struct StationRecordBlock {
  int capacity = 0;             // records
  int count = 0;                // records filled
  int index = 1;                // 1-based index of the next record; > count when used up
  int stations = 0;             // values per record
  std::vector<StepDate> dates;  // 1..count (at least)
  std::vector<double> values;   // record r, station i at (r - 1) * stations + (i - 1)
  const double* Values(int r) const { return values.data() + static_cast<std::size_t>(r - 1) * stations; }
  double* Values(int r) { return values.data() + static_cast<std::size_t>(r - 1) * stations; }
  // Room for the date and the values of record r (1..capacity).
  void MakeRoomFor(int r) {
    const auto records = static_cast<std::size_t>(r);
    if (dates.size() < records + 1) dates.resize(records + 1);
    if (values.size() < records * static_cast<std::size_t>(stations))
      values.resize(records * static_cast<std::size_t>(stations));
  }
};

// The stations of one station file. Arrays are indexed 1..n (element 0 unused).
struct StationSet {
  std::string file;
  int additional_columns = 0;  // A: fields between the date and the values
  int n = 0;
  std::vector<double> altitude, x, y, value;
  // Rotated coordinates of the anisotropic methods; empty when the anisotropy is off
  // (the point methods then use x and y).
  std::vector<double> xr, yr, rho;
  StepDate date;  // of the record loaded last
  std::int16_t all_equal = 0;
  // Where reading goes on: byte offset after the last row read and that row's line number.
  std::int64_t position = 0;
  std::int64_t line = 0;
  StationRecordBlock block;

  const double* X() const { return xr.empty() ? x.data() : xr.data(); }
  const double* Y() const { return yr.empty() ? y.data() : yr.data(); }
};

// One regression set: three elevation zones split at h1 <= h2, a line a_k + b_k z in
// each, and an optional trend plane c0 + cx x + cy y replacing the intercept a1.
struct RegressionParameters {
  double a1 = 0, b1 = 0, h1 = 0, a2 = 0, b2 = 0, h2 = 0, a3 = 0, b3 = 0, c0 = 0, cx = 0, cy = 0;
};

// Record block of a regression file.
struct RegressionRecordBlock {
  int capacity = 16384;
  int count = 0;
  int index = 16385;
  std::vector<StepDate> dates;
  std::vector<RegressionParameters> sets;
};

// The state of a regression file (methods 2 and 3).
struct RegressionFile {
  std::string file;
  bool text = true;
  std::int64_t position = 0;
  std::int64_t line = 0;
  RegressionRecordBlock block;
};

// Scenario table rows 1..count: x, y, the twelve monthly values and the value of the
// current day (column 15 of the table as the control file has it).
struct ScenarioRow {
  double x = 0, y = 0;
  double month[13] = {0};  // 1..12
  double today = 0;
};
