// Construction of an interpolator: its section, its input files positioned at the start
// date, its result grid and statistics, and the set-up of its method.
#include "meteo/meteointerpol.h"

#include "framework/control_file.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>

#include "framework/build_stamp.h"
#include "framework/grid_files.h"
#include "framework/string_helpers.h"

namespace {
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

bool IsStationBasedMethod(int m) { return m == 1 || (m >= 3 && m <= 8) || m >= 10; }
bool IsTwoFileMethod(int m) { return m == 6 || m == 8; }

// Magnitudes whose squares, sums of squares and products with each other stay finite.
constexpr double kLargestMagnitude = 1e150;
bool Bounded(double v) { return std::fabs(v) <= kLargestMagnitude; }  // false for NaN

const char* kMethodPrompt =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 [SPLINERES] 9 "
    "[ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen combines with elevation "
    "gradient] for ";
}  // namespace

meteointerpol::meteointerpol(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                             const SubModelParams& c, const std::string& name, const StepDate& start,
                             const StepDate& end, int pool_slot)
    : modelobject(log, c),
      name_(name),
      start_(start),
      statistics_table_(statistics),
      statistics_size_(statistics_size) {
  LogEntry(log_, "file ", "meteoint", ", compiled at ", BuildDate(), ", ", BuildTime());
  LogEntry(log_, "DEBUG: initializing interpolator for ", name_);
  SetModuleName(name);
  pool_slot_ = pool_slot;
  const RunSettings& run = Settings();
  min_to_int_end_ = run.min_to_int_end;
  step_divisor_ = run.step_divisor;
  output_list_count_ = run.output_list_count;
  output_list_ = run.output_list;
  SetStopTime(end);
  end_code_ = end.Code();

  if (GridExists("RelCellArea") == 0)
    Fatal(log_, ExitCode::kNoRelCellArea,
          "FATAL: \n-----------------------------------------------------------\nQuilm-Olt no longer works without a "
          "RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso please contact "
          "the author.\n-----------------------------------------------------------\n\n");
  rel_cell_area_ = &Grids().RequireGrid("RelCellArea");
  coord_x_ = &Grids().RequireGrid("CoordX");
  coord_y_ = &Grids().RequireGrid("CoordY");
  work_x_ = coord_x_;
  work_y_ = coord_y_;
  zone_ = &Grids().ZoneGrid();
  elevation_ = &Grids().ElevationModel();

  ReadControlParameters();
  range_ = meteo::RangeOfNodata(settings_.nodata);

  // The result holds the zone area's spans only (nodata beyond them), unless it is read
  // from a grid file every step: a file gives the whole rectangle.
  result_ = settings_.method == 9 ? matrix(run_.geometry.nrows, run_.geometry.ncols)
                                  : spanned_matrix(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
  RegisterGrid(pool_slot_, settings_.result_file, result_.get(), nullptr, 1, name_, settings_.writecode);
  result_->Fill(run_.geometry.nodata);
  filled_.assign(CellCount(), 0);

  if (settings_.scenario_use == 1 && (settings_.scenario_method == 5 || settings_.scenario_method == 6)) {
    scenario_slot_ = Grids().FreeSlot();
    LoadScenarioGrid(static_cast<int>(start.month));
  }
  actual_ = StepDate{-1, -1, -1, -1};

  const int m = settings_.method;
  if (m < 1 || m > 12)
    Fatal(log_, ExitCode::kInterpolationMethod, "FATAL: error! interpolation method has to range from 1..12 (here: ", m,
          ")\n");

  const std::string description = Description();
  statistic_ = Grids().NewStatistic(*run_.zones.table, run_.zones.count, settings_.statistics_file, settings_.statcode,
                                    5, "", statistics_table_, statistics_size_, &description);

  if (IsStationBasedMethod(m)) {
    stations_.resize(settings_.station_files.size());
    for (std::size_t k = 0; k < stations_.size(); ++k) {
      StationSet& s = stations_[k];
      s.file = settings_.station_files[k];
      s.additional_columns = settings_.additional_columns[k];
      meteo::ReadStationDescription(log_, name_, s, range_);
      if (k == 1) CheckSecondStationFile();
      meteo::FindStationStartDate(log_, name_, s, start_, range_);
      s.block.capacity = meteo::StationBlockCapacity(s.n);
      s.block.stations = s.n;
      s.block.dates.assign(1, StepDate{});
      s.block.values.clear();
      s.block.count = 0;
      s.block.index = s.block.capacity + 1;
    }
    DetectMeshOrientation();
    settings_.anisotropy_slope *= 0.017453292519944444;
    MakeRotatedCoordGrids();
    SetupAnisotropy();
    CalcStationDistances();
    actual_ = stations_[0].date;
  }
  if (m == 2 || m == 3) {
    regression_file_.file = settings_.regression_file;
    StepDate d;
    meteo::FindRegressionStartDate(log_, name_, regression_file_, start_, d, regression_);
    if (m == 2) actual_ = d;
  }
  if (m == 9) {
    grid_list_.file = settings_.station_files[0];
    grid_list_.additional_columns = settings_.additional_columns[0];
    meteo::FindGridListStartDate(log_, name_, grid_list_, start_);
    actual_ = grid_list_.date;
  }
  PrepareMethod();

  idw_ = meteo::MakeIdwSettings(settings_.idw_weight, settings_.max_distance,
                                settings_.anisotropy_ratio < 1 ? settings_.anisotropy_ratio : 1.0);
  pipeline_.scale = settings_.scaling;
  pipeline_.lower = settings_.lower_limit;
  pipeline_.lower_replacement = settings_.lower_replacement;
  pipeline_.upper = settings_.upper_limit;
  pipeline_.upper_replacement = settings_.upper_replacement;
  pipeline_.scenario = 0;
  if (settings_.scenario_use == 1)
    pipeline_.scenario = (settings_.scenario_method == 1 || settings_.scenario_method == 6) ? 1 : 2;
  for (const StationSet& s : stations_) TallyClippedStationValues(s);  // the start records
  row_kept_.assign(static_cast<std::size_t>(run_.geometry.nrows) + 1, 0);
  row_out_of_radius_.assign(static_cast<std::size_t>(run_.geometry.nrows) + 1, 0);
  row_first_out_of_radius_.assign(static_cast<std::size_t>(run_.geometry.nrows) + 1, 0);
}

meteointerpol::~meteointerpol() { LeaveIdwShare(); }

// ---------------------------------------------------------------- the section

void meteointerpol::ReadControlParameters() {
  OpenControlFile();
  FindSection("[" + name_ + "]", true);
  ControlFile& f = control_file_;
  MeteoSettings& s = settings_;
  ReadValue(f, s.method, kMethodPrompt);
  const int files = IsTwoFileMethod(s.method) ? 2 : 1;
  for (int k = 0; k < files; ++k) ReadStationFileLine(k);
  if (s.method == 10 || s.method == 11 || s.method == 12)
    ReadMethodParameterLine();
  else
    ReadValue(f, s.regression_file, "name of the regression file in ");
  ReadValue(f, s.result_file, "name of the result grid in ");
  ReadValue(f, s.writecode, "grid write code for result grid in ");
  ReadValue(f, s.scaling, "scaling factor for ");
  ReadTwoValues(f, s.statistics_file, s.statcode, "name of the statistic result file in ");
  ReadValue(f, s.nodata, "nodata value in ");
  ReadValue(f, s.idw_weight, "idw-weight in ");
  ReadValue(f, s.idw_fraction, "fraction of idw on weighted interpolation (method 3)");
  ReadValue(f, s.max_distance, "maximum distance in ");
  ReadValue(f, s.anisotropy_slope, "slope of the main axis of the anisotropy ellipse in ");
  ReadValue(f, s.anisotropy_ratio, "anisotropy b/a in ");
  ReadValue(f, s.lower_limit, "lower limit of results in ");
  ReadValue(f, s.lower_replacement, "lower replacement for limit-exceeding results in ");
  ReadValue(f, s.upper_limit, "upper limit of results in ");
  ReadValue(f, s.upper_replacement, "upper replacement for limit-exceeding results in ");
  ReadValue(f, s.scenario_use, "SzenUse in ");
  // Values that would turn the results into NaN or infinity are refused; limits may be
  // infinite (no limit), but not NaN.
  const struct {
    double value;
    const char* prompt;
    bool may_be_infinite;
  } checked[] = {
      {s.scaling, "scaling factor for ", false},
      {s.nodata, "nodata value in ", false},
      {s.idw_weight, "idw-weight in ", false},
      {s.idw_fraction, "fraction of idw on weighted interpolation (method 3)", false},
      {s.max_distance, "maximum distance in ", false},
      {s.anisotropy_slope, "slope of the main axis of the anisotropy ellipse in ", false},
      {s.anisotropy_ratio, "anisotropy b/a in ", false},
      {s.lower_limit, "lower limit of results in ", true},
      {s.lower_replacement, "lower replacement for limit-exceeding results in ", false},
      {s.upper_limit, "upper limit of results in ", true},
      {s.upper_replacement, "upper replacement for limit-exceeding results in ", false},
  };
  for (const auto& c : checked)
    if (c.may_be_infinite ? std::isnan(c.value) : !Bounded(c.value))
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file: ", c.prompt, name_, ": ", c.value, " is not ",
            c.may_be_infinite ? "a number" : "a finite number within +-1e150");
  if (s.scenario_use == 1) ReadScenarioSection();
  // The inverse squared distance compares squared distances: its radius is kept squared.
  section_distance_ = s.max_distance;
  if (meteo::IdwModeOf(s.idw_weight) == meteo::IdwMode::kInverseSquare) s.max_distance *= s.max_distance;
  CloseControlFile();
}

void meteointerpol::ReadStationFileLine(int index) {
  std::string line;
  control_file_.ReadLine(line);
  std::vector<std::string> words;
  Tokenize(line, " \t\r", words, false);
  std::string name;
  for (const std::string& w : words)
    if (!w.empty()) {
      name = w;
      break;
    }
  if (name.empty())
    Fatal(log_, ExitCode::kMeteoFileRead, "FATAL: error reading station data file name nr. ", index,
          " for interpolation of ", name_);
  Files().CheckPathLength(name, "station file");
  int additional = 0;
  const std::string key = "AdditionalColumns=";
  const std::size_t p = line.find(key);
  if (p != std::string::npos) {
    // The integer written directly after the key; no digits count as 0.
    errno = 0;
    const long a = std::strtol(line.c_str() + p + key.size(), nullptr, 10);
    if (errno != 0 || a > 1000000)
      Fatal(log_, ExitCode::kMeteoFileRead, "FATAL: error reading station data file name nr. ", index,
            " for interpolation of ", name_, ": AdditionalColumns= beyond 1000000");
    additional = static_cast<int>(a);
  }
  if (additional < 0) additional = 0;
  settings_.station_files.push_back(name);
  settings_.additional_columns.push_back(additional);
}

namespace {
// The leading numbers of a line and the first word after them.
std::vector<double> LeadingNumbers(const std::string& line, std::string& next_word) {
  std::vector<std::string> words;
  Tokenize(line, " \t\r", words, false);
  std::vector<double> numbers;
  next_word.clear();
  for (const std::string& w : words) {
    if (w.empty()) continue;
    char* stop = nullptr;
    const double v = std::strtod(w.c_str(), &stop);
    if (stop != w.c_str() && *stop == '\0' && next_word.empty()) {
      numbers.push_back(v);
      continue;
    }
    next_word = w;
    break;
  }
  return numbers;
}
}  // namespace

void meteointerpol::ReadMethodParameterLine() {
  std::string line, word;
  control_file_.ReadLine(line);
  const std::vector<double> v = LeadingNumbers(line, word);
  MeteoSettings& s = settings_;
  if (s.method == 12) {
    if (v.empty() || v.size() == 2 || !std::all_of(v.begin(), v.end(), Bounded))
      Fatal(log_, ExitCode::kMeteoFileRead, "FATAL: error reading the required parameter ", "\"lapse rate\"",
            " and/or optional parameters inversion_hight and fix upper lapse rate for interpolation of ", name_);
    s.lapse.rate = v[0];
    // An inversion takes effect only with an upper lapse rate: without one (-9999) the
    // lower rate holds at every elevation.
    if (v.size() >= 3 && v[2] > -9998) {
      s.lapse.inversion = v[1];
      s.lapse.upper_rate = v[2];
    }
    s.lapse.p_type = word.find("P-type") != std::string::npos;
    return;
  }
  // The overlap is a whole number; every value is finite.
  if (v.size() < 5 || !std::all_of(v.begin(), v.end(), Bounded) || !(std::fabs(v[3]) < 2147483647.0))
    Fatal(log_, ExitCode::kMeteoFileRead,
          "FATAL: error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
          "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of ",
          name_);
  s.lower_inversion = v[0];
  s.upper_inversion = v[1];
  s.tolerance = v[2];
  s.overlap = static_cast<int>(v[3]);
  s.cluster_range = v[4];
  s.lapse_above_inversion = v.size() >= 6 ? v[5] : -9999;
}

void meteointerpol::ReadScenarioSection() {
  ControlFile& f = control_file_;
  MeteoSettings& s = settings_;
  ReadValue(f, s.scenario_method, "SzenMeth in ");
  if (s.scenario_method == 5 || s.scenario_method == 6) {
    s.scenario_grids.assign(13, std::string());
    for (int m = 1; m <= 12; ++m) {
      std::string word;
      if (Reader().ScanValue(f, word) != 1)
        Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file: scenario grid for month ", m, " in ", name_,
              " not found!\nThere have to be exactly 12 filenames after the sceario application mode\nreferring to "
              "each of the 12 months if using scenario method 5.\nHowever, if methods 0..4 are used, NO FILENAMES "
              "are allowed there\n (for backwards compatibility reasons)");
      Reader().SkipLine(f);
      Files().CheckPathLength(word, "scenario grid");
      s.scenario_grids[static_cast<std::size_t>(m)] = word;
    }
    return;
  }
  ReadValue(f, s.scenario_count, "SzenNum in ");
  const bool multiplies = s.scenario_method != 1;
  if (multiplies && s.scenario_count < 1)
    Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, SzenNum in ", name_,
          ": a multiplying scenario method (", s.scenario_method,
          ") needs at least one scenario row (here: ", s.scenario_count, ")");
  if (s.scenario_count < 0) s.scenario_count = 0;
  // The rows grow as they are read: a count larger than the rows given ends at the first
  // missing number, not in an allocation.
  s.scenario_rows.assign(1, ScenarioRow{});
  for (int r = 1; r <= s.scenario_count; ++r) {
    s.scenario_rows.emplace_back();
    ScenarioRow& row = s.scenario_rows.back();
    for (int c = 1; c <= 14; ++c) {
      double v = 0;
      if (Reader().ScanValue(f, v) != 1 || !Bounded(v))
        Fatal(log_, ExitCode::kScenarioData, "FATAL: error! scenario-data row ", r, ", column ", c, " in ", name_,
              ": read error!");
      if (c == 1)
        row.x = v;
      else if (c == 2)
        row.y = v;
      else
        row.month[c - 2] = s.scenario_method == 3 ? 1 + v / 100 : v;
    }
    Reader().SkipLine(f);
  }
}

// ---------------------------------------------------------------- set-up

std::string meteointerpol::Description() const {
  const MeteoSettings& s = settings_;
  const std::string zones = Grids().SlotFileName(ComponentGrids::kZoneGridSlot);
  const char* v = name_.c_str();
  const char* f1 = s.station_files.empty() ? "" : s.station_files[0].c_str();
  const char* f2 = s.station_files.size() > 1 ? s.station_files[1].c_str() : "";
  const int a1 = s.additional_columns.empty() ? 0 : s.additional_columns[0];
  const int a2 = s.additional_columns.size() > 1 ? s.additional_columns[1] : 0;
  // The copy of the control file under the name it has in every run.
  const std::string shown_control = ControlCopyShownName(control_path_);
  const char* ctl = shown_control.c_str();
  switch (s.method) {
    case 1:
      return Printf(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control "
          "file %s, additional columns: %d",
          v, f1, zones.c_str(), s.idw_weight, section_distance_, ctl, a1);
    case 2:
      return Printf("%s interpolated with regression from ", v) + Printf("%s %s,", "", s.regression_file.c_str()) +
             Printf("%s zones from %s, control file: %s", "", zones.c_str(), ctl);
    case 3:
      return Printf(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
          "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
          v, f1, zones.c_str(), s.idw_weight, s.idw_fraction, section_distance_, ctl, a1);
    case 4:
      return Printf("%s interpolated with Thiessen from %s, zones from %s, control file %s, additional columns: %d", v,
                    f1, zones.c_str(), ctl, a1);
    case 5:
      return Printf(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
          "additional columns: %d",
          v, f1, zones.c_str(), ctl, a1);
    case 6:
      return Printf(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and residuals (%s, "
          "add. col.: %d), linearly combined, zones from %s, control file %s",
          v, f1, a1, f2, a2, zones.c_str(), ctl);
    case 7:
      return Printf(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control "
          "file %s",
          v, f1, a1, zones.c_str(), ctl);
    case 8:
      return Printf(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and "
          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          v, f1, a1, f2, a2, zones.c_str(), ctl);
    case 9:
      return Printf(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from %s, "
          "control file %s",
          v, f1, a1, zones.c_str(), ctl);
    case 10:
      return Printf("%s interpolated with elevation dependent regression for values taken from %s, control file %s", v,
                    f1, ctl);
    case 11:
      return Printf(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, control "
          "file %s",
          v, f1, ctl);
    default:
      return Printf(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, control file "
          "%s",
          v, f1, ctl);
  }
}

void meteointerpol::CheckSecondStationFile() {
  const StationSet& a = stations_[0];
  const StationSet& b = stations_[1];
  if (b.n != a.n)
    Fatal(log_, ExitCode::kStationFiles, "FATAL: \n------- Error 73 in Interpolation input data ---------\n",
          "meteorological station files ", b.file, " \nand ", a.file, " contain a different number of stations \n(",
          b.n, " and ", a.n, ", resp.)\n", "these data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  for (int i = 1; i <= a.n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (a.altitude[k] == b.altitude[k] && a.x[k] == b.x[k] && a.y[k] == b.y[k]) continue;
    Fatal(log_, ExitCode::kStationFiles, "FATAL: \n------- Error 73 in Interpolation input data ---------\n",
          "Altitude and/or coordinates of station ", i, " are different in\nmeteorological station files ", b.file,
          "\nH: ", b.altitude[k], ",\tX: ", b.x[k], "\tY: ", b.y[k], "\nand\n", a.file, "\nH: ", a.altitude[k],
          ",\tX: ", a.x[k], "\tY: ", a.y[k], "\n",
          "These data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  }
}

void meteointerpol::PrepareMethod() {
  if (settings_.method >= 5 && settings_.method <= 8) PrepareStationMesh();
}

void meteointerpol::MakeRotatedCoordGrids() {
  if (!(settings_.anisotropy_ratio < 1)) return;
  // The X grid in the lowest free slot, the Y grid in the one after it.
  ProvideRule rule;
  rule.no_slot_text = "FATAL: no more free grids in memeory, (max. ";
  rule.no_slot_tail = ")!";
  // Held over the zone area's spans when the X grid is: nodata beyond them, as there.
  rule.over_spans = coord_x_->HeldOverSpans();
  const std::string xname = "CoordXRot_" + name_, yname = "CoordYRot_" + name_;
  const std::vector<ProvidedGrid> rotated = Grids().ProvideConsecutive({{xname, xname, 0}, {yname, yname, 0}}, rule);
  rotated_x_ = rotated[0].grid;
  rotated_y_ = rotated[1].grid;
  rotated_x_->SetOutside(run_.geometry.nodata);
  rotated_y_->SetOutside(run_.geometry.nodata);
  const double phi = settings_.anisotropy_slope;
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    const double* cx = (*coord_x_)[i];
    double* rx = (*rotated_x_)[i];
    double* ry = (*rotated_y_)[i];
    const RowSpan held = coord_x_->HeldSpan(i);
    for (int j = held.first; j <= held.last; ++j) {
      if (cx[j] == run_.geometry.nodata) {
        rx[j] = ry[j] = run_.geometry.nodata;
        continue;
      }
      meteo::RotatePoint(cx[j], coord_y_->At(i, j), run_.geometry.xll, run_.geometry.yll, phi, rx[j], ry[j]);
    }
  }
  work_x_ = rotated_x_;
  work_y_ = rotated_y_;
}

void meteointerpol::SetupAnisotropy() {
  const double phi = settings_.anisotropy_slope, ratio = settings_.anisotropy_ratio;
  for (StationSet& s : stations_) {
    if (!(phi >= -1.570796326795 && phi <= 1.570796326795))
      Fatal(log_, ExitCode::kAnisotropy, "FATAL: anisotropy slope has to range from -90 to +90 degree \n");
    if (!(ratio > 0 && ratio <= 1))
      Fatal(log_, ExitCode::kAnisotropy, "FATAL: ratio of anisotropy has to range from +1 to >0 liegen");
    if (ratio < 1) {
      s.xr.assign(static_cast<std::size_t>(s.n) + 1, 0.0);
      s.yr.assign(static_cast<std::size_t>(s.n) + 1, 0.0);
      s.rho.assign(static_cast<std::size_t>(s.n) + 1, 0.0);
      for (int i = 1; i <= s.n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        meteo::RotatePoint(s.x[k], s.y[k], run_.geometry.xll, run_.geometry.yll, phi, s.xr[k], s.yr[k]);
        s.rho[k] = std::hypot(s.x[k] - run_.geometry.xll, s.y[k] - run_.geometry.yll);
      }
    }
  }
}

void meteointerpol::CalcStationDistances() {
  lookup_tolerance_ = 0.25;
  LogEntry(log_, "calculating average horizontal and vertical distance to the next station...");
  const StationSet& s = stations_[0];
  const double* X = s.X();
  const double* Y = s.Y();
  double hsum = 0, vsum = 0;
  int hn = 0, vn = 0;
  for (int i = 1; i <= s.n; ++i) {
    double h = -9999, v = -9999;
    for (int j = 1; j <= s.n; ++j) {
      if (j == i) continue;
      const double dx = X[j] - X[i], dy = Y[j] - Y[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      if (std::fabs(dy) <= std::fabs(dx) && dx > 0) {
        if (d < h || h < -1000) h = d;
      } else if (std::fabs(dy) > std::fabs(dx) && dy > 0) {
        if (d < v || v < -1000) v = d;
      }
    }
    if (h > -1000) {
      hsum += h;
      ++hn;
    }
    if (v > -1000) {
      vsum += v;
      ++vn;
    }
  }
  mean_horizontal_distance_ = hn > 0 ? hsum / hn : -9999;
  mean_vertical_distance_ = vn > 0 ? vsum / vn : -9999;
  LogEntry(log_, "avg. horizontal distance: ", mean_horizontal_distance_, " m");
  LogEntry(log_, "avg. vertical   distance: ", mean_vertical_distance_, " m");
}

void meteointerpol::LoadScenarioGrid(int month) {
  if (month > 12 || month < 1) month = ((month - 1) % 12 + 12) % 12 + 1;
  const std::string& file = settings_.scenario_grids[static_cast<std::size_t>(month)];
  if (scenario_month_ != 0) ReleaseGrid(scenario_slot_);
  // Read again into the same storage: the pool slot keeps pointing at valid data.
  ReadGridFile(file, scenario_grid_, 1, !scenario_grid_, true, 0.0);
  RegisterGrid(scenario_slot_, file, scenario_grid_.get(), nullptr, 1, "scalinggrid_" + name_, 0);
  scenario_month_ = month;
}

void meteointerpol::StopAtActualDate() {
  SetStopTime(actual_);
  end_code_ = actual_.Code();
}

void meteointerpol::GetActualDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month,
                                  std::int64_t& year) const {
  hour = actual_.hour;
  day = actual_.day;
  month = actual_.month;
  year = actual_.year;
}

void meteointerpol::FlushStatistics() {
  if (statistic_) statistic_->FlushBuffer();
}

void meteointerpol::TallyCellsOutOfRadius() {
  ++out_of_radius_.all_steps;
  long cells = 0;
  const meteo::StationView stations = stations_.empty() ? meteo::StationView{} : View(0, true);
  for (int r = 1; r <= run_.geometry.nrows; ++r) {
    const auto k = static_cast<std::size_t>(r);
    if (row_out_of_radius_[k] == 0) continue;
    cells += row_out_of_radius_[k];
    // One cell per row (its first without a station) is measured: enough to show how far
    // off the stations lie, and the loop over the stations stays out of the cell loop.
    const int c = row_first_out_of_radius_[k];
    const double d2 =
        meteo::NearestValidStationDistanceSquared(stations, idw_, (*work_x_)[r][c], (*work_y_)[r][c], range_);
    if (d2 >= 0 && (out_of_radius_.nearest2 < 0 || d2 < out_of_radius_.nearest2)) out_of_radius_.nearest2 = d2;
    row_out_of_radius_[k] = 0;
    row_first_out_of_radius_[k] = 0;
  }
  if (cells == 0) return;
  if (out_of_radius_.steps == 0) out_of_radius_.first = step_;
  ++out_of_radius_.steps;
  out_of_radius_.cells += cells;
  out_of_radius_.most = std::max(out_of_radius_.most, cells);
}

// Once per run, whatever the interpolator's warnings switch says: a station set that
// lies wholly outside the search radius (a coordinate typo) otherwise gives missing
// values, and so zero rain, without a word.
void meteointerpol::WarnOfCellsOutOfRadius() {
  OutOfRadiusTally& t = out_of_radius_;
  if (t.steps == 0) return;
  // Distances to the metre: enough to tell a typo from a radius that is a little short.
  auto metres = [](double d2) { return ExactReal(std::round(std::sqrt(d2))) + " m"; };
  std::string nearest = "no station had a value there";
  if (t.nearest2 >= 0) nearest = "the nearest station with a value lay " + metres(t.nearest2) + " from one of them";
  LogEntry(log_, "WARNING: ", name_, ": in ", t.steps, " of ", t.all_steps, " steps up to ", t.most, " cells (",
           t.cells, " cell steps in all) had no station within the search radius of ", metres(idw_.radius_squared),
           " (first on ", static_cast<long>(t.first.day), ".", static_cast<long>(t.first.month), ".",
           static_cast<long>(t.first.year), " ", static_cast<long>(t.first.hour), ". h); ", nearest,
           ". These cells have no inverse distance value.");
  t = OutOfRadiusTally{};
}

void meteointerpol::TallyClippedStationValues(const StationSet& s) {
  for (int i = 1; i <= s.n; ++i) {
    const double v = s.value[static_cast<std::size_t>(i)];
    if (!range_.Valid(v)) continue;
    const double scaled = v * pipeline_.scale;
    if (!(scaled < pipeline_.lower || scaled > pipeline_.upper)) continue;
    if (clipped_.values++ > 0) continue;
    clipped_.file = s.file;
    clipped_.station = i;
    clipped_.x = s.x[static_cast<std::size_t>(i)];
    clipped_.y = s.y[static_cast<std::size_t>(i)];
    clipped_.value = v;
    clipped_.date = s.date;
  }
}

// Once per run, whatever the warnings switch says: a gap written in a form the section
// does not take as one (-999 for a nodata value of 9999) is a station value, which pulls
// the results near the station to the limits.
void meteointerpol::WarnOfClippedStationValues() {
  ClippedTally& t = clipped_;
  if (t.values == 0) return;
  const StepDate& d = t.date;
  LogEntry(log_, "WARNING: ", name_, ": ", t.values, t.values == 1 ? " station value lay" : " station values lay",
           " outside the limits of results (", ExactReal(pipeline_.lower), " to ", ExactReal(pipeline_.upper),
           "), so the results near them were clipped to the limits (first on ", static_cast<long>(d.day), ".",
           static_cast<long>(d.month), ".", static_cast<long>(d.year), " ", static_cast<long>(d.hour), ". h: station ",
           t.station, " of ", t.file, " at x ", ExactReal(t.x), ", y ", ExactReal(t.y), ": ", ExactReal(t.value),
           "). A gap in a station file of [", name_, "] is written as ", ExactReal(range_.bound),
           " or less (its nodata value ", ExactReal(-range_.bound), "), which leaves the station out of the step.");
  t = ClippedTally{};
}

void meteointerpol::DeleteModule() {
  WarnOfCellsOutOfRadius();
  WarnOfClippedStationValues();
  LogEntry(log_, "DEBUG: deleting interpolator for ", name_);
  LeaveIdwShare();
  if (scenario_month_ != 0) ReleaseGrid(scenario_slot_);
  scenario_grid_.reset();
  if (result_) ReleaseGrid(pool_slot_);
  result_.reset();
  Grids().ReleaseProvidedGrids();  // the rotated coordinates
  rotated_x_ = rotated_y_ = nullptr;
  mesh_.reset();  // look-up stations, mesh and spline of methods 5 to 8
  if (statistic_) statistic_->Finish();
  statistic_.reset();
  stations_.clear();
  modelobject::DeleteModule();
}
