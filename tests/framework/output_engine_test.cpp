// The grid output engine driven through dates directly: file names of every write-code
// digit, sums, means, minima, maxima, vegetation-period means, masking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/model_object.h"
#include "framework/open_sums.h"
#include "framework/storage_content_file.h"
#include "framework/write_codes.h"
#include "test_support.h"

using namespace testing_support;

namespace {

TEST(OutputEngine, NamesOfEveryPattern) {
  struct Case {
    std::string base;
    OutputPattern pattern;
    bool mean;
    std::int64_t y, m, d, h;
    std::string expected;
  } cases[] = {
      {"tsoil.grd", OutputPattern::dated, false, 2014, 1, 1, 24, "tsoil_20140101.024"},
      {"runoff", OutputPattern::dated, false, 2014, 1, 1, 24, "runoff_20140101.024"},
      {"out/tsoil.grd", OutputPattern::month_sum, false, 2014, 5, 3, 24, "out/tsoil_1405.sum"},
      {"out/tsoil.grd", OutputPattern::month_sum, true, 2014, 5, 3, 24, "out/tsoil_1405.mit"},
      {"a/b.c/tsoil.x.grd", OutputPattern::run_sum, true, 0, 0, 0, 0, "a/b.c/tsoil.mit"},
      {"tsoil.grd", OutputPattern::year_sum, false, 2014, 12, 31, 24, "tsoil_1400.sum"},
      {"tsoil.grd", OutputPattern::day_sum, false, 2014, 5, 3, 24, "tsoil_1405.03s"},
      {"tsoil.grd", OutputPattern::day_sum, true, 2014, 5, 3, 24, "tsoil_1405.03m"},
      {"tsoil.grd", OutputPattern::minimum, false, 0, 0, 0, 0, "tsoil.min"},
      {"tsoil.grd", OutputPattern::maximum, false, 0, 0, 0, 0, "tsoil.max"},
      {"etr.grd", OutputPattern::vegper, true, 2014, 10, 1, 24, "etr_0014_vegper.mit"},
      {"etr.grd", OutputPattern::vegper, false, 2014, 10, 1, 24, "etr_0014_vegper.sum"},
      {"snowcover.stk", OutputPattern::dated_stack, false, 2014, 1, 2, 12, "snow20140102.012"},
      {"x.stk", OutputPattern::dated_stack, false, 2014, 1, 1, 24, "x20140101.024"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OutputName(c.base, c.pattern, c.mean, c.y, c.m, c.d, c.h), c.expected) << c.base;
  EXPECT_EQ(VegetationLayerText("etr_Layer_2.grd"), "2");
  EXPECT_EQ(VegetationLayerText("etr.grd"), "1");
}

TEST(OutputEngine, EndsOfSteps) {
  struct Case {
    std::int64_t h, d, m, y;
    double shift;
    bool day, month, year;
  } cases[] = {
      {24, 28, 2, 2015, 0, true, true, false},   // February of a common year
      {24, 28, 2, 2016, 0, true, false, false},  // leap year: not yet the month end
      {24, 29, 2, 2016, 0, true, true, false},    {24, 29, 2, 2000, 0, true, true, false},  // divisible by 400
      {24, 28, 2, 1900, 0, true, true, false},                                              // divisible by 100 only
      {0, 31, 12, 2016, 1440, true, true, true},                                            // stamp at the step start
      {12, 31, 12, 2016, 0, false, false, false}, {23, 30, 4, 2016, 60, true, true, false},
  };
  for (const Case& c : cases) {
    const StepEnds e = EndsOfStep(c.h, c.d, c.m, c.y, c.shift, DateCode(2100, 1, 1, 0));
    EXPECT_EQ(e.day, c.day) << c.d << "." << c.m << "." << c.y;
    EXPECT_EQ(e.month, c.month) << c.d << "." << c.m << "." << c.y;
    EXPECT_EQ(e.year, c.year) << c.d << "." << c.m << "." << c.y;
    EXPECT_FALSE(e.at_or_after_stop);
  }
  EXPECT_TRUE(EndsOfStep(24, 1, 1, 2017, 0, DateCode(2017, 1, 1, 24)).at_or_after_stop);
  EXPECT_FALSE(EndsOfStep(23, 1, 1, 2017, 0, DateCode(2017, 1, 1, 24)).at_or_after_stop);
}

// A model object of 2 x 3 cells. Zone grid: row 1 = 1, nodata, 1 (span 1..3);
// row 2 = 1, 1, nodata (span 1..2), so (1,2) is inside a span but no zone cell and
// (2,3) lies outside every span.
struct EngineRig {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  RowRange rows{RowSpan{}, RowSpan{1, 3}, RowSpan{1, 2}};
  GridMatrix zone{2, 3};
  modelobject m{log, "none.ctl", true, false, "", dir.path().string() + "/", nullptr};
  std::vector<std::unique_ptr<GridMatrix>> grids;
  int next_slot = 2;

  EngineRig() {
    m.Context().geometry = GridGeometry{3, 2, 0, 0, 1000, -9999};
    m.Context().pool = &pool;
    m.Context().row_range = &rows;
    zone.Fill(1);
    zone[1][2] = -9999;
    zone[2][3] = -9999;
    m.RegisterGrid(1, "zones.asc", &zone, nullptr, 1, "zonegrid", 0);
  }
  int Add(const std::string& file, const std::string& variable, int writecode, double fill = 0) {
    grids.push_back(std::make_unique<GridMatrix>(2, 3));
    grids.back()->Fill(fill);
    m.RegisterGrid(next_slot, file, grids.back().get(), nullptr, 1, variable, writecode);
    return next_slot++;
  }
  std::string Read(const std::string& name) const { return ReadText(dir / name); }
  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string n = e.path().filename().string();
      if (n != "diag.xml") out.insert(n);
    }
    return out;
  }
};

std::string Ascii(const std::string& row1, const std::string& row2) {
  return "ncols\t3\nnrows\t2\nxllcorner\t0\nyllcorner\t0\ncellsize\t1000\nnodata_value\t-9999\n" + row1 + "\n" + row2 +
         "\n";
}

TEST(OutputEngine, WriteCodesThroughMonthYearAndStop) {
  EngineRig rig;
  rig.m.SetStopTime(2017, 1, 1, 24);
  struct Step {
    std::int64_t h, d, m, y;
    double value;
  } steps[] = {
      {24, 28, 2, 2015, 3},   // day and month end
      {24, 28, 2, 2016, 1},   // day end only (leap year)
      {24, 29, 2, 2016, 4},   // day and month end
      {12, 31, 12, 2016, 1},  // no end
      {24, 31, 12, 2016, 5},  // day, month and year end
      {24, 1, 1, 2017, 9},    // day end and the stop date
  };
  const int codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 50, 20, 60, 30, 70, 40, 80, 300};
  std::vector<int> slots;
  for (int c : codes) slots.push_back(rig.Add("g" + std::to_string(c) + ".asc", "v" + std::to_string(c), c));
  const int off = rig.Add("off.asc", "off", 0);
  // writecode 8 is written at registration already.
  EXPECT_EQ(rig.Read("g8.asc.filled"), Ascii("0\t0\t0", "0\t0\t0"));

  for (const Step& s : steps) {
    rig.m.SetStep(StepDate{s.h, s.d, s.m, s.y});
    for (int slot : slots) {
      rig.pool[slot].data->Fill(s.value);
      rig.m.WriteOutputGrid(slot);
    }
    rig.m.WriteOutputGrid(off);
  }
  EXPECT_EQ(rig.pool[off].step_counter, 0);

  const std::set<std::string> expected_files = {
      "g1.asc",          "g2_20150228.024", "g2_20160228.024", "g2_20160229.024", "g2_20161231.012", "g2_20161231.024",
      "g2_20170101.024", "g3.asc",          "g4.asc",          "g5_20150228.024", "g5_20160228.024", "g5_20160229.024",
      "g5_20161231.024", "g5_20170101.024", "g6_20150228.024", "g6_20160229.024", "g6_20161231.024", "g7_20161231.024",
      "g8.asc.filled",   "g10.sum",         "g50.mit",         "g20_1600.sum",    "g60_1600.mit",    "g30_1502.sum",
      "g30_1602.sum",    "g30_1612.sum",    "g70_1502.mit",    "g70_1602.mit",    "g70_1612.mit",    "g40_1502.28s",
      "g40_1602.28s",    "g40_1602.29s",    "g40_1612.31s",    "g40_1701.01s",    "g80_1502.28m",    "g80_1602.28m",
      "g80_1602.29m",    "g80_1612.31m",    "g80_1701.01m",    "g300.min",        "g300.max",
  };
  EXPECT_EQ(rig.Files(), expected_files);

  // The grid itself is written as it is; accumulated grids are masked outside the zone area.
  EXPECT_EQ(rig.Read("g1.asc"), Ascii("9\t9\t9", "9\t9\t9"));
  EXPECT_EQ(rig.Read("g2_20161231.012"), Ascii("1\t1\t1", "1\t1\t1"));
  EXPECT_EQ(rig.Read("g4.asc"), Ascii("9\t9\t9", "9\t9\t9"));
  struct Sum {
    const char* file;
    const char* v;
  } sums[] = {
      {"g10.sum", "23"},       {"g50.mit", "3.83333"},   // 23 over 6 calls
      {"g20_1600.sum", "14"},  {"g60_1600.mit", "2.8"},  // steps 1 to 5
      {"g30_1502.sum", "3"},   {"g30_1602.sum", "5"},   {"g30_1612.sum", "6"}, {"g70_1502.mit", "3"},
      {"g70_1602.mit", "2.5"}, {"g70_1612.mit", "3"},   {"g40_1602.29s", "4"}, {"g40_1612.31s", "6"},
      {"g40_1701.01s", "9"},   {"g80_1612.31m", "3"},   {"g80_1701.01m", "9"},
  };
  for (const Sum& s : sums) {
    const std::string v = s.v;
    EXPECT_EQ(rig.Read(s.file), Ascii(v + "\t-9999\t" + v, v + "\t" + v + "\t-9999")) << s.file;
  }
  // Minimum and maximum: nodata at the non-zone cell of a span, the allocated 0 outside.
  EXPECT_EQ(rig.Read("g300.min"), Ascii("1\t-9999\t1", "1\t1\t0"));
  EXPECT_EQ(rig.Read("g300.max"), Ascii("9\t-9999\t9", "9\t9\t0"));
}

TEST(OutputEngine, VegetationPeriodMeanWithoutDaysIsMissing) {
  EngineRig rig;
  rig.m.SetStopTime(2100, 1, 1, 24);
  const int start = rig.Add("vs.asc", "VegetationStart2", 0, 0);
  const int stop = rig.Add("ve.asc", "VegetationStop2", 0, 0);
  const int duration = rig.Add("vd.asc", "VegetationDuration2", 0, 2);
  (*rig.pool[duration].data)[1][3] = 0;  // no vegetation days
  (*rig.pool[start].data)[2][2] = -1;    // before its period: not summed
  (*rig.pool[stop].data)[2][1] = 1;      // after its period: not summed
  const int etr = rig.Add("etr_Layer_2.asc", "etr2", 2000);
  double values[] = {3, 1, 4};
  for (int k = 0; k < 3; ++k) {
    rig.m.SetStep(StepDate{24, 1 + k, 10, 2014});
    rig.pool[etr].data->Fill(values[k]);
    if (k == 1) (*rig.pool[etr].data)[1][1] = -9999;  // nodata is skipped by the sum
    if (k == 2) rig.pool[etr].write_vegetation_period = rig.pool[etr].reset_vegetation_period = 1;
    rig.m.WriteOutputGrid(etr);
  }
  // (1,1): (3 + 4) / 2; (1,3): no days, -9999 and never NaN; (2,1), (2,2): outside
  // their periods, 0 / 2.
  EXPECT_EQ(rig.Read("etr_Layer_2_0014_vegper.mit"), Ascii("3.5\t0\t-9999", "0\t0\t-9999"));
  EXPECT_EQ(rig.pool[etr].write_vegetation_period, 0);
  EXPECT_EQ(rig.pool[etr].reset_vegetation_period, 0);
  EXPECT_EQ((*rig.pool[etr].vegper_grid)[1][2], -9999);  // the reset marks non-zone cells
  EXPECT_EQ((*rig.pool[etr].vegper_grid)[1][1], 0);

  // Without its vegetation grids the engine stops the run with 33.
  const int lonely = rig.Add("x.asc", "x", 1000);
  try {
    rig.m.WriteOutputGrid(lonely);
    ADD_FAILURE() << "no code thrown";
  } catch (int code) {
    EXPECT_EQ(code, 33);
  }
}

// The sums a run's end leaves open go into the state, and a warm start goes on with them:
// hourly steps cut at noon, with a day mean, a month sum and a vegetation-period mean
// open at the cut, write the files of the run made at once.
TEST(OutputEngine, OpenSumsCarriedOverACutGiveTheFilesOfTheRunMadeAtOnce) {
  struct Rig : EngineRig {
    int day, month, vegetation;
    Rig() {
      m.SetStopTime(2100, 1, 1, 24);
      day = Add("d.asc", "d", 80);
      month = Add("m.asc", "m", 30);
      Add("vs.asc", "VegetationStart2", 0, 0);
      Add("ve.asc", "VegetationStop2", 0, 0);
      Add("vd.asc", "VegetationDuration2", 0, 30);
      vegetation = Add("etr_Layer_2.asc", "etr2", 2000);
    }
    // Hours `from` to `to` (counted from 1 at 1 h on 30 October 2014).
    void Run(int from, int to) {
      for (int k = from; k <= to; ++k) {
        const StepDate date{1 + (k - 1) % 24, 30 + (k - 1) / 24, 10, 2014};
        m.SetStep(date);
        StateFiles::NoteStep(date);
        for (int slot : {day, month, vegetation}) {
          pool[slot].data->Fill(0.1 * k + slot);
          (*pool[slot].data)[2][1] = 1.0 / k;
        }
        if (k == 48) pool[vegetation].write_vegetation_period = pool[vegetation].reset_vegetation_period = 1;
        for (int slot : {day, month, vegetation}) m.WriteOutputGrid(slot);
      }
    }
  };
  const char* const files[] = {"d_1410.30m", "d_1410.31m", "m_1410.sum", "etr_Layer_2_0014_vegper.mit"};
  Rig whole, before, after;
  whole.Run(1, 48);
  before.Run(1, 36);
  open_sums::Write(before.m, before.pool, "storage.txt", 1);
  after.m.Context().input_directory = before.dir.path().string() + "/";
  open_sums::Read(after.m, after.pool, "storage.txt", 1, StepDate{13, 31, 10, 2014});
  after.Run(37, 48);
  EXPECT_EQ(before.Read("d_1410.30m"), whole.Read("d_1410.30m"));
  for (const char* f : files) {
    EXPECT_FALSE(whole.Read(f).empty()) << f;
    if (std::string(f) != "d_1410.30m") {
      EXPECT_EQ(after.Read(f), whole.Read(f)) << f;
    }
  }
  EXPECT_EQ(after.console.str().find("WARNING"), std::string::npos) << after.console.str();
}

TEST(OutputEngine, StacksByUnitsDigit) {
  EngineRig rig;
  rig.m.SetStopTime(2100, 1, 1, 24);
  GridStack snow(2, 3, 2), plain(2, 3, 2);
  rig.m.RegisterGrid(5, "snowcover.stk", &rig.zone, &snow, 2, "snow", 2);
  rig.m.RegisterGrid(6, "plain.stk", &rig.zone, &plain, 2, "plain", 4);
  rig.m.SetStep(StepDate{12, 2, 1, 2014});
  rig.m.WriteOutputStack(5);
  rig.m.WriteOutputStack(6);  // not a day end
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "snow20140102.012"));
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "plain.stk"));
  rig.m.SetStep(StepDate{24, 2, 1, 2014});
  rig.m.WriteOutputStack(6);
  // 12 header floats, then 3 values per cell.
  EXPECT_EQ(std::filesystem::file_size(rig.dir / "plain.stk"), 48u + 4u * 6 * 3);
}

}  // namespace

namespace {

// Cells of another process are no zone cells of this one.
TEST(OutputEngine, CellsOfAnotherProcessAreMasked) {
  EngineRig rig;
  rig.m.SetStopTime(2014, 1, 1, 24);
  const int regions = rig.Add("mpi.asc", "MPIRegions", 0, 0);
  (*rig.pool[regions].data)[2][1] = 1;
  const int g = rig.Add("rain.asc", "rain", 10, 2);
  rig.m.SetStep(StepDate{24, 1, 1, 2014});
  rig.m.WriteOutputGrid(g);
  EXPECT_EQ(rig.Read("rain.sum"), Ascii("2\t-9999\t2", "-9999\t2\t-9999"));
  // Without the process test every valid zone cell counts.
  rig.pool[g].sum_grid->Fill(0);
  rig.m.WriteOutputGrid(g, false);
  EXPECT_EQ(rig.Read("rain.sum"), Ascii("2\t-9999\t2", "2\t2\t-9999"));
}

}  // namespace

namespace {

// The sums, minima and maxima of grids accumulated ahead of their calls (AccumulateAhead)
// or inside the loop that computes them (RowSums) are those of the plain call, bit for
// bit: run sums, means, day sums restarted at every day end and ranges, with a cell of
// another process, a non-zone cell of a span, nodata values (added), a negative zero and
// values whose sums round.
TEST(OutputEngine, SumsAheadOrInTheLoopAreThoseOfTheCall) {
  enum class Way { kCall, kAhead, kRows };
  const int codes[] = {10, 50, 40, 315, 15};
  const double values[] = {0.1, 1e16, -0.0, -9999, 3.3, 1e-300, 0.7, -2.25, 1.0 / 3};
  const StepDate steps[] = {{22, 1, 1, 2014}, {23, 1, 1, 2014}, {24, 1, 1, 2014}, {1, 2, 1, 2014}, {24, 2, 1, 2014}};
  struct Run {
    EngineRig rig;
    std::vector<int> slots;
  };
  auto run = [&](Way way, Run& r) {
    r.rig.m.SetStopTime(2014, 1, 2, 24);
    const int regions = r.rig.Add("mpi.asc", "MPIRegions", 0, 0);
    (*r.rig.pool[regions].data)[2][1] = 1;
    for (int c : codes) r.slots.push_back(r.rig.Add("g" + std::to_string(c) + ".asc", "v" + std::to_string(c), c));
    int k = 0;
    for (const StepDate& date : steps) {
      r.rig.m.SetStep(date);
      for (int slot : r.slots) {
        GridMatrix& g = *r.rig.pool[slot].data;
        for (int i = 1; i <= 2; ++i)
          for (int j = 1; j <= 3; ++j) g[i][j] = values[static_cast<std::size_t>(k++) % std::size(values)];
      }
      GridOutputEngine& engine = r.rig.m.OutputEngine();
      if (way == Way::kAhead) {
        engine.AccumulateAhead(r.slots);
        engine.AccumulateAhead(r.slots);  // done already: nothing is added twice
      } else if (way == Way::kRows) {
        GridOutputEngine::RowSums sums(engine, r.slots);
        sums.AddRow(0);  // no row of the grids
        sums.AddRow(2);  // row 1 is left for Close, as by a loop that skips it
        sums.AddRow(3);
        sums.Close();
        engine.AccumulateAhead(r.slots);  // the ranges; the sums are done
      }
      for (int slot : r.slots) r.rig.m.WriteOutputGrid(slot);
    }
  };
  Run plain, ahead, rows;
  run(Way::kCall, plain);
  run(Way::kAhead, ahead);
  run(Way::kRows, rows);
  auto same_bits = [&](const SpanGrid* a, const SpanGrid* b, const std::string& what) {
    ASSERT_EQ(a == nullptr, b == nullptr) << what;
    if (!a) return;
    for (int i = 1; i <= 2; ++i)
      for (int j = plain.rig.rows[static_cast<std::size_t>(i)].first;
           j <= plain.rig.rows[static_cast<std::size_t>(i)].last; ++j)
        EXPECT_EQ(std::memcmp(&(*a)[i][j], &(*b)[i][j], sizeof(double)), 0)
            << what << " (" << i << "," << j << "): " << (*a)[i][j] << " against " << (*b)[i][j];
  };
  for (const Run* r : {&ahead, &rows}) {
    for (std::size_t k = 0; k < plain.slots.size(); ++k) {
      const GridSlot& p = plain.rig.pool[plain.slots[k]];
      const GridSlot& s = r->rig.pool[r->slots[k]];
      const std::string what = "writecode " + std::to_string(codes[k]) + (r == &ahead ? " ahead" : " in the loop");
      same_bits(p.sum_grid.get(), s.sum_grid.get(), what + " sum");
      same_bits(p.min_grid.get(), s.min_grid.get(), what + " minimum");
      same_bits(p.max_grid.get(), s.max_grid.get(), what + " maximum");
      EXPECT_EQ(p.step_counter, s.step_counter) << what;
    }
    EXPECT_EQ(r->rig.Files(), plain.rig.Files());
    for (const std::string& f : plain.rig.Files()) EXPECT_EQ(r->rig.Read(f), plain.rig.Read(f)) << f;
  }
  // The day sums restarted at the day end of the 1st; what they hold is the 2nd's.
  EXPECT_TRUE(plain.rig.Files().count("g40_1401.01s") && plain.rig.Files().count("g40_1401.02s"));
}

}  // namespace

namespace {

// A row pass runs its bodies on each row in the order they were added, and a body's run
// sums take the row before the bodies after it change it: the sum of a grid that a later
// body overwrites holds what its own body made, and the later body reads it as made.
TEST(OutputEngine, ARowPassSumsEachBodysGridsBeforeTheNextBodyChangesThem) {
  EngineRig rig;
  rig.m.SetStopTime(2014, 1, 1, 24);
  const int made = rig.Add("made.asc", "made", 10);
  const int next = rig.Add("next.asc", "next", 10);
  GridMatrix& a = *rig.pool[made].data;
  GridMatrix& b = *rig.pool[next].data;
  rig.m.SetStep(StepDate{24, 1, 1, 2014});
  RowPass pass;
  pass.Add(
      [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) a[i][j] = 10 * i + j;
      },
      rig.m.OutputEngine(), {made});
  pass.Add(
      [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      b[i][j] = a[i][j] + 0.5;
      a[i][j] = -1;
    }
      },
      rig.m.OutputEngine(), {next});
  ErrorLatch latch;
  pass.Run(rig.log, rig.rows, 2, 3, latch);
  rig.m.WriteOutputGrid(made);
  rig.m.WriteOutputGrid(next);
  EXPECT_EQ(rig.Read("made.sum"), Ascii("11\t-9999\t13", "21\t22\t-9999"));
  EXPECT_EQ(rig.Read("next.sum"), Ascii("11.5\t-9999\t13.5", "21.5\t22.5\t-9999"));
}

}  // namespace

namespace {

// Rows that add only zeros (of either sign) leave the sums untouched: the sums and files
// are those of the plain addition, each zone cell adding its value and every other cell
// of a span nodata. Among the steps: a first one of zeros only (the non-zone cell of a
// span is still the allocated 0 and must turn nodata), rows of zeros beside a model's
// nodata on the non-zone cell, and zeros after the day sums and means have been
// written and started anew.
TEST(OutputEngine, RowsOfZerosGiveTheSumsOfThePlainAddition) {
  const double z = -0.0, nd = -9999;
  struct Step {
    StepDate date;
    double v[2][3];
  } const steps[] = {
      {{1, 1, 1, 2014}, {{0, 0, z}, {z, 0, 0}}},        {{2, 1, 1, 2014}, {{0, nd, 0}, {0.5, z, 7}}},
      {{24, 1, 1, 2014}, {{1e-300, nd, 0}, {0, 0, 3}}}, {{1, 2, 1, 2014}, {{z, 0, 0}, {0, z, 0}}},
      {{23, 2, 1, 2014}, {{0, 4, 0}, {z, 0, 0}}},       {{24, 2, 1, 2014}, {{z, 5, 0.25}, {-2.25, 0, 0}}},
  };
  const int codes[] = {10, 50, 40, 80};
  EngineRig rig;
  rig.m.SetStopTime(2014, 1, 2, 24);
  std::vector<int> slots;
  for (int c : codes) slots.push_back(rig.Add("g" + std::to_string(c) + ".asc", "v" + std::to_string(c), c));
  // The plain addition over the spans (row 1: columns 1..3, row 2: 1..2), by write code.
  const bool zone[2][3] = {{true, false, true}, {true, true, false}};
  const int last[2] = {3, 2};
  double plain[4][2][3] = {};
  for (const Step& s : steps) {
    rig.m.SetStep(s.date);
    const bool day_end = s.date.hour == 24;
    for (std::size_t k = 0; k < std::size(codes); ++k) {
      GridMatrix& g = *rig.pool[slots[k]].data;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) g[i + 1][j + 1] = s.v[i][j];
      rig.m.WriteOutputGrid(slots[k]);
      const bool daily = codes[k] == 40 || codes[k] == 80, mean = codes[k] == 50 || codes[k] == 80;
      const bool due = day_end && (daily || s.date.day == 2);  // the day sums, or the run's at its stop
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < last[i]; ++j) {
          double& p = plain[k][i][j];
          p = zone[i][j] ? p + s.v[i][j] : nd;
          if (due && zone[i][j]) p = 0.0;  // written (a mean divided first), then started anew
        }
      const SpanGrid& sums = *rig.pool[slots[k]].sum_grid;
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < last[i]; ++j)
          EXPECT_EQ(std::memcmp(&sums[i + 1][j + 1], &plain[k][i][j], sizeof(double)), 0)
              << "writecode " << codes[k] << " at " << s.date.hour << "h of the " << s.date.day << ", cell (" << i + 1
              << "," << j + 1 << "): " << sums[i + 1][j + 1] << " against " << plain[k][i][j]
              << (mean ? " (mean)" : "");
    }
  }
  // The files as the plain addition gives them.
  EXPECT_EQ(rig.Read("g40_1401.01s"), Ascii("1e-300\t-9999\t0", "0.5\t0\t-9999"));
  EXPECT_EQ(rig.Read("g40_1401.02s"), Ascii("0\t-9999\t0.25", "-2.25\t0\t-9999"));
  EXPECT_EQ(rig.Read("g80_1401.02m"), Ascii("0\t-9999\t0.0833333", "-0.75\t0\t-9999"));
  EXPECT_EQ(rig.Read("g10.sum"), Ascii("1e-300\t-9999\t0.25", "-1.75\t0\t-9999"));
  EXPECT_EQ(rig.Read("g50.mit"), Ascii("1.66667e-301\t-9999\t0.0416667", "-0.291667\t0\t-9999"));
}

}  // namespace

namespace {

// The engine keeps by row whether every cell of its span is a zone cell of the call, and
// then adds without the zone test. The flags follow the spans and the process test: a
// span widened over a non-zone cell, a call with and one without the process test, and
// a process grid given later, each give the sums of the plain addition.
TEST(OutputEngine, FullRowsFollowTheSpansAndTheProcessTest) {
  EngineRig rig;
  rig.m.SetStopTime(2014, 1, 2, 24);
  const int g = rig.Add("rain.asc", "rain", 10, 1);
  rig.m.SetStep(StepDate{1, 1, 1, 2014});
  rig.m.WriteOutputGrid(g);  // row 2 (columns 1..2) is full
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][1], 1);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][2], 1);
  rig.rows[2] = RowSpan{1, 3};  // now over (2,3), no zone cell
  rig.m.SetStep(StepDate{2, 1, 1, 2014});
  rig.m.WriteOutputGrid(g);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][3], -9999);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][2], 2);
  rig.rows[2] = RowSpan{1, 2};
  const int regions = rig.Add("mpi.asc", "MPIRegions", 0, 0);
  (*rig.pool[regions].data)[2][1] = 1;  // another process's cell
  rig.m.SetStep(StepDate{3, 1, 1, 2014});
  rig.m.WriteOutputGrid(g);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][1], -9999);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][2], 3);
  rig.m.SetStep(StepDate{4, 1, 1, 2014});
  rig.pool[g].sum_grid->Fill(0);
  rig.m.WriteOutputGrid(g, false);  // without the process test the row is full again
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][1], 1);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][2], 1);
  rig.m.WriteOutputGrid(g);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][1], -9999);
  EXPECT_EQ((*rig.pool[g].sum_grid)[2][2], 2);
}

// Rows with cells outside the zone area, the gaps longer and shorter than a block of
// eight, at a row's start, inside and at its end, and a row without any zone cell: a
// single value not zero anywhere (in a gap too) among zeros of either sign, and the sums
// started anew over the gaps, give the sums of the plain addition bit for bit (a zone
// cell adds its value, a gap cell is nodata).
TEST(OutputEngine, ZerosOfRowsWithGapsGiveThePlainSums) {
  constexpr int kCols = 27, kRows = 4;
  const double nd = -9999;
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  RowRange rows{RowSpan{}, RowSpan{1, kCols}, RowSpan{1, kCols - 1}, RowSpan{3, kCols - 2}, RowSpan{1, kCols}};
  GridMatrix zone{kRows, kCols}, g{kRows, kCols};
  zone.Fill(1);
  for (int j = 1; j <= 9; ++j) zone[1][j] = nd;  // row 1: gaps 1..9 and 21
  zone[1][21] = nd;
  for (int j = 9; j <= 17; ++j) zone[2][j] = nd;  // row 2: gap 9..17, the span's end a zone cell
  zone[3][12] = nd;                               // row 3: gap 12, and 25 at the span's end
  zone[3][25] = nd;
  for (int j = 1; j <= kCols; ++j) zone[4][j] = nd;  // row 4: no zone cell
  modelobject m{log, "none.ctl", true, false, "", dir.path().string() + "/", nullptr};
  m.Context().geometry = GridGeometry{kCols, kRows, 0, 0, 1000, nd};
  m.Context().pool = &pool;
  m.Context().row_range = &rows;
  m.RegisterGrid(1, "zones.asc", &zone, nullptr, 1, "zonegrid", 0);
  m.RegisterGrid(2, "g.asc", &g, nullptr, 1, "g", 10);
  m.SetStopTime(2014, 1, 2, 24);
  const double odd[] = {5e-324, -9999, std::nan(""), 2.5};
  double plain[kRows + 1][kCols + 1] = {};
  int step = 0;
  for (int col = 1; col <= kCols + 1; ++col)
    for (double v : odd) {
      m.SetStep(StepDate{1 + step % 23, 1, 1, 2014});
      for (int i = 1; i <= kRows; ++i)
        for (int j = 1; j <= kCols; ++j) g[i][j] = (i + j + step) % 2 ? 0.0 : -0.0;
      if (col <= kCols)
        for (int i = 1; i <= kRows; ++i) g[i][(col + 5 * i) % kCols + 1] = v;  // past the rows: zeros only
      if (step % 9 == 4) {  // started anew: the gaps hold 0, not nodata
        pool[2].sum_grid->Fill(0);
        for (auto& row : plain)
          for (double& p : row) p = 0;
      }
      m.WriteOutputGrid(2);
      ++step;
      for (int i = 1; i <= kRows; ++i)
        for (int j = rows[static_cast<std::size_t>(i)].first; j <= rows[static_cast<std::size_t>(i)].last; ++j) {
          plain[i][j] = zone[i][j] != nd ? plain[i][j] + g[i][j] : nd;
          EXPECT_EQ(std::memcmp(&(*pool[2].sum_grid)[i][j], &plain[i][j], sizeof(double)), 0)
              << "step " << step << ", cell (" << i << "," << j << "): " << (*pool[2].sum_grid)[i][j] << " against "
              << plain[i][j];
        }
    }
}

// Full rows longer than a block of eight: a single value not zero (the smallest
// subnormal, a negative zero's neighbour, nodata, a NaN) anywhere in a row of zeros of
// either sign, and rows of zeros only, give the sums of the plain addition bit for bit.
TEST(OutputEngine, ZerosOfLongFullRowsGiveThePlainSums) {
  constexpr int kCols = 21;
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  RowRange rows{RowSpan{}, RowSpan{1, kCols}, RowSpan{2, kCols - 1}};
  GridMatrix zone{2, kCols}, g{2, kCols};
  zone.Fill(1);
  modelobject m{log, "none.ctl", true, false, "", dir.path().string() + "/", nullptr};
  m.Context().geometry = GridGeometry{kCols, 2, 0, 0, 1000, -9999};
  m.Context().pool = &pool;
  m.Context().row_range = &rows;
  m.RegisterGrid(1, "zones.asc", &zone, nullptr, 1, "zonegrid", 0);
  m.RegisterGrid(2, "g.asc", &g, nullptr, 1, "g", 10);
  m.SetStopTime(2014, 1, 2, 24);
  const double odd[] = {5e-324, -5e-324, -9999, std::nan(""), 2.5, -0.0};
  double plain[2][kCols + 1] = {};
  int step = 0;
  for (int col = 1; col <= kCols + 1; ++col)
    for (double v : odd) {
      m.SetStep(StepDate{1 + step % 23, 1, 1, 2014});
      for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= kCols; ++j) g[i][j] = (i + j + step) % 2 ? 0.0 : -0.0;
      if (col <= kCols) g[1][col] = v;  // past the row: zeros only
      if (col <= kCols) g[2][kCols + 1 - col] = v;
      m.WriteOutputGrid(2);
      ++step;
      for (int i = 1; i <= 2; ++i)
        for (int j = rows[static_cast<std::size_t>(i)].first; j <= rows[static_cast<std::size_t>(i)].last; ++j) {
          plain[i - 1][j] += g[i][j];
          EXPECT_EQ(std::memcmp(&(*pool[2].sum_grid)[i][j], &plain[i - 1][j], sizeof(double)), 0)
              << "step " << step << ", cell (" << i << "," << j << "): " << (*pool[2].sum_grid)[i][j] << " against "
              << plain[i - 1][j];
        }
    }
}

}  // namespace

namespace {

// Sums added before their call (ahead, in the loop that makes the grid, or by the loop
// that forms a step's parts) stand for the grid as it was when they closed. Where the
// output tasks are checked, a grid changed between them and its call ends the run there,
// naming the grid and what added it; a change outside the zone is none of theirs, and a
// loop that says its grids change again leaves their sums to the calls.
enum class SummedBy { kAhead, kRowSums, kPartSums, kRowSumsLeftToTheCall };

// The run sum of v10 over one step: the grid 1 (zone cells: 1,1 1,3 2,1 2,2), summed the
// given way, then `change` before the call; what the sum holds at (1,1) after the call.
double SumOfAChangedGrid(SummedBy by, const std::function<void(GridMatrix&)>& change) {
  EngineRig rig;
  rig.m.SetStopTime(2014, 1, 2, 24);
  rig.m.SetStep(StepDate{1, 1, 1, 2014});
  const int slot = rig.Add("g10.asc", "v10", 10, 1.0);
  GridMatrix& g = *rig.pool[slot].data;
  GridOutputEngine& engine = rig.m.OutputEngine();
  using AfterTheLoop = GridOutputEngine::RowSums::AfterTheLoop;
  if (by == SummedBy::kAhead) {
    engine.AccumulateAhead(std::vector<int>{slot});
    change(g);
    rig.m.WriteOutputGrid(slot);
  } else if (by == SummedBy::kPartSums) {
    GridOutputEngine::PartSums parts(engine, slot);
    EXPECT_FALSE(parts.empty());
    parts.AddRow(1, g[1]);
    parts.RowDone(1);
    parts.Close(1);  // row 2 from the grid
    change(g);
    parts.Part(10, true);
  } else {
    GridOutputEngine::RowSums sums(
        engine, {slot}, by == SummedBy::kRowSums ? AfterTheLoop::kFinal : AfterTheLoop::kChangedBeforeTheWrite);
    EXPECT_EQ(sums.empty(), by != SummedBy::kRowSums);
    sums.AddRow(2);
    sums.Close();  // row 1 here
    change(g);
    rig.m.WriteOutputGrid(slot);
  }
  return (*rig.pool[slot].sum_grid)[1][1];
}

TEST(OutputEngineDeathTest, AGridChangedBetweenItsSumsAndItsCallEndsTheCheckedRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    SummedBy by;
    const char* what;
  } cases[] = {{SummedBy::kAhead, "AccumulateAhead"},
               {SummedBy::kRowSums, "the loop that made it \\(RowSums\\)"},
               {SummedBy::kPartSums, "the loop that made its parts \\(PartSums\\)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          setenv("QUILM_CHECK_OUTPUT_TASKS", "1", 1);
          SumOfAChangedGrid(c.by, [](GridMatrix& g) { g[2][2] = 5; });
        },
        std::string("the grid v10 \\(g10.asc\\) of .* changed after ") + c.what +
            " added it to its accumulators, before its output call");
  }
  setenv("QUILM_CHECK_OUTPUT_TASKS", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A cell outside the zone: the sum is the grid's as it was.
    EXPECT_EQ(SumOfAChangedGrid(c.by, [](GridMatrix& g) { g[1][2] = 5; }), 1.0);
  }
  // Left to the call, the sum takes the grid as the call finds it.
  EXPECT_EQ(SumOfAChangedGrid(SummedBy::kRowSumsLeftToTheCall, [](GridMatrix& g) { g[1][1] = 5; }), 5.0);
  unsetenv("QUILM_CHECK_OUTPUT_TASKS");
}

}  // namespace
