// Snow evaporation and real evapotranspiration: the potentials of the potential step,
// reduced by what snow and interception took, taken from the snow, the pond or the soil.
#include "energy_snow/etpetr.h"
#include "framework/cell_loop.h"

namespace et = evapotranspiration;

void verdunstungsmodellklasse::RunSnowEvaporation(const StepDate& date) {
  if (control_parameter_ == 0 || snow_storage_solid_ == nullptr) return;
  LookUpRegions();
  step_ = date;
  Progress("snow_evaporation", date);
  snow_stat_->BeginStep();
  ErrorLatch latch;
  ForEachRowParallel(log_, *row_range_, nrows_, ncols_, latch, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      if (!domain_.Computes(i, j)) continue;
      double& evaporated = (*snow_evaporation_)[i][j];
      evaporated = 0.0;
      double& solid = (*snow_storage_solid_)[i][j];
      if (solid > 0) {
        for (int l = 1; l <= layers_; ++l) {
          const std::size_t L = static_cast<std::size_t>(l);
          if ((*landuse_[L])[i][j] > nodata_) evaporated += et::TakeFromStore(solid, (*pot_.grid[L])[i][j]);
        }
        evaporated += et::TakeFromStore(solid, (*potential_evaporation_)[i][j]);
      }
    }
  });
  if (snow_stat_->Counts())
    ForEachRow(*row_range_, nrows_, ncols_, [&](int i, int first, int last) {
      const double* evaporated = (*snow_evaporation_)[i];
      for (int j = first; j <= last; ++j)
        if (domain_.Computes(i, j)) snow_stat_->AddCellValue(i, j, ZoneIndex(i, j), evaporated[j], 1.0);
    });
  snow_stat_->EndStep(date.year, date.month, date.day, date.hour);
  WriteOutputGrid(ProvidedSlot("snow_evaporation"));
}

void verdunstungsmodellklasse::RunRealEvapotranspiration(const StepDate& date) {
  if (control_parameter_ == 0) return;
  LookUpRegions();
  step_ = date;
  Progress("real evapotranspir.", date);
  if (!interception_known_) {
    interception_evaporation_ = OptionalGrid("interception_evaporation0");
    interception_known_ = interception_evaporation_ != nullptr;
  }
  for (auto& s : real_.statistic) s->BeginStep();
  evar_stat_->BeginStep();

  ErrorLatch latch;
  ForEachRowParallel(log_, *row_range_, nrows_, ncols_, latch, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      if (!domain_.Computes(i, j)) continue;
      const double g = GlacierShare(i, j);
      double& total = (*real_.grid[0])[i][j];
      // Snow and interception evaporation take place on the glacier part too.
      const double above_ground = (interception_known_ ? (*interception_evaporation_)[i][j] : 0.0) +
                                  (*snow_evaporation_)[i][j];
      if (g >= 1.0) {
        total = above_ground;
        continue;
      }
      const double nfk = (*usable_capacity_)[i][j];
      double& storage = (*soil_storage_)[i][j];
      const double relative = nfk > 0 ? storage : 1.0;
      // A pond emptied by the upper layers leaves the rest to the soil: tested each time.
      auto ponded = [&] {
        return lake_switch_ == 1 && lake_codes_ && ponding_ && (*lake_codes_)[i][j] > 0 && (*ponding_)[i][j] > 1;
      };
      total = 0.0;
      bool soil_done = false;
      for (int l = 1; l <= layers_; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        double& real = (*real_.grid[L])[i][j];
        if ((*landuse_[L])[i][j] <= nodata_) {
          real = 0.0;
          continue;
        }
        double& potential = (*pot_.grid[L])[i][j];
        const double taken = ponded() ? et::TakeFromStore((*ponding_)[i][j], potential)
                                      : et::TakeFromSoil(potential, relative, nfk, storage);
        real += taken;
        total += real;
        if (soil_done) continue;
        soil_done = true;
        // The potential step has set the soil evaporation to 0: it is what is taken now.
        double& evaporation = (*real_evaporation_)[i][j];
        if (ponded()) evaporation = 0.0;
        else evaporation += et::TakeFromSoil((*potential_evaporation_)[i][j], 1.0, nfk, storage);
      }
      total += above_ground + (*real_evaporation_)[i][j];
    }
  });
  AddRealEvapotranspirationStatistics();

  step_ = date;
  for (int l = 0; l <= layers_; ++l) {
    real_.statistic[static_cast<std::size_t>(l)]->EndStep(date.year, date.month, date.day, date.hour);
    WriteOutputGrid(real_.slot[static_cast<std::size_t>(l)]);
  }
  evar_stat_->EndStep(date.year, date.month, date.day, date.hour);
  WriteOutputGrid(ProvidedSlot("real_evaporation"));
}

void verdunstungsmodellklasse::AddRealEvapotranspirationStatistics() {
  bool any = evar_stat_->Counts();
  for (const auto& st : real_.statistic) any = any || st->Counts();
  if (!any) return;  // a serial pass over every cell that would count nothing
  // Adds a value with the weight of the cell's land part and the glacier part's value with its share.
  auto add = [](zonalstatistic& s, int i, int j, int z, double land, double glacier_value, double g) {
    s.AddCellValue(i, j, z, land, 1.0 - g);
    if (g > 0) s.AddCellValue(i, j, z, glacier_value, g);
  };
  ForEachRow(*row_range_, nrows_, ncols_, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      if (!domain_.Computes(i, j)) continue;
      const int z = ZoneIndex(i, j);
      const double g = GlacierShare(i, j);
      const double total = (*real_.grid[0])[i][j];
      if (g >= 1.0) {
        for (int l = 1; l <= layers_; ++l) real_.statistic[static_cast<std::size_t>(l)]->AddCellValue(i, j, z, 0.0, 1.0);
        evar_stat_->AddCellValue(i, j, z, 0.0, 1.0);
        real_.statistic[0]->AddCellValue(i, j, z, total, 1.0);
        continue;
      }
      const double above_ground = (interception_known_ ? (*interception_evaporation_)[i][j] : 0.0) +
                                  (*snow_evaporation_)[i][j];
      bool soil_done = false;
      for (int l = 1; l <= layers_; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        if ((*landuse_[L])[i][j] <= nodata_) {
          real_.statistic[L]->AddCellValue(i, j, z, 0.0, 1.0);
          continue;
        }
        add(*real_.statistic[L], i, j, z, (*real_.grid[L])[i][j], 0.0, g);
        if (soil_done) continue;
        soil_done = true;
        add(*evar_stat_, i, j, z, (*real_evaporation_)[i][j], 0.0, g);
      }
      // A cell without land use in any layer has no soil evaporation.
      if (!soil_done) add(*evar_stat_, i, j, z, 0.0, 0.0, g);
      add(*real_.statistic[0], i, j, z, total, above_ground, g);
    }
  });
}
