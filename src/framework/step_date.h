#pragma once
#include <cstdint>

// DateCode weights: dates compare through year*93000 + month*7750 + day*250 + hour.
constexpr std::int64_t kDateCodeYear = 93000;
constexpr std::int64_t kDateCodeMonth = 7750;
constexpr std::int64_t kDateCodeDay = 250;
constexpr std::int64_t kDateCodeHour = 1;

inline std::int64_t DateCode(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
  return year * kDateCodeYear + month * kDateCodeMonth + day * kDateCodeDay + hour * kDateCodeHour;
}

// Hour, day, month and year of a time step (passed in that order to every time-step operation).
struct StepDate {
  std::int64_t hour = 0;
  std::int64_t day = 0;
  std::int64_t month = 0;
  std::int64_t year = 0;
  std::int64_t Code() const { return DateCode(year, month, day, hour); }
};

inline bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
