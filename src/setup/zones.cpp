// Zones of the zone grid, regions of the regional superposition and the weight
// grids that blend neighbouring regions over the transition distance.
#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/cell_loop.h"
#include "setup/defltuzr.h"
#include "setup/region_weights.h"
#include "setup/zone_ranking.h"

namespace {

// The part of a file name before its last '.' (the whole name without one).
std::string CutAtLastDot(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Codes are cell values rounded as the ranker is told (see RoundedCode; the set-up's
// rankers truncate). Their range is checked on the value, by the ranking, so that NaN and
// values beyond int range fail it.
inline int CodeOf(double v, CodeRounding rounding) { return static_cast<int>(RoundedCode(v, rounding)); }

}  // namespace

// ---------------------------------------------------------------- zones

void defaultini::RankZones(CodeRounding rounding) {
  const std::string& zone_file = Grids().SlotFileName(ComponentGrids::kZoneGridSlot);
  LogEntry(log_, "ranking zones from ", zone_file, " for ", module_name_);
  const GridMatrix& zone = *zone_grid_;
  row_range_store_ = DomainRowSpans(zone, run_.geometry.nodata);
  const FirstSeenCodes seen = FirstSeenCodesByBlocks(zone, zone, run_.geometry.nodata, 0, kMaxZones);
  if (seen.fault == FirstSeenCodes::Fault::kInvalidCode)
    Fatal(log_, ExitCode::kZoneCode, "FATAL: invalid zone code in ", zone_file, "!\n (codes has to be between 0 and ",
          kMaxZoneCode, ")!");
  if (seen.fault == FirstSeenCodes::Fault::kTooManyCodes)
    Fatal(log_, ExitCode::kTooManyZones, "FATAL: too much zones in ", zone_file, ", (max. ", kMaxZones, ")!");
  std::vector<int> map(kMaxZoneCode + 1, 0);
  ZoneTable table(1);
  int largest = 0;
  for (const double v : seen.values) {
    largest = std::max(largest, CodeOf(v, rounding));
    ZoneRecord rec;
    rec.zonenwert = v;
    table.push_back(rec);
  }
  // Ascending codes; the codes are distinct, so the order is unique.
  std::sort(table.begin() + 1, table.end(), [rounding](const ZoneRecord& a, const ZoneRecord& b) {
    return CodeOf(a.zonenwert, rounding) < CodeOf(b.zonenwert, rounding);
  });
  for (std::size_t m = 1; m < table.size(); ++m)
    map[static_cast<std::size_t>(CodeOf(table[m].zonenwert, rounding))] = static_cast<int>(m);
  map.resize(static_cast<std::size_t>(largest) + 1);

  // Counting uses the same truncation as the ranking, so each cell lands in the zone its
  // code was ranked under.
  const CodeSums sums = SumCodesByBlocks(zone, zone, run_.geometry.nodata, map, static_cast<int>(table.size()) - 1);
  for (std::size_t m = 1; m < table.size(); ++m) {
    const double cells = static_cast<double>(sums.cells[m]);
    table[m].sx = table[m].n = table[m].RelCellSum = cells;
  }
  double total = 0;
  for (std::size_t m = 1; m < table.size(); ++m) total += table[m].n;
  if (table.size() < 2 || total == 0)
    Fatal(log_, ExitCode::kZoneGridNodata, "FATAL: all cells in the zone grid ", zone_file, " are NODATA!");
  for (std::size_t m = 1; m < table.size(); ++m) table[m].rel = table[m].n / total;
  table[0].rel = total * run_.geometry.cellsize * run_.geometry.cellsize / 1000000.0;

  run_.zones.count = static_cast<int>(table.size()) - 1;
  run_.zones.largest_code = largest;
  zone_table_store_ = std::move(table);
  zone_code_map_store_ = std::move(map);
  run_.zones.table = &zone_table_store_;
  run_.zones.code_map = &zone_code_map_store_;
  run_.row_range = &row_range_store_;
}

// ---------------------------------------------------------------- regions

void defaultini::RankRegions(int slot, CodeRounding rounding) {
  const std::string& region_file = Grids().SlotFileName(slot);
  LogEntry(log_, "ranking regions from ", region_file, " for ", module_name_);
  const GridMatrix& zone = *zone_grid_;
  const GridMatrix& region = *Grids().GridInSlot(slot);
  region_limit_ = 30;
  // A domain cell left nodata in the region grid has no region, whatever the nodata value is.
  const FirstSeenCodes seen = FirstSeenCodesByBlocks(zone, region, run_.geometry.nodata, 1, region_limit_);
  if (seen.fault == FirstSeenCodes::Fault::kInvalidCode)
    Fatal(log_, ExitCode::kZoneCode, "FATAL: invalid region code in ", region_file,
          "!\n (codes has to be between 1 and ", kMaxZoneCode, ")!\n");
  if (seen.fault == FirstSeenCodes::Fault::kTooManyCodes)
    Fatal(log_, ExitCode::kTooManyZones, "FATAL: too much zones in ", region_file, ", (max. ", region_limit_, ")!\n");
  std::vector<int> map(kMaxZoneCode + 1, 0);
  std::vector<int> codes(1, 0);
  int largest = 0;
  for (const double v : seen.values) {
    largest = std::max(largest, CodeOf(v, rounding));
    codes.push_back(CodeOf(v, rounding));
  }
  std::sort(codes.begin() + 1, codes.end());
  for (std::size_t m = 1; m < codes.size(); ++m) map[static_cast<std::size_t>(codes[m])] = static_cast<int>(m);
  map.resize(static_cast<std::size_t>(largest) + 1);
  region_count_ = static_cast<int>(codes.size()) - 1;
  largest_region_code_ = largest;

  const CodeSums sums = SumCodesByBlocks(zone, region, run_.geometry.nodata, map, region_count_);
  region_centroids_.assign(codes.size(), RegionCentroid{});
  for (std::size_t m = 1; m < codes.size(); ++m) {
    RegionCentroid& c = region_centroids_[m];
    c.cells = static_cast<double>(sums.cells[m]);
    const double n = c.cells;
    c.row = static_cast<int>(sums.row_sum[m] / static_cast<long long>(n));
    c.col = static_cast<int>(sums.col_sum[m] / static_cast<long long>(n));
    c.mean_row = static_cast<double>(sums.row_sum[m]) / n;
    c.mean_col = static_cast<double>(sums.col_sum[m]) / n;
    c.x = c.mean_col;
    c.y = c.mean_row;
  }
  region_code_map_ = std::move(map);
}

void defaultini::MakeRegionWeightGrids() {
  region_code_map_.clear();
  region_count_ = 0;
  largest_region_code_ = 0;
  region_centroids_.clear();
  for (auto& g : region_grids_) g = nullptr;
  for (auto& s : region_grid_slots_) s = 0;
  const char* no_slot = "FATAL: no free grid found in memory (at position ";

  ProvideRule rule;
  rule.no_slot_text = no_slot;
  rule.no_slot_tail = ")";
  // Every slot below the region grid holds its grid during the set-up, so the search
  // by name finds a given region grid wherever it is.
  region_grids_[0] = Grids().OptionalGrid("regression_regions");
  int rslot = GridExists("regression_regions");
  if (!region_grids_[0]) {
    const ProvidedGrid made = Grids().Provide(
        GridOutput{"regression_regions", CutAtLastDot(Grids().SlotFileName(ComponentGrids::kZoneGridSlot)) + ".$r1", 0},
        rule);
    rslot = made.slot;
    region_grids_[0] = made.grid;
    GridMatrix& g = *made.grid;
    ErrorLatch latch;
    ForEveryRowParallel(log_, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int i) {
      const double* z = (*zone_grid_)[i];
      double* r = g[i];
      for (int j = 1; j <= run_.geometry.ncols; ++j) r[j] = z[j] != run_.geometry.nodata ? 1.0 : run_.geometry.nodata;
    });
  }
  region_slot_ = rslot;
  region_grid_slots_[0] = rslot;

  ControlFile& f = control_file_;
  if (!f.Open(control_path_)) Fatal(log_, ExitCode::kFileMissing, "FATAL: error opening ", control_path_);
  FindSection("[region_transition_distance]", true);
  ReadValue(f, transition_distance_, "transition distance (if or if not using a region grid) ");
  if (!f.IsOpen()) Fatal(log_, ExitCode::kControlFileClose, "FATAL: error closing ", control_path_);
  f.Close();

  RankRegions(rslot);

  const std::string base = CutAtLastDot(Grids().SlotFileName(rslot));
  static const char* const kNames[6] = {"regression_regions",  "regression_weights1", "regression_regions2",
                                        "regression_weights2", "regression_regions3", "regression_weights3"};
  static const char* const kExtensions[6] = {".$r1", ".$w1", ".$r2", ".$w2", ".$r3", ".$w3"};
  const int made = region_count_ > 2 ? 5 : region_count_ > 1 ? 3 : 1;
  std::vector<std::pair<std::string, GridMatrix*>> grids;
  for (int k = 1; k <= made; ++k) {
    // Each grid takes the lowest free slot: normally k, k+1, ..., never one that is taken.
    const ProvidedGrid grid = Grids().Provide(GridOutput{kNames[k], base + kExtensions[k], 0}, rule);
    region_grids_[k] = grid.grid;
    region_grid_slots_[k] = grid.slot;
    grids.emplace_back(base + kExtensions[k], grid.grid);
  }
  setup_grid_count_ += made;

  GenerateRegionWeights();
  // The second and third regions and the weights are made on the zone area's spans alone
  // (0 beyond them), and read there alone: they hold those spans only.
  for (int k = 1; k <= made; ++k) region_grids_[k]->HoldOnlySpans(row_range_store_, 0.0);

  // Written once as current grids (to their file names: slots the set-up takes have no
  // output names of their own), never again during the run.
  Files().WriteGridFiles(grids, run_.write_ascii, run_.write_double);
}

void defaultini::GenerateRegionWeights() {
  LogEntry(log_, "generating region weight grids");
  if (!(transition_distance_ > 0)) transition_distance_ = 0.01;
  // Outside the domain the region grid holds nodata, whatever was given there.
  GridMatrix& region = *region_grids_[0];
  ErrorLatch latch;
  ForEveryRowParallel(log_, run_.geometry.nrows, run_.geometry.ncols, latch, [&](int i) {
    const double* z = (*zone_grid_)[i];
    double* g = region[i];
    for (int j = 1; j <= run_.geometry.ncols; ++j)
      if (!InDomain(z, j, run_.geometry.nodata)) g[j] = run_.geometry.nodata;
  });
  RegionWeightInput in;
  in.zone = zone_grid_;
  in.region = region_grids_[0];
  in.row_range = &row_range_store_;
  in.nodata = run_.geometry.nodata;
  in.regions = region_count_;
  in.r = transition_distance_ / run_.geometry.cellsize;
  RegionWeightOutput out{region_grids_[1], region_grids_[2], region_grids_[3], region_grids_[4], region_grids_[5]};
  ComputeRegionWeights(in, out);
  for (int i = 1; i <= run_.geometry.nrows; ++i) log_ << ".";
  log_ << DiagnosticLog::kEndMarker;
}
