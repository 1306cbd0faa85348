// Lakes through the binary: a reservoir whose water lies on the cells of the lake grid,
// its level-volume table file, its balance over a wet and a dry period, its outflow by
// the rule, and the faults of its set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "network_basin.h"

using namespace network_basin;

namespace {

const std::string kUpstream = "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel();
const std::string kLake = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() +
                          " SP 1 (file = lake1.txt V0 = 20000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)" + kUpstream;
// Q = 1e-6 W [m3/s] up to 1e5 m3.
const std::string kRule = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e5 0.1\n\n\n\n";
const int kDays = 10;  // rain on days 1, 2, 3 and 5, then dry

// The exact level of the lake over its cells of 100 and 101 m (1e4 m2 each).
double Level(double V) { return V <= 1e4 ? 100 + V / 1e4 : (V / 1e4 + 201) / 2; }

TEST(LakeRun, TableBalanceAndOutflowOverAWetAndADryPeriod) {
  ScratchDir dir;
  RunResult r;
  const std::vector<double> q = Outlet(dir, LakeBasin(dir, kDays, kLake, kRule), &r);
  ASSERT_EQ(q.size(), static_cast<std::size_t>(kDays)) << r.output;

  // The table: 300 levels of 1 cm below the crest at 103 m and the bottom.
  std::istringstream table(ReadText(dir / "W_V_Table_01.dat"));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(table, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u + 301u);
  EXPECT_EQ(lines[0], "waterlevel-volume-table lake 1");
  EXPECT_EQ(lines[1], "Level[m a.s.l.]\tVolume[m^3]");
  EXPECT_EQ(lines[2], "103\t50000");
  EXPECT_EQ(lines[2 + 150], "101.5\t20000");
  EXPECT_EQ(lines[2 + 250], "100.5\t5000");
  EXPECT_EQ(lines.back(), "100\t0");

  const auto rows = Rows(dir / "lake1.txt");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDays));
  const double rain[kDays] = {20, 35, 5, 0, 12, 0, 0, 0, 0, 0};
  double V = 20000;
  for (int d = 0; d < kDays; ++d) {
    const auto& v = rows[static_cast<std::size_t>(d)];
    ASSERT_EQ(v.size(), 30u);
    const double qin = v[3], qout = v[6], prec = v[18], dV = v[21], err = v[27];
    const double tol = 1e-5 * V;
    // Rain on both lake cells, in the lake before the rule releases: Q = 1e-6 W.
    EXPECT_NEAR(prec, rain[d] * 2e4 / 1000, 1e-3) << "day " << d + 1;
    EXPECT_NEAR(v[8], 1e-6 * (V + prec + qin), 1e-5 * v[8] + 1e-9) << "day " << d + 1;
    EXPECT_NEAR(q[static_cast<std::size_t>(d)], v[8] * 1440, 1e-4 * v[8] * 1440 + 1e-6) << "day " << d + 1;
    // No pond lost water (the evapotranspiration model is off), no groundwater.
    EXPECT_EQ(v[15], 0) << "day " << d + 1;
    EXPECT_EQ(v[12], 0) << "day " << d + 1;
    EXPECT_NEAR(dV, qin + prec - v[15] - qout - v[24], tol) << "day " << d + 1;
    EXPECT_NEAR(v[2] - V, dV, tol) << "day " << d + 1;
    EXPECT_NEAR(err, 0, 1e-6 * V) << "day " << d + 1;
    // Level and area of the lake: both cells under water above 101 m.
    EXPECT_NEAR(v[0], Level(v[2]), 1e-3) << "day " << d + 1;
    EXPECT_EQ(v[1], v[2] > 1e4 ? 2e4 : 1e4) << "day " << d + 1;
    EXPECT_NEAR(v[19], v[1] > 0 ? prec / v[1] * 1000 : 0, 1e-4) << "day " << d + 1;
    V = v[2];
  }
  EXPECT_GT(rows[4][2], rows[9][2]);  // the dry days drain the lake
  // The ponds hold the lake's final volume at its level.
  const std::vector<double> pond = meteo_basin::AsciiValues(dir / "pond_end.asc");
  ASSERT_EQ(pond.size(), 6u);
  EXPECT_NEAR(pond[0], (Level(V) - 100) * 1000, 1e-2);
  EXPECT_NEAR(pond[1], std::max(0.0, Level(V) - 101) * 1000, 1e-2);
  EXPECT_NEAR((pond[0] + pond[1]) * 10, V, 1e-3 * V);
}

// With the evapotranspiration model on, the lake loses what it takes from the ponds,
// every layer's share, and its balance still closes.
TEST(LakeRun, EvaporationFromThePondsCloses) {
  ScratchDir dir;
  LakeCells cells;
  cells.transpiration = false;
  cells.evaporation = true;
  RunResult r;
  Outlet(dir, LakeBasin(dir, kDays, kLake, kRule, cells), &r);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto rows = Rows(dir / "lake1.txt");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDays));
  double V = 20000;
  for (int d = 0; d < kDays; ++d) {
    const auto& v = rows[static_cast<std::size_t>(d)];
    EXPECT_GT(v[15], 20) << "day " << d + 1;  // more than 1 mm a day from both ponds
    EXPECT_NEAR(v[21], v[3] + v[18] - v[15] - v[6] - v[24], 1e-5 * V) << "day " << d + 1;
    EXPECT_NEAR(v[2] - V, v[21], 1e-5 * V) << "day " << d + 1;
    EXPECT_NEAR(v[27], 0, 1e-6 * V) << "day " << d + 1;
    V = v[2];
  }
}

// With readgrids the water the ponds hold is the initial volume, however uneven their
// levels (the level of the first ponded cell would give 20000 and 5000 m3), and the
// routing skips its initialisation runs.
TEST(LakeRun, ReadgridsStartsFromThePondsWithoutInitialisationRuns) {
  struct Case {
    const char* ponding;
    double volume;  // m3 on the two cells of 1e4 m2
  } const cases[] = {{"1500 400 0\n0 0 0\n", 19000}, {"500 1000 0\n0 0 0\n", 15000}, {"0 0 0\n0 0 0\n", 0}};
  for (const Case& c : cases) {
    ScratchDir dir;
    LakeCells cells;
    cells.readgrids = 1;
    cells.ponding = c.ponding;
    const std::string network = Replace(kLake, "V0 = 20000", "V0 = 7");
    RunResult r;
    Outlet(dir, LakeBasin(dir, 2, network, kRule, cells), &r);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(Has(r.output, "routing the initialization discharges")) << r.output;
    EXPECT_TRUE(Has(r.output, "lakeCellsPerMPIRank[0] 2\n")) << r.output;
    const auto rows = Rows(dir / "lake1.txt");
    ASSERT_EQ(rows.size(), 2u);
    const auto& v = rows[0];
    EXPECT_NEAR(v[2] - v[21], c.volume, 0.1) << c.ponding;  // six digits in the file
    EXPECT_NEAR(v[27], 0, 1e-6 * 20000) << c.ponding;
  }
}

TEST(LakeRun, SetUpFaultsStopWithTheirCodes) {
  struct Case {
    const char* what;
    LakeCells cells;
    int code;
    const char* message;
    std::string network = kLake;
    bool table_blocked = false;  // a folder where the table file goes
  } cases[] = {
      {"crests more than 1 cm apart",
       {"1 1 0\n0 0 0\n", "100 101 700\n800 900 1000\n", "3 1.98 0\n0 0 0\n"},
       213,
       "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 1, col 2 is 101\n"
       "but first value of dhm for this lake was 103"},
      {"a lake cell in another subbasin",
       {"1 0 1\n0 0 0\n", "100 101 101\n800 900 1000\n", "3 2 2\n0 0 0\n"},
       224,
       "Lake 1 must be located completely within subbasin 1."},
      {"no cell coded with the lake's number",
       {"0 0 0\n0 0 0\n"},
       89,
       "lake 1: no cell of the grid lake_codes holds the lake number 1"},
      {"no real transpiration grid", {}, 33, "real_transpiration1"},
      {"a table file that cannot be written",
       {},
       225,
       "error opening W_V_Table_01.dat for writing the waterlevel-volume-relation to disk.",
       kLake,
       true},
      {"two SP elements of one lake number",
       {},
       90,
       "lake 1 is given by two SP elements (routing descriptions 1 and 2)",
       kLake + " SP 1 (file = lake2.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)"},
  };
  cases[3].cells.transpiration = false;
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.table_blocked) fs::create_directories(dir.path() / "W_V_Table_01.dat");
    RunResult r;
    Outlet(dir, LakeBasin(dir, 2, c.network, kRule, c.cells), &r);
    EXPECT_EQ(r.exit_code, c.code % 256) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }
  // Crests within 1 cm of each other pass.
  ScratchDir dir;
  LakeCells close;
  close.max_ponding = "3 1.991 0\n0 0 0\n";
  RunResult r;
  Outlet(dir, LakeBasin(dir, 2, kLake, kRule, close), &r);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
