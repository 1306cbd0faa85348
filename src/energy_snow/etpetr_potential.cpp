// The potential step of the evapotranspiration model: the radiation model, the day and
// night temperature of daily steps, Penman-Monteith per layer or a single-value method.
#include <algorithm>
#include <cmath>

#include "energy_snow/etpetr.h"
#include "framework/cell_loop.h"
#include "framework/solar_kernels.h"
#include "tables/parameter_tables.h"

namespace et = evapotranspiration;

verdunstungsmodellklasse::StepConstants verdunstungsmodellklasse::PrepareStep(const StepDate& date) {
  StepConstants k;
  const int month = std::clamp(static_cast<int>(date.month), 1, 12);
  const double dt = time_interval_;
  const double shift = GetTimeShiftHours();
  // Steps longer than a day: the sun of the last day of the step, daily amounts scaled.
  const double day_hours = std::min(dt, 1440.0) / 60.0;
  k.scale = dt > 1440 ? dt / 1440.0 : 1.0;

  const solar::SunTimes times = solar::SunriseSunset(date.day, month, latitude_, longitude_, reference_meridian_);
  const solar::SunshineResult sun = solar::SunshineOfStep(times, step_hour_, shift, dt);
  k.sunlit = sun.sunlit_fraction;
  k.dark = sun.dark_fraction;
  k.night = sun.night != 0;
  sunlit_fraction_ = sun.sunlit_fraction;
  dark_fraction_ = sun.dark_fraction;
  dark_before_sunrise_ = sun.dark_before;
  night_flag_ = sun.night;
  k.radiation_cap = 1260.0 * dt / 60.0 * k.sunlit;

  const int m = settings_.method;
  if (m == 2 || m == 4) k.night = true;  // these methods use no radiation
  const bool both = (input_set_ & kInputSunshine) && (input_set_ & kInputRadiation);
  if (!k.night && !both) {
    const double sunlit_hours = day_hours * k.sunlit;
    k.sun.n = std::clamp(static_cast<int>(std::ceil(sunlit_hours - 0.001)), 1, 24);
    k.sun.hours = sunlit_hours / k.sun.n;
    const double start = step_hour_ + shift - day_hours + sun.dark_before;
    for (int i = 0; i < k.sun.n; ++i) {
      const solar::SunPosition p = solar::SunAt(date.day, month, latitude_, longitude_, reference_meridian_,
                                                (i + 0.5) * k.sun.hours + start);
      k.sun.sine[static_cast<std::size_t>(i)] = std::cos(et::kPi / 2.0 - p.elevation);
    }
    et::PrepareClearSky(k.sun, et::Transmission(settings_.tau0, settings_.tau1, date.day, month));
  }
  double doy = static_cast<double>(date.day);
  for (int i = 1; i < month; ++i) doy += month_lengths_[static_cast<std::size_t>(i)];
  const int length = month_lengths_[static_cast<std::size_t>(month)];
  if (m == 1 && dt > 720) {
    k.amplitude = et::AmplitudeOfDay(settings_.amplitude, month, date.day, length);
    k.variability = settings_.variability * std::cos(2.0 * et::kPi * doy / 365.0);
  }
  if (m == 2) k.hamon = et::HamonCoefficientOfDay(settings_.pec, month, date.day, length);
  if (m == 4) k.haude = settings_.fh[static_cast<std::size_t>(month)];
  return k;
}

void verdunstungsmodellklasse::RunPotentialEvapotranspiration(const StepDate& date) {
  if (control_parameter_ == 0) return;
  LookUpRegions();
  step_ = date;
  step_hour_ = static_cast<double>(date.hour) + data_time_shift_;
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
    if (k.sunlit > 0.05) {
      if (daylight_ == 0) {
        FillRowsParallel(log_, *row_range_, nrows_, ncols_, [&](int i, int first, int last) {
          for (int j = first; j <= last; ++j)
            if (domain_.Computes(i, j)) (*ssd_temp_)[i][j] = 0.0;
        });
        daylight_ = 1;
        daylight_steps_ = 1;
      } else {
        ++daylight_steps_;
      }
    } else if (daylight_ == 1) {
      const int count = daylight_steps_;
      FillRowsParallel(log_, *row_range_, nrows_, ncols_, [&](int i, int first, int last) {
        for (int j = first; j <= last; ++j)
          if (domain_.Computes(i, j)) (*ssd_temp_)[i][j] = count < 1 ? 0.5 : (*ssd_temp_)[i][j] / count;
      });
      daylight_ = 0;
    }
  }

  ErrorLatch latch;
  ForEachRowParallel(log_, *row_range_, nrows_, ncols_, latch,
                     [&](int i, int first, int last) { PotentialRow(i, first, last, k); });

  // Statistics in row order on this thread, a pass that is left out when all are off.
  bool any = evap_stat_->Counts() || rgex_stat_->Counts();
  for (int l = 0; l <= layers_; ++l)
    any = any || pot_.statistic[static_cast<std::size_t>(l)]->Counts() ||
          eip_.statistic[static_cast<std::size_t>(l)]->Counts();
  if (any) {
    const ZoneRuns& runs = StatisticsZoneRuns();
    // The zones in parallel, each in row order.
    runs.ForEachZoneParallel([&](int z) {
      std::vector<zonalstatistic::ZonePart> pot, eip;
      for (int l = 0; l <= layers_; ++l) {
        pot.push_back(pot_.statistic[static_cast<std::size_t>(l)]->Part(z));
        eip.push_back(eip_.statistic[static_cast<std::size_t>(l)]->Part(z));
      }
      zonalstatistic::ZonePart evap = evap_stat_->Part(z), rgex = rgex_stat_->Part(z);
      for (const ZoneRuns::Run* run = runs.begin(z); run != runs.end(z); ++run) {
        const int i = run->row;
        for (int j = run->first; j <= run->last; ++j) {
          for (int l = 1; l <= layers_; ++l) {
            const std::size_t L = static_cast<std::size_t>(l);
            const bool land = (*landuse_[L])[i][j] != nodata_;
            pot[L].Add(i, j, land ? (*pot_.grid[L])[i][j] : 0.0, 1.0);
            eip[L].Add(i, j, land ? (*eip_.grid[L])[i][j] : 0.0, 1.0);
          }
          pot[0].Add(i, j, (*pot_.grid[0])[i][j], 1.0);
          eip[0].Add(i, j, (*eip_.grid[0])[i][j], 1.0);
          evap.Add(i, j, (*potential_evaporation_)[i][j], 1.0);
          rgex.Add(i, j, (*corrected_radiation_)[i][j], 1.0);
        }
      }
      for (zonalstatistic::ZonePart& p : pot) p.Keep();
      for (zonalstatistic::ZonePart& p : eip) p.Keep();
      evap.Keep();
      rgex.Keep();
    });
  }

  step_ = date;
  for (int l = 0; l <= layers_; ++l) {
    const std::size_t L = static_cast<std::size_t>(l);
    pot_.statistic[L]->EndStep(date.year, date.month, date.day, date.hour);
    eip_.statistic[L]->EndStep(date.year, date.month, date.day, date.hour);
    WriteOutputGrid(pot_.slot[L]);
    WriteOutputGrid(eip_.slot[L]);
  }
  evap_stat_->EndStep(date.year, date.month, date.day, date.hour);
  WriteOutputGrid(ProvidedSlot("potential_evaporation"));
  rgex_stat_->EndStep(date.year, date.month, date.day, date.hour);
}

void verdunstungsmodellklasse::PotentialRow(int i, int first, int last, const StepConstants& k) {
  const EvapotranspirationSettings& v = settings_;
  const bool has_sunshine = (input_set_ & kInputSunshine) != 0;
  const bool has_radiation = (input_set_ & kInputRadiation) != 0;
  const bool both = has_sunshine && has_radiation;
  const int mid = k.sun.n / 2;  // the middle sub-step, from 0
  for (int j = first; j <= last; ++j) {
    if (!domain_.Computes(i, j)) {
      for (int l = 0; l <= layers_; ++l) {
        (*pot_.grid[static_cast<std::size_t>(l)])[i][j] = nodata_;
        (*eip_.grid[static_cast<std::size_t>(l)])[i][j] = nodata_;
      }
      continue;
    }
    const double t = (*temperature_)[i][j];
    const double z = (*elevation_)[i][j];
    double x = 0, s = 0, g = 0, net_shortwave = 0;
    if (k.night) {
      s = (*ssd_temp_)[i][j];
    } else {
      double clear_sky = 0;
      if (!both && k.sun.sine[static_cast<std::size_t>(mid)] > 0.017) {
        const double p = pressure_ ? (*pressure_)[i][j] : et::BarometricPressure(z, t);
        clear_sky = et::ClearSkyRadiation(k.sun, p) * k.scale;
      }
      et::CellRadiationIn in;
      in.has_sunshine = has_sunshine;
      in.has_radiation = has_radiation;
      in.sunshine = has_sunshine ? (*sunshine_)[i][j] : 0.0;
      in.radiation = has_radiation ? (*radiation_)[i][j] : 0.0;
      in.clear_sky = clear_sky;
      in.has_factor = radiation_correction_ != nullptr;
      in.factor = in.has_factor ? (*radiation_correction_)[i][j] : 1.0;
      in.cap = k.radiation_cap;
      const et::CellRadiation r = et::RadiationOfCell(v.radiation, in);
      if (has_radiation && in.has_factor) (*radiation_)[i][j] = r.corrected;
      x = r.x;
      s = r.s;
      g = r.capped;
      // Sub-daily runs sum the day's sunshine (averaged at dusk); longer steps keep their own.
      if (time_interval_ < 720) (*ssd_temp_)[i][j] += s;
      else (*ssd_temp_)[i][j] = s;
      const double albedo = IsLakeCell(i, j) ? open_water_albedo_ : (albedo_ ? (*albedo_)[i][j] : 0.0);
      net_shortwave = (1.0 - albedo) * g;
    }
    (*corrected_radiation_)[i][j] = g;
    (*potential_evaporation_)[i][j] = 0.0;
    (*real_evaporation_)[i][j] = 0.0;
    (*snow_evaporation_)[i][j] = 0.0;

    if (v.method == 1) {
      if (time_interval_ > 720) {
        const et::DayNightShift d =
            et::DayNightTemperature(k.amplitude, z, v.elevation_scale, x, v.day_share, k.variability);
        (*temperature_)[i][j] += d.day_raise;
        if (night_temperature_ != temperature_) (*night_temperature_)[i][j] -= d.night_drop;
      }
      PenmanCell(i, j, k, s, net_shortwave);
    } else {
      const double albedo = albedo_ ? (IsLakeCell(i, j) ? open_water_albedo_ : (*albedo_)[i][j]) : 0.0;
      const double e = SingleValueCell(i, j, k, g, albedo);
      (*pot_.grid[0])[i][j] = e;
      (*eip_.grid[0])[i][j] = e;
      (*real_.grid[0])[i][j] = 0.0;
      (*real_.grid[1])[i][j] = 0.0;
      (*pot_.grid[1])[i][j] = e;
      (*eip_.grid[1])[i][j] = e;
    }
  }
}

double verdunstungsmodellklasse::SingleValueCell(int i, int j, const StepConstants& k, double radiation,
                                                 double albedo) {
  const double t = (*temperature_)[i][j];
  switch (settings_.method) {
    case 2: return et::Hamon(k.hamon, k.sunlit, t, k.scale);
    case 3: return et::Wendling(radiation, albedo, settings_.coast_factor, t, k.scale);
    default: {
      const bool rh = humidity_ != nullptr;
      return et::Haude(t, rh, rh ? (*humidity_)[i][j] : 0.0, vapour_ ? (*vapour_)[i][j] : 0.0, k.haude, k.scale);
    }
  }
}

void verdunstungsmodellklasse::PenmanCell(int i, int j, const StepConstants& k, double sunshine,
                                          double net_shortwave) {
  const EvapotranspirationSettings& v = settings_;
  double& pot0 = (*pot_.grid[0])[i][j];
  double& eip0 = (*eip_.grid[0])[i][j];
  pot0 = eip0 = 0.0;
  (*real_.grid[0])[i][j] = 0.0;
  double& soil_potential = (*potential_evaporation_)[i][j];

  double extinction = 0.3, lai_scale = 10.0;
  if (layers_ > 1 && multilayer_table_) {
    const double rank = (*landuse_[0])[i][j];
    const auto& entries = multilayer_table_->entries;
    if (rank >= 1 && rank < static_cast<double>(entries.size())) {
      extinction = entries[static_cast<std::size_t>(rank)].k_extinct;
      lai_scale = entries[static_cast<std::size_t>(rank)].LAI_scale;
    }
  }
  const double z = (*elevation_)[i][j];
  const double day_t = (*temperature_)[i][j];
  const double night_t = (*night_temperature_)[i][j];
  const bool lake = IsLakeCell(i, j);

  double ra1 = 0, energy_day = 0, energy_night = 0, lai_above = 0;
  bool first = true;
  for (int l = 1; l <= layers_; ++l) {
    const std::size_t L = static_cast<std::size_t>(l);
    double& pot = (*pot_.grid[L])[i][j];
    double& eip = (*eip_.grid[L])[i][j];
    if ((*landuse_[L])[i][j] == nodata_) {
      pot = eip = 0.0;
      continue;
    }
    const Vegetation& g = vegetation_[L];
    if (!first) {
      const double above = (*vegetation_[L - 1].lai)[i][j];
      if (above > 0) lai_above += above;
    }
    const bool bottom = layers_ == 1 || l == layers_ || (*vegetation_[L + 1].lai)[i][j] == nodata_;
    et::PenmanLayerIn in;
    in.first = first;
    in.bottom = bottom;
    in.open_water = lake && bottom;
    in.step_minutes = time_interval_;
    in.wind = (*wind_)[i][j];
    in.cover = (*g.cover)[i][j];
    in.lai = (*g.lai)[i][j];
    in.canopy_resistance = (*g.canopy)[i][j];
    in.roughness = in.open_water ? open_water_roughness_ : (*g.roughness)[i][j];
    in.interception_resistance = (*g.interception)[i][j];
    in.soil_resistance = (*soil_resistance_)[i][j];
    in.extinction = extinction;
    in.lai_scale = lai_scale;
    in.lai_above = lai_above;

    et::PenmanLayerOut parts[2];  // night, day
    for (int part = 0; part < 2; ++part) {
      const bool day = part == 1;
      const double share = day ? k.sunlit : k.dark;
      if (share < 0.01) continue;
      const double t = day ? day_t : night_t;
      in.day = day;
      in.temperature = t;
      in.share = share;
      in.pressure = pressure_ ? (*pressure_)[i][j] : et::BarometricPressure(z, t);
      in.vapour_pressure = vapour_ ? (*vapour_)[i][j] : (*humidity_)[i][j] * et::SatVaporPressure(t);
      double& energy = day ? energy_day : energy_night;
      if (first) {
        const double latent = et::LatentHeat(t);
        if (net_radiation_) {
          // Each part takes its share of the step's net radiation.
          energy = share * (*radiation_)[i][j] / latent;
        } else {
          const double loss = et::LongWaveLoss(in.vapour_pressure, sunshine, v.radiation.a[0], share, time_interval_, t);
          energy = day ? (net_shortwave - loss) * 0.9 / latent : -loss / latent;
        }
      }
      double ra = ra1;
      parts[part] = et::PenmanMonteithLayer(in, energy, ra);
      if (first) ra1 = ra;
    }
    first = false;
    pot = std::max(0.0, parts[0].transpiration + parts[1].transpiration);
    eip = std::max(0.0, parts[1].interception + parts[0].interception);
    soil_potential += parts[1].soil + parts[0].soil;
    (*real_.grid[L])[i][j] = 0.0;
    pot0 += pot;
    eip0 += eip;
  }
  // The soil-evaporation potential enters the total once.
  pot0 += soil_potential;
}
