#pragma once
// A grid held over the row spans of the zone area only. An irregular basin leaves much of
// its rectangle nodata, and a grid that only the zone area's spans ever change (the sums,
// minima, maxima and vegetation-period values of a pool slot) need not hold it: each row
// keeps the cells of its span, one after the other in one buffer, and the row pointer is
// placed so that it is indexed by column like a GridMatrix row, valid for the span's
// columns. Every cell outside the spans stands for one value (`outside`), 0 as allocated.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "framework/grid.h"
#include "framework/zones.h"

class SpanGrid {
 public:
  SpanGrid() = default;
  // Rows 1..nrows over the spans of `spans`, clipped to columns 1..ncols; without spans
  // every row holds all its columns (the whole rectangle).
  SpanGrid(int nrows, int ncols, const RowRange* spans) : nrows_(nrows), ncols_(ncols) { Layout(ClippedSpans(spans)); }

  // Row `row` indexed by column, valid for the columns of Span(row) only; none for a row
  // without a span.
  double* operator[](int row) { return Held(row) ? data_.data() + Base(row) : nullptr; }
  const double* operator[](int row) const { return Held(row) ? data_.data() + Base(row) : nullptr; }
  RowSpan Span(int row) const { return held_[static_cast<std::size_t>(row)]; }
  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  // The cells held (every span's).
  std::size_t size() const { return data_.size() - pad_; }
  double outside() const { return outside_; }
  void SetOutside(double v) { outside_ = v; }
  // Every cell, those outside the spans too.
  void Fill(double v) {
    std::fill_n(data_.data(), data_.size(), v);
    outside_ = v;
  }

  // Holds the spans of `spans` as well from now on: a span that reaches beyond the held one
  // widens it, the cells added taking the outside value. Costs nothing when they are held.
  void Cover(const RowRange& spans) {
    bool held = true;
    for (int r = 1; r <= nrows_ && held; ++r) held = Within(Clipped(spans, r), held_[static_cast<std::size_t>(r)]);
    if (held) return;
    const std::vector<RowSpan> wanted = ClippedSpans(&spans);
    std::vector<RowSpan> united = held_;
    for (std::size_t r = 1; r < wanted.size(); ++r) united[r] = Union(united[r], wanted[r]);
    SpanGrid wider;
    wider.nrows_ = nrows_;
    wider.ncols_ = ncols_;
    wider.outside_ = outside_;
    wider.Layout(united);
    for (int r = 1; r <= nrows_; ++r) {
      const RowSpan u = wider.Span(r);
      if (u.last < u.first) continue;
      const RowSpan h = Span(r);
      double* to = wider[r];
      const double* from = (*this)[r];
      for (int c = u.first; c <= u.last; ++c) to[c] = c >= h.first && c <= h.last ? from[c] : outside_;
    }
    *this = std::move(wider);
  }

  // The whole rectangle into `out` (a grid of this size): the held cells, the outside value
  // elsewhere; row 0 and column 0 are left as they are.
  void ExpandInto(GridMatrix& out) const {
    for (int r = 1; r <= nrows_; ++r) {
      double* to = out[r];
      const RowSpan s = Span(r);
      if (s.last < s.first) {
        std::fill(to + 1, to + ncols_ + 1, outside_);
        continue;
      }
      std::fill(to + 1, to + s.first, outside_);
      const double* from = (*this)[r];
      std::copy(from + s.first, from + s.last + 1, to + s.first);
      std::fill(to + s.last + 1, to + ncols_ + 1, outside_);
    }
  }

 private:
  static bool Within(const RowSpan& a, const RowSpan& b) {
    return a.last < a.first || (a.first >= b.first && a.last <= b.last);
  }
  static RowSpan Union(const RowSpan& a, const RowSpan& b) {
    if (a.last < a.first) return b;
    if (b.last < b.first) return a;
    return RowSpan{std::min(a.first, b.first), std::max(a.last, b.last)};
  }
  // Row r of `spans` clipped to columns 1..ncols (none past the end of `spans`).
  static RowSpan Clipped(const RowRange& spans, int r, int ncols) {
    if (static_cast<std::size_t>(r) >= spans.size()) return RowSpan{};
    const RowSpan& s = spans[static_cast<std::size_t>(r)];
    const RowSpan c{std::max(s.first, 1), std::min(s.last, ncols)};
    return c.last >= c.first ? c : RowSpan{};
  }
  RowSpan Clipped(const RowRange& spans, int r) const { return Clipped(spans, r, ncols_); }
  std::vector<RowSpan> ClippedSpans(const RowRange* spans) const {
    std::vector<RowSpan> out(static_cast<std::size_t>(std::max(nrows_, 0)) + 1);
    for (int r = 1; r <= nrows_; ++r)
      out[static_cast<std::size_t>(r)] = spans ? Clipped(*spans, r) : RowSpan{1, ncols_};
    return out;
  }

  // The rows one after the other; the buffer begins with as many cells as it takes for
  // every row pointer (the row's first cell less its first column) to lie inside it.
  void Layout(const std::vector<RowSpan>& spans) {
    held_ = spans;
    start_.assign(held_.size(), 0);
    std::size_t cells = 0, pad = 0;
    for (std::size_t r = 1; r < held_.size(); ++r) {
      const RowSpan& s = held_[r];
      if (s.last < s.first) continue;
      if (static_cast<std::size_t>(s.first) > cells) pad = std::max(pad, static_cast<std::size_t>(s.first) - cells);
      start_[r] = cells;
      cells += static_cast<std::size_t>(s.last - s.first + 1);
    }
    pad_ = pad;
    for (std::size_t r = 1; r < held_.size(); ++r) start_[r] += pad_;
    data_ = ZeroedDoubles(cells + pad_);
    if (outside_ != 0) std::fill_n(data_.data(), data_.size(), outside_);
  }
  bool Held(int row) const {
    const RowSpan& s = held_[static_cast<std::size_t>(row)];
    return s.last >= s.first;
  }
  // Where column 0 of a held row would be; inside the buffer thanks to the pad.
  std::size_t Base(int row) const {
    return start_[static_cast<std::size_t>(row)] - static_cast<std::size_t>(held_[static_cast<std::size_t>(row)].first);
  }

  int nrows_ = 0;
  int ncols_ = 0;
  double outside_ = 0;
  std::vector<RowSpan> held_;       // entries 1..nrows, clipped to the grid
  std::vector<std::size_t> start_;  // index of each row's first held cell
  std::size_t pad_ = 0;
  ZeroedDoubles data_;
};
