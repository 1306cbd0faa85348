#pragma once
// The three calendars of the model. Each month-length table is indexed by the month
// 1..12; what index 0 holds differs and is documented with each table.
//   model calendar: the Gregorian calendar of the time loop and the land-use days;
//   solar calendar: February always has 28 days (the solar geometry);
//   rule calendar:  365 days, February 28 (the yearly rules of reservoirs and
//                   abstractions, which ignore leap days).
#include <array>
#include <cstdint>

#include "framework/step_date.h"

namespace model_calendar {

// Index 0 is December of the year before (31 days), so that month - 1 is valid for
// January; February is 28 here and 29 in leap years (MonthLength).
inline constexpr std::array<int, 13> kMonthLengths{{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Length of a month 0..12 of the year (0: the December before).
inline int MonthLength(int month, std::int64_t year) {
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthLengths[static_cast<std::size_t>(month)];
}

// Day of the year: the day plus the lengths of the months before it. The day is not
// compared with its month's length, and a month past 12 counts the months 1..11 only.
inline long DayOfYear(int day, int month, std::int64_t year) {
  long doy = day;
  for (int m = 1; m < month && m <= 11; ++m) doy += MonthLength(m, year);
  return doy;
}

}  // namespace model_calendar

namespace solar_calendar {

// Index 0 is no month (0 days); February always has 28 days, so 29 February and
// 1 March are the same day of the year.
inline constexpr std::array<int, 13> kMonthLengths{{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// The month clamped to 1..12, so that a bad date cannot index outside the tables.
inline int ClampedMonth(int month) { return month < 1 ? 1 : (month > 12 ? 12 : month); }

// Day of the year: the day plus the lengths of the months before it (the month clamped).
inline double DayOfYear(std::int64_t day, int month) {
  const int m = ClampedMonth(month);
  double doy = static_cast<double>(day);
  for (int k = 1; k < m; ++k) doy += kMonthLengths[static_cast<std::size_t>(k)];
  return doy;
}

}  // namespace solar_calendar

namespace rule_calendar {

// Index 0 is no month (0 days); 365 days a year, February 28 in every year.
inline constexpr std::array<int, 13> kMonthLengths{{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Day of the year: the day plus the lengths of the months before it (no leap day, so
// 29 February and 1 March are both day 60); a month past 12 counts all twelve.
inline int DayOfYear(int day, int month) {
  int doy = day;
  for (int k = 1; k < month && k <= 12; ++k) doy += kMonthLengths[static_cast<std::size_t>(k)];
  return doy;
}

}  // namespace rule_calendar
