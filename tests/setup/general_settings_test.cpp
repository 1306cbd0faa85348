/*
 * Checks the general settings read from a control file: output interval, key lines, coordinates,
 * output list, model time and meteo names. SetupRun writes the text, builds the set-up object,
 * runs its first steps and records the thrown code, so a test first looks at the code and then at
 * the settings or the console. The inputs are the minimal sections with one block replaced. Some
 * values out of range are corrected silently, while others stop the set-up with a code.
 */
#include <gtest/gtest.h>

#include "framework/control_file.h"

#include <sstream>

#include "setup/defltuzr.h"
#include "test_support.h"

using namespace testing_support;

namespace {
// Runs the first three set-up steps over a control file.
struct SetupRun {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log;
  StatisticsTable stats;
  GridPool pool;
  // Declared after the log, the table and the pool it is given, so it is destroyed before them.
  std::unique_ptr<defaultini> ini;
  int code = 0;
  explicit SetupRun(const std::string& text) : log(dir / "d.xml", 4, console) {
    WriteText(dir / "run.ctl", text);
    try {
      // Construction stands inside the try block too; if it throws, code is set and ini stays
      // null. A throw from a later step leaves ini usable.
      ini = std::make_unique<defaultini>(log, dir / "run.ctl", stats, 200, 1, pool);
      bool done = false;
      for (int i = 0; i < 3; ++i) ini->InitStep(done);
    } catch (int c) {
      code = c;
    }
  }
};

}  // namespace

TEST(GeneralSettings, OutputIntervalAndKeyLines) {
  // The two 5s come out as 1 and 0, and -60 is raised to 0. In the key lines, leading blanks and
  // the text from # on are dropped.
  SetupRun s(Replace(MinimalSections(), "[output_interval]\n1\n0\n0\n0\n\n",
                     "[output_interval]\n3\n5\n5\n-60\nWriteAsciiGrids = 1\n   DefaultOutputDirectory = out/ # dir\n"
                     "InitialStateDirectory = in/\n\nWriteDoubleGrids = 1\n"));
  ASSERT_EQ(s.code, 0) << s.console.str();
  const GeneralSettings& g = s.ini->General();
  EXPECT_EQ(g.step_divisor, 3);
  EXPECT_EQ(g.warning_switch, 1);
  EXPECT_EQ(g.output_value3, 0);
  EXPECT_EQ(g.min_to_int_end, 0);
  RunSettings r;
  s.ini->HandOutSettings(r);
  EXPECT_TRUE(r.write_ascii);
  EXPECT_FALSE(r.write_double);  // after the blank line: not a key line
  EXPECT_EQ(r.default_output_directory, "out/");
  EXPECT_EQ(r.initial_state_directory, "in/");
  EXPECT_EQ(r.control_path, ControlCopyName(s.dir / "run.ctl"));

  // Values below the range end up the same way as the 5s above: 1 and 0.
  SetupRun neg(Replace(MinimalSections(), "[output_interval]\n1\n0\n0\n", "[output_interval]\n1\n-1\n-1\n"));
  EXPECT_EQ(neg.ini->General().warning_switch, 1);
  EXPECT_EQ(neg.ini->General().output_value3, 0);
}

TEST(GeneralSettings, StepDivisorBelowOneIsRefused) {
  SetupRun s(Replace(MinimalSections(), "[output_interval]\n1\n", "[output_interval]\n0\n"));
  EXPECT_EQ(s.code, 17);
  EXPECT_NE(s.console.str().find("error in control file, output control; not found!"), std::string::npos);
}

// The strtod function accepts words such as nan and infinity, so a successful conversion is not
// enough and the value itself has to be tested.
TEST(GeneralSettings, NonFiniteNumbersAreRefused) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n1\n0\n0\nnan\n"},
           {"[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n1\n0\n0\ninf\n"},
           {"[coordinates]\n47.0\n", "[coordinates]\n-nan\n"},
           {"[coordinates]\n47.0\n8.5\n15.0\n0\n", "[coordinates]\n47.0\n8.5\n15.0\ninfinity\n"},
       }) {
    SetupRun s(Replace(MinimalSections(), from, to));
    EXPECT_EQ(s.code, 17) << to;
    EXPECT_NE(s.console.str().find("is not a finite number"), std::string::npos) << to;
  }
}

// The first number is the count and stays in the list as element 0: "1 7" gives {1, 7}. The first
// code may share the count's line. A code given twice stops with 97, and a negative count gives an
// empty list without even the count.
TEST(GeneralSettings, OutputList) {
  struct Case {
    std::string list;
    int code;
    std::vector<int> codes;
  } cases[] = {
      {"3 12\n15\n20\n", 0, {3, 12, 15, 20}},
      {"1 7\n", 0, {1, 7}},
      {"2\n4\n4\n", 97, {}},
      {"3 12 15 20\n30\n", 17, {}},  // the rest of a code's line is a comment: 30 is the second, then nothing
      {"-2\n", 0, {}},
  };
  for (const auto& c : cases) {
    SetupRun s(Replace(MinimalSections(), "[output_list]\n0\n", "[output_list]\n" + c.list));
    EXPECT_EQ(s.code, c.code) << c.list;
    if (c.code == 0) {
      EXPECT_EQ(s.ini->General().output_list, c.codes) << c.list;
    }
  }
}

// Each date is given as hour, day, month and year. In the first case month 0 becomes 1, month 13
// becomes 12, and the years 99 and 100 become 1999 and 2000; in the second, 31 April becomes 30
// April and day 0 becomes 1.
TEST(GeneralSettings, ModelTimeClamping) {
  struct Case {
    std::string time;
    StepDate start, end;
    int february;
  } cases[] = {
      {"1\n1\n0\n99\n2\n1\n13\n100\n", {1, 1, 1, 1999}, {2, 1, 12, 2000}, 29},
      {"0\n31\n4\n2001\n0\n0\n2\n1900\n", {0, 30, 4, 2001}, {0, 1, 2, 1900}, 28},
      // 29 February 2004 stays valid in a run that ends in 2005.
      {"0\n29\n2\n2004\n0\n31\n2\n2005\n", {0, 29, 2, 2004}, {0, 28, 2, 2005}, 28},
      {"0\n1\n1\n1000\n0\n1\n1\n2004\n", {0, 1, 1, 1000}, {0, 1, 1, 2004}, 29},
  };
  for (const auto& c : cases) {
    SetupRun s(
        Replace(MinimalSections(), "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n", "[model_time]\n" + c.time));
    ASSERT_EQ(s.code, 0) << c.time << s.console.str();
    const StepDate& a = s.ini->Start();
    const StepDate& e = s.ini->End();
    EXPECT_EQ(std::vector<std::int64_t>({a.hour, a.day, a.month, a.year}),
              std::vector<std::int64_t>({c.start.hour, c.start.day, c.start.month, c.start.year}))
        << c.time;
    EXPECT_EQ(std::vector<std::int64_t>({e.hour, e.day, e.month, e.year}),
              std::vector<std::int64_t>({c.end.hour, c.end.day, c.end.month, c.end.year}))
        << c.time;
    // February follows the year of the end date: 2000 is a leap year and gives 29, while 1900,
    // divisible by 100 but not by 400, gives 28.
    EXPECT_EQ(s.ini->MonthLengths()[2], c.february);
    // The code is built from the corrected end date, not from the numbers in the file.
    EXPECT_EQ(s.ini->EndDateCode(), DateCode(e.year, e.month, e.day, e.hour));
  }
  // Dates whose DateCode would overflow 64 bits.
  for (const char* time :
       {"0\n1\n1\n99999999999999\n0\n1\n1\n2004\n", "0\n1\n1\n2004\n9223372036854775807\n1\n1\n2004\n",
        "0\n1\n1\n-9223372036854775807\n0\n1\n1\n2004\n"}) {
    SetupRun s(Replace(MinimalSections(), "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n",
                       std::string("[model_time]\n") + time));
    // Such values are refused, not clamped like the days and months above.
    EXPECT_EQ(s.code, 17) << time;
    EXPECT_NE(s.console.str().find("is out of range"), std::string::npos) << time;
  }
  SetupRun bad(Replace(MinimalSections(), "[model_time]\n24\n1\n", "[model_time]\n24\nfirst\n"));
  EXPECT_EQ(bad.code, 17);
  EXPECT_NE(bad.console.str().find("error in control file, starting day in ; defaultsnot found!"), std::string::npos);
}

TEST(GeneralSettings, MeteoNames) {
  SetupRun s(Replace(Replace(MinimalSections(), "[meteo_data_count]\n0\n", "[meteo_data_count]\n2\n"),
                     "[meteo_names]\n", "[meteo_names]\ntemperature  comment\nprecipitation\n"));
  ASSERT_EQ(s.code, 0);
  // Element 0 is a filler, so the names count from 1; what follows the first word of a line is a
  // comment.
  EXPECT_EQ(s.ini->General().meteo_names, (std::vector<std::string>{"", "temperature", "precipitation"}));
  // A name of 201 characters is refused with code 17, not shortened.
  SetupRun longname(Replace(Replace(MinimalSections(), "[meteo_data_count]\n0\n", "[meteo_data_count]\n1\n"),
                            "[meteo_names]\n", "[meteo_names]\n" + std::string(201, 'n') + "\n"));
  EXPECT_EQ(longname.code, 17);
}
