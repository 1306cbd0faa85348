#include "routing/time_series_file.h"

#include <cctype>
#include <fstream>
#include <sstream>

int TimeSeriesFile::Open(const std::string& name, std::int64_t buffer_bytes) {
  if (state_ != kNotOpened) return 0;
  name_ = name;
  buffer_bytes_ = buffer_bytes;
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    state_ = kCannotOpen;
    return 0;
  }
  header_lines_ = 0;
  for (;;) {
    const int c = in.peek();
    if (c == std::char_traits<char>::eof()) {
      state_ = kFormatError;
      return header_lines_;
    }
    if (std::isdigit(c)) break;
    std::string skipped;
    std::getline(in, skipped);
    ++header_lines_;
    if (in.eof()) {
      state_ = kFormatError;
      return header_lines_;
    }
  }
  next_position_ = static_cast<std::int64_t>(in.tellg());
  std::string first;
  std::getline(in, first);
  std::istringstream row(first);
  std::int64_t date[4];
  for (auto& d : date) row >> d;
  columns_ = 0;
  if (row) {
    double v;
    while (row >> v) ++columns_;
  }
  in.clear();
  in.seekg(0, std::ios::end);
  file_size_ = static_cast<std::int64_t>(in.tellg());
  in.close();
  // A row costs its four dates and its values of this budget; at least one row fits,
  // so that stepping through the file always advances.
  capacity_ = buffer_bytes_ / (8 * columns_ + 16);
  if (capacity_ < 1) capacity_ = 1;
  dates_.assign(static_cast<std::size_t>(capacity_ + 1) * 4, 0);
  values_.assign(static_cast<std::size_t>(capacity_ + 1) * static_cast<std::size_t>(columns_), 0.0);
  state_ = kMoreInFile;
  rows_ = 0;
  Fill();
  return header_lines_;
}

void TimeSeriesFile::Fill() {
  std::ifstream in(name_, std::ios::binary);
  if (!in) {
    state_ = kCannotReopen;
    return;
  }
  in.seekg(next_position_);
  const std::int64_t before = rows_before_ + rows_;
  std::int64_t n = 0;
  bool at_end = false;
  while (n < capacity_) {
    // The file ends where nothing but white space is left; a short last row is a row.
    in >> std::ws;
    if (in.eof() || in.peek() == std::char_traits<char>::eof()) {
      at_end = true;
      break;
    }
    std::int64_t* d = dates_.data() + static_cast<std::size_t>(n) * 4;
    double* v = values_.data() + static_cast<std::size_t>(n) * static_cast<std::size_t>(columns_);
    bool ok = true;
    for (int k = 0; k < 4 && ok; ++k) ok = static_cast<bool>(in >> d[k]);
    for (std::int64_t k = 0; k < columns_ && ok; ++k) ok = static_cast<bool>(in >> v[k]);
    if (!ok) {
      state_ = kFormatError;
      rows_before_ = before;  // CurrentLine() then names the failing row
      current_ = n;
      return;
    }
    ++n;
  }
  if (!at_end) {
    in >> std::ws;
    at_end = in.eof() || in.peek() == std::char_traits<char>::eof();
  }
  rows_before_ = before;
  rows_ = n;
  current_ = 0;
  state_ = at_end ? kLastFill : kMoreInFile;
  in.clear();
  next_position_ = static_cast<std::int64_t>(in.tellg());
}

void TimeSeriesFile::NextRow() {
  if (current_ < rows_ - 1) {
    ++current_;
  } else if (state_ == kMoreInFile) {
    Fill();
  } else if (state_ != kCannotOpen && state_ != kNotOpened) {
    if (state_ != kFormatError && state_ != kCannotReopen) state_ = kEndOfData;
  }
}

void TimeSeriesFile::GetDate(int& year, int& month, int& day, int& hour) const {
  if (current_ < 0 || current_ >= rows_) {
    year = month = day = hour = 0;
    return;
  }
  const std::int64_t* d = DateOf(current_);
  year = static_cast<int>(d[0]);
  month = static_cast<int>(d[1]);
  day = static_cast<int>(d[2]);
  hour = static_cast<int>(d[3]);
}

double TimeSeriesFile::GetValue(std::int64_t column) const {
  if (column < 0 || column >= columns_ || current_ < 0 || current_ >= rows_) return kMissing;
  return values_[static_cast<std::size_t>(current_) * static_cast<std::size_t>(columns_) +
                 static_cast<std::size_t>(column)];
}

void TimeSeriesFile::SetRow(std::int64_t index) {
  if (index >= -1 && index <= rows_) current_ = index;
}

void TimeSeriesFile::MoveRow(std::int64_t offset) { SetRow(current_ + offset); }

void TimeSeriesFile::FreeBuffers() {
  dates_ = {};
  values_ = {};
  rows_ = 0;
  current_ = 0;
}
