// The time step of an interpolator: record loading, the cell loop with its value
// pipeline, the zonal statistics, the result grid output and the value at a point.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/cell_loop.h"
#include "framework/exit_codes.h"
#include "framework/ctrl_c.h"
#include "meteo/meteointerpol.h"

namespace {
// The hour counts as well as the date: two records of one day with different hours do not match,
// and ReadNextTimeStep and InterpolateTimeStep stop the run on such a mismatch.
bool SameDate(const StepDate& a, const StepDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}
// The hour is not looked at, so a record whose year, month and day are all 0 ends the data
// whatever hour it carries.
bool IsEndRecord(const StepDate& d) { return d.year == 0 && d.month == 0 && d.day == 0; }
// Methods that give a cell the stations' common value outright when all valid stations agree.
// Methods 3, 6, 8 and 12 are left out and go through their full calculation; method 11 is in, so
// its regression is skipped in such a step.
bool UsesCommonValue(int m) { return m == 1 || m == 4 || m == 5 || m == 7 || m == 11; }
bool IsStationMethod(int m) { return m == 1 || (m >= 3 && m <= 8) || m >= 10; }

// Cells of a row segment that share one selection of the stations in range.
constexpr int kNearSegment = 64;

// Warning kinds of the per-cell flags.
constexpr unsigned char kNoStationIdw = 1;
// Set by methods 3 and 11, where the regression may still give the cell a value; the cell is
// counted as out of radius all the same.
constexpr unsigned char kNoStationBlend = 2;

// Compares bytes, not numbers: a NaN equals itself, while 0.0 and -0.0 differ. Inputs that pass
// therefore lead to identical results, which == would not guarantee. For arrays counted from 1 the
// caller passes the address of element 1.
bool SameBits(const double* a, const double* b, int n) { return std::memcmp(a, b, sizeof(double) * n) == 0; }

// The box of the working coordinates bx, by of the cells from..to of a row that this
// process computes (zone value not nodata, process region mr, if any, of this process);
// false when there is none.
bool CellBox(const double* bx, const double* by, const double* zr, const double* mr, double nodata, double process,
             int from, int to, double& x0, double& x1, double& y0, double& y1) {
  // x1 < x0 stands for an empty box. The first cell that passes the test sets all four bounds, and
  // the return value relies on the same mark, so the starting values must keep x1 below x0.
  x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  for (int c = from; c <= to; ++c) {
    if (zr[c] == nodata || (mr && mr[c] != process)) continue;
    if (x1 < x0) {
      x0 = x1 = bx[c];
      y0 = y1 = by[c];
    }
    x0 = bx[c] < x0 ? bx[c] : x0;
    x1 = bx[c] > x1 ? bx[c] : x1;
    y0 = by[c] < y0 ? by[c] : y0;
    y1 = by[c] > y1 ? by[c] : y1;
  }
  return x1 >= x0;
}
}  // namespace

// ---------------------------------------------------------------- shared weights

struct meteointerpol::IdwShare {
  // What the group took for one member in a step: its inverse distance values over the
  // span cells, and the station values (1..n) they were taken with.
  struct Member {
    // Not owned. LeaveIdwShare removes the entry, which has to happen before the interpolator goes
    // away because FillSharedIdw follows this pointer for every member.
    const meteointerpol* ip;
    std::vector<double> idw;
    std::vector<double> station_values;
    // False while the values are being formed, so a partly written idw is not taken for a finished
    // one.
    bool valid = false;
  };
  std::vector<Member> members;          // in the order the interpolators were made
  // Row r occupies row_offset[r] up to but not including row_offset[r + 1] of each member's idw,
  // and the last entry is the total number of span cells.
  std::vector<std::size_t> row_offset;  // where each row's span cells start, 1..nrows

  // The pointer goes into the members vector, so it holds only until a member is added or leaves.
  // Null when the interpolator is not in the group.
  Member* Of(const meteointerpol* ip) {
    for (Member& m : members)
      if (m.ip == ip) return &m;
    return nullptr;
  }
};

// Everything that enters the weights must be equal: the cells, the working coordinates, the
// station positions and the weighting settings. Station values, valid range and the blend fraction
// may differ, since the first two are handed over per member and the fraction is applied later to
// the finished value.
bool meteointerpol::SharesIdwWith(const meteointerpol& o) const {
  auto idw_method = [](int m) { return m == 1 || m == 3 || m == 11; };
  if (!idw_method(settings_.method) || !idw_method(o.settings_.method)) return false;
  if (run_.pool == nullptr || run_.pool != o.run_.pool || run_.row_range != o.run_.row_range) return false;
  if (run_.geometry.nrows != o.run_.geometry.nrows || run_.geometry.ncols != o.run_.geometry.ncols ||
      !SameBits(&run_.geometry.nodata, &o.run_.geometry.nodata, 1))
    return false;
  // The grids are compared as objects, not by content. The working grids cannot be compared this
  // way because an interpolator with anisotropy has rotated grids of its own; the slope and ratio
  // stand in for them.
  if (coord_x_ != o.coord_x_ || coord_y_ != o.coord_y_ || zone_ != o.zone_) return false;
  if (stations_.empty() || o.stations_.empty()) return false;
  const int n = stations_[0].n;
  if (n < 1 || n != o.stations_[0].n) return false;
  if (idw_.mode != o.idw_.mode || !SameBits(&idw_.weight, &o.idw_.weight, 1) ||
      !SameBits(&idw_.radius_squared, &o.idw_.radius_squared, 1) || !SameBits(&idw_.ratio, &o.idw_.ratio, 1))
    return false;
  // The same rotation gives the same working coordinates.
  const bool rotated = rotated_x_ != nullptr, other_rotated = o.rotated_x_ != nullptr;
  if (rotated != other_rotated) return false;
  if (rotated && !SameBits(&settings_.anisotropy_slope, &o.settings_.anisotropy_slope, 1)) return false;
  // X() and Y() are the coordinates that View uses for the rotated case, so the test covers the
  // positions from which the distances are really taken. Element 0 is unused and skipped.
  return SameBits(stations_[0].X() + 1, o.stations_[0].X() + 1, n) &&
         SameBits(stations_[0].Y() + 1, o.stations_[0].Y() + 1, n);
}

// Each candidate is compared with the first member only, which is enough because the test is one
// of equality throughout. With A, B and C where only A and C match, A gathers C, B stays without a
// group, and C is passed over when its turn comes.
void meteointerpol::ShareInverseDistance(const std::vector<meteointerpol*>& interpolators) {
  for (std::size_t k = 0; k < interpolators.size(); ++k) {
    meteointerpol* ip = interpolators[k];
    if (!ip || ip->idw_share_) continue;
    // The first of a group gathers every later one that shares with it.
    std::shared_ptr<IdwShare> group;
    for (std::size_t l = k + 1; l < interpolators.size(); ++l) {
      meteointerpol* other = interpolators[l];
      if (!other || other->idw_share_ || !ip->SharesIdwWith(*other)) continue;
      if (!group) {
        group = std::make_shared<IdwShare>();
        group->members.push_back(IdwShare::Member{ip, {}, {}, false});
        ip->idw_share_ = group;
      }
      group->members.push_back(IdwShare::Member{other, {}, {}, false});
      other->idw_share_ = group;
    }
    if (!group) continue;
    const RowRange& rows = *ip->run_.row_range;
    const int nrows = ip->run_.geometry.nrows, ncols = ip->run_.geometry.ncols;
    std::vector<std::size_t>& offset = group->row_offset;
    // Running sums over the span lengths. With three rows of 4, 0 and 5 span cells, the entries 1
    // to 4 become 0, 4, 4 and 9: row 3 starts at 4, and 9 values are needed in all. The extra
    // entry is why nrows + 2 are allocated.
    offset.assign(static_cast<std::size_t>(nrows) + 2, 0);
    for (int r = 1; r <= nrows; ++r) {
      int first = 0, last = -1;
      const std::size_t cells =
          cell_loop_detail::Span(rows, ncols, r, first, last) ? static_cast<std::size_t>(last - first + 1) : 0;
      offset[static_cast<std::size_t>(r) + 1] = offset[static_cast<std::size_t>(r)] + cells;
    }
  }
}

void meteointerpol::LeaveIdwShare() {
  if (!idw_share_) return;
  std::vector<IdwShare::Member>& members = idw_share_->members;
  // Erasing moves the later members up, so no pointer from Of may be held across this call. The
  // group itself lives on as long as another member refers to it.
  members.erase(
      std::remove_if(members.begin(), members.end(), [this](const IdwShare::Member& m) { return m.ip == this; }),
      members.end());
  idw_share_.reset();
}

// A member whose partners have all left still has its group but counts as alone.
bool meteointerpol::SharesInverseDistance() const { return idw_share_ && idw_share_->members.size() > 1; }

// Before an interpolator's first step its process grid is not stored yet, so it is looked up here
// without being kept. This lets FillSharedIdw ask a member that has not stepped so far.
const GridMatrix* meteointerpol::ProcessGrid() const {
  return mpi_looked_up_ ? mpi_grid_ : Grids().OptionalGrid("MPIRegions");
}

std::size_t meteointerpol::IdwShareRow(int row) const { return idw_share_->row_offset[static_cast<std::size_t>(row)]; }

// The kept values count as current when the station values they were taken with are, bit for bit,
// those loaded now. A newly read record with other values thus makes them stale without anyone
// having to reset a flag.
bool meteointerpol::SharedIdwCurrent() const {
  const IdwShare::Member* m = idw_share_ ? idw_share_->Of(this) : nullptr;
  const StationSet& s = stations_[0];
  return m && m->valid && static_cast<int>(m->station_values.size()) == s.n + 1 &&
         SameBits(m->station_values.data() + 1, s.value.data() + 1, s.n);
}

const double* meteointerpol::SharedIdwOfStep() {
  // A step called from within a parallel region interpolates alone (the members' caches
  // are written by a parallel loop of their own).
  if (!idw_share_ || omp_in_parallel()) return nullptr;
  // The second test is needed because FillSharedIdw may do nothing, for example when fewer than
  // two members qualify; null then sends the caller back to its own calculation. Once the first
  // member has filled the values for all, a later member finds its own current and skips the fill,
  // unless it has loaded another record meanwhile.
  if (!SharedIdwCurrent()) FillSharedIdw();
  return SharedIdwCurrent() ? idw_share_->Of(this)->idw.data() : nullptr;
}

void meteointerpol::FillSharedIdw() {
  // The members that need inverse distance values in this step, over the cells this one
  // computes.
  std::vector<IdwShare::Member*> sets;
  for (IdwShare::Member& o : idw_share_->members) {
    // Members on another process region compute other cells, and those whose stations all agree do
    // not ask for shared values in this step. The comparison needs this interpolator's mpi_grid_
    // to be looked up already, which InterpolateTimeStep does before it asks for the shared
    // values.
    if (o.ip->ProcessGrid() != mpi_grid_ || o.ip->run_.process != run_.process || o.ip->stations_[0].all_equal)
      continue;
    sets.push_back(&o);
  }
  if (sets.size() < 2) return;  // nothing to share
  const std::size_t cells = idw_share_->row_offset.back();
  for (IdwShare::Member* o : sets) {
    // Cleared before anything is written and set again only after the whole loop, so an exception
    // in between leaves the values marked as unusable. The buffer is allocated again only if its
    // size does not fit.
    o->valid = false;
    if (o->idw.size() != cells) o->idw.assign(cells, 0.0);
    // A copy, because the station set is overwritten by the next record and SharedIdwCurrent has
    // to compare against the values used here.
    o->station_values = o->ip->stations_[0].value;
  }
  const int n = stations_[0].n;
  near_.Reserve(static_cast<std::size_t>(n));
  const meteo::StationView rotated = View(0, true);
  const double grid_nodata = run_.geometry.nodata;
  const double process = static_cast<double>(run_.process);
  ErrorLatch latch;
  // Each row writes only its own stretch of every member's idw, given by the row offset, so the
  // threads need no lock. Cells outside the zone area may get a value here too; the cell loop
  // passes over them before it reads one.
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int r, int first, int last) {
    const double* zr = (*zone_)[r];
    const double* mr = mpi_grid_ ? (*mpi_grid_)[r] : nullptr;
    const double* xr = (*work_x_)[r];
    const double* yr = (*work_y_)[r];
    int* list = near_.Mine();
    const std::size_t row = IdwShareRow(r);
    meteo::IdwValueSet out[meteo::kIdwSharedSets];
    // Segments are counted from the first span cell. For a span of 3 to 100 they are 3 to 66 and
    // 67 to 100, the same cuts as in the cell loop.
    for (int c = first; c <= last; c += kNearSegment) {
      const int to = std::min(last, c + kNearSegment - 1);
      double x0, x1, y0, y1;
      // When the segment has no cell to compute, the bounds are not meaningful and the station
      // search is skipped.
      const int count = CellBox(xr, yr, zr, mr, grid_nodata, process, c, to, x0, x1, y0, y1)
                            ? meteo::StationsNearBox(rotated, idw_, x0, x1, y0, y1, list)
                            : 0;
      // The kernel takes at most kIdwSharedSets members at a time, so larger groups go through in
      // batches and the last batch takes the rest. The station list of the segment serves all
      // batches.
      for (std::size_t j0 = 0; j0 < sets.size(); j0 += meteo::kIdwSharedSets) {
        const int k = static_cast<int>(std::min<std::size_t>(meteo::kIdwSharedSets, sets.size() - j0));
        for (int j = 0; j < k; ++j) {
          IdwShare::Member& o = *sets[j0 + static_cast<std::size_t>(j)];
          // Each member brings its own station values and valid range, while the positions come
          // from this interpolator's view; SharesIdwWith has made sure that these are equal.
          out[j] = meteo::IdwValueSet{o.ip->stations_[0].value.data(), o.ip->range_,
                                      o.idw.data() + row + static_cast<std::size_t>(c - first)};
        }
        meteo::IdwValuesOverShared(rotated, out, k, idw_, xr + c, yr + c, to - c + 1, list, count);
      }
    }
  });
  for (IdwShare::Member* o : sets) o->valid = true;
}

// ---------------------------------------------------------------- records

void meteointerpol::NextStationRecord(int k) {
  StationSet& s = stations_[static_cast<std::size_t>(k)];
  // Tested on the record already loaded: once it reaches the end of the model time nothing more is
  // read, and its date and values stay in place.
  if (s.date.Code() >= end_code_) {
    end_of_data_ = true;
    return;
  }
  StationRecordBlock& b = s.block;
  // The index runs from 1 to count, so an index beyond count means the block is used up and the
  // next one has to be read before dates is accessed.
  if (b.index > b.count) meteo::ReadStationBlock(log_, s, range_);
  const StepDate d = b.dates[static_cast<std::size_t>(b.index)];
  if (IsEndRecord(d)) {
    end_of_data_ = true;
    return;
  }
  s.date = d;
  const double* v = b.Values(b.index);
  // The block stores a record from 0, the station set counts from 1: v[0] goes to station 1.
  for (int i = 1; i <= s.n; ++i) s.value[static_cast<std::size_t>(i)] = v[i - 1];
  // Must follow each change of the values, since RawCellValue and the shared inverse distance both
  // choose their path by this flag.
  s.all_equal = meteo::AllValuesEqual(s.value.data(), s.n, range_);
  TallyClippedStationValues(s);
  ++b.index;
}

void meteointerpol::NextRegressionRecord() {
  // Only method 2 checks the end of the model time here, because it has no station file. For
  // method 3 NextStationRecord has done so before.
  if (settings_.method == 2 && actual_.Code() >= end_code_) {
    end_of_data_ = true;
    return;
  }
  if (end_of_data_) return;
  RegressionRecordBlock& b = regression_file_.block;
  if (b.index > b.count) meteo::ReadRegressionBlock(log_, regression_file_);
  const StepDate d = b.dates[static_cast<std::size_t>(b.index)];
  if (IsEndRecord(d)) {
    end_of_data_ = true;
    return;
  }
  // This replaces the date for method 3 as well; ReadNextTimeStep saves the station date
  // beforehand and puts it back after the comparison.
  actual_ = d;
  regression_ = b.sets[static_cast<std::size_t>(b.index)];
  ++b.index;
}

void meteointerpol::NextGridFileName() {
  if (grid_list_.date.Code() >= end_code_) {
    end_of_data_ = true;
    return;
  }
  if (end_of_data_) return;
  if (!meteo::NextGridListRow(log_, grid_list_)) {
    end_of_data_ = true;
    return;
  }
  actual_ = grid_list_.date;
}

void meteointerpol::ReadNextTimeStep() {
  const int m = settings_.method;
  if (IsStationMethod(m)) {
    for (std::size_t k = 0; k < stations_.size(); ++k) NextStationRecord(static_cast<int>(k));
    actual_ = stations_[0].date;
    // All station files must advance in step. A file that has ended keeps its last date, so it
    // also fails this test if another file still moved on.
    bool same = true;
    for (const StationSet& s : stations_) same = same && SameDate(s.date, actual_);
    if (!same) {
      LogEntry(log_, "FATAL: error reading date from stationfiles:");
      for (const StationSet& s : stations_)
        LogEntry(log_, "file ", s.file, ": YYYY=", static_cast<long>(s.date.year),
                 ", MM=", static_cast<long>(s.date.month), ", DD=", static_cast<long>(s.date.day),
                 ", HH=", static_cast<long>(s.date.hour));
      LogEntry(log_, "");
      throw static_cast<int>(ExitCode::kStationFiles);
    }
  }
  if (m == 2 || m == 3) {
    // For method 3 the station files give the date and the regression file only has to agree. The
    // dates are compared only while both still deliver records; after an end the regression date
    // may be an old one.
    const StepDate station_date = actual_;
    const bool ended_before = end_of_data_;
    NextRegressionRecord();
    if (m == 3 && !ended_before && !end_of_data_ && !SameDate(actual_, station_date)) {
      const StepDate r = actual_;
      Fatal(log_, ExitCode::kMeteoDateColumns,
            "FATAL: -----------------------------------------------------------------------------\nerror in date "
            "column of ",
            name_, " for IDW*Regress \n\nDate from station/regress file ", stations_[0].file, ":\n",
            static_cast<long>(station_date.day), ".", static_cast<long>(station_date.month), ".",
            static_cast<long>(station_date.year), " ", static_cast<long>(station_date.hour),
            " h\n\nbut date from regres file ", regression_file_.file, ":\n", static_cast<long>(r.day), ".",
            static_cast<long>(r.month), ".", static_cast<long>(r.year), " ", static_cast<long>(r.hour),
            " h\n\n-----------------------------------------------------------------------------\n");
    }
    if (m == 3) actual_ = station_date;
  }
  if (m == 9) NextGridFileName();
}

// Looks one record ahead without using it up. A new block may be read, but its index is not
// advanced, so the next ReadNextTimeStep starts with the very record examined here.
bool meteointerpol::DataEndBeforeModelEnd() {
  if (end_of_data_ || actual_.Code() >= end_code_) return false;
  const int m = settings_.method;
  if (IsStationMethod(m)) {
    for (StationSet& s : stations_) {
      if (s.block.index > s.block.count) meteo::ReadStationBlock(log_, s, range_);
      if (IsEndRecord(s.block.dates[static_cast<std::size_t>(s.block.index)])) return true;
    }
  }
  if (m == 2 || m == 3) {
    RegressionRecordBlock& b = regression_file_.block;
    if (b.index > b.count) meteo::ReadRegressionBlock(log_, regression_file_);
    if (IsEndRecord(b.dates[static_cast<std::size_t>(b.index)])) return true;
  }
  if (m == 9) {
    // The row is read into a copy, so the date and grid name of the current step stay in
    // grid_list_.
    meteo::GridListFile peek = grid_list_;
    if (!meteo::NextGridListRow(log_, peek)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- the step

meteo::StationView meteointerpol::View(int k, bool rotated) const {
  const StationSet& s = stations_[static_cast<std::size_t>(k)];
  meteo::StationView v;
  v.n = s.n;
  // The view holds pointers, not copies: it follows the station set when a new record is loaded
  // and is valid only while these arrays stay where they are. Stations count from 1.
  v.x = rotated ? s.X() : s.x.data();
  v.y = rotated ? s.Y() : s.y.data();
  v.z = s.altitude.data();
  v.v = s.value.data();
  return v;
}

double meteointerpol::IdwAt(int k, double x, double y, double* weights) const {
  return meteo::IdwValue(View(k, true), idw_, x, y, range_, weights);
}

double meteointerpol::IdwAt(int k, double x, double y, const CellScratch& scratch) const {
  // The cheapest source comes first: the value taken ahead for this cell, then the sum over the
  // row segment's candidates, then all stations. The first two belong to file 0, hence the test on
  // k; a second file is always summed over all its stations.
  if (scratch.idw && k == 0) return *scratch.idw;
  if (scratch.candidates && k == 0)  // the candidates are those of the first file
    return meteo::IdwValueOver(View(k, true), idw_, x, y, range_, scratch.weights, scratch.candidates, scratch.count);
  return meteo::IdwValue(View(k, true), idw_, x, y, range_, scratch.weights);
}

void meteointerpol::UpdateScenarioDay() {
  // Scenario methods 5 and 6 read a monthly grid instead of the table. For the others the day's
  // values are set once, serially, before the threads of the cell loop search the table.
  if (settings_.scenario_use != 1 || settings_.scenario_method == 5 || settings_.scenario_method == 6) return;
  const int* lengths = month_lengths_.data();
  for (int r = 1; r <= settings_.scenario_count; ++r) {
    ScenarioRow& row = settings_.scenario_rows[static_cast<std::size_t>(r)];
    row.today = meteo::ScenarioDayValue(row.month, actual_.day, actual_.month, lengths);
  }
}

double meteointerpol::GetScenarioValue(int row, int column, double x, double y) const {
  if (settings_.scenario_method == 5 || settings_.scenario_method == 6) return (*scenario_grid_)[row][column];
  return meteo::NearestScenarioValue(settings_.scenario_rows.data(), settings_.scenario_count, x, y);
}

int meteointerpol::AnyFlagSet(const int* flags, int n) const {
  for (int i = 1; i <= n; ++i)
    if (flags[i] != 0) return 1;
  return 0;
}

int meteointerpol::FindStationInRectangle(double x, double y, double dx1, double dx2, double dy1, double dy2) const {
  // 0 can mean "none" because stations count from 1.
  if (stations_.empty()) return 0;
  const StationSet& s = stations_[0];
  const double* X = s.X();
  const double* Y = s.Y();
  for (int i = 1; i <= s.n; ++i)
    if (x + dx1 < X[i] && X[i] < x + dx2 && y + dy1 < Y[i] && Y[i] < y + dy2) return i;
  return 0;
}

void meteointerpol::PrepareStep() {
  if (settings_.method == 7 || settings_.method == 8) EvaluateMeshSplines();
  // The grid of method 9 is read straight into the result grid, so it must be there before the
  // cell loop, where RawCellValue hands each cell's content back as its raw value. The default
  // handling of Ctrl-C applies only during the read.
  if (settings_.method == 9) {
    RestoreDefaultCtrlC();
    ReadGridFile(grid_list_.grid_name, result_, 1, false, false, 0.0);
    RearmCtrlC();
  }
}

// The raw value of a cell before scaling, limits and scenario. keep: the cell repeats
// its previous value; no_station: a warning kind for a cell without station in range.
double meteointerpol::RawCellValue(int row, int column, double x, double y, double X, double Y, double z,
                                   double previous, const CellScratch& scratch, bool& keep,
                                   unsigned char& no_station) const {
  const int m = settings_.method;
  // A regression without a valid a1 cannot give a value, so the cell keeps what it has.
  if (m == 2 || m == 10) {
    if (range_.Valid(regression_.a1)) return meteo::RegressionValue(regression_, X, Y, z, range_);
    keep = true;
    return previous;
  }
  // For method 9 the "previous" value is the one just read from the grid file, not that of the
  // step before. It is returned without keep so that it still goes through scaling, limits and
  // scenario.
  if (m == 9) return previous;
  const StationSet& s0 = stations_[0];
  // This flag does not promise a valid value. If none is found the cell repeats its previous
  // value; otherwise the first valid one stands for all, and methods not in UsesCommonValue
  // continue below.
  if (s0.all_equal) {
    int first = 0;
    for (int i = 1; i <= s0.n && first == 0; ++i)
      if (range_.Valid(s0.value[static_cast<std::size_t>(i)])) first = i;
    if (first == 0) {
      keep = true;
      return previous;
    }
    if (UsesCommonValue(m)) return s0.value[static_cast<std::size_t>(first)];
  }
  switch (m) {
    case 1: {
      const double i = IdwAt(0, x, y, scratch);
      if (!range_.Valid(i)) no_station = kNoStationIdw;
      return i;
    }
    case 3:
    case 11: {
      const double i = IdwAt(0, x, y, scratch);
      // The two parts stand in for each other: without a regression the inverse distance value is
      // used alone, without a station in range the regression alone.
      if (!range_.Valid(regression_.a1)) {
        if (!range_.Valid(i)) no_station = kNoStationBlend;
        return i;
      }
      const double g = meteo::RegressionValue(regression_, X, Y, z, range_);
      if (!range_.Valid(i)) {
        no_station = kNoStationBlend;
        return g;
      }
      // The fraction is the share of the inverse distance part. With 0.25, a regression value of 8
      // and an inverse distance value of 12, the result is 0.75 * 8 + 0.25 * 12 = 9.
      const double f = settings_.idw_fraction;
      return (1 - f) * g + f * i;
    }
    // Nearest-station methods measure in map coordinates even when anisotropy is on, so the view,
    // the point and the candidate list must all be the unrotated ones.
    case 4:
      if (scratch.candidates)
        return meteo::ThiessenValueOver(View(0, false), X, Y, range_, scratch.weights, scratch.candidates,
                                        scratch.count);
      return meteo::ThiessenValue(View(0, false), X, Y, range_, scratch.weights);
    case 12:
      if (scratch.candidates)
        return meteo::ThiessenLapseValueOver(View(0, false), settings_.lapse, X, Y, z, range_, scratch.candidates,
                                             scratch.count);
      return meteo::ThiessenLapseValue(View(0, false), settings_.lapse, X, Y, z, range_);
    case 5:
    case 6:
    case 7:
    case 8:
      return MeshCellValue(row, column, x, y, z, scratch.weights);
    default:
      return range_.missing;
  }
}

void meteointerpol::InterpolateTimeStep(const StepDate& date, bool statistics_later) {
  // The loaded record must belong to exactly this step, so ReadNextTimeStep has to have run for
  // it; otherwise the run stops rather than use values of another time.
  if (!SameDate(date, actual_))
    Fatal(log_, ExitCode::kMeteoDateColumns,
          "FATAL: -----------------------------------------------------------------------------\nerror in date "
          "columns of ",
          name_, "\n\nfirst Meteo data set (this is the set from which data is get:\n", static_cast<long>(date.day),
          ".", static_cast<long>(date.month), ".", static_cast<long>(date.year), " ", static_cast<long>(date.hour),
          ". h\n\nbut in ", name_, ":\n", static_cast<long>(actual_.day), ".", static_cast<long>(actual_.month), ".",
          static_cast<long>(actual_.year), " ", static_cast<long>(actual_.hour),
          ". h\n\n-----------------------------------------------------------------------------\n");
  // Kept because StepStatistics closes the step later and takes the date from here.
  step_ = date;
  if (!omp_in_parallel()) {
    const std::int64_t shift = static_cast<std::int64_t>(time_shift_);
    // Limits the progress lines. With a divisor of 24 and no shift only hours divisible by 24 are
    // logged; with a shift of 1 it is hour 23, as (23 + 1) % 24 is 0. A divisor of 0 logs nothing.
    if (step_divisor_ == 1 || (step_divisor_ > 1 && (date.hour + shift) % step_divisor_ == 0)) {
      log_ << Width(20) << name_ << " " << static_cast<long>(date.day) << "." << static_cast<long>(date.month) << "."
           << static_cast<long>(date.year) << " " << static_cast<long>(date.hour) << ". h ";
      if (settings_.scenario_use == 1) log_ << "using scenarios!";
      log_ << DiagnosticLog::kEndMarker;
    }
  }
  if (settings_.scenario_use == 1) {
    if (settings_.scenario_method == 5 || settings_.scenario_method == 6) {
      int month = static_cast<int>(actual_.month);
      // Months beyond 12 are wrapped: 13 becomes 1 and 24 becomes 12. The grid is loaded only when
      // the month changes.
      if (month > 12) month = (month - 1) % 12 + 1;
      if (month != scenario_month_) LoadScenarioGrid(month);
    } else {
      UpdateScenarioDay();
    }
  }
  PrepareStep();
  // Looked up once and then kept. It has to come before SharedIdwOfStep and StatisticsRuns, which
  // read mpi_grid_ directly.
  if (!mpi_looked_up_) {
    mpi_grid_ = Grids().OptionalGrid("MPIRegions");
    mpi_looked_up_ = true;
  }
  statistic_->BeginStep();

  const int n = stations_.empty() ? 0 : stations_[0].n;
  // Each thread's scratch on cache lines of its own: the weights are written per station
  // and cell, and a shared line would be passed between the cores all the time.
  scratch_.Reserve(static_cast<std::size_t>(n) + 1);
  // Stations out of range of a whole row segment are left out of its inverse distance
  // sums, and of its nearest-station search those that cannot be the nearest.
  const int m = settings_.method;
  const bool skip_far = m == 1 || m == 3 || m == 11;
  const bool nearest_only = m == 4 || m == 12;  // Thiessen: only stations that may be the nearest
  if (skip_far || nearest_only) near_.Reserve(static_cast<std::size_t>(n));
  const meteo::StationView rotated = n > 0 ? View(0, true) : meteo::StationView{};
  const meteo::StationView plain = n > 0 ? View(0, false) : meteo::StationView{};
  const bool warn = warning_mode_ != 0;
  // The warning mode can be switched on after construction, so the flags get their size at the
  // first step that needs them.
  if (warn && no_station_.size() != CellCount()) no_station_.assign(CellCount(), 0);
  const std::size_t stride = static_cast<std::size_t>(run_.geometry.ncols) + 1;
  const double grid_nodata = run_.geometry.nodata;
  const double process = static_cast<double>(run_.process);
  // The inverse distance values of a row segment's cells, taken all at once (not needed
  // when every station reports the same value), or those the group took for this step.
  const bool idw_ahead = skip_far && n > 0 && !stations_[0].all_equal;
  const double* shared = idw_ahead ? SharedIdwOfStep() : nullptr;
  ErrorLatch latch;
  // Each thread writes only to its own row of the result grid, the flags and the per-row tallies;
  // everything else is read only or scratch of the thread. Any state added to this loop has to
  // keep to that.
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int r, int first, int last) {
    CellScratch scratch;
    scratch.weights = scratch_.Mine();
    const double* zr = (*zone_)[r];
    const double* mr = mpi_grid_ ? (*mpi_grid_)[r] : nullptr;
    const double* xr = (*work_x_)[r];
    const double* yr = (*work_y_)[r];
    const double* Xr = (*coord_x_)[r];
    const double* Yr = (*coord_y_)[r];
    int* list = skip_far || nearest_only ? near_.Mine() : nullptr;
    // The stations that matter for the cells from..to of the row (their bounding box in
    // the coordinates the method uses).
    auto select_near = [&](int from, int to) {
      // The box must be in the coordinates in which the method measures distance, otherwise
      // stations that matter could be left out.
      const double* bx = skip_far ? xr : Xr;
      const double* by = skip_far ? yr : Yr;
      double x0, x1, y0, y1;
      const bool any = CellBox(bx, by, zr, mr, grid_nodata, process, from, to, x0, x1, y0, y1);
      // Set even if the count stays 0: a list with no entries means no station, while a null
      // pointer would make the methods search all of them.
      scratch.candidates = list;
      scratch.count = 0;
      if (any)
        scratch.count = skip_far ? meteo::StationsNearBox(rotated, idw_, x0, x1, y0, y1, list)
                                 : meteo::NearestCandidatesOfBox(plain, x0, x1, y0, y1, range_, list);
      // Clears what the segment before left for stations that are not in the new selection.
      for (int i = 1; i <= n; ++i) scratch.weights[i] = 0;
    };
    const double* er = (*elevation_)[r];
    double* out = (*result_)[r];
    // The flags are one flat array with column 0 included. With 5 columns the stride is 6, and row
    // 2, column 3 is at 2 * 6 + 3 = 15.
    unsigned char* filled = filled_.data() + stride * static_cast<std::size_t>(r);
    unsigned char* flag = warn ? no_station_.data() + stride * static_cast<std::size_t>(r) : nullptr;
    unsigned char kept_any = 0;
    long out_of_radius = 0;
    int first_out_of_radius = 0;
    const double* shared_row = shared ? shared + IdwShareRow(r) : nullptr;
    double segment_idw[meteo::kIdwPoints];
    static_assert(kNearSegment <= meteo::kIdwPoints, "a segment's values fit");
    int segment_first = first;
    for (int c = first; c <= last; ++c) {
      if (list && (c - first) % kNearSegment == 0) {
        const int to = std::min(last, c + kNearSegment - 1);
        select_near(c, to);
        segment_first = c;
        if (idw_ahead && !shared)
          meteo::IdwValuesOver(rotated, idw_, xr + c, yr + c, to - c + 1, range_, list, scratch.count, segment_idw);
      }
      // The two sources count from different cells: the shared values from the first span cell of
      // the row, the segment's own from the start of the segment. With a span from 3, cell 70 is
      // entry 67 of the shared row but entry 3 of the segment that starts at 67.
      if (idw_ahead) scratch.idw = shared ? shared_row + (c - first) : segment_idw + (c - segment_first);
      // Cleared before the cell can be skipped, because LogRadiusWarnings later reads the flag of
      // every span cell.
      if (flag) flag[c] = 0;
      if (zr[c] == grid_nodata || (mr && mr[c] != process)) {
        out[c] = grid_nodata;
        continue;
      }
      bool keep = false;
      unsigned char no_station = 0;
      const double raw = RawCellValue(r, c, xr[c], yr[c], Xr[c], Yr[c], er[c], out[c], scratch, keep, no_station);
      if (flag) flag[c] = no_station;
      if (no_station) {
        if (out_of_radius == 0) first_out_of_radius = c;
        ++out_of_radius;
      }
      if (keep) {
        kept_any = 1;
        // The stored value is already scaled, limited and changed by the scenario. Passing it
        // through FinishValue again would apply these changes a second time in each step without
        // data.
        if (filled[c]) continue;  // the previous final value stays as it is
        out[c] = meteo::FinishValue(range_.missing, pipeline_, 0.0, range_);
      } else {
        // The scenario is looked up at the map position, not at the rotated one.
        const double s = pipeline_.scenario ? GetScenarioValue(r, c, Xr[c], Yr[c]) : 0.0;
        out[c] = meteo::FinishValue(raw, pipeline_, s, range_);
      }
      // Judged by the final value, so a cell whose result is missing is not repeated later as if
      // it held data.
      filled[c] = range_.Valid(out[c]) ? 1 : 0;
    }
    row_kept_[static_cast<std::size_t>(r)] = kept_any;
    row_out_of_radius_[static_cast<std::size_t>(r)] = out_of_radius;
    row_first_out_of_radius_[static_cast<std::size_t>(r)] = first_out_of_radius;
  });
  TallyCellsOutOfRadius();

  bool kept = false;
  // Joined serially after the threads are done; the warning itself appears only once in a run,
  // however many steps repeat values.
  for (int r = 1; r <= run_.geometry.nrows; ++r) kept = kept || row_kept_[static_cast<std::size_t>(r)];
  if (kept && !repeat_warned_) {
    repeat_warned_ = true;
    LogEntry(log_, "WARNING: ", name_, " ", static_cast<long>(date.day), ".", static_cast<long>(date.month), ".",
             static_cast<long>(date.year), " ", static_cast<long>(date.hour),
             ". h: no valid station value or regression; cells keep their values of the step before "
             "(reported once per run)");
  }
  if (warn) LogRadiusWarnings();

  // BeginStep has been called for this step but EndStep has not, so the caller must pass this
  // interpolator to StepStatistics.
  if (statistics_later) return;
  // The zones in parallel, each in row order: the sums of a serial pass.
  if (const ZoneRuns* runs = StatisticsRuns()) statistics_pass_.Run(*runs, {{statistic_.get(), result_.get()}});
  statistic_->EndStep(date);
}

const ZoneRuns* meteointerpol::StatisticsRuns() {
  if (!statistic_->Counts()) return nullptr;
  // Built once and used for all later steps, so the zone grid, the process region and the row
  // range must not change afterwards.
  if (statistics_runs_.empty()) {
    const ZoneCodeMap& map = *run_.zones.code_map;
    const double grid_nodata = run_.geometry.nodata;
    const double process = static_cast<double>(run_.process);
    int zones = 0;
    for (int z : map) zones = std::max(zones, z);
    statistics_runs_ = ZoneRuns(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, zones, [&](int r, int c) {
      const double code = (*zone_)[r][c];
      if (code == grid_nodata || (mpi_grid_ && (*mpi_grid_)[r][c] != process)) return -1;
      const long k = static_cast<long>(code);
      // A zone code outside the map gets index 0 instead of reading past its end: with a map of 5
      // entries, code 7 gives 0. Cells that this process does not compute have already returned
      // -1.
      return k >= 0 && k < static_cast<long>(map.size()) ? map[static_cast<std::size_t>(k)] : 0;
    });
  }
  return &statistics_runs_;
}

void meteointerpol::StepStatistics(const std::vector<meteointerpol*>& list) {
  // Interpolators whose cells fall into the same zones (one zone grid, one process
  // region) go into one pass; any other keeps a pass of its own.
  // The passes are deferred (OutputTasks); the last one's hand-over ends every statistic's
  // step.
  std::vector<StatisticOfGrid> shared;
  meteointerpol* first = nullptr;
  for (meteointerpol* m : list) {
    const ZoneRuns* runs = m->StatisticsRuns();
    if (!runs) continue;
    if (!first) first = m;
    // The shared pass walks the cell runs of the first interpolator for all, so every input of
    // StatisticsRuns has to be the same.
    if (m->zone_ == first->zone_ && m->mpi_grid_ == first->mpi_grid_ && m->run_.process == first->run_.process &&
        m->run_.row_range == first->run_.row_range && m->run_.zones.code_map == first->run_.zones.code_map)
      shared.push_back({m->statistic_.get(), m->result_.get()});
    else
      m->statistics_pass_.Defer("interpolation statistics", *runs, {{m->statistic_.get(), m->result_.get()}}, [] {});
  }
  // The list is captured by value because the passes are deferred and this may run after the
  // function has returned. The step date is read from each member only at that moment.
  const auto end_steps = [list] {
    for (meteointerpol* m : list) m->statistic_->EndStep(m->step_);
  };
  if (first)
    first->statistics_pass_.Defer("interpolation statistics", first->statistics_runs_, shared, end_steps);
  else
    end_steps();
}

void meteointerpol::LogRadiusWarnings() {
  const std::size_t stride = static_cast<std::size_t>(run_.geometry.ncols) + 1;
  // Serial, so the lines appear in row order. The coordinates reported are the working ones, which
  // are rotated when anisotropy is on.
  ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int r, int first, int last) {
    const unsigned char* flag = no_station_.data() + stride * static_cast<std::size_t>(r);
    for (int c = first; c <= last; ++c) {
      if (!flag[c]) continue;
      LogEntry(log_, flag[c] == kNoStationIdw ? "WARNING:  at x=" : "WARNING: at x=", (*work_x_)[r][c],
               ", y=", (*work_y_)[r][c], " ", "no station within the specified search radius!");
    }
  });
}

void meteointerpol::WriteResultGrid() { WriteOutputGrid(pool_slot_, true); }

// ---------------------------------------------------------------- a single point

double meteointerpol::PointValue(int row, int column, double x, double y, double z, double* weights) const {
  // No candidates and no value taken ahead are set, so IdwAt sums over all stations: a point has
  // no row segment whose selection could be used.
  CellScratch scratch;
  scratch.weights = weights;
  const int m = settings_.method;
  double wx = x, wy = y;
  const bool rotated = settings_.anisotropy_ratio < 1;
  if (rotated) meteo::RotatePoint(x, y, run_.geometry.xll, run_.geometry.yll, settings_.anisotropy_slope, wx, wy);
  switch (m) {
    case 1:
      return IdwAt(0, wx, wy, scratch);
    case 2:
    case 10:
      return meteo::RegressionValue(regression_, x, y, z, range_);
    case 3:
    case 11: {
      const double i = IdwAt(0, wx, wy, scratch);
      const double g = meteo::RegressionValue(regression_, x, y, z, range_);
      const bool vi = range_.Valid(i), vg = range_.Valid(g);
      // The same blend as in RawCellValue, but here the validity of the regression result itself
      // decides whether it takes part.
      if (vi && vg) return settings_.idw_fraction * i + (1 - settings_.idw_fraction) * g;
      if (vi) return i;
      if (vg) return g;
      return range_.missing;
    }
    case 4:
      return meteo::ThiessenValue(View(0, false), x, y, range_, weights);
    case 12:
      return meteo::ThiessenLapseValue(View(0, false), settings_.lapse, x, y, z, range_);
    case 5:
    case 6:
      return MeshPointValue(row, column, wx, wy, weights);
    // Methods 7 to 9 arrive here. Method 9 may have no stations at all, which gives the missing
    // marker.
    default:
      // Grid methods: the nearest station to the coordinates of the point's cell, nodata
      // outside the zone area (the point may lie anywhere: the grids hold the spans only).
      if (stations_.empty()) return range_.missing;
      return meteo::ThiessenValue(View(0, false), coord_x_->At(row, column), coord_y_->At(row, column), range_,
                                  weights);
  }
}

double meteointerpol::InterpolateAtPoint(double x, double y, double z) {
  // Scratch of this thread, sized by this interpolator's stations (a caller may hold
  // fewer stations of its own).
  thread_local std::vector<double> scratch;
  const std::size_t n = stations_.empty() ? 1 : static_cast<std::size_t>(stations_[0].n) + 1;
  // The buffer is shared by all interpolators that this thread asks and is only replaced by a
  // larger one, so its contents mean nothing between calls.
  if (scratch.size() < n) scratch.assign(n, 0.0);
  // Clamped before the conversion: a point far outside the grid (or not a number) takes
  // the nearest edge cell.
  const auto clamp = [](double v, int last) { return v >= 1 ? (v <= last ? static_cast<int>(v) : last) : 1; };
  // Rows count from the top, the origin is at the bottom. With 100 rows, cell size 10 and yll 0, y
  // = 25 gives 100 - 2 = 98, and y = 1500 gives -50, clamped to 1. Not a number fails v >= 1 and
  // ends at 1 too.
  const int row =
      clamp(run_.geometry.nrows - std::trunc((y - run_.geometry.yll) / run_.geometry.cellsize), run_.geometry.nrows);
  const int column = clamp(std::trunc((x - run_.geometry.xll) / run_.geometry.cellsize) + 1, run_.geometry.ncols);
  const double v = PointValue(row, column, x, y, z, scratch.data());
  // Returned before the pipeline, so the marker is neither scaled nor changed by the scenario.
  if (!std::isfinite(v) || !range_.Valid(v)) return range_.missing;
  double s = 0;
  if (pipeline_.scenario) {
    if (settings_.scenario_method == 5 || settings_.scenario_method == 6) {
      s = scenario_grid_->At(row, column);
    } else {
      // The value of the current day of the nearest row, computed here and not stored:
      // the point may be asked for before the step updates the table, and from threads.
      const ScenarioRow* rows = settings_.scenario_rows.data();
      // A squared distance: rows farther than about 31.6 million map units are not found, and s
      // then stays 0. Because of the <= the later of two equally near rows wins.
      double best = 1e15;
      int nearest = 0;
      for (int k = 1; k <= settings_.scenario_count; ++k) {
        const double dx = x - rows[k].x, dy = y - rows[k].y;
        if (dx * dx + dy * dy <= best) {
          best = dx * dx + dy * dy;
          nearest = k;
        }
      }
      if (nearest > 0)
        s = meteo::ScenarioDayValue(rows[nearest].month, actual_.day, actual_.month, month_lengths_.data());
    }
  }
  return meteo::FinishValue(v, pipeline_, s, range_);
}
