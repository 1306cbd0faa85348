#pragma once
// Grid and stack files: the ASCII grid, binary grids of doubles or floats and binary
// stacks, plus the running statistics that complete a binary grid's header.
// This is the format alone: header layout, number parsing and formatting, the reading
// of values in parallel, statistics and the nodata hole search. A component reads and
// writes its files through its GridFileService (grid_file_service.h), which adds the
// paths, the model grid's measures and the messages.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid.h"
#include "framework/regular_file.h"

// Twelve values in every binary header; the ASCII header holds the first six.
struct GridFileHeader {
  enum Field { kNcols, kNrows, kXll, kYll, kCellsize, kNodata, kCount, kMin, kMax, kSum, kMean, kStd };
  std::array<double, 12> v{};
  double& operator[](int i) { return v[static_cast<std::size_t>(i)]; }
  double operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
};

enum class GridFileFormat { kUnknown, kAscii, kBinaryDouble, kBinaryFloat };

// Binary files carry exactly this nodata value; it is also how double and float are told apart.
constexpr double kBinaryNodata = -9999.0;
constexpr long kDoubleHeaderBytes = 96;
constexpr long kFloatHeaderBytes = 48;

// The format of an open grid file (kUnknown when it is none of the three). Leaves the
// file at the start of its header: rewound, or after the UTF-8 byte-order mark that an
// ASCII grid may begin with.
GridFileFormat RecognizeGridFormat(std::FILE* f);

// Weighted running statistics of one grid write.
class GridStatistics {
 public:
  void Reset(double nodata) {
    *this = GridStatistics();
    threshold_ = nodata;
  }
  // Only a value above threshold + 1 counts: nodata and anything within 1 of it is skipped.
  void Add(double value, double weight) { AddRow(&value, &weight, 0, 0); }
  // The cells first..last of a row (weights none: 1), in column order, the sums kept in
  // locals so that the loop does not store them back to memory after every cell.
  void AddRow(const double* values, const double* weights, int first, int last) {
    double count = count_, sum = sum_, squares = sum_squares_, lo = min_, hi = max_;
    bool started = started_;
    const double threshold = threshold_ + 1.0;
    for (int c = first; c <= last; ++c) {
      const double value = values[c];
      if (!(value > threshold)) continue;
      const double weight = weights ? weights[c] : 1.0;
      count += weight;
      sum += value * weight;
      squares += value * value * weight;
      if (!started) {
        lo = hi = value;
        started = true;
      } else if (value < lo) {
        lo = value;
      } else if (value > hi) {
        hi = value;
      }
    }
    count_ = count, sum_ = sum, sum_squares_ = squares, min_ = lo, max_ = hi;
    started_ = started;
  }
  // The sums of AddRow alone (count, sum and sum of squares, in column order): AddRow
  // split in two, the sums kept in one chain in row order and the range taken apart.
  void AddRowSums(const double* values, const double* weights, int first, int last) {
    double count = count_, sum = sum_, squares = sum_squares_;
    const double threshold = threshold_ + 1.0;
    for (int c = first; c <= last; ++c) {
      const double value = values[c];
      if (!(value > threshold)) continue;
      const double weight = weights ? weights[c] : 1.0;
      count += weight;
      sum += value * weight;
      squares += value * value * weight;
    }
    count_ = count, sum_ = sum, sum_squares_ = squares;
  }
  // The least and greatest counted value of a run of cells, as AddRow keeps them (the
  // first of equal values); ranges merged in row order give those of one AddRow chain.
  struct ValueRange {
    bool started = false;
    double lo = 0, hi = 0;
    void Merge(const ValueRange& later) {
      if (!later.started) return;
      if (!started) {
        *this = later;
        return;
      }
      if (later.lo < lo) lo = later.lo;
      if (later.hi > hi) hi = later.hi;
    }
  };
  void ExtendRange(ValueRange& range, const double* values, int first, int last) const {
    const double threshold = threshold_ + 1.0;
    for (int c = first; c <= last; ++c) {
      const double value = values[c];
      if (!(value > threshold)) continue;
      if (!range.started) {
        range.lo = range.hi = value;
        range.started = true;
      } else if (value < range.lo) {
        range.lo = value;
      } else if (value > range.hi) {
        range.hi = value;
      }
    }
  }
  void SetRange(const ValueRange& range) {
    started_ = range.started;
    min_ = range.started ? range.lo : 0;
    max_ = range.started ? range.hi : 0;
  }
  struct Result {
    double count, min, max, sum, mean, std;
  };
  Result Get() const;

 private:
  double threshold_ = 0;
  double count_ = 0, min_ = 0, max_ = 0, sum_ = 0, sum_squares_ = 0;
  bool started_ = false;
};

// Reads the numbers of an ASCII grid through one bounded buffer. Next() accepts
// exactly what fscanf("%lf") accepts: leading white space skipped, then the longest
// prefix that can still become a number; an incomplete one ("1e+", "-", ".") fails.
// A plain decimal number that lies whole in the buffer is parsed once, by from_chars;
// a number at the buffer's end and the other forms (hex, inf, nan, a leading '+') take
// the exact path. A token longer than the buffer is never cut into two values: Next()
// fails and TokenTooLong() tells why.
class AsciiNumberReader {
 public:
  explicit AsciiNumberReader(std::FILE* f, std::size_t buffer_bytes = DefaultBufferBytes());
  bool Next(double& value);
  // Skips white space and one word (the keyword of a header line, like "%*s"). When
  // `head` is given it receives the word's first characters in lower case, enough to
  // tell the header keys apart.
  bool SkipWord(std::string* head = nullptr);
  bool TokenTooLong() const { return too_long_; }
  // Whether the last Next() failed for want of any character but white space.
  bool Ended() const { return ended_; }
  std::size_t BufferBytes() const { return capacity_; }
  // Bytes read from the file and not yet taken by Next() or SkipWord().
  std::size_t UnreadBytes() const { return end_ - pos_; }

  // The buffer of the grid readers (1 MiB); tests and fuzzers make it small so that a
  // long token is in reach.
  static std::size_t DefaultBufferBytes();
  static void SetDefaultBufferBytes(std::size_t bytes);

 private:
  bool Fill();  // keeps the unread tail, appends more; false at end of file or when full
  bool EnsureAhead(std::size_t n);
  bool SkipSpace();
  // decimal: digits, point and exponent only (no hex, inf or nan)
  std::size_t ScanNumberLength(bool& complete, bool& decimal);
  bool ExactNext(double& value);

  std::FILE* f_;
  // capacity_ bytes and one beyond for a closing NUL; only what the file filled (and
  // the NUL after it) is ever written or read, so a short file touches few pages.
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool too_long_ = false;
  bool ended_ = false;
};

// Grid files are read and written by several threads at a time (binary rows in blocks,
// ASCII values in blocks of lines, the statistics' sums in one chain in row order), with
// the same bytes, values and messages as one thread reading and writing in order. The
// plain forms, one thread in order, are kept as the reference of the tests.
void UsePlainGridFileForms(bool plain);
bool PlainGridFileForms();

// Grid files read ahead of their turn, several at a time (a file to each thread, or with
// fewer files than threads each file by all of them): each whole, silently, by the routines that read it in its turn.
// While a Scope lives, the grid reader of that thread takes the values of a file read ahead instead of reading them
// again, when it is the same file (device, inode, size and modification time) with the same header; the opening, the
// header, its checks and every message stay with the reading in turn. A file that could not be read ahead is read in
// its turn as ever.
class GridReadAhead {
 public:
  // Reads the files (the model grid's size) at the same time.
  void Read(const std::vector<std::string>& paths, int nrows, int ncols);
  // The values of the open file at the path, read ahead; null when there are none.
  std::unique_ptr<GridMatrix> Take(const std::string& path, std::FILE* f, GridFileFormat format,
                                   const GridFileHeader& h);

  class Scope {
   public:
    explicit Scope(GridReadAhead& ahead);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    GridReadAhead* before_;
  };
  // The read-ahead of the calling thread's innermost Scope; null outside one.
  static GridReadAhead* Current();

 private:
  struct Entry {
    std::string path;
    unsigned long long device = 0, inode = 0;
    long long size = 0, mtime_s = 0, mtime_ns = 0;
    GridFileFormat format = GridFileFormat::kUnknown;
    GridFileHeader header;
    std::unique_ptr<GridMatrix> grid;
  };
  static void ReadAhead(const std::string& path, int nrows, int ncols, Entry& e);
  std::vector<Entry> entries_;
};

// Reads the rows 1..nrows (columns 1..ncols) of a binary grid whose header has been
// read: doubles, or floats converted to doubles. false when the file ends before them.
bool ReadBinaryGridRows(std::FILE* f, GridFileFormat format, GridMatrix& grid);

// Reads the values of an ASCII grid whose header the reader has read, row by row. On
// failure bad_row/bad_col name the first cell without a value (as reading them in order
// would: the first that cannot be read), too_long whether its value is longer than the
// reader's buffer.
struct AsciiReadFailure {
  int row = 0, col = 0;
  bool too_long = false;
};
bool ReadAsciiGridValues(std::FILE* f, AsciiNumberReader& reader, GridMatrix& grid, AsciiReadFailure& failure);

// Reads the header of an open grid file of a known format (six values of an ASCII
// header through the reader, twelve of a binary one). Returns 0, or the number 1..12
// of the first field that cannot be read or is no value: ncols and nrows must be
// whole numbers ("3.9" is not a count), the nodata value must not be NaN. ASCII keys
// are read in any case; a header giving the centre of the lower left cell
// (xllcenter, yllcenter) is turned into its corner, half a cell to the lower left.
int ReadGridHeader(std::FILE* f, GridFileFormat format, AsciiNumberReader* ascii, GridFileHeader& h);

// Appends the value as "%g" would print it.
void AppendG(std::string& out, double v);
// The same text written at `at`, which has room for kGText characters; returns its end.
constexpr std::size_t kGText = 64;
char* WriteG(char* at, double v);
// The same text by the library's general conversion alone: WriteG's reference, and its
// form for the values its short way leaves out.
char* WriteGeneralG(char* at, double v);
// Shortest "%.Ng" (N from 6) that reads back to the same double: header reals must
// survive a write and a read, "%g" alone loses 3456789.5 and 89.994067.
std::string ExactReal(double v);

// One hole found by the nodata filling.
struct HoleFill {
  int row, col;
  double old_value, new_value;
};

// Fills the holes of a grid: cells holding nodata where the zone grid (null: no zone
// grid, every cell counts) is valid. fillcode 1 takes the first valid cell of the
// search triangle (radius 1..50), 2 takes default_value. Cells where the zone grid
// holds nodata become nodata; the grid is changed only when there was a hole.
// Returns the number of holes filled, or -1 with *bad set to the hole that has no
// source within radius 50. on_fill sees every fillcode-1 replacement in order.
long FillNodataHoles(GridMatrix& grid, const GridMatrix* zone, double nodata, int fillcode, double default_value,
                     const std::function<void(const HoleFill&)>& on_fill, HoleFill* bad);
// The search of FillNodataHoles for one cell; false when nothing within radius 50.
bool FindFillSource(const GridMatrix& grid, int row, int col, double nodata, double& value);
// Cuts a file name to its last 35 characters for the measures message.
std::string LastChars35(const std::string& name);
