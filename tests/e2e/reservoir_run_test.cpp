// Reservoirs and abstractions of routing descriptions through the binary: the balance
// file, the release by rule, each abstraction kind and the pairing to intern inflows.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/exit_codes.h"
#include "network_basin.h"

using namespace network_basin;

namespace {

const std::string kReservoirUpstream = "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel();
const std::string kReservoirNetwork = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + kReservoirUpstream;
const int kReservoirDays = 6;

// The network with an element in the outlet's description.
std::string Outlet1(const std::string& element) {
  return "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + element + kReservoirUpstream;
}

// mm per day over the basin's 0.06 km2 of a discharge in m3/s.
double Mm(double m3s) { return m3s * 0.06 * 1440 / 0.06; }
double M3s(double mm, double area) { return mm * area * 16.6666667 / 1440; }

// One release step a day through a linear rule (10 m3/s at 1e6 m3): the day's inflow
// joins the store, then Q = 1e-5 W; the outlet carries Q. The 1 m3/s constant inflow
// fills the store like a pulse.
TEST(ReservoirRun, LinearRuleReleasesTheStoreAndBalancesEveryDay) {
  ScratchDir dir;
  const std::string network = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + " ZL 1 (mode=constant 1)" + Channel() +
                              " SP 1 (file = res1.txt V0 = 5000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)" +
                              kReservoirUpstream;
  const std::string rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\nno weekdays\n\n\n";
  RunResult r;
  const std::vector<double> q = Outlet(dir, Basin(dir, kReservoirDays, network, rules), &r);
  ASSERT_EQ(q.size(), static_cast<std::size_t>(kReservoirDays)) << r.output;
  const std::string text = ReadText(dir / "res1.txt");
  const std::string head =
      "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig["
      "mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]"
      "\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]\n";
  ASSERT_EQ(text.substr(0, 2 * head.size() + 12), head + "reservoir_1\n" + head) << text;
  EXPECT_TRUE(Has(text, "\n2004\t 1\t 1\t24\t0\t0\t")) << text;
  const auto rows = Rows(dir / "res1.txt");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kReservoirDays));
  double V = 5000;
  for (int d = 0; d < kReservoirDays; ++d) {
    const auto& v = rows[static_cast<std::size_t>(d)];
    ASSERT_EQ(v.size(), 30u);
    const double qin = v[5], qout = v[8];
    EXPECT_GT(v[3], 86400) << "day " << d + 1;  // at least the constant inflow
    EXPECT_NEAR(qin, v[3] / 86400, 1e-5 * qin);
    EXPECT_NEAR(qout, 1e-5 * (V + v[3]), 1e-5 * qout) << "day " << d + 1;
    EXPECT_NEAR(v[2], V + v[3] - v[6], 2e-5 * v[2]) << "day " << d + 1;
    EXPECT_NEAR(q[static_cast<std::size_t>(d)], Mm(qout), 1e-4 * Mm(qout)) << "day " << d + 1;
    for (int k : {0, 1, 4, 7, 22, 25, 28}) EXPECT_EQ(v[static_cast<std::size_t>(k)], 0) << "column " << k;
    V = v[2];
  }
  // The teardown names the description's channels, inflows and reservoirs.
  EXPECT_TRUE(Has(r.output, " free memory TG 1, OL 1 (Subb. 2), (only ZL's), --> ZLs... 1,, --> SPs... 1  Rest... ok"))
      << r.output;
}

// Only Saturdays and Sundays release (3 and 4 January 2004); a day before the first row
// of the table releases nothing either.
TEST(ReservoirRun, ReleaseWindowOfTheRuleOpensOnTheGivenWeekdaysOnly) {
  ScratchDir dir;
  const std::string network = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() +
                              " SP 1 (file = res1.txt V0 = 1e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600)" +
                              kReservoirUpstream;
  const std::string rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 1e4\nWeekDays = 67\n\n\n";
  RunResult r;
  Outlet(dir, Basin(dir, kReservoirDays, network, rules), &r);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto rows = Rows(dir / "res1.txt");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kReservoirDays));
  for (int d = 0; d < kReservoirDays; ++d) {
    const bool weekend = d == 2 || d == 3;
    EXPECT_EQ(rows[static_cast<std::size_t>(d)][8] > 0, weekend) << "day " << d + 1;
  }
}

TEST(ReservoirRun, SetUpFaultsOfReservoirsAndAbstractions) {
  const std::string sp = " SP 1 (file = res1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)";
  const std::string ok_rules = "[abstraction_rule_reservoir_1]\n2\n0 0\n10 1\n\n\n\n";
  struct Case {
    std::string element, rules;
    int code;
    const char* message;
  } cases[] = {
      {" SP 1 (V0 = 0 C0 = 0)", "", 35, "for reservoir 1: no \"file =\" found!"},
      {" SP 1 (file = r.txt C0 = 0 V0 = 0)", "", 35, "for reservoir 1: no \"C0 =\" found!"},
      {sp, "", 34, "section [abstraction_rule_reservoir_1] not found in control file"},
      {sp, "[abstraction_rule_reservoir_1]\n1\n0 0\n\n\n\n", 34, "at least 2 rows"},
      {sp, "[abstraction_rule_reservoir_1]\n2\n5 0\n1 1\n\n\n\n", 34, "must ascend"},
      {sp, "[abstraction_rule_reservoir_1]\n3\n0 0\n1 1\n", 34, "section ends before"},
      {" SP 1 (file = r.txt V0 = 0 C0 = 0 dTmin = 90000)", ok_rules, 35, "minimum release interval"},
      {" AL 1 (mode = extern_with_rule out.txt)", "", 34, "[abstraction_rule_abstraction_1] not found"},
      {" AL 1 (mode = from_file input_file = none.txt = 0 = out.txt)", "", 37, "error opening none.txt"},
      {" AL 1 (mode = intern 0 1 1 mm)", "", 303, "Internal abstraction AL 1 is not connected"},
      {" ZL 1 (mode=intern )" + Channel(), "", 302, "Internal Inflow ZL 1 has no conenction"},
      {" TOTAL", "", 86, "the keyword \"AL\" at character"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    RunResult r;
    Outlet(dir, Basin(dir, 2, kReservoirNetwork + c.element, c.rules), &r);
    EXPECT_EQ(r.exit_code, ExitStatus(c.code)) << c.element << "\n"
                                               << r.output;  // 302 and 303 have statuses of their own
    EXPECT_TRUE(Has(r.output, c.message)) << c.element << "\n" << r.output;
  }
}

// Half of the outlet's discharge leaves the basin by the threshold rule; the output file
// records it in m3/s.
TEST(AbstractionRun, ThresholdRuleSeriesAndIntern) {
  ScratchDir dir;
  const std::vector<double> plain = Outlet(dir, Basin(dir, kReservoirDays, kReservoirNetwork));
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(kReservoirDays));

  RunResult r;
  std::vector<double> q =
      Outlet(dir, Basin(dir, kReservoirDays, Outlet1(" AL 1 (mode = extern out1.txt 0 0.5 1e6 mm)")), &r);
  ASSERT_EQ(q.size(), plain.size());
  auto out = Rows(dir / "out1.txt");
  ASSERT_EQ(out.size(), plain.size());
  for (int d = 0; d < kReservoirDays; ++d) {
    EXPECT_NEAR(q[d], plain[d] / 2, 1e-4) << "day " << d + 1;
    EXPECT_NEAR(out[d][0], M3s(plain[d] / 2, 0.06), 2e-8) << "day " << d + 1;
  }
  EXPECT_TRUE(Has(r.output, " free memory TG 1, OL 1 (Subb. 2), --> ALs... 1, Rest... ok")) << r.output;

  // A rule on the discharge: half of it below 1 m3/s.
  q = Outlet(dir,
             Basin(dir, kReservoirDays, Outlet1(" AL 1 (mode = extern_with_rule out7.txt)"),
                   "[abstraction_rule_abstraction_1]\n2\n0 0\n1 0.5\n\n\n\n\n"),
             &r);
  ASSERT_EQ(q.size(), plain.size()) << r.output;
  out = Rows(dir / "out7.txt");
  for (int d = 0; d < kReservoirDays; ++d) EXPECT_NEAR(out[d][0], M3s(plain[d], 0.06) / 2, 2e-8) << "day " << d + 1;

  // A series of 1e-4 m3/s with a missing day: min(Q, series), nothing on the missing day.
  std::string series = "YY MM DD HH Q\n";
  for (int d = 1; d <= kReservoirDays; ++d)
    series += "2004 1 " + std::to_string(d) + " 24 " + (d == 2 ? "-9999" : "1e-4") + "\n";
  WriteText(dir / "series.txt", series);
  q = Outlet(
      dir, Basin(dir, kReservoirDays, Outlet1(" AL 1 (mode = from_file input_file = series.txt = 0 = out5.txt)")), &r);
  ASSERT_EQ(q.size(), plain.size()) << r.output;
  EXPECT_EQ(CountInMessages(r.output, "missing value in series.txt"), 1) << r.output;
  out = Rows(dir / "out5.txt");
  ASSERT_EQ(out.size(), plain.size());
  for (int d = 0; d < kReservoirDays; ++d) {
    const double want = d == 1 ? 0.0 : std::min(1e-4, M3s(plain[d], 0.06));
    EXPECT_NEAR(out[d][0], want, 2e-8) << "day " << d + 1;
    EXPECT_NEAR(q[d], plain[d] - Mm(want), 1e-4) << "day " << d + 1;
  }

  // The series is matched by date, row by row, and never repeats its last row: a gap
  // or an end before the run's stops the run (ending with the run is fine, above).
  struct SeriesFault {
    int skip_day, last_day, code;
    const char* message;
  } faults[] = {
      {3, kReservoirDays, 36,
       "error comparing dates in series.txt:\n     read: 2004.1.4, 24. h,\nshould be: 2004.1.3, 24. h."},
      {0, kReservoirDays - 1, 39, "error reading from series.txt for abstraction 1\nreached end of file!"},
  };
  for (const SeriesFault& f : faults) {
    std::string rows = "YY MM DD HH Q\n";
    for (int d = 1; d <= f.last_day; ++d)
      if (d != f.skip_day) rows += "2004 1 " + std::to_string(d) + " 24 1e-4\n";
    WriteText(dir / "series.txt", rows);
    Outlet(dir, Basin(dir, kReservoirDays, Outlet1(" AL 1 (mode = from_file input_file = series.txt = 0 = out5.txt)")),
           &r);
    EXPECT_EQ(r.exit_code, f.code) << r.output;
    EXPECT_TRUE(Has(r.output, f.message)) << r.output;
  }

  // Subbasin 2 gives all its water to the intern inflow 1 of the outlet: the outlet
  // carries the same water as without the pair.
  const std::string pair = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + " ZL 1 (mode=intern )" + Channel(5) +
                           "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel() + " AL 1 (mode = intern 0 1 1e6 mm)";
  q = Outlet(dir, Basin(dir, kReservoirDays, pair), &r);
  ASSERT_EQ(q.size(), plain.size()) << r.output;
  const auto sub2 = Rows(dir / "qstat.txt");
  for (int d = 0; d < kReservoirDays; ++d) {
    EXPECT_NEAR(q[d], plain[d], 1e-4 + 1e-6 * plain[d]) << "day " << d + 1;
    EXPECT_NEAR(sub2[static_cast<std::size_t>(d)][1], 0, 1e-9) << "day " << d + 1;
  }
}

// Subbasin 2's reservoir gives water by its own rule to the intern inflow of the outlet:
// the balance closes with that abstraction, and the outlet gets the water back.
TEST(AbstractionRun, RuleOnTheReservoirVolumeFeedsTheInternInflow) {
  ScratchDir dir;
  const std::string network = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + " ZL 1 (mode=intern )" + Channel() +
                              "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel() +
                              " SP 1 (file = res1.txt V0 = 1e4 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)"
                              " AL 1 (mode = intern_with_rule_from_reservoir)";
  const std::string rules =
      "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 1\n\n\n\n"
      "[abstraction_rule_abstraction_1]\n2\n0 0\n1e6 2\nTargetCap = 1000\n\n\n\n";
  RunResult r;
  const std::vector<double> q = Outlet(dir, Basin(dir, kReservoirDays, network, rules), &r);
  ASSERT_EQ(q.size(), static_cast<std::size_t>(kReservoirDays)) << r.output;
  const auto rows = Rows(dir / "res1.txt");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kReservoirDays));
  const auto routed = Rows(dir / "qstat.txt");
  double V = 1e4;
  for (int d = 0; d < kReservoirDays; ++d) {
    const auto& v = rows[static_cast<std::size_t>(d)];
    const double W = V + v[3] - v[6];  // the work volume after the sub-step's release
    EXPECT_NEAR(v[6], 86400 * 1e-6 * (V + v[3]), 1e-5 * v[6] + 1e-3) << "day " << d + 1;
    EXPECT_NEAR(v[24], 86400 * 2e-6 * W, 1e-5 * v[24] + 1e-3) << "day " << d + 1;
    EXPECT_NEAR(v[2], W - v[24], 1e-5 * v[2] + 1e-3) << "day " << d + 1;
    // Subbasin 2 carries the reservoir's outflow.
    const double sub2 = routed[static_cast<std::size_t>(d)][1];
    EXPECT_NEAR(sub2, v[8] * 1440 * 0.06 / 0.04, 1e-4 * sub2 + 1e-4) << "day " << d + 1;
    V = v[2];
  }
}

}  // namespace
