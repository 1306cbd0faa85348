#pragma once
// Grids are held with rows 1..nrows and columns 1..ncols; row 0 and column 0 exist,
// are zero and hold no data, so that indices read as they do in the control file and
// in every grid-file header. Storage is one contiguous, zero-filled buffer (ZeroedDoubles),
// or, for a grid held over the zone area's spans, those spans only (SpanGrid).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "framework/span_grid.h"
#include "framework/zeroed_doubles.h"
#include "framework/zones.h"

class GridMatrix {
 public:
  GridMatrix() = default;
  GridMatrix(int nrows, int ncols) : nrows_(nrows), ncols_(ncols), data_(grid_size::ValuesOrThrow(nrows, ncols)) {}
  // A grid held over the row spans of `spans` only (none: the whole rectangle), every
  // cell outside them standing for one value, Outside(), 0 as made. Its rows are indexed
  // by column like those of a whole grid, valid for the columns of HeldSpan(row) only:
  // for grids that every pass reaches through the zone area's spans.
  GridMatrix(int nrows, int ncols, const RowRange* spans) : GridMatrix() {
    if (!spans) {
      *this = GridMatrix(nrows, ncols);
      return;
    }
    nrows_ = nrows;
    ncols_ = ncols;
    spans_ = SpanGrid(nrows, ncols, spans);
    spanned_ = true;
  }

  // A grid made of a span grid's cells and outside value (taken over, no copy); Release
  // gives them back.
  explicit GridMatrix(SpanGrid&& spans)
      : nrows_(spans.nrows()), ncols_(spans.ncols()), spans_(std::move(spans)), spanned_(true) {}
  SpanGrid ReleaseSpans() {
    SpanGrid out = std::move(spans_);
    *this = GridMatrix();
    return out;
  }

  // A row of a grid held over spans is valid for HeldSpan(row) only (none for a row
  // without a span; the sanitizer build reports a read beyond it): a cell that may lie
  // anywhere, such as the cell of a station or a point, is read through At.
  double* operator[](int row) {
    return spanned_ ? spans_[row] : data_.data() + static_cast<std::size_t>(row) * RowLength();
  }
  const double* operator[](int row) const {
    return spanned_ ? spans_[row] : data_.data() + static_cast<std::size_t>(row) * RowLength();
  }
  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  bool empty() const { return !spanned_ && data_.empty(); }
  // Every cell, those outside the spans too.
  void Fill(double v) {
    if (spanned_)
      spans_.Fill(v);
    else
      std::fill_n(data_.data(), data_.size(), v);
  }
  // The values of a whole grid, one row after the other (none for one held over spans).
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }

  // Held over spans: the columns a row holds, and the value of every other cell.
  bool HeldOverSpans() const { return spanned_; }
  RowSpan HeldSpan(int row) const { return spanned_ ? spans_.Span(row) : RowSpan{1, ncols_}; }
  double Outside() const { return spans_.outside(); }
  // Every cell outside the spans holds `v` from now on (nothing for a whole grid).
  void SetOutside(double v) {
    if (spanned_) spans_.SetOutside(v);
  }
  // Columns 1..ncols of a row: the row itself for a whole grid; for one held over spans,
  // the row expanded into scratch[1..ncols] (the outside value beyond its span).
  const double* WholeRow(int row, double* scratch) const {
    if (!spanned_) return (*this)[row];
    spans_.ExpandRow(row, scratch);
    return scratch;
  }
  // A whole grid whose every cell beyond the spans of `spans` holds `outside` (bit for
  // bit) holds those spans only from now on, its values unchanged; false (and nothing
  // changed) for any other grid. `parallel` shares the rows out among the threads: each
  // row is looked at and copied on its own, so the outcome is the same either way.
  bool HoldOnlySpans(const RowRange& spans, double outside, bool parallel = false) {
    if (spanned_ || data_.empty()) return false;
    SpanGrid held(nrows_, ncols_, &spans);
    // Once a cell beyond a row's span holds another value, the rows not yet looked at are
    // skipped: the answer is no whichever row it was. A span's own cells are kept as they
    // are, so the look jumps over them.
    std::atomic<bool> differs{false};
#pragma omp parallel for schedule(static) if (parallel)
    for (int r = 1; r <= nrows_; ++r) {
      if (differs.load(std::memory_order_relaxed)) continue;
      const RowSpan s = held.Span(r);
      const double* row = (*this)[r];
      for (int c = 1; c <= ncols_; ++c) {
        if (c == s.first) c = s.last + 1;
        if (c <= ncols_ && std::memcmp(&row[c], &outside, sizeof outside) != 0) {
          differs.store(true, std::memory_order_relaxed);
          break;
        }
      }
    }
    if (differs.load()) return false;
    held.SetOutside(outside);
#pragma omp parallel for schedule(static) if (parallel)
    for (int r = 1; r <= nrows_; ++r) {
      const RowSpan s = held.Span(r);
      if (s.last >= s.first) std::copy((*this)[r] + s.first, (*this)[r] + s.last + 1, held[r] + s.first);
    }
    spans_ = std::move(held);
    data_ = ZeroedDoubles();
    spanned_ = true;
    return true;
  }
  // One cell anywhere in the rectangle (the outside value beyond the spans).
  double At(int row, int col) const {
    if (!spanned_) return (*this)[row][col];
    const RowSpan s = spans_.Span(row);
    return col >= s.first && col <= s.last ? spans_[row][col] : spans_.outside();
  }

 private:
  std::size_t RowLength() const { return static_cast<std::size_t>(ncols_) + 1; }
  int nrows_ = 0;
  int ncols_ = 0;
  ZeroedDoubles data_;
  SpanGrid spans_;
  bool spanned_ = false;
};

// A stack of grids held as [row][column][layer], indices from 0, data from 1.
class GridStack {
 public:
  GridStack() = default;
  GridStack(int nrows, int ncols, int nlayers)
      : nrows_(nrows), ncols_(ncols), nlayers_(nlayers), data_(grid_size::ValuesOrThrow(nrows, ncols, nlayers)) {}

  double& at(int row, int col, int layer) { return data_[Offset(row, col) + static_cast<std::size_t>(layer)]; }
  double at(int row, int col, int layer) const { return data_[Offset(row, col) + static_cast<std::size_t>(layer)]; }
  // Layers 0..nlayers of one cell, contiguous.
  double* cell(int row, int col) { return data_.data() + Offset(row, col); }
  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  int nlayers() const { return nlayers_; }
  bool empty() const { return data_.empty(); }

 private:
  std::size_t Offset(int row, int col) const {
    return (static_cast<std::size_t>(row) * (static_cast<std::size_t>(ncols_) + 1) + static_cast<std::size_t>(col)) *
           (static_cast<std::size_t>(nlayers_) + 1);
  }
  int nrows_ = 0;
  int ncols_ = 0;
  int nlayers_ = 0;
  ZeroedDoubles data_;
};
