#pragma once
// Base of every component that allocates grids: allocation failures become logged
// fatal errors with the component's module name.
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "framework/diagnostic_log.h"
#include "framework/grid.h"
#include "framework/span_grid.h"
#include "framework/zones.h"

class memory_handling {
 public:
  static constexpr std::size_t kMaxModuleName = 100;

  explicit memory_handling(DiagnosticLog& log) : log_(log) {}
  virtual ~memory_handling() = default;

  // Zero-filled grid of rows 0..nrows and columns 0..ncols (code 1 on failure).
  virtual std::unique_ptr<GridMatrix> grid_matrix(int nrows, int ncols);
  virtual std::unique_ptr<GridMatrix> matrix(int nrows, int ncols);
  virtual std::unique_ptr<GridStack> matrix_3d(int n1, int n2, int n3);
  // The same grids held over the row spans of `spans` only (none: the whole rectangle),
  // with the messages and codes of grid_matrix and matrix.
  std::unique_ptr<SpanGrid> span_grid_matrix(int nrows, int ncols, const RowRange* spans);
  std::unique_ptr<SpanGrid> span_matrix(int nrows, int ncols, const RowRange* spans);
  // A model grid held over the row spans of `spans` only (GridMatrix), with matrix's
  // messages and codes.
  std::unique_ptr<GridMatrix> spanned_matrix(int nrows, int ncols, const RowRange* spans);
  [[noreturn]] virtual void memory_error(int code);
  static double log2_ceil(double x);
  // False when that many doubles can never be allocated here (more than the memory).
  static bool CanHold(std::size_t values);
  // Once at the start of the program: every thread allocates from one heap. By default
  // the C library gives each thread a heap of its own, and what a worker frees there
  // (the grids it read ahead, the text of the grids it wrote) stays resident for that
  // worker alone: with eight threads some hundred bytes per cell of a basin that no one
  // uses again. The cell loops allocate nothing, so the threads do not queue for it.
  static void ShareHeapsOfWorkerThreads();

  int initialised = 0;
  DiagnosticLog& log() { return log_; }
  const std::string& ModuleName() const { return module_name_; }
  // Refuses names longer than 100 characters (code 17).
  void SetModuleName(const std::string& name);

 protected:
  DiagnosticLog& log_;
  std::string module_name_;

 private:
  template <typename Grid, typename... More>
  std::unique_ptr<Grid> Allocate(int nrows, int ncols, const char* too_long, More... more);
};
