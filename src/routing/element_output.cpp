/*
 * Gathers rows of a date and values in one flat block and appends them to a text file in batches.
 * Configure comes first, since it sets the row width and capacity that Store relies on; Create
 * empties the file, and later flushes only append. Rows still held reach the file only through a
 * last Flush.
 */
#include "routing/element_output.h"

#include <cstdio>

#include "framework/ctrl_c.h"
#include "framework/fatal.h"
#include "framework/regular_file.h"

void ElementOutputTable::Configure(std::string name, std::size_t values, std::int64_t bytes_per_row) {
  name_ = std::move(name);
  values_ = values;
  // Whole rows only: 100 bytes per row give 2097152 / 100 = 20971 rows.
  capacity_ = bytes_per_row > 0 ? kBufferBytes / bytes_per_row : 1;
  if (capacity_ < 1) capacity_ = 1;
}

bool ElementOutputTable::Create(const std::string& header) const {
  std::FILE* f = OpenOutputFile(name_, OutputMode::kTruncate);
  if (!f) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  // fclose stands before && so that the file is closed even after a short write, and a failure
  // while closing also counts.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

void ElementOutputTable::Store(DiagnosticLog& log, const StepDate& date, const double* values) {
  if (rows_ >= capacity_) Flush(log, 1);
  const std::size_t width = 4 + values_;
  // Reserved at the first row, so that elements that never write hold no block.
  if (buffer_.empty()) buffer_.resize(static_cast<std::size_t>(capacity_) * width);
  double* row = &buffer_[static_cast<std::size_t>(rows_) * width];
  row[0] = static_cast<double>(date.year);
  row[1] = static_cast<double>(date.month);
  row[2] = static_cast<double>(date.day);
  row[3] = static_cast<double>(date.hour);
  for (std::size_t k = 0; k < values_; ++k) row[4 + k] = values[k];
  ++rows_;
}

void ElementOutputTable::Flush(DiagnosticLog& log, int flag) {
  if (flag <= 0 || rows_ == 0) return;
  SigintIgnoreGuard guard;
  LogEntry(log, "flushing to disk: ", name_, " (", kBufferBytes, " buffersize)");
  std::FILE* f = OpenOutputFile(name_, OutputMode::kAppend);
  if (!f) Fatal(log, ExitCode::kOutputFileOpen, "FATAL: error opening reservoir file ", name_, OutputRefusal());
  const std::size_t width = 4 + values_;
  for (std::int64_t r = 0; r < rows_; ++r) {
    const double* row = &buffer_[static_cast<std::size_t>(r) * width];
    std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    for (std::size_t k = 0; k < values_; ++k) std::fprintf(f, "\t%lg", row[4 + k]);
    std::fputc('\n', f);
  }
  std::fclose(f);
  // The block keeps its size, so the next Store overwrites it from row 0 without reserving again.
  rows_ = 0;
}
