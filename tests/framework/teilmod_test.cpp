// The sub-model base: section header, progress lines, code 63, solar fields, subbasin ranking.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/grid_pool.h"
#include "framework/teilmod.h"
#include "submodel_harness.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A control file, a log that writes to a string and the settings a sub-model needs. Members are
// initialised in the order they are declared, so dir and console must stay before log, and pool
// and settings before params. The constructor body fills settings only after params was made from
// it, and the tests count on those later values reaching the model.
struct BaseFixture {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  RowRange rows;
  RunSettings settings;
  SubModelParams params{settings, "test_model", &pool};

  explicit BaseFixture(const std::string& section, double min_to_int_end = 0, int divisor = 1) {
    // Another section stands first, so the header values are right only if the reader looks for
    // [test_model] instead of taking the top of the file.
    WriteText(dir / "run.ctl", "[other]\n1\n\n[test_model]\n" + section);
    settings.control_path = dir / "run.ctl";
    settings.min_to_int_end = min_to_int_end;
    settings.step_divisor = divisor;
    settings.latitude = 47;
    settings.longitude = 8.5;
    settings.reference_meridian = 15;
    settings.row_range = &rows;
    settings.geometry = GridGeometry{3, 2, 0, 0, 1000, -9999};
    // Two grid rows need three entries because rows count from 1; each spans columns 1 to 3. A
    // test that changes the geometry has to assign the rows anew, as RankZonesLimits does.
    rows.assign(3, RowSpan{1, 3});
  }
  std::string Output() const { return console.str(); }
};

// The constructor reports a failure by throwing an int, which is returned here; 0 means the model
// was built. An exception of another type is not caught and fails the test.
int ConstructionCode(BaseFixture& f) {
  try {
    teilmodellklasse m(f.log, f.params, 1, 1);
  } catch (int code) {
    return code;
  }
  return 0;
}

TEST(SubModelBase, HeaderValuesAndCode63) {
  struct Case {
    std::string section;
    double min_to_int_end;
    int code;
  } cases[] = {
      {"1\n1440\n", 0, 0},  {"1\n1440\n", 1440, 0},  // 24 h is not above 24 + 1e-5
      {"0\n60\n", 120, 63},                          // checked before the switch
      {"1\n60\n", 61, 63},  {"x\n60\n", 0, 17},      // unreadable flow control parameter
  };
  for (const Case& c : cases) {
    BaseFixture f(c.section, c.min_to_int_end);
    // With an interval of 60 minutes, a min_to_int_end of 61 is about 1.0167 h, above 1 + 1e-5,
    // and gives 63.
    EXPECT_EQ(ConstructionCode(f), c.code) << c.section;
    if (c.code == 63) {
      EXPECT_NE(f.Output().find("is shorter than the parameter min_to_int_end with "), std::string::npos);
    }
  }
  // The 7 after the switch and the interval must not disturb either of them. 60 minutes give 1440
  // / 60 = 24 steps a day.
  BaseFixture on("1\n60\n7\n");
  teilmodellklasse m(on.log, on.params, 1, 1);
  EXPECT_EQ(m.GetControlParameter(), 1);
  EXPECT_EQ(m.GetTimeInterval(), 60);
  EXPECT_EQ(m.StepsPerDay(), 24);
  EXPECT_EQ(m.GetModuleFlag(), 1);
}

TEST(SubModelBase, MissingSectionDependsOnTheSwitch) {
  BaseFixture f("1\n60\n");
  f.params.module_name = "absent_model";
  EXPECT_EQ(ConstructionCode(f), 17);
  // Empties the console, so that the checks below see only what the second construction writes and
  // not the messages of the failed one.
  f.console.str("");
  // The last argument decides what a missing section means: with 1, as in ConstructionCode, it
  // ends in code 17, with 0 the model is built with control parameter 0.
  teilmodellklasse off(f.log, f.params, 1, 0);
  EXPECT_EQ(off.GetControlParameter(), 0);
  // Switched off, the run goes on, told so without an error.
  EXPECT_TRUE(Has(f.Output(), "no section [absent_model] in the control file: absent_model is switched off\n"))
      << f.Output();
  EXPECT_FALSE(Has(f.Output(), "(EOF)not found!")) << f.Output();
}

TEST(SubModelBase, ProgressLineFollowsTheStepDivisor) {
  BaseFixture f("1\n60\n", 0, 24);
  teilmodellklasse m(f.log, f.params, 1, 1);
  // With a divisor of 24 the line for hour 24 is written and the one for hour 23 is not, yet the
  // step date is stored on the silent steps too.
  for (int h = 1; h <= 24; ++h) m.RunTimeStep(h, 2, 3, 2014);
  const std::string out = f.Output();
  EXPECT_NE(out.find("          test_model 2.3.2014 24. h (time of meteo data)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" 2.3.2014 23. h"), std::string::npos);
  EXPECT_EQ(m.StepDateStored().hour, 24);

  BaseFixture every("1\n60\n", 0, 1);
  teilmodellklasse e(every.log, every.params, 1, 1);
  e.RunTimeStep(5, 1, 1, 2014);
  EXPECT_NE(every.Output().find("test_model 1.1.2014 5. h (time of meteo data)"), std::string::npos);

  // A switched-off module keeps no step date and writes nothing.
  BaseFixture off("0\n60\n");
  // The switch in the section is 0 here, and that alone turns the module off although the last
  // argument is 1.
  teilmodellklasse o(off.log, off.params, 1, 1);
  o.RunTimeStep(5, 1, 1, 2014);
  EXPECT_EQ(o.StepDateStored().hour, 0);
  EXPECT_EQ(off.Output().find("(time of meteo data)"), std::string::npos);
}

TEST(SubModelBase, SunshineFractionOfTheStoredStep) {
  BaseFixture f("1\n1440\n");
  teilmodellklasse m(f.log, f.params, 1, 1);
  // Has to come before SunshineFraction, which takes its day from the stored step. For 21 June the
  // two times are 15.686381 h apart, a sunlit fraction of about 0.6536.
  m.RunTimeStep(24, 21, 6, 2014);
  m.SunshineFraction();
  EXPECT_NEAR(m.sunrise_, 4.615143, 1e-5);
  EXPECT_NEAR(m.sunset_, 20.301524, 1e-5);
  EXPECT_NEAR(m.sunlit_fraction_, (20.301524 - 4.615143) / 24, 1e-6);
  EXPECT_EQ(m.night_flag_, 0);
  double rise = 0, set = 0;
  m.SunriseSunset(21, 12, rise, set, 80, 15);  // polar night: the historical 24 / 0
  EXPECT_EQ(rise, 24);
  EXPECT_EQ(set, 0);
}

struct RankCase {
  std::vector<double> cells;  // 2 x 3, row by row
  int code;
};

// Ranks the six cells of a case and returns the code thrown, or 0. The index i runs row by row: i
// = 4 goes to row 2, column 2. Both grids are registered by address and must live until RankZones
// returns. The console text is handed out after a failure as well.
int Rank(const RankCase& c, ZoneTable& table, ZoneCodeMap& map, int& count, int& highest, std::string* out) {
  BaseFixture f("1\n1440\n");
  teilmodellklasse m(f.log, f.params, 1, 1);
  GridMatrix zones(2, 3), sub(2, 3);
  for (int i = 0; i < 6; ++i) sub[1 + i / 3][1 + i % 3] = c.cells[static_cast<std::size_t>(i)];
  m.RegisterGrid(1, "zones.asc", &zones, nullptr, 1, "zonegrid", 0);
  m.RegisterGrid(2, "sub.asc", &sub, nullptr, 1, "zonegrid_soilmodel", 0);
  GridMatrix* data = nullptr;
  int code = 0;
  try {
    m.RankZones(data, table, map, count, highest);
  } catch (int e) {
    code = e;
  }
  if (out) *out = f.Output();
  return code;
}

TEST(SubModelBase, RankZonesOrdersCodesAndFails) {
  ZoneTable table;
  ZoneCodeMap map;
  int count = 0, highest = 0;
  std::string out;
  // The codes 2, 5 and 9 get the ranks 1, 2 and 3 by value, not by first appearance, and the
  // nodata cell is left out.
  ASSERT_EQ(Rank({{5, 2, 9, 2, -9999, 5}, 0}, table, map, count, highest, &out), 0) << out;
  EXPECT_NE(out.find("ranking zones from sub.asc for test_model"), std::string::npos);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(highest, 9);
  // The map is indexed by the code itself, so it needs highest + 1 = 10 entries; a code that does
  // not occur, such as 3, maps to 0.
  ASSERT_EQ(map.size(), 10u);
  EXPECT_EQ(map[2], 1);
  EXPECT_EQ(map[5], 2);
  EXPECT_EQ(map[9], 3);
  EXPECT_EQ(map[3], 0);
  const double code[] = {2, 5, 9}, cells[] = {2, 2, 1};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(table[k].zonenwert, code[k - 1]);
    EXPECT_EQ(table[k].sx, cells[k - 1]);
    EXPECT_EQ(table[k].n, cells[k - 1]);
    EXPECT_DOUBLE_EQ(table[k].rel, cells[k - 1] / 5);
  }
  EXPECT_DOUBLE_EQ(table[0].rel, 5.0);  // 5 cells of 1 km2

  // Codes up to 32767 are taken; a larger one, or a negative one that is not nodata, gives 3. A
  // grid of nothing but nodata gives 7.
  RankCase failures[] = {
      {{32767, 1, 1, 1, 1, 1}, 0},
      {{32768, 1, 1, 1, 1, 1}, 3},
      {{-1, 1, 1, 1, 1, 1}, 3},
      {{-9999, -9999, -9999, -9999, -9999, -9999}, 7},
  };
  for (const RankCase& c : failures) EXPECT_EQ(Rank(c, table, map, count, highest, nullptr), c.code);
}

// Subbasin cells outside the zone area, where "RelCellArea" holds nodata, are counted
// but weigh nothing, whether that grid holds the zone area's spans only or the whole
// rectangle; a code found only there is no subbasin and counts to entry 0. Zone area: row 1 columns
// 2..3, none in row 2, row 3 columns 1..2.
TEST(SubModelBase, RankZonesWeighsSubbasinCellsOutsideTheZoneArea) {
  constexpr double N = -9999;
  const double zones[3][4] = {{N, 1, 1, N}, {N, N, N, N}, {1, 1, N, N}};
  // Code 5 has three cells, one outside the zone area, and weighs 0.5 + 1 = 1.5. Code 7 also has
  // three, one outside, and weighs 0.75 + 0.25 = 1. Code 9 lies outside only, so it adds its one
  // cell to entry 0 and the highest code stays 7.
  const double subbasins[3][4] = {{5, 5, 5, N}, {7, N, N, N}, {7, 7, N, 9}};
  const double weights[3][4] = {{N, 0.5, 1, N}, {N, N, N, N}, {0.75, 0.25, N, N}};
  ZoneTable tables[2];
  for (bool spans : {false, true}) {
    SubModelHarness h(3, 4, "[test_model]\n1\n1440\n");
    GridMatrix& sub = h.Grid("zonegrid_soilmodel");
    GridMatrix& rel = h.Grid("RelCellArea");
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        h.Zones()[r][c] = zones[r - 1][c - 1];
        sub[r][c] = subbasins[r - 1][c - 1];
        rel[r][c] = weights[r - 1][c - 1];
      }
    h.Finish();
    if (spans) {
      ASSERT_TRUE(rel.HoldOnlySpans(h.rows, N));
    }
    teilmodellklasse m(h.log(), h.Params("test_model"), 1, 1);
    GridMatrix* data = nullptr;
    ZoneCodeMap map;
    int count = 0, highest = 0;
    // The flag serves as the index: tables[0] is from the whole rectangle, tables[1] from the
    // spans.
    m.RankZones(data, tables[spans], map, count, highest);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(highest, 7);
  }
  const ZoneTable& t = tables[1];
  const double n[] = {0, 0.5 + 1, 0.75 + 0.25}, cells[] = {1, 3, 3};
  const double total = n[1] + n[2];
  for (std::size_t k = 0; k <= 2; ++k) {
    if (k > 0) {
      EXPECT_EQ(t[k].zonenwert, 2.0 * k + 3);
    }
    // sx counts cells whatever they weigh, while n and RelCellSum add up the weights. Code 5 thus
    // has sx 3 but n 1.5, and its share is 1.5 / 2.5 = 0.6.
    EXPECT_EQ(t[k].sx, cells[k]) << k;
    EXPECT_DOUBLE_EQ(t[k].n, n[k]) << k;
    EXPECT_DOUBLE_EQ(t[k].RelCellSum, n[k]) << k;
    EXPECT_DOUBLE_EQ(t[k].rel, k > 0 ? n[k] / total : total) << k;  // km2 of cells of 1 km
    EXPECT_EQ(t[k].n, tables[0][k].n) << k;                         // as over the whole rectangle
    EXPECT_EQ(t[k].rel, tables[0][k].rel) << k;
  }
}

}  // namespace

namespace {

// 10000 subbasins is the usable number although the table takes 16000 codes (the
// console shows the messages without their level prefix).
TEST(SubModelBase, RankZonesLimits) {
  struct Case {
    int codes;
    const char* message;
  } cases[] = {
      {10000, nullptr},
      {10001, "too much subbasins (10001) in test_model (max. 10000). Ende!"},
      {16001, "too much zones in sub.asc, (max. 16000!)"},
  };
  for (const Case& c : cases) {
    BaseFixture f("1\n1440\n");
    // One row with a column for each code; the geometry and the row spans are set before the model
    // is built and must match the grids below.
    f.settings.geometry.nrows = 1;
    f.settings.geometry.ncols = c.codes;
    f.rows.assign(2, RowSpan{1, c.codes});
    teilmodellklasse m(f.log, f.params, 1, 1);
    GridMatrix zones(1, c.codes), sub(1, c.codes);
    // Each cell gets a code of its own, from 0 to codes - 1, so the number of zones equals the
    // number of columns.
    for (int j = 1; j <= c.codes; ++j) sub[1][j] = j - 1;
    m.RegisterGrid(1, "zones.asc", &zones, nullptr, 1, "zonegrid", 0);
    m.RegisterGrid(2, "sub.asc", &sub, nullptr, 1, "zonegrid_soilmodel", 0);
    GridMatrix* data = nullptr;
    ZoneTable table;
    ZoneCodeMap map;
    int count = 0, highest = 0, code = 0;
    try {
      m.RankZones(data, table, map, count, highest);
    } catch (int e) {
      code = e;
    }
    if (c.message) {
      // Both limits throw the same code, so only the message shows which was hit: 10001 codes
      // still fit the table but exceed the usable number, 16001 exceed the table.
      EXPECT_EQ(code, 4) << c.codes;
      EXPECT_NE(f.Output().find(c.message), std::string::npos) << c.codes;
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(count, c.codes);
      EXPECT_EQ(highest, c.codes - 1);
      EXPECT_EQ(table[1].zonenwert, 0);  // code 0 is a zone of its own
    }
  }
}

}  // namespace
