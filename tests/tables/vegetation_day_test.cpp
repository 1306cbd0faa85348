#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <sstream>

#include "framework/diagnostic_log.h"
#include "framework/grid.h"
#include "tables/landuse_entry.h"
#include "test_support.h"

using namespace testing_support;

namespace {
struct Log {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "d.xml", 4, console};
};

// Four fix points on days 60, 120, 240, 300 with LAI 1, 2, 4, 3.
LanduseEntry FourPoints(LanduseMethod method = LanduseMethod::kVariableDayCount) {
  LanduseEntry e(11);
  e.Method = method;
  e.FixPointCount = 4;
  e.JulDays = {300 - 366, 60, 120, 240, 300};
  e.AltDep = {0, 0, 0, 0, 0};
  e.LAI = {3, 1, 2, 4, 3};
  e.RootDepth = e.LAI;
  return e;
}

const CellAt kLow{1, 1, 400.0};

// Row, column and altitude travel as one CellAt: a call with them as separate numbers, in
// whatever order, does not compile.
template <typename Void, typename... Args>
struct TakesAlbedoArguments : std::false_type {};
template <typename... Args>
struct TakesAlbedoArguments<
    std::void_t<decltype(std::declval<const LanduseEntry&>().GetAlbedoForDate(std::declval<Args>()...))>, Args...>
    : std::true_type {};
static_assert(!TakesAlbedoArguments<void, DiagnosticLog&, int, int, int, int, int, int, double>::value);
static_assert(!TakesAlbedoArguments<void, DiagnosticLog&, int, int, int, int, double, int, int>::value);
static_assert(TakesAlbedoArguments<void, DiagnosticLog&, int, int, int, int, CellAt>::value);
static_assert(TakesAlbedoArguments<void, EvaluationStatus&, int, int, int, int, CellAt>::value);
}  // namespace

TEST(VegetationDay, InterpolatesBetweenFixPoints) {
  Log l;
  LanduseEntry e = FourPoints();
  struct {
    int day;
    double lai;
  } cases[] = {
      {60, 1},    // on a fix point
      {90, 1.5},  // halfway between 60 and 120
      {300, 3},
      {330, 3 + (1 - 3) * 30.0 / 126.0},  // after the last fix point: towards day 60 of the next year
      {30, 3 + (1 - 3) * 96.0 / 126.0},   // before the first one: from the last fix point of the year before
  };
  for (auto c : cases) EXPECT_NEAR(e.GetLAI(l.log, c.day, 1, kLow), c.lai, 1e-12) << c.day;
  // Two fix points on one day: that day gives the first one's value, the next continues from the second.
  e.JulDays = {300 - 366, 60, 120, 120, 300};
  EXPECT_EQ(e.GetLAI(l.log, 120, 1, kLow), 2);
  EXPECT_NEAR(e.GetLAI(l.log, 210, 1, kLow), 4 + (3 - 4) * 90.0 / 180.0, 1e-12);
}

TEST(VegetationDay, AltitudeCorrection) {
  Log l;
  LanduseEntry e = FourPoints();
  e.AltDep = {0, 0.025, 0.025, 0.025, 0.025};
  std::vector<int> c;
  e.CorrectFixPointDays(l.log, -1, 1400, c);
  EXPECT_EQ(c, (std::vector<int>{-66, 85, 145, 265, 325}));  // 25 days later; day 0 stays uncorrected
  e.AltDep = {0, -0.0027, 0, 0, 0};
  e.CorrectFixPointDays(l.log, -1, 1400, c);
  EXPECT_EQ(c[1], 58);  // -2.7 days truncated to -2
  e.AltDep = {0, 0, 0, 0, 0};
  e.JulDays = {-66, -1, 0, 240, 300};
  EXPECT_EQ(CodeOf([&] { e.CorrectFixPointDays(l.log, -1, 400, c); }), 0);
  e.JulDays = {-66, 60, 120, 240, 367};
  EXPECT_EQ(CodeOf([&] { e.CorrectFixPointDays(l.log, -1, 400, c); }), 152);
  EXPECT_NE(l.console.str().find(
                "altitude correction resulted in a Julian day of 367 for fix point 4 (JD should be between 1 and 366)"),
            std::string::npos);
  // The root depth adds where it failed.
  EXPECT_EQ(CodeOf([&] { e.GetRootDepth(l.log, 100, 2, CellAt{3, 4, 400}); }), 152);
  EXPECT_NE(
      l.console.str().find("Coordinates: i=3, j=4\nLayer=2\nAltitude=400m\nJulday=100\nLanduse Code=11\nTStart=0"),
      std::string::npos);
}

TEST(VegetationDay, DynamicStartNotReachedHoldsTheValueBefore) {
  Log l;
  LanduseEntry e = FourPoints(LanduseMethod::kDynamicPhenology1);
  e.DynamicFixPoint = 2;
  e.JulDays = {300 - 366, 60, 0, 30, 300};  // fix point 3 lies 30 days after the start
  GridMatrix start(1, 1);
  start[1][1] = -1;
  GridMatrix* per_layer[] = {nullptr, &start};
  e.SetPheno_start(per_layer);
  for (int day : {60, 100, 200}) EXPECT_EQ(e.GetLAI(l.log, day, 1, kLow), 1) << day;
  start[1][1] = 100;  // started on day 100: fix point 3 on day 130
  EXPECT_EQ(e.GetLAI(l.log, 100, 1, kLow), 1);
  EXPECT_NEAR(e.GetLAI(l.log, 115, 1, kLow), 3, 1e-12);
}

TEST(VegetationDay, ForcingDrivenFixPoint) {
  Log l;
  LanduseEntry e = FourPoints(LanduseMethod::kDynamicPhenology3);
  e.ForcingThreshold = {0, 0, 300, 0, 0};
  GridStack days(1, 1, 4);
  const double q[] = {100, 60, 0, 0, 0};  // fix point 1 reached at a forcing sum of 100
  for (int k = 0; k <= 4; ++k) days.at(1, 1, k) = q[k];
  GridMatrix sum(1, 1);
  sum[1][1] = 200;
  GridStack* stacks[] = {nullptr, &days};
  GridMatrix* sums[] = {nullptr, &sum};
  e.SetMultipleStartTimes(stacks, 1);
  e.SetSumOfForcingUnits(sums);
  for (int day : {70, 150}) EXPECT_NEAR(e.GetLAI(l.log, day, 1, kLow), 1.5, 1e-12) << day;
}

TEST(VegetationDay, MonthlyResistancesAndDates) {
  Log l;
  LanduseEntry e = FourPoints(LanduseMethod::kOneLine);
  e.rsc.assign(14, 0);
  e.rsc[2] = 100;
  e.rsc[3] = 200;
  const double end_of_february = 100 + 100 * 13.0 / 28.0;
  EXPECT_NEAR(e.GetRsc(l.log, 28, 2, 2001, 1, kLow), end_of_february, 1e-12);
  EXPECT_NEAR(e.GetRsc(l.log, 1, 3, 2001, 1, kLow), end_of_february, 1e-12);
  EXPECT_NEAR(e.GetRsc(l.log, 15, 3, 2001, 1, kLow), 200, 1e-12);
  EXPECT_EQ(CodeOf([&] { e.GetRsc(l.log, 1, 13, 2001, 1, kLow); }), 154);

  // Dates become days of the year by the leap-year rule, and the entry is not written.
  LanduseEntry d = FourPoints();
  d.JulDays = {0, 0, 100, 200, 366};
  d.LAI = {366, 0, 100, 200, 366};  // LAI equals the day of the year
  struct {
    int day, month, year, doy;
  } dates[] = {{29, 2, 2000, 60}, {1, 3, 1900, 60}, {1, 3, 2100, 60}, {1, 3, 2004, 61}, {31, 12, 2004, 366}};
  for (auto c : dates)
    EXPECT_NEAR(d.GetLAI(l.log, c.day, c.month, c.year, 1, kLow), c.doy, 1e-9)
        << c.day << "." << c.month << "." << c.year;
  EXPECT_EQ(CodeOf([&] { d.GetLAI(l.log, 400, 1, 2001, 1, kLow); }), 150);
}

TEST(VegetationDay, VegetationPeriod) {
  Log l;
  LanduseEntry e = FourPoints();
  for (int day : {1, 60, 200}) EXPECT_EQ(e.GetVegetationPeriodDay(l.log, day, 1, kLow), 0);
  e.StartVegetationPeriodForBalance = 2;
  e.StopVegetationPeriodForBalance = 4;
  for (int day = 1; day <= 366; ++day) {
    const double expected = (day == 120 || day == 240) ? day : -1;
    EXPECT_EQ(e.GetVegetationPeriodDay(l.log, day, 1, kLow), expected) << day;
  }
  EXPECT_EQ(e.GetVegetationStopDay(l.log, 300, 1, kLow), 300);
  EXPECT_EQ(e.GetVegetationStopDay(l.log, 299, 1, kLow), -1);
}

TEST(VegetationDay, OneCorrectionServesTheParametersOfACell) {
  Log l;
  LanduseEntry e = FourPoints();
  e.AltDep = {0, 0.025, 0.025, 0.025, 0.025};
  double lai_alone, root_alone, lai_high;
  lai_alone = e.GetLAI(l.log, 100, 1, CellAt{1, 1, 1400});
  root_alone = e.GetRootDepth(l.log, 200, 1, CellAt{1, 1, 1400});
  lai_high = e.GetLAI(l.log, 100, 1, CellAt{1, 2, 2400});
  CorrectedDaysScope scope;
  EXPECT_EQ(e.GetLAI(l.log, 100, 1, CellAt{1, 1, 1400}), lai_alone);
  EXPECT_EQ(e.GetRootDepth(l.log, 200, 1, CellAt{1, 1, 1400}), root_alone);
  // Another altitude corrects afresh.
  EXPECT_EQ(e.GetLAI(l.log, 100, 1, CellAt{1, 2, 2400}), lai_high);
  LanduseEntry other = FourPoints();
  EXPECT_EQ(other.GetLAI(l.log, 100, 1, CellAt{1, 2, 2400}), FourPoints().GetLAI(l.log, 100, 1, CellAt{1, 2, 2400}));
}

TEST(VegetationDay, AltitudeShiftsBeyondAWholeDayAreRefused) {
  // The product of altitude and factor is checked before it becomes a day: a huge, an
  // infinite or a missing value is the altitude-correction error with the cell.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double altitude, altdep;
    const char* value;
  } cases[] = {{1e300, 0.1, "1e+299"},
               {inf, 0.1, "inf"},
               {std::nan(""), 0.1, "nan"},
               {600, 1e300, "2e+302"},
               {-inf, 0.1, "-inf"}};
  for (const auto& c : cases) {
    Log l;
    LanduseEntry e = FourPoints();
    e.AltDep = {0, c.altdep, 0, 0, 0};
    std::vector<int> days;
    EvaluationStatus status;
    e.CorrectFixPointDays(status, -1, CellAt{3, 4, c.altitude}, days);
    EXPECT_EQ(status.code, 152) << c.value;
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_TRUE(testing_support::Has(
        status.messages[0],
        std::string("altitude correction resulted in a Julian day of ") + c.value + " for fix point 1"))
        << status.messages[0];
    EXPECT_TRUE(testing_support::Has(status.messages[0], "cell i=3, j=4")) << status.messages[0];
    // The log form reports it, the root depth adds where.
    EXPECT_EQ(CodeOf([&] { e.GetRootDepth(l.log, 100, 1, CellAt{3, 4, c.altitude}); }), 152);
    EXPECT_TRUE(testing_support::Has(l.console.str(), "Coordinates: i=3, j=4")) << l.console.str();
  }
}
