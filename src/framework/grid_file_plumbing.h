#pragma once
// Plumbing shared by the grid file formats and the grid file service: a file closed on
// destruction, whole-number header values and the blocks of rows that several threads
// read or write at a time.
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace grid_file_io {

// Closes on destruction when not closed explicitly (error paths).
class File {
 public:
  File() = default;
  explicit File(std::FILE* f) : f_(f) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  void Reset(std::FILE* f) {
    if (f_) std::fclose(f_);
    f_ = f;
  }
  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // false when closing reported an error
  bool Close() {
    std::FILE* f = f_;
    f_ = nullptr;
    return f && std::fclose(f) == 0;
  }

 private:
  std::FILE* f_ = nullptr;
};

// Integer part of floor(v) when it is an int; false for NaN, infinity and overflow.
inline bool FlooredInt(double v, int& out) {
  const double f = std::floor(v);
  if (!(f >= std::numeric_limits<int>::min() && f <= std::numeric_limits<int>::max())) return false;
  out = static_cast<int>(f);
  return true;
}

inline bool SameInt(double header_value, int model) {
  int v = 0;
  return FlooredInt(header_value, v) && v == model;
}

// Rows of a block of grid rows read or written by one thread at a time.
constexpr int kBlockRows = 32;

inline int BlockCount(int nrows) { return (nrows + kBlockRows - 1) / kBlockRows; }

// The calling thread's buffer of at least `count` values, kept from call to call: a
// fresh one for every grid would be faulted in again page by page each time.
template <typename T>
T* ThreadBuffer(std::size_t count) {
  thread_local std::vector<T> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

}  // namespace grid_file_io
