// Zonal statistics files byte for byte: every statcode type, the buffer flush, the
// routed-discharge variant with its efficiency table.
#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/zonal_statistics.h"
#include "framework/work_stream.h"
#include "framework/zone_runs.h"
#include "test_support.h"

using namespace testing_support;

namespace {

ZoneTable ThreeZones() {
  ZoneTable t(4);
  const double codes[] = {10, 20, 30}, rel[] = {0.2, 0.3, 0.5};
  for (int k = 1; k <= 3; ++k) {
    t[k].zonenwert = codes[k - 1];
    t[k].rel = rel[k - 1];
    t[k].n = 99;  // overwritten by the statistic's own accumulators
  }
  return t;
}

struct Harness {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  StatisticsTable table;
};

// Step 1: zone 10 holds 1, zone 20 holds 2 and 4, zone 30 holds 6 (means 1, 3, 6, basin 3.25).
// Step 2: 3; 4 and 6; 10 (means 3, 5, 10, basin 5.75). Steps 3 and 4 repeat them.
template <typename Stat, typename End>
void FourSteps(Stat& s, End end, bool zone30_empty = false) {
  for (int step = 1; step <= 4; ++step) {
    const bool odd = step % 2 == 1;
    s.BeginStep();
    s.AddCellValue(1, 1, 1, odd ? 1 : 3, 1);
    s.AddCellValue(1, 2, 2, odd ? 2 : 4, 1);
    s.AddCellValue(1, 3, 2, odd ? 4 : 6, 1);
    if (!zone30_empty) s.AddCellValue(2, 1, 3, odd ? 6 : 10, 1);
    end(s, step);
  }
}

TEST(ZonalStatistics, EveryTypeByteForByte) {
  const std::string all_zones_line1 = "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\t\"30\"\ttot_average\n";
  const std::string listed_line1 = "YY\tMM\tDD\tHH\t\"20\"\t\"30\"\ttot_average\n";
  const std::string basin_line1 = "YY\tMM\tDD\tHH\ttot_average\n";
  const std::string all_zones_line3 = "--\t--\t--\t--\t0.2000000\t0.3000000\t0.5000000\t1.0000\n";
  const std::string listed_line3 = "--\t--\t--\t--\t0.3000000\t0.5000000\t1.0000\n";
  const std::string basin_line3 = "--\t--\t--\t--\t1.0000\n";
  struct Case {
    int statcode, precision;
    bool zone30_empty;
    std::string line1, line3, rows;
  } cases[] = {
      {2001, 2, false, all_zones_line1, all_zones_line3,
       "2014\t 1\t 1\t24\t1.00\t3.00\t6.00\t3.25\n2014\t 1\t 2\t24\t3.00\t5.00\t10.00\t5.75\n"
       "2014\t 1\t 3\t24\t1.00\t3.00\t6.00\t3.25\n2014\t 1\t 4\t24\t3.00\t5.00\t10.00\t5.75\n"},
      {2001, 99, false, all_zones_line1, all_zones_line3,
       "2014\t 1\t 1\t24\t1\t3\t6\t3.25\n2014\t 1\t 2\t24\t3\t5\t10\t5.75\n"
       "2014\t 1\t 3\t24\t1\t3\t6\t3.25\n2014\t 1\t 4\t24\t3\t5\t10\t5.75\n"},
      // Averages over two steps: weighted over all cells of the interval.
      {2002, 3, false, all_zones_line1, all_zones_line3,
       "2014\t 1\t 2\t24\t2.000\t4.000\t8.000\t4.500\n2014\t 1\t 4\t24\t2.000\t4.000\t8.000\t4.500\n"},
      // Sums over two steps: the sum of the step means.
      {4002, 1, false, all_zones_line1, all_zones_line3,
       "2014\t 1\t 2\t24\t4.0\t8.0\t16.0\t9.0\n2014\t 1\t 4\t24\t4.0\t8.0\t16.0\t9.0\n"},
      {1002, 2, false, basin_line1, basin_line3, "2014\t 1\t 2\t24\t4.50\n2014\t 1\t 4\t24\t4.50\n"},
      {3002, 2, false, basin_line1, basin_line3, "2014\t 1\t 2\t24\t9.00\n2014\t 1\t 4\t24\t9.00\n"},
      {7002, 2, false, basin_line1, basin_line3, "2014\t 1\t 2\t24\t9.00\n2014\t 1\t 4\t24\t9.00\n"},
      {5002, 2, false, listed_line1, listed_line3,
       "2014\t 1\t 2\t24\t4.00\t8.00\t4.50\n2014\t 1\t 4\t24\t4.00\t8.00\t4.50\n"},
      {6002, 2, false, listed_line1, listed_line3,
       "2014\t 1\t 2\t24\t8.00\t16.00\t9.00\n2014\t 1\t 4\t24\t8.00\t16.00\t9.00\n"},
      // A zone without cells reads 0 and does not lower the basin total (2 + 4 + 4 + 6) / 4.
      {2001, 1, true, all_zones_line1, all_zones_line3,
       "2014\t 1\t 1\t24\t1.0\t3.0\t0.0\t2.3\n2014\t 1\t 2\t24\t3.0\t5.0\t0.0\t4.3\n"
       "2014\t 1\t 3\t24\t1.0\t3.0\t0.0\t2.3\n2014\t 1\t 4\t24\t3.0\t5.0\t0.0\t4.3\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    int error = -1;
    const std::vector<int> list = {2, 20, 30};
    zonalstatistic s(error, h.log, nullptr, 0, 0, ThreeZones(), 3, c.statcode, c.precision, "stat.txt",
                     h.dir.path().string() + "/", 2, list);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(s.WriteHeader("soil_model", "runoff", h.table, 200), 0);
    FourSteps(
        s,
        [](zonalstatistic& z, int step) {
      z.EndStep(StepDate{24, step, 1, 2014});
        },
        c.zone30_empty);
    s.Finish();
    EXPECT_EQ(ReadText(h.dir / "stat.txt"), c.line1 + "soil_model_submodel:runoff\n" + c.line3 + c.rows)
        << c.statcode << " precision " << c.precision;
  }
}

TEST(ZonalStatistics, OffAndFailedConstruction) {
  Harness h;
  int error = -1;
  zonalstatistic off(error, h.log, nullptr, 0, 0, ThreeZones(), 3, 1000, 2, "off.txt", h.dir.path().string() + "/", 0,
                     {0});
  EXPECT_EQ(error, 0);
  EXPECT_EQ(off.WriteHeader("m", "v", h.table, 200), -1);
  EXPECT_TRUE(h.table[0].IsFree());
  EXPECT_FALSE(std::filesystem::exists(h.dir / "off.txt"));

  zonalstatistic bad(error, h.log, nullptr, 0, 0, ThreeZones(), 3, 5001, 2, "bad.txt", "", 2, {2, 20, 25});
  EXPECT_EQ(error, 1);
  EXPECT_NE(h.console.str().find("there is a code in the output list which no zone exists for (25)"),
            std::string::npos);
}

TEST(ZonalStatistics, PublishesTheLatestRowAndWeighsCells) {
  Harness h;
  int error = 0;
  GridMatrix weights(2, 3);
  weights.Fill(1.0);
  weights[1][3] = 0.5;    // the cell holding 4 counts half
  weights[2][1] = -9999;  // no weight: plain weight 1
  zonalstatistic s(error, h.log, &weights, 2, 3, ThreeZones(), 3, 2001, 2, h.dir / "w.txt", "", 0, {0});
  h.table[0].latest_values = &weights[0][0];  // entry 0 taken by someone else
  EXPECT_EQ(s.WriteHeader("m", "v", h.table, 200), 1);
  const StatisticsEntry& e = h.table[1];
  EXPECT_EQ(e.columns, 4);
  EXPECT_EQ(*e.name, "m_submodel:v");
  EXPECT_EQ(e.codes[1], 10u);
  EXPECT_EQ(e.codes[4], 0u);
  EXPECT_EQ(e.relative_areas[4], 1.0);
  s.BeginStep();
  s.AddCellValue(1, 2, 2, 2, 1);
  s.AddCellValue(1, 3, 2, 4, 1);
  s.AddCellValue(2, 1, 3, 6, 1);
  s.EndStep(StepDate{24, 1, 5, 2014});
  EXPECT_DOUBLE_EQ(e.latest_values[2], (2 + 4 * 0.5) / 1.5);
  EXPECT_DOUBLE_EQ(e.latest_values[3], 6.0);
  EXPECT_DOUBLE_EQ(e.latest_values[4], (2 + 2 + 6) / 2.5);
  EXPECT_EQ(e.year, 0);  // the date words keep the moment of publishing
  s.Finish();
  EXPECT_TRUE(h.table[1].IsFree());  // no view of released arrays stays behind
}

TEST(ZonalStatistics, FullBufferFlushesAtItsCapacity) {
  Harness h;
  ZoneTable zones(51);
  for (int k = 1; k <= 50; ++k) zones[k].zonenwert = k;
  int error = 0;
  zonalstatistic s(error, h.log, nullptr, 0, 0, zones, 50, 2001, 1, h.dir / "big.txt", "", 0, {0});
  EXPECT_EQ(s.Capacity(), 4766u);   // 2097152 / (51 * 8 + 32)
  EXPECT_EQ(s.ReservedRows(), 0u);  // nothing reserved up front
  s.WriteHeader("m", "v", h.table, 200);
  for (int k = 1; k < 4766; ++k) {
    s.BeginStep();
    s.EndStep(StepDate{k, 1, 1, 2014});
  }
  EXPECT_EQ(s.BufferedRows(), 4765u);
  EXPECT_EQ(s.ReservedRows(), 4766u);
  EXPECT_EQ(h.console.str().find("buffer-bytes"), std::string::npos);
  s.BeginStep();
  s.EndStep(StepDate{4766, 1, 1, 2014});
  EXPECT_EQ(s.BufferedRows(), 0u);
  EXPECT_NE(h.console.str().find("write " + (h.dir / "big.txt") + "(2097040 of 2097152 buffer-bytes)"),
            std::string::npos)
      << h.console.str().substr(0, 400);
  // A statistic that holds one row holds memory for a few rows only.
  zonalstatistic small(error, h.log, nullptr, 0, 0, zones, 50, 2001, 1, h.dir / "small.txt", "", 0, {0});
  small.WriteHeader("m", "w", h.table, 200);
  small.BeginStep();
  small.EndStep(StepDate{1, 1, 1, 2014});
  EXPECT_LE(small.ReservedRows(), 16u);
  small.Finish();
  const std::string text = ReadText(h.dir / "big.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 4766);
  s.Finish();
}

TEST(ZonalStatistics, RoutedDischargeAndEfficiencyTable) {
  Harness h;
  ZoneTable zones(3);
  zones[1].zonenwert = 10;
  zones[2].zonenwert = 20;
  int error = 0;
  routstatistic s(error, h.log, nullptr, 0, 0, zones, 2, 2001, 2, h.dir / "q.txt", "", 0, {0}, {0, 0.4, 0.6});
  EXPECT_EQ(s.Columns(), 2);
  EXPECT_EQ(s.WriteHeader("routing_model", "Q", h.table, 200), 1);
  EXPECT_EQ(*h.table[1].name, "observed Runoff");
  EXPECT_EQ(h.table[1].columns, 2);
  for (int step = 1; step <= 2; ++step) {
    s.BeginStep();
    s.AddCellValue(0, 0, 1, 1.5 * step, 1);
    s.AddCellValue(0, 0, 2, 20.0 * step, 1);
    s.EndRoutingStep(2014, 1, step, 24);
  }
  // Lag 0 of zone 10: c 4, s 2, q 6, m 4, o 10, p 30: observed variance 5/3,
  // R-square 1 - 2 / (5/3) = -0.2, coefficient 1 - (5/3) / (5/3) = 0. All else has fewer
  // than 3 pairs and measures nothing: -9999.
  EfficiencyAccumulators lin(21, std::vector<EfficiencySums>(3)), log(21, std::vector<EfficiencySums>(3));
  lin[10][1] = EfficiencySums{4, 2, 6, 4, 10, 30};
  s.WriteEfficiencyTable(lin, log);
  EXPECT_DOUBLE_EQ(s.WorkingTable()[1].sx, 0.0);
  EXPECT_DOUBLE_EQ(s.WorkingTable()[2].sx, -9999.0);
  s.Finish();

  std::string expected =
      "YY\tMM\tDD\tHH\t\"10\"\t\"20\"\n"
      "routing_model_submodel:Q\n"
      "--\t--\t--\t--\t0.4000000\t0.6000000\n"
      "2014\t 1\t 1\t24\t1.50\t20.00\n"
      "2014\t 1\t 2\t24\t3.00\t40.00\n";
  const char* labels[4][2] = {{"lin. R-square", "LIN. R-SQUARE"},
                              {"log. R-square", "LOG. R-SQUARE"},
                              {"coeff.var.lin", "COEFF.VAR.LIN"},
                              {"coeff.var.log", "COEFF.VAR.LOG"}};
  for (int b = 0; b < 4; ++b) {
    expected += "----------------------\n";
    for (int lag = -10; lag <= 10; ++lag) {
      std::string zone10 = "-9999.0";
      if (lag == 0 && b == 0) zone10 = "-0.2";
      if (lag == 0 && b == 2) zone10 = "0.0";
      expected += std::string(labels[b][lag == 0]) + "\t" + std::to_string(lag) + "\t" + zone10 + "\t-9999.0\n";
    }
  }
  expected += "----------------------\n";
  EXPECT_EQ(ReadText(h.dir / "q.txt"), expected);
}

void ExpectSameSums(const zonalstatistic& serial, const zonalstatistic& other, const std::string& what) {
  ASSERT_EQ(serial.WorkingTable().size(), other.WorkingTable().size());
  for (std::size_t z = 0; z < serial.WorkingTable().size(); ++z) {
    const ZoneRecord& a = serial.WorkingTable()[z];
    const ZoneRecord& b = other.WorkingTable()[z];
    EXPECT_EQ(a.n, b.n) << what << " zone " << z;  // bit for bit
    EXPECT_EQ(a.sx, b.sx) << what << " zone " << z;
    EXPECT_EQ(a.RelCellSum, b.RelCellSum) << what << " zone " << z;
  }
}

}  // namespace

TEST(ZonalStatistics, ZonesSummedInParallelGiveTheSumsOfTheSerialPass) {
  // One row by hand: columns 2..7 of zones 1 1 2 - 2 2 (column 5 not counted).
  {
    const RowRange rows{RowSpan{0, -1}, RowSpan{2, 7}};
    const int zone[8] = {0, 0, 1, 1, 2, -1, 2, 2};
    const ZoneRuns runs(rows, 1, 7, 2, [&](int, int j) { return zone[j]; });
    ASSERT_EQ(runs.end(1) - runs.begin(1), 1);
    EXPECT_EQ(runs.begin(1)->first, 2);
    EXPECT_EQ(runs.begin(1)->last, 3);
    ASSERT_EQ(runs.end(2) - runs.begin(2), 2);
    EXPECT_EQ(runs.begin(2)[0].first, 4);
    EXPECT_EQ(runs.begin(2)[0].last, 4);
    EXPECT_EQ(runs.begin(2)[1].first, 6);
    EXPECT_EQ(runs.begin(2)[1].last, 7);
    EXPECT_EQ(runs.begin(0), runs.end(0));
  }
  // A basin of ragged rows and zones whose values span sixteen orders of magnitude, so that
  // any other order of the additions shows in the last bits; some cells without weight.
  // Large enough for the zones to be summed in parallel.
  const int nrows = 160, ncols = 140, zones = 3;
  RowRange rows(nrows + 1, RowSpan{1, ncols});
  for (int i = 1; i <= nrows; ++i) rows[static_cast<std::size_t>(i)] = RowSpan{1 + i % 5, ncols - i % 7};
  GridMatrix values(nrows, ncols), weights(nrows, ncols);
  auto zone_of = [](int i, int j) { return (i * 7 + j * 3) % 11 == 0 ? -1 : (i / 9 + j / 13) % (zones + 1); };
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      values[i][j] = std::pow(10.0, (i * 31 + j * 17) % 17 - 8) * (1 + 0.1 * j);
      weights[i][j] = (i + j) % 9 == 0 ? -9999 : 0.3 + 0.01 * ((i * j) % 50);
    }
  ZoneTable table(zones + 1);
  for (int k = 1; k <= zones; ++k) table[static_cast<std::size_t>(k)].zonenwert = k;
  Harness h;
  // Seven statistics in one pass, as a component feeds its files: batches of four and
  // three side by side, one of them without the weight grid (so its batch cannot share
  // the weights), one off, and a null entry; statistic k sums values times k + 1.
  const int kinds = 7;
  std::vector<GridMatrix> grids;
  for (int k = 0; k < kinds; ++k) {
    grids.emplace_back(nrows, ncols);
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j) grids.back()[i][j] = values[i][j] * (k + 1);
  }
  auto make = [&](int k) {
    int error = 0;
    const GridMatrix* w = k == 5 ? nullptr : &weights;
    return std::make_unique<zonalstatistic>(error, h.log, w, w ? nrows : 0, w ? ncols : 0, table, zones,
                                            k == 2 ? 0 : 2001, 6, "s.txt", "", 0, std::vector<int>{0});
  };
  std::vector<std::unique_ptr<zonalstatistic>> serial;
  for (int k = 0; k < kinds; ++k) {
    serial.push_back(make(k));
    serial.back()->BeginStep();
    for (int i = 1; i <= nrows; ++i)
      for (int j = rows[static_cast<std::size_t>(i)].first; j <= rows[static_cast<std::size_t>(i)].last; ++j)
        if (zone_of(i, j) >= 0)
          serial.back()->AddCellValue(i, j, zone_of(i, j), grids[static_cast<std::size_t>(k)][i][j], 1);
  }
  const ZoneRuns runs(rows, nrows, ncols, zones, zone_of);
  ASSERT_TRUE(ParallelWorthIt(runs.Cells()));
  for (int threads : {1, 3, 8}) {
    const ThreadCount thread_count(threads);
    std::vector<std::unique_ptr<zonalstatistic>> fed;
    std::vector<StatisticOfGrid> list;
    for (int k = 0; k < kinds; ++k) {
      fed.push_back(make(k));
      list.push_back({fed.back().get(), &grids[static_cast<std::size_t>(k)]});
      if (k == 3) list.push_back({nullptr, nullptr});
    }
    // Run twice, the second time by a kept pass, the sums begun anew; then twice more by
    // the runs made at this thread count (on one thread with their list in row order).
    GridStatisticsPass pass;
    const ZoneRuns own(rows, nrows, ncols, zones, zone_of);
    for (int round = 0; round < 4; ++round) {
      for (auto& f : fed) f->BeginStep();
      if (round == 0)
        AddGridsByZone(runs, list);
      else
        pass.Run(round < 2 ? runs : own, list);
      for (int k = 0; k < kinds; ++k) {
        if (k != 2) {
          EXPECT_GT(serial[static_cast<std::size_t>(k)]->WorkingTable()[1].n, 0) << k;
        }
        ExpectSameSums(*serial[static_cast<std::size_t>(k)], *fed[static_cast<std::size_t>(k)],
                       "statistic " + std::to_string(k) + ", " + std::to_string(threads) + " threads, round " +
                           std::to_string(round));
      }
    }
  }
}

TEST(ZonalStatistics, RunOfCellsGivesTheSumsOfAddCellByCell) {
  // One zone's cells fed run by run (AddCells, AddRun) and cell by cell (Add): the sums
  // agree bit for bit, over whole rows and for each cell alone (sums from 0, where any
  // other rounding of a product shows). Each cell adds its value at weight 1 - a and 0
  // at weight a (a glacier share, 0 and 1 among them); every sixth column adds a third
  // value, past the pairs a cell's adds hold in place. The weight grid covers all cells,
  // only some rows and columns (the rest count with the weight alone), or is absent;
  // some of its weights are at the threshold or NaN.
  const int nrows = 6, ncols = 40;
  GridMatrix values(nrows, ncols), shares(nrows, ncols), full(nrows, ncols), part(nrows - 2, ncols - 9);
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      values[i][j] = std::pow(10.0, (i * 31 + j * 17) % 17 - 8) * (1 + 0.1 * j);
      shares[i][j] = j % 5 == 0 ? 0.0 : (j % 7 == 0 ? 1.0 : 0.01 * ((i * j) % 97));
      const double w = (i + j) % 9 == 0 ? -9999 : ((i + j) % 13 == 0 ? std::nan("") : 0.3 + 0.01 * ((i * j) % 50));
      full[i][j] = w;
      if (i <= part.nrows() && j <= part.ncols()) part[i][j] = w;
    }
  ZoneTable table(2);
  table[1].zonenwert = 1;
  Harness h;
  const GridMatrix* weight_grids[] = {&full, &part, nullptr};
  for (const GridMatrix* weights : weight_grids) {
    const int rows = weights ? weights->nrows() : 0, cols = weights ? weights->ncols() : 0;
    int error = 0;
    // Shared and plain (weight 1) values, each cell by cell and run by run.
    zonalstatistic shared_by_cell(error, h.log, weights, rows, cols, table, 1, 2001, 6, "a.txt", "", 0, {0});
    zonalstatistic shared_by_run(error, h.log, weights, rows, cols, table, 1, 2001, 6, "b.txt", "", 0, {0});
    zonalstatistic plain_by_cell(error, h.log, weights, rows, cols, table, 1, 2001, 6, "c.txt", "", 0, {0});
    zonalstatistic plain_by_run(error, h.log, weights, rows, cols, table, 1, 2001, 6, "d.txt", "", 0, {0});
    zonalstatistic* all[] = {&shared_by_cell, &shared_by_run, &plain_by_cell, &plain_by_run};
    const int grid = weights == &full ? 0 : (weights == &part ? 1 : 2);
    // Columns first..last of row i, added to fresh sums or to those so far.
    auto feed = [&](int i, int first, int last, bool fresh) {
      if (fresh)
        for (zonalstatistic* s : all) s->BeginStep();
      zonalstatistic::ZonePart a = shared_by_cell.Part(1), b = shared_by_run.Part(1), c = plain_by_cell.Part(1),
                               d = plain_by_run.Part(1);
      for (int j = first; j <= last; ++j) {
        const double share = shares[i][j];
        if (share < 1.0) a.Add(i, j, values[i][j], 1.0 - share);
        if (share > 0) a.Add(i, j, 0.0, share);
        if (j % 6 == 0) a.Add(i, j, values[i][j] * 0.5, 0.25);
        c.Add(i, j, values[i][j], 1.0);
      }
      b.AddCells(i, first, last, [&](int j, auto&& add) {
        const double share = shares[i][j];
        if (share < 1.0) add(values[i][j], 1.0 - share);
        if (share > 0) add(0.0, share);
        if (j % 6 == 0) add(values[i][j] * 0.5, 0.25);
      });
      d.AddRun(i, first, last, [&](int j) { return values[i][j]; });
      for (zonalstatistic::ZonePart* p : {&a, &b, &c, &d}) p->Keep();
      for (int k : {0, 2}) {
        const ZoneRecord& x = all[k]->WorkingTable()[1];
        const ZoneRecord& y = all[k + 1]->WorkingTable()[1];
        EXPECT_GT(x.n, 0) << grid << " " << i << " " << first << " " << k;
        EXPECT_EQ(x.n, y.n) << grid << " " << i << " " << first << " " << k;  // bit for bit
        EXPECT_EQ(x.sx, y.sx) << grid << " " << i << " " << first << " " << k;
        EXPECT_EQ(x.RelCellSum, y.RelCellSum) << grid << " " << i << " " << first << " " << k;
      }
    };
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j) feed(i, j, j, true);
    for (zonalstatistic* s : all) s->BeginStep();
    for (int i = 1; i <= nrows; ++i) feed(i, 1 + i % 3, ncols - i % 4, false);
  }
}

TEST(ZonalStatistics, PartsSideBySideGiveTheSumsOfEachAlone) {
  // Parts of one zone fed side by side (AddCellsOfEach) against each fed alone (AddCells)
  // with the same calls: bit for bit. Each cell adds part k's value at weight 1 - a and 0
  // at weight a, every sixth column half the value at weight 0.25 as a third. Five parts sharing a weight grid go four
  // and one (their counts and weight sums, equal from the start, added once for all); a part weighed by no grid makes
  // them go one after the other; an off part stays off; a part with a cell of its own before the others keeps counts of
  // its own.
  const int nrows = 5, ncols = 37;
  GridMatrix weights(nrows, ncols), shares(nrows, ncols);
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= ncols; ++j) {
      weights[i][j] = (i + j) % 9 == 0 ? -9999 : 0.3 + 0.01 * ((i * j) % 50);
      shares[i][j] = j % 5 == 0 ? 0.0 : (j % 7 == 0 ? 1.0 : 0.01 * ((i * j) % 97));
    }
  auto value = [](int k, int i, int j) { return std::pow(10.0, (i * 31 + j * 17 + k * 5) % 17 - 8) * (1 + 0.1 * k); };
  ZoneTable table(2);
  table[1].zonenwert = 1;
  Harness h;
  struct Case {
    int count;
    int unweighted;  // the part weighed by no grid, or -1
    int off;         // the part that is off, or -1
    int ahead = -1;  // the part with a cell of its own before the others, or -1
  };
  for (const Case& c : {Case{5, -1, -1}, Case{3, -1, 1}, Case{4, 2, -1}, Case{1, -1, -1}, Case{4, -1, -1, 2}}) {
    std::vector<std::unique_ptr<zonalstatistic>> side, alone;
    for (int k = 0; k < c.count; ++k) {
      const GridMatrix* w = k == c.unweighted ? nullptr : &weights;
      const int code = k == c.off ? 0 : 2001;
      for (auto* list : {&side, &alone}) {
        int error = 0;
        list->push_back(std::make_unique<zonalstatistic>(error, h.log, w, w ? nrows : 0, w ? ncols : 0, table, 1, code,
                                                         6, "s" + std::to_string(list->size()) + ".txt", "", 0,
                                                         std::vector<int>{0}));
        list->back()->BeginStep();
        if (k == c.ahead) list->back()->AddCellValue(2, 3, 1, 0.7, 0.25);
      }
    }
    for (int i = 1; i <= nrows; ++i) {
      const int first = 1 + i % 3, last = ncols - i % 4;
      std::vector<zonalstatistic::ZonePart> parts;
      for (auto& s : side) parts.push_back(s->Part(1));
      zonalstatistic::ZonePart::AddCellsOfEach(parts.data(), c.count, i, first, last, [&](int j, auto&& add) {
        double values[5], none[5] = {}, halves[5];
        for (int k = 0; k < c.count; ++k) values[k] = value(k, i, j), halves[k] = values[k] * 0.5;
        const double a = shares[i][j];
        if (a < 1.0) add(values, 1.0 - a);
        if (a > 0) add(none, a);
        if (j % 6 == 0) add(halves, 0.25);
      });
      for (auto& p : parts) p.Keep();
      for (int k = 0; k < c.count; ++k) {
        zonalstatistic::ZonePart p = alone[static_cast<std::size_t>(k)]->Part(1);
        p.AddCells(i, first, last, [&](int j, auto&& add) {
          const double a = shares[i][j];
          if (a < 1.0) add(value(k, i, j), 1.0 - a);
          if (a > 0) add(0.0, a);
          if (j % 6 == 0) add(value(k, i, j) * 0.5, 0.25);
        });
        p.Keep();
      }
    }
    for (int k = 0; k < c.count; ++k) {
      const std::string what = std::to_string(c.count) + " parts, part " + std::to_string(k);
      ExpectSameSums(*alone[static_cast<std::size_t>(k)], *side[static_cast<std::size_t>(k)], what);
      if (k != c.off) {
        EXPECT_GT(side[static_cast<std::size_t>(k)]->WorkingTable()[1].n, 0) << what;
      }
    }
  }
}

TEST(ZonalStatistics, RunsOfPartsWithoutWeightsGiveTheSumsOfAddCellByCell) {
  // AddRunOfEach on rows without a weight row (no weight grid, or rows and columns beyond
  // it) against Add cell by cell: bit for bit, from fresh sums and from sums after a cell
  // of fractional weight (a count that is no longer whole, where adding a row's length at
  // once would round otherwise). Three parts side by side.
  const int nrows = 6, ncols = 40, kinds = 3;
  GridMatrix part(nrows - 2, ncols - 9);
  for (int i = 1; i <= part.nrows(); ++i)
    for (int j = 1; j <= part.ncols(); ++j) part[i][j] = 0.3 + 0.01 * ((i * j) % 50);
  std::vector<GridMatrix> values;
  for (int k = 0; k < kinds; ++k) {
    values.emplace_back(nrows, ncols);
    for (int i = 1; i <= nrows; ++i)
      for (int j = 1; j <= ncols; ++j)
        values.back()[i][j] = std::pow(10.0, (i * 31 + j * 17 + k * 5) % 17 - 8) * (1 + 0.1 * j);
  }
  ZoneTable table(2);
  table[1].zonenwert = 1;
  Harness h;
  const GridMatrix* const weight_grids[] = {nullptr, &part};
  for (const GridMatrix* weights : weight_grids) {
    for (const double start_weight : {0.0, 0.3, 1e17}) {
      const int rows = weights ? weights->nrows() : 0, cols = weights ? weights->ncols() : 0;
      std::vector<std::unique_ptr<zonalstatistic>> by_run, by_cell;
      for (int k = 0; k < kinds; ++k)
        for (auto* list : {&by_run, &by_cell}) {
          int error = 0;
          list->push_back(std::make_unique<zonalstatistic>(error, h.log, weights, rows, cols, table, 1, 2001, 6,
                                                           "w" + std::to_string(list->size()) + ".txt", "", 0,
                                                           std::vector<int>{0}));
          list->back()->BeginStep();
          if (start_weight > 0) list->back()->AddCellValue(1, 1, 1, 2.5, start_weight);
        }
      for (int i = 1; i <= nrows; ++i) {
        // Past the weight grid's last column, and rows below it.
        const int first = weights ? weights->ncols() + 1 + i % 3 : 1 + i % 3, last = ncols - i % 4;
        std::vector<zonalstatistic::ZonePart> parts;
        for (auto& s : by_run) parts.push_back(s->Part(1));
        zonalstatistic::ZonePart* on[kinds];
        const double* row_values[kinds];
        for (int k = 0; k < kinds; ++k) {
          on[k] = &parts[static_cast<std::size_t>(k)];
          row_values[k] = values[static_cast<std::size_t>(k)][i];
        }
        zonalstatistic::ZonePart::AddRunOfEach(on, kinds, i, first, last, row_values);
        for (auto& p : parts) p.Keep();
        for (int k = 0; k < kinds; ++k) {
          zonalstatistic::ZonePart p = by_cell[static_cast<std::size_t>(k)]->Part(1);
          for (int j = first; j <= last; ++j) p.Add(i, j, values[static_cast<std::size_t>(k)][i][j], 1.0);
          p.Keep();
        }
      }
      for (int k = 0; k < kinds; ++k) {
        const std::string what = std::string(weights ? "beyond the weight grid" : "no weight grid") +
                                 ", start weight " + std::to_string(start_weight) + ", part " + std::to_string(k);
        ExpectSameSums(*by_cell[static_cast<std::size_t>(k)], *by_run[static_cast<std::size_t>(k)], what);
        EXPECT_GT(by_run[static_cast<std::size_t>(k)]->WorkingTable()[1].n, 0) << what;
      }
    }
  }
}

namespace {

// A ragged basin with several zones, values over sixteen orders of magnitude (any other
// order of the additions shows in the last bits), weights some of which are at the
// threshold, and glacier shares 0, 1 and between: large enough for the parallel forms.
struct ManyZoneBasin {
  static constexpr int kRows = 160, kCols = 140, kZones = 5;
  RowRange rows{kRows + 1, RowSpan{1, kCols}};
  GridMatrix weights{kRows, kCols}, shares{kRows, kCols}, zone_codes{kRows, kCols}, bands{kRows, kCols};
  std::vector<GridMatrix> values;
  ZoneTable table{kZones + 1};
  ManyZoneBasin() {
    for (int i = 1; i <= kRows; ++i) rows[static_cast<std::size_t>(i)] = RowSpan{1 + i % 5, kCols - i % 7};
    for (int k = 0; k < 6; ++k) values.emplace_back(kRows, kCols);
    for (int i = 1; i <= kRows; ++i)
      for (int j = 1; j <= kCols; ++j) {
        for (int k = 0; k < 6; ++k)
          values[static_cast<std::size_t>(k)][i][j] =
              std::pow(10.0, (i * 31 + j * 17 + k * 5) % 17 - 8) * (1 + 0.1 * j);
        weights[i][j] = (i + j) % 9 == 0 ? -9999 : 0.3 + 0.01 * ((i * j) % 50);
        shares[i][j] = j % 5 == 0 ? 0.0 : (j % 7 == 0 ? 1.0 : 0.01 * ((i * j) % 97));
        // Zone codes 10, 20, ... with some nodata; a second zoning in bands, code 7 not
        // in its map's zones (index beyond the count: counted nowhere).
        zone_codes[i][j] = (i * 7 + j * 3) % 11 == 0 ? -9999 : 10.0 * (1 + Zone(i, j) % kZones);
        bands[i][j] = j % 13 == 0 ? -9999 : (j * 9 % kCols < 4 ? 7 : 1 + (i + j) / 60);
      }
    for (int k = 1; k <= kZones; ++k) table[static_cast<std::size_t>(k)].zonenwert = 10 * k;
  }
  static int Zone(int i, int j) { return (i / 9 + j / 13) % (kZones + 1); }
  // The zone index of a counted cell, 0..kZones, or -1.
  int ZoneOf(int i, int j) const {
    return zone_codes[i][j] == -9999 ? -1 : (Zone(i, j) == kZones ? 0 : 1 + Zone(i, j) % kZones);
  }
};

}  // namespace

TEST(ZonalStatistics, StatisticsStreamGivesTheSerialSumsAtAnyThreadCount) {
  // Three groups of statistics files, as a component feeds them: a plain grid; a grid
  // split into land and glacier parts, in a group with an off statistic; a group of
  // off statistics, which is never fed. The serial reference is the cell-by-cell pass
  // in row order; every file's sums must be its bits at 1, 3 and 8 threads, run again
  // and again (the stream keeps its results between runs).
  const ManyZoneBasin b;
  Harness h;
  const ZoneRuns runs(b.rows, b.kRows, b.kCols, b.kZones, [&](int i, int j) { return b.ZoneOf(i, j); });
  ASSERT_TRUE(ParallelWorthIt(runs.Cells()));
  auto make = [&](int statcode) {
    int error = 0;
    return std::make_unique<zonalstatistic>(error, h.log, &b.weights, b.kRows, b.kCols, b.table, b.kZones, statcode, 6,
                                            "s.txt", "", 0, std::vector<int>{0});
  };
  // Cell (i, j) of statistic k: its value(s) and weight(s), as add(v, w) calls.
  auto cell = [&](int k, int i, int j, auto&& add) {
    const double v = b.values[static_cast<std::size_t>(k)][i][j];
    if (k % 2 == 0) return add(v, 1.0);
    const double a = b.shares[i][j];
    if (a < 1.0) add(v, 1.0 - a);
    if (a > 0) add(0.0, a);
  };
  const int codes[] = {2001, 2001, 0, 2001, 0, 0};
  std::vector<std::unique_ptr<zonalstatistic>> serial;
  for (int k = 0; k < 6; ++k) {
    serial.push_back(make(codes[k]));
    serial.back()->BeginStep();
    for (int i = 1; i <= b.kRows; ++i)
      for (int j = b.rows[static_cast<std::size_t>(i)].first; j <= b.rows[static_cast<std::size_t>(i)].last; ++j)
        if (b.ZoneOf(i, j) >= 0)
          cell(k, i, j, [&](double v, double w) { serial.back()->AddCellValue(i, j, b.ZoneOf(i, j), v, w); });
  }
  for (int threads : {1, 3, 8}) {
    const ThreadCount thread_count(threads);
    std::vector<std::unique_ptr<zonalstatistic>> fed;
    for (int k = 0; k < 6; ++k) fed.push_back(make(codes[k]));
    const std::vector<ZoneStatisticsStream<>::Group> groups = {
        {fed[0].get(), fed[1].get()}, {fed[2].get(), fed[3].get()}, {fed[4].get(), fed[5].get()}};
    ZoneStatisticsStream<> stream;
    // Runs made at this thread count (on one thread with their list in row order) in the
    // first two rounds, those made before in the last two (zone after zone on one thread).
    const ZoneRuns own(b.rows, b.kRows, b.kCols, b.kZones, [&](int i, int j) { return b.ZoneOf(i, j); });
    for (int round = 0; round < 4; ++round) {
      for (auto& s : fed) s->BeginStep();
      std::vector<int> tasks(groups.size(), 0);
      stream.Run(round < 2 ? own : runs, groups, [&](int g, char&) {
#pragma omp atomic
        ++tasks[static_cast<std::size_t>(g)];
        return [&cell, g](zonalstatistic::ZonePart* parts, int row, int first, int last) {
          for (int p = 0; p < 2; ++p)
            parts[p].AddCells(row, first, last, [&](int j, auto&& add) { cell(2 * g + p, row, j, add); });
        };
      });
      // On one thread a task takes every zone of its group, the runs in row order.
      const int per_group = threads == 1 ? 1 : b.kZones + 1;
      EXPECT_EQ(tasks, (std::vector<int>{per_group, per_group, 0})) << threads;
      for (int k = 0; k < 6; ++k)
        ExpectSameSums(
            *serial[static_cast<std::size_t>(k)], *fed[static_cast<std::size_t>(k)],
            "file " + std::to_string(k) + ", " + std::to_string(threads) + " threads, round " + std::to_string(round));
    }
  }
}

TEST(ZonalStatistics, GridsByFileGiveTheSerialSumsAtAnyThreadCount) {
  // Statistics each of its own grid and zone grid, as the set-up's grids have them: two
  // zonings (one with a code whose zone index is beyond the statistic's zones), an off
  // statistic among them. Each file's sums are those of AddCellValue in row order.
  const ManyZoneBasin b;
  Harness h;
  ZoneCodeMap by_code(61, 0), by_band(8, 0);
  for (int k = 1; k <= b.kZones; ++k) by_code[static_cast<std::size_t>(10 * k)] = k;
  for (int k = 1; k <= 4; ++k) by_band[static_cast<std::size_t>(k)] = k;
  by_band[7] = b.kZones + 2;
  const GridMatrix* zones[] = {&b.zone_codes, &b.bands, &b.zone_codes, &b.bands, &b.bands};
  const ZoneCodeMap* maps[] = {&by_code, &by_band, &by_code, &by_band, &by_band};
  const int codes[] = {2001, 2001, 0, 1001, 2001};
  auto make = [&](int statcode) {
    int error = 0;
    return std::make_unique<zonalstatistic>(error, h.log, &b.weights, b.kRows, b.kCols, b.table, b.kZones, statcode, 6,
                                            "s.txt", "", 0, std::vector<int>{0});
  };
  std::vector<std::unique_ptr<zonalstatistic>> serial;
  for (int k = 0; k < 5; ++k) {
    serial.push_back(make(codes[k]));
    serial.back()->BeginStep();
    for (int i = 1; i <= b.kRows; ++i)
      for (int j = b.rows[static_cast<std::size_t>(i)].first; j <= b.rows[static_cast<std::size_t>(i)].last; ++j) {
        const double z = (*zones[k])[i][j];
        if (z != -9999)
          serial.back()->AddCellValue(i, j, ZoneIndexOf(*maps[k], z), b.values[static_cast<std::size_t>(k)][i][j], 1);
      }
  }
  EXPECT_GT(serial[1]->WorkingTable()[4].n, 0);
  ASSERT_TRUE(ParallelWorthIt(SpanCells(b.rows, b.kRows)));
  for (int threads : {1, 4}) {
    const ThreadCount thread_count(threads);
    std::vector<std::unique_ptr<zonalstatistic>> fed;
    std::vector<StatisticOfZonedGrid> list;
    for (int k = 0; k < 5; ++k) {
      fed.push_back(make(codes[k]));
      fed.back()->BeginStep();
      list.push_back({fed.back().get(), &b.values[static_cast<std::size_t>(k)], zones[k], maps[k]});
    }
    list.push_back({nullptr, nullptr, nullptr, nullptr});
    AddZonedGridsByFile(b.rows, b.kRows, b.kCols, -9999, list);
    for (int k = 0; k < 5; ++k)
      ExpectSameSums(*serial[static_cast<std::size_t>(k)], *fed[static_cast<std::size_t>(k)],
                     "file " + std::to_string(k) + ", " + std::to_string(threads) + " threads");
  }
}

TEST(WorkStream, CopierReceivesTheResultsInItemOrder) {
  // Items of very unequal size at 8 threads: the copier sees 0, 1, 2, ... and a sum it
  // forms across items is the serial one bit for bit; each thread's scratch is its own.
  const int items = 200;
  auto term = [](int k, int n) { return std::pow(10.0, (k * 7 + n) % 17 - 8) / (1 + n); };
  double serial = 0;
  for (int k = 0; k < items; ++k)
    for (int n = 0; n < 1 + (k % 13) * 50; ++n) serial += term(k, n);
  const ThreadCount thread_count(8);
  WorkStream<std::vector<int>, std::vector<double>> stream;
  for (int round = 0; round < 2; ++round) {
    std::vector<int> order;
    double sum = 0;
    bool scratch_shared = false;
    stream.Run(
        items, true,
        [&](int k, std::vector<int>& scratch, std::vector<double>& out) {
      scratch.assign(4, k);
      out.clear();
      for (int n = 0; n < 1 + (k % 13) * 50; ++n) out.push_back(term(k, n));
      for (int v : scratch)
        if (v != k) scratch_shared = true;
        },
        [&](int k, std::vector<double>& out) {
      order.push_back(k);
      for (double v : out) sum += v;
    },
        round == 0 ? 1 : 7);
    std::vector<int> expected(items);
    for (int k = 0; k < items; ++k) expected[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sum, serial);
    EXPECT_FALSE(scratch_shared);
  }
}

TEST(WorkStream, FewItemsKeepTheThreadsOfTheTeam) {
  // A stream of fewer items than threads between regions of the whole team: the team's
  // threads are the same ones before and after (a smaller team would make the runtime end
  // the threads it leaves out and start new ones for the next region, every step).
  const ThreadCount thread_count(8);
  const auto team = [] {
    std::vector<long> ids(8, 0);
#pragma omp parallel num_threads(8)
    ids[static_cast<std::size_t>(omp_get_thread_num())] = static_cast<long>(::gettid());
    return ids;
  };
  const std::vector<long> before = team();
  WorkStream<int, int> stream;
  for (int items : {2, 3, 1, 5}) {
    stream.Run(
        items, true, [](int k, int&, int& out) { out = k; }, [](int, int&) {});
    EXPECT_EQ(team(), before) << items << " items";
  }
}
