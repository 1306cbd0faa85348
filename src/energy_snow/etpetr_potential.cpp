// The potential step of the evapotranspiration model: the radiation model, the day and
// night temperature of daily steps, Penman-Monteith per layer or a single-value method.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "energy_snow/etpetr.h"
#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/solar_kernels.h"
#include "tables/parameter_tables.h"

namespace et = evapotranspiration;

// Works out once per step what is the same for each cell, so the row loop reads it from one
// constant struct. It reads step_hour_, so that must be set first. Besides the returned values it
// stores the sunlit and dark fractions, the dark time before sunrise and the night flag in
// members.
verdunstungsmodellklasse::StepConstants verdunstungsmodellklasse::PrepareStep(const StepDate& date) {
  StepConstants k;
  // The clamp keeps the month a valid index into the month lengths and the monthly tables.
  const int month = std::clamp(static_cast<int>(date.month), 1, 12);
  const double dt = time_interval_;
  const double shift = GetTimeShiftHours();
  // Steps longer than a day: the sun of the last day of the step, daily amounts scaled.
  const double day_hours = std::min(dt, 1440.0) / 60.0;
  // A step of 2880 minutes gives day_hours 24 and a scale of 2: one day's amount is computed and
  // then doubled. Steps up to a day keep a scale of 1.
  k.scale = dt > 1440 ? dt / 1440.0 : 1.0;

  const solar::SunTimes times =
      solar::SunriseSunset(date.day, month, Settings().latitude, Settings().longitude, Settings().reference_meridian);
  const solar::SunshineResult sun = solar::SunshineOfStep(times, step_hour_, shift, dt);
  k.sunlit = sun.sunlit_fraction;
  k.dark = sun.dark_fraction;
  k.night = sun.night != 0;
  sunlit_fraction_ = sun.sunlit_fraction;
  dark_fraction_ = sun.dark_fraction;
  dark_before_sunrise_ = sun.dark_before;
  night_flag_ = sun.night;
  // The cap grows with the full step length and the sunlit fraction: a fully sunlit hour gives
  // 1260, a day with half of it sunlit 1260 * 24 * 0.5 = 15120.
  k.radiation_cap = 1260.0 * dt / 60.0 * k.sunlit;

  const int m = settings_.method;
  // This comes after night_flag_ is stored, so the member keeps the sun's own state while the
  // cells of HAMON and HAUDE take the night branch of PotentialRow.
  if (m == 2 || m == 4) k.night = true;  // these methods use no radiation
  const bool both = (input_set_ & kInputSunshine) && (input_set_ & kInputRadiation);
  // With both sunshine and radiation given, the sub-steps of the sun are not prepared.
  if (!k.night && !both) {
    const double sunlit_hours = day_hours * k.sunlit;
    // The sunlit time is cut into parts of about an hour at most: 12.3 hours give 13 parts of
    // 0.946 hours. Subtracting 0.001 stops a rounding error from turning 12 hours into 13 parts,
    // and the clamp keeps at least one part for a very short sunlit time.
    k.sun.n = std::clamp(static_cast<int>(std::ceil(sunlit_hours - 0.001)), 1, 24);
    k.sun.hours = sunlit_hours / k.sun.n;
    // The stored hour plus the shift is the end of the step. Going back day_hours reaches its
    // start, and adding the dark time before sunrise reaches the first light.
    const double start = step_hour_ + shift - day_hours + sun.dark_before;
    for (int i = 0; i < k.sun.n; ++i) {
      // The sun is taken at the middle of each sub-step, hence i + 0.5.
      const solar::SunPosition p = solar::SunAt(date.day, month, Settings().latitude, Settings().longitude,
                                                Settings().reference_meridian, (i + 0.5) * k.sun.hours + start);
      // The cosine of the zenith angle, which equals the sine of the elevation.
      k.sun.sine[static_cast<std::size_t>(i)] = std::cos(et::kPi / 2.0 - p.elevation);
    }
    if (clear_sky_used_) et::PrepareClearSky(k.sun, et::Transmission(settings_.tau0, settings_.tau1, date.day, month));
  }
  // The day of the year is the day of the month plus the lengths of the months before it; 1 March
  // gives January plus February plus 1.
  double doy = static_cast<double>(date.day);
  for (int i = 1; i < month; ++i) doy += month_lengths_[static_cast<std::size_t>(i)];
  const int length = month_lengths_[static_cast<std::size_t>(month)];
  // The same method and step length as the temperature shift in PotentialRow, where these two
  // values are used; change both conditions together.
  if (m == 1 && dt > 720) {
    k.amplitude = et::AmplitudeOfDay(settings_.amplitude, month, date.day, length);
    // The cosine makes the variability largest at the turn of the year and reverses its sign
    // around midsummer.
    k.variability = settings_.variability * std::cos(2.0 * et::kPi * doy / 365.0);
  }
  if (m == 2) k.hamon = et::HamonCoefficientOfDay(settings_.pec, month, date.day, length);
  if (m == 4) k.haude = settings_.fh[static_cast<std::size_t>(month)];
  return k;
}

// Runs the potential step: prepares the constants, keeps the sunshine memory up to date, computes
// the rows in parallel, then hands over the statistics and writes the grids. The sunshine memory
// has to be reset or averaged before the row loop, because the rows add to it or read it in the
// same step.
void verdunstungsmodellklasse::RunPotentialEvapotranspiration(const StepDate& date) {
  if (control_parameter_ == 0) return;
  LookUpRegions();
  step_ = date;
  // PrepareStep takes the hour from this member, so it is set before that call.
  step_hour_ = static_cast<double>(date.hour) + Settings().time_shift;
  Progress("pot. evaptranspir.", date);
  for (int k = 0; k <= layers_; ++k) {
    pot_.statistic[static_cast<std::size_t>(k)]->BeginStep();
    eip_.statistic[static_cast<std::size_t>(k)]->BeginStep();
  }
  evap_stat_->BeginStep();
  rgex_stat_->BeginStep();

  const StepConstants k = PrepareStep(date);

  // The mean relative sunshine of the last day, for the night steps of sub-daily runs.
  if (time_interval_ < 720) {
    // The first light step after a dark one clears the sums and starts the count at 1; later light
    // steps raise the count, while the rows add their sunshine.
    if (k.sunlit > 0.05) {
      if (daylight_ == 0) {
        FillRowsParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols,
                         [&](int i, int first, int last) {
          for (int j = first; j <= last; ++j)
            if (domain_.Computes(i, j)) (*ssd_temp_)[i][j] = 0.0;
        });
        daylight_ = 1;
        daylight_steps_ = 1;
      } else {
        ++daylight_steps_;
      }
    } else if (daylight_ == 1) {
      // The first dark step turns the sums into means, once, as daylight_ then goes back to 0.
      // Three light steps with 0.2, 0.4 and 0.6 leave 1.2 / 3 = 0.4 for the night. A count below 1
      // gives 0.5 instead of a division by zero.
      const int count = daylight_steps_;
      FillRowsParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols,
                       [&](int i, int first, int last) {
        for (int j = first; j <= last; ++j)
          if (domain_.Computes(i, j)) (*ssd_temp_)[i][j] = count < 1 ? 0.5 : (*ssd_temp_)[i][j] / count;
      });
      daylight_ = 0;
    }
  }

  // The factor depends on the elevation and a fixed setting alone, so it is made once; a filled
  // vector marks it as done.
  if (settings_.method == 1 && time_interval_ > 720 && elevation_factor_.empty()) {
    const int nrows = run_.geometry.nrows, ncols = run_.geometry.ncols;
    // Rows are ncols + 1 wide; PotentialRow uses the same index formula to read the factors.
    elevation_factor_.assign(static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1), 0.0);
    FillRowsParallel(log_, *run_.row_range, nrows, ncols, [&](int i, int first, int last) {
      double* f = elevation_factor_.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(ncols + 1);
      for (int j = first; j <= last; ++j)
        if (domain_.Computes(i, j)) f[j] = et::ElevationFactor((*elevation_)[i][j], settings_.elevation_scale);
    });
  }

  // Rows of the layers for every thread the loop may use.
  layer_rows_.Reserve(static_cast<std::size_t>(layers_) + 1);
  // The run sums of the step's grids, added row by row in the loop (see RowSums).
  std::vector<int> written;
  for (int l = 0; l <= layers_; ++l) {
    written.push_back(pot_.provided[static_cast<std::size_t>(l)].slot);
    written.push_back(eip_.provided[static_cast<std::size_t>(l)].slot);
  }
  written.push_back(potential_evaporation_out_.slot);
  GridOutputEngine::RowSums sums(OutputEngine(), written);
  ErrorLatch latch;
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int i, int first, int last) {
    // The row must be complete before AddRow takes its values into the run sums.
    PotentialRow(i, first, last, k);
    sums.AddRow(i);
  });
  sums.Close();

  // The statistics, deferred (a pass that is left out when all are off); they end their
  // step at the hand-over.
  step_ = date;
  // The date is captured by value because the deferred statistics may call this after the method
  // has returned. It ends each statistic that was begun at the top of the step.
  const auto end_step = [this, date] {
    for (int l = 0; l <= layers_; ++l) {
      pot_.statistic[static_cast<std::size_t>(l)]->EndStep(date);
      eip_.statistic[static_cast<std::size_t>(l)]->EndStep(date);
    }
    evap_stat_->EndStep(date);
    rgex_stat_->EndStep(date);
  };
  bool any = evap_stat_->Counts() || rgex_stat_->Counts();
  for (int l = 0; l <= layers_; ++l)
    any = any || pot_.statistic[static_cast<std::size_t>(l)]->Counts() ||
          eip_.statistic[static_cast<std::size_t>(l)]->Counts();
  // When no statistic counts, the pass and its zone runs are skipped, but the steps begun above
  // are still ended.
  if (any) {
    const ZoneRuns* runs = &StatisticsZoneRuns();
    // One task per group of statistics files and zone, each zone's cells in row order: the
    // sums of a serial pass. Every file adds each cell once with weight 1, so the files
    // take the cells side by side, four at a time: the potential transpiration and
    // interception evaporation of two layers, and after the last layer the evaporation and
    // the corrected radiation. A layer's potential values count where it has a land use,
    // 0 elsewhere.
    struct Pair {
      zonalstatistic* statistic[2];
      const GridMatrix* grid[2];
      // A null land use lets the pair's values count in every cell.
      const GridMatrix* landuse;
    };
    std::vector<Pair> pairs;
    std::vector<const GridMatrix*> reads = {potential_evaporation_, corrected_radiation_};
    for (int l = 0; l <= layers_; ++l) {
      const std::size_t L = static_cast<std::size_t>(l);
      // Layer 0 gets no land use mask: it holds the totals, and landuse_[0] is the grid of
      // multilayer ranks, not a layer's land use.
      pairs.push_back(
          {{pot_.statistic[L], eip_.statistic[L]}, {pot_.grid[L], eip_.grid[L]}, L >= 1 ? landuse_[L] : nullptr});
      reads.insert(reads.end(), {pot_.grid[L], eip_.grid[L], L >= 1 ? landuse_[L] : nullptr});
    }
    pairs.push_back({{evap_stat_, rgex_stat_}, {potential_evaporation_, corrected_radiation_}, nullptr});
    // One layer makes three pairs (layer 0, layer 1, evaporation with radiation), so two groups of
    // four and two files. Two layers make four pairs and two full groups.
    std::vector<ZoneStatisticsStream<>::Group> groups;  // two pairs each, the last one or two
    for (std::size_t p = 0; p < pairs.size(); p += 2) {
      groups.push_back({pairs[p].statistic[0], pairs[p].statistic[1]});
      if (p + 1 < pairs.size())
        groups.back().insert(groups.back().end(), {pairs[p + 1].statistic[0], pairs[p + 1].statistic[1]});
    }
    // The pairs are copied into the function, since the local vector is gone when a deferred pass
    // runs. Group g covers pairs 2g and 2g + 1, which must match the way the groups were built.
    const auto adder_of = [pairs, nodata = run_.geometry.nodata](int g, char&) {
      const std::size_t p = 2 * static_cast<std::size_t>(g);
      const Pair first = pairs[p];
      const bool two = p + 1 < pairs.size();
      const Pair second = two ? pairs[p + 1] : Pair{{nullptr, nullptr}, {nullptr, nullptr}, nullptr};
      return [first, second, two, nodata](zonalstatistic::ZonePart* part, int i, int from, int to) {
        const double* a = (*first.grid[0])[i];
        const double* b = (*first.grid[1])[i];
        const double* use = first.landuse ? (*first.landuse)[i] : nullptr;
        // Without a second pair its values are read nowhere: the first pair's stand in.
        const double* c = two ? (*second.grid[0])[i] : a;
        const double* d = two ? (*second.grid[1])[i] : b;
        const double* use2 = two && second.landuse ? (*second.landuse)[i] : nullptr;
        zonalstatistic::ZonePart::AddCellsOfEach(part, two ? 4 : 2, i, from, to, [&](int j, auto&& add) {
          const bool land = !use || use[j] != nodata;
          const bool land2 = !use2 || use2[j] != nodata;
          // A cell without the layer's land use adds 0 with weight 1 rather than being left out,
          // so it still counts in the zone's mean.
          const double values[4] = {land ? a[j] : 0.0, land ? b[j] : 0.0, land2 ? c[j] : 0.0, land2 ? d[j] : 0.0};
          add(values, 1.0);
        });
      };
    };
    // The stream takes over the ending of the step through end_step, so it is not called here.
    statistics_stream_.Defer("potential evapotranspiration statistics", *runs, groups, adder_of, end_step,
                             std::move(reads));
  } else {
    end_step();
  }

  for (int l = 0; l <= layers_; ++l) {
    const std::size_t L = static_cast<std::size_t>(l);
    WriteOutputGrid(pot_.provided[L].slot);
    WriteOutputGrid(eip_.provided[L].slot);
  }
  WriteOutputGrid(potential_evaporation_out_.slot);
}

// The rows of the step's grids at one row, fetched once per row; none for a grid the run
// does not have.
struct verdunstungsmodellklasse::PotentialRowData {
  // The two temperature rows are writable because daily Penman-Monteith steps shift them in place.
  double* temperature = nullptr;
  double* night_temperature = nullptr;
  const double* elevation = nullptr;
  double* ssd = nullptr;
  const double* pressure = nullptr;
  const double* sunshine = nullptr;
  double* radiation = nullptr;
  const double* factor = nullptr;
  const double* albedo = nullptr;
  const double* lake_codes = nullptr;  // with the ponding row, or none
  const double* ponding = nullptr;
  const double* ranks = nullptr;  // "landuse" of multilayer runs
  const double* wind = nullptr;
  const double* soil_resistance = nullptr;
  const double* vapour = nullptr;
  const double* humidity = nullptr;
  double* corrected = nullptr;
  double* potential_evaporation = nullptr;
  double* snow_evaporation = nullptr;

  // The ponding row can be read without its own null check because PotentialRow sets both rows
  // together or neither.
  bool Lake(int j) const { return lake_codes && lake_codes[j] > 0 && ponding[j] > 0; }
};

namespace {

// Gives the row of a grid, or null for an absent grid; the return type keeps the constness of the
// grid.
template <typename G>
auto RowOf(G* g, int i) -> decltype(&(*g)[i][0]) {
  return g ? (*g)[i] : nullptr;
}

// Compares bits rather than values: a NaN equals itself and so does not force a new computation
// each time, while 0.0 and -0.0 differ, which costs no more than a repeated one.
bool SameBits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace

// The radiation, the night and the day part of a cell often see the same temperature.
struct verdunstungsmodellklasse::CellPressure {
  double elevation = 0;
  bool known = false;
  double temperature = 0;
  double pressure = 0;
  // Remembers one temperature and its pressure. The elevation must be set before the first call
  // and stay the same, as it is not part of the comparison.
  double At(double t) {
    if (!known || !SameBits(t, temperature)) {
      pressure = et::BarometricPressure(elevation, t);
      temperature = t;
      known = true;
    }
    return pressure;
  }
};

// Computes one row: radiation and sunshine of each cell first, then the evapotranspiration by the
// chosen method. Rows run in parallel, so it writes only to row i of the grids and to the layer
// rows of its own thread.
void verdunstungsmodellklasse::PotentialRow(int i, int first, int last, const StepConstants& k) {
  const EvapotranspirationSettings& v = settings_;
  const bool has_sunshine = (input_set_ & kInputSunshine) != 0;
  const bool has_radiation = (input_set_ & kInputRadiation) != 0;
  const int mid = k.sun.n / 2;  // the middle sub-step, from 0
  PotentialRowData r;
  r.temperature = (*temperature_)[i];
  r.night_temperature = (*night_temperature_)[i];
  r.elevation = (*elevation_)[i];
  r.ssd = (*ssd_temp_)[i];
  r.pressure = RowOf(pressure_, i);
  r.sunshine = RowOf(sunshine_, i);
  r.radiation = RowOf(radiation_, i);
  r.factor = RowOf(radiation_correction_, i);
  r.albedo = RowOf(albedo_, i);
  if (lake_codes_ && ponding_) {
    r.lake_codes = (*lake_codes_)[i];
    r.ponding = (*ponding_)[i];
  }
  r.ranks = RowOf(landuse_[0], i);
  r.wind = RowOf(wind_, i);
  r.soil_resistance = RowOf(soil_resistance_, i);
  r.vapour = RowOf(vapour_, i);
  r.humidity = RowOf(humidity_, i);
  r.corrected = (*corrected_radiation_)[i];
  r.potential_evaporation = (*potential_evaporation_)[i];
  r.snow_evaporation = (*snow_evaporation_)[i];
  const std::size_t n = static_cast<std::size_t>(layers_) + 1;
  // The row pointers are renewed for each row, but the canopy terms and their key stay from the
  // row this thread did before, so they can be reused across rows.
  LayerRowData* layers = layer_rows_.Mine();
  for (std::size_t l = 0; l < n; ++l) {
    LayerRowData& lr = layers[l];
    lr.pot = (*pot_.grid[l])[i];
    lr.eip = (*eip_.grid[l])[i];
    lr.landuse = RowOf(landuse_[l], i);
    const Vegetation& g = vegetation_[l];
    lr.lai = RowOf(g.lai, i);
    lr.cover = RowOf(g.cover, i);
    lr.canopy = RowOf(g.canopy, i);
    lr.interception = RowOf(g.interception, i);
    lr.roughness = RowOf(g.roughness, i);
  }

  const unsigned char* computed = computed_.Row(i);
  for (int j = first; j <= last; ++j) {
    // Cells this process does not compute get nodata in the layer grids; the other grids are left
    // as they are.
    if (!computed[j]) {
      for (std::size_t l = 0; l < n; ++l) layers[l].pot[j] = layers[l].eip[j] = run_.geometry.nodata;
      continue;
    }
    const double t = r.temperature[j];
    const double z = r.elevation[j];
    CellPressure pressure;
    pressure.elevation = z;
    double x = 0, s = 0, g = 0, net_shortwave = 0;
    if (k.night) {
      // A dark step uses the sunshine in ssd_temp_; x, g and the net shortwave radiation stay 0.
      s = r.ssd[j];
    } else {
      double clear_sky = 0;
      // The middle sub-step stands for the height of the sun; a sine of 0.017 is an elevation just
      // under one degree. Below that the clear-sky radiation stays 0.
      if (clear_sky_used_ && k.sun.sine[static_cast<std::size_t>(mid)] > 0.017) {
        const double p = r.pressure ? r.pressure[j] : pressure.At(t);
        clear_sky = et::ClearSkyRadiation(k.sun, p) * k.scale;
      }
      et::CellRadiationIn in;
      in.has_sunshine = has_sunshine;
      in.has_radiation = has_radiation;
      in.sunshine = has_sunshine ? r.sunshine[j] : 0.0;
      in.radiation = has_radiation ? r.radiation[j] : 0.0;
      in.clear_sky = clear_sky;
      in.has_factor = r.factor != nullptr;
      in.factor = in.has_factor ? r.factor[j] : 1.0;
      in.cap = k.radiation_cap;
      const et::CellRadiation c = et::RadiationOfCell(v.radiation, in);
      // The corrected value goes back into the input grid, so the net radiation branch of
      // PenmanCell and later readers of the grid see it corrected.
      if (has_radiation && in.has_factor) r.radiation[j] = c.corrected;
      x = c.x;
      s = c.s;
      g = c.capped;
      // Sub-daily runs sum the day's sunshine (averaged at dusk); longer steps keep their own.
      if (time_interval_ < 720)
        r.ssd[j] += s;
      else
        r.ssd[j] = s;
      const double albedo = r.Lake(j) ? open_water_albedo_ : (r.albedo ? r.albedo[j] : 0.0);
      // With an albedo of 0.2, a radiation of 1000 leaves 800.
      net_shortwave = (1.0 - albedo) * g;
    }
    r.corrected[j] = g;
    // PenmanCell adds the soil part of each layer to this value, so it has to start at 0.
    r.potential_evaporation[j] = 0.0;
    // The snow evaporation starts at 0 here: the snow model's glacier balance reads it
    // before it is computed, and the snow evaporation step changes only cells with snow.
    // The real grids are set by the real step alone.
    r.snow_evaporation[j] = 0.0;

    if (v.method == 1) {
      // The shift comes after the radiation, which used the unshifted temperature, and before
      // PenmanCell, which reads the shifted day and night values.
      if (time_interval_ > 720) {
        const double factor =
            elevation_factor_[static_cast<std::size_t>(i) * static_cast<std::size_t>(run_.geometry.ncols + 1) +
                              static_cast<std::size_t>(j)];
        const et::DayNightShift d = et::DayNightTemperatureOf(k.amplitude, factor, x, v.day_share, k.variability);
        r.temperature[j] += d.day_raise;
        // If both names point to one grid, the drop is left out; it would otherwise lower the day
        // temperature just raised.
        if (night_temperature_ != temperature_) r.night_temperature[j] -= d.night_drop;
      }
      PenmanCell(r, layers, j, k, s, net_shortwave, pressure);
    } else {
      const double albedo = r.albedo ? (r.Lake(j) ? open_water_albedo_ : r.albedo[j]) : 0.0;
      // Single-value methods give one amount, stored alike as total and first layer, for both the
      // transpiration and the interception grid. The potential soil evaporation stays 0.
      const double e = SingleValueCell(r, j, k, g, albedo);
      layers[0].pot[j] = e;
      layers[0].eip[j] = e;
      layers[1].pot[j] = e;
      layers[1].eip[j] = e;
    }
  }
}

double verdunstungsmodellklasse::SingleValueCell(const PotentialRowData& r, int j, const StepConstants& k,
                                                 double radiation, double albedo) {
  const double t = r.temperature[j];
  switch (settings_.method) {
    case 2:
      return et::Hamon(k.hamon, k.sunlit, t, k.scale);
    case 3:
      return et::Wendling(radiation, albedo, settings_.coast_factor, t, k.scale);
    // HAUDE takes every method number other than 2 and 3; PotentialRow has already sent method 1
    // elsewhere. The flag tells it whether a humidity grid exists, since a missing value is passed
    // as 0.
    default: {
      const bool rh = r.humidity != nullptr;
      return et::Haude(t, rh, rh ? r.humidity[j] : 0.0, r.vapour ? r.vapour[j] : 0.0, k.haude, k.scale);
    }
  }
}

// Computes a cell from the top layer down, each layer for a night and a day part. The air is
// prepared once per part, the energy is set at the first layer with a land use, and the results
// are summed into layer 0 and the soil evaporation grid.
void verdunstungsmodellklasse::PenmanCell(const PotentialRowData& r, LayerRowData* layers, int j,
                                          const StepConstants& k, double sunshine, double net_shortwave,
                                          CellPressure& pressure) {
  const EvapotranspirationSettings& v = settings_;
  LayerRowData& total = layers[0];
  double& pot0 = total.pot[j];
  double& eip0 = total.eip[j];
  pot0 = eip0 = 0.0;
  double& soil_potential = r.potential_evaporation[j];

  // These defaults hold for runs of one layer and for ranks outside the table, nodata included.
  double extinction = 0.3, lai_scale = 10.0;
  if (layers_ > 1 && multilayer_table_) {
    const double rank = r.ranks[j];
    const auto& entries = multilayer_table_->entries;
    // Entry 0 is not used, and the upper bound keeps the index inside the table.
    if (rank >= 1 && rank < static_cast<double>(entries.size())) {
      extinction = entries[static_cast<std::size_t>(rank)].k_extinct;
      lai_scale = entries[static_cast<std::size_t>(rank)].LAI_scale;
    }
  }
  const bool lake = r.Lake(j);

  // The air of the night and the day part, the same for every layer.
  struct Air {
    bool on = false;
    double temperature = 0, share = 0, pressure = 0, saturation = 0, vapour = 0;
    et::AirTerms terms;
  } air[2];  // night, day
  for (int part = 0; part < 2; ++part) {
    const bool day = part == 1;
    Air& a = air[part];
    a.share = day ? k.sunlit : k.dark;
    // A part covering less than 1 % of the step is skipped: a midnight hour has a day share of 0
    // and runs the night part alone.
    a.on = !(a.share < 0.01);
    if (!a.on) continue;
    a.temperature = day ? r.temperature[j] : r.night_temperature[j];
    a.pressure = r.pressure ? r.pressure[j] : pressure.At(a.temperature);
    a.saturation = et::SatVaporPressure(a.temperature);
    // Without a vapour pressure grid the humidity scales the saturation pressure, so one of the
    // two grids must exist.
    a.vapour = r.vapour ? r.vapour[j] : r.humidity[j] * a.saturation;
    et::PenmanLayerIn part_in;
    part_in.temperature = a.temperature;
    part_in.share = a.share;
    part_in.step_minutes = time_interval_;
    part_in.pressure = a.pressure;
    part_in.vapour_pressure = a.vapour;
    a.terms = et::AirTermsOf(part_in, a.saturation);
  }

  double ra1 = 0, energy_day = 0, energy_night = 0, lai_above = 0;
  bool first = true;
  for (int l = 1; l <= layers_; ++l) {
    LayerRowData& lr = layers[l];
    double& pot = lr.pot[j];
    double& eip = lr.eip[j];
    // An empty layer gives 0, not nodata, and leaves `first` unchanged, so the next layer with a
    // land use becomes the top one.
    if (lr.landuse[j] == run_.geometry.nodata) {
      pot = eip = 0.0;
      continue;
    }
    if (!first) {
      // Only positive values are added, which keeps a negative nodata out of the sum. Layers with
      // 4 and 2 above the third give it 6.
      const double above = layers[l - 1].lai[j];
      if (above > 0) lai_above += above;
    }
    // The layer number is tested first, so the row after the last layer is not read. A next layer
    // without LAI also makes this one the bottom.
    const bool bottom = layers_ == 1 || l == layers_ || layers[l + 1].lai[j] == run_.geometry.nodata;
    et::PenmanLayerIn in;
    in.first = first;
    in.bottom = bottom;
    // Ponded water lies below the vegetation, so just the bottom layer is treated as open water.
    in.open_water = lake && bottom;
    in.step_minutes = time_interval_;
    in.wind = r.wind[j];
    in.cover = lr.cover[j];
    in.lai = lr.lai[j];
    in.canopy_resistance = lr.canopy[j];
    in.roughness = in.open_water ? open_water_roughness_ : lr.roughness[j];
    in.interception_resistance = lr.interception[j];
    in.soil_resistance = r.soil_resistance[j];
    in.extinction = extinction;
    in.lai_scale = lai_scale;
    in.lai_above = lai_above;
    // Neighbouring cells of one land use share their vegetation.
    if (!lr.known || lr.key.open_water != in.open_water || !SameBits(lr.key.extinction, in.extinction) ||
        !SameBits(lr.key.lai, in.lai) || !SameBits(lr.key.cover, in.cover) ||
        !SameBits(lr.key.roughness, in.roughness)) {
      // The terms are reused while the five compared inputs stay the same. If CanopyTermsOf comes
      // to depend on another input that varies between cells, that input must join the comparison,
      // or cells would take over wrong terms.
      lr.terms = et::CanopyTermsOf(in);
      lr.key = in;
      lr.known = true;
    }

    et::PenmanLayerOut parts[2];  // night, day
    for (int part = 0; part < 2; ++part) {
      const Air& a = air[part];
      if (!a.on) continue;
      const bool day = part == 1;
      const double t = a.temperature;
      in.day = day;
      in.temperature = t;
      in.share = a.share;
      in.pressure = a.pressure;
      in.vapour_pressure = a.vapour;
      // The reference binds to a variable outside the layer loop, so the energy set at the first
      // layer is still there for the layers below.
      double& energy = day ? energy_day : energy_night;
      if (first) {
        const double latent = et::LatentHeat(t);
        if (net_radiation_) {
          // Each part takes its share of the step's net radiation.
          energy = a.share * r.radiation[j] / latent;
        } else {
          const double loss =
              et::LongWaveLoss(in.vapour_pressure, sunshine, v.radiation.a[0], a.share, time_interval_, t);
          // Dividing by the latent heat turns energy into an amount of water. With a net shortwave
          // radiation of 1000 and a loss of 200 the day gets 720 / latent; a night with the same
          // loss gets -200 / latent.
          energy = day ? (net_shortwave - loss) * 0.9 / latent : -loss / latent;
        }
      }
      // Each call works on a copy, and only the first layer writes its value back. The day part
      // runs after the night part, so when both run, the lower layers start from the day's value.
      double ra = ra1;
      parts[part] = et::PenmanMonteithLayer(in, lr.terms, a.terms, energy, ra);
      if (first) ra1 = ra;
    }
    first = false;
    // The parts are added before the limit at 0, so a negative night reduces the day: -0.1 and 0.3
    // give 0.2, while -0.3 and 0.1 give 0.
    pot = std::max(0.0, parts[0].transpiration + parts[1].transpiration);
    eip = std::max(0.0, parts[1].interception + parts[0].interception);
    soil_potential += parts[1].soil + parts[0].soil;
    pot0 += pot;
    eip0 += eip;
  }
  // The soil-evaporation potential enters the total once.
  pot0 += soil_potential;
}
