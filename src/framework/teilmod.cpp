/*
 * Sets up the part shared by the sub-models and gives them their default time step, solar
 * geometry, zone ranking and state handling. The constructor copies the run settings and reads the
 * section header, whose control parameter then decides whether time steps and state do anything.
 * RunTimeStep stores the date that SunshineFraction later works from, so it has to run first. The
 * solar methods hand the arithmetic to the solar kernels, while RankZones builds its table and
 * code map from the grid pool.
 */
#include "framework/teilmod.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "framework/solar_kernels.h"

teilmodellklasse::teilmodellklasse(DiagnosticLog& log, const SubModelParams& p, int module_flag,
                                   int missing_section_switch)
    : modelobject(log, p) {
  module_flag_ = module_flag;
  const RunSettings& s = p.settings;
  min_to_int_end_ = s.min_to_int_end;
  step_divisor_ = s.step_divisor;
  output_list_count_ = s.output_list_count;
  output_list_ = s.output_list;
  if (output_list_.empty()) output_list_.resize(1);
  output_list_[0] = output_list_count_;
  SetStopTime(p.stop);
  landuse_table_ = s.landuse_table;
  soil_table_ = s.soil_table;
  multilayer_table_ = s.multilayer_table;
  if (run_.pool) {
    zone_grid_ = Grids().OptionalZoneGrid();
    // Index 0 stands for an absent grid; rel_cell_area_ is then not set here, and RankZones weighs
    // each cell as 1 while it is null.
    if (int i = GridExists("RelCellArea")) rel_cell_area_ = (*run_.pool)[i].data;
  }
  pi_ = solar::kPi;
  degrees_per_radian_ = solar::kDegreesPerRadian;
  equation_of_time_ = solar::kEquationOfTimeTable;
  SetModuleName(p.module_name);
  LogEntry(log_, "DEBUG: initializing module ", module_name_);

  OpenControlFile();
  ControlReader::SectionHeader header;
  if (!reader_.ReadSectionHeader(control_file_, module_name_, missing_section_switch != 0, header)) {
    // The module is off: a section a run may leave out is no error of a good run.
    LogEntry(log_, "INFO: no section [", module_name_, "] in the control file: ", module_name_, " is switched off");
    // RunTimeStep, ReadState and WriteState test this zero and do nothing; the return leaves
    // time_interval_, time_shift_hours_ and steps_per_day_ at their initial 0.
    control_parameter_ = 0;
    control_file_.Close();
    return;
  }
  control_parameter_ = header.control_parameter;
  time_interval_ = header.time_interval;
  time_shift_hours_ = min_to_int_end_ / 60.0;
  time_shift_ = time_shift_hours_;
  // Both sides are hours, with 1e-5 h of slack for rounding. A shift of 1440 minutes is 24 h,
  // which a 60-minute step (1 h) fails and a 1440-minute step passes.
  if (time_shift_hours_ > 1e-5 + time_interval_ / 60.0) {
    Fatal(log_, ExitCode::kStepShorterThanShift, "FATAL: \n-------- error --------\n\nthe time step ", time_interval_,
          " minutes as given in the section for the module ", module_name_,
          " \nis shorter than the parameter min_to_int_end with ", min_to_int_end_,
          " minutes\nfrom the [program_output]-section which gives the shift from \n"
          "the hour entry of meteo-data to the time step end\n"
          "this parameter (the 4-th in the section [program_output])\n"
          "should be set to 0 if the hour markes the end of the time step\n"
          "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
          "and it should set to the variable $time, if the hour marks the time step start\n"
          "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
          "-------- error --------");
  }
  // A 60-minute interval gives 24 steps per day; an interval of 0 gives 0 instead of a division by
  // zero.
  steps_per_day_ = time_interval_ != 0 ? 1440.0 / time_interval_ : 0.0;
  if (control_parameter_ == 0) CloseControlFile();
}

// Keeps the pointer and not a copy of the records, so the array must outlive its use by the model.
void teilmodellklasse::InitTracers(int& error, int tracer_count, const TracerRecord* tracers,
                                   StatisticsTable& /*table*/, int /*table_size*/) {
  error = 0;
  tracer_count_ = tracer_count;
  tracers_ = tracers;
}

void teilmodellklasse::WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
  if (step_divisor_ != 1) {
    // A divisor below 1 is refused by the set-up; guard the modulo all the same.
    if (step_divisor_ < 1) return;
    // Selects by the hour plus the shift cut to whole hours: a 60-minute shift and divisor 6 let
    // hours 5, 11, 17 and 23 through.
    if ((hour + static_cast<std::int64_t>(time_shift_hours_)) % step_divisor_ != 0) return;
  }
  log_ << Width(20) << module_name_ << " " << static_cast<long>(day) << "." << static_cast<long>(month) << "."
       << static_cast<long>(year) << " " << static_cast<long>(hour) << ". h "
       << "(time of meteo data)" << DiagnosticLog::kEndMarker;
}

void teilmodellklasse::RunTimeStep(const StepDate& date) {
  if (control_parameter_ == 0) return;
  // SunshineFraction takes its date from step_ and not from arguments; a switched-off model keeps
  // the former date.
  step_ = date;
  WriteProgressLine(date.hour, date.day, date.month, date.year);
}

// ---------------------------------------------------------------- solar geometry

double teilmodellklasse::SunDeclination(std::int64_t day, int month) const { return solar::Declination(day, month); }

double teilmodellklasse::EquationOfTime(std::int64_t day, int month) const {
  return solar::EquationOfTimeHours(day, month);
}

void teilmodellklasse::SunAzimuth(std::int64_t day, int month, double& azimuth, double& elevation, double latitude,
                                  double longitude, double clock_hour) const {
  const solar::SunPosition p = solar::SunAt(day, month, latitude, longitude, Settings().reference_meridian, clock_hour);
  azimuth = p.azimuth;
  elevation = p.elevation;
}

double teilmodellklasse::IncidenceCosine(double a1, double z1, double a2, double z2) const {
  return solar::IncidenceCosine(a1, z1, a2, z2);
}

void teilmodellklasse::SunriseSunset(std::int64_t day, int month, double& sunrise, double& sunset, double latitude,
                                     double longitude) const {
  const solar::SunTimes t = solar::SunriseSunset(day, month, latitude, longitude, Settings().reference_meridian);
  sunrise = t.sunrise;
  sunset = t.sunset;
}

// Finds sunrise and sunset for the latitude and longitude of the run settings, then relates them
// to the step, with the shift in hours and the interval in minutes. All seven solar fields are
// overwritten together, so they describe one step only.
void teilmodellklasse::SunshineFraction() {
  const int month = static_cast<int>(step_.month);
  const solar::SunTimes t =
      solar::SunriseSunset(step_.day, month, Settings().latitude, Settings().longitude, Settings().reference_meridian);
  const solar::SunshineResult r =
      solar::SunshineOfStep(t, static_cast<double>(step_.hour), time_shift_hours_, time_interval_);
  sunrise_ = r.sunrise;
  sunset_ = r.sunset;
  dark_before_sunrise_ = r.dark_before;
  dark_after_sunset_ = r.dark_after;
  dark_fraction_ = r.dark_fraction;
  sunlit_fraction_ = r.sunlit_fraction;
  night_flag_ = r.night;
}

// ---------------------------------------------------------------- subbasins

void teilmodellklasse::RankZones(GridMatrix*& zone_data, ZoneTable& table, ZoneCodeMap& code_map, int& zone_count,
                                 int& highest_code, CodeRounding rounding) {
  // The first pass collects the distinct codes and ranks them in ascending order, the second adds
  // up cells and weights per rank. Codes 7, 3 and 12, met in this order, get ranks 2, 1 and 3;
  // code_map holds 0 for a code that is no zone.
  const int slot = GridIndex("zonegrid_soilmodel");
  const GridSlot& s = (*run_.pool)[slot];
  LogEntry(log_, "ranking zones from ", s.file_name, " for ", module_name_);
  GridMatrix& g = *s.data;
  zone_data = s.data;

  ZoneTable work(1);
  // Entry 0 is kept for cells without a zone, so ranks begin at 1 and a 0 in map can mean a code
  // not met yet.
  work[0] = ZoneRecord{0, 0, 1, 1, 0};
  std::vector<int> map(kMaxZoneCode + 1, 0);
  int count = 0;
  int highest = 0;
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    int first = 1, last = run_.geometry.ncols;
    if (run_.row_range && static_cast<std::size_t>(i) < run_.row_range->size()) {
      first = (*run_.row_range)[static_cast<std::size_t>(i)].first;
      last = (*run_.row_range)[static_cast<std::size_t>(i)].last;
    }
    if (last < first) continue;
    first = std::max(first, 1);
    last = std::min(last, run_.geometry.ncols);
    const double* row = g[i];
    for (int j = first; j <= last; ++j) {
      const double v = row[j];
      if (v == run_.geometry.nodata) continue;
      const double code_real = RoundedCode(v, rounding);
      // The negated range test also refuses NaN, which fails both comparisons, before the code
      // becomes an index into map.
      if (!(code_real >= 0 && code_real <= kMaxZoneCode))
        Fatal(log_, ExitCode::kZoneCode, "FATAL: wrong zone index in ", s.file_name,
              "!\n Zones have to range from 0 to ", kMaxZoneCode, "!");
      const int code = static_cast<int>(code_real);
      if (map[static_cast<std::size_t>(code)] != 0) continue;
      ++count;
      if (count > kMaxZones)
        Fatal(log_, ExitCode::kTooManyZones, "FATAL: too much zones in ", s.file_name, ", (max. ", kMaxZones, "!)");
      highest = std::max(highest, code);
      map[static_cast<std::size_t>(code)] = count;
      // Stores the unrounded value of the first cell with this code; later cells rounding to the
      // same code are skipped above.
      work.push_back(ZoneRecord{0, 0, v, 0, 0});
    }
  }

  // Codes are distinct, so any sort by code gives the order of the pairwise exchange sort.
  std::sort(work.begin() + 1, work.end(),
            [](const ZoneRecord& a, const ZoneRecord& b) { return a.zonenwert < b.zonenwert; });
  // Replaces the order of discovery by the sorted rank; the rounding must be the one used above to
  // hit the same map entries.
  for (int k = 1; k <= count; ++k)
    map[static_cast<std::size_t>(RoundedCode(work[static_cast<std::size_t>(k)].zonenwert, rounding))] = k;

  table = work;
  // The map ends at the highest code, so a larger code must be tested for before it is used as an
  // index, as the next pass does.
  code_map.assign(map.begin(), map.begin() + highest + 1);

  // Every cell a grid held over spans does not hold is nodata. A subbasin cell may lie
  // outside the zone area, where the weights (held over its spans) are nodata: such a
  // cell is counted but weighs nothing, as the models never simulate it (its nodata
  // taken as a weight would turn the shares and the basin area negative).
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    const double* row = g[i];
    const RowSpan held = g.HeldSpan(i);
    for (int j = held.first; j <= held.last; ++j) {
      const double v = row[j];
      if (v == run_.geometry.nodata) continue;
      const double k = std::trunc(v);
      // A code that is no zone (or lies outside the codes) counts to entry 0.
      const std::size_t z =
          (k >= 0 && k <= highest) ? static_cast<std::size_t>(code_map[static_cast<std::size_t>(k)]) : 0;
      double w = rel_cell_area_ ? rel_cell_area_->At(i, j) : 1.0;
      if (w == run_.geometry.nodata) w = 0;
      table[z].sx += 1;
      table[z].n += w;
      table[z].RelCellSum += w;
    }
  }

  // Entry 0 is left out, so cells without a zone do not lower the shares, which add up to 1 over
  // ranks 1 to count.
  double total = 0;
  for (int k = 1; k <= count; ++k) total += table[static_cast<std::size_t>(k)].n;
  if (count == 0 || total == 0)
    Fatal(log_, ExitCode::kZoneGridNodata, "FATAL: all cells in ", s.file_name, " are NODATA!");
  for (int k = 1; k <= count; ++k)
    table[static_cast<std::size_t>(k)].rel = table[static_cast<std::size_t>(k)].n / total;
  // Entry 0 carries the basin area instead of a share: 400 full cells of 500 m give 400 * 500 *
  // 500 / 1000000 = 100 square kilometres.
  table[0].rel = total * run_.geometry.cellsize * run_.geometry.cellsize / 1000000.0;
  if (count > kMaxSubbasins)
    Fatal(log_, ExitCode::kTooManyZones, "FATAL: too much subbasins (", count, ") in ", module_name_, " (max. ",
          kMaxSubbasins, "). Ende!");
  zone_count = count;
  highest_code = highest;
}

// ---------------------------------------------------------------- state

void teilmodellklasse::ReadState(const StorageContentFile& file) {
  if (control_parameter_ == 0) return;
  state_file_ = file;
  std::string path = file.file_name;
  PrefixPath(run_.input_directory, path);
  for (const StatePiece& p : StatePieces()) {
    // Only sections that are read and marked kRefused are checked; the lack of another piece does
    // not stop the start here.
    if (p.kind != StatePiece::Kind::kSection || !p.read || p.when_missing != StatePiece::WhenMissing::kRefused)
      continue;
    // A file that cannot be opened at all is reported by the model's reader.
    StorageSectionReader in(log_, path, p.name);
    if (in.Open() && !in.FindSection())
      Fatal(log_, ExitCode::kStorageFileContent, "FATAL: the storage content file ", path, " has no section [", p.name,
            "], which the warm start of ", module_name_,
            " reads: it holds no whole state of a run (a torn or mixed file)");
  }
  // Comes after the checks, so a file found to lack a required section is refused before any piece
  // is loaded.
  ReadStatePieces();
}

void teilmodellklasse::WriteState() {
  if (control_parameter_ != 0 && initialised) WriteStatePieces();
}
