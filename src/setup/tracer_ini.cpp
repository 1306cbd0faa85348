/*
 * Reads the tracer section of the control file into a table of records, one parameter line per
 * tracer. The constructor does the whole job in a fixed order: it finds the section, reads the
 * count, then takes that many lines, checking the short name of a line against the earlier ones
 * before it parses the rest. Parsing searches the line for each key from its start, so the keys
 * may stand in any order. A missing key or a bad value ends in a fatal message with the tracer's
 * number. The finished table replaces the member only after the last line has passed.
 */
#include "setup/tracer_ini.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// The scanf-like conversions of a parameter line: white space, then the value.
std::size_t SkipBlanks(const std::string& s, std::size_t p) {
  while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
  // The result equals the length of s when only blanks are left, so the scanners test for that
  // before they read.
  return p;
}

// "%lf": a finite number (an infinite or NaN concentration is no value).
bool ScanNumber(const std::string& s, std::size_t& p, double& v) {
  p = SkipBlanks(s, p);
  if (p >= s.size()) return false;
  const char* start = s.c_str() + p;
  char* end = nullptr;
  double x = std::strtod(start, &end);
  // strtod also accepts "inf" and "nan" and turns 1e999 into infinity, which the finite test
  // refuses. v is untouched on failure.
  if (end == start || !std::isfinite(x)) return false;
  // p stops right behind the number: after "4.5d" it stands on the "d", so a unit may follow with
  // or without a blank.
  p += static_cast<std::size_t>(end - start);
  v = x;
  return true;
}

// "%d": a decimal integer that fits 32 bits.
bool ScanInteger(const std::string& s, std::size_t p, int& v) {
  p = SkipBlanks(s, p);
  if (p >= s.size()) return false;
  const char* start = s.c_str() + p;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, and an old ERANGE would refuse a good
  // number.
  errno = 0;
  long x = std::strtol(start, &end, 10);
  // Where long has 64 bits, a value such as 3000000000 raises no ERANGE, hence the comparison with
  // the int limits. Text behind the digits is not looked at: "2.7" gives 2.
  if (end == start || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

// "%s": the next white-space delimited word.
bool ScanWord(const std::string& s, std::size_t& p, std::string& w) {
  p = SkipBlanks(s, p);
  // w keeps the caller's value when no word is left; the default unit of max_conc relies on this.
  if (p >= s.size()) return false;
  std::size_t q = p;
  while (q < s.size() && !std::isspace(static_cast<unsigned char>(s[q]))) ++q;
  w.assign(s, p, q - p);
  p = q;
  return true;
}

// This matches inside longer words too, so a caller must test "non_radioactive" before
// "radioactive".
bool Contains(const std::string& s, const char* key) { return s.find(key) != std::string::npos; }

// First three characters of the first word, A-Z lowered, padded with '_'.
std::string ShortName(const std::string& line) {
  std::size_t p = 0;
  std::string word;
  ScanWord(line, p, word);
  std::string name = word.substr(0, 3);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "Tritium" gives "tri", "Cl" gives "cl_", and a blank line gives "___".
  name.resize(3, '_');
  return name;
}

}  // namespace

tracer_ini_class::tracer_ini_class(DiagnosticLog& log, const std::string& control_path, bool write_ascii,
                                   bool write_double, const std::string& input_directory,
                                   const std::string& output_directory, const ProcessRegions* regions)
    : modelobject(log, control_path, write_ascii, write_double, input_directory, output_directory, regions) {
  SetModuleName("tracer_ini");
  OpenControlFile();
  FindSection("[substance_transport]", true);
  ReadCount();
  // The limit is tested before any parameter line is read. A count of zero or less passes and
  // leaves the loop below without a turn.
  if (count_ > kMaxTracers)
    Fatal(log_, ExitCode::kTooManyTracers,
          "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)");
  // Entry 0 is a placeholder, so that tracer k stands at index k.
  std::vector<TracerRecord> table(1);
  for (int k = 1; k <= count_; ++k) {
    LogEntry(log_, "reading parameters for tracer ", k, " ...");
    std::string line;
    if (!control_file_.ReadLine(line))
      ControlFileError("parameter line for tracer " + std::to_string(k), module_name_, control_file_);
    if (line.size() > kMaxLine)
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, the parameter line of tracer ", k,
            " is longer than ", static_cast<int>(kMaxLine), " characters");
    // The name is checked before the parameters.
    const std::string name = ShortName(line);
    // Entries 1 to k-1 are filled at this point. "Tritium" and "TRIchlor" both shorten to "tri"
    // and are refused.
    for (int j = 1; j < k; ++j) {
      const std::string& earlier = table[static_cast<std::size_t>(j)].short_name;
      if (earlier == name)
        Fatal(log_, ExitCode::kTracerSameFile,
              "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #", k, " and substance #", j,
              " have the same\nfirst 3 chars (lowercase) in its name (", name, " <-> ", earlier,
              ")\n\n--------------------------------------------------\n");
    }
    table.push_back(ParseLine(line, k));
    LogEntry(log_, "done.");
  }
  CloseControlFile();
  table_ = std::move(table);
}

// "%i": a leading 0 reads octal, 0x hexadecimal.
void tracer_ini_class::ReadCount() {
  const char* label = " number of tracers in ";
  // The start is kept so that a failed read can go back to it before the bad value is reported.
  const std::size_t start = control_file_.Position();
  std::string word;
  bool too_long = false;
  if (control_file_.ScanWord(word, ControlReader::kMaxWord, &too_long) == 1 && !too_long) {
    char* end = nullptr;
    errno = 0;
    // With base 0, "010" counts as 8 tracers and "0x9" as 9.
    long v = std::strtol(word.c_str(), &end, 0);
    if (end != word.c_str() && errno != ERANGE && v >= INT_MIN && v <= INT_MAX) {
      count_ = static_cast<int>(v);
      // The rest of the count's line is passed over, so that the constructor's first ReadLine
      // meets the line of tracer 1.
      Reader().SkipLine(control_file_);
      return;
    }
  }
  control_file_.SetPosition(start);
  reader_.ReportBadValue(control_file_, label);
}

TracerRecord tracer_ini_class::ParseLine(const std::string& line, int n) const {
  TracerRecord r;
  r.short_name = ShortName(line);

  // A key, then the first '=' after it: the position just past that '='.
  auto after_equals = [&](const char* key, std::size_t& p) {
    // For a missing key k is npos, and the search for '=' from there fails as well. The callers
    // have tested for the key before, so false tells them that the '=' is missing.
    std::size_t k = line.find(key);
    std::size_t eq = line.find('=', k);
    if (eq == std::string::npos) return false;
    p = eq + 1;
    return true;
  };

  // The longer key comes first because it contains the shorter one; in the other order a
  // non-radioactive tracer would be asked for a half_time.
  if (Contains(line, "non_radioactive")) {
    r.radioactive = 0;
    // A marker for no half-time; a radioactive tracer's value is greater than 0.
    r.half_time = -9999;
  } else if (Contains(line, "radioactive")) {
    r.radioactive = 1;
    if (!Contains(line, "half_time"))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error in tracer_info_table tracer ", n,
            ": need a \"half_time = xxxx d\" sequence!");
    std::size_t p = 0;
    if (!after_equals("half_time", p))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading half_time for tracer ", n,
            ": no \"half_time =\" found!");
    std::string unit;
    double v = 0;
    // Both scans share p: in "half_time = 4.5 d" the first takes 4.5 and leaves p behind it, the
    // second takes "d".
    if (!ScanNumber(line, p, v) || !ScanWord(line, p, unit))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading half_time for tracer ", n);
    // The word runs to the next white space and must be exactly "d", so "d," or "days" is refused.
    if (unit != "d")
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading half_time for tracer ", n,
            ": no \"d\" for measure found!");
    if (!(v > 0))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error in ", "half_time", " for tracer ", n,
            ": must be greater than 0!");
    r.half_time = v;
  } else {
    Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading parameters for tracer ", n,
          ":\n need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers (", count_,
          ") is wrong?\n");
  }

  // The longer key is tested first here too, as it contains "evaporating".
  if (Contains(line, "non_evaporating")) {
    r.evaporating = 0;
  } else if (Contains(line, "evaporating")) {
    r.evaporating = 1;
  } else {
    Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading parameters for tracer ", n,
          ":\n need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of tracers (", count_,
          ") is wrong?");
  }

  // min_conc, soilini and gwini share one pattern; only the closing of the last
  // message differs ('!' for the two initial concentrations).
  auto read_number = [&](const char* key, const char* tail, double& target) {
    if (!Contains(line, key))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading parameters for tracer ", n, ":\nneed a key word \"",
            key, " = xxxx\"");
    std::size_t p = 0;
    if (!after_equals(key, p))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading ", key, " for tracer ", n, ": no \"", key,
            " =\" found!");
    // The number need only be finite; no sign or range is tested, and a word behind it is not read
    // as a unit.
    if (!ScanNumber(line, p, target))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading ", key, " for tracer ", n, tail);
  };
  read_number("min_conc", "", r.min_conc);

  if (!Contains(line, "max_conc"))
    Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading parameters for tracer ", n,
          ":\nneed a key word \"max_conc = xxxx\"");
  {
    std::size_t p = 0;
    if (!after_equals("max_conc", p))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading max_conc for tracer ", n,
            ": no \"max_conc =\" found!");
    if (!ScanNumber(line, p, r.max_conc))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading max_conc for tracer ", n);
    std::string unit = "kg/kg";  // no unit given
    ScanWord(line, p, unit);
    // The unit is only compared, with case counting, and is not stored: "500 mg/l" leaves 500 in
    // max_conc.
    if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading max_conc for tracer ", n,
            ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: ", unit);
  }
  read_number("soilini", "!", r.soilini);
  read_number("gwini", "!", r.gwini);

  // Keys written with exactly one blank before '='; the value follows directly.
  auto key_end = [&](const char* key, std::size_t& p) {
    std::size_t k = line.find(key);
    if (k == std::string::npos) return false;
    // With "statcode =" found at position 40, its 10 characters put p at 50, just behind the '='.
    // "statcode=2" does not match and counts as a missing key.
    p = k + std::char_traits<char>::length(key);
    return true;
  };
  // name serves the messages and key the search, since the key includes the blank and the '='.
  auto read_code = [&](const char* name, const char* key, int& target) {
    std::size_t p = 0;
    if (!key_end(key, p))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading ", name, " for tracer ", n, ":\nneed a key word \"",
            name, " = xxxx\"");
    if (!ScanInteger(line, p, target))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading ", name, " for tracer ", n, "!");
  };
  read_code("statcode", "statcode =", r.statcode);
  read_code("gridcode", "gridcode =", r.gridcode);

  auto read_text = [&](const char* name, const char* key, std::string& target) {
    std::size_t p = 0;
    if (!key_end(key, p))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading ", name, " for tracer ", n, ":\nneed a key word \"",
            name, " = xxxx\"");
    // The value ends at the first white space, so a path cannot contain a blank.
    if (!ScanWord(line, p, target))
      Fatal(log_, ExitCode::kTracerSettings, "FATAL: error reading ", name, " for tracer ", n, "!");
    if (target.size() > kMaxText)
      Fatal(log_, ExitCode::kControlFile, "FATAL: error reading ", name, " for tracer ", n,
            ": the value is longer than ", static_cast<int>(kMaxText), " characters");
  };
  read_text("path", "path =", r.path);
  read_text("statext", "statext =", r.statext);
  read_text("gridext", "gridext =", r.gridext);
  return r;
}

// The records go before the base class does its own clean-up; count_ is not reset here.
void tracer_ini_class::DeleteModule() {
  table_.clear();
  modelobject::DeleteModule();
}
