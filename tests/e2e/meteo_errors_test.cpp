// Faults of an interpolator's section and files: each stops the run with its message
// and code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

// Altitude comes first, then x and y. The three points do not lie on one line.
const std::vector<Station> kThree = {{500, 0, 0}, {600, 300, 0}, {700, 0, 250}};

// Each case changes one setting of an interpolator that is otherwise left at its defaults, so the
// code and message can be traced to that setting.
TEST(MeteoErrors, SectionAndSetUpFaults) {
  struct Case {
    // Not only a label: the case named "scaling" is recognised by this text in the loop below and
    // gets its control file altered.
    std::string what;
    Interpolator ip;
    int code;
    std::string message;
  };
  std::vector<Case> cases;
  // Applies the change at once to a fresh default interpolator and stores only the result. The
  // `auto` parameter lets each lambda be passed with its own type, as none of them has to be kept.
  auto add = [&](const std::string& what, int code, const std::string& message, auto change) {
    Interpolator ip;
    change(ip);
    cases.push_back({what, ip, code, message});
  };
  add("method 13", 53, "interpolation method has to range from 1..12 (here: 13)",
      [](Interpolator& p) { p.method = 13; });
  // Method 11 takes its parameters from the third line of the section, where other methods name a
  // regression file. Four values are one short of the smaller accepted count.
  add("fitted regression, 4 values", 49, "error reading the required 5 or 6 regression parameters",
      [](Interpolator& p) {
    p.method = 11;
    p.third_line = "0 1000 50 1";
  });
  add("lapse rate, 2 values", 49, "error reading the required parameter \"lapse rate\" and/or optional parameters",
      [](Interpolator& p) {
    p.method = 12;
    p.third_line = "-0.0065 1000";
  });
  add("no station file name", 49, "error reading station data file name nr. 0 for interpolation of temperature",
      [](Interpolator& p) { p.station_lines = {""}; });
  add("station file missing", 49, "error opening missing.txt",
      [](Interpolator& p) { p.station_lines = {"missing.txt"}; });
  // Method 3 is chosen because it opens the file named in the third line; the default method 1
  // runs with "none" there.
  add("regression file missing", 49, "error opening file nothing.txt", [](Interpolator& p) {
    p.method = 3;
    p.third_line = "nothing.txt";
  });
  // A FIFO is refused like a missing file instead of waiting for a writer.
  add("station file is a FIFO", 49, "error opening fifo.txt", [](Interpolator& p) { p.station_lines = {"fifo.txt"}; });
  add("regression file is a FIFO", 49, "error opening file fifo.txt", [](Interpolator& p) {
    p.method = 3;
    p.third_line = "fifo.txt";
  });
  // The two ratio cases lie on either side of the permitted range: 0 itself is excluded, whereas 1
  // is the default and accepted.
  add("ratio 0", 54, "ratio of anisotropy has to range from +1 to >0 liegen", [](Interpolator& p) { p.ratio = 0; });
  add("ratio 1.5", 54, "ratio of anisotropy has to range from +1 to >0 liegen", [](Interpolator& p) { p.ratio = 1.5; });
  add("slope 95", 54, "anisotropy slope has to range from -90 to +90 degree", [](Interpolator& p) { p.slope = 95; });
  // The last line is the scenario row. Its third value is no number, which is the column 3 of the
  // message.
  add("scenario row", 48, "error! scenario-data row 1, column 3 in temperature: read error!",
      [](Interpolator& p) { p.scenario = "1\n1\n1\n0 0 x"; });
  add("scenario grids", 17, "scenario grid for month 1 in temperature not found!",
      [](Interpolator& p) { p.scenario = "1\n5\n"; });
  add("multiplying scenario without rows", 17, "SzenNum in temperature: a multiplying scenario method (2)",
      [](Interpolator& p) { p.scenario = "1\n2\n0"; });
  // A double cannot hold a word, so NaN serves as a marker: it is written as "nan" and replaced by
  // "abc" before the run.
  add("scaling", 17, "error in control file, scaling factor for ; temperaturenot found!",
      [](Interpolator& p) { p.scaling = std::nan(""); });
  // The message names the count of the second file first: two.txt has 2 stations, stations.txt has
  // 3.
  add("different second file", 73, "contain a different number of stations \n(2 and 3, resp.)", [](Interpolator& p) {
    p.method = 6;
    p.station_lines = {"stations.txt", "two.txt"};
  });

  for (const Case& c : cases) {
    ScratchDir dir;
    WriteText(dir / "stations.txt", StationFile(kThree, "2004 1 1 24 1 4 7\n"));
    WriteText(dir / "two.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, "2004 1 1 24 1 4\n"));
    // Opening a FIFO for reading normally blocks until a writer comes, so a run that did so would
    // hang here rather than fail.
    mkfifo((dir / "fifo.txt").c_str(), 0600);
    // Start and end are the same day, for which the station file has its single row.
    std::string control = BasinControl(dir, {c.ip}, Period{24, 1, 1, 2004, 24, 1, 1, 2004});
    if (c.what == "scaling") control = Replace(control, "\nnan\n", "\nabc\n");
    WriteText(dir / "run.ctl", control);
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }
}

// Three runs share one folder, and each rewrites only the files it needs to change.
TEST(MeteoErrors, MissingSectionAndRegressionStart) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kThree, "2004 1 1 24 1 4 7\n"));
  std::string control = BasinControl(dir, {Interpolator{}}, Period{24, 1, 1, 2004, 24, 1, 1, 2004});
  // Only the section header is renamed; [meteo_names] still lists temperature, so the run looks
  // for a section that is not there.
  WriteText(dir / "run.ctl", Replace(control, "[temperature]", "[temp]"));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 17);
  EXPECT_TRUE(Has(r.output, "error in control file, [temperature]; (EOF)not found!")) << r.output;

  // The only row is for 2 January, but the run starts on 1 January, so the end of the file is
  // reached without the date being found.
  WriteText(dir / "regression.txt", "jr mo dy hr\n2004 1 2 24 1 0 0 1 0 0 1 0 -10000 0 0\n");
  Interpolator ip;
  ip.method = 2;
  ip.third_line = "regression.txt";
  // Puts the right section header back as well, since the control text is built anew.
  WriteText(dir / "run.ctl", BasinControl(dir, {ip}, Period{24, 1, 1, 2004, 24, 1, 1, 2004}));
  r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 51);
  EXPECT_TRUE(Has(r.output, "\nEOF reached: regression.txt, date 1.1.2004, 24. h not found!")) << r.output;

  WriteText(dir / "regression.txt", "jr mo dy hr\n2004 1 1 24 1 0 0 1 x 0 1 0 -10000 0 0\n");
  r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 49);
  EXPECT_TRUE(Has(r.output, "error reading regression.txt, line 2, column 9: not a number")) << r.output;
}

}  // namespace
