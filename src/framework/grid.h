#pragma once
// Grids are held with rows 1..nrows and columns 1..ncols; row 0 and column 0 exist,
// are zero and hold no data, so that indices read as they do in the control file and
// in every grid-file header. Storage is one contiguous, zero-filled buffer.
#include <cstddef>
#include <vector>

class GridMatrix {
 public:
  GridMatrix() = default;
  GridMatrix(int nrows, int ncols)
      : nrows_(nrows), ncols_(ncols), data_(static_cast<std::size_t>(nrows + 1) * (ncols + 1), 0.0) {}

  double* operator[](int row) { return data_.data() + static_cast<std::size_t>(row) * (ncols_ + 1); }
  const double* operator[](int row) const {
    return data_.data() + static_cast<std::size_t>(row) * (ncols_ + 1);
  }
  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  bool empty() const { return data_.empty(); }
  void Fill(double v) { data_.assign(data_.size(), v); }
  double* data() { return data_.data(); }
  const double* data() const { return data_.data(); }
  std::size_t size() const { return data_.size(); }

 private:
  int nrows_ = 0;
  int ncols_ = 0;
  std::vector<double> data_;
};

// A stack of grids held as [row][column][layer], indices from 0, data from 1.
class GridStack {
 public:
  GridStack() = default;
  GridStack(int nrows, int ncols, int nlayers)
      : nrows_(nrows), ncols_(ncols), nlayers_(nlayers),
        data_(static_cast<std::size_t>(nrows + 1) * (ncols + 1) * (nlayers + 1), 0.0) {}

  double& at(int row, int col, int layer) {
    return data_[(static_cast<std::size_t>(row) * (ncols_ + 1) + col) * (nlayers_ + 1) + layer];
  }
  double at(int row, int col, int layer) const {
    return data_[(static_cast<std::size_t>(row) * (ncols_ + 1) + col) * (nlayers_ + 1) + layer];
  }
  // Layers 0..nlayers of one cell, contiguous.
  double* cell(int row, int col) {
    return data_.data() + (static_cast<std::size_t>(row) * (ncols_ + 1) + col) * (nlayers_ + 1);
  }
  int nrows() const { return nrows_; }
  int ncols() const { return ncols_; }
  int nlayers() const { return nlayers_; }
  bool empty() const { return data_.empty(); }

 private:
  int nrows_ = 0;
  int ncols_ = 0;
  int nlayers_ = 0;
  std::vector<double> data_;
};
