/*
 * Runs the program on control files that differ in their [substance_transport] section and checks
 * how that section is read. WithTracers puts the section under test at the end of a minimal
 * control file, and Line builds a valid parameter line that a case can damage in one or two
 * places. The table in the test pairs each section with an exit code and a piece of output. The
 * loop at the end writes each file into its own directory, starts the program there and compares
 * both.
 */
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

// The minimal run with [substance_transport] moved to the end, so that a missing
// parameter line really meets the end of the file.
std::string WithTracers(const std::string& section) {
  std::string s = MinimalSections();
  const std::string empty = "[substance_transport]\n0\n\n";
  // The text must match MinimalSections exactly: if it is not found, erase gets npos and throws
  // std::out_of_range.
  s.erase(s.find(empty), empty.size());
  return s + "[substance_transport]\n" + section;
}

std::string Line(const std::string& name, const std::string& changes = "") {
  std::string l = name +
                  " radioactive half_time = 4500 d evaporating min_conc = 0 max_conc = 10 mg/l soilini = 0.5"
                  " gwini = 1 statcode = 1001 gridcode = 1 path = out/ statext = .stat gridext = .grd";
  // changes: "old=>new" replaces the first occurrence of old; several are joined by '|'.
  std::vector<std::string> parts;
  // An empty changes string skips the loop and leaves the line as it is; a '|' at the very end
  // adds no empty part.
  for (std::size_t b = 0, e; b < changes.size(); b = e + 1) {
    e = changes.find('|', b);
    if (e == std::string::npos) e = changes.size();
    parts.push_back(changes.substr(b, e - b));
  }
  for (const auto& c : parts) {
    // Every part needs its "=>": without it, arrow + 2 wraps round to 1 and the part's own tail
    // becomes the replacement.
    std::size_t arrow = c.find("=>");
    std::string from = c.substr(0, arrow), to = c.substr(arrow + 2);
    // Changes apply in order, each to the result of the one before. "statcode =>statcode=" splits
    // at the first "=>", so "statcode = 1001" becomes "statcode== 1001".
    l = Replace(l, from, to);
  }
  return l + "\n";
}

struct TracerCase {
  const char* what;
  std::string section;
  int code;
  std::string message;  // as echoed on the console (without the level prefix)
};

}  // namespace

TEST(TracerSettings, SectionLinesGiveTheirCodeAndMessage) {
  std::string eight = "010\n";  // octal: eight substances
  // The names must differ in their first three letters, ignoring case, or the run would end with
  // code 59. Read as decimal, 010 would exceed the limit of 9 and give code 58.
  for (const char* n : {"Tri", "Cs137", "Sr90", "Iod", "Chloride", "Nitrate", "Bromide", "Uranin"}) eight += Line(n);
  const std::vector<TracerCase> cases = {
      {"valid line", "1\n" + Line("Tritium"), 0, "reading parameters for tracer 1 ...\ndone.\n"},
      {"count 010 is octal", eight, 0, "reading parameters for tracer 8 ...\ndone.\n"},
      {"non-radioactive without half time", "1\n" + Line("Cl", "radioactive half_time = 4500 d=>non_radioactive"), 0,
       "done.\n"},
      // The unit is the next word after the number, so only a last max_conc may omit it.
      {"max_conc last, without unit", "1\n" + Line("Cl", " max_conc = 10 mg/l=>|.grd=>.grd max_conc = 10"), 0,
       "done.\n"},
      {"count above 9", "10\n", 58,
       "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)\n"},
      {"one short name twice, before its parameters", "2\n" + Line("Tritium") + "TRIchlor\n", 59,
       "\n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have the same\n"
       "first 3 chars (lowercase) in its name (tri <-> tri)\n\n--------------------------------------------------\n\n"},
      {"half time 0", "1\n" + Line("Tri", "4500=>0"), 56, "error in half_time for tracer 1: must be greater than 0!\n"},
      {"half time not in days", "1\n" + Line("Tri", "4500 d=>4500 h"), 56,
       "error reading half_time for tracer 1: no \"d\" for measure found!\n"},
      {"wrong unit", "1\n" + Line("Tri", "mg/l=>mg/kg"), 56,
       "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
       "allowed!)\nread here: mg/kg\n"},
      {"statcode key without blank", "1\n" + Line("Tri", "statcode =>statcode="), 56,
       "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\"\n"},
      {"no radioactivity word", "1\n" + Line("Tri", "radioactive=>stable"), 56,
       "error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n"
       "(may be, the number of tracers (1) is wrong?\n"},
      {"second line one word short", "2\n" + Line("Tri") + Line("Cs", " gwini = 1=>"), 56,
       "error reading parameters for tracer 2:\nneed a key word \"gwini = xxxx\"\n"},
      {"max_conc without number", "1\n" + Line("Tri", "10 mg/l=>mg/l"), 56, "error reading max_conc for tracer 1\n"},
      {"file ends before the second line", "2\n" + Line("Tri"), 17, "parameter line for tracer 2"},
      {"path longer than 299", "1\n" + Line("Tri", "out/=>" + std::string(300, 'p')), 17,
       "error reading path for tracer 1: the value is longer than 299 characters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteText(dir / "run.ctl", WithTracers(c.section));
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    // Several faults share exit code 56 or 17, so only the message shows that the intended check
    // stopped the run.
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}
