// [output_interval], [output_list], [coordinates], [meteo_data_count], [meteo_names]
// and [model_time].
#include <algorithm>
#include <cmath>

#include "framework/regular_file.h"
#include "setup/defltuzr.h"

namespace {
// Leading blanks and tabs removed.
std::string TrimLeading(const std::string& s) {
  // An empty or all-blank string gives npos, and substr(npos) would throw, so that case returns an
  // empty string.
  std::size_t p = s.find_first_not_of(" \t");
  return p == std::string::npos ? std::string() : s.substr(p);
}

// True when the DateCode of the date does not overflow 64 bits.
bool DateCodeFits(const StepDate& d) {
  // Each builtin stores its result and returns true on overflow, and the && chain stops at the
  // first failure, so sum is not read before it is written.
  std::int64_t y, m, dd, sum;
  return !__builtin_mul_overflow(d.year, kDateCodeYear, &y) && !__builtin_mul_overflow(d.month, kDateCodeMonth, &m) &&
         !__builtin_mul_overflow(d.day, kDateCodeDay, &dd) && !__builtin_add_overflow(y, m, &sum) &&
         !__builtin_add_overflow(sum, dd, &sum) && !__builtin_add_overflow(sum, d.hour, &sum);
}
}  // namespace

// Works on its own ControlFile, not on control_file_. Unreadable counts, codes, coordinates and
// names are errors, while the optional output settings keep a default or their former value.
void defaultini::ReadGeneralSettings(const std::string& path) {
  ControlFile f;
  if (!f.Open(path)) Fatal(log_, ExitCode::kFileMissing, "FATAL: Error opening ", path);
  GeneralSettings& g = general_;
  g.warning_switch = 0;

  // [output_interval]
  Reader().FindSection(f, "[output_interval]", true);
  if (f.ScanInt(g.step_divisor) != 1 || g.step_divisor < 1) ControlFileError("output control", "", f);
  Reader().SkipLine(f);
  int v = 0;
  // An unreadable value leaves 0, and a number other than 0 or 1 counts as 1. The next setting
  // maps such numbers to 0 instead and keeps its former value when unreadable.
  if (f.ScanInt(v) == 1) g.warning_switch = (v == 0 || v == 1) ? v : 1;
  Reader().SkipLine(f);
  v = 0;
  if (f.ScanInt(v) == 1) g.output_value3 = (v == 0 || v == 1) ? v : 0;
  Reader().SkipLine(f);
  double m = 0;
  if (f.ScanDouble(m) == 1) {
    // nan would pass every later comparison and end as the truncated hour shift.
    if (!std::isfinite(m))
      Fatal(log_, ExitCode::kControlFile,
            "FATAL: error in control file, min_to_int_end in [output_interval] is not a finite number");
    g.min_to_int_end = m < 0 ? 0 : m;
  }
  Reader().SkipLine(f);

  // Key lines up to the first empty line.
  std::string line;
  while (f.ReadLine(line)) {
    line = TrimLeading(line);
    if (line.empty()) break;
    auto after_equals = [&](std::string& rest) {
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) return false;
      rest = line.substr(eq + 1);
      return true;
    };
    std::string rest;
    // Without an '=' or a readable number the flag stays as it was; any number but 0 sets it.
    auto read_flag = [&](bool& flag) {
      if (!after_equals(rest)) return;
      ControlFile r;
      r.SetText(rest);
      int x = 0;
      if (r.ScanInt(x) == 1) flag = x != 0;
    };
    // Takes the first word after the '='; without one the directory keeps its former value. An
    // overlong word is refused, because a cut path would name another folder.
    auto read_directory = [&](std::string& dir) {
      if (!after_equals(rest)) return;
      ControlFile r;
      r.SetText(rest);
      std::string word;
      bool too_long = false;
      if (r.ScanWord(word, kMaxPath, &too_long) != 1) return;
      if (too_long)
        Fatal(log_, ExitCode::kControlFile,
              "FATAL: error in control file, directory longer than 1200 characters in [output_interval]: ",
              word.substr(0, 80), "...");
      dir = word;
    };
    // The key is looked for anywhere in the line and the first match in this chain decides, so a
    // line sets one value at most.
    if (line.find("WriteAsciiGrids") != std::string::npos)
      read_flag(run_.write_ascii);
    else if (line.find("WriteDoubleGrids") != std::string::npos)
      read_flag(run_.write_double);
    else if (line.find("InitialStateDirectory") != std::string::npos)
      read_directory(run_.input_directory);
    else if (line.find("DefaultOutputDirectory") != std::string::npos)
      read_directory(run_.output_directory);
  }
  // The grids and the state are read from this folder, some of them only after outputs
  // are opened: its files are the run's inputs from now on.
  RecordInputFolder(run_.input_directory);

  // [output_list]: the first code may stand on the count's line.
  Reader().FindSection(f, "[output_list]", true);
  if (f.ScanInt(g.output_list_count) != 1) ControlFileError("number of subbasins in output list", "", f);
  // Codes stand from index 1, and index 0 takes the count once the order has been checked: codes 4
  // and 9 end as 2, 4, 9.
  g.output_list.assign(1, 0);
  if (g.output_list_count > 0) {
    for (int i = 1; i <= g.output_list_count; ++i) {
      int code = 0;
      if (f.ScanInt(code) != 1) ControlFileError("codes in output-list", "", f);
      Reader().SkipLine(f);
      g.output_list.push_back(code);
    }
    // The order must be strictly ascending, so a duplicate is refused too: 3, 7, 7 fails at i = 3.
    for (int i = 2; i <= g.output_list_count; ++i) {
      if (g.output_list[i] <= g.output_list[i - 1])
        Fatal(log_, ExitCode::kOutputListOrder,
              "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
              "if output should be written for a specified set of subbasins,\n"
              "(specified by a statcode of 5 for averaging in time or 6 for summing in time)\n"
              "than the codes has to be arranged in ascendend order\n.look in [output_list]\n");
    }
    g.output_list[0] = g.output_list_count;
  } else {
    // A negative count is treated like 0. The list then lacks even index 0, so the count must be
    // tested before the list is indexed.
    g.output_list_count = 0;
    g.output_list.clear();
  }

  // [coordinates]
  Reader().FindSection(f, "[coordinates]", true);
  struct {
    double* target;
    const char* label;
  } coords[] = {{&g.latitude, "geographic latitude"},
                {&g.longitude, "geographic longitude"},
                {&g.reference_meridian, "reference meridian"},
                {&g.time_shift, "time shift of data time to lokal time"}};
  // The table order is the order of the lines in the section; swapping entries would put the
  // numbers into the wrong fields.
  for (auto& c : coords) {
    if (f.ScanDouble(*c.target) != 1) ControlFileError(c.label, "", f);
    if (!std::isfinite(*c.target))
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", c.label,
            " in [coordinates] is not a finite number");
    Reader().SkipLine(f);
  }

  // [meteo_data_count] and [meteo_names]
  Reader().FindSection(f, "[meteo_data_count]", true);
  if (f.ScanInt(g.meteo_count) != 1) ControlFileError("number of meteorological variables", "", f);
  if (g.meteo_count < 0) g.meteo_count = 0;
  Reader().FindSection(f, "[meteo_names]", true);
  g.meteo_names.assign(1, std::string());
  for (int i = 1; i <= g.meteo_count; ++i) {
    std::string name;
    bool too_long = false;
    if (f.ScanWord(name, 200, &too_long) != 1) ControlFileError("name of meteorological variable", "", f);
    if (too_long)
      Fatal(log_, ExitCode::kControlFile,
            "FATAL: error in control file, meteorological name longer than 200 characters: ", name.substr(0, 80),
            "...");
    Reader().SkipLine(f);
    g.meteo_names.push_back(name);
  }
  f.Close();
}

// Reads from the shared control_file_, then corrects the dates in an order that matters: year,
// month, length of February, day, and last the overflow test.
void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  ControlFile& f = control_file_;
  ReadValue(f, start_.hour, "starting hour in ");
  ReadValue(f, start_.day, "starting day in ");
  ReadValue(f, start_.month, "starting month in ");
  ReadValue(f, start_.year, "starting year in ");
  ReadValue(f, end_.hour, "end hour in ");
  ReadValue(f, end_.day, "and day in ");
  ReadValue(f, end_.month, "end month in ");
  ReadValue(f, end_.year, "end year in ");
  for (StepDate* d : {&start_, &end_}) {
    // 98 becomes 1998 and 5 becomes 1905, while 1000 and above stay as written.
    if (d->year <= 999) d->year += 1900;
    // Must come before the month is used as an index into month_lengths_ below; a 13 becomes 12.
    d->month = std::clamp<std::int64_t>(d->month, 1, 12);
  }
  // The set-up's month ends follow the end year.
  month_lengths_[2] = IsLeapYear(end_.year) ? 29 : 28;
  // Each date is clamped with the February of its own year, so that 29 February of a
  // leap year stays valid in a run that ends in another year.
  for (StepDate* d : {&start_, &end_}) {
    std::int64_t length = month_lengths_[static_cast<std::size_t>(d->month)];
    // With a start on 29 February 2000 and an end in 2001, month_lengths_[2] is 28, yet the start
    // keeps day 29.
    if (d->month == 2) length = IsLeapYear(d->year) ? 29 : 28;
    d->day = std::clamp<std::int64_t>(d->day, 1, length);
    if (!DateCodeFits(*d))
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, [model_time]: the date ",
            static_cast<long long>(d->year), " ", static_cast<long long>(d->month), " ", static_cast<long long>(d->day),
            " ", static_cast<long long>(d->hour), " (year month day hour) is out of range");
  }
}
