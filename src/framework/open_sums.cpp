// The open sums of the output engine in the state (see open_sums.h). The file, in the
// byte order of the machine as the binary grids are: its head line, then 64-bit integers
// and doubles:
//   end year, month, day, hour; the length of the last step in minutes (0: unknown);
//   rows, columns of the grid; the number of sums; then for each sum:
//   its kind (the tens digit of a year, month or day sum or mean, 1000 times the
//   thousands digit of a vegetation-period one), the write code, the variable name and
//   the file name (each its length, then its bytes), the period (year, month, day; 0
//   where the sum's period has none), the steps summed, and the cells row by row (rows x
//   columns doubles, nodata outside the zone area's spans).
#include "framework/open_sums.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/exit_codes.h"
#include "framework/fatal.h"
#include "framework/grid_pool.h"
#include "framework/model_object.h"
#include "framework/regular_file.h"
#include "framework/state_grid_file.h"
#include "framework/storage_content_file.h"

namespace open_sums {
namespace {

constexpr const char* kHead = "quilmrun open sums 1\n";
constexpr std::int64_t kVegetationKind = 1000;
// Far beyond any name or grid the program takes: a larger count is a damaged file.
constexpr std::int64_t kLongestName = 100000;
constexpr std::int64_t kLargestSide = 1000000;

bool PeriodSumDigit(int tens) { return tens != 0 && tens != 1 && tens != 5 && tens <= 8; }

// The kinds of sums a slot keeps open over the end of a run.
std::vector<std::int64_t> KindsOf(const GridSlot& s) {
  std::vector<std::int64_t> kinds;
  if (s.IsFree() || !s.data) return kinds;
  if (PeriodSumDigit(s.tens_digit) && s.sum_grid) kinds.push_back(s.tens_digit);
  if (s.thousands_digit != 0 && s.vegper_grid) kinds.push_back(kVegetationKind * s.thousands_digit);
  return kinds;
}

const SpanGrid& SumOf(const GridSlot& s, std::int64_t kind) {
  return kind < kVegetationKind ? *s.sum_grid : *s.vegper_grid;
}
SpanGrid& SumOf(GridSlot& s, std::int64_t kind) { return kind < kVegetationKind ? *s.sum_grid : *s.vegper_grid; }
const std::string& FileOf(const GridSlot& s, std::int64_t kind) {
  return kind < kVegetationKind ? s.sum_file_name : s.vegper_file_name;
}

// The period a sum of `kind` sums at the date `d`: its year, month and day as far as they
// bound it.
struct Period {
  std::int64_t year = 0, month = 0, day = 0;
  bool operator==(const Period& o) const { return year == o.year && month == o.month && day == o.day; }
};
Period PeriodOf(std::int64_t kind, const StepDate& d) {
  switch (kind) {
    case 2:
    case 6:
      return {d.year, 0, 0};
    case 3:
    case 7:
      return {d.year, d.month, 0};
    case 4:
    case 8:
      return {d.year, d.month, d.day};
    default:
      return {};
  }
}

std::string KindText(std::int64_t kind) {
  switch (kind) {
    case 2:
      return "yearly sum";
    case 3:
      return "monthly sum";
    case 4:
      return "daily sum";
    case 6:
      return "yearly mean";
    case 7:
      return "monthly mean";
    case 8:
      return "daily mean";
    default:
      return "vegetation-period sum";
  }
}

std::string DateText(const StepDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ". h";
}

void PutInteger(StorageSectionWriter& f, std::int64_t v) { f.Bytes(&v, sizeof v); }
void PutDouble(StorageSectionWriter& f, double v) { f.Bytes(&v, sizeof v); }
void PutText(StorageSectionWriter& f, const std::string& text) {
  PutInteger(f, static_cast<std::int64_t>(text.size()));
  f.Bytes(text.data(), text.size());
}

// The file read in order, one sum's row at a time (the state of a large grid with many
// sums is never held at once); a damaged file stops the run naming it.
class Reader {
 public:
  Reader(DiagnosticLog& log, std::string path, std::FILE* file) : log_(log), path_(std::move(path)), file_(file) {}
  ~Reader() { std::fclose(file_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // `where`: the problem lies at the bytes read last (their place is told).
  [[noreturn]] void Fail(const std::string& problem, bool where = true) const {
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the open sums of the state ", path_, ": ", problem,
          where ? " (byte " + std::to_string(at_) + ")" : std::string());
  }
  void Take(void* to, std::size_t n, const std::string& what) {
    if (n > 0 && std::fread(to, 1, n, file_) != n)
      Fail(std::ferror(file_) ? "it cannot be read" : "the file ends in " + what);
    at_ += n;
  }
  std::int64_t Integer(const char* what) {
    std::int64_t v = 0;
    Take(&v, sizeof v, what);
    return v;
  }
  double Double(const char* what) {
    double v = 0;
    Take(&v, sizeof v, what);
    return v;
  }
  std::string Text(const char* what) {
    const std::int64_t n = Integer(what);
    if (n < 0 || n > kLongestName) Fail(std::string(what) + " has a length of " + std::to_string(n));
    std::string text(static_cast<std::size_t>(n), '\0');
    Take(&text[0], text.size(), what);
    return text;
  }
  bool Head() {
    std::string head(std::strlen(kHead), '\0');
    const bool read = std::fread(&head[0], 1, head.size(), file_) == head.size();
    at_ = head.size();
    return read && head == kHead;
  }
  bool AtEnd() { return std::fgetc(file_) == EOF && !std::ferror(file_); }

 private:
  DiagnosticLog& log_;
  std::string path_;
  std::FILE* file_;
  std::size_t at_ = 0;
};

}  // namespace

void Write(modelobject& m, const GridPool& pool, const std::string& storage_file, int mode) {
  const std::string kept = state_grid_file::KeptFile(storage_file, mode);
  StepDate end;
  if (kept.empty() || m.Context().process != 0 || !StateFiles::LastStep(end) || StorageContentFile::WriteFailed())
    return;
  std::vector<std::pair<int, std::int64_t>> sums;
  for (int i = 1; i < GridPool::kSlots; ++i)
    for (std::int64_t kind : KindsOf(pool[i])) sums.emplace_back(i, kind);
  if (sums.empty()) return;
  const GridGeometry& g = m.Context().geometry;
  std::string path = state_grid_file::NameBeside(kept, kFileName);
  m.PrefixPath(m.Context().output_directory, path);
  StorageSectionWriter f(path, false);
  if (f.IsOpen()) {
    f.Text(kHead);
    for (std::int64_t v :
         {end.year, end.month, end.day, end.hour, StateFiles::LastStepMinutes(), static_cast<std::int64_t>(g.nrows),
          static_cast<std::int64_t>(g.ncols), static_cast<std::int64_t>(sums.size())})
      PutInteger(f, v);
    std::vector<double> row(static_cast<std::size_t>(g.ncols) + 1);
    for (const auto& [slot, kind] : sums) {
      const GridSlot& s = pool[slot];
      PutInteger(f, kind);
      PutInteger(f, s.registered_writecode);
      PutText(f, s.variable_name);
      PutText(f, FileOf(s, kind));
      const Period p = PeriodOf(kind, end);
      for (std::int64_t v : {p.year, p.month, p.day}) PutInteger(f, v);
      PutDouble(f, kind < kVegetationKind ? s.step_counter : 0.0);
      const SpanGrid& sum = SumOf(s, kind);
      // The cells outside the spans are no part of the sum (its files show them as
      // nodata, whatever the sum holds there): nodata, so that the state does not depend
      // on whether the sum was written before.
      for (int r = 1; r <= g.nrows; ++r) {
        std::fill(row.begin(), row.end(), g.nodata);
        if (r <= sum.nrows() && sum.ncols() == g.ncols) {
          const RowSpan sp = sum.Span(r);
          if (sp.last >= sp.first) std::copy(sum[r] + sp.first, sum[r] + sp.last + 1, row.data() + sp.first);
        }
        f.Bytes(row.data() + 1, static_cast<std::size_t>(g.ncols) * sizeof(double));
      }
    }
  }
  if (!f.Close())
    LogEntry(m.log(), "ERROR: the open sums of the run cannot be written to ", path, f.Refusal(),
             ": the state is not saved");
}

void Read(modelobject& m, GridPool& pool, const std::string& storage_file, int mode, const StepDate& first) {
  const std::string kept = state_grid_file::KeptFile(storage_file, mode);
  if (kept.empty() || mode == 0) return;
  std::vector<std::pair<int, std::int64_t>> open;
  for (int i = 1; i < GridPool::kSlots; ++i)
    for (std::int64_t kind : KindsOf(pool[i])) open.emplace_back(i, kind);
  if (open.empty()) return;
  DiagnosticLog& log = m.log();
  const std::string path = state_grid_file::InitialPath(m, kept, kFileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    LogEntry(log, "WARNING: the state holds no open sums (", path,
             " is missing, a state written before they were kept, or by a run without such sums): the yearly, "
             "monthly, daily and vegetation-period sums start at the first step of this run");
    return;
  }
  std::FILE* in = OpenRegularFile(path);
  if (!in)
    Fatal(log, ExitCode::kStorageFileContent, "FATAL: the open sums of the state ", path,
          " cannot be opened: ", std::strerror(errno));
  Reader f(log, path, in);
  if (!f.Head()) f.Fail("it does not begin with \"quilmrun open sums 1\"");
  StepDate end;
  end.year = f.Integer("the end of the state");
  end.month = f.Integer("the end of the state");
  end.day = f.Integer("the end of the state");
  end.hour = f.Integer("the end of the state");
  const std::int64_t step = f.Integer("the length of the last step");
  const std::int64_t rows = f.Integer("the grid's rows"), cols = f.Integer("the grid's columns");
  const std::int64_t count = f.Integer("the number of sums");
  if (rows < 1 || cols < 1 || rows > kLargestSide || cols > kLargestSide || count < 0 || count > GridPool::kSlots * 2)
    f.Fail("a grid of " + std::to_string(rows) + " x " + std::to_string(cols) + " cells with " + std::to_string(count) +
           " sums");
  const GridGeometry& g = m.Context().geometry;
  const bool follows = StateFiles::StepFollows(end, step, first);
  std::vector<bool> found(open.size(), false);
  std::vector<double> row(static_cast<std::size_t>(cols) + 1);
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t kind = f.Integer("the kind of a sum");
    f.Integer("the write code of a sum");
    const std::string variable = f.Text("the variable name of a sum");
    f.Text("the file name of a sum");
    Period period;
    period.year = f.Integer("the period of a sum");
    period.month = f.Integer("the period of a sum");
    period.day = f.Integer("the period of a sum");
    const double steps = f.Double("the steps of a sum");
    if (!std::isfinite(steps) || steps < 0)
      f.Fail("the sum of " + variable + " counts " + std::to_string(steps) + " steps");
    // The grid of this run that makes the sum; none: it is left as it is.
    GridSlot* s = nullptr;
    for (std::size_t o = 0; o < open.size() && !s; ++o)
      if (open[o].second == kind && pool[open[o].first].variable_name == variable && !found[o]) {
        found[o] = true;
        s = &pool[open[o].first];
      }
    const std::string what = s ? KindText(kind) + " of " + variable + " (" + FileOf(*s, kind) + ")" : std::string();
    SpanGrid* sum = s ? &SumOf(*s, kind) : nullptr;
    const bool sized = sum && rows == g.nrows && cols == g.ncols && sum->nrows() == g.nrows && sum->ncols() == g.ncols;
    const bool belongs = sized && follows && period == PeriodOf(kind, first);
    bool held = steps > 0;
    for (int r = 1; r <= rows; ++r) {
      f.Take(row.data() + 1, static_cast<std::size_t>(cols) * sizeof(double), "the cells of the sum of " + variable);
      if (!sized) continue;
      const RowSpan sp = sum->Span(r);
      for (int c = sp.first; c <= sp.last; ++c) {
        const double v = row[static_cast<std::size_t>(c)];
        if (!std::isfinite(v))
          f.Fail("the " + what + " holds " + std::to_string(v) + " in row " + std::to_string(r) + ", column " +
                     std::to_string(c),
                 false);
        held = held || (v != 0 && v != g.nodata);
        if (belongs) (*sum)[r][c] = v;
      }
    }
    if (!s) continue;
    if (!sized)
      LogEntry(log, "WARNING: the ", what, " kept in ", path, " is one of a grid of ", rows, " x ", cols,
               " cells, not of this run's ", g.nrows, " x ", g.ncols, ": it starts at the first step of this run");
    else if (!belongs && held)
      LogEntry(log, "WARNING: the ", what, " kept in ", path, " sums up to the end of the state, ", DateText(end),
               ", which the first step of this run, ", DateText(first),
               ", does not continue in its period: it starts at the first step of this run");
    else if (belongs && kind < kVegetationKind)
      s->step_counter = steps;
  }
  if (!f.AtEnd()) f.Fail("bytes follow the last sum");
  for (std::size_t o = 0; o < open.size(); ++o)
    if (!found[o]) {
      const GridSlot& s = pool[open[o].first];
      LogEntry(log, "WARNING: the state in ", path, " keeps no ", KindText(open[o].second), " of ", s.variable_name,
               " (", FileOf(s, open[o].second), "): it starts at the first step of this run");
    }
}

const std::string& Keeper::KeeperName() const {
  static const std::string name = "output engine";
  return name;
}

// The sums as this run holds them: of each open sum its kind, variable and file name,
// the steps summed and the cells of the zone area's spans (what a warm start takes).
std::vector<StatePiece> Keeper::StatePieces() {
  if (state_grid_file::KeptFile(file_.file_name, file_.start_mode).empty()) return {};
  bool open = false;
  for (int i = 1; i < GridPool::kSlots && !open; ++i) open = !KindsOf(pool_[i]).empty();
  if (!open) return {};
  StatePiece piece;
  piece.kind = StatePiece::Kind::kGrid;
  piece.name = kFileName;
  piece.read = file_.start_mode != 0;
  piece.held = [this] {
    std::string bytes;
    const auto put = [&](const void* v, std::size_t n) { bytes.append(static_cast<const char*>(v), n); };
    for (int i = 1; i < GridPool::kSlots; ++i) {
      const GridSlot& s = pool_[i];
      for (std::int64_t kind : KindsOf(s)) {
        put(&kind, sizeof kind);
        bytes += s.variable_name + '\n' + FileOf(s, kind) + '\n';
        const double steps = kind < kVegetationKind ? s.step_counter : 0.0;
        put(&steps, sizeof steps);
        const SpanGrid& sum = SumOf(s, kind);
        for (int r = 1; r <= sum.nrows(); ++r) {
          const RowSpan sp = sum.Span(r);
          if (sp.last >= sp.first)
            put(sum[r] + sp.first, static_cast<std::size_t>(sp.last - sp.first + 1) * sizeof(double));
        }
      }
    }
    return bytes;
  };
  return {piece};
}

void Keeper::ReadState(const StorageContentFile& file) {
  file_ = file;
  Read(m_, pool_, file.file_name, file.start_mode, first_);
}

void Keeper::WriteState() { Write(m_, pool_, file_.file_name, file_.start_mode); }

}  // namespace open_sums
