#pragma once
// The buffered output table of a reservoir or abstraction: rows of a date and values,
// kept in memory (a block of about 2 MiB, reserved at the first row) and appended to the
// file when the block is full, on request and at the end of the run.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"

class ElementOutputTable {
 public:
  static constexpr std::int64_t kBufferBytes = 2097152;

  // bytes_per_row sets the block's row capacity (at least 1 row).
  void Configure(std::string name, std::size_t values, std::int64_t bytes_per_row);
  const std::string& Name() const { return name_; }
  // Creates the file with its header text ("w"); false when it cannot be opened.
  bool Create(const std::string& header) const;
  // Takes one row; flushes first when the block is full. Code 65 on a failed flush.
  void Store(DiagnosticLog& log, const StepDate& date, const double* values);
  // Appends the block (nothing when flag <= 0 or no row is held); SIGINT is ignored
  // while the block is written. Code 65 when the file cannot be opened.
  void Flush(DiagnosticLog& log, int flag);

 private:
  std::string name_;
  std::size_t values_ = 0;
  std::int64_t capacity_ = 1;
  std::int64_t rows_ = 0;
  std::vector<double> buffer_;  // (4 + values) per row
};
