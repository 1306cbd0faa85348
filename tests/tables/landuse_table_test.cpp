/*
 * Feeds land use table text to the parser and checks the entries, the log text and the thrown
 * codes. Constants and Block build a section body; the fixture clears its captured console, parses
 * the body and turns a thrown int into Parsed::code. The table pointer is assigned only when the
 * reader returns, so after a throw it keeps its former value. Slot 0 of a table describes the
 * whole section and the entries start at 1. Lists per fix point start at 1 too, with slot 0
 * repeating the last fix point so that interpolation can cross the turn of the year.
 */
#include <gtest/gtest.h>

#include "framework/linear_interpolation.h"
#include "table_test_support.h"

using namespace table_testing;

namespace {
// The values are positional: one albedo, twelve monthly rsc values, then groups of four for the
// days, LAI, two further parameters and root depth. Moving or dropping one number shifts
// everything after it; text behind the last group is ignored.
const std::string kMeadow =
    "10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 "
    "0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1 extra values ignored\n";

// JulDays runs over a line break and rs_interception uses commas where the other lists use blanks,
// so both forms must parse. Keys such as rs_evaporation and NFactor are absent, which is why the
// checks below see their defaults.
const std::string kForest =
    "20 forest method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.5; HReduDry = 3.45;\n"
    "  IntercepCap = 2.5; JDVegetationResetForBalance = 100; JDVegetationWriteForBalance = 300;\n"
    "  JulDays = 1 100\n     200 300;\n"
    "  Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.1 0.1 0.1 0.1;\n"
    "  rs_interception = 30, 31, 32, 33; SoilTillage = 90, 200;\n"
    "}\n";

// A minimal block of the method with the keys every method needs and extra keys.
std::string Block(const std::string& method, const std::string& days, const std::string& extra) {
  // The extra keys go in last, directly before the closing brace, so they must bring their own
  // semicolons. The fixed lists hold four values and therefore suit four sample days.
  return "30 crop method " + method + " {\n RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n JulDays = " + days +
         ";\n Albedo = 0.2 0.2 0.2 0.2; rsc = 60 60 60 60; LAI = 1 2 3 4; Z0 = 1 1 1 1; VCF = 1 1 1 1;\n"
         " RootDepth = 1 1 1 1; AltDep = 0 0 0 0;\n" +
         extra + "}\n";
}
// Without these keys a DynamicPhenology_1 block stops at the missing F*.
const std::string kDP1Keys =
    " F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 4; JDReset_TStart = 300; maxStartJDforDP1 = 140;\n";
// DP2_Offset_1 and DP2_Offset_2 are absent here, so that a block built from these keys falls back
// to the logged defaults.
const std::string kDP2Keys =
    " DP2_t0_dorm = 250; DP2_t1_dorm = 30; DP2_T_Bf = 5; DP2_T_Bc = 3; DP2_Par_a = 800; DP2_Par_b = -0.01;\n";
}  // namespace

TEST(LanduseTable, OneLineAndBlockEntries) {
  TableFixture fx;
  std::unique_ptr<LanduseTable> t;
  Parsed p = fx.Landuse("2\n" + kMeadow + kForest + "this line is not read\n", t);
  ASSERT_EQ(p.code, 0) << p.console;
  ASSERT_EQ(t->entries.size(), 3u);
  // Entry 0 takes the number of entries as its Code and also holds the balance days that apply to
  // the whole table.
  EXPECT_EQ(t->entries[0].Code, 2);
  EXPECT_EQ(t->entries[0].JDVegetationResetForBalance, 1);  // the one-line entry's 1 comes first
  // This equals the write day of forest, the second entry, although the reset day above follows
  // meadow, the first.
  EXPECT_EQ(t->entries[0].JDVegetationWriteForBalance, 300);

  const LanduseEntry& m = t->entries[1];
  EXPECT_EQ(m.Code, 10);
  EXPECT_EQ(m.Name, "meadow");
  EXPECT_EQ(m.Method, LanduseMethod::kOneLine);
  EXPECT_EQ(m.FixPointCount, 4);
  // Slot 0 is the last fix point moved back one year: 300 - 366 = -66.
  EXPECT_EQ(m.JulDays, (std::vector<int>{-66, 90, 120, 240, 300}));
  EXPECT_EQ(m.CorrectedJulDays, m.JulDays);
  EXPECT_EQ(m.Albedo, std::vector<double>(5, 0.2));
  // Twelve months fill slots 1 to 12. Slot 0 repeats December and slot 13 January, which gives
  // days near the turn of the year a neighbour on both sides; here both are 80.
  EXPECT_EQ(m.rsc, (std::vector<double>{80, 80, 80, 80, 70, 60, 50, 50, 50, 60, 70, 80, 80, 80}));
  // The format has no interception and evaporation resistances: the block defaults.
  EXPECT_EQ(m.rs_interception, std::vector<double>(14, 20.0));
  EXPECT_EQ(m.rs_evaporation, std::vector<double>(14, 200.0));
  EXPECT_EQ(m.LAI, (std::vector<double>{1, 1, 2, 3, 1}));
  EXPECT_EQ(m.RootDepth, (std::vector<double>{0.1, 0.1, 0.2, 0.3, 0.1}));
  // These factors are not in the line but come with the format. A positive factor moves a fix
  // point later with altitude, a negative one earlier: 0.025 makes 25 days for 1000 m above the
  // 400 m reference.
  EXPECT_EQ(m.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
  EXPECT_EQ(m.TReduWet, 0.95);
  EXPECT_EQ(m.IntercepCap, -1);
  EXPECT_EQ(m.ParameterFlags, 255);
  // A one-line entry leaves this list empty, whereas a block without the key gets -1 for each
  // slot. Code that indexes NFactor must allow for both.
  EXPECT_TRUE(m.NFactor.empty());

  const LanduseEntry& f = t->entries[2];
  EXPECT_EQ(f.Code, 20);
  EXPECT_EQ(f.Name, "forest");
  EXPECT_EQ(f.Method, LanduseMethod::kVariableDayCount);
  EXPECT_EQ(f.JulDays, (std::vector<int>{-66, 1, 100, 200, 300}));  // the list spans two lines
  EXPECT_EQ(f.FixPointCount, 4);
  EXPECT_EQ(f.TStart, -1);
  // The block lists 0.1 0.2 0.3 0.4; the last value, 0.4, is repeated in front.
  EXPECT_EQ(f.Albedo, (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(f.rs_interception, (std::vector<double>{33, 30, 31, 32, 33}));
  EXPECT_EQ(f.rs_evaporation, std::vector<double>(5, 200.0));
  EXPECT_EQ(f.NFactor, std::vector<double>(5, -1.0));
  EXPECT_EQ(f.SR_StemDiameter, std::vector<double>(5, 0.01));
  EXPECT_EQ(f.SR_rough_coeff1[1], 0.0198);
  EXPECT_EQ(f.SR_cultivation, 3);
  EXPECT_EQ(f.SoilTillageCount, 2);
  // Tillage days wrap like the fix points: 200 - 366 = -166 in slot 0.
  EXPECT_EQ(f.SoilTillage, (std::vector<int>{-166, 90, 200}));
  EXPECT_EQ(f.LimitReduWet, 0.5);
  EXPECT_EQ(f.HReduDry, 3.45);
  EXPECT_EQ(f.IntercepCap, 2.5);
  EXPECT_EQ(f.GetIntercepCap(), 2.5);
  // A block without this key ends up with 0, not with the 1000 that the constructor sets.
  EXPECT_EQ(f.StopVegetationPeriodForBalance, 0);
  EXPECT_EQ(f.JDVegetationResetForBalance, 100);
}

TEST(LanduseTable, EmptyTableAndTableWideDays) {
  TableFixture fx;
  std::unique_ptr<LanduseTable> t;
  // Only the leading number of the count line matters. With 0 entries the next line is not parsed,
  // so its text cannot fail the read.
  ASSERT_EQ(fx.Landuse("0  count and comment\nnot an entry\n", t).code, 0);
  ASSERT_EQ(t->entries.size(), 1u);
  EXPECT_EQ(t->entries[0].Code, 0);
  EXPECT_EQ(t->entries[0].JDVegetationResetForBalance, 1);
  EXPECT_EQ(t->entries[0].JDVegetationWriteForBalance, 365);
  ASSERT_EQ(fx.Landuse("-3\n", t).code, 0);  // a negative count reads as 0
  EXPECT_EQ(t->entries[0].Code, 0);
  // With forest first the reset day becomes 100, although meadow still has the smaller 1. The
  // order of the entries decides, not the minimum.
  ASSERT_EQ(fx.Landuse("2\n" + kForest + kMeadow, t).code, 0);
  EXPECT_EQ(t->entries[0].JDVegetationResetForBalance, 100);
}

TEST(LanduseTable, DynamicPhenologyBlocks) {
  TableFixture fx;
  std::unique_ptr<LanduseTable> t;
  // The second of the four days is negative, which marks fix point 2 as the one that depends on
  // the weather. The 30 behind it counts days after that start and is not a day of the year.
  Parsed p = fx.Landuse("1\n" + Block("DynamicPhenology_1", "15 -1 30 250", kDP1Keys), t);
  ASSERT_EQ(p.code, 0) << p.console;
  const LanduseEntry& e = t->entries[1];
  EXPECT_EQ(e.Method, LanduseMethod::kDynamicPhenology1);
  EXPECT_EQ(e.DynamicFixPoint, 2);
  EXPECT_EQ(e.FStar, 150);
  EXPECT_EQ(e.maxStartJDforDP1, 140);
  EXPECT_TRUE(e.ForcingThreshold.empty());

  // A negative day only at the last fix point is no dynamic start.
  ASSERT_EQ(fx.Landuse("1\n" + Block("DynamicPhenology_1", "15 30 250 -1", kDP1Keys), t).code, 0);
  EXPECT_EQ(t->entries[1].DynamicFixPoint, -1);

  // Method 2 gets the keys of method 1 as well as its own; the second set alone would not do.
  p = fx.Landuse("1\n" + Block("DynamicPhenology_2", "15 -1 30 250", kDP1Keys + kDP2Keys), t);
  ASSERT_EQ(p.code, 0) << p.console;
  EXPECT_EQ(t->entries[1].DP2_Offset_1, -3.4);
  EXPECT_EQ(t->entries[1].DP2_Offset_2, 12);
  EXPECT_EQ(t->entries[1].DP2_Par_b, -0.01);
  EXPECT_TRUE(Has(p.console, "parameter \"DP2_Offset_1\" not found for land use 30; Using default of -3.4\n"))
      << p.console;
  EXPECT_TRUE(Has(p.console, "parameter \"DP2_Offset_2\" not found for land use 30; Using default of 12\n"));

  // Method 3 is accepted without F*, but its days must begin with 1 and end with 366. Its fix
  // points are driven by ForcingThreshold, one value for each day.
  p = fx.Landuse("1\n" + Block("DynamicPhenology_3", "1 120 250 366",
                               " ForcingThreshold = 0 100 200 0; DP1_t1_dorm = 30; DP1_T_Bf = 4;"
                               " JDReset_TStart = 300; maxStartJDforDP1 = 140;\n"),
                 t);
  ASSERT_EQ(p.code, 0) << p.console;
  EXPECT_EQ(t->entries[1].ForcingThreshold, (std::vector<double>{0, 0, 100, 200, 0}));
  EXPECT_EQ(t->entries[1].GetForcingThreshold(2), 100);
  // Fix point 5 lies past the four in the entry, so the getter answers -1 instead of reading
  // beyond the list.
  EXPECT_EQ(t->entries[1].GetForcingThreshold(5), -1);
}

TEST(LanduseTable, ParameterFlagsAndCultivation) {
  // Flag digits fill a byte from the left: 10110001 is 128 + 32 + 16 + 1 = 177, and x101 skips the
  // x and gives 128 + 32 = 160. Digits after the eighth do not change the number, though the
  // stored text keeps them. SR_cultivation must tell conserving (1) from nonconserving (2), which
  // contains the same word, and from the combined form (3).
  struct {
    std::string extra;
    int flags;
    std::string text;
    int cultivation;
  } cases[] = {
      {"useInternalParameters = 10110001;", 177, "10110001", 3},
      {"useInternalParameters = x101; SR_cultivation = nonconserving;", 160, "101", 2},
      {"useInternalParameters = 1111111111; SR_cultivation = conserving;", 255, "1111111111", 1},
      {"SR_cultivation = other and conserving;", 255, "11111111", 3},
  };
  TableFixture fx;
  for (const auto& c : cases) {
    std::unique_ptr<LanduseTable> t;
    Parsed p = fx.Landuse("1\n" + Block("VariableDayCount", "1 100 200 300", c.extra + "\n"), t);
    ASSERT_EQ(p.code, 0) << c.extra << p.console;
    EXPECT_EQ(t->entries[1].ParameterFlags, c.flags) << c.extra;
    EXPECT_EQ(t->entries[1].useInternalParameters, c.text) << c.extra;
    EXPECT_EQ(t->entries[1].SR_cultivation, c.cultivation) << c.extra;
  }
}

TEST(LanduseTable, EveryFailedReadStopsWithCode29) {
  const std::string ok_days = "1 100 200 300";
  // The bodies break off at successive stages: count line, entry line, block, single key, method
  // keys. An unfinished block is reported under code 1, not under its own 20, and a new section
  // header ends it even if a brace follows later. An optional key without an equals sign is an
  // error and does not count as absent. The blocks with wrong first or last days also lack their
  // method keys, yet the message about the day must appear.
  struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"two\n", "landuse table code 0: some values could not be read\ntwo\n"},
      {"2\n" + kMeadow, "landuse table code 2: some values could not be read\n(end of the control file)\n"},
      {"1\n10 meadow\n", "landuse table code 10: some values could not be read\n10 meadow\n"},
      {"1\n\n", "landuse table code 1: some values could not be read\n\n"},
      {"1\n10 meadow 0.2 80 80 80\n", "landuse table code 10: some values could not be read\n10 meadow 0.2 80"},
      {"1\n20 forest method VariableDayCount\n", "landuse table code 20: some values could not be read\n"},
      {"1\n20 forest method VariableDayCount {\n RootDist = 1;\n",
       "landuse table code 1: some values could not be read\n{\n RootDist = 1;\n(end of the control file)\n"},
      {"1\n" + Block("VariableDayCount", ok_days, "").substr(0, 40) + "\n[soil_table]\n0\n}\n",
       "landuse table code 1: some values could not be read\n"},
      {"1\n" + Block("VariableDayCount", ok_days, " SR_cultivation = plough;"),
       "no valid value for parameter \"SR_cultivation\" for land use 30\n"},
      {"1\n" + Block("VariableDayCount", ok_days, " useInternalParameters = yes;"),
       "landuse table code 30: some values could not be read\n{\n RootDist"},
      {"1\n" + Block("VariableDayCount", "", ""), "landuse table code 30: some values could not be read\n"},
      {"1\n" + Block("VariableDayCount", "1 100 200", " rs_evaporation = 1 2;"),
       "landuse table code 30: some values could not be read\n"},
      {"1\n" + Block("VariableDayCount", ok_days, " StressFactorDynPhen 2;"),
       "landuse table code 30: some values could not be read\n"},
      {"1\n" + Block("DynamicPhenology_1", ok_days, ""), "parameter \"F*\" not found for land use 30\n"},
      {"1\n" + Block("DynamicPhenology_2", ok_days, kDP1Keys + " DP2_t0_dorm = 250;"),
       "parameter \"DP2_t1_dorm\" not found for land use 30\n"},
      {"1\n" + Block("DynamicPhenology_4", ok_days, kDP1Keys), "parameter \"DP4_t0_dorm\" not found for land use 30\n"},
      {"1\n" + Block("DynamicPhenology_3", "2 100 200 366", ""),
       "Error in Landuse Table (Code: 30): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
       "and not 2\n"},
      {"1\n" + Block("DynamicPhenology_3", "1 100 200 365", ""),
       "for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not 365\n"},
  };
  TableFixture fx;
  for (const auto& c : cases) {
    // A fresh pointer for each case makes the null check below prove that this parse handed over
    // no table.
    std::unique_ptr<LanduseTable> t;
    Parsed p = fx.Landuse(c.body, t);
    EXPECT_EQ(p.code, 29) << c.body;
    EXPECT_TRUE(Has(p.console, c.message)) << c.body << "\n---\n" << p.console;
    EXPECT_EQ(t, nullptr);
  }
  // The own messages are followed by the general block message.
  std::unique_ptr<LanduseTable> t;
  // The specific message must come first and the general one with the block text directly after
  // it, so the search spans the end of one and the start of the other.
  Parsed p = fx.Landuse("1\n" + Block("DynamicPhenology_1", ok_days, ""), t);
  EXPECT_TRUE(Has(p.console, "for land use 30\nlanduse table code 30: some values could not be read\n{\n"));
}

TEST(LanduseTable, OverlongInputIsRefused) {
  TableFixture fx;
  std::unique_ptr<LanduseTable> t;
  EXPECT_EQ(fx.Landuse("1\n" + std::string(1200, '1') + "\n", t).code, 17);
  std::string long_name = kMeadow;
  // Swaps the six letters of the name, from position 3 on, for 200 characters; the rest of the
  // line stays valid, so the refusal is due to the name.
  long_name.replace(3, 6, std::string(200, 'm'));
  EXPECT_EQ(fx.Landuse("1\n" + long_name, t).code, 17);
}

TEST(LanduseEntry, Construction) {
  LanduseEntry e;
  EXPECT_EQ(e.ParameterFlags, 255);
  EXPECT_EQ(e.useInternalParameters, "11111111");
  EXPECT_EQ(e.IntercepCap, -1);
  EXPECT_EQ(e.StopVegetationPeriodForBalance, 1000);
  EXPECT_EQ(e.JDVegetationResetForBalance, 1);
  EXPECT_EQ(e.JDVegetationWriteForBalance, 0);
  EXPECT_EQ(e.Method, LanduseMethod::kNone);
  EXPECT_TRUE(e.JulDays.empty() && e.rsc.empty() && e.SoilTillage.empty());
  // On an entry without lists the getters return fallback values instead of indexing: -1 for a
  // day, 0 for an altitude factor.
  EXPECT_EQ(e.GetJulDay(0), -1);
  EXPECT_EQ(e.GetAltDep(0), 0);
  EXPECT_EQ(LanduseEntry(7).GetCode(), 7);
  // Both points have the same x, so there is no slope to compute; the first y is returned and no
  // division by zero happens.
  EXPECT_EQ(LinearBySlope(0, 5, 0, 9, 3), 5);
  EXPECT_EQ(LinearBySlope(0, 0, 10, 100, 2.5), 25);
  EXPECT_EQ(LinearByWeights(0, 10, 10, 20, 5), 15);
}

TEST(LanduseEntry, JulianDayOf) {
  // The sum is the days before the month plus the day, without a check against the month's length:
  // 31 February gives 31 + 31 = 62. Month 13 counts like December, 334 + 1 = 335. The year 1900 is
  // no leap year, while 2000 is one.
  struct {
    int day, month, year, expected;
  } cases[] = {{31, 12, 2001, 365}, {31, 12, 2000, 366}, {31, 12, 1900, 365}, {1, 3, 2004, 61},
               {29, 2, 2001, 60},   {1, 13, 2001, 335},  {0, 1, 2001, 0},     {31, 2, 2001, 62}};
  LanduseEntry e;
  for (const auto& c : cases) EXPECT_EQ(e.JulianDayOf(c.day, c.month, c.year), c.expected) << c.day << "." << c.month;
  try {
    // Only the resulting day of the year is limited: 334 + 40 = 374 lies beyond 366, so code 150
    // is thrown.
    e.JulianDayOf(40, 12, 2001);
    ADD_FAILURE() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 150);
  }
}

TEST(LanduseEntry, ResetDynamicStart) {
  LanduseEntry e;
  e.Method = LanduseMethod::kDynamicPhenology1;
  e.maxStartJDforDP1 = 120;
  e.DynamicFixPoint = 2;
  e.JulDays = {0, 10, -1, 30, 300};
  e.TStart = 7;
  // 1 June 2001 is day 152, already past the latest start on day 120. The start is marked as
  // pending and TStart is set to 90, 30 days before that limit.
  e.ResetDynamicStart(1, 6, 2001);
  EXPECT_TRUE(e.DynamicStartPending);
  EXPECT_EQ(e.TStart, 90);
  // Day 152 is still before 200, so this time TStart must keep the 7 set here.
  e.maxStartJDforDP1 = 200;
  e.TStart = 7;
  e.ResetDynamicStart(1, 6, 2001);
  EXPECT_EQ(e.TStart, 7);

  LanduseEntry fixed = e;
  // The copy gets the limit of 120 that triggered the reset above, so only the method can explain
  // why nothing changes.
  fixed.Method = LanduseMethod::kVariableDayCount;
  fixed.DynamicStartPending = false;
  fixed.maxStartJDforDP1 = 120;
  fixed.ResetDynamicStart(1, 6, 2001);
  EXPECT_FALSE(fixed.DynamicStartPending);
  EXPECT_EQ(fixed.TStart, 7);
}
