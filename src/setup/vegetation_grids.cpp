// The vegetation-parameter grids of every land-use layer: made (or adopted from the
// control file) at set-up with the values of the start date, re-evaluated from the
// land-use table at every day end while the soil model computes, with the vegetation
// period of each cell, the rescaling of the soil storages when the root zone changes,
// and the dynamic phenology of the entries whose start of season follows the weather.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "setup/defltuzr.h"
#include "tables/phenology_kernels.h"

namespace {

// The order must match the indices such as kRootDepth and kLeafAreaIndex: set-up walks the names
// and v.layer with the same number g, so a swapped name would bind a grid to the wrong parameter.
const char* const kLayerGridNames[kVegetationLayerGrids] = {
    "root_depth",      "vegetation_coverage_degree", "leaf_area_index",
    "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
    "VegetationStart", "VegetationStop", "VegetationDuration"};
// Bound by position to kForcingSum, kPhenoStart, kChillingSum and kForcingThreshold, which index
// v.pheno.
const char* const kPhenologyGridNames[kPhenologyLayerGrids] = {"SumOfForcingUnits", "Pheno_start",
                                                               "SumOfChillingUnits", "FStar_ForcingThreshold"};

// The longest name of a start or end stack file.
constexpr std::size_t kMaxStackName = 254;

// Bits of LanduseEntry::ParameterFlags.
constexpr int kFlagZ0 = 0x80, kFlagRootDepth = 0x40, kFlagVcf = 0x20, kFlagLai = 0x10, kFlagRsi = 0x08,
              kFlagRsc = 0x04, kFlagRse = 0x02, kFlagAlbedo = 0x01;

bool IsDynamic(LanduseMethod m) {
  return m == LanduseMethod::kDynamicPhenology1 || m == LanduseMethod::kDynamicPhenology2 ||
         m == LanduseMethod::kDynamicPhenology3 || m == LanduseMethod::kDynamicPhenology4;
}
// Method 3 is left out: its fix-point days are kept per cell in the MultipleStartTimes stack,
// where -1 marks a day still waiting for its forcing threshold.
bool HasDynamicStart(LanduseMethod m) {
  return m == LanduseMethod::kDynamicPhenology1 || m == LanduseMethod::kDynamicPhenology2 ||
         m == LanduseMethod::kDynamicPhenology4;
}

// The layer number follows the base name without a separator, so layer 2 of root_depth is
// "root_depth2"; a grid from the control file is adopted only under exactly this name.
std::string LayerName(const char* base, int k) { return std::string(base) + std::to_string(k); }

}  // namespace

namespace {
// The limits of the per-layer parameters, at set-up and at every day end.
void LimitVegetationValues(double& root, double& cover, double& lai, double& rsc, double& rsi, double& z0) {
  // The lower bound on the root depth keeps the quotient of new and old depth in
  // DailyVegetationCell positive and finite. A negative value that no table flag overwrote at
  // set-up is raised to its limit as well.
  if (root < 0.01) root = 0.01;
  if (z0 < 0.01) z0 = 0.01;
  if (cover < 0) cover = 0;
  if (cover > 1) cover = 1;
  if (lai < 0) lai = 0;
  if (rsc < 0) rsc = 0;
  if (rsi < 0) rsi = 0;
}
}  // namespace

// Moves water between the root zone (capacity c, relative storage s) and the zone beside it
// (capacity cia, relative storage sia) when the capacity changes. The storages are fractions, so
// water is counted as fraction times capacity, and both sides must be updated together.
void RescaleSoilStorage(double c_old, double c_new, double& s, double& p, double& cia, double& sia) {
  // Written as negated comparisons so that NaN is turned away too; the divisions by c_new below
  // rely on it.
  if (!(c_old > 0) || !(c_new > 0)) return;
  if (c_new > c_old) {
    // The neighbouring zone can supply the whole growth, so the water total is kept. With c 100 to
    // 150, s 0.5, cia 80 and sia 1, s becomes (50 + 50) / 150 = 0.667 and cia 30: 130 units before
    // and after.
    if (cia + c_old >= c_new) {
      s = (s * c_old + (c_new - c_old) * sia) / c_new;
      cia -= c_new - c_old;
    } else {
      // The growth uses up the neighbouring zone and reaches beyond it; the extra capacity counts
      // as full. With c 100 to 150, s 0.5, cia 20 and sia 0.8, the deficits 50 and 4 leave s = 96
      // / 150 = 0.64. It must be computed before cia and sia are reset.
      s = ((s - 1) * c_old + (sia - 1) * cia + c_new) / c_new;
      cia = 0;
      sia = 1;
    }
  } else if (c_new < c_old) {
    // The capacity given up leaves with its share of water, so s itself stays as it is. With c 100
    // to 60, s 0.5, cia 20 and sia 1, sia becomes (20 + 20) / 60 = 0.667 and cia 60. The mixing
    // needs the old cia, hence the order.
    sia = (sia * cia + (c_old - c_new) * s) / (cia + c_old - c_new);
    cia += c_old - c_new;
  }
  // Keeps the absolute deficit (1 - p) * c rather than the content: p 0.8 at capacity 100 is a
  // deficit of 20 and becomes 0.9 at 200. When the capacity shrinks, p can fall below 0.
  p = (p - 1) * c_old / c_new + 1;
}

int defaultini::VegetationFreeSlot() {
  // Each grid takes the lowest free slot: a slot released below the others is reused,
  // and a slot above one that is still taken is never overwritten.
  const int slot = pool_->LowestFreeSlot();
  // Slot 0 means that nothing is free; grids are counted from slot 1, which is also why GridExists
  // can answer 0 for an unknown name.
  if (slot == 0) Fatal(log_, 12, "FATAL: no free grid found in memory (at position ", GridPool::kReportedMax, ")\n");
  return slot;
}

// An adopted grid keeps the values it came with, which is how a saved state enters the run. A new
// one is registered under its name, which also serves as its file name, and only new ones raise
// setup_grid_count_.
void defaultini::MakeOrAdopt(const std::string& name, GridMatrix*& grid, int& slot) {
  if (const int i = GridExists(name); i != 0) {
    grid = (*pool_)[i].data;
    slot = i;
    return;
  }
  const int s = VegetationFreeSlot();
  GridMatrix* g = &KeepGrid(matrix(nrows_, ncols_));
  RegisterGrid(s, name, g, nullptr, 0, name, 0);
  grid = g;
  slot = s;
  ++setup_grid_count_;
}

// Truncates the rank, so with 5 entries a value of 5.9 still gives entry 5 while 6 gives none. A
// result other than null also proves that the same cast is a valid index into v.entry_day, and
// callers depend on that.
LanduseEntry* defaultini::EntryOfRank(double value) const {
  // A value outside the table's ranks 1..n is a cell without land use.
  if (!landuse_table_ || !(value > nodata_)) return nullptr;
  const int n = landuse_table_->Count();
  if (!(value >= 1) || !(value < n + 1.0)) return nullptr;
  return &landuse_table_->entries[static_cast<std::size_t>(static_cast<int>(value))];
}

// TemperatureAVG has to come first, because the moving average takes over the units digit from its
// slot. The slot of the leaf-fall grid is not needed later and is dropped.
void defaultini::SetUpPhenologyGrids() {
  VegetationGrids& v = veg_;
  int slot = 0;
  MakeOrAdopt("TemperatureAVG", v.average, v.average_slot);
  MakeOrAdopt("StartDayOfLeaveFall", v.leaf_fall, slot);
  const std::string name = "TemperatureMOVAVG7";
  if (const int i = GridExists(name); i != 0) {
    GridSlot& s = (*pool_)[i];
    // Layer 0 holds the counter that UpdateDynamicPhenology passes on as below_count, layers 1 to
    // 7 hold the last seven daily means; a smaller stack would be overrun at the first day end.
    if (!s.stack || s.stack->nlayers() < 8 || s.stack->nrows() < nrows_ || s.stack->ncols() < ncols_)
      Fatal(log_, 33, "FATAL: the grid ", name, " given in the control file has no stack of 8 layers, ",
            "which it needs to hold the daily means of the moving average");
    v.moving_average = s.data;
    v.moving_lists = s.stack;
    v.moving_average_slot = i;
    return;
  }
  const int s = VegetationFreeSlot();
  v.owned_stacks.push_back(matrix_3d(nrows_, ncols_, 8));
  v.moving_lists = v.owned_stacks.back().get();
  v.moving_average = &KeepGrid(matrix(nrows_, ncols_));
  RegisterGrid(s, name, v.moving_average, v.moving_lists, 8, name, (*pool_)[v.average_slot].units_digit);
  v.moving_average_slot = s;
  const GridMatrix& zone = *(*pool_)[1].data;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      // The zeros are needed: at a day end all seven layers are summed, also those that no day has
      // filled yet.
      const double value = zone[r][c] == nodata_ ? nodata_ : 0.0;
      (*v.moving_average)[r][c] = value;
      double* q = v.moving_lists->cell(r, c);
      for (int m = 0; m <= 7; ++m) q[m] = value;
    }
  ++setup_grid_count_;
}

// Layer 0 of a cell's list holds a forcing threshold, layers 1 to max_fix_points the days of the
// fix points. The largest number of fix points in the table must therefore be known before the
// first call.
void defaultini::SetUpStartTimes(int k) {
  VegetationGrids& v = veg_;
  const int m_max = v.max_fix_points;
  const std::string name = LayerName("MultipleStartTimes", k);
  if (const int i = GridExists(name); i != 0) {
    // A supplied stack is a saved state; it must hold the whole list of every cell.
    GridSlot& s = (*pool_)[i];
    if (!s.stack || s.stack->nlayers() < m_max + 1 || s.stack->nrows() < nrows_ || s.stack->ncols() < ncols_)
      Fatal(log_, 33, "FATAL: the grid ", name, " given in the control file has no stack of ", m_max + 1,
            " layers, which it needs to hold the fix-point days of every cell");
    v.start_times[static_cast<std::size_t>(k)] = s.stack;
    v.start_times_slot[static_cast<std::size_t>(k)] = i;
    return;
  }
  const int s = VegetationFreeSlot();
  v.owned_stacks.push_back(matrix_3d(nrows_, ncols_, m_max + 1));
  GridStack* lists = v.owned_stacks.back().get();
  RegisterGrid(s, name, nullptr, lists, m_max + 1, name, 3);
  (*pool_)[s].data = &KeepGrid(matrix(nrows_, ncols_));
  v.start_times[static_cast<std::size_t>(k)] = lists;
  v.start_times_slot[static_cast<std::size_t>(k)] = s;
  // WriteEndStack finds its stack through this slot, which is set only for a newly made stack of
  // layer 1.
  if (k == 1) v.start_stack_slot = s;
  ++setup_grid_count_;

  // Day of the year of the start date: the day plus the lengths of the months before it, so 10
  // February gives 10 + 31 = 41.
  int d0 = static_cast<int>(start_.day);
  for (int m = 1; m < start_.month && m <= 12; ++m) d0 += month_lengths_[static_cast<std::size_t>(m)];
  const GridMatrix& zone = *(*pool_)[1].data;
  const GridMatrix& ranks = *landuse_layers_[static_cast<std::size_t>(k)];
  const GridMatrix* elevation = (*pool_)[2].data;
  for (int r = 1; r <= nrows_; ++r)
    for (int c = 1; c <= ncols_; ++c) {
      double* q = lists->cell(r, c);
      LanduseEntry* e = zone[r][c] == nodata_ ? nullptr : EntryOfRank(ranks[r][c]);
      if (!e) {
        for (int m = 1; m <= m_max; ++m) q[m] = nodata_;
        continue;
      }
      const int n = e->FixPointCount;
      const bool by_forcing = e->Method == LanduseMethod::kDynamicPhenology3;
      // Days shift with the altitude difference from 400: at altitude 800 and a dependence of
      // 0.025, day 120 becomes 130. The cast cuts towards zero, so a shift below one day has no
      // effect.
      const double altitude = elevation ? (*elevation)[r][c] : 0.0;
      q[0] = 0;
      for (int m = 1; m <= m_max; ++m) {
        const int day = e->GetJulDay(m);
        // The stack is as deep as the longest list in the table; entries with fewer fix points
        // fill the rest with nodata.
        if (m > n)
          q[m] = nodata_;
        else if (by_forcing && e->GetForcingThreshold(m) >= 0 && day > d0)
          q[m] = -1;
        else
          q[m] = day + static_cast<int>((altitude - 400) * e->GetAltDep(m));
        // Later fix points overwrite earlier ones, so the threshold of the last one already passed
        // remains. For days 60, 100 and 140 with thresholds 50, 120 and 200 and a start on day
        // 110, layer 0 ends at 120 and the third day stays -1.
        if (m <= n && by_forcing && day <= d0 && e->GetForcingThreshold(m) > 0) q[0] = e->GetForcingThreshold(m);
      }
    }
}

// Negative values count as not set and receive the start values of the entry; values from 0
// upwards are taken as a state to continue. Without an entry the four grids get nodata, and
// without dynamic phenology they do not exist, hence the early return.
void defaultini::InitialPhenologyValues(int k, int row, int col, LanduseEntry* e) {
  VegetationGrids& v = veg_;
  if (!v.dynamic) return;
  const auto kk = static_cast<std::size_t>(k);
  double& forcing = (*v.pheno[kForcingSum][kk])[row][col];
  double& start = (*v.pheno[kPhenoStart][kk])[row][col];
  double& chilling = (*v.pheno[kChillingSum][kk])[row][col];
  double& threshold = (*v.pheno[kForcingThreshold][kk])[row][col];
  if (!e) {
    forcing = start = chilling = threshold = nodata_;
    return;
  }
  if (!HasDynamicStart(e->Method)) return;
  if (forcing < 0) forcing = 0;
  if (start < 0) start = e->TStart;
  // A chilling sum that is already there means the count has begun. The flag belongs to the entry
  // and not to the cell, so one such cell clears it for all cells of that land use.
  if (chilling < 0)
    chilling = 0;
  else
    e->DynamicStartPending = false;
  if (threshold < 0) threshold = e->FStar;
}

// Works in a fixed order: scan the table for the phenology methods in use, size the pointer
// arrays, make the table-wide grids, then fill and write layer by layer. An early return leaves
// v.layer unassigned.
void defaultini::generateMultiLayerParameterGrids(int layers) {
  LogEntry(log_, "1");
  if (landuse_layers_.empty() || !landuse_table_) return;
  VegetationGrids& v = veg_;
  // Layers count from 1 and element 0 stays null; UpdateVegetationParameters derives the number of
  // layers as this size minus 1.
  const auto l1 = static_cast<std::size_t>(layers) + 1;
  for (int g = 0; g < kVegetationLayerGrids; ++g) {
    v.layer[static_cast<std::size_t>(g)].assign(l1, nullptr);
    v.layer_slot[static_cast<std::size_t>(g)].assign(l1, 0);
  }
  std::vector<LanduseEntry>& entries = landuse_table_->entries;
  const int n = landuse_table_->Count();
  // One day number per entry, worked out once per date and then looked up by rank, instead of
  // again in every cell.
  v.entry_day.assign(static_cast<std::size_t>(n) + 1, 0);

  // Dynamic phenology: which entries need it, and the dynamic start of the start date.
  const int day0 = static_cast<int>(start_.day), month0 = static_cast<int>(start_.month),
            year0 = static_cast<int>(start_.year);
  for (int i = 1; i <= n; ++i) {
    LanduseEntry& e = entries[static_cast<std::size_t>(i)];
    if (e.FixPointCount > v.max_fix_points) v.max_fix_points = e.FixPointCount;
    v.dynamic = v.dynamic || IsDynamic(e.Method);
    v.multiple = v.multiple || e.Method == LanduseMethod::kDynamicPhenology3 ||
                 e.Method == LanduseMethod::kDynamicPhenology4;
    if (HasDynamicStart(e.Method)) e.ResetDynamicStart(day0, month0, year0);
  }
  if (v.dynamic)
    for (int g = 0; g < kPhenologyLayerGrids; ++g) {
      v.pheno[static_cast<std::size_t>(g)].assign(l1, nullptr);
      v.pheno_slot[static_cast<std::size_t>(g)].assign(l1, 0);
    }
  if (v.multiple) {
    v.start_times.assign(l1, nullptr);
    v.start_times_slot.assign(l1, 0);
  }

  if (GridExists("albedo") < 1)
    Fatal(log_, 12,
          "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
          "variable grid (there, it can be created automatically)");
  v.albedo = (*pool_)[GridExists("albedo")].data;
  // The returned slot is not used; the call only stops the run when the pool is already full.
  VegetationFreeSlot();
  MakeOrAdopt("SurfaceEvaporationResistance", v.rs_evaporation, v.rs_evaporation_slot);
  if (v.dynamic) SetUpPhenologyGrids();

  const GridMatrix& zone = *(*pool_)[1].data;
  const GridMatrix* elevation = (*pool_)[2].data;
  for (int i = 1; i <= n; ++i) v.entry_day[static_cast<std::size_t>(i)] = entries[static_cast<std::size_t>(i)].JulianDayOf(day0, month0, year0);

  for (int k = 1; k <= layers; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    for (int g = 0; g < kVegetationLayerGrids; ++g)
      MakeOrAdopt(LayerName(kLayerGridNames[g], k), v.layer[static_cast<std::size_t>(g)][kk],
                  v.layer_slot[static_cast<std::size_t>(g)][kk]);
    if (v.dynamic) {
      for (int g = 0; g < kPhenologyLayerGrids; ++g)
        MakeOrAdopt(LayerName(kPhenologyGridNames[g], k), v.pheno[static_cast<std::size_t>(g)][kk],
                    v.pheno_slot[static_cast<std::size_t>(g)][kk]);
      if (v.multiple) SetUpStartTimes(k);
      // The entries receive the base addresses of the per-layer arrays. Elements above layer 1 are
      // still null here and are filled by later passes of the loop, so these vectors must not be
      // resized or reassigned afterwards.
      if (k == 1)
        for (int i = 1; i <= n; ++i) {
          LanduseEntry& e = entries[static_cast<std::size_t>(i)];
          if (!IsDynamic(e.Method)) continue;
          e.SetMultipleStartTimes(v.multiple ? v.start_times.data() : nullptr, v.max_fix_points);
          e.SetPheno_start(v.pheno[kPhenoStart].data());
          e.SetFStar_ForcingThreshold(v.pheno[kForcingThreshold].data());
          e.SetSumOfForcingUnits(v.pheno[kForcingSum].data());
        }
    }

    GridMatrix& root = *v.layer[kRootDepth][kk];
    GridMatrix& cover = *v.layer[kVegetationCover][kk];
    GridMatrix& lai = *v.layer[kLeafAreaIndex][kk];
    GridMatrix& rsc = *v.layer[kCanopyResistance][kk];
    GridMatrix& rsi = *v.layer[kInterceptionResistance][kk];
    GridMatrix& z0 = *v.layer[kRoughnessLength][kk];
    GridMatrix& vstart = *v.layer[kVegetationStart][kk];
    GridMatrix& vstop = *v.layer[kVegetationStop][kk];
    GridMatrix& vdur = *v.layer[kVegetationDuration][kk];
    const GridMatrix& ranks = *landuse_layers_[kk];
    for (int r = 1; r <= nrows_; ++r) {
      const double* zr = zone[r];
      const double* rank = ranks[r];
      for (int c = 1; c <= ncols_; ++c) {
        const bool inside = zr[c] > nodata_;
        LanduseEntry* e = inside ? EntryOfRank(rank[c]) : nullptr;
        if (!e) {
          for (int g = 0; g < kVegetationLayerGrids; ++g) (*v.layer[static_cast<std::size_t>(g)][kk])[r][c] = nodata_;
          if (k == 1) (*v.rs_evaporation)[r][c] = nodata_;
          // Outside the model area the albedo grid keeps the values it was read with; only cells
          // inside without land use are set to nodata.
          if (k == 1 && inside) (*v.albedo)[r][c] = nodata_;
          InitialPhenologyValues(k, r, c, nullptr);
          continue;
        }
        InitialPhenologyValues(k, r, c, e);
        const CellAt at{r, c, elevation ? (*elevation)[r][c] : 0.0};
        const int d0 = v.entry_day[static_cast<std::size_t>(static_cast<int>(rank[c]))];
        // Only parameters flagged in the table entry are evaluated here. The others keep what
        // their grid already holds, subject to the limits below; at day ends the flags are not
        // consulted.
        const int flags = e->ParameterFlags;
        CorrectedDaysScope once_per_cell;
        if (flags & kFlagRootDepth) root[r][c] = e->GetRootDepth(log_, d0, k, at);
        if (flags & kFlagLai) lai[r][c] = e->GetLAI(log_, d0, k, at);
        if (flags & kFlagVcf) cover[r][c] = e->GetVegetationCoverage(log_, d0, k, at);
        if (flags & kFlagRsc) rsc[r][c] = e->GetRsc(log_, day0, month0, year0, k, at);
        if (flags & kFlagRsi) rsi[r][c] = e->GetRsInterception(log_, day0, month0, year0, k, at);
        if (flags & kFlagZ0) z0[r][c] = e->GetRoughnessLength(log_, d0, k, at);
        // A positive start day from an adopted grid survives. The stop day is set to -1, meaning
        // not known yet, and DailyVegetationCell looks it up at the first day end.
        if (vstart[r][c] <= 0) vstart[r][c] = e->GetVegetationPeriodDay(log_, d0, k, at);
        vdur[r][c] = 0;
        vstop[r][c] = -1;
        // Albedo and evaporation resistance exist once per cell, not per layer, and are taken from
        // the land use of layer 1.
        if (k == 1) {
          double& rse = (*v.rs_evaporation)[r][c];
          if (flags & kFlagRse) rse = e->GetRsEvaporation(log_, day0, month0, year0, 1, at);
          if (flags & kFlagAlbedo) (*v.albedo)[r][c] = e->GetAlbedoForDate(log_, day0, month0, year0, 1, at);
          if (rse < 0) rse = 0;
        }
        LimitVegetationValues(root[r][c], cover[r][c], lai[r][c], rsc[r][c], rsi[r][c], z0[r][c]);
      }
    }

    auto write = [&](int slot) {
      GridSlot& s = (*pool_)[slot];
      WriteGridFile(s.file_name, *s.data, write_ascii_, write_double_);
    };
    for (int g : {kRootDepth, kVegetationCover, kLeafAreaIndex, kCanopyResistance, kInterceptionResistance})
      write(v.layer_slot[static_cast<std::size_t>(g)][kk]);
    if (v.multiple && v.start_times_slot[kk] > 0) {
      GridSlot& s = (*pool_)[v.start_times_slot[kk]];
      const std::string name = s.file_name + "_Start";
      if (name.size() > kMaxStackName)
        Fatal(log_, 17, "FATAL: file name longer than 254 characters: ", name.substr(0, kMaxStackName));
      WriteStackFile(name, *s.stack, v.max_fix_points + 1, write_double_);
    }
    if (k == 1) write(v.rs_evaporation_slot);
    write(v.layer_slot[kRoughnessLength][kk]);
  }
}

// Runs in every time step: it adds up the temperature, does the daily work when a day ends, and
// finally counts the steps of the vegetation period, which therefore already sees the start and
// stop days of that day end.
void defaultini::UpdateVegetationParameters(const StepDate& date, int step_minutes, GridMatrix* g1,
                                            GridMatrix* g2, GridMatrix* g3, GridMatrix* g4) {
  VegetationGrids& v = veg_;
  const int have_layers = v.layer[kRootDepth].empty() ? 0 : static_cast<int>(v.layer[kRootDepth].size()) - 1;
  const GridMatrix* zone = pool_ ? (*pool_)[1].data : nullptr;
  const bool phenology = v.dynamic && have_layers > 0 && zone;
  // The cells of the row ranges inside the model area, in row order.
  auto for_cells = [&](auto f) {
    for (int r = 1; r <= nrows_ && r < static_cast<int>(row_range_store_.size()); ++r) {
      const double* z = (*zone)[r];
      const RowSpan span = row_range_store_[static_cast<std::size_t>(r)];
      for (int c = span.first; c <= span.last; ++c)
        if (z[c] > nodata_) f(r, c);
    }
  };

  if (phenology) {
    // The temperature grid is looked up in the first step that needs it; the pointer is then kept,
    // so the grid's data must stay in place for the rest of the run.
    if (!v.temperature) {
      const int t = GridExists("temperature");
      if (t < 1 || t > GridPool::kLastUsable)
        Fatal(log_, 33, "FATAL: could not find grid with label \"", "temperature",
              "\". \nThis grid must be present (either by interpolating ",
              "or by reading or as standard grid) for using dynamic phenology");
      v.temperature = (*pool_)[t].data;
    }
    // Weights each step by its part of the day: with 60 minutes each adds 1/24 of its value, and
    // 24 steps give the daily mean.
    const double share = step_minutes / 1440.0;
    GridMatrix& avg = *v.average;
    const GridMatrix& t = *v.temperature;
    for_cells([&](int r, int c) { avg[r][c] += share * t[r][c]; });
  }

  const int layers = have_layers == 0 ? 0 : std::min(have_layers, multilayer_table_ ? multilayer_table_->LayerCount() : 1);
  // The shift moves the end of the day: with a shift of 1 the step of hour 23 closes it.
  const bool day_end = static_cast<int>(static_cast<double>(date.hour) + time_shift_) == 24;
  if (day_end) {
    LogEntry(log_, "INFO: ", Width(20), "actual parameters", " ", date.day, ".", date.month, ".", date.year, " ",
             date.hour, ". h");
    if (phenology) {
      // Divides by the days really collected, at most 7. On the third day with means 4, 6 and 8
      // the sum 18 gives 6, not 18 / 7.
      v.moving_average_days = std::min(v.moving_average_days + 1, 7);
      const double days = v.moving_average_days;
      GridMatrix& mov = *v.moving_average;
      const GridMatrix& avg = *v.average;
      for_cells([&](int r, int c) {
        double* q = v.moving_lists->cell(r, c);
        // Runs from the oldest day down, otherwise one value would be copied through all layers.
        // Layer 0 is left out because it is the counter.
        for (int m = 7; m >= 2; --m) q[m] = q[m - 1];
        q[1] = avg[r][c];
        double sum = 0;
        for (int m = 1; m <= 7; ++m) sum += q[m];
        mov[r][c] = sum / days;
      });
      WriteOutputGrid(v.moving_average_slot, true);
    }
    // The parameters change only when the caller passes all four soil grids; the temperature
    // averages go on without them.
    if (have_layers > 0 && g1 && g2 && g3 && g4) {
      v.current = date;
      // The relative root-zone storage and the capacity it refers to.
      GridMatrix& storage = *(*pool_)[GridIndex("soil_storage")].data;
      GridMatrix& capacity = *(*pool_)[GridIndex("available_soil_moisture")].data;
      std::vector<LanduseEntry>& entries = landuse_table_->entries;
      const int day = static_cast<int>(date.day), month = static_cast<int>(date.month),
                year = static_cast<int>(date.year);
      for (std::size_t i = 1; i < entries.size() && i < v.entry_day.size(); ++i)
        v.entry_day[i] = entries[i].JulianDayOf(day, month, year);
      // Phenology comes before the cell pass so that the parameters of the day are read with the
      // start days just updated.
      if (v.dynamic) {
        int d = day;
        for (int m = 1; m < month && m <= 12; ++m) d += month_lengths_[static_cast<std::size_t>(m)];
        UpdateDynamicPhenology(d, layers);
      }
      for_cells([&](int r, int c) { DailyVegetationCell(r, c, layers, date, capacity, storage, g1, g2, g3, g4); });
    }
    // The sum may be cleared only now, since both the moving average and UpdateDynamicPhenology
    // read it as the mean of the finished day.
    if (phenology) {
      GridMatrix& avg = *v.average;
      for_cells([&](int r, int c) { avg[r][c] = 0; });
    }
  }

  // The table-wide days on which the vegetation-period values are reset and written.
  if (landuse_table_ && !landuse_table_->entries.empty() && v.current.day > 0) {
    LanduseEntry& e0 = landuse_table_->entries[0];
    const int e = e0.JulianDayOf(static_cast<int>(v.current.day), static_cast<int>(v.current.month),
                                 static_cast<int>(v.current.year));
    // Entry 0 carries the days that hold for the whole table. v.current keeps the date of the last
    // day end with soil grids, so the comparison stays true in the steps that follow until the
    // next one.
    const bool reset = e == e0.JDVegetationResetForBalance, write = e == e0.JDVegetationWriteForBalance;
    if (reset || write)
      for (int i = 1; i <= GridPool::kLastUsable && !(*pool_)[i].variable_name.empty(); ++i) {
        if (reset) (*pool_)[i].reset_vegetation_period = 1;
        if (write) (*pool_)[i].write_vegetation_period = 1;
      }
  }

  // The steps inside each cell's vegetation period.
  if (have_layers > 0 && zone) {
    for (int r = 1; r <= nrows_ && r < static_cast<int>(row_range_store_.size()); ++r) {
      const double* z = (*zone)[r];
      const RowSpan span = row_range_store_[static_cast<std::size_t>(r)];
      // Counts time steps, not days: with hourly steps ten days add 240. Counting needs a start
      // day and ends once a stop day above 0 is set.
      for (int k = 1; k <= layers; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const double* vstart = (*v.layer[kVegetationStart][kk])[r];
        const double* vstop = (*v.layer[kVegetationStop][kk])[r];
        double* vdur = (*v.layer[kVegetationDuration][kk])[r];
        for (int c = span.first; c <= span.last; ++c) {
          if (!(z[c] > nodata_))
            vdur[c] = nodata_;
          else if (vstart[c] >= 0 && vstop[c] <= 0)
            vdur[c] += 1;
        }
      }
    }
  }
}

void defaultini::DailyVegetationCell(int r, int c, int layers, const StepDate& date, GridMatrix& capacity,
                                     GridMatrix& storage, GridMatrix* g1, GridMatrix* g2, GridMatrix* g3,
                                     GridMatrix* g4) {
  VegetationGrids& v = veg_;
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month),
            year = static_cast<int>(date.year);
  const CellAt at{r, c, (*pool_)[2].data ? (*(*pool_)[2].data)[r][c] : 0.0};
  const double rank1 = (*landuse_layers_[1])[r][c];
  if (LanduseEntry* e1 = EntryOfRank(rank1)) {
    const int d = v.entry_day[static_cast<std::size_t>(static_cast<int>(rank1))];
    (*v.albedo)[r][c] = e1->GetAlbedo(log_, d, 1, at);
    (*v.rs_evaporation)[r][c] = e1->GetRsEvaporation(log_, day, month, year, 1, at);
  } else {
    (*v.albedo)[r][c] = nodata_;
    (*v.rs_evaporation)[r][c] = nodata_;
  }

  // Takes the deepest root of the previous evaluation and its layer kmax before the loop
  // overwrites the depths. The new depth of that same layer then gives the ratio for the soil
  // capacity.
  double deepest = (*v.layer[kRootDepth][1])[r][c];
  int kmax = 1;
  for (int k = 1; k <= layers; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const double rank = (*landuse_layers_[kk])[r][c];
    LanduseEntry* e = EntryOfRank(rank);
    if (!e) {
      for (int g = 0; g < kVegetationLayerGrids; ++g)
        if (g != kVegetationDuration) (*v.layer[static_cast<std::size_t>(g)][kk])[r][c] = nodata_;
      continue;
    }
    double& root = (*v.layer[kRootDepth][kk])[r][c];
    // Must stay ahead of the GetRootDepth call: root refers to the grid cell itself and still
    // holds the old depth here.
    if (root > deepest) {
      deepest = root;
      kmax = k;
    }
    const int d = v.entry_day[static_cast<std::size_t>(static_cast<int>(rank))];
    double& lai = (*v.layer[kLeafAreaIndex][kk])[r][c];
    double& cover = (*v.layer[kVegetationCover][kk])[r][c];
    double& rsc = (*v.layer[kCanopyResistance][kk])[r][c];
    double& rsi = (*v.layer[kInterceptionResistance][kk])[r][c];
    double& z0 = (*v.layer[kRoughnessLength][kk])[r][c];
    CorrectedDaysScope once_per_cell;  // the fix-point days are corrected once for all parameters
    root = e->GetRootDepth(log_, d, k, at);
    lai = e->GetLAI(log_, d, k, at);
    cover = e->GetVegetationCoverage(log_, d, k, at);
    rsc = e->GetRsc(log_, day, month, year, k, at);
    rsi = e->GetRsInterception(log_, day, month, year, k, at);
    z0 = e->GetRoughnessLength(log_, d, k, at);
    double& vstart = (*v.layer[kVegetationStart][kk])[r][c];
    double& vstop = (*v.layer[kVegetationStop][kk])[r][c];
    // On the reset day both days go back to -1 and are looked up again just below, so a new period
    // starts on the same day with a duration of 0.
    if (d == e->JDVegetationResetForBalance) {
      vstart = vstop = -1;
      (*v.layer[kVegetationDuration][kk])[r][c] = 0;
    }
    if (vstart < 0) vstart = e->GetVegetationPeriodDay(log_, day, month, year, k, at);
    if (vstop < 0) vstop = e->GetVegetationStopDay(log_, d, k, at);
    LimitVegetationValues(root, cover, lai, rsc, rsi, z0);
  }

  double& s = storage[r][c];
  double& c_old = capacity[r][c];
  const double new_root = (*v.layer[kRootDepth][static_cast<std::size_t>(kmax)])[r][c];
  // A cell without capacity, storage or root zone (nodata, 0) keeps its storages.
  if (c_old > 0 && c_old != nodata_ && s != nodata_ && deepest > 0 && new_root > 0 && new_root != nodata_) {
    // The capacity follows the root depth in proportion: 120 at an old depth of 1.2 becomes 150 at
    // 1.5. c_old refers to the grid and is overwritten only after the rescaling has used the old
    // value.
    const double c_new = c_old * new_root / deepest;
    RescaleSoilStorage(c_old, c_new, s, (*g2)[r][c], (*g3)[r][c], (*g4)[r][c]);
    c_old = c_new;
  }
  (*g1)[r][c] = s;
}

// Expects the mean temperature of the finished day in v.average and the moving average already
// updated, so it belongs in the day-end branch, before the average is cleared.
void defaultini::UpdateDynamicPhenology(int d, int layers) {
  VegetationGrids& v = veg_;
  if (!v.dynamic || !landuse_table_) return;
  std::vector<LanduseEntry>& entries = landuse_table_->entries;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    LanduseEntry& e = entries[i];
    // The flag is cleared for the whole entry on its t0_dorm day, ahead of the cell loop, so all
    // cells of the entry see the same state on that day.
    if ((e.Method == LanduseMethod::kDynamicPhenology2 && d == e.DP2_t0_dorm) ||
        (e.Method == LanduseMethod::kDynamicPhenology4 && d == e.DP4_t0_dorm))
      e.DynamicStartPending = false;
  }
  const GridMatrix& zone = *(*pool_)[1].data;
  const int top = std::min(layers, static_cast<int>(v.pheno[kForcingSum].size()) - 1);
  for (int r = 1; r <= nrows_ && r < static_cast<int>(row_range_store_.size()); ++r) {
    const RowSpan span = row_range_store_[static_cast<std::size_t>(r)];
    for (int c = span.first; c <= span.last; ++c) {
      if (!(zone[r][c] > nodata_)) continue;
      for (int k = 1; k <= top; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const LanduseEntry* e = EntryOfRank((*landuse_layers_[kk])[r][c]);
        if (!e || !IsDynamic(e->Method)) continue;
        double* lists = v.moving_lists->cell(r, c);
        PhenologyCell cell;
        cell.t = (*v.average)[r][c];
        cell.movavg7 = (*v.moving_average)[r][c];
        // Pointers into the grids let the kernel update the state in place. The sums, start day
        // and threshold are separate for each layer, while leaf fall and the counter are shared by
        // the layers of a cell.
        cell.forcing = &(*v.pheno[kForcingSum][kk])[r][c];
        cell.start = &(*v.pheno[kPhenoStart][kk])[r][c];
        cell.chilling = &(*v.pheno[kChillingSum][kk])[r][c];
        cell.threshold = &(*v.pheno[kForcingThreshold][kk])[r][c];
        // Null unless the table has an entry with method 3 or 4, as the stack is made only for
        // these.
        cell.q = v.multiple && v.start_times[kk] ? v.start_times[kk]->cell(r, c) : nullptr;
        cell.leaf_fall = &(*v.leaf_fall)[r][c];
        cell.below_count = &lists[0];
        UpdatePhenologyCell(*e, d, nodata_, v.max_fix_points, cell);
      }
    }
  }
}

// Saves the fix-point days reached at the end of the run beside the "_Start" file written at
// set-up. The slot is cleared afterwards, so a second call writes nothing.
void defaultini::WriteEndStack() {
  VegetationGrids& v = veg_;
  if (v.start_stack_slot > 0 && pool_) {
    GridSlot& s = (*pool_)[v.start_stack_slot];
    const std::string name = s.file_name + "_End";
    if (name.size() > kMaxStackName)
      Fatal(log_, 17, "FATAL: file name longer than 254 characters: ", name.substr(0, kMaxStackName));
    if (s.stack) WriteStackFile(name, *s.stack, s.layer_count, write_double_);
  }
  v.start_stack_slot = 0;
}
