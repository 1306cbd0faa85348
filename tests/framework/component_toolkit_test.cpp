// The frame of every process model: grids a component requires and provides, layered
// names, and loops over the domain rows that never throw from inside a parallel region.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "framework/cell_loop.h"
#include "framework/zone_runs.h"
#include "framework/grid_pool.h"
#include "framework/layered_name.h"
#include "framework/step_timers.h"
#include "framework/teilmod.h"
#include "submodel_harness.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A 3 x 4 grid whose second row spans columns 2..3 and whose third row is empty.
struct Rig {
  SubModelHarness h{3, 4, "[test_model]\n1\n60\n", 100};
  GridMatrix& zone = h.Zones();
  GridMatrix& dem = h.Elevation();
  RowRange& rows = h.rows;
  GridPool& pool = h.pool;
  DiagnosticLog& log = h.log();
  SubModelParams params = h.Params("test_model");

  Rig() {
    for (int c : {1, 4}) zone[2][c] = -9999;
    for (int c = 1; c <= 4; ++c) zone[3][c] = -9999;
    h.Finish();
  }
};

TEST(ComponentGrids, RequireOptionalProvideAndRelease) {
  Rig r;
  teilmodellklasse m(r.log, r.params, 1, 1);
  // The run context: geometry and zones come from the settings, not from copies.
  EXPECT_EQ(m.Context().geometry.ncols, 4);
  EXPECT_EQ(m.Context().geometry.nrows, 3);
  EXPECT_EQ(m.Context().geometry.cellsize, 100);
  EXPECT_EQ(m.Context().zones.count, 1);
  EXPECT_EQ(m.Context().zones.table, r.h.settings.zones.table);
  EXPECT_EQ(&m.Settings(), &r.h.settings);
  EXPECT_EQ(&m.Grids().ZoneGrid(), &r.zone);
  EXPECT_EQ(&m.Grids().ElevationModel(), &r.dem);
  EXPECT_EQ(m.Grids().OptionalGrid("temperature"), nullptr);
  EXPECT_EQ(CodeOf([&] { m.Grids().RequireGrid("temperature"); }), 33);
  EXPECT_TRUE(Has(r.h.Log(), "temperature not found in memory"));

  const ProvidedGrid p = m.Grids().Provide(GridOutput{"temperature", r.h.Path("t.asc"), 1});
  GridMatrix& t = *p;
  EXPECT_EQ(t.nrows(), 3);
  EXPECT_EQ(t.ncols(), 4);
  EXPECT_EQ(p.slot, 3);  // the lowest free slot
  EXPECT_EQ(&m.Grids().RequireGrid("temperature"), &t);
  EXPECT_EQ(m.Grids().OptionalGrid("temperature"), &t);
  m.Grids().ReleaseProvidedGrids();
  EXPECT_TRUE(r.pool[3].IsFree());
  EXPECT_EQ(m.Grids().OptionalGrid("temperature"), nullptr);
}

TEST(ComponentGrids, AGridRegisteredWithoutDataIsNamedInItsFatal) {
  Rig r;
  teilmodellklasse m(r.log, r.params, 1, 1);
  r.pool[3].variable_name = "snowcover_outflow";  // a slot kept for a grid never made
  EXPECT_EQ(CodeOf([&] { m.Grids().RequireGrid("snowcover_outflow"); }), 33);
  EXPECT_TRUE(Has(r.h.Log(), "snowcover_outflow is registered in memory (grid 3) without a grid of data")) << r.h.Log();
  // The first of several: the one found is named, and the names tried.
  EXPECT_EQ(CodeOf([&] { m.Grids().RequireAnyGrid("throughfall0", "snowcover_outflow", "precipitation"); }), 33);
  EXPECT_TRUE(Has(r.h.Log(),
                  "snowcover_outflow (the first found of throughfall0, snowcover_outflow or "
                  "precipitation) is registered in memory (grid 3) without a grid of data"))
      << r.h.Log();
  // None of them there: the look-up's own message.
  EXPECT_EQ(CodeOf([&] { m.Grids().RequireAnyGrid("a", "b", "c", "d"); }), 33);
  EXPECT_TRUE(Has(r.h.Log(), "Wether a, b, c or d \nwhere found in memory")) << r.h.Log();
  // With data the first found is taken, whatever comes after it.
  GridMatrix data(3, 4);
  r.pool[3].data = &data;
  EXPECT_EQ(&m.Grids().RequireAnyGrid("throughfall0", "snowcover_outflow", "precipitation"), &data);
  EXPECT_EQ(&m.Grids().RequireAnyGrid("x", "y", "z", "snowcover_outflow"), &data);
  r.pool[3].data = nullptr;
  r.pool[3].variable_name.clear();
}

TEST(ComponentGrids, NoFreeSlotIsCode12) {
  Rig r;
  teilmodellklasse m(r.log, r.params, 1, 1);
  GridMatrix filler(1, 1);
  for (int i = 3; i <= GridPool::kLastUsable; ++i) {
    r.pool[i].data = &filler;
    r.pool[i].variable_name = "g" + std::to_string(i);
  }
  EXPECT_EQ(CodeOf([&] { m.Grids().Provide(GridOutput{"x", "x.asc", 0}); }), 12);
  EXPECT_TRUE(Has(r.h.Log(), "no free grid in memory,(max. 1000)!")) << r.h.Log();
}

// The set-up's grids: a definition is filled in before its grid exists, walked in slot
// order, and given its grid later; the pool's record lists the grid as provided once it
// has data, and a re-read reads into the same grid.
TEST(ComponentGrids, DefinitionsAreWalkedSuppliedAndReread) {
  Rig r;
  teilmodellklasse m(r.log, r.params, 1, 1);
  ComponentGrids& g = m.Grids();
  EXPECT_EQ(g.FreeSlot(), 3);
  EXPECT_EQ(g.FreeSlot(), 3) << "asking takes nothing";

  GridSlot& a = g.DefineSlot(3);
  a.file_name = r.h.Path("a.asc");
  a.variable_name = "a";
  EXPECT_EQ(m.GridExists("a"), 0) << "a definition without data is past GridExists's end";
  EXPECT_EQ(m.GridIndex("a"), 3);

  // A walk that stops at the first slot without a file name (slot 4 here).
  std::vector<int> seen;
  g.ForEachDefinition(1, GridPool::kLastUsable, [&](int slot, const GridSlot& s) {
    seen.push_back(slot);
    return !s.file_name.empty();
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));

  auto recorded = [&](const std::string& name) {
    int n = 0;
    for (const DataflowEntry& e : r.pool.dataflow.Entries())
      n += e.grid == name && e.use == GridUse::kProvided && e.component == m.ModuleName();
    return n;
  };
  EXPECT_EQ(recorded("a"), 0);
  std::unique_ptr<GridMatrix> made = m.matrix(3, 4);
  made->Fill(7);
  GridMatrix& data = g.SupplyDefinition(3, std::move(made));
  EXPECT_EQ(g.GridInSlot(3), &data);
  EXPECT_EQ(recorded("a"), 1);
  EXPECT_EQ(g.SlotFileName(3), r.h.Path("a.asc")) << "the definition is kept";

  m.WriteGridFile(r.h.Path("a.asc"), data, true, false);
  data.Fill(0);
  EXPECT_TRUE(g.RereadOwnGrid(&data, r.h.Path("a.asc"), 0));
  EXPECT_EQ(g.GridInSlot(3), &data);
  EXPECT_EQ(data[2][3], 7);
  EXPECT_FALSE(g.RereadOwnGrid(&r.zone, r.h.Path("a.asc"), 0)) << "the zone grid is not this component's";

  // A defined slot provided: registered under its identifier, which becomes its file name.
  GridSlot& b = g.DefineSlot(4);
  b.file_name = "b.asc";
  b.variable_name = "b";
  GridMatrix& bg = g.ProvideDefinition(4, 0, m.matrix(3, 4));
  EXPECT_EQ(m.GridExists("b"), 4);
  EXPECT_EQ(g.GridInSlot(4), &bg);
  EXPECT_EQ(g.SlotFileName(4), "b");
  EXPECT_EQ(r.pool[4].layer_count, 0);
  EXPECT_EQ(recorded("b"), 1);

  g.ReleaseProvidedGrids();
  EXPECT_TRUE(r.pool[3].IsFree());
  EXPECT_TRUE(r.pool[4].IsFree());
}

TEST(LayeredNames, LayerBeforeTheExtension) {
  struct Case {
    const char* file;
    int k;
    const char* expected;
  } cases[] = {
      {"out/etp.asc", 1, "out/etp_Layer_1.asc"}, {"out/etp.asc", 0, "out/etp.asc"},
      {"out.d/etp", 2, "out.d/etp_Layer_2"},     {"etp", 12, "etp_Layer_12"},
      {"a/b.c.grd", 3, "a/b.c_Layer_3.grd"},
  };
  for (const Case& c : cases) EXPECT_EQ(LayeredName(c.file, c.k), c.expected) << c.file;
  EXPECT_EQ(LayeredVariable("pot_transpiration", 0), "pot_transpiration0");
}

TEST(CellLoops, SerialAndParallelVisitTheSameDomainCells) {
  Rig r;
  r.zone[1][2] = -9999;  // inside the span, outside the domain
  std::vector<std::pair<int, int>> serial;
  ForEachDomainCell(r.rows, r.zone, -9999, [&](int i, int j) { serial.emplace_back(i, j); });
  const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 3}, {1, 4}, {2, 2}, {2, 3}};
  EXPECT_EQ(serial, expected);

  GridMatrix visited(3, 4);
  ErrorLatch latch;
  ForEachDomainCellParallel(r.log, r.rows, r.zone, -9999, latch, [&](int i, int j) { visited[i][j] += 1; });
  for (const auto& c : expected) EXPECT_EQ(visited[c.first][c.second], 1);
  EXPECT_EQ(visited[1][2], 0);
}

TEST(CellLoops, AnErrorInsideAParallelLoopIsReportedAfterItWithItsCode) {
  // A large domain, so the loop really runs in parallel.
  const int n = 400;
  RowRange rows(n + 1, RowSpan{1, n});
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  for (int threads : {1, 4}) {
    const ThreadCount thread_count(threads);
    ErrorLatch latch;
    const int code = CodeOf([&] {
      ForEachRowParallel(log, rows, n, n, latch, [&](int i, int, int last) {
        if (i == 300 || i == 17) latch.Set(i, last, 77, "FATAL: bad value in row " + std::to_string(i));
        if (i == 350) throw 5;  // a stray throw stays inside the region
      });
    });
    EXPECT_EQ(code, 77);
    EXPECT_EQ(latch.message(), "FATAL: bad value in row 17");  // the first row, whatever thread met it
  }
  EXPECT_NE(console.str().find("FATAL: bad value in row 17"), std::string::npos);
}

}  // namespace

namespace {
TEST(CellLoops, EveryRowOfAWholeGridOnceAndTheFirstErrorInRowOrder) {
  // Large enough to run in parallel; rows outside any zone span are visited too.
  const int n = 300;
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  for (int threads : {1, 4}) {
    const ThreadCount thread_count(threads);
    std::vector<int> visits(n + 1, 0);
    ErrorLatch none;
    ForEveryRowParallel(log, n, n, none, [&](int i) { ++visits[static_cast<std::size_t>(i)]; });
    EXPECT_EQ(std::count(visits.begin() + 1, visits.end(), 1), n);
    ErrorLatch latch;
    const int code = CodeOf([&] {
      ForEveryRowParallel(log, n, n, latch, [&](int i) {
        if (i % 50 == 7)
          latch.Set(i, 3, 66, std::vector<std::string>{"FATAL: first " + std::to_string(i), "INFO: why"});
      });
    });
    EXPECT_EQ(code, 66);
    EXPECT_EQ(latch.message(), "FATAL: first 7");
  }
  EXPECT_TRUE(Has(console.str(), "FATAL: first 7\nINFO: why\n")) << console.str();
}
}  // namespace

namespace {
// The team size each kind of parallel loop runs with, for a square basin of n x n cells,
// and the parallel loops the stage timers count for the three.
struct TeamSizes {
  int rows = 0, whole_grid = 0, zones = 0;
  long long loops = 0;
};
TeamSizes TeamSizesOf(int n) {
  StepTimers timers;
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  RowRange rows(static_cast<std::size_t>(n) + 1, RowSpan{1, n});
  TeamSizes t;
  ErrorLatch latch;
  ForEachRowParallel(log, rows, n, n, latch, [&](int, int, int) {
#pragma omp critical
    t.rows = std::max(t.rows, omp_get_num_threads());
  });
  ForEveryRowParallel(log, n, n, latch, [&](int) {
#pragma omp critical
    t.whole_grid = std::max(t.whole_grid, omp_get_num_threads());
  });
  // Zones of 5 x 5 cells: many short runs.
  const int zones = (n / 5 + 1) * (n / 5 + 1);
  const ZoneRuns runs(rows, n, n, zones, [&](int i, int j) { return (i / 5) * (n / 5 + 1) + j / 5; });
  runs.ForEachZoneParallel([&](int) {
#pragma omp critical
    t.zones = std::max(t.zones, omp_get_num_threads());
  });
  timers.Add(StepStage::kSoil, StepTimers::Clock::duration{});
  timers.Add(StepStage::kRouting, StepTimers::Clock::duration{});
  EXPECT_EQ(timers.Loops(StepStage::kRouting), 0) << "a stage gets the loops since the stage before";
  t.loops = timers.Loops(StepStage::kSoil);
  return t;
}
}  // namespace

TEST(CellLoops, EveryKindOfLoopStaysOnOneThreadBelowTheCellThreshold) {
  const ThreadCount thread_count(4);
  // 127 x 127 cells lie below the threshold, 129 x 129 above it; a light pass over the
  // whole grid counts its cells an eighth each: 362 x 362 lie below, 363 x 363 above.
  ASSERT_FALSE(ParallelWorthIt(127L * 127));
  ASSERT_TRUE(ParallelWorthIt(129L * 129));
  ASSERT_FALSE(ParallelPassWorthIt(362L * 362));
  ASSERT_TRUE(ParallelPassWorthIt(363L * 363));
  const struct {
    int n;
    TeamSizes expected;
  } cases[] = {{127, {1, 1, 1, 0}}, {129, {4, 1, 4, 2}}, {362, {4, 1, 4, 2}}, {363, {4, 4, 4, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const TeamSizes t = TeamSizesOf(c.n);
    EXPECT_EQ(t.rows, c.expected.rows);
    EXPECT_EQ(t.whole_grid, c.expected.whole_grid);
    EXPECT_EQ(t.zones, c.expected.zones);
    EXPECT_EQ(t.loops, c.expected.loops);
  }
  // The loops counted are those large enough for a team, at any thread count.
  const ThreadCount one(1);
  EXPECT_EQ(TeamSizesOf(363).loops, 3);
}

TEST(CellLoops, EachThreadHasScratchOfItsOwnApartFromTheOthers) {
  const ThreadCount thread_count(4);
  PerThreadScratch<double> scratch;
  scratch.Reserve(13);
  scratch.Mine()[12] = 7;  // the main thread's part
  std::vector<const char*> parts(4, nullptr);
#pragma omp parallel num_threads(4)
  {
    double* mine = scratch.Mine();
    for (int k = 0; k < 13; ++k) mine[k] = omp_get_thread_num();  // each writes all of its part
    parts[static_cast<std::size_t>(omp_get_thread_num())] = reinterpret_cast<const char*>(mine);
  }
  std::sort(parts.begin(), parts.end());
  for (std::size_t t = 1; t < parts.size(); ++t)  // a cache line at least between two parts
    EXPECT_GE(parts[t] - parts[t - 1], static_cast<std::ptrdiff_t>(13 * sizeof(double) + 64)) << t;
  // Growing keeps no stale size: a larger request gets room for all of it.
  scratch.Reserve(100);
  double* a = scratch.Mine();
  for (int k = 0; k < 100; ++k) a[k] = k;
  EXPECT_EQ(a[99], 99);
}
