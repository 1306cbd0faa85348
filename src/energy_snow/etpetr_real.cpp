// Snow evaporation and real evapotranspiration: the potentials of the potential step,
// reduced by what snow and interception took, taken from the snow, the pond or the soil.
#include "energy_snow/etpetr.h"
#include <algorithm>

#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"

namespace et = evapotranspiration;

std::vector<const GridMatrix*> verdunstungsmodellklasse::PotentialsAnd(const GridMatrix* a, const GridMatrix* b) const {
  std::vector<const GridMatrix*> grids(pot_.grid.begin(), pot_.grid.end());
  grids.insert(grids.end(), {potential_evaporation_, a, b});
  return grids;
}

void verdunstungsmodellklasse::RunSnowEvaporation(const StepDate& date) {
  RowPass pass;
  if (!AddSnowEvaporation(date, pass)) return;
  ErrorLatch latch;
  pass.Run(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch);
  FinishSnowEvaporation(date);
}

bool verdunstungsmodellklasse::AddSnowEvaporation(const StepDate& date, RowPass& pass) {
  if (control_parameter_ == 0 || snow_storage_solid_ == nullptr) return false;
  LookUpRegions();
  step_ = date;
  Progress("snow_evaporation", date);
  snow_stat_->BeginStep();
  // It takes from the snow's solid storage and lowers the potentials.
  OutputTasks::BeforeWriting(PotentialsAnd(snow_storage_solid_));
  // Final at the end of a row and written after its statistic: the run sum is added in
  // the pass (see RowSums).
  pass.Add(
      [this](int i, int first, int last) {
    const unsigned char* computed = computed_.Row(i);
    // The potential step of this step has set the snow evaporation of every computed
    // cell to 0: only a cell with snow changes it.
    for (int j = first; j <= last; ++j) {
      if (!computed[j]) continue;
      double& solid = (*snow_storage_solid_)[i][j];
      if (solid > 0) {
        double evaporated = 0.0;
        for (int l = 1; l <= layers_; ++l) {
          const std::size_t L = static_cast<std::size_t>(l);
          if ((*landuse_[L])[i][j] > run_.geometry.nodata)
            evaporated += et::TakeFromStore(solid, (*pot_.grid[L])[i][j]);
        }
        evaporated += et::TakeFromStore(solid, (*potential_evaporation_)[i][j]);
        (*snow_evaporation_)[i][j] = evaporated;
      }
    }
      },
      OutputEngine(), {snow_evaporation_out_.slot});
  return true;
}

void verdunstungsmodellklasse::FinishSnowEvaporation(const StepDate& date) {
  // Deferred: the statistic ends its step at the hand-over.
  zonalstatistic* snow_stat = snow_stat_;
  snow_statistics_pass_.Defer("snow evaporation statistics", StatisticsZoneRuns(), {{snow_stat_, snow_evaporation_}},
                              [snow_stat, date] { snow_stat->EndStep(date); });
  WriteOutputGrid(snow_evaporation_out_.slot);
}

void verdunstungsmodellklasse::RunRealEvapotranspiration(const StepDate& date) {
  if (control_parameter_ == 0) return;
  LookUpRegions();
  step_ = date;
  Progress("real evapotranspir.", date);
  if (!interception_known_) {
    interception_evaporation_ = Grids().OptionalGrid("interception_evaporation0");
    interception_known_ = interception_evaporation_ != nullptr;
  }
  for (auto& s : real_.statistic) s->BeginStep();
  evar_stat_->BeginStep();

  // The real transpiration of a layer and the soil evaporation start the step at 0: that
  // of every layer with a land use (Penman-Monteith), else of the first layer. A layer
  // the step does not start at 0 adds to what it held before.
  const bool penman = settings_.method == 1;
  const double nodata = run_.geometry.nodata;
  auto starts_at_zero = [&](std::size_t layer, int i, int j) {
    return penman ? (*landuse_[layer])[i][j] != nodata : layer == 1;
  };
  const bool pond_cells = lake_switch_ == 1 && lake_codes_ && ponding_;
  // The run sums of the step's grids, added row by row in the loop (see RowSums).
  std::vector<int> written;
  for (const ProvidedGrid& p : real_.provided) written.push_back(p.slot);
  written.push_back(real_evaporation_out_.slot);
  // It lowers the potentials and takes from the soil and the ponds.
  OutputTasks::BeforeWriting(PotentialsAnd(soil_storage_, ponding_));
  GridOutputEngine::RowSums sums(OutputEngine(), written);
  ErrorLatch latch;
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int i, int first, int last) {
    const unsigned char* computed = computed_.Row(i);
    const double* glacier = glacier_ ? (*glacier_)[i] : nullptr;
    double* total_row = (*real_.grid[0])[i];
    double* evaporation_row = (*real_evaporation_)[i];
    const double* interception = interception_known_ ? (*interception_evaporation_)[i] : nullptr;
    const double* snow = (*snow_evaporation_)[i];
    const double* capacity = (*usable_capacity_)[i];
    double* storage_row = (*soil_storage_)[i];
    const double* lake = pond_cells ? (*lake_codes_)[i] : nullptr;
    double* pond = pond_cells ? (*ponding_)[i] : nullptr;
    double* soil_potential = (*potential_evaporation_)[i];
    for (int j = first; j <= last; ++j) {
      if (!computed[j]) continue;
      const double g = glacier ? ClampedShare(glacier[j]) : 0.0;
      double& total = total_row[j];
      double& evaporation = evaporation_row[j];
      // Snow evaporation takes place on the glacier part too; a cell all glacier has no
      // interception (the glacier takes its water), so this is its total.
      const double above_ground = (interception ? interception[j] : 0.0) + snow[j];
      if (g >= 1.0) {
        total = above_ground;
        for (int l = 1; l <= layers_; ++l) {
          const std::size_t L = static_cast<std::size_t>(l);
          if (starts_at_zero(L, i, j)) (*real_.grid[L])[i][j] = 0.0;
        }
        evaporation = 0.0;
        continue;
      }
      const double nfk = capacity[j];
      double& storage = storage_row[j];
      const double relative = nfk > 0 ? storage : 1.0;
      // A lake cell's water is the lake's, which takes all that reaches the cell: the cell
      // evaporates from its pond alone, layer by layer (the bottom one as open water),
      // as far as the pond holds water, and has no soil evaporation. Its soil, which the
      // soil model keeps full, is no store of the balance and gives nothing.
      const bool lake_cell = lake && lake[j] > 0;
      total = 0.0;
      bool soil_done = false;
      for (int l = 1; l <= layers_; ++l) {
        const std::size_t L = static_cast<std::size_t>(l);
        double& real = (*real_.grid[L])[i][j];
        if ((*landuse_[L])[i][j] <= nodata) {
          real = 0.0;
          continue;
        }
        double& potential = (*pot_.grid[L])[i][j];
        const double taken =
            lake_cell ? et::TakeFromStore(pond[j], potential) : et::TakeFromSoil(potential, relative, nfk, storage);
        // A layer with a land use starts at 0 (0.0 + taken, not taken: the sum turns a -0
        // into 0), but for the further layers of the single-value methods.
        real = (penman || l == 1 ? 0.0 : real) + taken;
        total += real;
        if (soil_done) continue;
        soil_done = true;
        // The soil evaporation is what is taken now.
        if (lake_cell)
          evaporation = 0.0;
        else
          evaporation = 0.0 + et::TakeFromSoil(soil_potential[j], 1.0, nfk, storage);
      }
      if (!soil_done) evaporation = 0.0;
      total += above_ground + evaporation;
    }
    sums.AddRow(i);
  });
  sums.Close();
  step_ = date;
  AddRealEvapotranspirationStatistics(date);  // deferred: they end their step at the hand-over
  for (int l = 0; l <= layers_; ++l) WriteOutputGrid(real_.provided[static_cast<std::size_t>(l)].slot);
  WriteOutputGrid(real_evaporation_out_.slot);
}

void verdunstungsmodellklasse::AddRealEvapotranspirationStatistics(const StepDate& date) {
  const auto end_step = [this, date] {
    for (int l = 0; l <= layers_; ++l) real_.statistic[static_cast<std::size_t>(l)]->EndStep(date);
    evar_stat_->EndStep(date);
  };
  bool any = evar_stat_->Counts();
  for (const auto& st : real_.statistic) any = any || st->Counts();
  if (!any) {
    end_step();
    return;
  }
  const ZoneRuns* runs = &StatisticsZoneRuns();
  // One task per statistics file and zone, each zone's cells in row order: the sums of a
  // serial pass. A cell adds its land value with the weight of its land part, then the
  // glacier part's value with its share; a cell all glacier adds one value with weight 1.
  std::vector<ZoneStatisticsStream<>::Group> groups;  // real of layer 0, 1, ...; evar
  for (zonalstatistic* st : real_.statistic) groups.push_back({st});
  groups.push_back({evar_stat_});
  const int evar = static_cast<int>(real_.statistic.size());
  std::vector<const GridMatrix*> reads = {real_evaporation_, snow_evaporation_, glacier_};
  for (std::size_t L = 0; L < real_.grid.size(); ++L) reads.push_back(real_.grid[L]);
  for (std::size_t L = 1; L < landuse_.size(); ++L) reads.push_back(landuse_[L]);
  const auto adder_of = [this, evar](int g, char&) {
    return [this, evar, g, landuse_rows = std::vector<const double*>(static_cast<std::size_t>(layers_) + 1)](
               zonalstatistic::ZonePart* part, int i, int first, int last) mutable {
      const double nodata = run_.geometry.nodata;
      const double* glacier = glacier_ ? (*glacier_)[i] : nullptr;  // the row of the glacier share (GlacierShare)
      auto split = [&](auto&& add, int j, double land, double glacier_value) {
        const double share = glacier ? ClampedShare(glacier[j]) : 0.0;
        if (share >= 1.0) return false;
        add(land, 1.0 - share);
        if (share > 0) add(glacier_value, share);
        return true;
      };
      const std::size_t L = static_cast<std::size_t>(g);
      if (g == evar) {
        // The soil evaporation counts in the first layer with a land use; a cell without
        // land use in any layer has none.
        const double* soil = (*real_evaporation_)[i];
        for (int l = 1; l <= layers_; ++l)
          landuse_rows[static_cast<std::size_t>(l)] = (*landuse_[static_cast<std::size_t>(l)])[i];
        part[0].AddCells(i, first, last, [&](int j, auto&& add) {
          bool land = false;
          for (int l = 1; l <= layers_ && !land; ++l) land = landuse_rows[static_cast<std::size_t>(l)][j] > nodata;
          if (!split(add, j, land ? soil[j] : 0.0, 0.0)) add(0.0, 1.0);
        });
      } else if (g >= 1) {
        const double* landuse = (*landuse_[L])[i];
        const double* value = (*real_.grid[L])[i];
        part[0].AddCells(i, first, last, [&](int j, auto&& add) {
          if (landuse[j] <= nodata || !split(add, j, value[j], 0.0)) add(0.0, 1.0);
        });
      } else {
        // The glacier part evaporates the cell's snow; the interception is the land
        // part's (the interception model's, which gives the glacier part none).
        const double* total = (*real_.grid[0])[i];
        const double* snow = (*snow_evaporation_)[i];
        part[0].AddCells(i, first, last, [&](int j, auto&& add) {
          if (!split(add, j, total[j], snow[j])) add(total[j], 1.0);
        });
      }
    };
  };
  statistics_stream_.Defer("real evapotranspiration statistics", *runs, groups, adder_of, end_step, std::move(reads));
}

const ZoneRuns& verdunstungsmodellklasse::StatisticsZoneRuns() {
  if (statistics_runs_.empty()) {
    int zones = 0;
    for (int z : *run_.zones.code_map) zones = std::max(zones, z);
    statistics_runs_ = ZoneRuns(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, zones,
                                [&](int i, int j) { return domain_.Computes(i, j) ? ZoneIndex(i, j) : -1; });
  }
  return statistics_runs_;
}
