#pragma once
// Write codes: which ends of the calendar a step closes, which digit of a grid's write
// code makes a file due then, and the names of those files. No model object is needed;
// the engine that acts on them is grid_output_engine.h.
#include <cstdint>
#include <string>

// Days of the month in the real calendar of the year (29 February in leap years only).
int DaysInMonth(std::int64_t year, std::int64_t month);

// Which ends a step closes. end hour = step hour + the whole hours of min_to_int_end.
struct StepEnds {
  bool day = false;
  bool month = false;
  bool year = false;
  bool at_or_after_stop = false;
};
StepEnds EndsOfStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year, double min_to_int_end,
                    std::int64_t stop_date_code);

// Whether the grid itself (units digit), or its sum or mean (tens digit), is due.
bool GridDue(int units_digit, const StepEnds& ends);
bool SumDue(int tens_digit, const StepEnds& ends);
bool StackDue(int units_digit, const StepEnds& ends);
bool IsMeanDigit(int tens_digit);

// Output names. Every pattern is applied to the part of the base name after its last
// '/' and before its first '.', and the directory part is put in front again.
enum class OutputPattern {
  dated,        // _YYYYMMDD.HHH
  run_sum,      // .sum / .mit
  year_sum,     // _YY00.sum / .mit
  month_sum,    // _YYMM.sum / .mit
  day_sum,      // _YYMM.DDs / .DDm
  minimum,      // .min
  maximum,      // .max
  vegper,       // _00YY_vegper.sum / .mit
  dated_stack,  // at most four characters, then YYYYMMDD.HHH
};
std::string OutputName(const std::string& base, OutputPattern pattern, bool mean, std::int64_t year, std::int64_t month,
                       std::int64_t day, std::int64_t hour);

// The layer text of the vegetation-period grids: what follows "_Layer_" in the output
// name up to the first '.', else "1".
std::string VegetationLayerText(const std::string& output_name);
