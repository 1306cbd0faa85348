#include "energy_snow/expokorr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "framework/build_stamp.h"
#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"

namespace {
constexpr double kRadiansPerDegree = 3.14159265359 / 180.0;
// Beyond this the corrected temperature (and what later models make of it) could leave
// the range of doubles.
constexpr double kLargestSpreading = 1e6;
}  // namespace

expokorrklasse::expokorrklasse(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1) {
  domain_.zone = &Grids().ZoneGrid();
  domain_.nodata = run_.geometry.nodata;
  domain_.process = run_.process;
  if (control_parameter_ != 0) {
    LogEntry(log_, "file ", "expokorr", ", compiled at ", BuildDate(), ", ", BuildTime());
    ReadSection();
    CloseControlFile();
    elevation_ = &Grids().ElevationModel();
    aspect_ = &Grids().RequireGrid("slope_aspect");
    slope_ = &Grids().RequireGrid("slope_angle");
    sunshine_ = Grids().OptionalGrid("sunshine_duration");
    const GridMatrix& zone = *domain_.zone;
    const std::vector<ProvidedGrid> grids =
        Grids().ProvideConsecutive({{"radiation_correction", settings_.factor_file, settings_.factor_writecode},
                                    {"Shadow", settings_.shadow_file, settings_.shadow_writecode},
                                    {"Ieff_max", "Ieff_max", 0}},
                                   GridRule());
    correction_ = grids[0];
    shadow_ = grids[1];
    ieff_max_ = grids[2];
    domain_mask_ = shadow::DomainMask(zone, run_.geometry.nodata);
    counter_ = settings_.recompute_interval;
    cos_slope_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    north_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    east_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
    for (int i = 1; i <= run_.geometry.nrows; ++i)
      for (int j = cos_slope_.Span(i).first; j <= cos_slope_.Span(i).last; ++j) {
        const double s = (*slope_)[i][j] * kRadiansPerDegree, a = (*aspect_)[i][j] * kRadiansPerDegree;
        cos_slope_[i][j] = std::cos(s);
        north_[i][j] = std::sin(s) * std::cos(a);
        east_[i][j] = std::sin(s) * std::sin(a);
      }
  }
  temperature_ = Grids().OptionalGrid("temperature");
  if (!temperature_) temperature_ = Grids().OptionalGrid("temperature_14");
  if (control_parameter_ != 0 && settings_.CorrectsTemperature() && temperature_) {
    corr_temperature_ =
        Grids().Provide({"corr_temperature", settings_.temperature_file, settings_.temperature_writecode}, GridRule());
    exposure_offset_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
  }
  if (time_interval_ > 720 && temperature_) {
    temperature_night_ = Grids().Provide({"temperature_night", "$$temperature_night$$", 0}, GridRule());
  }
}

ProvideRule expokorrklasse::GridRule() const {
  ProvideRule rule;
  rule.no_slot_text = "FATAL: no free grid left";
  rule.no_slot_tail = "";
  rule.fill = GridFill::kNodataOutside;
  rule.domain = domain_.zone;
  rule.fill_after_registration = true;
  return rule;
}

void expokorrklasse::ReadSection() {
  const std::string s = "[" + module_name_ + "]";
  RadiationCorrectionSettings& v = settings_;
  ReadValue(control_file_, v.method, "methode of correction for " + s);
  ReadValue(control_file_, v.temperature_file, "name of the TKORR-Grid for" + s, kMaxPath);
  ReadValue(control_file_, v.temperature_writecode, "Writegrid EXKORR for " + s);
  ReadValue(control_file_, v.spreading, "spreizfaktor for Tkorr for " + s);
  ReadValue(control_file_, v.factor_file, "name of the EXKORR-Grids for" + s, kMaxPath);
  ReadValue(control_file_, v.factor_writecode, "Writegrid EXKORR for " + s);
  ReadValue(control_file_, v.shadow_file, "name of the SHAPE-Grid for" + s, kMaxPath);
  ReadValue(control_file_, v.shadow_writecode, "Writegrid SHAPE for " + s);
  ReadValue(control_file_, v.recompute_interval, "number if timesteps for " + s);
  ReadValue(control_file_, v.subintervals, "number of splittings for " + s);
  if (v.method < 1 || v.method > 4) v.method = 2;
  // Without a sub-interval there is no sub-interval length (and nothing to sum); each
  // sub-interval casts the shadow over the whole grid, so one per minute is the most.
  if (v.subintervals < 1)
    Fatal(log_, ExitCode::kBadParameter, "FATAL: error in control file, number of splittings for ", s, " is ",
          v.subintervals, "; at least 1 sub-interval per time step is needed");
  if (v.subintervals > time_interval_)
    Fatal(log_, ExitCode::kBadParameter, "FATAL: error in control file, number of splittings for ", s, " is ",
          v.subintervals, "; at most one sub-interval per minute of the time step (", time_interval_, ") is allowed");
  // The corrected temperature is T + spreading factor * sunshine * ln(factor).
  if (v.CorrectsTemperature() && !(std::fabs(v.spreading) <= kLargestSpreading))
    Fatal(log_, ExitCode::kBadParameter, "FATAL: error in control file, spreizfaktor for Tkorr for ", s, " is ",
          v.spreading, "; it must be a number of at most ", kLargestSpreading, " K in magnitude");
}

void expokorrklasse::RebuildCorrectedTemperature() {
  if (!corr_temperature_ || !temperature_) return;
  const GridMatrix& t = *temperature_;
  FillRowsParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
    double* out = (*corr_temperature_)[i];
    const double* in = t[i];
    const double* offset = exposure_offset_[i];
    const unsigned char* computes = computed_.Row(i);
    for (int j = first; j <= last; ++j) out[j] = computes[j] ? in[j] + offset[j] : run_.geometry.nodata;
  });
}

void expokorrklasse::RunTimeStep(const StepDate& date) {
  if (!regions_looked_up_) {
    domain_.regions = Grids().OptionalGrid("MPIRegions");
    regions_looked_up_ = true;
    // Which cells this process computes, a byte each: the loops below read it instead of
    // the zone and region grids.
    computed_.nrows = run_.geometry.nrows;
    computed_.ncols = run_.geometry.ncols;
    computed_.cells.assign(static_cast<std::size_t>(run_.geometry.nrows + 1) * (run_.geometry.ncols + 1), 0);
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j)
        computed_.cells[static_cast<std::size_t>(i) * (run_.geometry.ncols + 1) + j] = domain_.Computes(i, j);
    });
  }
  if (temperature_night_) {
    FillRowsParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      const double* t = (*temperature_)[i];
      double* n = (*temperature_night_)[i];
      const unsigned char* computes = computed_.Row(i);
      for (int j = first; j <= last; ++j)
        if (computes[j]) n[j] = t[j];
    });
  }
  if (control_parameter_ == 0) return;

  const bool recompute = counter_ >= settings_.recompute_interval;
  if (!recompute) {
    ++counter_;
    // Only the factor is reused; the temperature of this step gets the kept exposure offset.
    step_ = date;
    RebuildCorrectedTemperature();
  } else {
    counter_ = 1;
    teilmodellklasse::RunTimeStep(date);
    const int n = settings_.subintervals;
    const double step_hours = time_interval_ / 60.0;
    const double sub_hours = step_hours / n;
    const double step_end = static_cast<double>(date.hour) + GetTimeShiftHours() + Settings().time_shift;
    const int month = static_cast<int>(date.month);

    double horizontal_sum = 0;
    double centre = step_end - (1.0 - 0.5 / n) * step_hours;
    if (!OutputEngine().WritesOutputGrid(shadow_.slot) || OutputEngine().PartsOnlySummed(shadow_.slot)) {
      // No sub-interval's shadow goes to a file of its own: the sub-intervals are taken in
      // groups, their shadows kept as bytes and their slope radiation summed in one pass,
      // which adds each sub-interval's shadow to the shadow's sum as well.
      std::vector<SubInterval> plan(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k, centre += sub_hours) {
        SubInterval& p = plan[static_cast<std::size_t>(k)];
        p.sun = radiation::SunOfSubInterval(date.day, month, Settings().latitude, Settings().longitude,
                                            Settings().reference_meridian, centre, sub_hours);
        horizontal_sum += p.sun.clear_sky * p.sun.zenith_cosine;
        const bool cast = !p.sun.night && settings_.CastsShadow();
        if (!cast && !shadow_clean_) {
          p.shadow = ShadowChange::kClear;
          shadow_clean_ = true;
        }
        if (cast) {
          p.shadow = ShadowChange::kCast;
          shadow_clean_ = false;
        }
      }
      // The first group starts the slope radiation from 0; the last one's pass makes the
      // factor of each row as well, right after its slope radiation.
      GridOutputEngine::PartSums shadow_sums(OutputEngine(), shadow_.slot);
      for (int k = 0; k < n; k += kGroupedSubIntervals) {
        const int count = std::min(kGroupedSubIntervals, n - k);
        RowPass pass;
        SubIntervalGroup(plan.data() + k, count, k == 0, shadow_sums, pass);
        if (k + count == n) AddCorrectionFinish(horizontal_sum, pass);
        ErrorLatch latch;
        pass.Run(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch);
        shadow_sums.Close(count);
      }
      if (OutputEngine().WritesOutputGrid(shadow_.slot))
        for (int k = 0; k < n; ++k) shadow_sums.Part(10 * date.hour + k, k == n - 1);
      step_ = date;
      WriteOutputGrid(correction_.slot);
      if (corr_temperature_) WriteOutputGrid(corr_temperature_.slot);
      return;
    }
    FillRowsParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      double* f = (*correction_)[i];
      double* e = (*ieff_max_)[i];
      const unsigned char* computes = computed_.Row(i);
      for (int j = first; j <= last; ++j)
        if (computes[j]) f[j] = e[j] = 0.0;
    });
    for (int k = 0; k < n; ++k, centre += sub_hours) {
      const radiation::SubIntervalSun sun = radiation::SunOfSubInterval(
          date.day, month, Settings().latitude, Settings().longitude, Settings().reference_meridian, centre, sub_hours);
      horizontal_sum += sun.clear_sky * sun.zenith_cosine;
      const bool cast = !sun.night && settings_.CastsShadow();
      // A cast marks every domain cell; otherwise the grid is cleared (once is enough).
      if (!cast && !shadow_clean_) {
        FillRowsParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols,
                         [&](int i, int first, int last) {
          double* s = (*shadow_)[i];
          const unsigned char* computes = computed_.Row(i);
          for (int j = first; j <= last; ++j)
            if (computes[j]) s[j] = 0.0;
        });
        shadow_clean_ = true;
      }
      if (cast) {
        shadow::CastShadow(*elevation_, domain_mask_, run_.geometry.nodata, run_.geometry.cellsize,
                           {sun.azimuth, sun.elevation}, *shadow_, shadow_work_);
        shadow_clean_ = false;
      }
      // Without a beam the sub-interval adds nothing to any cell (and the shadow's sum is
      // left to its write).
      if (sun.clear_sky > 0) {
        GridOutputEngine::RowSums shadow_sums(OutputEngine(), {shadow_.slot});
        AccumulateSlopeRadiation(sun, shadow_sums);
        shadow_sums.Close();
      }
      // Date-stamped shadow files of the sub-intervals of one step differ by the hour in
      // their names, 10 h + k; the step's own hour says when a file is due, and its sums
      // are written once, with its last sub-interval.
      OutputEngine().WriteOutputGridNamedAt(shadow_.slot, 10 * date.hour + k, k == n - 1);
    }
    FinishCorrection(horizontal_sum);
  }
  step_ = date;
  WriteOutputGrid(correction_.slot);
  if (corr_temperature_) WriteOutputGrid(corr_temperature_.slot);
}

void expokorrklasse::AccumulateSlopeRadiation(const radiation::SubIntervalSun& sun,
                                              const GridOutputEngine::RowSums& shadow_sums) {
  const double cos_z = std::cos(sun.zenith), sin_z = std::sin(sun.zenith);
  const double cos_phi = std::cos(sun.azimuth), sin_phi = std::sin(sun.azimuth);
  ErrorLatch latch;
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int i, int first, int last) {
    double* f = (*correction_)[i];
    const double* shade = (*shadow_)[i];
    const double* cs = cos_slope_[i];
    const double* north = north_[i];
    const double* east = east_[i];
    const double* ssd = sunshine_ ? (*sunshine_)[i] : nullptr;
    const unsigned char* computes = computed_.Row(i);
    for (int j = first; j <= last; ++j) {
      if (!computes[j]) continue;
      const bool dark = sun.night || shade[j] >= 0.5;
      const double incidence = dark ? 0.0 : cs[j] * cos_z + sin_z * (north[j] * cos_phi + east[j] * sin_phi);
      const bool overcast = ssd != nullptr && ssd[j] < 0.1;
      f[j] += radiation::SlopeBeam(dark, incidence, sun.zenith_cosine, overcast, sun.clear_sky);
    }
    shadow_sums.AddRow(i);
  });
}

void expokorrklasse::SubIntervalGroup(const SubInterval* plan, int count, bool from_zero,
                                      const GridOutputEngine::PartSums& sums, RowPass& pass) {
  if (shadow_marks_.size() < static_cast<std::size_t>(kGroupedSubIntervals)) shadow_marks_.resize(kGroupedSubIntervals);
  // The group's shadows in one loop: each cast writes its whole mask, so a mask needs no
  // clearing between steps.
  casts_.clear();
  for (int k = 0; k < count; ++k)
    if (plan[k].shadow == ShadowChange::kCast)
      casts_.push_back({{plan[k].sun.azimuth, plan[k].sun.elevation}, &shadow_marks_[static_cast<std::size_t>(k)]});
  shadow::CastShadows(*elevation_, domain_mask_, run_.geometry.nodata, run_.geometry.cellsize, casts_, kOutsideDomain,
                      cast_work_);
  struct Beam {
    double cos_z, sin_z, cos_phi, sin_phi;
  };
  std::array<Beam, kGroupedSubIntervals> beam{};
  for (int k = 0; k < count; ++k) {
    const radiation::SubIntervalSun& sun = plan[k].sun;
    beam[static_cast<std::size_t>(k)] = {std::cos(sun.zenith), std::sin(sun.zenith), std::cos(sun.azimuth),
                                         std::sin(sun.azimuth)};
  }
  // Cell by cell, the sub-intervals in order, as one after the other: the shadow a cell
  // has in each (cleared, marked by the cast, or as before), the slope radiation added
  // under it; the shadow of the last stays in "Shadow". A cast marks domain cells only,
  // and a clear touches the computed ones, which are domain cells too; all of them lie
  // in their row's span, so the loop (and whether it takes threads) is the domain's.
  // The body keeps what it reads of this call by value: the pass runs it after the call.
  pass.Add([this, plan, count, from_zero, &sums, beam](int i, int first, int last) {
    double* shade = (*shadow_)[i];
    double* f = (*correction_)[i];
    const double* cs = cos_slope_[i];
    const double* north = north_[i];
    const double* east = east_[i];
    const double* ssd = sunshine_ ? (*sunshine_)[i] : nullptr;
    const unsigned char* domain = domain_mask_.Row(i);
    const unsigned char* computes = computed_.Row(i);
    const unsigned char* marks[kGroupedSubIntervals] = {};
    for (int k = 0; k < count; ++k)
      if (plan[k].shadow == ShadowChange::kCast) marks[k] = shadow_marks_[static_cast<std::size_t>(k)].Row(i);
    // With the shadow's sum: the row's shadow in each sub-interval, by column as the grid's
    // row; the cells the loop leaves alone keep the grid's value in every one.
    thread_local std::vector<double> part_rows;
    double* parts[kGroupedSubIntervals] = {};
    const std::size_t row_length = static_cast<std::size_t>(last) + 1;
    if (!sums.empty()) {
      if (part_rows.size() < row_length * count) part_rows.resize(row_length * count);
      for (int k = 0; k < count; ++k) {
        parts[k] = part_rows.data() + row_length * k;
        std::copy(shade + first, shade + last + 1, parts[k] + first);
      }
    }
    for (int j = first; j <= last; ++j) {
      if (!domain[j]) continue;
      const bool computed = computes[j] != 0;
      const bool overcast = ssd != nullptr && ssd[j] < 0.1;
      double state = shade[j];
      double sum = computed && !from_zero ? f[j] : 0.0;
      for (int k = 0; k < count; ++k) {
        const SubInterval& p = plan[k];
        if (p.shadow == ShadowChange::kClear) {
          if (computed) state = 0.0;
        } else if (p.shadow == ShadowChange::kCast) {
          state = marks[k][j] != 0 ? 1.0 : 0.0;
        }
        if (parts[k]) parts[k][j] = state;
        if (!computed || !(p.sun.clear_sky > 0)) continue;
        const Beam& b = beam[static_cast<std::size_t>(k)];
        const bool dark = p.sun.night || state >= 0.5;
        const double incidence = dark ? 0.0 : cs[j] * b.cos_z + b.sin_z * (north[j] * b.cos_phi + east[j] * b.sin_phi);
        sum += radiation::SlopeBeam(dark, incidence, p.sun.zenith_cosine, overcast, p.sun.clear_sky);
      }
      shade[j] = state;
      if (computed) f[j] = sum;
    }
    if (!sums.empty()) {
      for (int k = 0; k < count; ++k) sums.AddRow(i, parts[k]);
      sums.RowDone(i);
    }
  });
}

void expokorrklasse::FinishCorrection(double horizontal_sum) {
  RowPass pass;
  AddCorrectionFinish(horizontal_sum, pass);
  ErrorLatch latch;
  pass.Run(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch);
}

void expokorrklasse::AddCorrectionFinish(double horizontal_sum, RowPass& pass) {
  const bool temperature = corr_temperature_ && temperature_ != nullptr;
  // The factor and the corrected temperature are final here and written next: their run
  // sums are added in the pass (see RowSums).
  pass.Add(
      [this, temperature, horizontal_sum](int i, int first, int last) {
    double* f = (*correction_)[i];
    double* e = (*ieff_max_)[i];
    const double* ssd = sunshine_ ? (*sunshine_)[i] : nullptr;
    const unsigned char* computes = computed_.Row(i);
    double* tc = temperature ? (*corr_temperature_)[i] : nullptr;
    double* offset = temperature ? exposure_offset_[i] : nullptr;
    const double* t = temperature ? (*temperature_)[i] : nullptr;
    for (int j = first; j <= last; ++j) {
      if (!computes[j]) {
        if (tc) tc[j] = run_.geometry.nodata;
        continue;
      }
      e[j] = f[j];
      f[j] = radiation::CorrectionFactor(f[j], horizontal_sum);
      if (!tc) continue;
      const double sigma = ssd ? ssd[j] : 0.5;
      tc[j] = radiation::ExposureTemperature(t[j], f[j], settings_.spreading, sigma, horizontal_sum > 0);
      offset[j] = tc[j] - t[j];
    }
      },
      OutputEngine(), {correction_.slot, corr_temperature_ ? corr_temperature_.slot : 0});
}

// With factors recomputed only every few steps: the steps since the last recomputation
// (a section of the storage-content file) and what the steps in between reuse, beside it.
std::vector<StatePiece> expokorrklasse::StatePieces() {
  const int mode = state_file_.start_mode;
  if (control_parameter_ == 0 || settings_.recompute_interval <= 1 || !state_file_.Named() || mode == 2 || mode == 4)
    return {};
  StatePiece section;
  section.name = "radiation_correction";
  section.read = mode != 0;
  // A state of an earlier release has none: the first step recomputes, as in a cold start.
  section.when_missing = StatePiece::WhenMissing::kColdStart;
  section.held = [this] { return SectionAsWritten([this] { WriteStorageContent(); }); };
  // The grids are read only when the next recomputation is still to come.
  const bool grids_read = mode != 0 && counter_ > 0;
  std::vector<StatePiece> pieces = {
      section,
      {StatePiece::Kind::kGrid, "radiation_correction", grids_read, {}, correction_.grid, {}},
      {StatePiece::Kind::kGrid, "Ieff_max", grids_read, {}, ieff_max_.grid, {}},
  };
  if (corr_temperature_) {
    StatePiece offset{StatePiece::Kind::kGrid, "exposure_offset", grids_read, {}, nullptr, {}};
    offset.held = [this] {
      // The zone cells as written: nodata where this process computes none (known from
      // the first step on), the cells a warm start reads.
      std::string bytes;
      const double nodata = run_.geometry.nodata;
      ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
        for (int j = first; j <= last; ++j) {
          if (zone_grid_ && (*zone_grid_)[i][j] == nodata) continue;
          const double v = computed_.cells.empty() || computed_.Row(i)[j] ? exposure_offset_[i][j] : nodata;
          bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
      });
      return bytes;
    };
    pieces.push_back(offset);
  }
  return pieces;
}

void expokorrklasse::ReadStatePieces() { ReadStorageContent(state_file_.file_name, state_file_.start_mode); }

void expokorrklasse::WriteStatePieces() { WriteStorageContent(); }

void expokorrklasse::DeleteModule() {
  Grids().ReleaseProvidedGrids();
  modelobject::DeleteModule();
}
