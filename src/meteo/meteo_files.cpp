/*
 * Reads the station, regression and grid-list files of the interpolators step by step without
 * keeping them open. A start-date search scans a file from its top, takes over the matching record
 * and stores the byte position and line behind it; later reads reopen the file there, go on and
 * store the new place. A station file needs its description read first, since that sets the
 * station count and sizes the value array. Station and regression records are handed over in
 * blocks counted from 1, in which a date of 0 0 0 marks the end of the data, while grid-list rows
 * come singly. Malformed rows end the run through Fatal with the file, line and column.
 */
#include "meteo/meteo_files.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "framework/open_failure.h"
#include "framework/fatal.h"
#include "framework/grid_files.h"
#include "meteo/interpolation_kernels.h"

namespace meteo {
namespace {

// One line of a text file split at blanks and tabs.
class Fields {
 public:
  // Keeps a pointer to the line and not a copy, so the string must outlive the fields and stay
  // unchanged while they are read. Line ends are cut first, so files with CR LF read the same:
  // "12", tab, blank, "5", CR gives the fields [0, 2) and [4, 5).
  void Split(const std::string& line) {
    begin_.clear();
    end_.clear();
    line_ = &line;
    std::size_t i = 0, n = line.size();
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    while (i < n) {
      while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
      // Blanks at the end of the line lead here and do not make an empty field.
      if (i >= n) break;
      const std::size_t b = i;
      while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
      begin_.push_back(b);
      end_.push_back(i);
    }
  }
  std::size_t size() const { return begin_.size(); }
  std::string Text(std::size_t k) const { return line_->substr(begin_[k], end_[k] - begin_[k]); }
  std::size_t Length(std::size_t k) const { return end_[k] - begin_[k]; }
  // Whole field k as a number.
  bool Double(std::size_t k, double& v) const {
    const std::string t = Text(k);
    char* stop = nullptr;
    errno = 0;
    v = std::strtod(t.c_str(), &stop);
    // The number must fill the field: "12.5x" is refused. Words strtod knows, such as nan, and
    // numbers too large for a double pass, so callers that need a finite value check the range
    // themselves.
    return stop != t.c_str() && *stop == '\0';
  }
  bool Integer(std::size_t k, std::int64_t& v) const {
    const std::string t = Text(k);
    char* stop = nullptr;
    errno = 0;
    v = std::strtoll(t.c_str(), &stop, 10);
    // "3.5" fails because the conversion stops at the point, and a number beyond 64 bits fails
    // through errno, which is why errno is cleared before the call.
    return stop != t.c_str() && *stop == '\0' && errno == 0;
  }

 private:
  const std::string* line_ = nullptr;
  std::vector<std::size_t> begin_, end_;
};

// A text file read line by line from a kept offset.
class LineFile {
 public:
  bool Open(const std::string& path, std::int64_t position, std::int64_t line) {
    // Station and grid-list files must be regular files: opening a FIFO would wait for ever.
    if (!IsRegularFile(path)) return false;
    // Binary mode keeps offsets plain byte counts, so a position taken before one close is good
    // for seekg after the next open.
    in_.open(path, std::ios::binary);
    if (!in_) return false;
    RecordInput(path);
    in_.seekg(position);
    // The line number goes on from the earlier read, so messages count from the top of the file.
    line_ = line;
    return static_cast<bool>(in_);
  }
  bool Next(std::string& text) {
    if (!std::getline(in_, text)) return false;
    ++line_;
    return true;
  }
  // The next line that holds a field; blank lines are skipped.
  bool NextNonBlank(std::string& text, Fields& f) {
    while (Next(text)) {
      f.Split(text);
      if (f.size() > 0) return true;
    }
    return false;
  }
  // On a stream whose end bit is set tellg gives -1, even if the last line was read well but lacks
  // a line end. Clearing the state and seeking to the end gives a usable offset. It also removes
  // the fail bit of a read past the end, which Close would otherwise report, so callers that may
  // have reached the end ask for the position before closing.
  std::int64_t Position() {
    if (in_.eof()) {
      in_.clear();
      in_.seekg(0, std::ios::end);
    }
    return static_cast<std::int64_t>(in_.tellg());
  }
  std::int64_t Line() const { return line_; }
  bool Close() {
    in_.close();
    return !in_.fail();
  }

 private:
  std::ifstream in_;
  std::int64_t line_ = 0;
};

// The column is the number of the field counted from 1, not a character position. Does not return.
[[noreturn]] void BadField(DiagnosticLog& log, const std::string& file, std::int64_t line, std::size_t column,
                           const char* what) {
  Fatal(log, ExitCode::kMeteoFileRead, "FATAL: error reading ", file, ", line ", static_cast<long long>(line),
        ", column ", static_cast<long long>(column), ": ", what);
}

void CloseOrFail(DiagnosticLog& log, LineFile& f, const std::string& name) {
  if (!f.Close()) Fatal(log, ExitCode::kMeteoFileClose, "FATAL: error closing ", name);
}

// Date fields beyond this bound would overflow the date codes.
constexpr std::int64_t kLargestDateField = 1000000000;
bool DateFieldInRange(std::int64_t v) { return v >= -kLargestDateField && v <= kLargestDateField; }

// The date fields of a row (year rule of station and grid-list files applied).
StepDate RowDate(DiagnosticLog& log, const Fields& f, const std::string& file, std::int64_t line) {
  std::int64_t v[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k < 4; ++k) {
    if (k >= f.size()) BadField(log, file, line, k + 1, "the row has too few fields");
    if (!f.Integer(k, v[k])) BadField(log, file, line, k + 1, "not an integer where the date belongs");
    if (!DateFieldInRange(v[k])) BadField(log, file, line, k + 1, "date field beyond +-1000000000");
  }
  StepDate d;
  // The rule needs month and day as well, because 0 0 0 must stay the end record: year 85 becomes
  // 1985, and year 0 with month 3 becomes 1900.
  d.year = StationYear(v[0], v[1], v[2]);
  d.month = v[1];
  d.day = v[2];
  d.hour = v[3];
  return d;
}

// The hour does not matter.
bool IsEndRecord(const StepDate& d) { return d.year == 0 && d.month == 0 && d.day == 0; }

// Values of a data row into out[0..n-1], range rule applied.
void RowValues(DiagnosticLog& log, const Fields& f, const StationSet& s, std::int64_t line, const ValidRange& r,
               double* out) {
  // Four date fields and the additional columns come first: with 2 additional columns station 1
  // stands in column 7.
  const std::size_t first = 4 + static_cast<std::size_t>(s.additional_columns);
  if (f.size() < first + static_cast<std::size_t>(s.n))
    BadField(log, s.file, line, f.size() + 1, "the row has too few fields for its stations");
  // With N = 9999, 9998.5 is kept while 9999, -9999 and infinity become -10000. Here out counts
  // from 0, so callers pass the address of element 1 of their arrays.
  for (int i = 0; i < s.n; ++i) {
    const std::size_t k = first + static_cast<std::size_t>(i);
    // A value may be written with any number of digits; only a word that is no number
    // is refused.
    double v = 0;
    if (!f.Double(k, v)) BadField(log, s.file, line, k + 1, "not a number where a station value belongs");
    // -N and N themselves are the nodata value written with either sign: a gap.
    out[i] = (v > r.bound && v < -r.bound) ? v : r.missing;  // also NaN
  }
}

// Opens the message that the dots of the start-date search continue.
void BeginStartDateSearch(DiagnosticLog& log, const std::string& variable, const std::string& file,
                          const StepDate& start) {
  log << "looking for starting date " << static_cast<long>(start.day) << "." << static_cast<long>(start.month) << "."
      << static_cast<long>(start.year) << " for " << variable << " in " << file;
}

// Shows progress, one dot per month of daily or hourly rows: the test of the hour keeps hours 1 to
// 23 of the first day from adding dots.
void DotForMonth(DiagnosticLog& log, const StepDate& d) {
  if ((d.hour == 0 || d.hour > 23) && d.day == 1) log << ".";
}

// Skips lines 1 to 5 and reads the date fields of the rows up to the one of the start
// date (left in fields); a file without it is code 51.
StepDate SeekStartRow(DiagnosticLog& log, LineFile& f, std::string& text, Fields& fields, const std::string& file,
                      const StepDate& start, const char* prefix) {
  // Blank lines count among the five here. If the file is shorter, the search below finds no row
  // and ends in the message.
  for (int k = 0; k < 5; ++k)
    if (!f.Next(text)) break;
  // What the file holds where the date was looked for, for the message of a file without it.
  StepDate first{}, last{}, same_day{};
  long first_line = 0, last_line = 0, same_day_line = 0;
  while (f.NextNonBlank(text, fields)) {
    const StepDate d = RowDate(log, fields, file, f.Line());
    DotForMonth(log, d);
    // The year of the row is already expanded, so the start date must carry the full year: 1985
    // matches a row written with 85.
    if (d.day == start.day && d.month == start.month && d.year == start.year && d.hour == start.hour) return d;
    // The comma puts both assignments under the condition.
    if (first_line == 0) first = d, first_line = f.Line();
    last = d, last_line = f.Line();
    if (same_day_line == 0 && d.day == start.day && d.month == start.month && d.year == start.year)
      same_day = d, same_day_line = f.Line();
  }
  const auto date_text = [](const StepDate& d) {
    return MessageText(static_cast<long>(d.day), ".", static_cast<long>(d.month), ".", static_cast<long>(d.year),
                       ", hour ", static_cast<long>(d.hour));
  };
  std::string holds;
  if (first_line == 0)
    holds = "\nthe file holds no data row";
  else if (same_day_line != 0)
    holds = MessageText("\nthe file holds that day as ", date_text(same_day), " (line ", same_day_line, ")");
  else
    holds = MessageText("\nthe file's rows run from ", date_text(first), " (line ", first_line, ") to ",
                        date_text(last), " (line ", last_line, ")");
  // same_day is the first row of that day, so this hint is given when the day begins with hour 0
  // in the file.
  if (start.hour == 24 && same_day_line != 0 && same_day.hour == 0)
    holds += "\ndaily rows end at hour 24: a day's value is stamped with the hour its day ends (24), not hour 0";
  Fatal(log, ExitCode::kMeteoFileDate, prefix, "\nfile ", file, " dosnt contain date ", static_cast<long>(start.day),
        ".", static_cast<long>(start.month), ".", static_cast<long>(start.year), ", hour ",
        static_cast<long>(start.hour), "(feof)!", holds);
}

}  // namespace

// Reads the first line unused and then the altitude, x and y lines, which have the same leading
// columns as the data rows. Sets the station count and arrays of n + 1 elements, so that station i
// is element i.
void ReadStationDescription(DiagnosticLog& log, const std::string& variable, StationSet& s, const ValidRange& r) {
  LogEntry(log, "reading station description for ", variable, " from ", s.file, " ...");
  LineFile f;
  if (!f.Open(s.file, 0, 0))
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening ", s.file, OpenFailureText(s.file));
  std::string text;
  Fields fields;
  const std::size_t lead = 4 + static_cast<std::size_t>(s.additional_columns);
  std::vector<double> rows[3];
  if (!f.Next(text)) BadField(log, s.file, 1, 1, "the file has no header");
  for (int k = 0; k < 3; ++k) {
    if (!f.Next(text)) BadField(log, s.file, f.Line() + 1, 1, "the header ends before its coordinate lines");
    fields.Split(text);
    if (fields.size() < lead) BadField(log, s.file, f.Line(), fields.size() + 1, "header line with too few fields");
    std::size_t count = fields.size() - lead;
    if (k == 0) {
      // Stations are counted on the altitude line up to the first field that is no number.
      count = 0;
      // The altitude line fixes n: behind the leading fields, "600 450 abc" gives 2 stations. The
      // x and y lines must have at least that many fields, and further ones are not read as
      // coordinates.
      double v = 0;
      while (lead + count < fields.size() && fields.Double(lead + count, v)) ++count;
      s.n = static_cast<int>(count);
    } else if (count < static_cast<std::size_t>(s.n)) {
      BadField(log, s.file, f.Line(), fields.size() + 1, "header line with fewer fields than stations");
    }
    // Checks the whole line, with its leading fields and whatever follows the last station.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields.Length(i) > kMaxHeaderField)
        BadField(log, s.file, f.Line(), i + 1, "header field longer than 49 characters");
    rows[k].assign(static_cast<std::size_t>(s.n) + 1, 0.0);
    for (int i = 1; i <= s.n; ++i) {
      const std::size_t c = lead + static_cast<std::size_t>(i) - 1;
      // A field that is no number becomes NaN, and the negated comparison below refuses NaN
      // together with infinity and too large values. Two coordinates at opposite limits differ by
      // 2e150, whose square, 4e300, still fits a double.
      const double v =
          fields.Double(c, rows[k][static_cast<std::size_t>(i)]) ? rows[k][static_cast<std::size_t>(i)] : std::nan("");
      // Squared distances and elevation differences of the stations must stay finite.
      if (!(std::fabs(v) <= 1e150))
        BadField(log, s.file, f.Line(), c + 1,
                 "not a finite number within +-1e150 where a station altitude or coordinate belongs");
    }
  }
  CloseOrFail(log, f, s.file);
  s.altitude = rows[0];
  s.x = rows[1];
  s.y = rows[2];
  // The start-date search writes its row into this array and relies on the size given here.
  s.value.assign(static_cast<std::size_t>(s.n) + 1, r.missing);
  LogEntry(log, " (", s.n, ") Stationen ");
}

// Scans from the top of the file for the exact date and hour and makes that row the current
// record. Needs n and the value array from ReadStationDescription.
void FindStationStartDate(DiagnosticLog& log, const std::string& variable, StationSet& s, const StepDate& start,
                          const ValidRange& r) {
  BeginStartDateSearch(log, variable, s.file, start);
  LineFile f;
  if (!f.Open(s.file, 0, 0))
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening file ", s.file, OpenFailureText(s.file));
  std::string text;
  Fields fields;
  for (std::size_t i = 1; i < s.value.size(); ++i) s.value[i] = r.missing;
  const StepDate d = SeekStartRow(log, f, text, fields, s.file, start, "");
  RowValues(log, fields, s, f.Line(), r, s.value.data() + 1);
  // The start row's values are taken as any later record's (NextStationRecord), so that a
  // run started on a date computes its first step as the run through that date does.
  s.all_equal = AllValuesEqual(s.value.data(), s.n, r);
  s.date = d;
  log << DiagnosticLog::kEndMarker;
  // The offset lies behind the start row, so the first block begins with the row after it.
  s.position = f.Position();
  s.line = f.Line();
  CloseOrFail(log, f, s.file);
}

// The more stations a row has, the fewer rows a block holds: 11 stations give 2097152 / 128 =
// 16384. From 262140 stations on the division gives 0, and the lower limit of 1 keeps each block
// able to take a row.
int StationBlockCapacity(int n) {
  const int c = 2097152 / (8 * (n + 1) + 32);
  return c < 1 ? 1 : c;
}

// Refills the block from the stored place with up to capacity rows. With 3 rows left and a
// capacity of 10 it holds 4 records, the last being the end record.
bool ReadStationBlock(DiagnosticLog& log, StationSet& s, const ValidRange& r) {
  StationRecordBlock& b = s.block;
  LineFile f;
  if (!f.Open(s.file, s.position, s.line))
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening file ", s.file, OpenFailureText(s.file));
  std::string text;
  Fields fields;
  b.count = 0;
  bool ended = false;
  while (b.count < b.capacity) {
    if (!f.NextNonBlank(text, fields)) {
      ended = true;
      break;
    }
    const StepDate d = RowDate(log, fields, s.file, f.Line());
    ++b.count;
    // Room must be made before the date and the values of the record are written.
    b.MakeRoomFor(b.count);
    b.dates[static_cast<std::size_t>(b.count)] = d;
    // Tested before the values are read, because an end record may consist of the date alone and
    // RowValues would refuse it as too short.
    if (IsEndRecord(d)) {
      ended = true;
      break;
    }
    RowValues(log, fields, s, f.Line(), r, b.Values(b.count));
  }
  // When an earlier call has used up the file, no row is read and the block consists of the end
  // record alone, so the caller meets the end again.
  if (ended && (b.count == 0 || !IsEndRecord(b.dates[static_cast<std::size_t>(b.count)]))) {
    // No row could be read: an end-of-data record closes the block.
    ++b.count;
    b.MakeRoomFor(b.count);
    b.dates[static_cast<std::size_t>(b.count)] = StepDate{0, 0, 0, 0};
  }
  b.index = 1;
  s.position = f.Position();
  s.line = f.Line();
  CloseOrFail(log, f, s.file);
  return b.count > 0;
}

// ---------------------------------------------------------------- regression files

namespace {
// Four 64-bit integers in bytes 0 to 31 and eleven doubles in bytes 32 to 119: 4 * 8 + 11 * 8 =
// 120.
constexpr std::size_t kRegressionRecordBytes = 120;

// The third character is not compared, so it may be any separator.
bool IsTextRegressionFile(const unsigned char head[5]) {
  return head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
}

void SetOf(const double c[11], RegressionParameters& g) {
  g.a1 = c[0];
  g.b1 = c[1];
  g.h1 = c[2];
  g.a2 = c[3];
  g.b2 = c[4];
  g.h2 = c[5];
  g.a3 = c[6];
  g.b3 = c[7];
  g.c0 = c[8];
  g.cx = c[9];
  g.cy = c[10];
}

// Starts with the highest byte and shifts, so the result does not depend on the byte order of the
// machine: bytes 1, 2 and six zeros give 2 * 256 + 1 = 513. The copy at the end keeps the bit
// pattern, sign included.
std::int64_t LittleEndian64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  std::int64_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}

double LittleEndianDouble(const unsigned char* p) {
  const std::int64_t bits = LittleEndian64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Reads one record; false at the end of the file.
bool ReadRegressionRecord(DiagnosticLog& log, const RegressionFile& rf, std::ifstream& in, std::int64_t& line,
                          StepDate& date, RegressionParameters& set) {
  std::int64_t v[4];
  double c[11];
  // Both formats fill the same v and c, and line counts text lines in the one and records in the
  // other. Blank text lines are skipped but counted.
  if (rf.text) {
    std::string text;
    Fields f;
    for (;;) {
      if (!std::getline(in, text)) return false;
      ++line;
      if (text.size() > kMaxRow) BadField(log, rf.file, line, 1, "row longer than 1200 characters");
      f.Split(text);
      if (f.size() > 0) break;
    }
    for (std::size_t k = 0; k < 4; ++k) {
      if (k >= f.size()) BadField(log, rf.file, line, k + 1, "the row has too few fields");
      if (!f.Integer(k, v[k])) BadField(log, rf.file, line, k + 1, "not an integer where the date belongs");
      if (!DateFieldInRange(v[k])) BadField(log, rf.file, line, k + 1, "date field beyond +-1000000000");
    }
    // An end row needs no coefficients. They are set to 0 below, as c would otherwise go
    // uninitialised into the set.
    const bool end = v[0] == 0 && v[1] == 0 && v[2] == 0;
    for (std::size_t k = 0; k < 11 && !end; ++k) {
      if (4 + k >= f.size()) BadField(log, rf.file, line, 5 + k, "the row has too few fields");
      if (!f.Double(4 + k, c[k])) BadField(log, rf.file, line, 5 + k, "not a number where a coefficient belongs");
    }
    if (end)
      for (double& x : c) x = 0;
  } else {
    unsigned char rec[kRegressionRecordBytes];
    in.read(reinterpret_cast<char*>(rec), kRegressionRecordBytes);
    // A piece shorter than a full record at the end of the file counts as its end.
    if (in.gcount() != static_cast<std::streamsize>(kRegressionRecordBytes)) return false;
    ++line;
    for (int k = 0; k < 4; ++k) {
      v[k] = LittleEndian64(rec + 8 * k);
      if (!DateFieldInRange(v[k])) BadField(log, rf.file, line, k + 1, "date field beyond +-1000000000");
    }
    for (int k = 0; k < 11; ++k) c[k] = LittleEndianDouble(rec + 32 + 8 * k);
  }
  // These files follow a wider year rule than station files: 105 becomes 2005.
  date.year = RegressionYear(v[0], v[1], v[2]);
  date.month = v[1];
  date.day = v[2];
  date.hour = v[3];
  SetOf(c, set);
  return true;
}

// Does for a plain stream what LineFile::Position does. Clearing the state here also lets the test
// after close report a failed close and not the read that met the end.
std::int64_t TellOrEnd(std::ifstream& in) {
  if (in.eof() || in.fail()) {
    in.clear();
    in.seekg(0, std::ios::end);
  }
  return static_cast<std::int64_t>(in.tellg());
}
}  // namespace

void FindRegressionStartDate(DiagnosticLog& log, const std::string& variable, RegressionFile& rf, const StepDate& start,
                             StepDate& date, RegressionParameters& set) {
  BeginStartDateSearch(log, variable, rf.file, start);
  std::ifstream in;
  if (IsRegularFile(rf.file)) {
    in.open(rf.file, std::ios::binary);
    RecordInput(rf.file);
  }
  // A path that is no regular file is never opened, and an unopened stream has no fail bit, so
  // is_open must be asked as well.
  if (!in.is_open() || !in)
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening file ", rf.file, OpenFailureText(rf.file));
  unsigned char head[5] = {0, 0, 0, 0, 0};
  in.read(reinterpret_cast<char*>(head), 5);
  rf.text = in.gcount() == 5 && IsTextRegressionFile(head);
  // A file of fewer than five bytes leaves the end and fail bits set, and seekg would then do
  // nothing.
  in.clear();
  in.seekg(0);
  std::int64_t line = 0;
  // A text file has one header line to pass over, while binary records begin at byte 0.
  if (rf.text) {
    std::string header;
    std::getline(in, header);
    line = 1;
  }
  date = StepDate{0, 0, 0, 0};
  bool found = false;
  // Each record overwrites date and set, so after a match they hold the start record.
  while (ReadRegressionRecord(log, rf, in, line, date, set)) {
    DotForMonth(log, date);
    if (date.day == start.day && date.month == start.month && date.year == start.year && date.hour == start.hour) {
      found = true;
      break;
    }
  }
  log << DiagnosticLog::kEndMarker;
  if (!found)
    Fatal(log, ExitCode::kMeteoFileDate, "FATAL: \nEOF reached: ", rf.file, ", date ", static_cast<long>(start.day),
          ".", static_cast<long>(start.month), ".", static_cast<long>(start.year), ", ", static_cast<long>(start.hour),
          ". h not found!");
  rf.position = TellOrEnd(in);
  rf.line = line;
  in.close();
  if (in.fail()) Fatal(log, ExitCode::kMeteoFileClose, "FATAL: error closing ", rf.file);
  rf.block.dates.assign(static_cast<std::size_t>(rf.block.capacity) + 1, StepDate{});
  rf.block.sets.assign(static_cast<std::size_t>(rf.block.capacity) + 1, RegressionParameters{});
  rf.block.count = 0;
  // The block is empty and its index lies behind its last slot, so nothing can be taken from it
  // before ReadRegressionBlock has filled it.
  rf.block.index = rf.block.capacity + 1;
}

// Needs the format, the position and the block arrays set up by FindRegressionStartDate. Fills the
// records from 1 and stops after capacity records, at an end record or at the end of the file.
bool ReadRegressionBlock(DiagnosticLog& log, RegressionFile& rf) {
  std::ifstream in;
  if (IsRegularFile(rf.file)) {
    in.open(rf.file, std::ios::binary);
    RecordInput(rf.file);
  }
  if (!in.is_open() || !in) {
    if (rf.text)
      Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening file ", rf.file, OpenFailureText(rf.file));
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: error opening regression file ", rf.file, " in binary mode",
          OpenFailureText(rf.file));
  }
  in.seekg(rf.position);
  RegressionRecordBlock& b = rf.block;
  b.count = 0;
  bool ended = false;
  while (b.count < b.capacity) {
    StepDate d;
    RegressionParameters g;
    // rf.line is passed by reference, so the count runs on from block to block.
    if (!ReadRegressionRecord(log, rf, in, rf.line, d, g)) {
      ended = true;
      break;
    }
    ++b.count;
    b.dates[static_cast<std::size_t>(b.count)] = d;
    b.sets[static_cast<std::size_t>(b.count)] = g;
    // The end record is already in the block, so ended stays false and no second one is added.
    if (IsEndRecord(d)) break;
  }
  if (ended && (b.count == 0 || !IsEndRecord(b.dates[static_cast<std::size_t>(b.count)]))) {
    // There is room for this record: a read can fail only while count is below capacity, and the
    // arrays have capacity + 1 elements.
    ++b.count;
    b.dates[static_cast<std::size_t>(b.count)] = StepDate{0, 0, 0, 0};
  }
  b.index = 1;
  rf.position = TellOrEnd(in);
  in.close();
  if (in.fail()) Fatal(log, ExitCode::kMeteoFileClose, "FATAL: error closing ", rf.file);
  return true;
}

// ---------------------------------------------------------------- grid-list files

namespace {
// Date, A fields and the grid name of a grid-list row.
void GridListRow(DiagnosticLog& log, const Fields& f, GridListFile& g, std::int64_t line) {
  g.date = RowDate(log, f, g.file, line);
  // The name follows the date and the additional columns: with 3 of those it is field 8.
  const std::size_t k = 4 + static_cast<std::size_t>(g.additional_columns);
  if (k >= f.size()) BadField(log, g.file, line, k + 1, "the row has no grid file name");
  if (f.Length(k) > kMaxRow) BadField(log, g.file, line, k + 1, "grid file name longer than 1200 characters");
  g.grid_name = f.Text(k);
}
}  // namespace

void FindGridListStartDate(DiagnosticLog& log, const std::string& variable, GridListFile& g, const StepDate& start) {
  BeginStartDateSearch(log, variable, g.file, start);
  LineFile f;
  if (!f.Open(g.file, 0, 0))
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening file ", g.file, OpenFailureText(g.file));
  std::string text;
  Fields fields;
  // The returned date is not needed, as the start row is left in fields and GridListRow takes the
  // date from there.
  SeekStartRow(log, f, text, fields, g.file, start, "FATAL: ");
  GridListRow(log, fields, g, f.Line());
  log << DiagnosticLog::kEndMarker;
  g.position = f.Position();
  g.line = f.Line();
  CloseOrFail(log, f, g.file);
}

// Reads a single row from the stored place. At an end record or the end of the file it returns
// false and leaves the date and grid name of the last row standing.
bool NextGridListRow(DiagnosticLog& log, GridListFile& g) {
  LineFile f;
  if (!f.Open(g.file, g.position, g.line))
    Fatal(log, ExitCode::kMeteoFileRead, "FATAL: \nerror opening file ", g.file, OpenFailureText(g.file));
  std::string text;
  Fields fields;
  bool got = f.NextNonBlank(text, fields);
  if (got) {
    // The date is looked at first because an end record need not name a grid, which GridListRow
    // would refuse.
    StepDate d = RowDate(log, fields, g.file, f.Line());
    if (IsEndRecord(d))
      got = false;
    else
      GridListRow(log, fields, g, f.Line());
  }
  // The place is stored on failure too, so a further call at the end of the file returns false
  // again.
  g.position = f.Position();
  g.line = f.Line();
  CloseOrFail(log, f, g.file);
  return got;
}

}  // namespace meteo
