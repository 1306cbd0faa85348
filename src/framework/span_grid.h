#pragma once
// A grid held over the row spans of the zone area only. An irregular basin leaves much of
// its rectangle nodata, and a grid that only the zone area's spans ever change (the sums,
// minima, maxima and vegetation-period values of a pool slot) need not hold it: each row
// keeps the cells of its span, one after the other in one buffer, and the row pointer is
// placed so that it is indexed by column like a GridMatrix row, valid for the span's
// columns. Every cell outside the spans stands for one value (`outside`), 0 as allocated.
//
// Built with AddressSanitizer, a span grid holds its whole rectangle instead, with every
// cell outside the spans (row 0 and column 0 too) marked unreadable: a pass that reaches
// past a span is reported there, where the packed rows would have let it read or write
// another row's cells unnoticed.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "framework/zeroed_doubles.h"
#include "framework/zones.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILM_CHECKED_SPANS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILM_CHECKED_SPANS 1
#endif
#endif
#ifndef QUILM_CHECKED_SPANS
#define QUILM_CHECKED_SPANS 0
#endif
#if QUILM_CHECKED_SPANS
#include <sanitizer/asan_interface.h>
#endif

class SpanGrid {
 public:
  SpanGrid() = default;
  // Rows 1..nrows over the spans of `spans`, clipped to columns 1..ncols; without spans
  // every row holds all its columns (the whole rectangle).
  SpanGrid(int nrows, int ncols, const RowRange* spans) : nrows_(nrows), ncols_(ncols) { Layout(ClippedSpans(spans)); }
#if QUILM_CHECKED_SPANS
  SpanGrid(const SpanGrid& other) : nrows_(other.nrows_), ncols_(other.ncols_), outside_(other.outside_) {
    Layout(other.held_);
    for (int r = 1; r <= nrows_; ++r) {
      const RowSpan s = Span(r);
      if (s.last >= s.first) std::copy(other[r] + s.first, other[r] + s.last + 1, (*this)[r] + s.first);
    }
  }
  SpanGrid& operator=(const SpanGrid& other) {
    if (this != &other) *this = SpanGrid(other);
    return *this;
  }
  SpanGrid(SpanGrid&&) noexcept = default;
  SpanGrid& operator=(SpanGrid&& other) noexcept {
    Release();
    nrows_ = other.nrows_;
    ncols_ = other.ncols_;
    outside_ = other.outside_;
    held_ = std::move(other.held_);
    start_ = std::move(other.start_);
    pad_ = other.pad_;
    data_ = std::move(other.data_);
    return *this;
  }
  ~SpanGrid() { Release(); }
#endif

  // Row `row` indexed by column, valid for the columns of Span(row) only; none for a row
  // without a span (with the sanitizer, its unreadable cells).
  double* operator[](int row) { return QUILM_CHECKED_SPANS || Held(row) ? data_.data() + Base(row) : nullptr; }
  const double* operator[](int row) const {
    return QUILM_CHECKED_SPANS || Held(row) ? data_.data() + Base(row) : nullptr;
  }
  RowSpan Span(int row) const { return held_[static_cast<std::size_t>(row)]; }
  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  // The cells held (every span's).
  std::size_t size() const { return cells_; }
  double outside() const { return outside_; }
  void SetOutside(double v) { outside_ = v; }
  // Every cell, those outside the spans too.
  void Fill(double v) {
    for (int r = 1; r <= nrows_; ++r) {
      const RowSpan s = Span(r);
      if (s.last >= s.first) std::fill((*this)[r] + s.first, (*this)[r] + s.last + 1, v);
    }
    outside_ = v;
  }
  // Columns 1..ncols of row `row` into out[1..ncols]: its held cells, the outside value
  // elsewhere.
  void ExpandRow(int row, double* out) const {
    const RowSpan s = Span(row);
    if (s.last < s.first) {
      std::fill(out + 1, out + ncols_ + 1, outside_);
      return;
    }
    std::fill(out + 1, out + s.first, outside_);
    const double* from = (*this)[row];
    std::copy(from + s.first, from + s.last + 1, out + s.first);
    std::fill(out + s.last + 1, out + ncols_ + 1, outside_);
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

  // The whole rectangle into `out` (a grid of this size held whole): the held cells, the
  // outside value elsewhere; row 0 and column 0 are left as they are.
  template <typename Grid>
  void ExpandInto(Grid& out) const {
    for (int r = 1; r <= nrows_; ++r) ExpandRow(r, out[r]);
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
    for (std::size_t r = 1; r < held_.size(); ++r)
      if (held_[r].last >= held_[r].first) cells += static_cast<std::size_t>(held_[r].last - held_[r].first + 1);
    cells_ = cells;
#if QUILM_CHECKED_SPANS
    const std::size_t row_length = static_cast<std::size_t>(ncols_) + 1;
    for (std::size_t r = 0; r < held_.size(); ++r)
      start_[r] = r * row_length + static_cast<std::size_t>(held_[r].first);
    pad_ = 0;
    data_ = ZeroedDoubles(held_.size() * row_length);
    if (outside_ != 0) std::fill_n(data_.data(), data_.size(), outside_);
    ASAN_POISON_MEMORY_REGION(data_.data(), data_.size() * sizeof(double));
    for (std::size_t r = 1; r < held_.size(); ++r)
      if (held_[r].last >= held_[r].first)
        ASAN_UNPOISON_MEMORY_REGION(data_.data() + start_[r],
                                    static_cast<std::size_t>(held_[r].last - held_[r].first + 1) * sizeof(double));
    return;
#endif
    cells = 0;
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
#if QUILM_CHECKED_SPANS
  // The block readable again before it goes back, or is reused by a later grid.
  void Release() {
    if (!data_.empty()) ASAN_UNPOISON_MEMORY_REGION(data_.data(), data_.size() * sizeof(double));
  }
#endif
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
  std::size_t cells_ = 0;  // held, every span's
  ZeroedDoubles data_;
};
