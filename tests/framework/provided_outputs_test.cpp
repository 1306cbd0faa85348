// What a component provides: grids by one call (slot, fill, message of a full pool),
// several in consecutive slots, written in the order of one list; and its statistics,
// made by one call and begun, ended and finished together.
#include <gtest/gtest.h>

#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid_pool.h"
#include "framework/teilmod.h"
#include "submodel_harness.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A 3 x 4 grid whose second row spans columns 2..3 and whose third row is empty.
struct OutputsRig {
  // The references below are bound from h, and members are initialised in declaration order, so h
  // has to stay the first member.
  SubModelHarness h{3, 4, "[test_model]\n1\n60\n", 100};
  GridMatrix& zone = h.Zones();
  GridPool& pool = h.pool;
  DiagnosticLog& log = h.log();
  StatisticsTable table;

  OutputsRig() {
    // -9999 takes a cell out of the domain. Cell (2,1) is one of these, and the tests below probe
    // it to tell whether a fill honoured the domain.
    for (int c : {1, 4}) zone[2][c] = -9999;
    for (int c = 1; c <= 4; ++c) zone[3][c] = -9999;
    h.Finish();
  }
  SubModelParams Params() { return h.Params("test_model"); }
  // Fills slots 3.. up to `last`; the rest stays free.
  void Occupy(int first, int last, GridMatrix& filler) {
    // Both bounds are included. Only the address of the one shared filler is stored, so the filler
    // must live as long as the pool is used through these slots.
    for (int i = first; i <= last; ++i) {
      pool[i].data = &filler;
      pool[i].variable_name = "g" + std::to_string(i);
    }
  }
};

// A component that notes the slots the output engine is asked to write.
class Recorder : public teilmodellklasse {
 public:
  using teilmodellklasse::teilmodellklasse;
  // The value is read during the write, so seen shows what the grid held at that moment and not
  // what a later fill put there.
  void WriteOutputGrid(int slot, bool) override {
    written.push_back(slot);
    seen.push_back((*run_.pool)[slot].data->At(2, 1));  // a cell outside the domain
  }
  // Stacks are noted with a negative sign in the same list as grids, so one comparison checks both
  // kind and order: a stack in slot 5 is recorded as -5.
  void WriteOutputStack(int slot) override { written.push_back(-slot); }
  std::vector<int> written;
  std::vector<double> seen;
};

TEST(ProvidedGrids, OneCallGivesTheGridItsSlotAndItsFill) {
  OutputsRig r;
  teilmodellklasse m(r.log, r.Params(), 1, 1);
  GridMatrix other(3, 4);
  other[1][1] = -9999;
  const double N = -9999;
  // The rule's third member picks the fill, the fourth the grid that decides the domain and the
  // fifth the value inside it. With a null grid the rig's zones decide, so row 2 becomes N, 0, 0,
  // N. With `other` only cell (1,1) is nodata, and row 3 gets 0.5 although the zones exclude it.
  struct Case {
    ProvideRule rule;
    std::vector<double> row1, row2, row3;
  } cases[] = {
      {ProvideRule{}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {ProvideRule{"", "", GridFill::kNodataOutside, nullptr, 0.0}, {0, 0, 0, 0}, {N, 0, 0, N}, {N, N, N, N}},
      {ProvideRule{"", "", GridFill::kNodataOutside, &other, 0.5}, {N, .5, .5, .5}, {.5, .5, .5, .5}, {.5, .5, .5, .5}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "v" + std::to_string(k);
    const ProvidedGrid g = m.Grids().Provide(GridOutput{name, r.h.Path(name + ".asc"), 7}, c.rule);
    // Nothing is released between the cases, so they take slots 3, 4 and 5 in turn.
    EXPECT_EQ(g.slot, 3 + k);  // the lowest free slot
    EXPECT_EQ(&m.Grids().RequireGrid(name), g.grid);
    EXPECT_EQ(r.pool[g.slot].file_name, r.h.Path(name + ".asc"));
    EXPECT_EQ(g->nrows(), 3);
    EXPECT_EQ(g->ncols(), 4);
    const std::vector<double>* rows[] = {&c.row1, &c.row2, &c.row3};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 4; ++j) EXPECT_EQ(g->At(i, j), (*rows[i - 1])[j - 1]) << k << ": " << i << "," << j;
    ++k;
  }
  // A grid made elsewhere is registered as it is.
  std::unique_ptr<GridMatrix> read = m.matrix(3, 4);
  (*read)[2][2] = 42;
  // The address is taken before the move, because the unique_ptr is null afterwards.
  GridMatrix* address = read.get();
  // Ownership passes to the call, and the default rule must leave the cells alone: a fill would
  // turn the 42 into 0.
  const ProvidedGrid given = m.Grids().Provide(GridOutput{"read", "read.asc", 0}, std::move(read), ProvideRule{});
  EXPECT_EQ(given.grid, address);
  EXPECT_EQ((*given)[2][2], 42);
  m.Grids().ReleaseProvidedGrids();
  // Slots 3 to 5 held the three cases and slot 6 the grid handed in ready-made; the release frees
  // both kinds.
  for (int s = 3; s <= 6; ++s) EXPECT_TRUE(r.pool[s].IsFree()) << s;
}

TEST(ProvidedGrids, AFullPoolIsTheRulesMessageAndCode12) {
  OutputsRig r;
  teilmodellklasse m(r.log, r.Params(), 1, 1);
  GridMatrix filler(1, 1);
  r.Occupy(3, GridPool::kLastUsable, filler);
  ProvideRule rule;
  // The message is built around a number: text, then 1000, then the tail that closes the bracket.
  rule.no_slot_text = "FATAL: no free grid left for the test model (";
  rule.no_slot_tail = ")";
  EXPECT_EQ(CodeOf([&] { m.Grids().Provide(GridOutput{"x", "x.asc", 0}, rule); }), 12);
  EXPECT_TRUE(Has(r.h.Log(), "no free grid left for the test model (1000)")) << r.h.Log();
}

TEST(ProvidedGrids, ConsecutiveSlotsFromTheLowestFreeOne) {
  OutputsRig r;
  GridMatrix filler(1, 1);
  {
    teilmodellklasse m(r.log, r.Params(), 1, 1);
    ProvideRule rule;
    rule.fill = GridFill::kNodataOutside;
    const std::vector<ProvidedGrid> g =
        m.Grids().ProvideConsecutive({{"a", "a.asc", 0}, {"b", "b.asc", 0}, {"c", "c.asc", 0}}, rule);
    ASSERT_EQ(g.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(g[static_cast<std::size_t>(k)].slot, 3 + k);
      EXPECT_EQ(g[static_cast<std::size_t>(k)]->At(2, 1), -9999);
      EXPECT_EQ((*g[static_cast<std::size_t>(k)])[2][2], 0);
    }
    EXPECT_EQ(r.pool[4].variable_name, "b");
    // Frees slots 3 to 5 again, which the second half of the test relies on.
    m.Grids().ReleaseProvidedGrids();
  }
  // Slot 3 is free but slot 4 is not: the three grids do not fit side by side there.
  r.Occupy(4, 4, filler);
  teilmodellklasse m(r.log, r.Params(), 1, 1);
  // Slots 5 and 6 are free side by side, yet the call fails: it starts at the lowest free slot, 3,
  // and does not search on for a longer gap.
  EXPECT_EQ(CodeOf([&] { m.Grids().ProvideConsecutive({{"a", "", 0}, {"b", "", 0}}); }), 12);
  // The refusal comes before anything is registered, so no half-provided group stays in the pool.
  EXPECT_TRUE(r.pool[3].IsFree());
  // Nor at the top of the pool.
  r.Occupy(3, GridPool::kLastUsable - 1, filler);
  EXPECT_EQ(CodeOf([&] { m.Grids().ProvideConsecutive({{"a", "", 0}, {"b", "", 0}}); }), 12);
  // A single grid still fits in the last slot, which also shows that the failed pair left it free.
  EXPECT_EQ(m.Grids().ProvideConsecutive({{"a", "", 0}}).front().slot, GridPool::kLastUsable);
}

TEST(ProvidedGrids, WrittenInTheOrderOfTheWriteList) {
  OutputsRig r;
  Recorder m(r.log, r.Params(), 1, 1);
  const ProvidedGrid a = m.Grids().Provide(GridOutput{"a", "a.asc", 1});
  const ProvidedGrid b = m.Grids().Provide(GridOutput{"b", "b.asc", 1});
  GridStack stack(3, 4, 2);
  const ProvidedGrid s = m.Grids().ProvideStack(GridOutput{"s", "s.stk", 1}, m.matrix(3, 4), stack);
  // The pool points to the caller's own stack, so the stack must outlive its slot's use.
  EXPECT_EQ(r.pool[s.slot].stack, &stack);
  m.Grids().WriteProvidedGrids();
  EXPECT_EQ(m.written, (std::vector<int>{a.slot, b.slot, -s.slot}));  // in the order provided
  // The recorder only appends, so the list is emptied before each pass that is compared.
  m.written.clear();
  m.Grids().SetWriteOrder({s, a, b});
  m.Grids().WriteProvidedGrids();
  EXPECT_EQ(m.written, (std::vector<int>{-s.slot, a.slot, b.slot}));
  // Releasing also ends the writing: the explicit order set above must not bring back slots that
  // were given up.
  m.Grids().ReleaseProvidedGrids();
  m.written.clear();
  m.Grids().WriteProvidedGrids();
  EXPECT_TRUE(m.written.empty());
}

TEST(ProvidedGrids, AGridWrittenAtRegistrationIsFilledBeforeOrAfterAsTheRuleSays) {
  OutputsRig r;
  Recorder m(r.log, r.Params(), 1, 1);
  ProvideRule rule;
  rule.fill = GridFill::kNodataOutside;
  const ProvidedGrid before = m.Grids().Provide(GridOutput{"before", r.h.Path("before.asc"), 8}, rule);
  // With this flag the write at registration comes before the fill, so the recorder sees the new
  // grid's 0 at (2,1) instead of -9999.
  rule.fill_after_registration = true;
  const ProvidedGrid after = m.Grids().ProvideConsecutive({{"after", r.h.Path("after.asc"), 8}}, rule).front();
  EXPECT_EQ(m.written, (std::vector<int>{before.slot, after.slot}));
  EXPECT_EQ(m.seen, (std::vector<double>{-9999, 0}));  // written at registration
  EXPECT_EQ(after->At(2, 1), -9999);                   // and filled all the same
}

TEST(FillByDomain, NodataOutsideTheDomainOverTheWholeGrid) {
  GridMatrix zone(2, 3), g(2, 3);
  // The nodata value passed in is both the mark looked for in the zone grid and the value written
  // to g. The other zone cells are 0, which counts as inside, so they get 2.5.
  zone[1][2] = zone[2][3] = -1;
  FillByDomain(g, zone, -1, 2.5);
  const double expected[2][3] = {{2.5, -1, 2.5}, {2.5, 2.5, -1}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(g[i][j], expected[i - 1][j - 1]);
}

TEST(StatisticsSet, MadeByOneCallAndEndedTogetherOrByTheirOwner) {
  OutputsRig r;
  teilmodellklasse m(r.log, r.Params(), 1, 1);
  StatisticsSet set(r.table, 200);
  zonalstatistic& a = m.Grids().AddStatistic(set, "a.txt", 2001, 2, "first_");
  // The final false leaves ending the step to the owner: set.EndStep passes b over, while flushing
  // and finishing still include it.
  zonalstatistic& b = m.Grids().AddStatistic(set, *m.Context().zones.table, m.Context().zones.count, "b.txt", 2001, 3,
                                             "second_", false);
  m.Grids().AddStatistic(set, "off.txt", 0, 2, "off_");
  EXPECT_TRUE(set.Counts());
  EXPECT_EQ(*r.table[0].name, "test_model_submodel:first_");
  EXPECT_EQ(*r.table[1].name, "test_model_submodel:second_");
  // The output lines print these members in reverse, from 2014 back to 24.
  const StepDate date{24, 3, 1, 2014};
  set.BeginStep();
  a.AddCellValue(1, 1, 1, 1.5, 1);
  b.AddCellValue(1, 1, 1, 2.5, 1);
  set.EndStep(date);
  EXPECT_EQ(a.BufferedRows(), 1u);
  EXPECT_EQ(b.BufferedRows(), 0u);  // ended by its owner
  // Has to come before the flush, as b has no buffered row until its owner ends the step.
  b.EndStep(date);
  // Flushed in the order given, not the order made (the log shows which file went first).
  set.SetFlushOrder({&b, &a});
  set.Flush();
  const std::string log = r.h.Log();
  ASSERT_NE(log.find("b.txt"), std::string::npos) << log;
  EXPECT_LT(log.find("b.txt"), log.find("a.txt")) << log;
  EXPECT_TRUE(Has(ReadText(r.h.Path("a.txt")), "test_model_submodel:first_\n"));
  // Both value columns show the single value added. The 2 given for a and the 3 given for b set
  // the decimals: 1.50 here, 2.500 below.
  EXPECT_TRUE(Has(ReadText(r.h.Path("a.txt")), "2014\t 1\t 3\t24\t1.50\t1.50\n")) << ReadText(r.h.Path("a.txt"));
  EXPECT_TRUE(Has(ReadText(r.h.Path("b.txt")), "2014\t 1\t 3\t24\t2.500\t2.500\n")) << ReadText(r.h.Path("b.txt"));
  set.Finish();
  EXPECT_TRUE(r.table[0].IsFree());
  EXPECT_TRUE(r.table[1].IsFree());
}

TEST(StatisticsSet, TheRoutedDischargeHeaderHasItsOwnThirdLineForBothEntries) {
  OutputsRig r;
  ZoneTable zones(3);
  zones[1].zonenwert = 10;
  zones[2].zonenwert = 20;
  // Deliberately different from the 0.4 and 0.6 passed to the constructor below, so the checks can
  // tell which source the header used.
  zones[1].rel = zones[2].rel = 0.5;
  int error = 0;
  routstatistic s(error, r.log, nullptr, 0, 0, zones, 2, 2001, 2, r.h.Path("q.txt"), "", 0, {0}, {0, 0.4, 0.6});
  ASSERT_EQ(s.WriteHeader("routing_model", "Q", r.table, 200), 1);
  // One WriteHeader call fills two table entries. In both, the codes come from the zone table and
  // the areas from the constructor's last list, whose element 0 is only padding for zones counted
  // from 1.
  for (int e = 0; e <= 1; ++e) {
    EXPECT_EQ(r.table[e].codes[1], 10u);
    EXPECT_EQ(r.table[e].codes[2], 20u);
    EXPECT_EQ(r.table[e].relative_areas[1], 0.4);
    EXPECT_EQ(r.table[e].relative_areas[2], 0.6);
  }
}

}  // namespace
