/*
 * Turns calendar dates into minute counts and uses them to line up the rows of an observed table
 * with the steps of a run. Open reads the first row's date and fills the whole window; after that,
 * Advance drops the oldest row and fills one new row per step. Both go through FillRow, which
 * pulls file rows through StepReader and ReadCurrentDate until the wanted minute is reached or
 * passed. The reader never goes back after Open, so rows must be requested in ascending time.
 */
#include "routing/observed_discharge.h"

#include <algorithm>
#include <cmath>

#include "framework/fatal.h"
#include "routing/routing_limits.h"

std::int64_t AbsoluteMinutes(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
  if (year < 1000) year += 1900;
  // Days from civil (Gregorian), months outside 1..12 carried into the year.
  std::int64_t m = month - 1;
  // Floor division, so month 0 becomes December of the year before: m = -1 gives -(12 / 12) = -1
  // here and month 12 on the next line.
  year += m >= 0 ? m / 12 : -((11 - m) / 12);
  m = ((m % 12) + 12) % 12 + 1;
  // Years are counted from March, which puts the leap day last: 1 March has doy 0 and 1 January
  // has doy 306.
  const std::int64_t y = m <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe;
  return days * 1440 + hour * 60;
}

void CivilDate(std::int64_t minutes, bool hour24, std::int64_t& year, std::int64_t& month, std::int64_t& day,
               std::int64_t& hour) {
  // Rounds towards the earlier day for negative counts too: minute -1 is day -1, hour 23, where
  // plain division would give day 0 and a negative hour.
  std::int64_t days = minutes >= 0 ? minutes / 1440 : -((1439 - minutes) / 1440);
  hour = (minutes - days * 1440) / 60;
  if (hour24 && hour == 0) {
    hour = 24;
    --days;
  }
  const std::int64_t z = days;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. For doe 1460, a 29 February,
  // 1459 / 365 keeps year 3, where 1460 / 365 would already give year 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

bool ObservedDischargeWindow::Open(DiagnosticLog& log, const std::string& name, const StepDate& start,
                                   double dt_minutes) {
  // Kept as a pointer for the messages of later Advance calls, so the log must outlive the
  // window's use.
  log_ = &log;
  name_ = name;
  dt_ = dt_minutes;
  reader_.Open(name, 1000000);
  if (reader_.State() == TimeSeriesFile::kCannotOpen) {
    LogEntry(log, "INFO: error opening ", name,
             "\nRouting will be done without comparison to observed discharge data!");
    end_hits_ = kRows;
    return false;
  }
  if (reader_.State() == TimeSeriesFile::kNotRegular)
    Fatal(log, ExitCode::kObservedFile, "FATAL: error analysing or reading ", name,
          ": it is no regular file (a directory, pipe or device cannot be read as a table)");
  if (reader_.State() == TimeSeriesFile::kFormatError)
    Fatal(log, ExitCode::kObservedFile, "FATAL: error analysing or reading ", name, " at row ",
          static_cast<long long>(reader_.CurrentRowIndex()),
          " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)");
  open_ = true;
  columns_ = reader_.Columns();
  rows_.assign(kRows, std::vector<double>(static_cast<std::size_t>(columns_) + 1, kMissing));
  // The first row's date must be known before FillRow runs, because FillRow compares against
  // row_minutes_ from the start.
  reader_.SetRow(0);
  ReadCurrentDate();
  const std::int64_t t0 = AbsoluteMinutes(start.year, start.month, start.day, start.hour);
  start_minutes_ = t0;
  hour24_ = start.hour == 24;
  const auto step = static_cast<std::int64_t>(std::llround(dt_));
  // Runs from the oldest lag to the newest because the reader moves forward. With dt = 60, row 0
  // is 600 minutes before the start and row 20 is 600 minutes after it.
  for (int r = 0; r < kRows; ++r) FillRow(rows_[static_cast<std::size_t>(r)], t0 + (r - kLagZero) * step);
  return true;
}

void ObservedDischargeWindow::ReadCurrentDate() {
  int y, m, d, h;
  reader_.GetDate(y, m, d, h);
  if (y < 1000) y += 1900;
  const std::int64_t t = AbsoluteMinutes(y, m, d, h);
  // Strictly ascending dates are what let FillRow stop at the first row not earlier than the
  // wanted minute. The first row has nothing to compare with.
  if (have_row_ && t <= row_minutes_)
    Fatal(*log_, ExitCode::kObservedOrder, "FATAL: observed discharge file ", name_, ", line ",
          static_cast<long long>(reader_.CurrentLine()), ": the date ", d, ".", m, ".", y, " ", h, "h ",
          t == row_minutes_ ? "repeats" : "comes before",
          " the date of the row before (rows must be in time order, one per date)");
  if (!have_row_) first_row_minutes_ = t;
  have_row_ = true;
  row_minutes_ = t;
  row_date_[0] = y;
  row_date_[1] = m;
  row_date_[2] = d;
  row_date_[3] = h;
}

void ObservedDischargeWindow::StepReader() {
  reader_.NextRow();
  switch (reader_.State()) {
    case TimeSeriesFile::kEndOfData:
      // The date fields keep the last row read, which Advance prints as the end of the file;
      // FillRow therefore tests at_end_ before it looks at row_minutes_.
      at_end_ = true;
      return;
    case TimeSeriesFile::kFormatError:
      Fatal(*log_, ExitCode::kObservedRefill, "FATAL: error reading ", name_, " at line ",
            static_cast<long long>(reader_.CurrentLine()), " (wrong formatting or wrong number of columns)");
    case TimeSeriesFile::kCannotReopen:
      Fatal(*log_, ExitCode::kObservedRefill, "FATAL: error opening ", name_, " again to read its next rows");
    default:
      ReadCurrentDate();
  }
}

// Row of the observations at the given date: the file row of that date, or missing values
// when the file has none. Rows of dates between the steps are passed over.
void ObservedDischargeWindow::FillRow(std::vector<double>& row, std::int64_t minutes) {
  while (!at_end_ && row_minutes_ < minutes) StepReader();
  if (!at_end_ && row_minutes_ == minutes) {
    for (std::int64_t c = 0; c < columns_; ++c) {
      const double v = reader_.GetValue(c);
      // Beyond the limit the efficiency sums of squares would overflow.
      if (v > kMaxDischarge)
        Fatal(*log_, ExitCode::kObservedFile, "FATAL: error analysing or reading ", name_, " at line ",
              static_cast<long long>(reader_.CurrentLine()), ": the observed value ", v, " of column ", c + 1,
              " is beyond ", kMaxDischarge);
      row[static_cast<std::size_t>(c) + 1] = v;
    }
    // A matched row is used up at once, so the reader already stands on the next date, or at the
    // end, when the next window row is requested.
    StepReader();
    if (at_end_) LogEntry(*log_, "INFO: end of discharge file reached!");
    return;
  }
  // The vector may be the one Advance just rotated round, still holding the oldest observations,
  // so it must be overwritten.
  std::fill(row.begin() + 1, row.end(), kMissing);
  if (at_end_) {
    // at_end_ is not reset, so from here on each filled row counts, and the count covers the
    // newest rows of the window without a gap.
    ++end_hits_;
  } else if (minutes >= start_minutes_) {
    // A gap in the file is reported date by date; a file that begins after the start of
    // the run is reported once.
    const bool before_file = minutes < first_row_minutes_;
    if (before_file && warned_before_file_) return;
    warned_before_file_ = warned_before_file_ || before_file;
    std::int64_t y, m, d, h;
    CivilDate(before_file ? first_row_minutes_ : minutes, hour24_, y, m, d, h);
    const auto date = [&](auto&&... more) {
      LogEntry(*log_, "WARNING: observed runoff: ", name_, before_file ? " begins only at " : " has no row for ",
               static_cast<long long>(d), ".", static_cast<long long>(m), ".", static_cast<long long>(y), " ",
               static_cast<long long>(h), "h", more...);
    };
    if (before_file)
      date(", after the start of the run: no observations before");
    else
      date(": a missing observation");
  }
}

void ObservedDischargeWindow::Advance(const StepDate& date) {
  if (!open_) return;
  // Tested before the rotation, while row 10 still belongs to `date`: with 11 hits, rows 10 to 20
  // lie past the end of the file.
  if (end_hits_ > kLagZero)
    LogEntry(*log_, "INFO: observed runoff: actual date ", static_cast<long long>(date.day), ".",
             static_cast<long long>(date.month), ".", static_cast<long long>(date.year), " ",
             static_cast<long long>(date.hour), "h not found (end of discharge file at ", row_date_[2], ".",
             row_date_[1], ".", row_date_[0], ", ", row_date_[3], "h)");
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
  const auto step = static_cast<std::int64_t>(std::llround(dt_));
  // `date` is the step just finished, and row 10 now stands for the one after it, so row 20 lies
  // 21 - 10 = 11 steps after `date`. Hourly steps at 12h request 23h. Just one row is refilled, so
  // a skipped call would shift the window against the run.
  const std::int64_t t = AbsoluteMinutes(date.year, date.month, date.day, date.hour) + (kRows - kLagZero) * step;
  FillRow(rows_[kRows - 1], t);
}
