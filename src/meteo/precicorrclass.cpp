/*
 * Changes precipitation in place by a factor that CorrectionFactor derives from temperature and
 * wind. The constructor reads the switch and the factors, then looks up the interpolators and pool
 * grids that supply these inputs. CorrectStationValues works at station points and needs
 * interpolators, so grids_only_ turns it off; CorrectPrecipitationGrid works cell by cell on the
 * pool grids. Both overwrite what they find, so a second call on the same values corrects them
 * again.
 */
#include "meteo/precicorrclass.h"

#include <cmath>
#include <string>

#include "framework/cell_loop.h"
#include "framework/output_tasks.h"
#include "meteo/meteointerpol.h"
#include "meteo/regression_methods.h"

namespace {
const char* const kSection = "precipitation_correction";
}

precicorrclass::precicorrclass(DiagnosticLog& log, const std::vector<meteointerpol*>& interpolators,
                               const SubModelParams& c)
    : modelobject(log, c), interpolators_(interpolators) {
  SetModuleName(kSection);
  ReadSection();
  // With the switch at 0 the interpolator and grid pointers stay null, which is why both
  // correction methods test do_it before they use them.
  if (settings_.do_it != 0) LinkVariables();
}

// The values are read one after another, so the order of the calls has to match the order of the
// entries in the section.
void precicorrclass::ReadSection() {
  const std::string s = kSection;
  OpenControlFile();
  FindSection("[" + s + "]", true);
  ReadValue(control_file_, settings_.do_it, "do_it fuer " + s);
  // A switched-off correction needs nothing but its switch: the rest is not read.
  if (settings_.do_it == 0) {
    CloseControlFile();
    return;
  }
  PrecipitationCorrection& f = settings_.factors;
  ReadValue(control_file_, f.threshold, "Grenztemperatur fuer " + s);
  ReadValue(control_file_, f.rain_constant, "Konstante Regen fuer " + s);
  ReadValue(control_file_, f.rain_slope, "Anstieg Regen fuer " + s);
  ReadValue(control_file_, f.snow_constant, "Konstante Schnee fuer " + s);
  ReadValue(control_file_, f.snow_slope, "Anstieg Schnee fuer " + s);
  // Factors that are no finite numbers would turn every corrected value into NaN.
  const struct {
    double value;
    const char* prompt;
  } checked[] = {{f.threshold, "Grenztemperatur fuer "},
                 {f.rain_constant, "Konstante Regen fuer "},
                 {f.rain_slope, "Anstieg Regen fuer "},
                 {f.snow_constant, "Konstante Schnee fuer "},
                 {f.snow_slope, "Anstieg Schnee fuer "}};
  // The comparison is negated because NaN fails any <=: NaN, infinities and values such as 1e151
  // all end in the fatal message.
  for (const auto& c : checked)
    if (!(std::fabs(c.value) <= 1e150))
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file: ", c.prompt, s, ": ", c.value,
            " is not a finite number within +-1e150");
  CloseControlFile();
}

void precicorrclass::LinkVariables() {
  // Returns the first interpolator of that name, or null; the search starts at 1 because element 0
  // is unused, and null entries are passed over.
  auto find = [&](const char* name) -> meteointerpol* {
    for (std::size_t j = 1; j < interpolators_.size(); ++j)
      if (interpolators_[j] && interpolators_[j]->Name() == name) return interpolators_[j];
    return nullptr;
  };
  precipitation_ = find("precipitation");
  if (!precipitation_) grids_only_ = true;
  precipitation_grid_ = &Grids().RequireGrid("precipitation");
  temperature_ = find("temperature");
  temperature_grid_ = Grids().OptionalGrid("temperature");
  // A quantity that exists as a grid but has no interpolator cannot be evaluated at a station
  // point. If it exists in neither form, the flag stays as it is and the default value is used.
  if (!temperature_ && temperature_grid_) grids_only_ = true;
  wind_ = find("wind_speed");
  wind_grid_ = Grids().OptionalGrid("wind_speed");
  if (!wind_ && wind_grid_) grids_only_ = true;
  // Missing values are judged by the nodata value of the precipitation interpolator, or
  // of the last interpolator when precipitation is only a pool grid.
  const meteointerpol* judge = precipitation_;
  // The size test keeps the unused element 0 from being taken as the last interpolator.
  if (!judge && interpolators_.size() > 1) judge = interpolators_.back();
  // N is kept with its sign reversed: a geometry nodata of -9999 gives 9999, and values at or
  // below -9999 count as missing.
  precipitation_nodata_ = judge ? judge->Section().nodata : -run_.geometry.nodata;
}

// Starts from one unit above the threshold and no wind; an interpolated value replaces its default
// only if it lies in the valid range of its interpolator.
double precicorrclass::FactorAt(double x, double y, double z) {
  const PrecipitationCorrection& f = settings_.factors;
  double t = f.threshold + 1, u = 0;
  if (temperature_) {
    const double v = temperature_->InterpolateAtPoint(x, y, z);
    if (temperature_->Range().Valid(v)) t = v;
  }
  if (wind_) {
    const double v = wind_->InterpolateAtPoint(x, y, z);
    if (wind_->Range().Valid(v)) u = v;
  }
  return CorrectionFactor(f, t, u);
}

void precicorrclass::CorrectStationValues() {
  if (settings_.do_it == 0 || grids_only_ || !precipitation_) return;
  const int method = precipitation_->InterpolationMethod();
  if (method == 9) return;  // ready grids: no station values
  // Methods 2 and 10 skip the station values and go straight to the regression, 3 and 11 do both,
  // and the remaining methods stop after the stations.
  if (method != 2 && method != 10) {
    StationSet& s = precipitation_->StationSets()[0];
    const std::size_t n = static_cast<std::size_t>(s.n);
    // Refilled on each call, so a station without a valid value gets the default and not the value
    // of an earlier step. Index 0 is padding, as stations count from 1.
    station_temperature_.assign(n + 1, settings_.factors.threshold + 1);
    station_wind_.assign(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
      if (temperature_) {
        const double v = temperature_->InterpolateAtPoint(s.x[i], s.y[i], s.altitude[i]);
        if (temperature_->Range().Valid(v)) station_temperature_[i] = v;
      }
      if (wind_) {
        const double v = wind_->InterpolateAtPoint(s.x[i], s.y[i], s.altitude[i]);
        if (wind_->Range().Valid(v)) station_wind_[i] = v;
      }
    }
    CorrectStationPrecipitation(settings_.factors, s.value.data(), station_temperature_.data(), station_wind_.data(),
                                s.n, precipitation_->Section().nodata);
    if (method != 3 && method != 11) return;
  }

  // Regression set 1 re-fitted to corrected values sampled at the centre of the grid.
  const double xc = run_.geometry.xll + run_.geometry.ncols * run_.geometry.cellsize / 2,
               yc = run_.geometry.yll + run_.geometry.nrows * run_.geometry.cellsize / 2;
  // The refit works on a converted set that must be stored back to take effect. It uses
  // max_elevation_, which is 0 until SetMaxElevation is called.
  RegressionSet set = ToRegressionSet(precipitation_->RegressionSet1());
  RefitCorrectedRegression(set, max_elevation_, precipitation_->Section().nodata,
                           [&](double z) { return FactorAt(xc, yc, z); });
  StoreRegressionLines(set, precipitation_->RegressionSet1());
}

void precicorrclass::CorrectPrecipitationGrid() {
  if (settings_.do_it == 0) return;
  GridMatrix& p = *precipitation_grid_;
  OutputTasks::BeforeWriting({&p});  // the interpolated grid, whose statistics may wait
  const GridMatrix& zone = Grids().ZoneGrid();
  const double grid_nodata = run_.geometry.nodata;
  const GridMatrix* t = temperature_grid_;
  const GridMatrix* u = wind_grid_;
  const PrecipitationCorrection f = settings_.factors;
  const double bound = -precipitation_nodata_;
  ErrorLatch latch;
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int i, int first, int last) {
    double* pr = p[i];
    const double* zr = zone[i];
    const double* tr = t ? (*t)[i] : nullptr;
    const double* ur = u ? (*u)[i] : nullptr;
    for (int j = first; j <= last; ++j) {
      // Cells outside the model hold the grid nodata, which may be above -N: never scaled.
      if (!InDomain(zr, j, grid_nodata) || pr[j] <= bound) continue;
      // A missing temperature or wind grid gives the same defaults as in FactorAt.
      pr[j] *= CorrectionFactor(f, tr ? tr[j] : f.threshold + 1, ur ? ur[j] : 0.0);
    }
  });
}

// Interpolators and grids are merely pointed to, so just the station buffers are emptied here.
void precicorrclass::DeleteModule() {
  station_temperature_.clear();
  station_wind_.clear();
  modelobject::DeleteModule();
}
