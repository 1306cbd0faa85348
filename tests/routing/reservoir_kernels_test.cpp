#include "routing/reservoir_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

RuleTable Parse(const std::vector<std::string>& lines, bool caps = false) {
  RuleTable t;
  EXPECT_EQ(ParseRuleTable(lines, caps, t), RuleTableProblem::kOk);
  return t;
}

TEST(ReservoirKernels, RuleSectionsAndTheirFaults) {
  struct Case {
    std::vector<std::string> lines;
    RuleTableProblem problem;
  } cases[] = {
      {{"1", "0 0", "", "", ""}, RuleTableProblem::kTooFewRows},
      {{"2", "5 0", "1 1", "", "", ""}, RuleTableProblem::kNotAscending},
      {{"2", "5 0", "5 1", "", "", ""}, RuleTableProblem::kNotAscending},
      {{"2 rows", "0 0", "1 1", "", "", ""}, RuleTableProblem::kBadHeader},
      {{"2", "0 0"}, RuleTableProblem::kShort},      // the table itself ends early
      {{"2", "0 0", "1 1"}, RuleTableProblem::kOk},  // the end of the file after the table
      {{"2 90 99999999999", "0 0 0", "1 1 1"}, RuleTableProblem::kBadHeader},
      {{"2 181 90", "0 0 0", "1 1 1"}, RuleTableProblem::kDaysDescend},
      {{"2", "0 0", "1 nan"}, RuleTableProblem::kBadRate},
      {{"2", "0 0", "1 -1"}, RuleTableProblem::kBadRate},
      {{"2", "0 0", "inf 1"}, RuleTableProblem::kBadKey},
      {{"2", "0 0", "1e-320 1"}, RuleTableProblem::kBadKey},  // a slope beyond any double
      {{"2", "0 0", "1 1", "WeekDays = 99999999999999999999999"}, RuleTableProblem::kBadWindow},
      {{"2", "0 0", "1 1", "WeekDays = nan"}, RuleTableProblem::kBadWindow},
      {{"2", "0 0", "1 1", "WeekDays = 67", "start_hour = 1e12"}, RuleTableProblem::kBadWindow},
      {{"2 90 365", "0 0 0", "1 1", "", "", ""}, RuleTableProblem::kBadRow},
      {{"2", "0 0", "1 1", "", "", ""}, RuleTableProblem::kOk},
  };
  for (const Case& c : cases) {
    RuleTable t;
    EXPECT_EQ(ParseRuleTable(c.lines, false, t), c.problem) << c.lines[0] << " / " << c.lines[1];
  }
}

TEST(ReservoirKernels, PeriodsOnTheRuleCalendar) {
  const RuleTable four = Parse({"2 90 181 273 365", "0 0 0 0 0", "10 1 2 3 4", "", "", ""});
  const RuleTable two = Parse({"2 90 181", "0 0 0", "10 1 2", "", "", ""});
  const RuleTable one = Parse({"2 200", "0 0", "10 1", "", "", ""});
  EXPECT_EQ(RulePeriod(four, 31, 3), 1);   // day 90
  EXPECT_EQ(RulePeriod(four, 1, 4), 2);    // day 91
  EXPECT_EQ(RulePeriod(four, 31, 12), 4);  // day 365
  EXPECT_EQ(RulePeriod(two, 1, 7), 2);     // day 182: after the last period's end
  EXPECT_EQ(RulePeriod(one, 31, 12), 1);   // one day value: one period
  EXPECT_EQ(one.P, 1);
  EXPECT_EQ(four.P, 4);
}

TEST(ReservoirKernels, WeekdaysAndReleaseWindows) {
  EXPECT_EQ(Weekday(2004, 1, 1), 4);  // a Thursday
  EXPECT_EQ(Weekday(2004, 1, 4), 7);
  EXPECT_EQ(Weekday(2000, 2, 29), 2);
  const RuleTable weekend = Parse({"2", "0 0", "10 1", "WeekDays = 67", "start_hour = 0", "stop_hour = 24"});
  const RuleTable hours = Parse({"2", "0 0", "10 1", "WeekDays = 1234567", "start_hour = 8", "stop_hour = 17"});
  const RuleTable days_only = Parse({"2", "0 0", "10 1", "WeekDays = 12345", "", ""});
  const RuleTable open = Parse({"2", "0 0", "10 1", "none", "start_hour = 8", "stop_hour = 9"});
  struct Case {
    const RuleTable* t;
    int y, m, d, h;
    bool open;
  } cases[] = {
      {&weekend, 2004, 1, 3, 12, true},    {&weekend, 2004, 1, 5, 12, false},
      {&weekend, 2004, 1, 5, 0, true},  // hour 0 belongs to Sunday
      {&weekend, 2004, 1, 3, 0, false},    {&hours, 2004, 1, 5, 8, true},
      {&hours, 2004, 1, 5, 18, false},     {&days_only, 2004, 1, 5, 23, true},
      {&days_only, 2004, 1, 3, 12, false}, {&open, 2004, 1, 3, 23, true},
      {&open, 2004, 0, 3, 23, false},  // initialisation runs: closed
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReleaseWindowOpen(*c.t, 1, c.y, c.m, c.d, c.h), c.open) << c.d << "." << c.m << " " << c.h;
}

TEST(ReservoirKernels, RuleValuesAndSubSteps) {
  const RuleTable t = Parse({"3", "100 0", "200 10", "400 30", "", "", ""});
  EXPECT_DOUBLE_EQ(RuleValue(t, 1, 100), 0);
  EXPECT_DOUBLE_EQ(RuleValue(t, 1, 150), 5);
  EXPECT_DOUBLE_EQ(RuleValue(t, 1, 300), 20);
  EXPECT_DOUBLE_EQ(RuleValue(t, 1, 500), 30);
  OutflowStep s;
  s.inflow = 7;
  s.window_open = true;
  EXPECT_DOUBLE_EQ(SubStepOutflow(t, s, 500, 0), 7);  // plain store above the table: the inflow
  s.lake = true;
  EXPECT_DOUBLE_EQ(SubStepOutflow(t, s, 500, 0), 40);  // lake: last segment extended
  s.window_open = false;
  EXPECT_DOUBLE_EQ(SubStepOutflow(t, s, 300, 0), 0);
  const RuleTable caps = Parse({"2", "0 0", "10 1", "TargetCap = 4", "", "", ""}, true);
  EXPECT_DOUBLE_EQ(caps.target_cap[1], 4);
}

TEST(ReservoirKernels, LevelVolumeTableOfALake) {
  // Cells of 10 m at 100, 101 and 102.5 m, top 102.5 m: 250 levels of 1 cm and the bottom.
  const LevelVolumeTable t = BuildLevelVolumeTable({101, 100, 102.5}, 10, 102.5);
  ASSERT_EQ(t.Entries(), 251);
  EXPECT_DOUBLE_EQ(t.level[0], 102.5);
  EXPECT_NEAR(t.volume[0], 100 * (2.5 + 1.5), 1e-9);
  EXPECT_DOUBLE_EQ(t.level[250], 100);
  EXPECT_DOUBLE_EQ(t.volume[250], 0);
  EXPECT_NEAR(VolumeFromLevel(t, 100.5), 50, 1e-9);
  EXPECT_NEAR(LevelFromVolume(t, 50), 100.5, 1e-9);
  EXPECT_NEAR(LevelFromVolume(t, VolumeFromLevel(t, 101.7)), 101.7, 1e-9);
  EXPECT_EQ(BuildLevelVolumeTable({0}, 10, 16).Entries(), 941);  // 400 + 500 + 40 + 1
}

TEST(ReservoirKernels, TableEntriesFollowTheDepthOfTheLake) {
  struct Case {
    double low, top;
    int entries;
  } cases[] = {
      {100, 102.5, 251},  // 250 steps of 1 cm
      {97.3, 99.8, 251},  // the same depth from a difference that is not exact
      {0, 16, 941},       // 400 + 500 + 40 + 1
      {10.1, 14.1, 401},  // 4 m: the 1 cm steps alone
      {0, 5, 451},        // 400 + 50 + 1
      {7, 7, 2},          // no depth: one step and the bottom
  };
  for (const Case& c : cases) {
    const LevelVolumeTable t = BuildLevelVolumeTable({c.low}, 10, c.top);
    EXPECT_EQ(t.Entries(), c.entries) << c.low << " .. " << c.top;
    EXPECT_DOUBLE_EQ(t.level.front(), c.top);
    EXPECT_DOUBLE_EQ(t.level.back(), c.low);
  }
  const LevelVolumeTable deep = BuildLevelVolumeTable({0}, 10, 16);
  EXPECT_NEAR(deep.level[399], 12.01, 1e-9);
  EXPECT_NEAR(deep.level[400], 12, 1e-9);
  EXPECT_NEAR(deep.level[899], 2.02, 1e-9);
  EXPECT_NEAR(deep.level[900], 2, 1e-9);
  EXPECT_NEAR(deep.level[939], 0.05, 1e-9);
}

// The level that holds a volume over cells of 100 m2 at 1, 2, 2 and 5 m: the ponds of
// that level hold the volume again, where the table's interpolation would not.
TEST(ReservoirKernels, ExactLevelOfAVolume) {
  const LakeFloor floor({5, 2, 1, 2}, 100);
  struct Case {
    double V, level;
    std::size_t covered;
  } cases[] = {
      {0, 1, 0}, {-5, 1, 0}, {50, 1.5, 1}, {100, 2, 1}, {400, 3, 3}, {900, 14.0 / 3, 3}, {1000, 5, 3}, {1400, 6, 4},
  };
  for (const Case& c : cases) {
    std::size_t covered = 99;
    const double L = floor.LevelOf(c.V, &covered);
    EXPECT_NEAR(L, c.level, 1e-12) << c.V;
    EXPECT_EQ(covered, c.covered) << c.V;
    EXPECT_NEAR(floor.VolumeBelow(L), std::max(0.0, c.V), 1e-9) << c.V;
  }
  // Uneven DEMs: the level's ponds hold the volume to rounding, for any volume.
  std::vector<double> dems;
  for (int k = 0; k < 500; ++k) dems.push_back(300 + std::fmod(k * 0.7371, 3.3));
  const LakeFloor uneven(dems, 625);
  const LevelVolumeTable t = BuildLevelVolumeTable(uneven, 304);
  for (double V = 1; V < 2e6; V *= 1.7) {
    const double L = uneven.LevelOf(V);
    double held = 0;
    for (double d : dems) held += L > d ? (L - d) * 625 : 0;
    EXPECT_NEAR(held, V, 1e-9 * V + 1e-9) << V;
    EXPECT_NEAR(LevelFromVolume(t, V), L, 0.01) << V;  // the table is close, not exact
  }
}

TEST(ReservoirKernels, ThresholdAbstraction) {
  struct Case {
    double Q, S, T, f, M, a;
  } cases[] = {
      {10, 0, 2, 0.5, 100, 4}, {10, 0, 2, 1, 100, 8},
      {10, 0, 2, 1, 3, 3},     {10, 7, 2, 0.5, 100, 1},  // what stays must not fall below T
      {1, 0, 2, 0.5, 100, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(ThresholdAbstraction(c.Q, c.S, c.T, c.f, c.M), c.a, 1e-12);
  EXPECT_NEAR(M3sToMm(1, 10, 60), 0.36, 1e-12);
}

}  // namespace
