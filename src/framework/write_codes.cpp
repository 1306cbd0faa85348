// Write codes: the ends a step closes, the files each digit makes due and their names
// (the engine that writes them: grid_output_engine.cpp).
#include "framework/write_codes.h"

#include <algorithm>
#include <cstdio>

#include "framework/calendar.h"
#include "framework/step_date.h"

int DaysInMonth(std::int64_t year, std::int64_t month) {
  // 0 matches no real day, so a month out of range never counts as a month end in EndsOfStep.
  if (month < 1 || month > 12) return 0;
  return model_calendar::MonthLength(static_cast<int>(month), year);
}

StepEnds EndsOfStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year, double min_to_int_end,
                    std::int64_t stop_date_code) {
  StepEnds e;
  // Both ways to date a daily step end at 24: hour 24 with shift 0 and hour 0 with shift 1440. An
  // hourly step with shift 60 closes the day at hour 23.
  const std::int64_t end_hour = hour + static_cast<std::int64_t>(min_to_int_end / 60.0);
  e.day = end_hour == 24;
  e.month = e.day && day == DaysInMonth(year, month);
  e.year = e.day && day == 31 && month == 12;
  // Compares the hour as given, without the shift, so the stop code has to be formed from an hour
  // of the same kind.
  e.at_or_after_stop = DateCode(year, month, day, hour) >= stop_date_code;
  return e;
}

// Digits 1, 2 and 8 are due at every step, whatever it closes; a digit without a case, such as 0,
// is never due.
bool GridDue(int units, const StepEnds& e) {
  switch (units) {
    case 1:
    case 2:
    case 8:
      return true;
    case 3:
      return e.at_or_after_stop;
    case 4:
    case 5:
      return e.day;
    case 6:
      return e.month;
    case 7:
      return e.year;
    default:
      return false;
  }
}

// Digits four apart share an end: 1 and 5 the run, 2 and 6 the year, 3 and 7 the month, 4 and 8
// the day. IsMeanDigit tells the upper one of a pair, the mean, from the sum.
bool SumDue(int tens, const StepEnds& e) {
  switch (tens) {
    case 1:
    case 5:
      return e.at_or_after_stop;
    case 2:
    case 6:
      return e.year;
    case 3:
    case 7:
      return e.month;
    case 4:
    case 8:
      return e.day;
    default:
      return false;
  }
}

bool StackDue(int units, const StepEnds& e) {
  switch (units) {
    case 1:
    case 2:
      return true;
    case 3:
      return e.at_or_after_stop;
    case 4:
    case 5:
      return e.day;
    default:
      return false;
  }
}

bool IsMeanDigit(int tens) { return tens >= 5 && tens <= 8; }

std::string OutputName(const std::string& base, OutputPattern pattern, bool mean, std::int64_t year, std::int64_t month,
                       std::int64_t day, std::int64_t hour) {
  // Taking the directory off first keeps its dots out of the stem, which ends at the first dot of
  // the file name.
  const std::size_t slash = base.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
  if (file.find('.') == std::string::npos) file += ".";
  std::string stem = file.substr(0, file.find('.'));
  const char* ext = mean ? "mit" : "sum";
  const long y = static_cast<long>(year), m = static_cast<long>(month), d = static_cast<long>(day),
             h = static_cast<long>(hour);
  const long yy = static_cast<long>(year % 100);
  // For 1984 01 31 hour 24 the dated form is _19840131.024, the month sum _8401.sum and the day
  // sum _8401.31s. The sums carry two-digit years, so years a century apart share a name.
  char buf[96];
  switch (pattern) {
    case OutputPattern::dated:
      std::snprintf(buf, sizeof buf, "_%04ld%02ld%02ld.%03ld", y, m, d, h);
      break;
    case OutputPattern::run_sum:
      std::snprintf(buf, sizeof buf, ".%s", ext);
      break;
    case OutputPattern::year_sum:
      std::snprintf(buf, sizeof buf, "_%02ld00.%s", yy, ext);
      break;
    case OutputPattern::month_sum:
      std::snprintf(buf, sizeof buf, "_%02ld%02ld.%s", yy, m, ext);
      break;
    case OutputPattern::day_sum:
      std::snprintf(buf, sizeof buf, "_%02ld%02ld.%02ld%c", yy, m, d, mean ? 'm' : 's');
      break;
    case OutputPattern::minimum:
      std::snprintf(buf, sizeof buf, ".min");
      break;
    case OutputPattern::maximum:
      std::snprintf(buf, sizeof buf, ".max");
      break;
    case OutputPattern::vegper:
      std::snprintf(buf, sizeof buf, "_%04ld_vegper.%s", yy, ext);
      break;
    case OutputPattern::dated_stack:
      // At most four characters of the stem stay in front of the date, with no underscore:
      // temperature becomes temp19840131.024.
      stem = stem.substr(0, std::min<std::size_t>(4, stem.size()));
      std::snprintf(buf, sizeof buf, "%04ld%02ld%02ld.%03ld", y, m, d, h);
      break;
  }
  return directory + stem + buf;
}

std::string VegetationLayerText(const std::string& output_name) {
  const std::size_t at = output_name.find("_Layer_");
  if (at == std::string::npos) return "1";
  const std::string rest = output_name.substr(at + 7);
  return rest.substr(0, rest.find('.'));
}
