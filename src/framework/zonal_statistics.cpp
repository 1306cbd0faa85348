/*
 * Averages grid values over zones and writes them as text tables with one row per output interval.
 * A statistic is built from a code, WriteHeader starts its file, and then each model step runs
 * BeginStep, the summing into work_, and EndStep (EndRoutingStep for routed discharge). Sums carry
 * over between steps until the interval is full; then a row goes into a memory buffer, which
 * FlushBuffer appends to the file. The latest row is also visible to others through a table entry
 * that points into the object's arrays, so Finish or the destructor has to clear that entry.
 * StatisticsSet runs these calls over a group of statistics.
 */
#include "framework/zonal_statistics.h"

#include <algorithm>

#include "framework/ctrl_c.h"
#include "framework/fatal.h"
#include "framework/regular_file.h"

namespace {
// Longest path of a statistics file, directory included.
constexpr std::size_t kMaxPath = 1200;

// snprintf returns the length the text wanted, not what it stored, so the count is clipped to the
// 511 characters buf can hold; a negative result appends nothing.
void AppendFormat(std::string& out, const char* format, double v) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format, v);
  if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}
// The same clipping with the number of decimals passed for the '*' of the format. Even the largest
// double, 309 digits before the point, fits with 98 decimals.
void AppendFormat(std::string& out, const char* format, int precision, double v) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, format, precision, v);
  if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// A table entry that views the arrays of one series of a statistics file (its values of
// the latest row, their second moments, the columns' areas and zone codes), dated by that
// row. The arrays must outlive the entry: their owner clears it before they go.
StatisticsEntry EntryOf(const std::array<std::int64_t, 4>& date, std::int64_t columns,
                        const std::vector<double>& latest, const std::vector<double>& second,
                        const std::vector<double>& areas, const std::string* name,
                        const std::vector<std::uint64_t>& codes) {
  StatisticsEntry e;
  e.year = date[0];
  e.month = date[1];
  e.day = date[2];
  e.hour = date[3];
  e.columns = columns;
  // These are pointers into the vectors, so the vectors must keep their size while the entry is in
  // use: a reallocation would leave it pointing at freed memory.
  e.latest_values = latest.data();
  e.second_values = second.data();
  e.relative_areas = areas.data();
  e.name = name;
  e.codes = codes.data();
  return e;
}
}  // namespace

// Decodes the statistics code, resolves the listed zone codes to indices and sizes the arrays. It
// opens no file; that is left to WriteHeader. On a listed code without a zone it sets error to 1
// and leaves the object switched off.
zonalstatistic::zonalstatistic(int& error, DiagnosticLog& log, const GridMatrix* weight_grid, int weight_rows,
                               int weight_cols, const ZoneTable& zone_table, int zone_count, int statcode,
                               int precision, const std::string& path, const std::string& output_directory,
                               int listed_count, const std::vector<int>& listed_codes)
    : log_(log) {
  error = 0;
  // A code up to 1000 means no statistic: type_ stays below 1, at which the step, header and flush
  // methods return at once, yet the object counts as valid.
  if (statcode <= 1000) {
    type_ = -1;
    valid_ = 1;
    return;
  }
  // Thousands give the type, the rest the number of steps per row: 2024 is type 2 with a row every
  // 24 steps.
  type_ = statcode / 1000;
  aggregation_ = statcode % 1000;
  weight_grid_ = weight_grid;
  weight_rows_ = weight_rows;
  weight_cols_ = weight_cols;
  zone_count_ = std::max(zone_count, 0);
  precision_ = precision;
  // listed_codes is used from index 1, so a vector of 4 elements offers 3 codes. The count is cut
  // to what the vector and the zones can supply.
  const int available = std::max(0, static_cast<int>(listed_codes.size()) - 1);
  listed_count_ = std::min({std::max(listed_count, 0), zone_count_, available});
  listed_codes_.assign(listed_codes.begin(),
                       listed_codes.begin() + std::min<std::size_t>(listed_codes.size(), listed_count_ + 1u));

  path_ = path;
  // The directory is put in front as it stands, without adding a '/', so it must end in one. Paths
  // starting with '/' or '~' are left alone.
  if (!output_directory.empty() && !(path.size() > 0 && (path[0] == '/' || path[0] == '~')))
    path_ = output_directory + path;
  if (path_.size() > kMaxPath)
    Fatal(log_, ExitCode::kControlFile,
          "FATAL: error in control file, statistics file name longer than 1200 characters: ", path_.substr(0, 80),
          "...");

  work_ = zone_table;
  // Loops over work_ run up to and including zone_count_, so that index has to exist even when the
  // given table is shorter.
  if (work_.size() < static_cast<std::size_t>(zone_count_) + 1) work_.resize(static_cast<std::size_t>(zone_count_) + 1);

  list_index_.assign(static_cast<std::size_t>(listed_count_) + 1, 0);
  for (int j = 1; j <= listed_count_; ++j) {
    const int code = listed_codes_[static_cast<std::size_t>(j)];
    int found = 0;
    // The search for the j-th code starts at zone j: the list has to follow the order of the
    // zones, because EndStep matches it in a single forward pass.
    for (int z = j; z <= zone_count_; ++z)
      if (static_cast<int>(work_[static_cast<std::size_t>(z)].zonenwert) == code) {
        found = z;
        break;
      }
    if (found == 0) {
      LogEntry(log_, "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for (", code,
               ")");
      error = 1;
      valid_ = 0;
      type_ = -1;  // every later operation returns at once
      return;
    }
    list_index_[static_cast<std::size_t>(j)] = found;
  }

  if (type_ == 1 || type_ == 3) {
    capacity_ = kBasinOnlyCapacity;
    columns_ = 2;
  } else {
    // The extra column is the total over the zones; routstatistic takes it off again.
    columns_ = AllZones() ? zone_count_ + 1 : listed_count_ + 1;
    // Rows the buffer may hold before it is flushed, at 8 bytes a value and 32 for the date: 5
    // columns make 72 bytes a row. At least one row, or a very wide table could never store
    // anything.
    capacity_ = std::max<std::uint64_t>(1, kBufferBytes / (static_cast<std::uint64_t>(columns_) * 8 + 32));
  }
  // Columns count from 1, so each array has an unused element 0.
  latest_.assign(static_cast<std::size_t>(columns_) + 1, 0.0);
  second_.assign(static_cast<std::size_t>(columns_) + 1, 0.0);
  relative_areas_.assign(static_cast<std::size_t>(columns_) + 1, 0.0);
  codes_.assign(static_cast<std::size_t>(columns_) + 1, 0);

  for (int z = 0; z <= zone_count_; ++z) {
    ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    // Only the sums are cleared; zonenwert and rel stay, since the header lines are made from
    // them.
    r.n = r.sx = r.RelCellSum = 0;
  }
  // With one step per row nothing is carried over, and the interval arrays stay empty.
  if (aggregation_ >= 2) {
    interval_n_.assign(static_cast<std::size_t>(zone_count_) + 1, 0.0);
    interval_sx_.assign(static_cast<std::size_t>(zone_count_) + 1, 0.0);
    interval_rel_.assign(static_cast<std::size_t>(zone_count_) + 1, 0.0);
  }
  valid_ = 1;
}

// Clears the table entry before the arrays go. Rows still in the buffer are not written here;
// Finish does that.
zonalstatistic::~zonalstatistic() {
  Unpublish();
  if (file_) std::fclose(file_);
}

void zonalstatistic::OpenFile(const char* mode) {
  // Only the first letter of the mode counts: "a+" appends, "w" empties the file.
  file_ = OpenOutputFile(path_, mode[0] == 'a' ? OutputMode::kAppend : OutputMode::kTruncate);
  if (!file_) Fatal(log_, ExitCode::kStatisticsOpen, "FATAL: error opening \n", path_, OutputRefusal());
}

void zonalstatistic::CloseFile() {
  if (!file_) return;
  // A failed write (a full disk) shows at the close, not as a silently short file.
  const bool write_failed = std::ferror(file_) != 0;
  // fclose writes out what the stream still holds, so its own result matters as well as the error
  // flag, which had to be read while the stream existed. file_ is nulled before Fatal so that the
  // destructor cannot close it twice.
  const int r = std::fclose(file_);
  file_ = nullptr;
  if (r != 0 || write_failed) Fatal(log_, ExitCode::kStatisticsClose, "FATAL: cannot close ", path_);
}

// Remembers table and index so that Unpublish can free the entry; the table must therefore live
// until Finish or the destructor has run. name is kept as a pointer too, which is why callers pass
// a member string.
void zonalstatistic::Publish(StatisticsTable& table, int entry, const std::string* name) {
  table[entry] = EntryOf(latest_date_, columns_, latest_, second_, relative_areas_, name, codes_);
  table_ = &table;
  entry_ = entry;
}

// The table only holds views of this object's arrays: free the entry before they go.
void zonalstatistic::Unpublish() {
  if (table_ && entry_ >= 0) (*table_)[entry_] = StatisticsEntry{};
  // With the index reset, a second call, as from the destructor after Finish, does not clear an
  // entry that someone else may have taken since.
  entry_ = -1;
}

// Builds the first and third header lines and, in the same pass, fills codes_ and relative_areas_,
// so the table entry has the same column order as the file. Without third_line the zone's rel is
// used: zone 3 with rel 0.25 gives "3" in quotes and 0.2500000.
void zonalstatistic::ZoneHeaderLines(const std::vector<double>* third_line, bool total_column, std::string& line1,
                                     std::string& line3) {
  line1 = "YY\tMM\tDD\tHH";
  line3 = "--\t--\t--\t--";
  std::size_t col = 0;
  auto zone_column = [&](int z) {
    const ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    const double h = third_line ? (*third_line)[static_cast<std::size_t>(z)] : r.rel;
    AppendFormat(line1, "\t\"%.0lf\"", r.zonenwert);
    AppendFormat(line3, "\t%.7lf", h);
    ++col;
    if (col < codes_.size()) {
      codes_[col] = static_cast<std::uint64_t>(r.zonenwert);
      relative_areas_[col] = h;
    }
  };
  if (AllZones())
    for (int z = 1; z <= zone_count_; ++z) zone_column(z);
  else if (ListsZones())
    for (int j = 1; j <= listed_count_; ++j) zone_column(list_index_[static_cast<std::size_t>(j)]);
  if (total_column) {
    line1 += "\ttot_average";
    line3 += "\t1.0000";
    ++col;
    if (col < codes_.size()) {
      // The total column is marked by code 0 and has the whole area, 1.
      codes_[col] = 0;
      relative_areas_[col] = 1.0;
    }
  }
  line1 += "\n";
  line3 += "\n";
}

// Expects an open file_ and name_ already set; the second line is name_ plus the tail. The file is
// closed afterwards, and rows are added later by reopening it.
void zonalstatistic::WriteHeaderFile(const std::string& line1, const std::string& line3, const std::string& name_tail) {
  std::fputs(line1.c_str(), file_);
  std::fputs((name_ + name_tail + "\n").c_str(), file_);
  std::fputs(line3.c_str(), file_);
  CloseFile();
}

// Empties the file and writes its header, so it must come before the first flush. Returns the
// claimed table index, or -1 when the statistic is off or no entry is free; in the latter case the
// file is still written.
int zonalstatistic::WriteHeader(const std::string& module, const std::string& variable, StatisticsTable& table,
                                int usable) {
  if (type_ <= 0) return -1;
  SigintIgnoreGuard guard;
  OpenFile("w");
  const int claimed = table.FirstFree(usable);
  std::string line1, line3;
  ZoneHeaderLines(nullptr, true, line1, line3);
  name_ = module + "_submodel:" + variable;
  if (claimed >= 0) Publish(table, claimed, &name_);
  WriteHeaderFile(line1, line3);
  return claimed;
}

// Counts the step and clears the sums of the previous one. Values have to be added to work_ after
// this call and before the step is ended, or they are lost.
void zonalstatistic::BeginStep() {
  if (type_ <= 0) return;
  ++steps_;
  for (int z = 0; z <= zone_count_; ++z) {
    ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    r.n = r.sx = r.RelCellSum = 0;
  }
}

// Puts the sums of the earlier steps of the interval on top of this step's. With 3 steps per row
// and sx of 2, 3 and 4, work_ holds 2, 5 and 9 after this call, KeepIntervalSums saving each
// result for the next step.
void zonalstatistic::AddIntervalSums(int first_zone) {
  if (aggregation_ < 2) return;
  for (int z = first_zone; z <= zone_count_; ++z) {
    ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    const std::size_t k = static_cast<std::size_t>(z);
    r.sx += interval_sx_[k];
    // Adding up the divisor too gives a mean over the steps, leaving it out gives a sum. For sx 1
    // then 2 at a RelCellSum of 0.5 each, the zone values are 2 and 4: the mean is 3 / 1 = 3, the
    // sum 3 / 0.5 = 6.
    if (Averages()) {
      r.n += interval_n_[k];
      r.RelCellSum += interval_rel_[k];
    }
  }
}

void zonalstatistic::KeepIntervalSums(int first_zone) {
  if (aggregation_ < 2) return;
  for (int z = first_zone; z <= zone_count_; ++z) {
    const ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    const std::size_t k = static_cast<std::size_t>(z);
    interval_sx_[k] = r.sx;
    interval_n_[k] = r.n;
    interval_rel_[k] = r.RelCellSum;
  }
}

// Opens a row when the step count has reached the interval, and only then returns true. The caller
// must follow with StoreColumn for each column and with CompleteRow, which resets the count.
bool zonalstatistic::BeginRowIfDue(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
  if (steps_ != aggregation_) return false;
  ++row_count_;
  const std::size_t stride = static_cast<std::size_t>(columns_) + 1;
  // The room for rows goes 16, 32, 64 and so on up to capacity_. Clearing after a flush keeps the
  // reserved memory, so later fills do not grow it again.
  if (row_count_ > row_dates_.capacity()) {
    // Grow by doubling but never past the capacity, at which the buffer is flushed.
    const std::size_t rows = static_cast<std::size_t>(
        std::min<std::uint64_t>(capacity_, std::max<std::uint64_t>(16, 2 * row_dates_.capacity())));
    row_dates_.reserve(rows);
    row_values_.reserve(rows * stride);
  }
  row_dates_.push_back({year, month, day, hour});
  // The new row starts as zeros, with an unused element 0 like the other column arrays.
  row_values_.resize(static_cast<std::size_t>(row_count_) * stride, 0.0);
  latest_date_ = {year, month, day, hour};
  column_counter_ = 0;
  return true;
}

void zonalstatistic::StoreColumn(double v) {
  // Values beyond the last column are dropped, as they would run into the next row.
  if (column_counter_ >= static_cast<std::uint64_t>(columns_)) return;
  ++column_counter_;
  // The counter is raised first, so columns start at 1. With 3 columns the stride is 4, and the
  // first value of the second row lands at index 5.
  row_values_[static_cast<std::size_t>(row_count_ - 1) * (static_cast<std::size_t>(columns_) + 1) + column_counter_] =
      v;
  latest_[column_counter_] = v;
}

// Must run after KeepIntervalSums: otherwise the finished interval's sums would be saved again and
// added to the next one.
void zonalstatistic::CompleteRow() {
  std::fill(interval_n_.begin(), interval_n_.end(), 0.0);
  std::fill(interval_sx_.begin(), interval_sx_.end(), 0.0);
  std::fill(interval_rel_.begin(), interval_rel_.end(), 0.0);
  steps_ = 0;
  if (row_count_ >= capacity_) FlushBuffer();
}

// Ends a step: carries the interval sums, works out the zone values and stores them with the total
// if a row is due. last_value_ is set on each step, row or not, and ends as the value of the last
// zone.
void zonalstatistic::EndStep(const StepDate& date) {
  if (type_ <= 0) return;
  AddIntervalSums(0);
  const bool row = BeginRowIfDue(date.year, date.month, date.day, date.hour);
  double total_sx = 0, total_rel = 0;
  int next_listed = 1;
  for (int z = 1; z <= zone_count_; ++z) {
    const ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    // A zone without cells gives 0 instead of a division by zero.
    const double d = r.n > 0 ? r.sx / r.RelCellSum : 0.0;
    last_value_ = d;
    total_sx += r.sx;
    total_rel += r.RelCellSum;
    if (!row) continue;
    if (AllZones()) {
      // The order of StoreColumn calls has to match the columns of ZoneHeaderLines: zones first,
      // total last.
      StoreColumn(d);
    } else if (ListsZones() && next_listed <= listed_count_ &&
               static_cast<int>(r.zonenwert) == listed_codes_[static_cast<std::size_t>(next_listed)]) {
      StoreColumn(d);
      ++next_listed;
    }
  }
  // The total is weighted by RelCellSum, not a plain mean of the zone values: sx 3 and 1 with
  // RelCellSum 0.75 and 0.25 give 4 / 1 = 4.
  const double total = total_rel > 0 ? total_sx / total_rel : 0.0;
  KeepIntervalSums(0);
  if (row) {
    StoreColumn(total);
    CompleteRow();
  }
}

void zonalstatistic::AppendValue(std::string& out, double v, int precision) const {
  // From 99 on, precision means six significant digits instead of a fixed number of decimals.
  if (precision >= 99)
    AppendFormat(out, "\t%.6g", v);
  else
    AppendFormat(out, "\t%.*f", precision, v);
}

// Appends the buffered rows to the file and empties the buffer; with no rows the file is not
// touched. It runs when the buffer is full, from Finish, and before the efficiency table.
void zonalstatistic::FlushBuffer() {
  if (type_ <= 0 || row_count_ == 0) return;
  SigintIgnoreGuard guard;
  log_ << "write " << path_;
  OpenFile("a+");
  std::string text;
  const std::size_t stride = static_cast<std::size_t>(columns_) + 1;
  for (std::uint64_t k = 0; k < row_count_; ++k) {
    const auto& d = row_dates_[k];
    char date[128];
    std::snprintf(date, sizeof date, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(d[0]), static_cast<long>(d[1]),
                  static_cast<long>(d[2]), static_cast<long>(d[3]));
    text += date;
    const double* v = row_values_.data() + k * stride;
    // One column count serves all rows, since each row of a statistic stores the same columns.
    for (std::uint64_t c = 1; c <= column_counter_; ++c) AppendValue(text, v[c], precision_);
    text += '\n';
    // The text goes out in pieces of about 64 KB to keep the string small. Write errors are picked
    // up by CloseFile.
    if (text.size() > 65536) {
      std::fwrite(text.data(), 1, text.size(), file_);
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), file_);
  CloseFile();
  const unsigned long bytes = static_cast<unsigned long>((column_counter_ * 8 + 32) * row_count_);
  log_ << "(" << bytes << " of " << static_cast<unsigned long>(kBufferBytes) << " buffer-bytes)"
       << DiagnosticLog::kEndMarker;
  row_count_ = 0;
  column_counter_ = 0;
  row_dates_.clear();
  row_values_.clear();
}

// The order matters: rows are written while type_ is still positive, and the table entry is
// cleared before the arrays it points to are emptied. work_ is kept.
void zonalstatistic::Finish() {
  if (type_ <= 0) return;
  if (row_count_ > 0 && valid_) FlushBuffer();
  Unpublish();
  row_dates_ = {};
  row_values_ = {};
  latest_ = {};
  second_ = {};
  relative_areas_ = {};
  codes_ = {};
  list_index_ = {};
  interval_n_ = {};
  interval_sx_ = {};
  interval_rel_ = {};
  type_ = -1;  // released: later calls do nothing
}

// ---------------------------------------------------------------- efficiency measures

namespace {
// For m 3, o 6 and p 14 this is (14 - 36 / 3) / 2 = 1. With m below 3 it is 0, which both measures
// turn into -9999.
double ObservedVariance(const EfficiencySums& r) { return r.m > 2 ? (r.p - r.o * r.o / r.m) / (r.m - 1) : 0.0; }
}  // namespace

// Fewer than 3 pairs, or observed values without variance, measure nothing: -9999. A
// perfect fit of varying observations is 1.
double RSquare(const EfficiencySums& r) {
  const double v = ObservedVariance(r);
  // Written as !(v > 0) so that a NaN is rejected along with zero and negative values.
  if (r.c < 3 || !(v > 0)) return -9999.0;
  // With q 0.5, c 3 and a variance of 1: 1 - 0.5 / 2 / 1 = 0.75.
  return 1.0 - r.q / (r.c - 1) / v;
}

double CoefficientOfVariation(const EfficiencySums& r) {
  const double v = ObservedVariance(r);
  if (r.c < 3 || !(v > 0)) return -9999.0;
  // Unlike RSquare, s * s / c is taken off q first. For q 3, s 3, c 3 and a variance of 1 the
  // result is 1, where RSquare gives -0.5.
  return 1.0 - (r.q - r.s * r.s / r.c) / (r.c - 1) / v;
}

// ---------------------------------------------------------------- routed discharge

routstatistic::routstatistic(int& error, DiagnosticLog& log, const GridMatrix* weight_grid, int weight_rows,
                             int weight_cols, const ZoneTable& zone_table, int zone_count, int statcode, int precision,
                             const std::string& path, const std::string& output_directory, int listed_count,
                             const std::vector<int>& listed_codes, const std::vector<double>& header_values)
    : zonalstatistic(error, log, weight_grid, weight_rows, weight_cols, zone_table, zone_count, statcode, precision,
                     path, output_directory, listed_count, listed_codes) {
  if (type_ <= 0) return;
  // Routed discharge has no total column. This has to happen before the first row, because the row
  // stride is computed from columns_.
  columns_ -= 1;
  observed_columns_ = (type_ == 1 || type_ == 3) ? 1 : (AllZones() ? zone_count_ : listed_count_);
  observed_.assign(static_cast<std::size_t>(observed_columns_) + 1, 0.0);
  observed_second_.assign(static_cast<std::size_t>(observed_columns_) + 1, 0.0);
  observed_areas_.assign(static_cast<std::size_t>(observed_columns_) + 1, 0.0);
  observed_codes_.assign(static_cast<std::size_t>(observed_columns_) + 1, 0);
  observed_name_ = "observed Runoff";
  header_values_ = header_values;
  // One value per zone index, missing ones 0, so that ZoneHeaderLines can look up each zone.
  header_values_.resize(static_cast<std::size_t>(zone_count_) + 1, 0.0);
}

// The observed arrays are destroyed before the base destructor runs, so their entry has to be
// cleared here and not there.
routstatistic::~routstatistic() {
  if (table_ && observed_entry_ >= 0) (*table_)[observed_entry_] = StatisticsEntry{};
}

int routstatistic::WriteHeader(const std::string& module, const std::string& variable, StatisticsTable& table,
                               int usable) {
  if (type_ <= 0) return -1;
  SigintIgnoreGuard guard;
  OpenFile("w");
  const int claimed = table.FirstFree(usable);
  // The third line holds the routing's own value of each subbasin, and there is no basin
  // total; the observed runoff's entry has the same columns.
  std::string line1, line3;
  ZoneHeaderLines(&header_values_, false, line1, line3);
  // The observed series has its own arrays, which ZoneHeaderLines does not fill, so codes and
  // header values are copied once that has run.
  for (std::size_t col = 1; col < observed_codes_.size() && col < codes_.size(); ++col) {
    observed_codes_[col] = codes_[col];
    observed_areas_[col] = relative_areas_[col];
  }
  name_ = module + "_submodel:" + variable;
  if (claimed >= 0) {
    Publish(table, claimed, &name_);
    const int next = claimed + 1;
    // The observed runoff may only take the entry right after the claimed one; if that is occupied
    // or out of range, it is not published.
    if (next < std::min(usable, table.size()) && table[next].IsFree()) {
      table[next] = EntryOf(observed_date_, observed_columns_, observed_, observed_second_, observed_areas_,
                            &observed_name_, observed_codes_);
      observed_entry_ = next;
    }
  }
  WriteHeaderFile(line1, line3, unit_note_);
  return claimed >= 0 ? claimed + 1 : -1;
}

// The routing counterpart of EndStep: zone 0 is left out and no total is stored.
void routstatistic::EndRoutingStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
  if (type_ <= 0) return;
  // CompleteRow sets steps_ back to 0, so with one step per row a second call before the next
  // BeginStep does nothing.
  if (aggregation_ == 1 && steps_ != 1) return;
  AddIntervalSums(1);
  const bool row = BeginRowIfDue(year, month, day, hour);
  if (row) observed_date_ = {year, month, day, hour};
  int next_listed = 1;
  for (int z = 1; z <= zone_count_; ++z) {
    const ZoneRecord& r = work_[static_cast<std::size_t>(z)];
    // Mathematically sx / RelCellSum: sx 6, n 3 and RelCellSum 0.5 give 2 * 6 = 12. Shortening it
    // could change the last digits through rounding.
    const double d = r.n > 0 ? (r.sx / r.n) * (r.n / r.RelCellSum) : 0.0;
    last_value_ = d;
    if (!row) continue;
    if (AllZones()) {
      StoreColumn(d);
    } else if (ListsZones() && next_listed <= listed_count_ &&
               static_cast<int>(r.zonenwert) == listed_codes_[static_cast<std::size_t>(next_listed)]) {
      StoreColumn(d);
      ++next_listed;
    }
  }
  KeepIntervalSums(1);
  if (row) CompleteRow();
}

void routstatistic::WriteEfficiencyTable(const EfficiencyAccumulators& linear,
                                         const EfficiencyAccumulators& logarithmic) {
  if (type_ <= 0) return;
  // Rows still in the buffer have to reach the file ahead of the table.
  FlushBuffer();
  SigintIgnoreGuard guard;
  OpenFile("a+");
  const EfficiencySums none{};
  auto record = [&](const EfficiencyAccumulators& a, int lag_index, int z) -> const EfficiencySums& {
    // A missing lag or zone yields empty sums, which print as -9999, so the table keeps its full
    // shape.
    if (static_cast<std::size_t>(lag_index) >= a.size()) return none;
    const auto& per_zone = a[static_cast<std::size_t>(lag_index)];
    return static_cast<std::size_t>(z) < per_zone.size() ? per_zone[static_cast<std::size_t>(z)] : none;
  };
  std::vector<int> zones;
  if (AllZones())
    for (int z = 1; z <= zone_count_; ++z) zones.push_back(z);
  else if (ListsZones())
    for (int j = 1; j <= listed_count_; ++j) zones.push_back(list_index_[static_cast<std::size_t>(j)]);

  struct Block {
    const char* label;
    const char* lag0_label;
    const EfficiencyAccumulators* sums;
    bool r_square;
  } blocks[] = {
      {"lin. R-square", "LIN. R-SQUARE", &linear, true},
      {"log. R-square", "LOG. R-SQUARE", &logarithmic, true},
      {"coeff.var.lin", "COEFF.VAR.LIN", &linear, false},
      {"coeff.var.log", "COEFF.VAR.LOG", &logarithmic, false},
  };
  std::string text;
  char buf[64];
  for (const Block& b : blocks) {
    text += "----------------------\n";
    // Index 0 to 20 stands for a lag of -10 to 10; index 10 is lag 0, marked by its label in
    // capitals.
    for (int k = 0; k <= 20; ++k) {
      const int lag = k - 10;
      std::snprintf(buf, sizeof buf, "%s\t%d", lag == 0 ? b.lag0_label : b.label, lag);
      text += buf;
      for (int z : zones) {
        const EfficiencySums& r = record(*b.sums, k, z);
        // One decimal less than the rows have: precision 4 prints 3 decimals.
        AppendFormat(text, "\t%.*lf", precision_ - 1, b.r_square ? RSquare(r) : CoefficientOfVariation(r));
      }
      text += '\n';
      if (lag == 0 && !b.r_square && b.sums == &linear) {
        // The routing model reads the coefficient of each zone back from the working table.
        for (int z = 1; z <= zone_count_; ++z) {
          // Done for all zones, not just the listed ones. The values replace the sums of the last
          // step and last until the next BeginStep clears them.
          work_[static_cast<std::size_t>(z)].sx = CoefficientOfVariation(record(linear, k, z));
          work_[static_cast<std::size_t>(z)].n = 1;
        }
      }
    }
  }
  text += "----------------------\n";
  std::fwrite(text.data(), 1, text.size(), file_);
  CloseFile();
}

// Clears the observed entry before its arrays, and calls the base last because that sets type_ to
// -1, which would make this method return early.
void routstatistic::Finish() {
  if (type_ <= 0) return;
  if (table_ && observed_entry_ >= 0) (*table_)[observed_entry_] = StatisticsEntry{};
  observed_entry_ = -1;
  observed_ = {};
  observed_second_ = {};
  observed_areas_ = {};
  observed_codes_ = {};
  zonalstatistic::Finish();
}

// ---------------------------------------------------------------- a model's statistics

zonalstatistic& StatisticsSet::Keep(std::unique_ptr<zonalstatistic> statistic, bool ends_with_set) {
  kept_.push_back(Kept{std::move(statistic), ends_with_set});
  return *kept_.back().statistic;
}

void StatisticsSet::BeginStep() {
  for (Kept& k : kept_) k.statistic->BeginStep();
}

void StatisticsSet::EndStep(const StepDate& date) {
  // Statistics kept with ends_with_set false are begun by the set, but their owner has to end the
  // step, as with EndRoutingStep.
  for (Kept& k : kept_)
    if (k.ends_with_set) k.statistic->EndStep(date);
}

void StatisticsSet::Flush() {
  // A given flush order replaces the default one entirely: statistics missing from it are not
  // flushed here.
  if (!flush_order_.empty()) {
    for (zonalstatistic* s : flush_order_) s->FlushBuffer();
    return;
  }
  for (Kept& k : kept_) k.statistic->FlushBuffer();
}

void StatisticsSet::Finish() {
  for (Kept& k : kept_) k.statistic->Finish();
  // This destroys the statistics, so the plain pointers in flush_order_ have to go as well.
  kept_.clear();
  flush_order_.clear();
}

// False for an empty set.
bool StatisticsSet::Counts() const {
  return std::any_of(kept_.begin(), kept_.end(), [](const Kept& k) { return k.statistic->Counts(); });
}
