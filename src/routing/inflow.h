#pragma once
// An extern inflow: a discharge series [m3/s] read row by row from a time-series table,
// one row per step, each row's date checked against the step's.
#include <string>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "routing/time_series_file.h"

class ExternInflow {
 public:
  // Opens the file, searches the run's start date from the given file line on and
  // returns the start row's value [m3/s] (missing counts as 0). position is the inflow's
  // place among the description's inflows, number its global inflow number. Codes 37, 38.
  double Open(DiagnosticLog& log, const std::string& file, int row, int column, int position, int number,
              const StepDate& start);
  // The value [m3/s] of the step (missing counts as 0); the reader moves on. Codes 39, 36.
  double Read(DiagnosticLog& log, const StepDate& date);

 private:
  TimeSeriesFile reader_;
  std::string file_;
  int column_ = 5;  // file column from 1, dates included
  int number_ = 0;
};
