// Grids held over the zone area's row spans (SpanGrid, and GridMatrix so held): the layout
// itself, the files of sums, minima, maxima and vegetation-period sums on an irregular zone
// area, and model grids written in every form, byte for byte against grids of the whole
// rectangle written by the same writers.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/cell_loop.h"
#include "framework/model_object.h"
#include "framework/span_grid.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr double kSpanNodata = -9999;

// 7 x 8 cells, 'z' a zone cell: rows 1 and 6 hold none, row 2 begins far right (its row
// pointer lies before its first cell), row 3 has nodata inside its span, row 7 a gap of
// four columns.
const char* const kIrregularZones[] = {
    "........", ".....zzz", ".z..z...", "zzzzzzzz", "...z....", "........", "zz....z.",
};

RowRange SpansOf(const GridMatrix& zone) {
  RowRange rows(static_cast<std::size_t>(zone.nrows()) + 1);
  for (int r = 1; r <= zone.nrows(); ++r)
    for (int c = 1; c <= zone.ncols(); ++c) {
      if (zone[r][c] <= kSpanNodata) continue;
      RowSpan& s = rows[static_cast<std::size_t>(r)];
      if (s.last < s.first) s.first = c;
      s.last = c;
    }
  return rows;
}

TEST(SpanGrid, RowsAreIndexedByColumnAndStandForTheRectangle) {
  GridMatrix zone(7, 8);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 8; ++c) zone[r][c] = kIrregularZones[r - 1][c - 1] == 'z' ? 1 : kSpanNodata;
  const RowRange rows = SpansOf(zone);
  SpanGrid g(7, 8, &rows);
  EXPECT_EQ(g.size(), 3u + 4u + 8u + 1u + 7u);
  if (!QUILM_CHECKED_SPANS) {
    EXPECT_EQ(g[1], nullptr);  // (with the sanitizer: its unreadable cells)
  }
  for (int r = 1; r <= 7; ++r) {
    const RowSpan s = g.Span(r);
    for (int c = s.first; c <= s.last; ++c) g[r][c] = r * 100 + c;
  }
  g.SetOutside(-1);
  GridMatrix whole(7, 8);
  g.ExpandInto(whole);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 8; ++c) {
      const RowSpan s = rows[static_cast<std::size_t>(r)];
      EXPECT_EQ(whole[r][c], c >= s.first && c <= s.last ? r * 100 + c : -1) << r << "," << c;
    }
  EXPECT_EQ(whole[0][0], 0);  // row and column 0 hold no data

  // Wider spans keep every value held and give the new cells the outside value.
  RowRange wider = rows;
  wider[1] = RowSpan{3, 4};
  wider[5] = RowSpan{2, 9};  // clipped to the grid
  g.Cover(wider);
  EXPECT_EQ(g.Span(5).first, 2);
  EXPECT_EQ(g.Span(5).last, 8);
  GridMatrix after(7, 8);
  g.ExpandInto(after);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_EQ(after[r][c], whole[r][c]) << r << "," << c;
  EXPECT_EQ(g[1][3], -1);
  g.Cover(rows);  // narrower: nothing changes
  EXPECT_EQ(g.Span(1).last, 4);

  // Without spans the whole rectangle is held.
  SpanGrid full(7, 8, nullptr);
  EXPECT_EQ(full.size(), 56u);
}

// A model object over the irregular zone area whose pool holds the grids of the engine.
struct SpanAccumulatorRig {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  GridPool pool;
  GridMatrix zone{7, 8};
  RowRange rows;
  modelobject m{log, "none.ctl", true, false, "", dir.path().string() + "/", nullptr};
  std::vector<std::unique_ptr<GridMatrix>> grids;
  int next_slot = 2;

  explicit SpanAccumulatorRig(bool ranked_before_registration) {
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 8; ++c) zone[r][c] = kIrregularZones[r - 1][c - 1] == 'z' ? 1 : kSpanNodata;
    rows = SpansOf(zone);
    m.Context().geometry = GridGeometry{8, 7, 0, 0, 100, kSpanNodata};
    m.Context().pool = &pool;
    if (ranked_before_registration) m.Context().row_range = &rows;
    m.RegisterGrid(1, "zones.asc", &zone, nullptr, 1, "zonegrid", 0);
  }
  GridMatrix& Add(const std::string& file, const std::string& variable, int writecode) {
    grids.push_back(std::make_unique<GridMatrix>(7, 8));
    m.RegisterGrid(next_slot++, file, grids.back().get(), nullptr, 1, variable, writecode);
    return *grids.back();
  }
};

// The accumulators as whole rectangles, changed on the row spans by the rules of the
// write codes: the reference the span-held ones must match in every file byte.
struct RectangleAccumulators {
  GridMatrix sum{7, 8}, day{7, 8}, lo{7, 8}, hi{7, 8}, veg{7, 8};
  void Add(const GridMatrix& zone, const RowRange& rows, const GridMatrix& v, bool first) {
    for (int r = 1; r <= 7; ++r)
      for (int c = rows[static_cast<std::size_t>(r)].first; c <= rows[static_cast<std::size_t>(r)].last; ++c) {
        const bool z = zone[r][c] > kSpanNodata;
        sum[r][c] = z ? sum[r][c] + v[r][c] : kSpanNodata;
        day[r][c] = z ? day[r][c] + v[r][c] : kSpanNodata;
        if (first || !z) {
          lo[r][c] = hi[r][c] = z ? v[r][c] : kSpanNodata;
        } else {
          lo[r][c] = std::min(lo[r][c], v[r][c]);
          hi[r][c] = std::max(hi[r][c], v[r][c]);
        }
        if (z && v[r][c] != kSpanNodata) veg[r][c] += v[r][c];
      }
  }
  void ClearDay(const GridMatrix& zone, const RowRange& rows) {
    for (int r = 1; r <= 7; ++r)
      for (int c = rows[static_cast<std::size_t>(r)].first; c <= rows[static_cast<std::size_t>(r)].last; ++c)
        if (zone[r][c] > kSpanNodata) day[r][c] = 0;
  }
};

TEST(SpanGrid, AccumulatorFilesMatchThoseOfTheWholeRectangle) {
  struct Form {
    bool ascii, doubles, ranked_before_registration;
  } forms[] = {{true, false, true}, {false, true, true}, {false, false, true}, {true, false, false}};
  for (const Form& f : forms) {
    SCOPED_TRACE(std::string(f.ascii     ? "ascii"
                             : f.doubles ? "double"
                                         : "float") +
                 (f.ranked_before_registration ? "" : ", ranked after registration"));
    SpanAccumulatorRig rig(f.ranked_before_registration);
    rig.m.Context().write_ascii = f.ascii;
    rig.m.Context().write_double = f.doubles;
    rig.m.SetStopTime(2014, 1, 2, 24);
    rig.Add("vs.asc", "VegetationStart1", 0);
    rig.Add("ve.asc", "VegetationStop1", 0);
    rig.Add("vd.asc", "VegetationDuration1", 0);
    GridMatrix& run = rig.Add("run.asc", "run", 10);
    GridMatrix& day = rig.Add("day.asc", "day", 40);
    GridMatrix& range = rig.Add("range.asc", "range", 300);
    GridMatrix& veg = rig.Add("veg.asc", "veg", 1000);
    rig.m.Context().row_range = &rig.rows;

    RectangleAccumulators ref;
    const StepDate steps[] = {{12, 1, 1, 2014}, {24, 1, 1, 2014}, {12, 2, 1, 2014}, {24, 2, 1, 2014}};
    for (int k = 0; k < 4; ++k) {
      rig.m.SetStep(steps[k]);
      GridMatrix v(7, 8);
      for (int r = 1; r <= 7; ++r)
        for (int c = 1; c <= 8; ++c) v[r][c] = (r * 7 + c * 3 + k * 5) % 11 - 4.25;
      v[4][2] = k == 1 ? kSpanNodata : v[4][2];  // a nodata value inside the zone area
      for (GridMatrix* g : {&run, &day, &range, &veg}) *g = v;
      if (k == 3) rig.pool[rig.next_slot - 1].write_vegetation_period = 1;
      for (int slot = rig.next_slot - 4; slot < rig.next_slot; ++slot) rig.m.WriteOutputGrid(slot);
      ref.Add(rig.zone, rig.rows, v, k == 0);
      if (steps[k].hour == 24) {
        rig.m.WriteGridMatrixFile("day_ref_" + std::to_string(steps[k].day), ref.day, f.ascii, f.doubles);
        ref.ClearDay(rig.zone, rig.rows);
      }
    }
    rig.m.WriteGridMatrixFile("run_ref", ref.sum, f.ascii, f.doubles);
    rig.m.WriteGridFile("min_ref", ref.lo, f.ascii, f.doubles);
    rig.m.WriteGridFile("max_ref", ref.hi, f.ascii, f.doubles);
    rig.m.WriteGridMatrixFile("veg_ref", ref.veg, f.ascii, f.doubles);
    const std::pair<const char*, const char*> files[] = {
        {"run.sum", "run_ref"},   {"day_1401.01s", "day_ref_1"}, {"day_1401.02s", "day_ref_2"},
        {"range.min", "min_ref"}, {"range.max", "max_ref"},      {"veg_0014_vegper.sum", "veg_ref"},
    };
    for (const auto& p : files) EXPECT_EQ(ReadText(rig.dir / p.first), ReadText(rig.dir / p.second)) << p.first;
    // The accumulators hold the spans, not the rectangle, once the zones are ranked.
    if (f.ranked_before_registration) {
      EXPECT_EQ(rig.pool[rig.next_slot - 4].sum_grid->size(), 23u);
    }
  }
}

// A model grid held over the spans reads, copies and writes as the whole grid with the
// same cells: nodata outside the zone area after FillByDomain, or 0 as made, masked or not,
// one file at a time or several at once; a grid file read into it fills the rectangle.
TEST(GridHeldOverSpans, ReadsAndWritesAsTheWholeGrid) {
  struct Form {
    bool ascii, doubles;
  } forms[] = {{true, false}, {false, true}, {false, false}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.ascii ? "ascii" : f.doubles ? "double" : "float");
    SpanAccumulatorRig rig(true);
    rig.m.Context().write_ascii = f.ascii;
    rig.m.Context().write_double = f.doubles;
    GridMatrix held(7, 8, &rig.rows), whole(7, 8);
    ASSERT_TRUE(held.HeldOverSpans());
    EXPECT_EQ(held.HeldSpan(2).first, 6);
    EXPECT_EQ(held.HeldSpan(1).last, -1);
    // Made: 0 everywhere, then a masked write leaves nodata outside in both.
    for (int r = 1; r <= 7; ++r) {
      const RowSpan s = rig.rows[static_cast<std::size_t>(r)];
      for (int c = s.first; c <= s.last; ++c) held[r][c] = whole[r][c] = r * 10 + c * 0.25;
    }
    rig.m.WriteGridFile("made_held", held, f.ascii, f.doubles);
    rig.m.WriteGridFile("made_whole", whole, f.ascii, f.doubles);
    rig.m.WriteGridMatrixFile("masked_held", held, f.ascii, f.doubles);
    rig.m.WriteGridMatrixFile("masked_whole", whole, f.ascii, f.doubles);
    rig.m.WriteGridFile("after_held", held, f.ascii, f.doubles);
    rig.m.WriteGridFile("after_whole", whole, f.ascii, f.doubles);
    // Filled by the domain, with nodata inside a span (row 3), then copied.
    FillByDomain(held, rig.zone, kSpanNodata, 1.5);
    FillByDomain(whole, rig.zone, kSpanNodata, 1.5);
    held[4][3] = whole[4][3] = -2;
    const GridMatrix copy = held;
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 8; ++c) {
        EXPECT_EQ(held.At(r, c), whole[r][c]) << r << "," << c;
        EXPECT_EQ(copy.At(r, c), whole[r][c]) << r << "," << c;
      }
    std::vector<double> scratch(9);
    const double* row = held.WholeRow(7, scratch.data());
    EXPECT_EQ(std::vector<double>(row + 1, row + 9), std::vector<double>(whole[7] + 1, whole[7] + 9));
    GridMatrix copied = copy;
    rig.m.Files().WriteGridFiles({{"both_held", &held}, {"both_copy", &copied}}, f.ascii, f.doubles);
    rig.m.Files().WriteGridFiles({{"both_whole", &whole}}, f.ascii, f.doubles);
    for (const char* name : {"made", "masked", "after", "both"})
      EXPECT_EQ(ReadText(rig.dir / (std::string(name) + "_held")), ReadText(rig.dir / (std::string(name) + "_whole")))
          << name;
    EXPECT_EQ(ReadText(rig.dir / "both_copy"), ReadText(rig.dir / "both_whole"));
    // A file read into it gives it every cell of the rectangle.
    std::unique_ptr<GridMatrix> read = std::make_unique<GridMatrix>(7, 8, &rig.rows);
    GridMatrix* const address = read.get();
    rig.m.ReadGridFile(rig.dir / "made_whole", read, 0, false, false, 0);
    ASSERT_EQ(read.get(), address);
    EXPECT_FALSE(read->HeldOverSpans());
    EXPECT_EQ((*read)[2][1], 0);
    EXPECT_EQ((*read)[2][6], 2 * 10 + 6 * 0.25);
  }
}

// A whole grid gives up the cells beyond the spans only when each of them holds the
// outside value, bit for bit; its cells read as before. Its rows shared out among threads
// or not, the answer is the same.
TEST(GridHeldOverSpans, AWholeGridHoldsTheSpansOnlyWhenNothingElseIsLost) {
  GridMatrix zone(7, 8);
  for (int r = 1; r <= 7; ++r)
    for (int c = 1; c <= 8; ++c) zone[r][c] = kIrregularZones[r - 1][c - 1] == 'z' ? 1 : kSpanNodata;
  const RowRange rows = SpansOf(zone);
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "rows in parallel" : "rows in turn");
    GridMatrix g(7, 8);
    FillByDomain(g, zone, kSpanNodata, 0);
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 8; ++c)
        if (zone[r][c] > kSpanNodata) g[r][c] = r + c * 0.5;
    const GridMatrix before = g;
    // A value beyond the spans: in a row without one, right before or after a row's span,
    // in the last column, in the first cell.
    const int beyond[][2] = {{6, 4}, {2, 5}, {5, 3}, {5, 5}, {3, 6}, {7, 8}, {1, 1}};
    for (const auto& cell : beyond) {
      GridMatrix other = g;
      other[cell[0]][cell[1]] = 3;
      EXPECT_FALSE(other.HoldOnlySpans(rows, kSpanNodata, parallel)) << cell[0] << "," << cell[1];
      EXPECT_FALSE(other.HeldOverSpans());
    }
    GridMatrix zeros(7, 8);
    zeros[2][1] = -0.0;  // 0 and -0 are other bits
    EXPECT_FALSE(zeros.HoldOnlySpans(rows, 0.0, parallel));
    ASSERT_TRUE(g.HoldOnlySpans(rows, kSpanNodata, parallel));
    EXPECT_FALSE(g.HoldOnlySpans(rows, kSpanNodata, parallel));  // once
    EXPECT_EQ(g.Outside(), kSpanNodata);
    for (int r = 1; r <= 7; ++r)
      for (int c = 1; c <= 8; ++c) EXPECT_EQ(g.At(r, c), before[r][c]) << r << "," << c;
  }
}

}  // namespace
