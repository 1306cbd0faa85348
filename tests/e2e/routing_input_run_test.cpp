// The readers of the routing input through the binary on the three-subbasin basin:
// hostile numbers, rule sections that end with the file, short tails of series files,
// series that are no files, and the exit status of the routing's own codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "network_basin.h"

using namespace network_basin;

namespace {

const std::string kInputUpstream = "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel();
const std::string kSp = " SP 1 (file = res1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)";
const std::string kSeries = "YY MM DD HH Q\n2004 1 1 24 1\n2004 1 2 24 2\n2004 1 3 24 3\n";

// The network with an element in the outlet's description; "{dir}" stands for the
// run's folder.
std::string Network(const ScratchDir& dir, const std::string& element, const std::string& tg = "TG 1 (AE=0.06, AF=1)") {
  std::string e = element;
  for (std::size_t p = e.find("{dir}"); p != std::string::npos; p = e.find("{dir}"))
    e.replace(p, 5, dir.path().string());
  return tg + " OL 2" + Channel() + e + kInputUpstream;
}

std::string Rules(const std::string& body) { return "[abstraction_rule_reservoir_1]\n" + body; }

struct Case {
  std::string element, rules;
  std::string series;  // in.txt, the extern inflow or abstraction series, when given
  int code;
  std::string message;
  std::string tg = "TG 1 (AE=0.06, AF=1)";
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ScratchDir dir;
    if (!c.series.empty()) WriteText(dir / "in.txt", c.series);
    RunResult r;
    Outlet(dir, Basin(dir, 3, Network(dir, c.element, c.tg), c.rules), &r);
    EXPECT_EQ(r.exit_code, c.code) << c.tg << c.element << "\n" << c.rules << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.message << "\n" << r.output;
  }
}

const std::string kExtern = " ZL 1 (mode=extern {dir}/in.txt 1 5)" + Channel();
const std::string kFromFile = " AL 1 (mode = from_file input_file = {dir}/in.txt = 0 = out5.txt)";

// Each number that would overflow a conversion, make a NaN or size a loop without end is
// refused with its section's code and named; the checks hold for NaN too.
TEST(RoutingInputRun, HostileNumbersStopTheRunWithTheirSectionsCodes) {
  RunCases({
      {" ZL 1 (mode=constant inf)" + Channel(), "", "", 42, "the constant inflow inf m3/s of inflow 1"},
      {kExtern, "", "YY MM DD HH Q\n2004 1 1 24 1e308\n2004 1 2 24 1\n", 38, "line 2: the inflow 1e+308 m3/s"},
      {kExtern, "", "YY MM DD HH Q\n2004 1 1 24 1\n2004 1 2 24 1e300\n", 38, "line 3: the inflow 1e+300 m3/s"},
      {"", "", "", 86, "the area factor 1e+308 must be numbers", "TG 1 (AE=0.06, AF=1e308)"},
      {"", "", "", 86, "the subbasin code at character 4 must be a whole number, not \"1.5\"",
       "TG 1.5 (AE=0.06, AF=1)"},
      {" AL 1 (mode = extern out1.txt 0 0.5 nan mm)", "", "", 44, "abstraction 1: the maximum nan must be"},
      {" AL 1 (mode = from_file input_file = {dir}/in.txt = 1e20 = out5.txt)", "", kSeries, 44,
       "the input column 1e+20 is no column number"},
      {kFromFile, "", "YY MM DD HH Q\n2004 1 1 24 1\n2004 1 2 24 1e308\n", 38,
       "line 3: the abstraction 1e+308 m3/s for abstraction 1"},
      {kSp, Rules("2\n0 0\n1e6 nan\n\n\n\n"), "", 34,
       "a rate of the table or a TargetCap is no number, negative or "
       "beyond the limit: nan"},
      {kSp, Rules("2\n0 0\n1e6 -1\n\n\n\n"), "", 34, "beyond the limit: -1"},
      {kSp, Rules("2 181 90\n0 0 0\n1e6 1 1\n\n\n\n"), "", 34, "the last days of the periods must not descend"},
      {kSp, Rules("2\n0 0\n1e6 1\nWeekDays = 99999999999999999999999\n\n\n"), "", 34,
       "a WeekDays, start_hour or stop_hour value is no number or far too large: 1e+23"},
      {" AL 1 (mode = extern_with_rule out7.txt)", "[abstraction_rule_abstraction_1]\n2\n0 0\n1 0.5\nTargetCap = nan\n",
       "", 34, "beyond the limit: nan"},
      {" SP 1 (file = res1.txt V0 = inf C0 = 0 0 0 0 0 0 0 0 0)", Rules("2\n0 0\n1e6 1\n"), "", 35,
       "for reservoir 1: the initial volume V0 = inf m3 must be a number from 0"},
      {" SP 1 (file = res1.txt V0 = -5 C0 = 0 0 0 0 0 0 0 0 0)", Rules("2\n0 0\n1e6 1\n"), "", 35,
       "the initial volume V0 = -5 m3"},
      {" SP 1 (file = res1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 1e-9)", Rules("2\n0 0\n1e6 1\n"), "", 35,
       "the minimum release interval dTmin = 1e-09 s"},
  });
}

// A rule section that is the last of the file needs no lines after its table: every
// period then acts on every day and hour. A table that ends early is still refused. A
// series file may end with a short remainder that is no row (an end mark, a DOS
// end-of-file byte); a longer one is a fault.
TEST(RoutingInputRun, RuleSectionsEndingWithTheFileAndShortSeriesTails) {
  RunCases({
      {kSp, Rules("2\n0 0\n1e6 10\n"), "", 0, "o.k."},
      {" AL 1 (mode = extern_with_rule out7.txt)", "[abstraction_rule_abstraction_1]\n2\n0 0\n1 0.5\n", "", 0, "o.k."},
      {kSp, Rules("3\n0 0\n1e6 10\n"), "", 34, "the section ends before its table rows"},
      {kExtern, "", kSeries + "end\n", 0, "o.k."},
      {kFromFile, "", kSeries + "\r\n\x1a", 0, "o.k."},
      {kExtern, "", kSeries + "end of the inflow table\n", 38, "error searching in"},
  });
  // The inflow of a series with an end mark is the series'.
  ScratchDir dir;
  const std::vector<double> plain = Outlet(dir, Basin(dir, 3, Network(dir, "")));
  ASSERT_EQ(plain.size(), 3u);
  WriteText(dir / "in.txt", kSeries + "\x1a");
  RunResult r;
  const std::vector<double> q = Outlet(dir, Basin(dir, 3, Network(dir, kExtern)), &r);
  ASSERT_EQ(q.size(), 3u) << r.output;
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(q[d] - plain[d], 1440.0 * (d + 1), 1e-3) << "day " << d + 1;
  // So is the observed discharge with one.
  WriteText(dir / "obs.txt", kSeries + "\x1a");
  Outlet(dir, Basin(dir, 3, Network(dir, "")), &r);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

// A FIFO or a device as a series would block the run or fill the memory: each is
// refused at once with its reader's code.
TEST(RoutingInputRun, SeriesThatAreNoRegularFilesAreRefused) {
  struct Place {
    std::string element, file;
    bool device;
    int code;
  } places[] = {
      {"", "obs.txt", false, 203},   {"", "obs.txt", true, 203},       {kExtern, "in.txt", false, 38},
      {kExtern, "in.txt", true, 38}, {kFromFile, "in.txt", false, 38},
  };
  for (const Place& p : places) {
    ScratchDir dir;
    const std::string path = dir / p.file;
    if (p.device)
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    RunResult r;
    Outlet(dir, Basin(dir, 3, Network(dir, p.element)), &r);
    EXPECT_EQ(r.exit_code, p.code) << p.element << " " << p.file << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "it is no regular file")) << r.output;
  }
}

// The routing's own codes reach the shell as they are: each below 128 and each its own.
TEST(RoutingInputRun, OwnCodesAreTheExitStatus) {
  struct Status {
    std::string network, observed, settings;
    int code;
    const char* message;
  } cases[] = {
      {"TG 1.5 (AE=0.06, AF=1)", "", "", 86, "must be a whole number"},
      {"TG 1 (AE=0.06, AF=1) OL 2" + Channel() + "\nTG 2 (AE=0.04, AF=1) OL 1" + Channel(), "", "", 83,
       "the routing descriptions form a cycle"},
      {"TG 1 (AE=0.06, AF=1)", "YY MM DD HH Q\n2004 1 2 24 1\n2004 1 1 24 2\n", "", 87, "comes before the date"},
      {"TG 1 (AE=0.06, AF=1)", "", "0 1000 10 1", 84, "the minimum specific discharge 0"},
  };
  for (const Status& s : cases) {
    ScratchDir dir;
    if (!s.observed.empty()) WriteText(dir / "obs.txt", s.observed);
    std::string control = Basin(dir, 3, s.network);
    if (!s.settings.empty()) control = Replace(control, "\n1 1000 10 1\n", "\n" + s.settings + "\n");
    WriteText(dir / "run.ctl", control);
    const std::string command = "cd '" + dir.path().string() + "' && '" + QUILMRUN_PATH + "' run.ctl >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << s.network;
    EXPECT_EQ(WEXITSTATUS(status), s.code) << s.network;
    EXPECT_TRUE(Has(ReadText(dir / "Quilm_Diag.xml"), s.message)) << s.network;
  }
}

}  // namespace
