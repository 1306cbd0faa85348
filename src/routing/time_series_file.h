#pragma once
// Buffered reader of time-series tables: header lines (every line at the top that does
// not begin with a digit), then rows of year, month, day, hour and N values. Only a block
// of rows is held; the file is reopened at the saved position for every refill, so an
// opened reader keeps no file handle between calls. Only regular files are read (a FIFO
// or a device has no end to measure), and a line longer than kMaxLineBytes makes the
// table malformed. The reader writes no messages: the callers test State() after
// opening and after every step.
#include <cstdint>
#include <string>
#include <vector>

class TimeSeriesFile {
 public:
  enum State : int {
    kNotOpened = 0,
    kMoreInFile = 1,  // rows after the buffer are still in the file
    kLastFill = 2,    // the last fill reached the end of the file
    kCannotOpen = 3,
    kEndOfData = 4,  // the caller stepped past the last row
    kFormatError = 5,
    kCannotReopen = 6,  // a refill could not open the file again
    kNotRegular = 7,    // a directory, FIFO or device, not a table file
  };
  static constexpr double kMissing = -9999;
  static constexpr std::int64_t kMaxLineBytes = 1 << 20;
  // A remainder after the last row shorter than this is no row unless it reads as one.
  static constexpr std::int64_t kTailBytes = 10;

  TimeSeriesFile() = default;
  TimeSeriesFile(const std::string& name, std::int64_t buffer_bytes) { Open(name, buffer_bytes); }

  // Returns the number of header lines; does nothing (returns 0) unless not yet opened.
  int Open(const std::string& name, std::int64_t buffer_bytes);
  // The next row; refills the buffer past its last row; kEndOfData after the last one
  // (the current row then stays the last row).
  void NextRow();
  void GetDate(int& year, int& month, int& day, int& hour) const;
  // Column 0..N-1 of the current row; -9999 outside.
  double GetValue(std::int64_t column) const;
  // Buffer row -1..rows in buffer; anything else is ignored.
  void SetRow(std::int64_t index);
  void MoveRow(std::int64_t offset);
  void FreeBuffers();

  int State() const { return state_; }
  std::int64_t Columns() const { return columns_; }
  std::int64_t RowsInBuffer() const { return rows_; }
  std::int64_t RowCapacity() const { return capacity_; }
  std::int64_t CurrentRowIndex() const { return current_; }
  int HeaderLines() const { return header_lines_; }
  // Line of the file (from 1) that holds the current row, counting one row per line.
  std::int64_t CurrentLine() const { return header_lines_ + rows_before_ + current_ + 1; }
  const std::string& FileName() const { return name_; }

 private:
  void Fill();
  const std::int64_t* DateOf(std::int64_t row) const { return &dates_[static_cast<std::size_t>(row) * 4]; }

  std::string name_;
  std::int64_t buffer_bytes_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t rows_ = 0;
  std::int64_t current_ = 0;
  std::int64_t columns_ = 0;
  std::int64_t next_position_ = 0;
  std::int64_t file_size_ = 0;
  std::int64_t rows_before_ = 0;  // rows of the fills before the current one
  int header_lines_ = 0;
  int state_ = kNotOpened;
  std::vector<std::int64_t> dates_;  // 4 per buffered row
  std::vector<double> values_;       // N per buffered row
};
