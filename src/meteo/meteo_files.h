#pragma once
// Readers of the interpolators' input files: station files, regression files (text or
// binary records) and grid-list files. A reader opens its file only while it looks for
// the start date or fills a record block, and keeps the byte offset (and line number)
// where it goes on. Malformed input is a FATAL message naming file, line and column.
#include <cstdint>
#include <string>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/station_data.h"

namespace meteo {

// Longest field of the header lines of a station file.
constexpr std::size_t kMaxHeaderField = 49;
// Longest row of a regression or grid-list file, and the longest grid file name.
constexpr std::size_t kMaxRow = 1200;

// Lines 1 to 5 of a station file: station count, altitudes and coordinates; values
// start missing. Logs "reading station description ..." and the station count.
void ReadStationDescription(DiagnosticLog& log, const std::string& variable, StationSet& s, const ValidRange& r);

// Positions the file after the row of the start date and loads that row's values.
void FindStationStartDate(DiagnosticLog& log, const std::string& variable, StationSet& s, const StepDate& start,
                          const ValidRange& r);

// Records per block of a file with n stations: about 2 MiB.
int StationBlockCapacity(int n);
// Refills the record block from the kept position. Returns false when the file has no
// further record (the end of the data).
bool ReadStationBlock(DiagnosticLog& log, StationSet& s, const ValidRange& r);

// The regression file: detects text or binary, loads the record of the start date.
void FindRegressionStartDate(DiagnosticLog& log, const std::string& variable, RegressionFile& f, const StepDate& start,
                             StepDate& date, RegressionParameters& set);
bool ReadRegressionBlock(DiagnosticLog& log, RegressionFile& f);

// Grid-list file of method 9: rows of a date, A fields and a grid file name.
struct GridListFile {
  std::string file;
  int additional_columns = 0;
  std::int64_t position = 0;
  std::int64_t line = 0;
  std::string grid_name;
  StepDate date;
};
void FindGridListStartDate(DiagnosticLog& log, const std::string& variable, GridListFile& g, const StepDate& start);
// The next row; false at the end of the file (the last name stays).
bool NextGridListRow(DiagnosticLog& log, GridListFile& g);

}  // namespace meteo
