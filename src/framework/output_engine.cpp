// The grid output engine: every registered grid's write code decides which files are
// made from it in a step, and the accumulators for sums, means, minima, maxima and
// vegetation-period values live in its pool slot.
#include "framework/output_engine.h"

#include "framework/storage_content_file.h"

#include <algorithm>
#include <cstdio>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/model_object.h"
#include "framework/step_date.h"
#include "framework/storage_content_file.h"

// A month outside 1..12 gives 0, which no day from 1 up equals, so EndsOfStep finds no month end
// for it and the calendar is asked only for real months.
int DaysInMonth(std::int64_t year, std::int64_t month) {
  if (month < 1 || month > 12) return 0;
  return model_calendar::MonthLength(static_cast<int>(month), year);
}

// The step's end is its hour plus its whole hours: hour 18 with 360 minutes gives 24 and ends the
// day, hour 12 gives 18 and does not. Month and year ends need a day end first. The stop test uses
// the step's own hour, not its end.
StepEnds EndsOfStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                    double min_to_int_end, std::int64_t stop_date_code) {
  StepEnds e;
  const std::int64_t end_hour = hour + static_cast<std::int64_t>(min_to_int_end / 60.0);
  e.day = end_hour == 24;
  e.month = e.day && day == DaysInMonth(year, month);
  e.year = e.day && day == 31 && month == 12;
  e.at_or_after_stop = DateCode(year, month, day, hour) >= stop_date_code;
  return e;
}

// Digits 1, 2 and 8 are due at each step; they differ only in the name UnitsDigitName gives them.
// The same holds for 4 and 5 at a day's end. Zero and unlisted digits make no file.
bool GridDue(int units, const StepEnds& e) {
  switch (units) {
    case 1: case 2: case 8: return true;
    case 3: return e.at_or_after_stop;
    case 4: case 5: return e.day;
    case 6: return e.month;
    case 7: return e.year;
    default: return false;
  }
}

// Digits 1 to 4 are sums over run, year, month and day; 5 to 8 are the means of the same periods,
// four higher. A change of period here must also be made where WriteOutputGrid picks the file name
// pattern.
bool SumDue(int tens, const StepEnds& e) {
  switch (tens) {
    case 1: case 5: return e.at_or_after_stop;
    case 2: case 6: return e.year;
    case 3: case 7: return e.month;
    case 4: case 8: return e.day;
    default: return false;
  }
}

// Unlike grids, stacks have no month, year or filled form, so digits 6, 7 and 8 write nothing
// here.
bool StackDue(int units, const StepEnds& e) {
  switch (units) {
    case 1: case 2: return true;
    case 3: return e.at_or_after_stop;
    case 4: case 5: return e.day;
    default: return false;
  }
}

bool IsMeanDigit(int tens) { return tens >= 5 && tens <= 8; }

// Only the part after the last slash is cut, at its first dot, so dots in directory names survive.
// "out/temp.grd" on 5 March 2021, hour 6, becomes "out/temp_20210305.006" when dated, and
// "out/temp_2103.mit" as a month mean. The base's own extension is dropped in every pattern.
std::string OutputName(const std::string& base, OutputPattern pattern, bool mean, std::int64_t year,
                       std::int64_t month, std::int64_t day, std::int64_t hour) {
  const std::size_t slash = base.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? base : base.substr(slash + 1);
  if (file.find('.') == std::string::npos) file += ".";
  std::string stem = file.substr(0, file.find('.'));
  const char* ext = mean ? "mit" : "sum";
  const long y = static_cast<long>(year), m = static_cast<long>(month), d = static_cast<long>(day),
             h = static_cast<long>(hour);
  // Sums carry a two-digit year, so 2021 gives "_2100.sum" for the year; the vegetation-period
  // pattern pads the same 21 to four places, "_0021_vegper".
  const long yy = static_cast<long>(year % 100);
  char buf[96];
  switch (pattern) {
    case OutputPattern::dated:
      std::snprintf(buf, sizeof buf, "_%04ld%02ld%02ld.%03ld", y, m, d, h);
      break;
    case OutputPattern::run_sum:
      std::snprintf(buf, sizeof buf, ".%s", ext);
      break;
    case OutputPattern::year_sum:
      std::snprintf(buf, sizeof buf, "_%02ld00.%s", yy, ext);
      break;
    case OutputPattern::month_sum:
      std::snprintf(buf, sizeof buf, "_%02ld%02ld.%s", yy, m, ext);
      break;
    case OutputPattern::day_sum:
      std::snprintf(buf, sizeof buf, "_%02ld%02ld.%02ld%c", yy, m, d, mean ? 'm' : 's');
      break;
    case OutputPattern::minimum:
      std::snprintf(buf, sizeof buf, ".min");
      break;
    case OutputPattern::maximum:
      std::snprintf(buf, sizeof buf, ".max");
      break;
    case OutputPattern::vegper:
      std::snprintf(buf, sizeof buf, "_%04ld_vegper.%s", yy, ext);
      break;
    case OutputPattern::dated_stack:
      // At most four characters of the stem are kept and no underscore follows: "soilmoist"
      // becomes "soil20210305.006".
      stem = stem.substr(0, std::min<std::size_t>(4, stem.size()));
      std::snprintf(buf, sizeof buf, "%04ld%02ld%02ld.%03ld", y, m, d, h);
      break;
  }
  return directory + stem + buf;
}

// The 7 skips "_Layer_" itself: "temp_Layer_3.grd" leaves "3.grd" and then "3". A name without the
// tag belongs to layer "1". The text completes the names of the vegetation grids that
// WriteOutputGrid looks up.
std::string VegetationLayerText(const std::string& output_name) {
  const std::size_t at = output_name.find("_Layer_");
  if (at == std::string::npos) return "1";
  const std::string rest = output_name.substr(at + 7);
  return rest.substr(0, rest.find('.'));
}

// ---------------------------------------------------------------- the engine

namespace {
// Cells of row i that the engine visits: the zone grid's span, clipped to the grid.
struct Span {
  int first, last;
};
// Columns count from 1 and both ends are included. Without ranges, or for a row past them, the
// result {1, 0} is empty, so the caller skips the row. A span of 0 to 12 in a grid of 10 columns
// becomes 1 to 10.
Span RowSpanOf(const RowRange* ranges, int row, int ncols) {
  if (!ranges || static_cast<std::size_t>(row) >= ranges->size()) return {1, 0};
  const RowSpan& r = (*ranges)[static_cast<std::size_t>(row)];
  return {std::max(r.first, 1), std::min(r.last, ncols)};
}
}  // namespace

void modelobject::WriteOutputGridNow(int slot) { WriteOutputGrid(slot, true); }

// Digits 1, 3 and 4 keep one fixed name, so a later write goes to the same file. WriteOutputGrid
// and RewriteStateGrid both take the name from here, which is what makes the rewrite land on the
// file of the step.
std::string modelobject::UnitsDigitName(const GridSlot& s) const {
  switch (s.units_digit) {
    case 2: case 5: case 6: case 7:
      return OutputName(s.outname, OutputPattern::dated, false, step_.year, step_.month, step_.day, step_.hour);
    case 8:
      return s.outname + ".filled";
    default:
      return s.outname;
  }
}

// Writes the values again at the run's end without touching the step counter or the accumulators;
// a second WriteOutputGrid in the same step would add the values twice. It does nothing before the
// stop date or when the units digit makes no file in this step.
void modelobject::RewriteStateGrid(int n) {
  if (!WritesOutputGrid(n)) return;
  const GridSlot& s = (*run_.pool)[n];
  const StepEnds ends = EndsOfStep(step_.hour, step_.day, step_.month, step_.year, min_to_int_end_,
                                   stop_date_code_);
  if (!ends.at_or_after_stop || !GridDue(s.units_digit, ends)) return;
  const std::string name = UnitsDigitName(s);
  CheckPathLength(name, "output grid");
  if (run_.process != 0) return;
  WriteGridFile(StagedName(name), *s.data, run_.write_ascii, run_.write_double);
}

// Stage is asked with the full path, output directory included, but the name returned keeps the
// caller's form and gains only the suffix. A path that Stage hands back unchanged is not staged
// and is written in place.
std::string modelobject::StagedName(const std::string& name) {
  if (!StateFiles::Staging()) return name;
  std::string path = name;
  PrefixPath(run_.output_directory, path);
  return StateFiles::Stage(path) == path ? name : name + StateFiles::kSuffix;
}

// The callers rely on this test before they use the pool slot or dereference its data, so the
// range, the pool and the data pointer are all checked here.
bool modelobject::WritesOutputGrid(int n) const {
  if (n < 1 || n > GridPool::kReportedMax || !run_.pool) return false;
  const GridSlot& s = (*run_.pool)[n];
  return (s.units_digit != 0 || s.tens_digit != 0 || s.write_minimum != 0 || s.write_maximum != 0 ||
          s.thousands_digit != 0) &&
         s.data != nullptr;
}

// Meant to run once per step for a grid: it counts the step, adds the values to the accumulators,
// and only then writes what is due and restarts finished sums. That order puts the current step
// into the files it closes.
void modelobject::WriteOutputGrid(int n, bool restrict_to_process) {
  if (!WritesOutputGrid(n)) return;
  GridSlot& s = (*run_.pool)[n];
  if (!mpi_regions_) {
    // The pointer is kept once the grid is found; until then each call looks again, so the grid
    // may be registered after the first output.
    if (int k = GridExists("MPIRegions")) mpi_regions_ = (*run_.pool)[k].data;
  }
  // This count is the divisor of the means, so it must grow before the sum is written; it goes
  // back to 0 with the sum.
  s.step_counter += 1;

  GridMatrix& data = *s.data;
  const GridMatrix* zone = OptionalZoneGrid();
  const GridMatrix* mpi = restrict_to_process ? mpi_regions_ : nullptr;
  const double nodata = run_.geometry.nodata;
  const double process = run_.process;
  // A zone cell: inside the row span, valid in the zone grid and owned by this process.
  auto zone_cell = [&](const double* zrow, const double* mrow, int j) {
    // Without a zone grid zrow is null and no cell counts. A null mrow means no limit to one
    // process.
    return zrow && zrow[j] > nodata && (!mrow || mrow[j] == process);
  };
  // Every grid of a slot has the model's size; clip to it all the same, so a stray
  // grid can never be read or written past its end.
  int ncols = std::min(run_.geometry.ncols, data.ncols());
  int nrows = std::min(run_.geometry.nrows, data.nrows());
  if (zone) {
    ncols = std::min(ncols, zone->ncols());
    nrows = std::min(nrows, zone->nrows());
  }
  // Rows in parallel: every visit below changes the cells of its own row only, each by
  // itself, so the grids come out the same for any thread count.
  const bool parallel = ParallelWorthIt(run_.row_range ? SpanCells(*run_.row_range, nrows) : 0);
  auto for_each_span = [&](auto&& visit) {
#pragma omp parallel for schedule(static) if (parallel)
    for (int i = 1; i <= nrows; ++i) {
      const Span sp = RowSpanOf(run_.row_range, i, ncols);
      if (sp.last < sp.first) continue;
      const double* zrow = zone ? (*zone)[i] : nullptr;
      const double* mrow = mpi && i <= mpi->nrows() && sp.last <= mpi->ncols() ? (*mpi)[i] : nullptr;
      visit(i, sp, zrow, mrow);
    }
  };

  // A stack's first value stands for the cell in the accumulators.
  if (s.stack && (s.tens_digit != 0 || s.write_minimum != 0 || s.write_maximum != 0)) {
    // This overwrites the slot's own grid with layer 1, so it has to come before the sums and
    // extremes, which read only that grid.
    GridStack& st = *s.stack;
    for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
      double* d = data[i];
      for (int j = sp.first; j <= sp.last; ++j)
        if (zone_cell(zrow, mrow, j)) d[j] = st.at(i, j, 1);
    });
  }

  if (s.tens_digit != 0 && s.sum_grid) {
    GridMatrix& sum = *s.sum_grid;
    for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
      const double* d = data[i];
      double* out = sum[i];
      // With no process row, zone_cell comes down to this one comparison, so both loops give the
      // same sums and must be changed together. Cells outside the zone are set to nodata at each
      // step.
      if (zrow && !mrow) {  // the common case, in a loop the compiler can vectorise
        for (int j = sp.first; j <= sp.last; ++j) out[j] = zrow[j] > nodata ? out[j] + d[j] : nodata;
        return;
      }
      for (int j = sp.first; j <= sp.last; ++j) out[j] = zone_cell(zrow, mrow, j) ? out[j] + d[j] : nodata;
    });
  }

  if (s.write_minimum != 0 || s.write_maximum != 0) {
    GridMatrix* mn = s.write_minimum ? s.min_grid.get() : nullptr;
    GridMatrix* mx = s.write_maximum ? s.max_grid.get() : nullptr;
    // The first step seeds both grids with its values, so no artificial start value is needed: 3,
    // 1, 5 gives minima 3, 1, 1 and maxima 3, 3, 5. The flag is not cleared here, so the extremes
    // do not restart with a sum's period.
    const bool first = s.accumulating == 0;
    for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
      const double* d = data[i];
      double* lo = mn ? (*mn)[i] : nullptr;
      double* hi = mx ? (*mx)[i] : nullptr;
      for (int j = sp.first; j <= sp.last; ++j) {
        const bool z = zone_cell(zrow, mrow, j);
        if (first) {
          if (lo) lo[j] = z ? d[j] : nodata;
          if (hi) hi[j] = z ? d[j] : nodata;
        } else if (z) {
          if (lo && d[j] < lo[j]) lo[j] = d[j];
          if (hi && d[j] > hi[j]) hi[j] = d[j];
        }
      }
    });
    s.accumulating = 1;
  }

  if (s.thousands_digit != 0 && s.vegper_grid) {
    // The three grids are looked up together on first use and kept in the slot; the null test on
    // the first stands for all of them.
    if (!s.VegetationStart) {
      const std::string layer = VegetationLayerText(s.outname);
      s.VegetationStart = &RequireGrid("VegetationStart" + layer);
      s.VegetationStop = &RequireGrid("VegetationStop" + layer);
      s.VegetationDuration = &RequireGrid("VegetationDuration" + layer);
    }
    GridMatrix& veg = *s.vegper_grid;
    const GridMatrix& start = *s.VegetationStart;
    const GridMatrix& stop = *s.VegetationStop;
    const GridMatrix& duration = *s.VegetationDuration;
    // A cell adds its value only while its start grid is at or above 0 and its stop grid at or
    // below 0: 5 and -120 count, -3 and -120 do not. Nodata values are left out, so they cannot
    // spoil the sum.
    for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
      const double* d = data[i];
      const double* a = start[i];
      const double* b = stop[i];
      double* v = veg[i];
      for (int j = sp.first; j <= sp.last; ++j)
        if (zone_cell(zrow, mrow, j) && a[j] >= 0 && b[j] <= 0 && d[j] != nodata) v[j] += d[j];
    });
    // The request is taken once and cleared. The mean is formed in place, so the grid then holds
    // means, not sums, until a reset.
    if (s.write_vegetation_period == 1) {
      s.write_vegetation_period = 0;
      const bool mean = s.thousands_digit == 2;
      if (mean) {
        for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
          const double* len = duration[i];
          double* v = veg[i];
          // A cell without vegetation days has no mean: missing, not a division by zero.
          for (int j = sp.first; j <= sp.last; ++j)
            if (zone_cell(zrow, mrow, j)) v[j] = len[j] != 0 ? v[j] / len[j] : -9999.0;
        });
      }
      const std::string name = OutputName(s.vegper_file_name, OutputPattern::vegper, mean, step_.year,
                                          step_.month, step_.day, step_.hour);
      CheckPathLength(name, "output grid");
      if (run_.process == 0) WriteGridMatrixFile(name, veg, run_.write_ascii, run_.write_double);
    }
    // The reset follows the write, so when both are asked for in one step the finished period is
    // filed before it is zeroed. The value added in this step is cleared with it.
    if (s.reset_vegetation_period == 1) {
      for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
        double* v = veg[i];
        for (int j = sp.first; j <= sp.last; ++j) v[j] = zone_cell(zrow, mrow, j) ? 0.0 : nodata;
      });
      s.reset_vegetation_period = 0;
    }
  }

  const StepEnds ends = EndsOfStep(step_.hour, step_.day, step_.month, step_.year, min_to_int_end_,
                                   stop_date_code_);
  // `state`: the grid's own values, which a warm start may read. Those of the last step
  // are the run's state: written beside their place and put there together with the
  // storage-content file. Sums, minima and maxima are results only.
  auto write = [&](const std::string& name, GridMatrix& g, bool masked, bool state = false) {
    // The length is checked on every process, before all but process 0 leave.
    CheckPathLength(name, "output grid");
    if (run_.process != 0) return;
    const std::string file = state && ends.at_or_after_stop ? StagedName(name) : name;
    if (masked) WriteGridMatrixFile(file, g, run_.write_ascii, run_.write_double);
    else WriteGridFile(file, g, run_.write_ascii, run_.write_double);
  };

  if (GridDue(s.units_digit, ends)) write(UnitsDigitName(s), data, false, true);

  if (ends.at_or_after_stop) {
    // The minimum and maximum patterns use no date, hence the zeros.
    if (s.write_minimum == 1 && s.min_grid)
      write(OutputName(s.min_file_name, OutputPattern::minimum, false, 0, 0, 0, 0), *s.min_grid, false);
    if (s.write_maximum == 1 && s.max_grid)
      write(OutputName(s.max_file_name, OutputPattern::maximum, false, 0, 0, 0, 0), *s.max_grid, false);
  }

  if (s.tens_digit != 0 && s.sum_grid && SumDue(s.tens_digit, ends)) {
    GridMatrix& sum = *s.sum_grid;
    const bool mean = IsMeanDigit(s.tens_digit);
    if (mean) {
      // The counter was raised in this same call, so it is at least 1. A sum of 48 over 24 steps
      // becomes a mean of 2.
      const double steps = s.step_counter;
      for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
        double* v = sum[i];
        for (int j = sp.first; j <= sp.last; ++j)
          if (zone_cell(zrow, mrow, j)) v[j] /= steps;
      });
    }
    // Digits 1 and 5 keep this default; the others replace it with the pattern of their period.
    OutputPattern p = OutputPattern::run_sum;
    if (s.tens_digit == 2 || s.tens_digit == 6) p = OutputPattern::year_sum;
    if (s.tens_digit == 3 || s.tens_digit == 7) p = OutputPattern::month_sum;
    if (s.tens_digit == 4 || s.tens_digit == 8) p = OutputPattern::day_sum;
    write(OutputName(s.sum_file_name, p, mean, step_.year, step_.month, step_.day, step_.hour), sum, true);
    // Counter and sums restart together, or the next mean would be divided by the wrong number of
    // steps. Only zone cells are zeroed; the others keep the nodata set while summing.
    s.step_counter = 0;
    for_each_span([&](int i, Span sp, const double* zrow, const double* mrow) {
      double* v = sum[i];
      for (int j = sp.first; j <= sp.last; ++j)
        if (zone_cell(zrow, mrow, j)) v[j] = 0.0;
    });
  }
}

// Only the units digit can make a stack file; sums and extremes of a stack come from its first
// layer in WriteOutputGrid. Digits 2 and 5 get a dated name, the others the slot's file name. From
// the stop date on the file is staged like a state grid.
void modelobject::WriteOutputStack(int n) {
  if (n < 1 || n > GridPool::kReportedMax || !run_.pool) return;
  GridSlot& s = (*run_.pool)[n];
  if (s.units_digit == 0 && s.tens_digit == 0) return;
  const StepEnds ends = EndsOfStep(step_.hour, step_.day, step_.month, step_.year, min_to_int_end_,
                                   stop_date_code_);
  if (!StackDue(s.units_digit, ends) || !s.stack) return;
  std::string name = s.file_name;
  if (s.units_digit == 2 || s.units_digit == 5)
    name = OutputName(s.file_name, OutputPattern::dated_stack, false, step_.year, step_.month, step_.day,
                      step_.hour);
  CheckPathLength(name, "output stack");
  if (run_.process == 0)
    WriteStackFile(ends.at_or_after_stop ? StagedName(name) : name, *s.stack, s.layer_count, run_.write_double);
}
