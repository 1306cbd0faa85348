/*
 * Samples model grids at chosen points and writes one tab-separated time series per block of the
 * control file. SpecialOutputClass reads the blocks in its constructor and builds a
 * SpecialOutputFile from each, which cuts its block into entities; an entity turns coordinates
 * into cells and looks up its grid in the pool. Each time step then adds one buffered row per
 * file, filled entity by entity in the order of the header labels. Rows reach the disk when a
 * buffer fills or FlushFiles runs, so FlushFiles has to come before DeleteModule, which drops
 * whatever is still buffered.
 */
#include "framework/special_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/build_stamp.h"
#include "framework/ctrl_c.h"
#include "framework/regular_file.h"
#include "framework/special_output_text.h"

using special_output_text::FindValue;
using special_output_text::FirstWord;
using special_output_text::Occurrence;

namespace {

// Longest control line accepted, in characters; a longer one ends in an error instead of being
// cut.
constexpr std::size_t kMaxLine = 1199;
// Stands in the output for a point whose grid is not in the pool, whose cell belongs to another
// process, or whose level has no layer.
constexpr double kMissing = -9999;

// One value of the kind "one word"; false when the key is absent or its value empty.
bool ReadWord(const std::string& text, const char* key, std::string& word) {
  std::string value;
  if (!FindValue(text, key, Occurrence::first, value)) return false;
  // The value ends at its first white space: "a b" yields "a", so names and paths cannot contain
  // blanks.
  word = FirstWord(value);
  return !word.empty();
}

}  // namespace

// ------------------------------------------------------------------ entity

SpecialOutputEntity::SpecialOutputEntity(DiagnosticLog& log, const GridPool* pool, const std::string& text,
                                         const SpecialOutputGeometry& geometry)
    : log_(log), pool_(pool), geometry_(geometry) {
  if (!ReadWord(text, "ID", ID_))
    Fatal(log_, ExitCode::kSpecialOutput,
          "FATAL: Error in section [special_output]: an entity has no \"ID = <grid name>;\"");
  if (!ReadWord(text, "Symbol", Symbol_))
    Fatal(log_, ExitCode::kSpecialOutput,
          "FATAL: Error in section [special_output]: no \"Symbol = <label>;\" for entity ", ID_);

  // The three lists take the last occurrence of their key, while ID and Symbol take the first. An
  // absent key leaves its list empty, which is no error in itself. The parser puts the token it
  // refused into bad for the message.
  std::string value, bad;
  auto list_error = [&](const char* key) {
    Fatal(log_, ExitCode::kSpecialOutput, "FATAL: Error in section [special_output]: \"", bad, "\" in ", key,
          " of entity ", ID_, " is not a number");
  };
  if (FindValue(text, "Xcoords", Occurrence::last, value) && !special_output_text::ParseReals(value, xcoords_, bad))
    list_error("Xcoords");
  if (FindValue(text, "Ycoords", Occurrence::last, value) && !special_output_text::ParseReals(value, ycoords_, bad))
    list_error("Ycoords");
  if (FindValue(text, "Level", Occurrence::last, value) && !special_output_text::ParseIntegers(value, levels_, bad))
    list_error("Level");

  // Also catches an entity that gives one coordinate list and lacks the other, since the absent
  // one counts as 0. With both absent the entity simply has no points.
  if (xcoords_.size() != ycoords_.size())
    Fatal(log_, ExitCode::kSpecialOutputCount,
          "FATAL: Error in section [special_output]: count of X coordinates dos not match the number of Y "
          "coordinates for entity ",
          ID_);
  // Sample and the label methods index levels_ by point as soon as it is not empty, so 3 points
  // with 2 levels would read past its end.
  if (!levels_.empty() && levels_.size() != xcoords_.size())
    Fatal(log_, ExitCode::kSpecialOutputLevels,
          "FATAL: Error in section [special_output]: number of levels dos not match the number of X and Y "
          "coordinates for entity ",
          ID_, ". EIther each point has a level or none has.");

  // A point on the left or top edge lies outside, on the right or bottom edge inside.
  // The tests run in floating point so that a NaN or huge coordinate is refused too.
  const std::size_t n = xcoords_.size();
  columns_.resize(n);
  rows_.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Columns count from 1 at the left. With xll 0, cellsize 100 and 5 columns, x = 100 gives 1, x
    // = 100.5 gives 2, x = 500 gives 5, and x = 0 gives 0, which is refused.
    const double c = std::ceil((xcoords_[k] - geometry_.xll) / geometry_.cellsize);
    if (!(c >= 1 && c <= geometry_.ncols))
      Fatal(log_, ExitCode::kSpecialOutputPoint, "FATAL: Error in section [special_output]: x-coordinate ", xcoords_[k],
            ", defined as point ", static_cast<int>(k), " for entity ", ID_, ", is located outside the actual grid.");
    // The cast comes after the range test because converting a NaN or an oversized double to int
    // is undefined.
    columns_[k] = static_cast<int>(c);
  }
  for (std::size_t k = 0; k < n; ++k) {
    // Rows count from 1 at the top while y grows upwards, hence the subtraction. With yll 0,
    // cellsize 100 and 5 rows, y = 0 gives row 5, y = 100 row 4, y = 499 row 1, and y = 500 gives
    // 0, which is refused.
    const double r = geometry_.nrows - std::floor((ycoords_[k] - geometry_.yll) / geometry_.cellsize);
    if (!(r >= 1 && r <= geometry_.nrows))
      Fatal(log_, ExitCode::kSpecialOutputPoint, "FATAL: Error in section [special_output]: y-coordinate ", ycoords_[k],
            ", defined as point ", static_cast<int>(k), " for entity ", ID_, ", is located outside the actual grid.");
    rows_[k] = static_cast<int>(r);
  }
  point_count_ = static_cast<int>(n);

  // The pool is filled from the front: the first empty slot after the zone grid ends the search.
  if (pool_) {
    // Without a match pool_slot_ stays 0 and the entity is still accepted; its points then yield
    // kMissing at every step.
    for (int i = 1; i <= GridPool::kLastUsable; ++i) {
      const GridSlot& s = (*pool_)[i];
      if (i > 1 && s.data == nullptr && s.stack == nullptr) break;
      if (s.variable_name == ID_) {
        // The slot number is kept, not a pointer to the grid, so Sample reads whatever the slot
        // holds at that step.
        pool_slot_ = i;
        break;
      }
    }
  }
}

// Goes through the points in the same order as Sample, which is what keeps labels and values in
// the same file column. Symbol S at column 3, row 7, level 2 becomes "/3/7/2" after a tab and the
// S: column first, unlike the (row, col) order of the grid access.
void SpecialOutputEntity::AppendCellLabels(std::string& out) const {
  char buf[64];
  for (int k = 0; k < point_count_; ++k) {
    out += '\t';
    out += Symbol_;
    std::snprintf(buf, sizeof buf, "/%d/%d", columns_[static_cast<std::size_t>(k)], rows_[static_cast<std::size_t>(k)]);
    out += buf;
    if (!levels_.empty()) {
      std::snprintf(buf, sizeof buf, "/%d", levels_[static_cast<std::size_t>(k)]);
      out += buf;
    }
  }
}

void SpecialOutputEntity::AppendCoordinateLabels(std::string& out) const {
  char buf[96];
  for (int k = 0; k < point_count_; ++k) {
    out += '\t';
    out += Symbol_;
    // %lg prints six significant digits, so 3456789 appears as 3.45679e+06. This affects the label
    // alone, as the cell was computed from the full value.
    std::snprintf(buf, sizeof buf, "/%lg/%lg", xcoords_[static_cast<std::size_t>(k)],
                  ycoords_[static_cast<std::size_t>(k)]);
    out += buf;
    if (!levels_.empty()) {
      std::snprintf(buf, sizeof buf, "/%d", levels_[static_cast<std::size_t>(k)]);
      out += buf;
    }
  }
}

// Fills one value per point and leaves kMissing wherever a test fails, so the number of values
// does not depend on the process or the grid.
void SpecialOutputEntity::Sample(const GridMatrix* mpi_regions, int process, double* values) const {
  const GridSlot* slot = pool_slot_ != 0 ? &(*pool_)[pool_slot_] : nullptr;
  for (int k = 0; k < point_count_; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const int row = rows_[i];
    const int col = columns_[i];
    double v = kMissing;
    bool own = slot != nullptr;
    // Without a region grid every cell counts as this process's own. Otherwise the region value,
    // cut to a whole number, must equal the process number; the bounds are tested first because At
    // is reached only through the && chain.
    if (own && mpi_regions)
      own = row <= mpi_regions->nrows() && col <= mpi_regions->ncols() &&
            std::trunc(mpi_regions->At(row, col)) == process;
    if (own) {
      // Levels matter only if the slot has a stack. A stack sampled without levels, or a plain
      // grid with levels, goes to the data branch below, and stays kMissing if there is no data
      // grid.
      if (slot->stack && !levels_.empty()) {
        // Layer 0 of a stack holds no data.
        const GridStack& st = *slot->stack;
        const int level = levels_[i];
        // The level must fit both the slot's layer count and the size of the stack itself. A level
        // outside gives kMissing and does not fall back to the plain grid.
        if (row <= st.nrows() && col <= st.ncols() && level >= 1 && level <= slot->layer_count && level <= st.nlayers())
          v = st.at(row, col, level);
      } else if (slot->data && row <= slot->data->nrows() && col <= slot->data->ncols()) {
        v = slot->data->At(row, col);
      }
    }
    values[k] = v;
  }
}

// ------------------------------------------------------------------ file

SpecialOutputFile::SpecialOutputFile(DiagnosticLog& log, SpecialOutputClass& owner, const std::string& block,
                                     const SpecialOutputGeometry& geometry)
    : log_(log), owner_(owner) {
  if (!ReadWord(block, "header", header_))
    Fatal(log_, ExitCode::kSpecialOutput,
          "FATAL: Error in section [special_output]: a block has no \"header = <text>;\"");
  if (!ReadWord(block, "filename", path_))
    Fatal(log_, ExitCode::kSpecialOutput,
          "FATAL: Error in section [special_output]: a block has no \"filename = <file>;\"");
  // Used as given: prefixed like every output, never expanded or run.
  owner_.PrefixPath(owner_.Context().output_directory, path_);

  // NextEntity shortens rest with each entity it cuts out, so the loop ends when the word "entity"
  // no longer occurs in it. The block itself stays unchanged.
  std::string rest = block, text;
  bool broken = false;
  while (special_output_text::NextEntity(rest, text, broken)) {
    if (broken)
      Fatal(log_, ExitCode::kSpecialOutput,
            "FATAL: Error in section [special_output]: \"entity\" without a following \"{ ... }\" in the "
            "block of file ",
            path_);
    entities_.push_back(std::make_unique<SpecialOutputEntity>(log_, owner_.Context().pool, text, geometry));
    // The sum over all entities is the width of a buffered row, so it must be complete before the
    // buffers below are sized.
    point_count_ += entities_.back()->PointCount();
  }

  // Bytes set aside per row: 8 for each point plus one spare, and 32 for the four date numbers.
  // Ten points need 120 bytes, so 2097152 / 120 gives 17476 rows. The lower limit of 1 keeps room
  // for a row however many points there are.
  const std::int64_t row_bytes = (static_cast<std::int64_t>(point_count_) + 1) * 8 + 32;
  capacity_ = static_cast<std::uint64_t>(std::max<std::int64_t>(1, kBufferBytes / row_bytes));
  dates_.assign(capacity_ * 4, 0);
  values_.assign(capacity_ * static_cast<std::uint64_t>(point_count_), 0.0);

  // The file starts with three lines: cell labels, the header word, and coordinate labels. Both
  // label lines begin with the four date columns in the order AddRow stores them.
  std::string head = "YY\tMM\tDD\tHH";
  for (const auto& e : entities_) e->AppendCellLabels(head);
  head += "\n" + header_ + "\nYY\tMM\tDD\tHH";
  for (const auto& e : entities_) e->AppendCoordinateLabels(head);
  head += "\n";

  // Truncating here replaces an earlier file of that name; WriteRows opens in append mode and
  // relies on this header being there.
  std::FILE* f = OpenOutputFile(path_, OutputMode::kTruncate);
  if (!f)
    Fatal(log_, ExitCode::kSpecialOutputLevels, "FATAL: error opening file for special output of file\n", path_,
          "\n-> check file name, disk space or user rights", OutputRefusal());
  const std::size_t written = std::fwrite(head.data(), 1, head.size(), f);
  // fclose may still have to flush the text, so its result counts as much as that of fwrite.
  const int closed = std::fclose(f);
  if (written != head.size() || closed != 0) owner_.WriteError(path_, 0);
}

// Needs a free row on entry, which the flush at the end of the previous call provides. The
// arguments come hour first but are stored year first, as in the header.
void SpecialOutputFile::AddRow(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                               const GridMatrix* mpi_regions, int process) {
  std::int64_t* date = dates_.data() + row_count_ * 4;
  date[0] = year;
  date[1] = month;
  date[2] = day;
  date[3] = hour;
  // Rows lie one after another: with 10 points, row 3 starts at value 30. The pointer then moves
  // on by the point count of each entity.
  double* values = values_.data() + row_count_ * static_cast<std::uint64_t>(point_count_);
  for (const auto& e : entities_) {
    e->Sample(mpi_regions, process, values);
    values += e->PointCount();
  }
  ++row_count_;
  // Flushing as soon as the last row is taken keeps row_count_ below capacity_ for the next call.
  if (row_count_ >= capacity_) WriteRows();
}

void SpecialOutputFile::WriteRows() {
  {
    // Lives through opening, writing and closing; the inner scope ends it before RearmCtrlC is
    // called.
    SigintIgnoreGuard ignore_ctrl_c;
    LogEntry(log_, "write ", path_);
    std::FILE* f = OpenOutputFile(path_, OutputMode::kAppend);
    if (!f) Fatal(log_, ExitCode::kOutputFileOpen, "FATAL: \nerror opening file ", path_, OutputRefusal());
    std::string out;
    // A size estimate to avoid repeated growth: 14 characters hold a tab and a long %g text such
    // as -1.23457e-300. A longer result merely makes the string grow.
    out.reserve(static_cast<std::size_t>(row_count_) * (24 + 14 * static_cast<std::size_t>(point_count_)));
    char buf[64];
    for (std::uint64_t r = 0; r < row_count_; ++r) {
      const std::int64_t* d = dates_.data() + r * 4;
      std::snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d[0]), static_cast<long>(d[1]),
                    static_cast<long>(d[2]), static_cast<long>(d[3]));
      out += buf;
      const double* v = values_.data() + r * static_cast<std::uint64_t>(point_count_);
      for (int k = 0; k < point_count_; ++k) {
        std::snprintf(buf, sizeof buf, "\t%g", v[k]);
        out += buf;
      }
      out += '\n';
    }
    const std::size_t written = std::fwrite(out.data(), 1, out.size(), f);
    const int closed = std::fclose(f);
    // A full disk must not pass as a written file.
    if (written != out.size() || closed != 0) owner_.WriteError(path_, 0);
    // Counts the buffer memory in use, not the characters written: 10 rows of 10 points give 1120.
    const unsigned long long bytes = row_count_ * (static_cast<std::uint64_t>(point_count_) * 8 + 32);
    LogEntry(log_, "(", bytes, " of ", static_cast<long long>(kBufferBytes), " buffer-bytes)");
  }
  // Makes the buffer reusable; old numbers stay in it and are overwritten. Without the reset the
  // next AddRow would write past its end.
  row_count_ = 0;
  RearmCtrlC();
}

// ------------------------------------------------------------------ module

SpecialOutputClass::SpecialOutputClass(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 0) {
  // Leaves files_ empty, so RunTimeStep and FlushFiles have nothing to loop over.
  if (control_parameter_ == 0) return;  // off, or no section
  // The pointer is borrowed from the pool and used at every time step, so that grid has to outlive
  // this object. It stays null when there is no such grid.
  if (int i = GridExists("MPIRegions")) mpi_regions_ = (*run_.pool)[i].data;
  LogEntry(log_, "file ", "teilmod", ", compiled at ", BuildDate(), ", ", BuildTime());

  std::string line;
  std::vector<int> count;
  std::string value, bad;
  const bool have_line = control_file_.ReadLine(line);
  if (line.size() > kMaxLine)
    Fatal(log_, ExitCode::kControlFile, "FATAL: Error in section [special_output]: a line is longer than ",
          static_cast<int>(kMaxLine), " characters");
  if (!have_line || !FindValue(line, "numfiles", Occurrence::first, value))
    Fatal(log_, ExitCode::kSpecialOutput,
          "FATAL: Error in section [special_output]: the line after the time interval needs "
          "\"numfiles = <number of files>;\"");
  // Exactly one whole number is accepted: "3" passes, while "3 4" and an empty value are refused.
  if (!special_output_text::ParseIntegers(value, count, bad) || count.size() != 1)
    Fatal(log_, ExitCode::kSpecialOutput, "FATAL: Error in section [special_output]: \"numfiles =", value,
          "\" gives no number of files");
  numfiles_ = count[0];

  const SpecialOutputGeometry geometry{run_.geometry.xll, run_.geometry.yll, run_.geometry.cellsize,
                                       run_.geometry.ncols, run_.geometry.nrows};
  for (int b = 1; b <= numfiles_; ++b) {
    // Each block is read where the previous one ended. Its file gets its header at once, so an
    // error in block 2 leaves the file of block 1 behind with a header and no rows.
    const std::string block = ReadBlock(b);
    files_.push_back(std::make_unique<SpecialOutputFile>(log_, *this, block, geometry));
  }
  control_file_.Close();
}

// A block runs from its opening line to the first line after which its text holds a
// '}' and the nesting depth, 1 after the opening line whatever it holds, is down to 0.
std::string SpecialOutputClass::ReadBlock(int number) {
  std::string text, line;
  auto next_line = [&]() {
    if (!control_file_.ReadLine(line))
      Fatal(log_, ExitCode::kSpecialOutput,
            "FATAL: Error in section [special_output]: the control file ends inside the block of output file ", number);
    if (line.size() > kMaxLine)
      Fatal(log_, ExitCode::kControlFile, "FATAL: Error in section [special_output]: a line is longer than ",
            static_cast<int>(kMaxLine), " characters");
    text += line;
    // The line break keeps the last word of one line apart from the first word of the next.
    text += '\n';
  };
  next_line();
  int depth = 1;
  // At least one line follows the opening one. An entity with both braces on one line leaves the
  // depth at 1; one spread over several lines takes it to 2 and back, and the block's own '}'
  // brings it to 0.
  do {
    next_line();
    depth = special_output_text::DepthAfterLine(depth, line);
  } while (!(depth <= 0 && text.find('}') != std::string::npos));
  return text;
}

void SpecialOutputClass::RunTimeStep(const StepDate& d) {
  for (auto& f : files_) f->AddRow(d.hour, d.day, d.month, d.year, mpi_regions_, run_.process);
}

void SpecialOutputClass::FlushFiles() {
  // Skipping empty buffers avoids opening a file just to append nothing, for instance right after
  // a full buffer was written.
  for (auto& f : files_)
    if (f->RowCount() != 0) f->WriteRows();
}

// Discards the files; unlike the base it logs nothing.
void SpecialOutputClass::DeleteModule() {
  files_.clear();
  numfiles_ = 0;
  // The constructor closes the file after the last block, but not when it returns early because
  // the module is off.
  if (control_file_.IsOpen()) control_file_.Close();
}
