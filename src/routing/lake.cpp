// The lake of a reservoir: its cells, its level-volume table, and the ponding storage of
// its cells kept at one common level that holds exactly the lake's volume.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/fatal.h"
#include "framework/grid.h"
#include "framework/regular_file.h"
#include "framework/zones.h"
#include "routing/reservoir.h"

void SP_class::SetLake(const LakeGrids& grids, int tg_index, int tg_code) {
  lake_ = &grids;
  tg_index_ = tg_index;
  tg_code_ = tg_code;
}

void SP_class::InitLake() {
  if (!lake_) return;
  const LakeGrids& g = *lake_;
  const GridMatrix& codes = *g.lake_codes;
  const GridMatrix& pond_max = *g.max_ponding;
  const GridMatrix& zones = *g.subbasins;
  const GridMatrix& dem = *g.dem;
  first_col_ = g.ncols + 1;
  first_row_ = g.nrows + 1;
  last_col_ = last_row_ = 0;
  cells_.clear();
  double crest = 0, z_top = 0;
  for (int i = 1; i <= g.nrows; ++i) {
    if (static_cast<std::size_t>(i) >= g.rows->size()) break;
    const RowSpan& span = (*g.rows)[static_cast<std::size_t>(i)];
    for (int j = std::max(1, span.first); j <= std::min(g.ncols, span.last); ++j) {
      if (zones[i][j] == g.nodata || codes[i][j] != number_) continue;
      const double e = dem[i][j] + pond_max[i][j] / 1000;
      if (cells_.empty()) crest = z_top = e;
      // Written so that a DEM or MAXPOND that is no number fails as well.
      if (!(std::fabs(crest - e) <= 0.01))
        Fatal(log_, ExitCode::kLakeInitialisation, "FATAL: \n============== ERROR ====================\n",
              "Error in initialization for lake ", number_, ".",
              "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n", "Value at row ", i,
              ", col ", j, " is ", dem[i][j], "\n", "but first value of dhm for this lake was ", crest, "\n",
              "\n\n=======================================\n");
      const double code = zones[i][j];
      int index = 0;
      if (code >= 0 && code < static_cast<double>(g.code_map->size()))
        index = (*g.code_map)[static_cast<std::size_t>(code)];
      if (index != tg_index_)
        Fatal(log_, ExitCode::kLakeOutsideSubbasin, "FATAL:  error in routing description or LAKE grid:\n", " Lake ",
              number_, " must be located completely within subbasin ", tg_code_, ".");
      first_col_ = std::min(first_col_, j);
      last_col_ = std::max(last_col_, j);
      first_row_ = std::min(first_row_, i);
      last_row_ = std::max(last_row_, i);
      z_top = std::max(z_top, e);
      cells_.push_back({i, j, dem[i][j]});
    }
  }
  // Without a cell there is no floor to build the table from.
  if (cells_.empty())
    Fatal(log_, ExitCode::kLakeWithoutCells, "FATAL: lake ", number_,
          ": no cell of the grid lake_codes holds the lake number ", number_,
          " (lake modelling is switched on in [lake_model]).\n",
          "Code the lake's cells with its number or remove the SP element.");
  // The table below 14 m has a level every 5 cm: a depth beyond any lake (a DEM or
  // MAXPOND in the wrong unit) would make it endless.
  const double lowest = std::min_element(cells_.begin(), cells_.end(), [](const LakeCell& a, const LakeCell& b) {
                          return a.dem < b.dem;
                        })->dem;
  if (!(z_top - lowest >= 0 && z_top - lowest <= kMaxLakeDepth))
    Fatal(log_, ExitCode::kLakeInitialisation, "FATAL: \n============== ERROR ====================\n",
          "Error in initialization for lake ", number_, ": its crest at ", z_top, " m lies more than ", kMaxLakeDepth,
          " m above its lowest DEM of ", lowest, " m.\n", "Check the DEM and MAXPOND of its cells.",
          "\n\n=======================================\n");
  std::vector<double> dems;
  dems.reserve(cells_.size());
  for (const LakeCell& c : cells_) dems.push_back(c.dem);
  floor_ = LakeFloor(std::move(dems), g.cellsize * g.cellsize);
  table_ = BuildLevelVolumeTable(floor_, z_top);
  // The spill threshold is the lake's crest, DEM + MAXPOND (entry 0 of the table): above
  // its rule table a lake follows the rule's last segment, but once its level stands
  // more than 0.5 m above the crest it lets at least its inflow through. (A table entry
  // picked by the rule's row count would move the threshold with the length of the rule.)
  spill_level_ = z_top;

  char name[64];
  std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", number_);
  std::FILE* f = OpenOutputFile(name, OutputMode::kTruncate);
  bool ok = f != nullptr;
  if (f) {
    std::ostringstream out;
    out << "waterlevel-volume-table lake " << number_ << "\n"
        << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (int k = 0; k < table_.Entries(); ++k)
      out << table_.level[static_cast<std::size_t>(k)] << "\t" << table_.volume[static_cast<std::size_t>(k)] << "\n";
    const std::string text = out.str();
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
  }
  if (!ok)
    Fatal(log_, ExitCode::kLakeVolumeFile, "FATAL: error opening ", name,
          " for writing the waterlevel-volume-relation to disk.", OutputRefusal());
}

double SP_class::LevelFromVolume(double V) const { return lake_ ? ::LevelFromVolume(table_, V) : 0.0; }
double SP_class::VolumeFromLevel(double L) const { return lake_ ? ::VolumeFromLevel(table_, L) : 0.0; }

double SP_class::LakeVolumeFromGrids() const {
  if (!lake_) return 0.0;
  const GridMatrix& pond = *lake_->ponding;
  const double a = lake_->cellsize * lake_->cellsize;
  double V = 0;
  for (const LakeCell& c : cells_) {
    const double p = pond[c.row][c.col];
    if (p > 0) V += p / 1000 * a;
  }
  return V;
}

void SP_class::SetLakeGrids(double V) {
  if (!lake_) return;
  // The exact level, not the table's interpolation: the ponds must hold what the
  // balance says the lake holds, or every step would lose or make water.
  level_ = floor_.LevelOf(V, &covered_);
  GridMatrix& pond = *lake_->ponding;
  for (const LakeCell& c : cells_) pond[c.row][c.col] = level_ > c.dem ? (level_ - c.dem) * 1000 : 0.0;
}

void SP_class::InitVolumeFromGrids() {
  if (!lake_) return;
  // All the water the ponds hold, whatever their levels: the level of one cell would
  // make or lose the difference when the ponds are levelled to the volume.
  volume_ = previous_volume_ = LakeVolumeFromGrids();
}

void SP_class::InitState() {
  // What the reservoir starts from and how finely it releases, before any step uses them.
  if (!(volume_ >= 0) || !std::isfinite(volume_))
    Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_, ": the initial volume V0 = ", volume_,
          " m3 must be a finite number not below 0");
  if (ReleaseSubsteps(dt_, dTmin_) > kMaxReleaseSubsteps)
    Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_,
          ": the minimum release interval dTmin = ", dTmin_, " s would split the time step of ", 60 * dt_,
          " s into more than ", kMaxReleaseSubsteps, " sub-steps");
  if (!lake_) return;
  if (lake_->readgrids != 0) InitVolumeFromGrids();
  // Levelled at once, so that the ponds hold the volume from the first step on.
  SetLakeGrids(volume_);
}

void SP_class::RestoreVolume(double V) {
  volume_ = previous_volume_ = V;
  SetLakeGrids(V);
}

double SP_class::LakeInputs() {
  const LakeGrids& g = *lake_;
  const GridMatrix& pond = *g.ponding;
  const double a = g.cellsize * g.cellsize, u = 60 * dt_;
  double etr = 0, qgw = 0, prec = 0;
  for (const LakeCell& c : cells_) {
    const int i = c.row, j = c.col;
    // Rain on every lake cell, ponded or not: the soil model keeps nothing of it.
    const double w = (*g.water)[i][j];
    if (w > 0) prec += w * a / 1000;
    const double p = pond[i][j];
    // What the evapotranspiration took from the pond this step: the loss of the pond
    // since the lake set it, at most the real transpiration of all layers (a lake cell
    // evaporates from its pond alone, and nothing once it is empty).
    const double set = level_ > c.dem ? (level_ - c.dem) * 1000 : 0.0;
    if (set > 0) {
      double real = 0;
      for (const GridMatrix* r : g.real_transpiration) real += std::max(0.0, (*r)[i][j]);
      etr += std::min(std::max(0.0, set - p), real) * a / 1000;
    }
    if (p > 0 && g.q_down && g.baseflow) {
      const double q = g.q_down->at(i, j, 1);
      if (std::fabs(q) > 1e-10)
        qgw += q * a * u;
      else
        qgw -= (*g.baseflow)[i][j] * a * u;
    }
  }
  balance_[kETR][0] = etr;
  balance_[kQGW][0] = qgw;
  balance_[kPREC][0] = prec;
  return LakeVolumeFromGrids() + prec + qgw;
}
