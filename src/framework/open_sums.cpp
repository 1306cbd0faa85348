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

// The file's bytes read in order; a damaged file stops the run naming it.
class Bytes {
 public:
  Bytes(DiagnosticLog& log, std::string path, std::string bytes)
      : log_(log), path_(std::move(path)), bytes_(std::move(bytes)) {}
  // `where`: the problem lies at the bytes read last (their place is told).
  [[noreturn]] void Fail(const std::string& problem, bool where = true) const {
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the open sums of the state ", path_, ": ", problem,
          where ? " (byte " + std::to_string(at_) + ")" : std::string());
  }
  void Take(void* to, std::size_t n, const char* what) {
    if (bytes_.size() - at_ < n) Fail(std::string("the file ends before ") + what);
    std::memcpy(to, bytes_.data() + at_, n);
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
    const std::size_t n = std::strlen(kHead);
    if (bytes_.compare(0, n, kHead) != 0) return false;
    at_ = n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }
  std::size_t Left() const { return bytes_.size() - at_; }
  const char* Here() const { return bytes_.data() + at_; }
  void Skip(std::size_t n) { at_ += n; }

 private:
  DiagnosticLog& log_;
  std::string path_, bytes_;
  std::size_t at_ = 0;
};

// One sum as the file keeps it; its cells stay in the file's bytes.
struct Kept {
  std::int64_t kind = 0;
  std::string variable, file;
  Period period;
  double steps = 0;
  const char* cells = nullptr;  // rows x columns doubles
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
  StorageSectionWriter f(path);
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
  std::string bytes;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  Bytes b(log, path, std::move(bytes));
  if (failed) b.Fail("it cannot be read");
  if (!b.Head()) b.Fail("it does not begin with \"quilmrun open sums 1\"");
  StepDate end;
  end.year = b.Integer("the end of the state");
  end.month = b.Integer("the end of the state");
  end.day = b.Integer("the end of the state");
  end.hour = b.Integer("the end of the state");
  const std::int64_t step = b.Integer("the length of the last step");
  const std::int64_t rows = b.Integer("the grid's rows"), cols = b.Integer("the grid's columns");
  const std::int64_t count = b.Integer("the number of sums");
  if (rows < 1 || cols < 1 || rows > kLargestSide || cols > kLargestSide || count < 0 || count > GridPool::kSlots * 2)
    b.Fail("a grid of " + std::to_string(rows) + " x " + std::to_string(cols) + " cells with " + std::to_string(count) +
           " sums");
  const std::size_t row_bytes = static_cast<std::size_t>(cols) * sizeof(double);
  std::vector<Kept> sums;
  for (std::int64_t k = 0; k < count; ++k) {
    Kept e;
    e.kind = b.Integer("the kind of a sum");
    b.Integer("the write code of a sum");
    e.variable = b.Text("the variable name of a sum");
    e.file = b.Text("the file name of a sum");
    e.period.year = b.Integer("the period of a sum");
    e.period.month = b.Integer("the period of a sum");
    e.period.day = b.Integer("the period of a sum");
    e.steps = b.Double("the steps of a sum");
    if (!std::isfinite(e.steps) || e.steps < 0)
      b.Fail("the sum of " + e.variable + " counts " + std::to_string(e.steps) + " steps");
    if (b.Left() / row_bytes < static_cast<std::size_t>(rows))
      b.Fail("the file ends in the cells of the sum of " + e.variable);
    e.cells = b.Here();
    b.Skip(row_bytes * static_cast<std::size_t>(rows));
    sums.push_back(std::move(e));
  }
  if (!b.AtEnd()) b.Fail("bytes follow the last sum");

  const GridGeometry& g = m.Context().geometry;
  const bool follows = StateFiles::StepFollows(end, step, first);
  for (const auto& [slot, kind] : open) {
    GridSlot& s = pool[slot];
    const std::string what = KindText(kind) + " of " + s.variable_name + " (" + FileOf(s, kind) + ")";
    const Kept* e = nullptr;
    for (const Kept& c : sums)
      if (c.kind == kind && c.variable == s.variable_name) e = &c;
    if (!e) {
      LogEntry(log, "WARNING: the state in ", path, " keeps no ", what, ": it starts at the first step of this run");
      continue;
    }
    SpanGrid& sum = SumOf(s, kind);
    const auto cell = [&](int r, int c) {
      double v;
      std::memcpy(&v,
                  e->cells + (static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(cols) +
                              static_cast<std::size_t>(c - 1)) *
                                 sizeof(double),
                  sizeof v);
      return v;
    };
    if (rows != g.nrows || cols != g.ncols || sum.nrows() != g.nrows || sum.ncols() != g.ncols) {
      LogEntry(log, "WARNING: the ", what, " kept in ", path, " is one of a grid of ", rows, " x ", cols,
               " cells, not of this run's ", g.nrows, " x ", g.ncols, ": it starts at the first step of this run");
      continue;
    }
    bool held = e->steps > 0;
    for (int r = 1; r <= g.nrows && !held; ++r) {
      const RowSpan sp = sum.Span(r);
      for (int c = sp.first; c <= sp.last && !held; ++c) held = cell(r, c) != 0 && cell(r, c) != g.nodata;
    }
    if (!follows || !(e->period == PeriodOf(kind, first))) {
      if (held)
        LogEntry(log, "WARNING: the ", what, " kept in ", path, " sums up to the end of the state, ", DateText(end),
                 ", which the first step of this run, ", DateText(first),
                 ", does not continue in its period: it starts at the first step of this run");
      continue;
    }
    for (int r = 1; r <= g.nrows; ++r) {
      const RowSpan sp = sum.Span(r);
      double* to = sum[r];
      for (int c = sp.first; c <= sp.last; ++c) {
        const double v = cell(r, c);
        if (!std::isfinite(v))
          b.Fail("the " + what + " holds " + std::to_string(v) + " in row " + std::to_string(r) + ", column " +
                     std::to_string(c),
                 false);
        to[c] = v;
      }
    }
    if (kind < kVegetationKind) s.step_counter = e->steps;
  }
}

}  // namespace open_sums
