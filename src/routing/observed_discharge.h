#pragma once
// Observed discharge of the routing model: a time-series table read row by row, its
// values matched to the step dates by date, and a window of 21 rows around the current
// step (row 10 = the step, row r = lag r - 10 steps) for the efficiency sums.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "routing/time_series_file.h"

// Minutes since a fixed day of the proleptic Gregorian calendar; hour 24 of a day is hour
// 0 of the next one. A year below 1000 is read as year + 1900.
std::int64_t AbsoluteMinutes(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);

// The date of such a minute count; with hour24 the first minute of a day is hour 24 of the
// day before, as daily data are stamped.
void CivilDate(std::int64_t minutes, bool hour24, std::int64_t& year, std::int64_t& month, std::int64_t& day,
               std::int64_t& hour);

class ObservedDischargeWindow {
 public:
  static constexpr int kRows = 21;
  static constexpr int kLagZero = 10;
  static constexpr double kMissing = -9999;

  // Opens the file and fills the window for the start date; returns false (with the INFO
  // line) when the file cannot be opened. A malformed file is code 203.
  bool Open(DiagnosticLog& log, const std::string& name, const StepDate& start, double dt_minutes);
  bool IsOpen() const { return open_; }
  std::int64_t Columns() const { return columns_; }
  // Whether the window may still hold observations: not every one of its rows lies
  // beyond the end of the file.
  bool Comparing() const { return open_ && end_hits_ < kRows; }
  // Value of column a (1..N) at window row r; -9999 for a missing observation.
  double Value(int row, int column) const {
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  }
  // Moves the window one step on after the step of `date`: the rows pass one place towards
  // row 0 and row 20 gets the observation ten steps after the next step.
  void Advance(const StepDate& date);

 private:
  void FillRow(std::vector<double>& row, std::int64_t minutes);
  void StepReader();
  void ReadCurrentDate();

  DiagnosticLog* log_ = nullptr;
  TimeSeriesFile reader_;
  std::string name_;
  bool open_ = false;
  bool at_end_ = false;
  std::int64_t columns_ = 0;
  double dt_ = 0;
  int end_hits_ = 0;  // rows filled after the end of the file (the newest rows of the window)
  std::int64_t start_minutes_ = 0;
  bool hour24_ = false;
  bool have_row_ = false;
  std::int64_t first_row_minutes_ = 0;
  bool warned_before_file_ = false;
  std::int64_t row_minutes_ = 0;           // date of the reader's current row
  int row_date_[4] = {0, 0, 0, 0};         // year, month, day, hour as read (year completed)
  std::vector<std::vector<double>> rows_;  // 21 rows of N + 1 values (entry 0 unused)
};
