/*
 * Works out how much water one abstraction takes from a subbasin's discharge or reservoir in each
 * step. ReadParameters sets a mode from the description text, and nearly all later methods branch
 * on it, so it has to run before ReadRules and the step calls. Modes 3 to 7 go through
 * CalcAbstraction, which works in mm and adds to a sum the caller shares between abstractions.
 * Mode 8 uses ReservoirRuleAbstraction, which gives a rate in m3/s. ConnectToInflow supplies the
 * slots by which a rule's target cap sees the receiving discharge.
 */
#include "routing/abstraction.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "framework/open_failure.h"
#include "framework/fatal.h"
#include "routing/inflow.h"
#include "routing/routingclass.h"

// The collected lines run to the end of the text, later section headers included, so the caller
// must recognise the end of its own table. The first matching header counts; a repeated one is
// collected like any other line.
bool SectionLines(const std::string& text, const std::string& name, std::vector<std::string>& lines) {
  lines.clear();
  std::istringstream in(text);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF line in place; it would otherwise end up in the
    // collected lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (found) {
      lines.push_back(line);
      continue;
    }
    std::istringstream tokens(line);
    std::string first;
    found = (tokens >> first) && first == name;
  }
  return found;
}

// No separator is inserted, so the directory must bring its own: "out/" and "a.txt" give
// "out/a.txt". An empty name stays empty, which lets ReadParameters refuse a missing output name.
std::string PrefixPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.empty() || name[0] == '/' || name[0] == '~') return name;
  return directory + name;
}

const char* RuleTableProblemText(RuleTableProblem p) {
  switch (p) {
    case RuleTableProblem::kOk:
      return "";
    case RuleTableProblem::kBadHeader:
      return "the header line must hold the number of rows and the last days of the periods only";
    case RuleTableProblem::kTooFewRows:
      return "the table needs at least 2 rows";
    case RuleTableProblem::kNotAscending:
      return "the first column of the table must ascend";
    case RuleTableProblem::kShort:
      return "the section ends before its table rows and the lines after them";
    case RuleTableProblem::kBadRow:
      return "a table row lacks its first value or the value of a period";
    case RuleTableProblem::kDaysDescend:
      return "the last days of the periods must not descend";
    case RuleTableProblem::kBadKey:
      return "a value of the first column is no number, beyond the limit or too close to the one before:";
    case RuleTableProblem::kBadRate:
      return "a rate of the table or a TargetCap is no number, negative or beyond the limit:";
    case RuleTableProblem::kBadWindow:
      return "a WeekDays, start_hour or stop_hour value is no number or far too large:";
  }
  return "";
}

// These three problems are the ones whose text in RuleTableProblemText ends with a colon; the two
// functions must be changed together.
std::string RuleTableBadValue(RuleTableProblem p, double value) {
  if (p != RuleTableProblem::kBadKey && p != RuleTableProblem::kBadRate && p != RuleTableProblem::kBadWindow) return "";
  return MessageText(" ", value);
}

namespace {

// Reading in a description text with its conventions: a value after the next "=".
struct TextCursor {
  const std::string& text;
  std::size_t pos;
  // Searches to the end of the text, not just the current line. When the key is not found, pos
  // stays where it was.
  bool Past(const char* key) {
    const std::size_t p = text.find(key, pos);
    if (p == std::string::npos) return false;
    pos = p + std::char_traits<char>::length(key);
    return true;
  }
  void Blanks() {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  // A whitespace-delimited word, ending at its first ')'.
  std::string Word() {
    Blanks();
    const std::size_t begin = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::string w = text.substr(begin, pos - begin);
    // Only the returned word is shortened; pos already stands behind the whole token. From
    // "a.txt)" the word is "a.txt" and reading goes on after the parenthesis.
    const std::size_t paren = w.find(')');
    if (paren != std::string::npos) w.resize(paren);
    return w;
  }
  // strtod also accepts "nan" and "inf", so callers have to check the range themselves. On failure
  // pos has moved past blanks only.
  bool Number(double& v) {
    Blanks();
    const char* b = text.c_str() + pos;
    char* e = nullptr;
    v = std::strtod(b, &e);
    if (e == b) return false;
    pos += static_cast<std::size_t>(e - b);
    return true;
  }
};

// A NaN compares false and is therefore not missing; SeriesValue refuses it by its limit check
// instead.
bool Missing(double v) { return v <= -9998; }

}  // namespace

AL_class::AL_class(DiagnosticLog& log, int number, double area, double dt, std::string output_directory)
    : log_(log), number_(number), area_(area), dt_(dt), output_directory_(std::move(output_directory)) {}

void AL_class::ReadParameters(const std::string& text, std::size_t pos, const StepDate& start) {
  TextCursor in{text, pos};
  std::string word;
  if (in.Past("=")) word = in.Word();
  // The mode is the index plus 3, from intern = 3 to intern_with_rule_from_reservoir = 8. The
  // other methods test these numbers, so the order of the names must not change.
  static const char* const modes[] = {"intern",           "extern",           "from_file",
                                      "intern_with_rule", "extern_with_rule", "intern_with_rule_from_reservoir"};
  mode_ = 0;
  for (int m = 0; m < 6; ++m)
    if (word == modes[m]) mode_ = m + 3;
  if (mode_ == 0)
    Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: the modus \"", word, "\" is not supported for abstraction ", number_);
  std::string output;
  // In these two modes the output name comes directly after the mode word, so for mode 4 it must
  // be taken before the three numbers.
  if (mode_ == 4 || mode_ == 7) output = in.Word();
  if (mode_ == 5) {
    double column = 0;
    // The conditions consume the text from left to right, so their order is the syntax:
    // "input_file = q.txt = 5 = out.txt" gives file q.txt and column 5, and leaves the cursor in
    // front of out.txt.
    if (!in.Past("input_file") || !in.Past("=") || (input_file_ = in.Word()).empty() || !in.Past("=") ||
        !in.Number(column) || !in.Past("="))
      Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: abstraction ", number_,
            ": mode from_file needs \"input_file = name\", \"= column\" and \"= output file\"");
    // Checked before the cast, because converting a double outside the int range is undefined. The
    // negated form also catches NaN.
    if (!(column >= -1e9 && column <= 1e9))
      Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: abstraction ", number_, ": the input column ", column,
            " is no column number");
    input_column_ = static_cast<int>(column);
    output = in.Word();
  }
  if (mode_ == 3 || mode_ == 4) {
    double values[3] = {};
    for (double& v : values)
      if (!in.Number(v))
        Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: abstraction ", number_,
              ": threshold, fraction and maximum expected after the mode");
    const std::string unit = in.Word();
    static const char* const names[] = {"threshold", "fraction", "maximum"};
    for (int k = 0; k < 3; ++k)
      if (!(std::fabs(values[k]) <= kMaxDischarge))
        Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: abstraction ", number_, ": the ", names[k], " ", values[k],
              " must be a number of at most ", kMaxDischarge);
    threshold_ = values[0];
    fraction_ = values[1];
    maximum_ = values[2];
    // Any other unit word, or none, leaves threshold and maximum as mm per step.
    const bool m3s = unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
                     unit.find("m3s") != std::string::npos;
    if (m3s) {
      // Without an area there are no mm to convert to (0 m3/s over 0 km2 is NaN).
      if (!(area_ > 0))
        Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: abstraction ", number_,
              ": a threshold and maximum in m3/s need a catchment area ",
              "greater than 0 in the routing description, not ", area_, " km2");
      // The fraction has no unit and stays as read. For scale, 1 m3/s over 3.6 km2 during 60 min
      // is 3600 m3, or 1 mm.
      threshold_ = M3sToMm(threshold_, area_, dt_);
      maximum_ = M3sToMm(maximum_, area_, dt_);
    }
  }
  if (mode_ == 5) {
    series_ = std::make_unique<TimeSeriesFile>();
    series_->Open(input_file_, 1000000);
    if (series_->State() == TimeSeriesFile::kCannotOpen)
      Fatal(log_, ExitCode::kTimeSeriesOpen, "FATAL: error opening ", input_file_, " for abstraction ", number_,
            OpenFailureText(input_file_));
    if (series_->State() == TimeSeriesFile::kNotRegular)
      Fatal(log_, ExitCode::kTimeSeriesRead, "FATAL: error reading ", input_file_, " for abstraction ", number_,
            ": it is no regular file (a directory, pipe or device cannot be read as a table)");
    series_->MoveRow(-1);
    // Leaves the series standing on the start row, which SeriesValue expects at the first step.
    // Dates are compared for equality only, so a file without the start date is read to its end
    // and then refused.
    for (;;) {
      series_->NextRow();
      const int s = series_->State();
      if (s == TimeSeriesFile::kEndOfData || s == TimeSeriesFile::kFormatError || s == TimeSeriesFile::kCannotReopen)
        Fatal(log_, ExitCode::kTimeSeriesRead, "FATAL: starting date ", start.day, ".", start.month, ".", start.year,
              ", ", start.hour, ". h in ", input_file_, " not found.");
      if (SeriesRowDate(*series_).Code() == start.Code()) break;
    }
  }
  // The modes that do not feed an inflow write their own table. StoreOutputRow and FlushBuffer
  // repeat this test, and the three must agree.
  if (mode_ == 4 || mode_ == 5 || mode_ == 7) {
    const std::string name = PrefixPath(output_directory_, output);
    output_.Configure(name, 1, 8 + 32);
    const std::string head = "YY\tMM\tDD\tHH\tm^3/s\n";
    if (name.empty() || !output_.Create(head + "abstraction_" + std::to_string(number_) + "\n" + head))
      Fatal(log_, ExitCode::kTimeSeriesOpen, "FATAL: error opening ", name, " for abstraction ", number_);
  }
}

// Modes 3 to 5 need no rule section and return at once. For the others a missing or faulty section
// is fatal; abstraction 2 looks for "[abstraction_rule_abstraction_2]".
void AL_class::ReadRules(const std::string& control_text) {
  if (mode_ != 6 && mode_ != 7 && mode_ != 8) return;
  const std::string name = "[abstraction_rule_abstraction_" + std::to_string(number_) + "]";
  std::vector<std::string> lines;
  if (!SectionLines(control_text, name, lines))
    Fatal(log_, ExitCode::kRoutingSection, "FATAL: section ", name, " not found in control file");
  double bad = 0;
  const RuleTableProblem p = ParseRuleTable(lines, true, rules_, &bad);
  if (p != RuleTableProblem::kOk)
    Fatal(log_, ExitCode::kRoutingSection, "FATAL: error in section ", name, ": ", RuleTableProblemText(p),
          RuleTableBadValue(p, bad));
}

// A receiving slot of 0 or less, like the initial -1, switches the target cap off in both rule
// methods.
void AL_class::ConnectToInflow(int receiving_slot, int own_slot, double receiving_area, double own_area) {
  receiving_slot_ = receiving_slot;
  own_slot_ = own_slot;
  receiving_area_ = receiving_area;
  own_area_ = own_area;
}

// May be called only once per step in the run proper, since each call moves the series on and the
// next one expects the following date.
double AL_class::SeriesValue(const StepDate& date) {
  // The initialisation runs (month 0) take the start row and do not move on.
  if (date.month >= 1) {
    const int s = series_->State();
    if (s == TimeSeriesFile::kEndOfData || s == TimeSeriesFile::kCannotReopen)
      Fatal(log_, ExitCode::kTimeSeriesEnd, "FATAL: error reading from ", input_file_, " for abstraction ", number_,
            "\nreached end of file!");
    if (s == TimeSeriesFile::kFormatError)
      Fatal(log_, ExitCode::kTimeSeriesRead, "FATAL: error reading ", input_file_, " at line ",
            static_cast<long long>(series_->CurrentLine()), " for abstraction ", number_,
            " (wrong formatting or wrong number of columns)");
    const StepDate row = SeriesRowDate(*series_);
    // Requiring the exact date at every step catches gaps, repeated rows and a time step that
    // differs from the model's.
    if (row.Code() != date.Code())
      Fatal(log_, ExitCode::kTimeSeriesDates, "FATAL: error comparing dates in ", input_file_,
            ":\n     read: ", row.year, ".", row.month, ".", row.day, ", ", row.hour, ". h,\nshould be: ", date.year,
            ".", date.month, ".", date.day, ", ", date.hour, ". h.\n");
  }
  const double v = series_->GetValue(input_column_);
  if (!Missing(v) && !(std::fabs(v) <= kMaxDischarge))
    Fatal(log_, ExitCode::kTimeSeriesRead, "FATAL: ", input_file_, ", line ",
          static_cast<long long>(series_->CurrentLine()), ": the abstraction ", v, " m3/s for abstraction ", number_,
          " must be at most ", kMaxDischarge, " m3/s");
  // A failure met while moving on is reported by the next call, so a series may end with the last
  // step of the run.
  if (date.month >= 1) series_->NextRow();
  if (!Missing(v)) return v;
  if (!warned_missing_)
    LogEntry(log_, "WARNING: missing value in ", input_file_, " for abstraction ", number_, " at ", date.day, ".",
             date.month, ".", date.year, ", ", date.hour, ". h: nothing is abstracted at missing values");
  warned_missing_ = true;
  return 0.0;
}

// Q - S is what earlier abstractions left. With Q = 10, S = 4 and a series value of 8 mm, 6 mm are
// taken and S becomes 10, leaving nothing for the next. Mode 8 falls to the default and takes 0
// here, as its water comes from the reservoir.
double AL_class::CalcAbstraction(const FlowArrays& flows, double& S, double Q, const StepDate& date) {
  double a = 0;
  switch (mode_) {
    case 3:
    case 4:
      a = ThresholdAbstraction(Q, S, threshold_, fraction_, maximum_);
      break;
    case 5:
      a = std::min(Q - S, M3sToMm(SeriesValue(date), area_, dt_));
      break;
    case 6:
    case 7:
      // The table is entered with the whole discharge Q, not with the remainder; only the result
      // is limited to Q - S.
      a = std::min(Q - S, RuleAbstraction(flows, date, MmToM3s(Q, area_, dt_)));
      break;
    default:
      a = 0;
  }
  S += a;
  return a;
}

double AL_class::RuleAbstraction(const FlowArrays& flows, const StepDate& date, double q) {
  const int p = RulePeriod(rules_, static_cast<int>(date.day), static_cast<int>(date.month));
  double r = RuleValue(rules_, p, q);
  if (receiving_slot_ > 0) {
    // Depths in mm refer to the area of their own subbasin, so both flows are compared in m3/s,
    // each converted with its own area.
    const double z = MmToM3s(flows.current[static_cast<std::size_t>(receiving_slot_)], receiving_area_, dt_);
    const double cap = rules_.target_cap[static_cast<std::size_t>(p)];
    // With a cap of 5, a receiving flow of 4 and a rule rate of 2 m3/s, the rate drops to 1; at a
    // receiving flow of 6 it becomes 0, never negative.
    if (r + z > cap) r = std::max(0.0, cap - z);
  }
  return M3sToMm(r, area_, dt_);
}

double AL_class::ReservoirRuleAbstraction(double W, const FlowArrays& flows, const StepDate& date) {
  const int p = RulePeriod(rules_, static_cast<int>(date.day), static_cast<int>(date.month));
  // Outside the release window nothing is taken, whatever the table says.
  if (!ReleaseWindowOpen(rules_, p, static_cast<int>(date.year), static_cast<int>(date.month),
                         static_cast<int>(date.day), static_cast<int>(date.hour)))
    return 0.0;
  double r = RuleValue(rules_, p, W);
  if (receiving_slot_ > 0) {
    const std::vector<double>& receiving = flows.storage[static_cast<std::size_t>(receiving_slot_)];
    // Element 1 is read below, so a shorter storage array leaves the rule rate uncapped.
    if (receiving.size() > 1) {
      const std::vector<double>& own = flows.storage[static_cast<std::size_t>(own_slot_)];
      const double sent = own.size() > 1 ? MmToM3s(own[1], own_area_, dt_) : 0.0;
      // This abstraction's own contribution is taken out of the receiving flow so that it does not
      // count against its own cap. With a cap of 5, a receiving flow of 4 and 1.5 sent, z is 2.5,
      // and a rule rate of 3 is cut to 2.5 m3/s.
      const double z = MmToM3s(receiving[1], receiving_area_, dt_) - sent;
      const double cap = rules_.target_cap[static_cast<std::size_t>(p)];
      if (r + z > cap) r = std::max(0.0, cap - z);
    }
  }
  return r;
}

// The value must be in m3/s, the unit in the table's header. Modes without a table ignore the
// call, so callers need not test the mode.
void AL_class::StoreOutputRow(const StepDate& date, double m3s) {
  if (mode_ == 4 || mode_ == 5 || mode_ == 7) output_.Store(log_, date, &m3s);
}

void AL_class::FlushBuffer(int flag) {
  if (mode_ == 4 || mode_ == 5 || mode_ == 7) output_.Flush(log_, flag);
}
