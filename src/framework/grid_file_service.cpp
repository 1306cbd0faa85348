#include "framework/open_failure.h"
#include "framework/grid_file_service.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "framework/cell_loop.h"
#include "framework/ctrl_c.h"
#include "framework/fatal.h"
#include "framework/grid_file_plumbing.h"
#include "framework/grid_text.h"
#include "framework/regular_file.h"
#include "framework/storage_content_file.h"
#include "framework/string_helpers.h"

using grid_file_io::BlockCount;
using grid_file_io::File;
using grid_file_io::FlooredInt;
using grid_file_io::kBlockRows;
using grid_file_io::SameInt;
using grid_file_io::ThreadBuffer;

namespace {

// A model geometry value as a float header stores it (narrow) or unchanged.
double AsStored(double v, bool narrow) { return narrow ? static_cast<double>(static_cast<float>(v)) : v; }

long long FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// Whether anything stands under the path (a link too, whatever it leads to).
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// How an output grid is opened: the temporary under which a state file is written is
// created new (never through a leftover or a link), every other grid as `other`.
OutputMode GridOutputMode(const std::string& path, OutputMode other) {
  const std::size_t n = std::strlen(StateFiles::kSuffix);
  const bool staged =
      StateFiles::Staging() && path.size() > n && path.compare(path.size() - n, n, StateFiles::kSuffix) == 0;
  return staged ? OutputMode::kFresh : other;
}

// A binary header with the geometry of the model grid; statistics fields 0.
GridFileHeader ModelGridHeader(const GridGeometry& g) {
  GridFileHeader h;
  h[GridFileHeader::kNcols] = g.ncols;
  h[GridFileHeader::kNrows] = g.nrows;
  h[GridFileHeader::kXll] = g.xll;
  h[GridFileHeader::kYll] = g.yll;
  h[GridFileHeader::kCellsize] = g.cellsize;
  h[GridFileHeader::kNodata] = g.nodata;
  return h;
}

bool AllSame(const GridFileService::MeasureFields& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const GridFileService::MeasureField& m) { return m.same; });
}

}  // namespace

GridFileService::GridFileService(memory_handling& owner, const ComponentContext& run, const GridMatrix* const& weights)
    : owner_(owner), log_(owner.log()), module_name_(owner.ModuleName()), run_(run), rel_cell_area_(weights) {}

void GridFileService::GetGridStatistics(double& count, double& min, double& max, double& sum, double& mean,
                                        double& std) const {
  const GridStatistics::Result r = grid_statistics_.Get();
  count = r.count;
  min = r.min;
  max = r.max;
  sum = r.sum;
  mean = r.mean;
  std = r.std;
}

void GridFileService::WriteError(const std::string& file, int number) {
  Fatal(log_, ExitCode::kWrite, "FATAL: write error ", file, " ! (", number, ")");
}

void GridFileService::ReadError(const std::string& file, int number) {
  Fatal(log_, ExitCode::kRead, "FATAL: read error ", file, " ! (", number, ")");
}

void GridFileService::CheckPathLength(const std::string& path, const char* what) {
  if (path.size() > kMaxPath)
    Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", what,
          " name longer than 1200 characters: ", path.substr(0, 80), "...");
}

void GridFileService::PrefixPath(const std::string& directory, std::string& name) {
  if (!directory.empty() && !(name.size() > 0 && (name[0] == '/' || name[0] == '~'))) name = directory + name;
  CheckPathLength(name, "file");
}

std::string GridFileService::ZoneGridFileName() const {
  if (!run_.pool) return "";
  return (*run_.pool)[1].file_name;
}

void GridFileService::ReadGridFile(const std::string& name, std::unique_ptr<GridMatrix>& grid, int fillcode,
                                   bool allocate, bool verbose, double defaultValue) {
  SigintIgnoreGuard no_interrupt;
  std::string path = name;
  PrefixPath(run_.input_directory, path);

  File file;
  for (int retries_left = 5;; --retries_left) {
    file.Reset(OpenRegularFile(path));
    if (file) break;
    if (retries_left == 0)
      Fatal(log_, ExitCode::kGridOpen, "FATAL: still error opening ", path, " - no retry.", OpenFailureText(path));
    LogEntry(log_, "FATAL: error opening ", path, ". Will try again in 200ms... (retriesleft = ", retries_left, ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::FILE* f = file.get();

  const GridFileFormat format = RecognizeGridFormat(f);
  if (format == GridFileFormat::kUnknown)
    Fatal(log_, ExitCode::kGridValues, "FATAL: could not recognise file format (ascii, double or double) for ", path);
  if (verbose) LogEntry(log_, "reading ", path, " for ", module_name_, "...");

  GridFileHeader& h = header_;
  std::unique_ptr<AsciiNumberReader> ascii;
  if (format == GridFileFormat::kAscii) ascii = std::make_unique<AsciiNumberReader>(f);
  if (const int k = ReadGridHeader(f, format, ascii.get(), h)) {
    if (format == GridFileFormat::kAscii)
      Fatal(log_, ExitCode::kGridValues, "FATAL: error reading ascii value #", k, " from ", path);
    if (format == GridFileFormat::kBinaryDouble)
      Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double value from the header of ", path);
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double value #", k, " from the header of ", path);
  }

  const GridFileHeader as_read = h;
  h[GridFileHeader::kXll] = std::floor(h[GridFileHeader::kXll]);
  h[GridFileHeader::kYll] = std::floor(h[GridFileHeader::kYll]);
  // A float header holds the geometry in float precision only; it is compared with
  // the model's geometry narrowed the same way, so a float grid the program wrote
  // always reads back (a cellsize of 89.994067 has no exact float).
  const bool narrow = format == GridFileFormat::kBinaryFloat;
  const double xll = AsStored(run_.geometry.xll, narrow), yll = AsStored(run_.geometry.yll, narrow);
  const double cellsize = AsStored(run_.geometry.cellsize, narrow), nodata = AsStored(run_.geometry.nodata, narrow);
  const GridGeometry& g = run_.geometry;
  const MeasureFields fields = {
      {{"ncols", double(g.ncols), as_read[GridFileHeader::kNcols], SameInt(h[GridFileHeader::kNcols], g.ncols), 0, 0},
       {"nrows", double(g.nrows), as_read[GridFileHeader::kNrows], SameInt(h[GridFileHeader::kNrows], g.nrows), 0, 0},
       {"xllcorner", g.xll, as_read[GridFileHeader::kXll], std::floor(xll) == h[GridFileHeader::kXll], std::floor(xll),
        h[GridFileHeader::kXll]},
       {"yllcorner", g.yll, as_read[GridFileHeader::kYll], std::floor(yll) == h[GridFileHeader::kYll], std::floor(yll),
        h[GridFileHeader::kYll]},
       {"cellsize", g.cellsize, as_read[GridFileHeader::kCellsize], cellsize == h[GridFileHeader::kCellsize], 0, 0},
       {"nodata_value", g.nodata, as_read[GridFileHeader::kNodata], h[GridFileHeader::kNodata] <= nodata, 0, 0}}};
  if (!AllSame(fields)) {
    ReportMeasures(path, ")!\n", fields);
    if (!file.Close()) Fatal(log_, ExitCode::kGridClose, "FATAL: error closing grid ", path);
    throw static_cast<int>(ExitCode::kGridMeasures);
  }

  GridMatrix* target = nullptr;
  bool read_ahead = false;  // the values are there already
  if (allocate) {
    std::unique_ptr<GridMatrix> ahead;
    if (GridReadAhead* a = GridReadAhead::Current()) ahead = a->Take(path, f, format, as_read);
    read_ahead = ahead != nullptr;
    grid = read_ahead ? std::move(ahead) : owner_.matrix(run_.geometry.nrows, run_.geometry.ncols);
  } else if (!grid) {
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading grid ", path,
          " no memory allocated (pointer given to function is NULL)");
  } else if (grid->nrows() != run_.geometry.nrows || grid->ncols() != run_.geometry.ncols) {
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading grid ", path,
          " the matrix given has not the size of the model grid");
  } else if (grid->HeldOverSpans()) {
    // A file gives every cell of the rectangle: the grid holds them all from now on.
    *grid = std::move(*owner_.matrix(run_.geometry.nrows, run_.geometry.ncols));
  }
  target = grid.get();

  if (read_ahead) {
  } else if (format == GridFileFormat::kAscii) {
    AsciiReadFailure bad;
    if (!ReadAsciiGridValues(f, *ascii, *target, bad)) {
      LogEntry(log_, "FATAL: error reading ascii grid ", path, " in ASCII-Format in row ", bad.row, ", col ", bad.col);
      if (bad.too_long) LogEntry(log_, "INFO: the value is longer than ", ascii->BufferBytes(), " characters");
      throw static_cast<int>(ExitCode::kGridValues);
    }
  } else if (!ReadBinaryGridRows(f, format, *target)) {
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double grid ", path);
  }
  ascii.reset();
  if (!file.Close()) Fatal(log_, ExitCode::kGridClose, "FATAL: error closing grid ", path);

  if (fillcode == 1 || fillcode == 2) FillHoles(path, *target, fillcode, verbose, defaultValue);
}

void GridFileService::ReportMeasures(const std::string& path, const char* after_module, const MeasureFields& fields) {
  const GridFileHeader& h = header_;
  // The short pairs in six digits, then every field in full, each that differs marked.
  std::string full = "\n  the measures of the model grid and of " + path + ":";
  for (const MeasureField& m : fields) {
    full += "\n  " + std::string(m.name) + " " + ExactNumberText(m.model) + " " + ExactNumberText(m.file);
    if (m.same) continue;
    full += " differ";
    if ((m.model_compared != 0 || m.file_compared != 0) && (m.model_compared != m.model || m.file_compared != m.file))
      full += " (compared as " + ExactNumberText(m.model_compared) + " and " + ExactNumberText(m.file_compared) + ")";
    if (std::string(m.name) == "nodata_value") full += ": the file's must not be greater";
  }
  LogEntry(log_, "FATAL: ", path, " has not the specified grid measures (in ", module_name_, after_module,
           LastChars35(ZoneGridFileName()), " ", LastChars35(path), "\n", run_.geometry.ncols, " ",
           h[GridFileHeader::kNcols], "\n", run_.geometry.nrows, " ", h[GridFileHeader::kNrows], "\n",
           run_.geometry.xll, " ", h[GridFileHeader::kXll], "\n", run_.geometry.yll, " ", h[GridFileHeader::kYll], "\n",
           run_.geometry.cellsize, " ", h[GridFileHeader::kCellsize], "\n", run_.geometry.nodata, " ",
           h[GridFileHeader::kNodata], full);
}

void GridFileService::FillHoles(const std::string& path, GridMatrix& grid, int fillcode, bool verbose,
                                double defaultValue) {
  if (verbose) LogEntry(log_, "... ", path, " checking nodata values and replace");
  const std::string log_name = "modell_" + std::to_string(run_.process) + ".log";
  File log_file(OpenOutputFile(log_name, OutputMode::kAppend));
  if (!log_file) Fatal(log_, ExitCode::kLogFileOpen, "FATAL: error opening log file ", log_name, OutputRefusal());

  // The file's own nodata marker becomes the model's before the search.
  const double file_nodata = header_[GridFileHeader::kNodata];
  const double nodata = run_.geometry.nodata;
  const int ncols = run_.geometry.ncols;
#pragma omp parallel for schedule(static) if (ParallelPassWorthIt(static_cast <long>(run_.geometry.nrows) * ncols))
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    double* row = grid[r];
    for (int c = 1; c <= ncols; ++c)
      if (row[c] == file_nodata) row[c] = nodata;
  }
  const GridMatrix* zone = nullptr;
  if (run_.pool && (*run_.pool)[1].data && (*run_.pool)[1].data->nrows() == run_.geometry.nrows &&
      (*run_.pool)[1].data->ncols() == run_.geometry.ncols)
    zone = (*run_.pool)[1].data;

  std::FILE* lf = log_file.get();
  auto on_fill = [&](const HoleFill& h) {
    LogEntry(log_, "DEBUG: ", "y: ", h.row, " x: ", h.col, "in ", path, ": ", h.old_value, " replaced by ",
             h.new_value);
    std::fprintf(lf, "y: %d x: %d  in %s %lf replaced by %lf!\n", h.row, h.col, path.c_str(), h.old_value, h.new_value);
  };
  HoleFill bad{};
  const long count = FillNodataHoles(grid, zone, run_.geometry.nodata, fillcode, defaultValue, on_fill, &bad);
  if (count < 0) {
    std::fprintf(lf, "In %s is a too big hole at x/y = %d/%d\n!\n", path.c_str(), bad.col, bad.row);
    log_file.Close();
    Fatal(log_, ExitCode::kHoleTooBig, "FATAL: In ", path, " is a too big hole at x/y = ", bad.col, "/", bad.row, "!");
  }
  if (count > 0) {
    LogEntry(log_, "DEBUG: In ", path, ": ", count, " nodata values replaced!");
    std::fprintf(lf, "in %s: %ld nodata values replaced!\n\n", path.c_str(), count);
  }
  log_file.Close();
}

// ---------------------------------------------------------------- reading stacks

int GridFileService::ReadStackFile(const std::string& name, std::unique_ptr<GridStack>& stack) {
  SigintIgnoreGuard no_interrupt;
  std::string path = name;
  PrefixPath(run_.input_directory, path);
  File file(OpenRegularFile(path));
  if (!file) Fatal(log_, ExitCode::kGridOpen, "FATAL: error opening ", path, OpenFailureText(path));
  std::FILE* f = file.get();
  LogEntry(log_, "reading ", path, " for ", module_name_, "...");

  GridFileHeader& h = header_;
  h = GridFileHeader();
  if (std::fread(h.v.data(), sizeof(double), 12, f) != 12)
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading from ", path);
  long header_bytes = kDoubleHeaderBytes;
  long value_bytes = 8;
  if (h[GridFileHeader::kNodata] != kBinaryNodata) {
    std::rewind(f);
    float s[12];
    if (std::fread(s, sizeof(float), 12, f) != 12)
      Fatal(log_, ExitCode::kGridValues, "FATAL: error reading from ", path);
    if (s[5] != static_cast<float>(kBinaryNodata))
      Fatal(log_, ExitCode::kGridValues, "FATAL: could not recognise file format (ascii, double or double) for stack ",
            path);
    for (int k = 0; k < 12; ++k) h[k] = s[k];
    header_bytes = kFloatHeaderBytes;
    value_bytes = 4;
  }

  const bool narrow = value_bytes == 4;  // float headers compare in float precision, as for grids
  const GridGeometry& g = run_.geometry;
  auto exact = [&](const char* name, double model, int field) {
    return MeasureField{name, model, h[field], h[field] == AsStored(model, narrow), 0, 0};
  };
  const MeasureFields fields = {
      {{"ncols", double(g.ncols), h[GridFileHeader::kNcols], SameInt(h[GridFileHeader::kNcols], g.ncols), 0, 0},
       {"nrows", double(g.nrows), h[GridFileHeader::kNrows], SameInt(h[GridFileHeader::kNrows], g.nrows), 0, 0},
       exact("xllcorner", g.xll, GridFileHeader::kXll),
       exact("yllcorner", g.yll, GridFileHeader::kYll),
       exact("cellsize", g.cellsize, GridFileHeader::kCellsize),
       exact("nodata_value", g.nodata, GridFileHeader::kNodata)}};
  if (!AllSame(fields)) {
    ReportMeasures(path, ")\n", fields);
    if (!file.Close()) Fatal(log_, ExitCode::kGridClose, "FATAL: error closing stack ", path);
    throw static_cast<int>(ExitCode::kGridMeasures);
  }

  // The layer count comes from the file: check it against the file size before
  // anything is allocated from it.
  int layers = -1;
  const bool layers_readable = FlooredInt(h[GridFileHeader::kStd], layers) && layers >= 0;
  const long long cells = static_cast<long long>(run_.geometry.nrows) * run_.geometry.ncols;
  const long long size = FileSize(path);
  if (!layers_readable ||
      static_cast<double>(size - header_bytes) != static_cast<double>(cells) * (layers + 1.0) * value_bytes)
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double stack ", path, ": ", h[GridFileHeader::kStd],
          " layers do not match the file size of ", size, " bytes");

  stack = owner_.matrix_3d(run_.geometry.nrows, run_.geometry.ncols, layers);
  const std::size_t per_cell = static_cast<std::size_t>(layers) + 1;
  std::vector<float> buffer(value_bytes == 4 ? per_cell : 0);
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    for (int c = 1; c <= run_.geometry.ncols; ++c) {
      double* cell = stack->cell(r, c);
      bool ok;
      if (value_bytes == 8) {
        ok = std::fread(cell, sizeof(double), per_cell, f) == per_cell;
      } else {
        ok = std::fread(buffer.data(), sizeof(float), per_cell, f) == per_cell;
        for (std::size_t k = 0; ok && k < per_cell; ++k) cell[k] = buffer[k];
      }
      if (!ok)
        Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double stack ", path, "at row ", r, ", column ", c);
    }
  }
  if (!file.Close()) Fatal(log_, ExitCode::kGridClose, "FATAL: error closing stack ", path);
  return layers;
}

// ---------------------------------------------------------------- writing

// A grid held over the run's spans holds only the cells the mask keeps: the rest reads as
// nodata from now on, as the mask would have written it into a whole grid.
void GridFileService::MaskOutside(GridMatrix& grid) const {
  if (grid.HeldOverSpans()) grid.SetOutside(run_.geometry.nodata);
}

// nodata into the cells of row r the grid holds outside `valid` (every cell of it for a
// row without valid columns).
void GridFileService::MaskRow(GridMatrix& grid, int r, RowSpan valid) const {
  const RowSpan held = grid.HeldSpan(r);
  if (held.last < held.first) return;
  double* row = grid[r];
  const double nodata = run_.geometry.nodata;
  if (valid.last < 1) {
    std::fill(row + held.first, row + held.last + 1, nodata);
    return;
  }
  for (int c = held.first; c < std::min(valid.first, held.last + 1); ++c) row[c] = nodata;
  for (int c = std::max(valid.last + 1, held.first); c <= held.last; ++c) row[c] = nodata;
}

// A row without valid columns as a binary file holds it: nodata, written into a whole
// grid's row (which keeps it), or into `scratch` (columns 1..ncols) for a grid held over
// spans, which holds no cell of such a row.
const double* GridFileService::NodataRow(GridMatrix& grid, int r, double* scratch) const {
  double* row = grid.HeldOverSpans() ? scratch : grid[r];
  std::fill(row + 1, row + run_.geometry.ncols + 1, run_.geometry.nodata);
  return row;
}

void GridFileService::WriteGridFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles, bool masked) {
  SigintIgnoreGuard no_interrupt;
  ReportWriterFailure();
  std::string path = name;
  PrefixPath(run_.output_directory, path);
  if (grid.nrows() != run_.geometry.nrows || grid.ncols() != run_.geometry.ncols) {
    SettleWriter();
    Fatal(log_, ExitCode::kGridCreate, "FATAL: error creating ", path, ": the grid has not the size of the model grid");
  }

  // Valid columns of a row; without ranked zones every column is valid.
  auto span = [&](int r) -> RowSpan {
    if (run_.row_range && static_cast<std::size_t>(r) < run_.row_range->size())
      return (*run_.row_range)[static_cast<std::size_t>(r)];
    return RowSpan{1, run_.geometry.ncols};
  };
  if (masked) MaskOutside(grid);
  auto mask_row = [&](int r) { MaskRow(grid, r, span(r)); };

  if (ascii) {
    // Opened in its turn (a name that is no file of the run's own is refused now), written
    // over in place by the writer, which cuts it to its new length.
    OutputFileImage image;
    image.created = !PathExists(path);
    image.fd = OpenOutputDescriptor(path, GridOutputMode(path, OutputMode::kInPlace));
    if (image.fd < 0) {
      const std::string why = OutputRefusal();
      SettleWriter();
      Fatal(log_, ExitCode::kGridCreate, "FATAL: error creating ", path, " for writing in text mode.", why);
    }
    image.path = path;
    image.log = &log_;
    const std::string header = "ncols\t" + std::to_string(run_.geometry.ncols) + "\nnrows\t" +
                               std::to_string(run_.geometry.nrows) + "\nxllcorner\t" + ExactReal(run_.geometry.xll) +
                               "\nyllcorner\t" + ExactReal(run_.geometry.yll) + "\ncellsize\t" +
                               ExactReal(run_.geometry.cellsize) + "\nnodata_value\t" +
                               ExactReal(run_.geometry.nodata) + "\n";
    BufferedTail tail(BufferedTail::StreamBufferOf(image.fd));
    const std::function<void(int)> before = masked ? std::function<void(int)>(mask_row) : std::function<void(int)>();
    GridFileWriter* writer = GridFileWriter::Active();
    if (!writer) {
      // Room for the longest text of every value ("%g" takes at most 13 characters, then
      // a tab or a line end): the image never moves while it grows, and what it does not
      // fill is never touched.
      image.bytes.Reserve(4096 + static_cast<std::size_t>(run_.geometry.nrows) *
                                     static_cast<std::size_t>(run_.geometry.ncols) * 14);
      image.bytes.Append(header);
      tail.Write(header.size());
      AppendAsciiGridRows(image.bytes, tail, grid, run_.geometry.nrows, run_.geometry.ncols, DomainCells(), before);
      image.close_tail = tail.Held();
      HandOver(std::move(image));
      return;
    }
    // For the time loop's writer the text goes in parts while it is formatted: each
    // block of rows as it comes, its buffer handed over as it is (the formatter gets a
    // spare one in its place). The closing tail (at most a stream's buffer) always stays
    // in the part in hand, so that the last part holds it: a part goes only when the
    // block after it is at least that long, and a shorter block (or one after the part
    // of the header alone) is copied onto the part in hand.
    constexpr std::size_t kKept = BUFSIZ;
    OutputFileImage part = std::move(image);
    part.bytes = writer->TakeBuffer();
    part.bytes.Append(header);
    tail.Write(header.size());
    bool first = true;
    const auto take = [&](ImageBytes& block) {
      tail.Write(block.size());
      if (block.size() < kKept || part.bytes.size() < kKept) {
        part.bytes.Append(block.data(), block.size());
        return;
      }
      OutputFileImage next;
      next.path = part.path;
      next.log = part.log;
      next.bytes = std::move(block);
      block = writer->TakeBuffer();
      writer->SubmitPart(std::move(part), first, false);
      part = std::move(next);
      first = false;
    };
    TakeAsciiGridRows(grid, run_.geometry.nrows, run_.geometry.ncols, DomainCells(), before, take);
    part.close_tail = tail.Held();
    writer->SubmitPart(std::move(part), first, true);
    return;
  }
  if (!PlainGridFileForms()) {
    WriteBinaryGrids({{path, &grid}}, doubles, masked);
    return;
  }
  SettleWriter();
  File file(OpenOutputFile(path, GridOutputMode(path, OutputMode::kTruncate)));
  if (!file)
    Fatal(log_, ExitCode::kGridCreate, "FATAL: error creating ", path, " for writing in binary mode.", OutputRefusal());
  std::FILE* f = file.get();
  GridFileHeader& h = header_;
  h = ModelGridHeader(run_.geometry);
  auto write_values = [&](const double* values, std::size_t n) {
    if (doubles) {
      if (std::fwrite(values, sizeof(double), n, f) != n) WriteError(path, 18);
      return;
    }
    float_buffer_.resize(n);
    for (std::size_t k = 0; k < n; ++k) float_buffer_[k] = static_cast<float>(values[k]);
    if (std::fwrite(float_buffer_.data(), sizeof(float), n, f) != n) WriteError(path, 18);
  };
  write_values(h.v.data(), 12);
  ResetGridStatistics(run_.geometry.nodata);
  std::vector<double> scratch(grid.HeldOverSpans() ? static_cast<std::size_t>(run_.geometry.ncols) + 1 : 0);
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    if (masked) mask_row(r);
    const RowSpan s = span(r);
    const double* row = nullptr;
    if (s.last < 1) {
      // nodata never counts, so there is nothing to add to the statistics
      row = NodataRow(grid, r, scratch.data());
    } else {
      row = grid.WholeRow(r, scratch.data());
      const double* weight = rel_cell_area_ ? (*rel_cell_area_)[r] : nullptr;
      // The statistics object directly: no virtual call per cell.
      grid_statistics_.AddRow(row, weight, s.first, s.last);
    }
    write_values(row + 1, static_cast<std::size_t>(run_.geometry.ncols));
  }
  GetGridStatistics(h[GridFileHeader::kCount], h[GridFileHeader::kMin], h[GridFileHeader::kMax],
                    h[GridFileHeader::kSum], h[GridFileHeader::kMean], h[GridFileHeader::kStd]);
  if (std::fseek(f, doubles ? 48 : 24, SEEK_SET) != 0) WriteError(path, 18);
  write_values(h.v.data() + GridFileHeader::kCount, 6);
  float_buffer_.clear();
  float_buffer_.shrink_to_fit();
  if (!file.Close()) Fatal(log_, ExitCode::kGridWriteClose, "FATAL: error closing ", path);
}

void GridFileService::WriteGridFiles(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool ascii,
                                     bool doubles) {
  if (ascii || PlainGridFileForms() || grids.size() < 2) {
    for (const auto& g : grids) WriteGridFile(g.first, *g.second, ascii, doubles);
    return;
  }
  SigintIgnoreGuard no_interrupt;
  ReportWriterFailure();
  std::vector<std::pair<std::string, GridMatrix*>> paths = grids;
  for (auto& g : paths) PrefixPath(run_.output_directory, g.first);
  WriteBinaryGrids(paths, doubles, false);
}

void GridFileService::ReportWriterFailure() {
  if (GridFileWriter* writer = GridFileWriter::Active()) writer->ReportFailure();
}

void GridFileService::SettleWriter() {
  if (GridFileWriter* writer = GridFileWriter::Active()) writer->Join();
}

void GridFileService::HandOver(OutputFileImage image) {
  if (GridFileWriter* writer = GridFileWriter::Active()) {
    writer->Submit(std::move(image));
    return;
  }
  const OutputFailure failure = WriteOutputImage(image);
  if (failure != OutputFailure::kNone) ReportOutputFailure(log_, image.path, failure);
}

long GridFileService::DomainCells() const {
  return run_.row_range ? SpanCells(*run_.row_range, run_.geometry.nrows)
                        : static_cast<long>(run_.geometry.nrows) * run_.geometry.ncols;
}

// The binary grids at the same time, a few at a time (at most the writer's budget of
// bytes, at least one grid): each grid's statistics sums in one chain in row order, as in
// the plain form, on one thread; the masking, the range and the conversion in blocks of
// rows, each into its place in the file's image, on the others. The images are then
// written in order. Files, messages and codes are those of writing the grids one after
// the other.
void GridFileService::WriteBinaryGrids(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool doubles,
                                       bool masked) {
  const std::size_t n = static_cast<std::size_t>(run_.geometry.ncols);
  const std::size_t value_bytes = doubles ? sizeof(double) : sizeof(float);
  const std::size_t row_bytes = n * value_bytes;
  const std::size_t header_bytes = 12 * value_bytes;
  const std::size_t file_bytes = header_bytes + row_bytes * static_cast<std::size_t>(run_.geometry.nrows);
  const std::size_t per_batch =
      std::max<std::size_t>(1, GridFileWriter::kDefaultBudget / std::max<std::size_t>(file_bytes, 1));
  for (std::size_t from = 0; from < grids.size(); from += per_batch)
    WriteBinaryBatch(grids, from, std::min(grids.size(), from + per_batch), doubles, masked);
}

void GridFileService::WriteBinaryBatch(const std::vector<std::pair<std::string, GridMatrix*>>& grids, std::size_t from,
                                       std::size_t to, bool doubles, bool masked) {
  struct Job {
    GridMatrix* grid = nullptr;
    OutputFileImage image;
    GridStatistics stats;
    std::vector<GridStatistics::ValueRange> ranges;
  };
  std::vector<Job> jobs(to - from);
  // Opened in order; the grid that cannot be is reported once those before it are written.
  std::size_t opened = 0;
  int refused = 0;  // 1: not the model grid's size, 2: not opened
  std::string why;  // why it was not opened, when it was refused
  const std::size_t n = static_cast<std::size_t>(run_.geometry.ncols);
  const std::size_t value_bytes = doubles ? sizeof(double) : sizeof(float);
  const std::size_t row_bytes = n * value_bytes;
  const std::size_t header_bytes = 12 * value_bytes;
  const std::size_t file_bytes = header_bytes + row_bytes * static_cast<std::size_t>(run_.geometry.nrows);
  GridFileWriter* writer = GridFileWriter::Active();
  for (; opened < jobs.size(); ++opened) {
    Job& job = jobs[opened];
    job.grid = grids[from + opened].second;
    if (job.grid->nrows() != run_.geometry.nrows || job.grid->ncols() != run_.geometry.ncols) {
      refused = 1;
      break;
    }
    job.image.created = !PathExists(grids[from + opened].first);
    job.image.fd = OpenOutputDescriptor(grids[from + opened].first,
                                        GridOutputMode(grids[from + opened].first, OutputMode::kInPlace));
    if (job.image.fd < 0) {
      refused = 2;
      why = OutputRefusal();
      break;
    }
    job.image.path = grids[from + opened].first;
    job.image.log = &log_;
    job.image.header_bytes = header_bytes;
    if (writer) job.image.bytes = writer->TakeBuffer();
    job.image.bytes.Grow(file_bytes);
    job.stats.Reset(run_.geometry.nodata);
    job.ranges.assign(static_cast<std::size_t>(BlockCount(run_.geometry.nrows)), GridStatistics::ValueRange{});
  }

  const long chains = static_cast<long>(opened);
  const bool parallel = ParallelPassWorthIt(static_cast<long>(run_.geometry.nrows) * run_.geometry.ncols * chains);
  auto span = [&](int r) -> RowSpan {
    if (run_.row_range && static_cast<std::size_t>(r) < run_.row_range->size())
      return (*run_.row_range)[static_cast<std::size_t>(r)];
    return RowSpan{1, run_.geometry.ncols};
  };
  if (masked)
    for (std::size_t k = 0; k < opened; ++k) MaskOutside(*jobs[k].grid);
  const int blocks = BlockCount(run_.geometry.nrows);
  const long items = chains * (1 + blocks);
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (long item = 0; item < items; ++item) {
    if (item < chains) {
      Job& job = jobs[static_cast<std::size_t>(item)];
      for (int r = 1; r <= run_.geometry.nrows; ++r) {
        const RowSpan s = span(r);
        if (s.last < 1) continue;  // nodata never counts
        const double* weight = rel_cell_area_ ? (*rel_cell_area_)[r] : nullptr;
        job.stats.AddRowSums((*job.grid)[r], weight, s.first, s.last);
      }
      continue;
    }
    Job& job = jobs[static_cast<std::size_t>((item - chains) % chains)];
    const int b = static_cast<int>((item - chains) / chains);
    const int r0 = 1 + b * kBlockRows, r1 = std::min(run_.geometry.nrows, r0 + kBlockRows - 1);
    GridStatistics::ValueRange& range = job.ranges[static_cast<std::size_t>(b)];
    char* at = job.image.bytes.data() + header_bytes + static_cast<std::size_t>(r0 - 1) * row_bytes;
    std::vector<double> scratch(job.grid->HeldOverSpans() ? n + 1 : 0);
    for (int r = r0; r <= r1; ++r, at += row_bytes) {
      const RowSpan s = span(r);
      const double* row = nullptr;
      // The chain reads only the span's cells; the mask writes only those outside it.
      if (s.last < 1) {
        row = NodataRow(*job.grid, r, scratch.data());
      } else {
        if (masked) MaskRow(*job.grid, r, s);
        row = job.grid->WholeRow(r, scratch.data());
        job.stats.ExtendRange(range, row, s.first, s.last);
      }
      if (doubles) {
        std::memcpy(at, row + 1, row_bytes);
      } else {
        float* out = reinterpret_cast<float*>(at);
        for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(row[k + 1]);
      }
    }
  }

  for (std::size_t k = 0; k < opened; ++k) {
    Job& job = jobs[k];
    GridStatistics::ValueRange range;
    for (const GridStatistics::ValueRange& block : job.ranges) range.Merge(block);
    job.stats.SetRange(range);
    grid_statistics_ = job.stats;
    GridFileHeader& h = header_;
    h = ModelGridHeader(run_.geometry);
    GetGridStatistics(h[GridFileHeader::kCount], h[GridFileHeader::kMin], h[GridFileHeader::kMax],
                      h[GridFileHeader::kSum], h[GridFileHeader::kMean], h[GridFileHeader::kStd]);
    if (doubles) {
      std::memcpy(job.image.bytes.data(), h.v.data(), header_bytes);
    } else {
      float head[12];
      for (int i = 0; i < 12; ++i) head[i] = static_cast<float>(h.v[static_cast<std::size_t>(i)]);
      std::memcpy(job.image.bytes.data(), head, header_bytes);
    }
    HandOver(std::move(job.image));
  }
  if (refused != 0) SettleWriter();
  if (refused == 1)
    Fatal(log_, ExitCode::kGridCreate, "FATAL: error creating ", grids[from + opened].first,
          ": the grid has not the size of the model grid");
  if (refused == 2)
    Fatal(log_, ExitCode::kGridCreate, "FATAL: error creating ", grids[from + opened].first,
          " for writing in binary mode.", why);
}

void GridFileService::WriteStackFile(const std::string& name, GridStack& stack, int layers, bool doubles) {
  SigintIgnoreGuard no_interrupt;
  // Written here and now, after every grid handed to the writer (one may have its name).
  SettleWriter();
  std::string path = name;
  PrefixPath(run_.output_directory, path);
  if (stack.nrows() != run_.geometry.nrows || stack.ncols() != run_.geometry.ncols || layers < 0 ||
      layers > stack.nlayers())
    Fatal(log_, ExitCode::kGridCreate, "FATAL: error opening ", path,
          ": the stack has not the size of the model grid or ", layers, " layers");
  File file(OpenOutputFile(path, GridOutputMode(path, OutputMode::kTruncate)));
  if (!file) Fatal(log_, ExitCode::kGridCreate, "FATAL: error opening ", path, OutputRefusal());
  std::FILE* f = file.get();
  // The cells go out a few values at a time: a large buffer makes few write calls of them.
  std::setvbuf(f, nullptr, _IOFBF, std::size_t{1} << 20);
  GridFileHeader& h = header_;
  h = ModelGridHeader(run_.geometry);
  h[GridFileHeader::kStd] = layers;
  const std::size_t per_cell = static_cast<std::size_t>(layers) + 1;
  std::vector<float> buffer(std::max<std::size_t>(per_cell, 12));
  auto write_values = [&](const double* values, std::size_t n) {
    if (doubles) {
      if (std::fwrite(values, sizeof(double), n, f) != n) WriteError(path, 18);
      return;
    }
    for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<float>(values[k]);
    if (std::fwrite(buffer.data(), sizeof(float), n, f) != n) WriteError(path, 18);
  };
  write_values(h.v.data(), 12);
  for (int r = 1; r <= run_.geometry.nrows; ++r)
    for (int c = 1; c <= run_.geometry.ncols; ++c) write_values(stack.cell(r, c), per_cell);
  if (!file.Close()) Fatal(log_, ExitCode::kGridWriteClose, "FATAL: error closing ", path);
}
