/*
 * Supplies one discharge value per step from a table whose rows must follow the steps exactly.
 * Open skips to a given row, searches from there for the start date and leaves the reader on the
 * matching row. Each Read then checks the state left by the previous advance, compares the dates,
 * takes the value and moves on. Faulty input ends in Fatal instead of a substitute value; only
 * missing values become 0.
 */
#include "routing/inflow.h"

#include <cmath>

#include "framework/open_failure.h"
#include "framework/fatal.h"
#include "routing/routing_limits.h"

StepDate SeriesRowDate(const TimeSeriesFile& r) {
  int y = 0, m = 0, d = 0, h = 0;
  r.GetDate(y, m, d, h);
  // 85 becomes 1985 and 5 becomes 1905, not 2005; years from 1000 on stay as they are.
  if (y < 1000) y += 1900;  // two-digit years of old tables
  StepDate s;
  s.year = y;
  s.month = m;
  s.day = d;
  s.hour = h;
  return s;
}

namespace {
constexpr std::int64_t kInflowBuffer = 100000;

// The bound is inclusive, so -9998 and -9999 both give 0, while other negative values pass
// through.
double ValueOrZero(double v) { return v <= -9998 ? 0.0 : v; }

// The value of the current row's column, 0 when missing; one beyond the discharge
// limit is refused.
double CheckedValue(DiagnosticLog& log, const TimeSeriesFile& reader, int column, int number) {
  // Value indices start at 0 with file column 5, so column 7 reads index 2.
  const double v = ValueOrZero(reader.GetValue(column - 5));
  // The negated comparison also refuses a value that is not a number, and fabs limits negative
  // inflows as well.
  if (!(std::fabs(v) <= kMaxDischarge))
    Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: ", reader.FileName(), ", line ",
          static_cast<long long>(reader.CurrentLine()), ": the inflow ", v, " m3/s of inflow ", number,
          " must be at most ", kMaxDischarge, " m3/s");
  return v;
}
}  // namespace

double ExternInflow::Open(DiagnosticLog& log, const std::string& file, int row, int column, int position, int number,
                          const StepDate& start) {
  file_ = file;
  column_ = column;
  number_ = number;
  int passed = reader_.Open(file, kInflowBuffer);
  if (reader_.State() == TimeSeriesFile::kCannotOpen)
    Fatal(log, ExitCode::kTimeSeriesOpen, "FATAL: error opening ", file, " for inflow ", position,
          OpenFailureText(file));
  if (reader_.State() == TimeSeriesFile::kNotRegular)
    Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: error reading ", file, " for inflow ", position,
          ": it is no regular file (a directory, pipe or device cannot be read as a table)");
  const auto at_end = [&] {
    return reader_.State() == TimeSeriesFile::kEndOfData || reader_.State() == TimeSeriesFile::kFormatError ||
           reader_.State() == TimeSeriesFile::kCannotReopen;
  };
  if (at_end())
    Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: error searching in ", file, " for row ", row,
          "\nactual reached row: ", passed);
  while (passed < row - 1) {
    reader_.NextRow();
    if (at_end())
      Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: error searching in ", file, " for row ", row,
            "\nactual reached row: ", passed);
    ++passed;
  }
  // Step back one row, so that the search below looks at the row reached too.
  reader_.MoveRow(-1);
  // The first row with the start date wins; rows with other dates are passed over in whatever
  // order they come.
  for (;;) {
    reader_.NextRow();
    if (at_end())
      Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: starting date ", start.day, ".", start.month, ".", start.year, ", ",
            start.hour, ". h in ", file, " not found (", "search started at row ", row, ")");
    if (SeriesRowDate(reader_).Code() == start.Code()) break;
  }
  // Column 7 needs at least 3 value columns; this keeps the index used by CheckedValue in range.
  if (column < 5 || reader_.Columns() < column - 4)
    Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: there is not the required number of columns in ", file,
          " for reading ZL[", position, "] and the follwoing ", 0, " tracer values starting from column ", column);
  // The reader is not advanced here, so the first Read must ask for the start date and returns
  // this value again.
  return CheckedValue(log, reader_, column, number_);
}

double ExternInflow::Read(DiagnosticLog& log, const StepDate& date) {
  // The advance past the last row happens in the preceding Read but is reported only here, so a
  // table may end with the run's last step.
  if (reader_.State() == TimeSeriesFile::kEndOfData || reader_.State() == TimeSeriesFile::kCannotReopen)
    Fatal(log, ExitCode::kTimeSeriesEnd, "FATAL: error reading from ", file_, " (or from its buffer) for inflow ",
          number_, "\nreached end of file!");
  if (reader_.State() == TimeSeriesFile::kFormatError)
    Fatal(log, ExitCode::kTimeSeriesRead, "FATAL: error reading ", file_, " at line ",
          static_cast<long long>(reader_.CurrentLine()), " for inflow ", number_,
          " (wrong formatting or wrong number of columns)");
  const StepDate row = SeriesRowDate(reader_);
  if (row.Code() != date.Code())
    Fatal(log, ExitCode::kTimeSeriesDates, "FATAL: error comparing dates in ", file_, ":\n     read: ", row.year, ".",
          row.month, ".", row.day, ", ", row.hour, ". h,\nshould be: ", date.year, ".", date.month, ".", date.day, ", ",
          date.hour, ". h.\n");
  const double v = CheckedValue(log, reader_, column_, number_);
  reader_.NextRow();
  return v;
}
