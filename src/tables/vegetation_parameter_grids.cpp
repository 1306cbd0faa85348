#include "tables/vegetation_parameter_grids.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "framework/calendar.h"
#include "framework/cell_loop.h"
#include "framework/model_object.h"
#include "tables/parameter_tables.h"
#include "tables/phenology_kernels.h"

namespace {

const char* const kLayerGridNames[kVegetationLayerGrids] = {"root_depth",
                                                            "vegetation_coverage_degree",
                                                            "leaf_area_index",
                                                            "SurfaceCanopyResistance",
                                                            "SurfaceIntercepResistance",
                                                            "RoughnessLength",
                                                            "VegetationStart",
                                                            "VegetationStop",
                                                            "VegetationDuration"};
const char* const kPhenologyGridNames[kPhenologyLayerGrids] = {"SumOfForcingUnits", "Pheno_start", "SumOfChillingUnits",
                                                               "FStar_ForcingThreshold"};

// The longest name of a start or end stack file.
constexpr std::size_t kMaxStackName = 254;

// What a full pool is reported as while the vegetation grids are made.
constexpr const char* kNoSlot = "FATAL: no free grid found in memory (at position ";

// Bits of LanduseEntry::ParameterFlags.
constexpr int kFlagZ0 = 0x80, kFlagRootDepth = 0x40, kFlagVcf = 0x20, kFlagLai = 0x10, kFlagRsi = 0x08, kFlagRsc = 0x04,
              kFlagRse = 0x02, kFlagAlbedo = 0x01;

bool IsDynamic(LanduseMethod m) {
  return m == LanduseMethod::kDynamicPhenology1 || m == LanduseMethod::kDynamicPhenology2 ||
         m == LanduseMethod::kDynamicPhenology3 || m == LanduseMethod::kDynamicPhenology4;
}

// An entry whose values depend on the day alone: its method moves no fix point by the
// weather or by the cell, and none of its fix points moves with the altitude (the shift
// of a finite altitude is then 0). Its values are evaluated once a day and taken by every
// cell of its land use.
bool SameInEveryCell(const LanduseEntry& e) {
  if (e.Method != LanduseMethod::kOneLine && e.Method != LanduseMethod::kVariableDayCount) return false;
  for (int k = 1; k <= e.FixPointCount; ++k)
    if (e.GetAltDep(k) != 0) return false;
  return true;
}

std::string LayerName(const char* base, int k) { return std::string(base) + std::to_string(k); }

// The limits of the per-layer parameters, at set-up and at every day end.
void LimitVegetationValues(double& root, double& cover, double& lai, double& rsc, double& rsi, double& z0) {
  if (root < 0.01) root = 0.01;
  if (z0 < 0.01) z0 = 0.01;
  if (cover < 0) cover = 0;
  if (cover > 1) cover = 1;
  if (lai < 0) lai = 0;
  if (rsc < 0) rsc = 0;
  if (rsi < 0) rsi = 0;
}

// The entry of a land-use rank; a value outside the table's ranks 1..n is a cell without land use.
LanduseEntry* EntryOfRank(LanduseTable* table, double value, double nodata) {
  if (!table || !(value > nodata)) return nullptr;
  const int n = table->Count();
  if (!(value >= 1) || !(value < n + 1.0)) return nullptr;
  return &table->entries[static_cast<std::size_t>(static_cast<int>(value))];
}

// Day of the year of a date, counted in the date's own year: a day of a common year is
// the same day whatever year the run ends in.
int DayOfYearOfDate(std::int64_t day, std::int64_t month, std::int64_t year) {
  return static_cast<int>(model_calendar::DayOfYear(static_cast<int>(day), static_cast<int>(month), year));
}

// The values of an entry at the start date in one cell and layer.
struct StartValues {
  double root = 0, lai = 0, cover = 0, rsc = 0, rsi = 0, z0 = 0, start = 0, rse = 0, albedo = 0;
};

// The parameters of the entry's flags in the order the cell takes them, each only while
// none has failed; the period's start day when asked; layer 1 also the soil-evaporation
// resistance and the albedo.
void EvaluateStartValues(const LanduseEntry& e, int d0, int k, const CellAt& at, const StepDate& date, bool start,
                         EvaluationStatus& status, StartValues& v) {
  const int day0 = static_cast<int>(date.day), month0 = static_cast<int>(date.month),
            year0 = static_cast<int>(date.year);
  const int flags = e.ParameterFlags;
  CorrectedDaysScope once_per_cell;
  if (flags & kFlagRootDepth) v.root = e.GetRootDepth(status, d0, k, at);
  if (!status.failed() && (flags & kFlagLai)) v.lai = e.GetLAI(status, d0, k, at);
  if (!status.failed() && (flags & kFlagVcf)) v.cover = e.GetVegetationCoverage(status, d0, k, at);
  if (!status.failed() && (flags & kFlagRsc)) v.rsc = e.GetRsc(status, day0, month0, year0, k, at);
  if (!status.failed() && (flags & kFlagRsi)) v.rsi = e.GetRsInterception(status, day0, month0, year0, k, at);
  if (!status.failed() && (flags & kFlagZ0)) v.z0 = e.GetRoughnessLength(status, d0, k, at);
  if (!status.failed() && start) v.start = e.GetVegetationPeriodDay(status, d0, k, at);
  if (k == 1 && !status.failed()) {
    if (flags & kFlagRse) v.rse = e.GetRsEvaporation(status, day0, month0, year0, 1, at);
    if (!status.failed() && (flags & kFlagAlbedo)) v.albedo = e.GetAlbedoForDate(status, day0, month0, year0, 1, at);
  }
}

// An entry whose values in a cell follow from its fix-point days as the cell's altitude
// moves them, and from nothing else of the cell: no dynamic start, no per-cell days.
bool AltitudeAlone(const LanduseEntry& e) {
  return e.Method == LanduseMethod::kOneLine || e.Method == LanduseMethod::kVariableDayCount;
}

// One thread's start values of the last few (entry, altitude shifts) it evaluated; `key`
// holds the shifts of the cell being looked up. The corrected days of an entry whose
// days move with the altitude alone, and whether they can be corrected at all, follow
// from the fix points' shifts (the truncated altitude corrections), so that two cells
// with the same shifts have the same values.
struct StartValueMemo {
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    const LanduseEntry* entry = nullptr;
    std::vector<double> shifts;
    bool has_start = false;  // values.start was evaluated
    StartValues values;
  };
  std::array<Slot, kSlots> slots;
  std::size_t next = 0;
  std::vector<double> key;

  // The shifts of the entry's fix points 1..n at the altitude, from its factors.
  void Shifts(const std::vector<double>& factors, double altitude) {
    key.resize(factors.size());
    for (std::size_t k = 0; k < factors.size(); ++k) key[k] = std::trunc((altitude - 400.0) * factors[k]);
  }
  const StartValues* Find(const LanduseEntry* e, bool need_start) const {
    for (const Slot& s : slots) {
      if (s.entry != e || (need_start && !s.has_start)) continue;
      bool same = true;
      for (std::size_t k = 0; k < key.size() && same; ++k) same = s.shifts[k] == key[k];
      if (same) return &s.values;
    }
    return nullptr;
  }
  const StartValues& Keep(const LanduseEntry* e, const StartValues& v, bool has_start) {
    Slot& s = slots[next];
    next = (next + 1) % kSlots;
    s.entry = e;
    s.has_start = has_start;
    s.shifts = key;
    s.values = v;
    return s.values;
  }
};

}  // namespace

void RescaleSoilStorage(double c_old, double c_new, double& s, double& p, double& cia, double& sia) {
  if (!(c_old > 0) || !(c_new > 0)) return;
  if (c_new > c_old) {
    if (cia + c_old >= c_new) {
      s = (s * c_old + (c_new - c_old) * sia) / c_new;
      cia -= c_new - c_old;
    } else {
      s = ((s - 1) * c_old + (sia - 1) * cia + c_new) / c_new;
      cia = 0;
      sia = 1;
    }
  } else if (c_new < c_old) {
    sia = (sia * cia + (c_old - c_new) * s) / (cia + c_old - c_new);
    cia += c_old - c_new;
  }
  p = (p - 1) * c_old / c_new + 1;
}

VegetationGridHost::VegetationGridHost(modelobject& host) : host_(&host), geometry_(&host.Context().geometry) {}
DiagnosticLog& VegetationGridHost::log() const { return host_->log(); }
int VegetationGridHost::GridExists(const std::string& name) const { return host_->GridExists(name); }
GridSlot& VegetationGridHost::Slot(int slot) const { return host_->Grids().DefineSlot(slot); }
bool VegetationGridHost::HasPool() const { return host_->Context().pool != nullptr; }
GridMatrix* VegetationGridHost::OptionalGrid(const std::string& name) const {
  return host_->Grids().OptionalGrid(name);
}
GridMatrix& VegetationGridHost::RequireGrid(const std::string& name) const { return host_->Grids().RequireGrid(name); }
const GridMatrix& VegetationGridHost::ZoneGrid() const { return host_->Grids().ZoneGrid(); }
const GridMatrix* VegetationGridHost::OptionalZoneGrid() const { return host_->Grids().OptionalZoneGrid(); }
const GridMatrix* VegetationGridHost::OptionalElevationModel() const { return host_->Grids().OptionalElevationModel(); }
void VegetationGridHost::RefuseFullPool() const {
  if (host_->Grids().FreeSlotCount() == 0) Fatal(log(), ExitCode::kNoFreeGrid, kNoSlot, GridPool::kReportedMax, ")\n");
}
std::unique_ptr<GridStack> VegetationGridHost::NewStack(int layers) const {
  return host_->matrix_3d(geometry_->nrows, geometry_->ncols, layers);
}
ProvidedGrid VegetationGridHost::Provide(const std::string& name, bool over_spans) const {
  ProvideRule rule;
  rule.no_slot_text = kNoSlot;
  rule.no_slot_tail = ")\n";
  rule.over_spans = over_spans;
  return host_->Grids().Provide(GridOutput{name, name, 0}, rule);
}
ProvidedGrid VegetationGridHost::ProvideStack(const std::string& name, GridStack& stack, int writecode) const {
  ProvideRule rule;
  rule.no_slot_text = kNoSlot;
  rule.no_slot_tail = ")\n";
  return host_->Grids().ProvideStack(GridOutput{name, name, writecode},
                                     host_->matrix(geometry_->nrows, geometry_->ncols), stack, rule);
}
void VegetationGridHost::WriteGridFile(const std::string& name, GridMatrix& grid) const {
  host_->WriteGridFile(name, grid, host_->Context().write_ascii, host_->Context().write_double);
}
void VegetationGridHost::WriteGridFiles(const std::vector<std::pair<std::string, GridMatrix*>>& grids) const {
  host_->Files().WriteGridFiles(grids, host_->Context().write_ascii, host_->Context().write_double);
}
void VegetationGridHost::WriteStackFile(const std::string& name, GridStack& stack, int layers) const {
  host_->WriteStackFile(name, stack, layers, host_->Context().write_double);
}
void VegetationGridHost::WriteOutputGrid(int slot) const { host_->WriteOutputGrid(slot, true); }

void VegetationParameterGrids::Reset() { *this = VegetationParameterGrids(host_); }

void VegetationParameterGrids::MakeOrAdopt(const std::string& name, GridMatrix*& grid, int& slot,
                                           const VegetationInputs& in, bool over_spans) {
  const VegetationGridHost& h = host_;
  if ((grid = h.OptionalGrid(name))) {
    slot = h.GridExists(name);
    return;
  }
  // Each grid takes the lowest free slot: a slot released below the others is reused,
  // and a slot above one that is still taken is never overwritten.
  const ProvidedGrid made = h.Provide(name, over_spans);
  grid = made.grid;
  slot = made.slot;
  ++*in.setup_grid_count;
}

void VegetationParameterGrids::SetUpPhenologyGrids(const VegetationInputs& in) {
  const VegetationGridHost& h = host_;
  MakeOrAdopt("TemperatureAVG", average_, average_slot_, in);
  MakeOrAdopt("StartDayOfLeaveFall", leaf_fall_, leaf_fall_slot_, in);
  const std::string name = "TemperatureMOVAVG7";
  if (const int i = h.GridExists(name); i != 0) {
    GridSlot& s = h.Slot(i);
    if (!s.stack || s.stack->nlayers() < 8 || s.stack->nrows() < h.Geometry().nrows ||
        s.stack->ncols() < h.Geometry().ncols)
      Fatal(h.log(), ExitCode::kGridNotInMemory, "FATAL: the grid ", name,
            " given in the control file has no stack of 8 layers, ",
            "which it needs to hold the daily means of the moving average");
    moving_average_ = s.data;
    moving_lists_ = s.stack;
    moving_average_slot_ = i;
    return;
  }
  h.RefuseFullPool();
  owned_stacks_.push_back(h.NewStack(8));
  moving_lists_ = owned_stacks_.back().get();
  const ProvidedGrid made = h.ProvideStack(name, *moving_lists_, h.Slot(average_slot_).units_digit);
  moving_average_ = made.grid;
  moving_average_slot_ = made.slot;
  const GridMatrix& zone = h.ZoneGrid();
  const double nodata = h.Geometry().nodata;
  ErrorLatch latch;
  ForEveryRowParallel(h.log(), h.Geometry().nrows, h.Geometry().ncols, latch, [&](int r) {
    for (int c = 1; c <= h.Geometry().ncols; ++c) {
      const double value = zone[r][c] == nodata ? nodata : 0.0;
      (*moving_average_)[r][c] = value;
      double* q = moving_lists_->cell(r, c);
      for (int m = 0; m <= 7; ++m) q[m] = value;
    }
  });
  ++*in.setup_grid_count;
}

void VegetationParameterGrids::SetUpStartTimes(int k, const VegetationInputs& in) {
  const VegetationGridHost& h = host_;
  const int m_max = max_fix_points_;
  const std::string name = LayerName("MultipleStartTimes", k);
  if (const int i = h.GridExists(name); i != 0) {
    // A supplied stack is a saved state; it must hold the whole list of every cell.
    GridSlot& s = h.Slot(i);
    if (!s.stack || s.stack->nlayers() < m_max + 1 || s.stack->nrows() < h.Geometry().nrows ||
        s.stack->ncols() < h.Geometry().ncols)
      Fatal(h.log(), ExitCode::kGridNotInMemory, "FATAL: the grid ", name,
            " given in the control file has no stack of ", m_max + 1,
            " layers, which it needs to hold the fix-point days of every cell");
    start_times_[static_cast<std::size_t>(k)] = s.stack;
    start_times_slot_[static_cast<std::size_t>(k)] = i;
    return;
  }
  h.RefuseFullPool();
  owned_stacks_.push_back(h.NewStack(m_max + 1));
  GridStack* lists = owned_stacks_.back().get();
  const int s = h.ProvideStack(name, *lists, 3).slot;
  start_times_[static_cast<std::size_t>(k)] = lists;
  start_times_slot_[static_cast<std::size_t>(k)] = s;
  if (k == 1) start_stack_slot_ = s;
  ++*in.setup_grid_count;
  FillStartTimes(k, in, *lists);
}

// The fix-point days of every cell of layer k at the start date: the table days moved
// by the altitude, -1 for a forcing-driven fix point still ahead, nodata past the
// entry's own fix points; element 0 the forcing threshold already passed.
void VegetationParameterGrids::FillStartTimes(int k, const VegetationInputs& in, GridStack& lists) {
  const VegetationGridHost& h = host_;
  const int m_max = max_fix_points_;
  const double nodata = h.Geometry().nodata;
  const int d0 = DayOfYearOfDate(in.start.day, in.start.month, in.start.year);
  const GridMatrix& zone = h.ZoneGrid();
  const GridMatrix& ranks = *(*in.landuse_layers)[static_cast<std::size_t>(k)];
  const GridMatrix* elevation = h.OptionalElevationModel();
  ErrorLatch latch;
  ForEveryRowParallel(h.log(), h.Geometry().nrows, h.Geometry().ncols, latch, [&](int r) {
    const double* z = zone[r];
    const double* rank = ranks[r];
    const double* alt = elevation ? (*elevation)[r] : nullptr;
    for (int c = 1; c <= h.Geometry().ncols; ++c) {
      double* q = lists.cell(r, c);
      LanduseEntry* e = z[c] == nodata ? nullptr : EntryOfRank(in.landuse_table, rank[c], nodata);
      if (!e) {
        for (int m = 1; m <= m_max; ++m) q[m] = nodata;
        continue;
      }
      const int n = e->FixPointCount;
      const bool by_forcing = e->Method == LanduseMethod::kDynamicPhenology3;
      const double altitude = alt ? alt[c] : 0.0;
      q[0] = 0;
      for (int m = 1; m <= m_max; ++m) {
        const int day = e->GetJulDay(m);
        if (m > n) {
          q[m] = nodata;
        } else if (by_forcing && e->GetForcingThreshold(m) >= 0 && day > d0) {
          q[m] = -1;
        } else {
          // Checked in double first: an altitude or factor far out of range would make
          // the conversion to a whole day undefined.
          const double shift = std::trunc((altitude - 400) * e->GetAltDep(m));
          const double shifted = day + shift;
          if (!(shifted > std::numeric_limits<int>::min() && shifted < std::numeric_limits<int>::max())) {
            latch.Set(r, c, 152,
                      MessageText("FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ", shifted,
                                  " for fix point ", m, " (JD should be between 1 and 366)", "\ncell i=", r, ", j=", c,
                                  ", altitude=", altitude, "m, AltDep=", e->GetAltDep(m)));
            return;
          }
          q[m] = static_cast<int>(shifted);
        }
        if (m <= n && by_forcing && day <= d0 && e->GetForcingThreshold(m) > 0) q[0] = e->GetForcingThreshold(m);
      }
    }
  });
}

void VegetationParameterGrids::Generate(int layers, const VegetationInputs& in) {
  const VegetationGridHost& h = host_;
  DiagnosticLog& log = h.log();
  LogEntry(log, "1");
  if (in.landuse_layers->empty() || !in.landuse_table) return;
  const auto l1 = static_cast<std::size_t>(layers) + 1;
  for (int g = 0; g < kVegetationLayerGrids; ++g) {
    layer_[static_cast<std::size_t>(g)].assign(l1, nullptr);
    layer_slot_[static_cast<std::size_t>(g)].assign(l1, 0);
  }
  std::vector<LanduseEntry>& entries = in.landuse_table->entries;
  const int n = in.landuse_table->Count();
  entry_day_.assign(static_cast<std::size_t>(n) + 1, 0);

  // Dynamic phenology: which entries need it, and the dynamic start of the start date.
  const int day0 = static_cast<int>(in.start.day), month0 = static_cast<int>(in.start.month),
            year0 = static_cast<int>(in.start.year);
  for (int i = 1; i <= n; ++i) {
    LanduseEntry& e = entries[static_cast<std::size_t>(i)];
    if (e.FixPointCount > max_fix_points_) max_fix_points_ = e.FixPointCount;
    dynamic_ = dynamic_ || IsDynamic(e.Method);
    multiple_ =
        multiple_ || e.Method == LanduseMethod::kDynamicPhenology3 || e.Method == LanduseMethod::kDynamicPhenology4;
    if (e.HasDynamicStart()) e.ResetDynamicStart(day0, month0, year0);
  }
  if (dynamic_)
    for (int g = 0; g < kPhenologyLayerGrids; ++g) {
      pheno_[static_cast<std::size_t>(g)].assign(l1, nullptr);
      pheno_slot_[static_cast<std::size_t>(g)].assign(l1, 0);
    }
  if (multiple_) {
    start_times_.assign(l1, nullptr);
    start_times_slot_.assign(l1, 0);
  }

  albedo_ = h.OptionalGrid("albedo");
  if (!albedo_)
    Fatal(log, ExitCode::kNoFreeGrid,
          "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
          "variable grid (there, it can be created automatically)");
  h.RefuseFullPool();
  MakeOrAdopt("SurfaceEvaporationResistance", rs_evaporation_, rs_evaporation_slot_, in);
  if (dynamic_) SetUpPhenologyGrids(in);

  for (int i = 1; i <= n; ++i)
    entry_day_[static_cast<std::size_t>(i)] = entries[static_cast<std::size_t>(i)].JulianDayOf(day0, month0, year0);

  for (int k = 1; k <= layers; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    for (int g = 0; g < kVegetationLayerGrids; ++g)
      MakeOrAdopt(LayerName(kLayerGridNames[g], k), layer_[static_cast<std::size_t>(g)][kk],
                  layer_slot_[static_cast<std::size_t>(g)][kk], in, true);
    if (dynamic_) {
      for (int g = 0; g < kPhenologyLayerGrids; ++g)
        MakeOrAdopt(LayerName(kPhenologyGridNames[g], k), pheno_[static_cast<std::size_t>(g)][kk],
                    pheno_slot_[static_cast<std::size_t>(g)][kk], in);
      if (multiple_) SetUpStartTimes(k, in);
      if (k == 1)
        for (int i = 1; i <= n; ++i) {
          LanduseEntry& e = entries[static_cast<std::size_t>(i)];
          if (!IsDynamic(e.Method)) continue;
          e.SetMultipleStartTimes(multiple_ ? start_times_.data() : nullptr, max_fix_points_);
          e.SetPheno_start(pheno_[kPhenoStart].data());
          e.SetFStar_ForcingThreshold(pheno_[kForcingThreshold].data());
          e.SetSumOfForcingUnits(pheno_[kForcingSum].data());
        }
    }
    StartDateLayer(k, in);

    // The grids at the same time, as one after the other; those before the start-time
    // stack are written before it.
    std::vector<std::pair<std::string, GridMatrix*>> group;
    auto add = [&](int slot) {
      GridSlot& s = h.Slot(slot);
      group.emplace_back(s.file_name, s.data);
    };
    auto write = [&] {
      h.WriteGridFiles(group);
      group.clear();
    };
    for (int g : {kRootDepth, kVegetationCover, kLeafAreaIndex, kCanopyResistance, kInterceptionResistance})
      add(layer_slot_[static_cast<std::size_t>(g)][kk]);
    if (multiple_ && start_times_slot_[kk] > 0) {
      write();
      GridSlot& s = h.Slot(start_times_slot_[kk]);
      const std::string name = s.file_name + "_Start";
      if (name.size() > kMaxStackName)
        Fatal(log, ExitCode::kControlFile,
              "FATAL: file name longer than 254 characters: ", name.substr(0, kMaxStackName));
      h.WriteStackFile(name, *s.stack, max_fix_points_ + 1);
    }
    if (k == 1) add(rs_evaporation_slot_);
    add(layer_slot_[kRoughnessLength][kk]);
    write();
  }
}

// The values of layer k at the start date in every cell of the grid (nodata outside
// the model area and where the land use has no entry).
void VegetationParameterGrids::StartDateLayer(int k, const VegetationInputs& in) {
  const VegetationGridHost& h = host_;
  const auto kk = static_cast<std::size_t>(k);
  const double nodata = h.Geometry().nodata;
  const GridMatrix& zone = h.ZoneGrid();
  const GridMatrix* elevation = h.OptionalElevationModel();
  const GridMatrix& ranks = *(*in.landuse_layers)[kk];
  GridMatrix* grid[kVegetationLayerGrids];
  for (int g = 0; g < kVegetationLayerGrids; ++g) {
    grid[g] = layer_[static_cast<std::size_t>(g)][kk];
    grid[g]->SetOutside(nodata);  // one held over the zone area's spans: nodata beyond them
  }
  GridMatrix* pheno[kPhenologyLayerGrids] = {};
  if (dynamic_)
    for (int g = 0; g < kPhenologyLayerGrids; ++g) pheno[g] = pheno_[static_cast<std::size_t>(g)][kk];
  // Entries whose chilling sum a supplied grid already holds start without a pending
  // dynamic start; marked here, written into the entries after the loop.
  const int n = in.landuse_table->Count();
  std::unique_ptr<std::atomic<bool>[]> started(new std::atomic<bool>[static_cast<std::size_t>(n) + 1]);
  for (int i = 0; i <= n; ++i) started[static_cast<std::size_t>(i)] = false;

  PerThreadScratch<StartValueMemo> memos;
  memos.Reserve(1);
  // The altitude factors of the fix points 1..n of each entry.
  std::vector<std::vector<double>> factors(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) {
    const LanduseEntry& e = in.landuse_table->entries[static_cast<std::size_t>(i)];
    for (int k = 1; k <= e.FixPointCount; ++k) factors[static_cast<std::size_t>(i)].push_back(e.GetAltDep(k));
  }
  ErrorLatch latch;
  ForEveryRowParallel(h.log(), h.Geometry().nrows, h.Geometry().ncols, latch, [&](int r) {
    const double* zr = zone[r];
    const double* rank = ranks[r];
    const double* alt = elevation ? (*elevation)[r] : nullptr;
    double* out[kVegetationLayerGrids];
    RowSpan held[kVegetationLayerGrids];
    for (int g = 0; g < kVegetationLayerGrids; ++g) {
      out[g] = (*grid[g])[r];
      held[g] = grid[g]->HeldSpan(r);
    }
    double* ph[kPhenologyLayerGrids] = {};
    if (dynamic_)
      for (int g = 0; g < kPhenologyLayerGrids; ++g) ph[g] = (*pheno[g])[r];
    double* rse_row = (*rs_evaporation_)[r];
    double* albedo_row = (*albedo_)[r];
    EvaluationStatus status;
    StartValueMemo& row_memo = *memos.Mine();
    for (int c = 1; c <= h.Geometry().ncols; ++c) {
      const bool inside = InDomain(zr, c, nodata);
      LanduseEntry* e = inside ? EntryOfRank(in.landuse_table, rank[c], nodata) : nullptr;
      if (!e) {
        for (int g = 0; g < kVegetationLayerGrids; ++g)
          if (c >= held[g].first && c <= held[g].last) out[g][c] = nodata;
        if (k == 1) rse_row[c] = nodata;
        if (k == 1 && inside) albedo_row[c] = nodata;
        if (dynamic_)
          for (int g = 0; g < kPhenologyLayerGrids; ++g) ph[g][c] = nodata;
        continue;
      }
      if (dynamic_ && e->HasDynamicStart()) {
        if (ph[kForcingSum][c] < 0) ph[kForcingSum][c] = 0;
        if (ph[kPhenoStart][c] < 0) ph[kPhenoStart][c] = e->TStart;
        if (ph[kChillingSum][c] < 0)
          ph[kChillingSum][c] = 0;
        else
          started[static_cast<std::size_t>(e - in.landuse_table->entries.data())] = true;
        if (ph[kForcingThreshold][c] < 0) ph[kForcingThreshold][c] = e->FStar;
      }
      const CellAt at{r, c, alt ? alt[c] : 0.0};
      const int d0 = entry_day_[static_cast<std::size_t>(static_cast<int>(rank[c]))];
      const int flags = e->ParameterFlags;
      const bool want_start = out[kVegetationStart][c] <= 0;
      // An entry whose days move with the altitude alone takes the values of an earlier
      // cell with the same shifts; a cell with new shifts is evaluated (and reported when
      // its days cannot be corrected) and kept only when it succeeds.
      StartValues fresh;
      const StartValues* v = &fresh;
      StartValueMemo* memo = nullptr;
      const auto entry = static_cast<std::size_t>(e - in.landuse_table->entries.data());
      if (AltitudeAlone(*e)) {
        memo = &row_memo;
        memo->Shifts(factors[entry], at.altitude);
      }
      if (!memo) {
        EvaluateStartValues(*e, d0, k, at, in.start, want_start, status, fresh);
      } else if (const StartValues* known = memo->Find(e, want_start)) {
        v = known;
      } else {
        // The start day only where the cell asks for it, as without the memo: its
        // evaluation can fail where the other values' cannot.
        EvaluateStartValues(*e, d0, k, at, in.start, want_start, status, fresh);
        if (!status.failed()) v = &memo->Keep(e, fresh, want_start);
      }
      if (status.failed()) {
        latch.Set(r, c, status.code, status.messages);
        return;
      }
      double& root = out[kRootDepth][c];
      double& lai = out[kLeafAreaIndex][c];
      double& cover = out[kVegetationCover][c];
      double& rsc = out[kCanopyResistance][c];
      double& rsi = out[kInterceptionResistance][c];
      double& z0 = out[kRoughnessLength][c];
      if (flags & kFlagRootDepth) root = v->root;
      if (flags & kFlagLai) lai = v->lai;
      if (flags & kFlagVcf) cover = v->cover;
      if (flags & kFlagRsc) rsc = v->rsc;
      if (flags & kFlagRsi) rsi = v->rsi;
      if (flags & kFlagZ0) z0 = v->z0;
      if (want_start) out[kVegetationStart][c] = v->start;
      out[kVegetationDuration][c] = 0;
      out[kVegetationStop][c] = -1;
      if (k == 1) {
        double& rse = rse_row[c];
        if (flags & kFlagRse) rse = v->rse;
        if (flags & kFlagAlbedo) albedo_row[c] = v->albedo;
        if (rse < 0) rse = 0;
      }
      LimitVegetationValues(root, cover, lai, rsc, rsi, z0);
    }
  });
  for (int i = 1; i <= n; ++i)
    if (started[static_cast<std::size_t>(i)])
      in.landuse_table->entries[static_cast<std::size_t>(i)].DynamicStartPending = false;
}

void VegetationParameterGrids::Update(const StepDate& date, int step_minutes, double time_shift,
                                      const VegetationInputs& in, const SoilRescaleGrids& soil) {
  const VegetationGridHost& h = host_;
  DiagnosticLog& log = h.log();
  const int have_layers = layer_[kRootDepth].empty() ? 0 : static_cast<int>(layer_[kRootDepth].size()) - 1;
  const GridMatrix* zone = h.OptionalZoneGrid();
  const bool phenology = dynamic_ && have_layers > 0 && zone;
  const RowRange& rows = *in.rows;
  const double nodata = h.Geometry().nodata;
  // The domain cells of the row ranges, rows in parallel.
  auto for_cells = [&](auto f) {
    ErrorLatch latch;
    ForEachDomainCellParallel(log, rows, *zone, nodata, latch, f);
  };

  if (phenology) {
    if (!temperature_) {
      temperature_ = h.OptionalGrid("temperature");
      if (!temperature_)
        Fatal(log, ExitCode::kGridNotInMemory, "FATAL: could not find grid with label \"", "temperature",
              "\". \nThis grid must be present (either by interpolating ",
              "or by reading or as standard grid) for using dynamic phenology");
    }
    const double share = step_minutes / 1440.0;
    GridMatrix& avg = *average_;
    const GridMatrix& t = *temperature_;
    for_cells([&](int r, int c) { avg[r][c] += share * t[r][c]; });
  }

  const int layers =
      have_layers == 0 ? 0 : std::min(have_layers, in.multilayer_table ? in.multilayer_table->LayerCount() : 1);
  const bool day_end = static_cast<int>(static_cast<double>(date.hour) + time_shift) == 24;
  // A sub-daily run that does not begin at a day end holds from its first step on, as the
  // run continued through its start does, the parameters of the last day end: the day's
  // before its start. The soil storages are those the run starts from, and so is the
  // dynamic phenology, which only a warm start knows as it stood at that day end.
  if (!updated_ && !day_end && step_minutes < 1440 && (!dynamic_ || phenology_read_) && have_layers > 0 &&
      soil.Complete()) {
    StepDate before = date;
    if (--before.day < 1) {
      if (--before.month < 1) {
        before.month = 12;
        --before.year;
      }
      before.day = model_calendar::MonthLength(static_cast<int>(before.month), before.year);
    }
    before.hour = 24;
    DayEndParameters(before, layers, in, soil, false);
  }
  updated_ = true;
  if (day_end) {
    LogEntry(log, "INFO: ", Width(20), "actual parameters", " ", date.day, ".", date.month, ".", date.year, " ",
             date.hour, ". h");
    if (phenology) {
      moving_average_days_ = std::min(moving_average_days_ + 1, 7);
      const double days = moving_average_days_;
      GridMatrix& mov = *moving_average_;
      const GridMatrix& avg = *average_;
      for_cells([&](int r, int c) {
        double* q = moving_lists_->cell(r, c);
        for (int m = 7; m >= 2; --m) q[m] = q[m - 1];
        q[1] = avg[r][c];
        double sum = 0;
        for (int m = 1; m <= 7; ++m) sum += q[m];
        mov[r][c] = sum / days;
      });
      h.WriteOutputGrid(moving_average_slot_);
    }
    if (have_layers > 0 && soil.Complete()) DayEndParameters(date, layers, in, soil);
    if (phenology) {
      GridMatrix& avg = *average_;
      for_cells([&](int r, int c) { avg[r][c] = 0; });
    }
  }

  // The table-wide days on which the vegetation-period values are reset and written.
  if (in.landuse_table && !in.landuse_table->entries.empty() && current_.day > 0) {
    const LanduseEntry& e0 = in.landuse_table->entries[0];
    const int e = e0.JulianDayOf(static_cast<int>(current_.day), static_cast<int>(current_.month),
                                 static_cast<int>(current_.year));
    const bool reset = e == e0.JDVegetationResetForBalance, write = e == e0.JDVegetationWriteForBalance;
    if (reset || write)
      for (int i = 1; i <= GridPool::kLastUsable && !h.Slot(i).variable_name.empty(); ++i) {
        if (reset) h.Slot(i).reset_vegetation_period = 1;
        if (write) h.Slot(i).write_vegetation_period = 1;
      }
  }

  // The steps inside each cell's vegetation period.
  if (have_layers > 0 && zone) {
    ErrorLatch latch;
    ForEachRowParallel(log, rows, h.Geometry().nrows, h.Geometry().ncols, latch, [&](int r, int first, int last) {
      const double* z = (*zone)[r];
      for (int k = 1; k <= layers; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const double* vstart = (*layer_[kVegetationStart][kk])[r];
        const double* vstop = (*layer_[kVegetationStop][kk])[r];
        double* vdur = (*layer_[kVegetationDuration][kk])[r];
        for (int c = first; c <= last; ++c) {
          if (!InDomain(z, c, nodata))
            vdur[c] = nodata;
          else if (vstart[c] >= 0 && vstop[c] <= 0)
            vdur[c] += 1;
        }
      }
    });
  }
}

void VegetationParameterGrids::DayEndParameters(const StepDate& date, int layers, const VegetationInputs& in,
                                                const SoilRescaleGrids& soil, bool rescale) {
  const VegetationGridHost& h = host_;
  DiagnosticLog& log = h.log();
  const GridMatrix* zone = h.OptionalZoneGrid();
  const RowRange& rows = *in.rows;
  const double nodata = h.Geometry().nodata;
  current_ = date;
  // The relative root-zone storage and the capacity it refers to.
  GridMatrix& storage = h.RequireGrid("soil_storage");
  GridMatrix& capacity = h.RequireGrid("available_soil_moisture");
  std::vector<LanduseEntry>& entries = in.landuse_table->entries;
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month), year = static_cast<int>(date.year);
  for (std::size_t i = 1; i < entries.size() && i < entry_day_.size(); ++i)
    entry_day_[i] = entries[i].JulianDayOf(day, month, year);
  if (dynamic_ && rescale) UpdateDynamicPhenology(DayOfYearOfDate(day, month, year), layers, in);
  const GridMatrix* elevation = h.OptionalElevationModel();
  // While permafrost limits the roots of layer 1, the rescaling must see that limited
  // depth: the table's depth would let the capacity grow from day to day.
  thaw_depth_ = h.OptionalGrid("ThawCoeffPermaFrost") ? h.OptionalGrid("PermafrostThawDepth") : nullptr;
  DailyEntryValues(layers, date, in);
  const std::vector<GridMatrix*>& ranks = *in.landuse_layers;
  // Layer 1's rank and root depth are read with no layer as well.
  const int row_layers = std::max(layers, 1);
  ErrorLatch latch;
  ForEachRowParallel(log, rows, h.Geometry().nrows, h.Geometry().ncols, latch, [&](int r, int first, int last) {
    const double* z = (*zone)[r];
    DailyRow row;
    row.row = r;
    row.elevation = elevation ? (*elevation)[r] : nullptr;
    row.thaw = thaw_depth_ ? (*thaw_depth_)[r] : nullptr;
    row.rank.assign(static_cast<std::size_t>(row_layers) + 1, nullptr);
    for (int k = 1; k <= row_layers; ++k)
      row.rank[static_cast<std::size_t>(k)] = (*ranks[static_cast<std::size_t>(k)])[r];
    row.grid.assign(static_cast<std::size_t>(row_layers) + 1, {});
    for (int k = 1; k <= row_layers; ++k)
      for (int g = 0; g < kVegetationLayerGrids; ++g)
        if (k <= layers || g == kRootDepth)
          row.grid[static_cast<std::size_t>(k)][static_cast<std::size_t>(g)] =
              (*layer_[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)])[r];
    row.albedo = (*albedo_)[r];
    row.rs_evaporation = (*rs_evaporation_)[r];
    row.capacity = capacity[r];
    row.storage = storage[r];
    row.storage_old = (*soil.storage_old)[r];
    row.saturated_partition = (*soil.saturated_partition)[r];
    row.inactive_capacity = (*soil.inactive_capacity)[r];
    row.inactive_moisture = (*soil.inactive_moisture)[r];
    row.soil = rescale;
    // Before the first step the snow model's albedo is that of the state the run starts
    // from; without the snow model it is the day's, as a run continued through the start
    // holds it.
    row.albedo_of_day = rescale || !in.snow_albedo;
    row.periods = rescale || !periods_read_;
    EvaluationStatus status;
    for (int c = first; c <= last; ++c) {
      if (!InDomain(z, c, nodata)) continue;
      DailyVegetationCell(row, c, layers, date, in, status);
      if (status.failed()) {
        latch.Set(r, c, status.code, status.messages);
        return;
      }
    }
  });
}

void VegetationParameterGrids::DailyEntryValues(int layers, const StepDate& date, const VegetationInputs& in) {
  const std::size_t n = in.landuse_table ? in.landuse_table->entries.size() : 0;
  entry_values_.assign(n * static_cast<std::size_t>(layers + 1), EntryDay{});
  entry_albedo_.assign(n, EntryAlbedoDay{});
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month), year = static_cast<int>(date.year);
  // Any cell of a finite altitude: the values of such an entry are the same in all.
  const CellAt anywhere{0, 0, 400.0};
  for (std::size_t i = 1; i < n && i < entry_day_.size(); ++i) {
    const LanduseEntry& e = in.landuse_table->entries[i];
    if (!SameInEveryCell(e)) continue;
    const int d = entry_day_[i];
    EvaluationStatus first;
    EntryAlbedoDay& a = entry_albedo_[i];
    a.albedo = e.GetAlbedo(first, d, 1, anywhere);
    if (!first.failed()) a.rs_evaporation = e.GetRsEvaporation(first, day, month, year, 1, anywhere);
    a.same_everywhere = !first.failed();
    for (int k = 1; k <= layers; ++k) {
      EvaluationStatus status;
      EntryDay& v = entry_values_[static_cast<std::size_t>(k) * n + i];
      CorrectedDaysScope once;
      v.root = e.GetRootDepth(status, d, k, anywhere);
      if (!status.failed()) v.lai = e.GetLAI(status, d, k, anywhere);
      if (!status.failed()) v.cover = e.GetVegetationCoverage(status, d, k, anywhere);
      if (!status.failed()) v.rsc = e.GetRsc(status, day, month, year, k, anywhere);
      if (!status.failed()) v.rsi = e.GetRsInterception(status, day, month, year, k, anywhere);
      if (!status.failed()) v.z0 = e.GetRoughnessLength(status, d, k, anywhere);
      if (!status.failed()) v.period_day = e.GetVegetationPeriodDay(status, day, month, year, k, anywhere);
      if (!status.failed()) v.stop_day = e.GetVegetationStopDay(status, d, k, anywhere);
      // A failure is left to the cell, which reports it with its place.
      v.same_everywhere = !status.failed();
    }
  }
}

void VegetationParameterGrids::DailyVegetationCell(const DailyRow& row, int c, int layers, const StepDate& date,
                                                   const VegetationInputs& in, EvaluationStatus& status) {
  const double nodata = host_.Geometry().nodata;
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month), year = static_cast<int>(date.year);
  const int r = row.row;
  const CellAt at{r, c, row.elevation ? row.elevation[c] : 0.0};
  // The day's values of an entry hold in the cells of a finite altitude.
  const bool finite = std::isfinite(at.altitude);
  const std::size_t n = entry_albedo_.size();
  const double rank1 = row.rank[1][c];
  if (LanduseEntry* e1 = EntryOfRank(in.landuse_table, rank1, nodata)) {
    const auto i1 = static_cast<std::size_t>(static_cast<int>(rank1));
    const EntryAlbedoDay& a = entry_albedo_[i1];
    if (a.same_everywhere && finite) {
      if (row.albedo_of_day) row.albedo[c] = a.albedo;
      row.rs_evaporation[c] = a.rs_evaporation;
    } else {
      const int d = entry_day_[i1];
      const double albedo = e1->GetAlbedo(status, d, 1, at);
      if (row.albedo_of_day) row.albedo[c] = albedo;
      if (!status.failed()) row.rs_evaporation[c] = e1->GetRsEvaporation(status, day, month, year, 1, at);
      if (status.failed()) return;
    }
  } else {
    if (row.albedo_of_day) row.albedo[c] = nodata;
    row.rs_evaporation[c] = nodata;
  }

  double deepest = row.grid[1][kRootDepth][c];
  int kmax = 1;
  for (int k = 1; k <= layers; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const std::array<double*, kVegetationLayerGrids>& grid_k = row.grid[kk];
    const double rank = row.rank[kk][c];
    LanduseEntry* e = EntryOfRank(in.landuse_table, rank, nodata);
    if (!e) {
      for (int g = 0; g < kVegetationLayerGrids; ++g)
        if (g != kVegetationDuration) grid_k[g][c] = nodata;
      continue;
    }
    double& root = grid_k[kRootDepth][c];
    if (root > deepest) {
      deepest = root;
      kmax = k;
    }
    const auto i = static_cast<std::size_t>(static_cast<int>(rank));
    const int d = entry_day_[i];
    double& lai = grid_k[kLeafAreaIndex][c];
    double& cover = grid_k[kVegetationCover][c];
    double& rsc = grid_k[kCanopyResistance][c];
    double& rsi = grid_k[kInterceptionResistance][c];
    double& z0 = grid_k[kRoughnessLength][c];
    double& vstart = grid_k[kVegetationStart][c];
    double& vstop = grid_k[kVegetationStop][c];
    const EntryDay& v = entry_values_[kk * n + i];
    if (v.same_everywhere && finite) {
      root = v.root;
      lai = v.lai;
      cover = v.cover;
      rsc = v.rsc;
      rsi = v.rsi;
      z0 = v.z0;
      if (row.periods) {
        if (d == e->JDVegetationResetForBalance) {
          vstart = vstop = -1;
          grid_k[kVegetationDuration][c] = 0;
        }
        if (vstart < 0) vstart = v.period_day;
        if (vstop < 0) vstop = v.stop_day;
      }
    } else {
      CorrectedDaysScope once_per_cell;  // the fix-point days are corrected once for all parameters
      root = e->GetRootDepth(status, d, k, at);
      if (!status.failed()) lai = e->GetLAI(status, d, k, at);
      if (!status.failed()) cover = e->GetVegetationCoverage(status, d, k, at);
      if (!status.failed()) rsc = e->GetRsc(status, day, month, year, k, at);
      if (!status.failed()) rsi = e->GetRsInterception(status, day, month, year, k, at);
      if (!status.failed()) z0 = e->GetRoughnessLength(status, d, k, at);
      if (status.failed()) return;
      if (row.periods) {
        if (d == e->JDVegetationResetForBalance) {
          vstart = vstop = -1;
          grid_k[kVegetationDuration][c] = 0;
        }
        if (vstart < 0) vstart = e->GetVegetationPeriodDay(status, day, month, year, k, at);
        if (!status.failed() && vstop < 0) vstop = e->GetVegetationStopDay(status, d, k, at);
        if (status.failed()) return;
      }
    }
    LimitVegetationValues(root, cover, lai, rsc, rsi, z0);
    if (k == 1 && row.thaw) {
      // The thaw depth keeps the floor of every root depth (0.01 m), so a frozen cell
      // never leaves a root zone of 0 to divide by.
      const double thaw = row.thaw[c];
      if (thaw != nodata) root = std::min(root, std::max(thaw, 0.01));
    }
  }

  if (!row.soil) return;
  double& s = row.storage[c];
  double& c_old = row.capacity[c];
  const double new_root = row.grid[static_cast<std::size_t>(kmax)][kRootDepth][c];
  // A cell without capacity, storage or root zone (nodata, 0) keeps its storages.
  if (c_old > 0 && c_old != nodata && s != nodata && deepest > 0 && new_root > 0 && new_root != nodata) {
    const double c_new = c_old * new_root / deepest;
    RescaleSoilStorage(c_old, c_new, s, row.saturated_partition[c], row.inactive_capacity[c], row.inactive_moisture[c]);
    c_old = c_new;
  }
  row.storage_old[c] = s;
}

void VegetationParameterGrids::UpdateDynamicPhenology(int d, int layers, const VegetationInputs& in) {
  if (!dynamic_ || !in.landuse_table) return;
  const VegetationGridHost& h = host_;
  std::vector<LanduseEntry>& entries = in.landuse_table->entries;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    LanduseEntry& e = entries[i];
    if ((e.Method == LanduseMethod::kDynamicPhenology2 && d == e.DP2_t0_dorm) ||
        (e.Method == LanduseMethod::kDynamicPhenology4 && d == e.DP4_t0_dorm))
      e.DynamicStartPending = false;
  }
  const GridMatrix& zone = h.ZoneGrid();
  const double nodata = h.Geometry().nodata;
  const int top = std::min(layers, static_cast<int>(pheno_[kForcingSum].size()) - 1);
  ErrorLatch latch;
  ForEachDomainCellParallel(h.log(), *in.rows, zone, nodata, latch, [&](int r, int c) {
    for (int k = 1; k <= top; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      const LanduseEntry* e = EntryOfRank(in.landuse_table, (*(*in.landuse_layers)[kk])[r][c], nodata);
      if (!e || !IsDynamic(e->Method)) continue;
      double* lists = moving_lists_->cell(r, c);
      PhenologyCell cell;
      cell.t = (*average_)[r][c];
      cell.movavg7 = (*moving_average_)[r][c];
      cell.forcing = &(*pheno_[kForcingSum][kk])[r][c];
      cell.start = &(*pheno_[kPhenoStart][kk])[r][c];
      cell.chilling = &(*pheno_[kChillingSum][kk])[r][c];
      cell.threshold = &(*pheno_[kForcingThreshold][kk])[r][c];
      cell.q = multiple_ && start_times_[kk] ? start_times_[kk]->cell(r, c) : nullptr;
      cell.leaf_fall = &(*leaf_fall_)[r][c];
      cell.below_count = &lists[0];
      UpdatePhenologyCell(*e, d, nodata, max_fix_points_, cell);
    }
  });
}

void VegetationParameterGrids::WriteEndStack() {
  const VegetationGridHost& h = host_;
  if (start_stack_slot_ > 0 && h.HasPool()) {
    GridSlot& s = h.Slot(start_stack_slot_);
    const std::string name = s.file_name + "_End";
    if (name.size() > kMaxStackName)
      Fatal(h.log(), ExitCode::kControlFile,
            "FATAL: file name longer than 254 characters: ", name.substr(0, kMaxStackName));
    if (s.stack) h.WriteStackFile(name, *s.stack, s.layer_count);
  }
  start_stack_slot_ = 0;
}
