/*
 * Reads the entity blocks of its section at construction and turns each into a cSuperposition,
 * which checks its lists, claims an output grid and opens a zonal statistic. In a time step
 * ComputeSuperposition fills the output grid and WriteOutputs then writes it and adds its cells to
 * the statistic, so they must run in that order. Instances run in block order: a block that takes
 * the output of an earlier block as input sees the values of the same step. Regions are handled by
 * their rank from 1, not by their code, in the weight table and in the cell loop.
 */
#include "meteo/regional_superposition.h"

#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "framework/cell_loop.h"
#include "framework/output_tasks.h"

namespace {
// Longest control-file line of an entity block.
constexpr std::size_t kMaxBlockLine = 1200;
// Weights of a region must sum to 1 within this.
constexpr double kWeightTolerance = 1e-4;
// Indexed by layer from 0; the first layer is required where there are regions, the other two are
// optional.
const char* const kRegionGrids[3] = {"regression_regions", "regression_regions2", "regression_regions3"};
const char* const kWeightGrids[3] = {"regression_weights1", "regression_weights2", "regression_weights3"};
}  // namespace

// ---------------------------------------------------------------------------------------------
// RegionalSuperposition

RegionalSuperposition::RegionalSuperposition(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                                             const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1), statistics_(statistics), statistics_size_(statistics_size) {
  // When switched off, no block is read and instances_ stays empty; the public step methods test
  // the same parameter.
  if (control_parameter_ == 0) return;
  region_code_map_ = c.settings.region_code_map;
  // Without a code map the count is forced to 0, so a positive count implies that there is a map.
  region_count_ = region_code_map_ ? c.settings.region_count : 0;
  ReadEntityBlocks();
  CloseControlFile();
}

RegionalSuperposition::~RegionalSuperposition() = default;

void RegionalSuperposition::ReadEntityBlocks() {
  std::string line, value;
  // -1 stands for unreadable: a missing line, a missing key and a value that is no whole number
  // all end in the same message. A count of 0 is accepted and gives no instances.
  long count = -1;
  if (control_file_.ReadLine(line)) {
    KeyValueBlock::Rules rules = KeyValueBlock::SuperpositionRules();
    rules.equals = KeyValueBlock::Equals::kAnywhereAfter;
    if (KeyValueBlock(line, rules).Value("NumberOfEntities", value) != KeyValueBlock::Lookup::kFound ||
        !superposition::ParseInt(value, count))
      count = -1;
  }
  // The upper limit also keeps the cast to int in range.
  if (count < 0 || count > 1000000)
    Fatal(log_, ExitCode::kSuperpositionSection, "FATAL: could not read \"NumberOfEntities\" keyword in section [",
          module_name_, "]\n\n");
  entity_count_ = static_cast<int>(count);

  for (int n = 1; n <= entity_count_; ++n) {
    std::string block;
    // Lines are gathered up to and including the one with the closing brace. Text behind that
    // brace stays in this block, so the next entity has to begin on a new line.
    while (block.find('}') == std::string::npos) {
      if (!control_file_.ReadLine(line))
        Fatal(log_, ExitCode::kSuperpositionSection, "FATAL: entity ", n, " of section [", module_name_,
              "] ends without its closing \"}\"\n");
      if (line.size() > kMaxBlockLine)
        Fatal(log_, ExitCode::kSuperpositionSection, "FATAL: a line of entity ", n, " of section [", module_name_,
              "] is longer than ", kMaxBlockLine, " characters\n");
      block += line;
      // The line break keeps the last word of one line apart from the first word of the next.
      block += '\n';
    }
    instances_.push_back(std::make_unique<cSuperposition>(*this, block));
  }
}

void RegionalSuperposition::RunTimeStep(const StepDate& date) {
  step_ = date;
  if (control_parameter_ == 0) return;
  // It changes the interpolated grids, whose statistics may wait still.
  OutputTasks::Join();
  for (auto& s : instances_) s->ComputeSuperposition(date);
}

void RegionalSuperposition::WriteOutputs() {
  if (control_parameter_ == 0) return;
  for (auto& s : instances_) s->WriteOutputs();
}

void RegionalSuperposition::FlushStatistics() {
  if (control_parameter_ == 0) return;
  for (auto& s : instances_) s->FlushStatistics();
}

// ReleaseMemory resets the statistics, which ComputeSuperposition and WriteOutputs dereference
// untested, so neither may run after this.
void RegionalSuperposition::DeleteModule() {
  if (control_parameter_ != 0) {
    for (auto& s : instances_) s->ReleaseMemory();
    Grids().ReleaseProvidedGrids();
  }
  modelobject::DeleteModule();
}

// ---------------------------------------------------------------------------------------------
// cSuperposition

cSuperposition::cSuperposition(RegionalSuperposition& parent, const std::string& block)
    : parent_(parent), log_(parent.log()), block_(block, KeyValueBlock::SuperpositionRules()) {
  const std::size_t brace = block.find('{');
  name_ = superposition::InstanceName(block);
  if (brace == std::string::npos || name_.empty()) BlockError("a name before \"{\"");
  // Null when there is no such grid; Computed then applies no process filter.
  mpi_regions_ = parent_.Grids().OptionalGrid("MPIRegions");
  regions_ = parent_.RegionCount();
  region_map_ = parent_.RegionCodeMap();

  // One position runs through the whole block and each Value call searches from it. The keys must
  // therefore come in the order read here: the entities first, then outputgrid, writecode,
  // outputtable and statcode.
  std::size_t pos = brace + 1;
  ReadEntities(pos);

  double sum = 0;
  // A result of 0 means that all regions are balanced. Weights of 0.6 and 0.4 in a region pass;
  // 0.6 and 0.3 stop the run with a sum of 0.9.
  if (const int r = superposition::FirstUnbalancedRegion(weights_, kWeightTolerance, sum))
    Fatal(log_, ExitCode::kSuperpositionWeights, "\nerror reading weights for regions in ", parent_.ModuleName(),
          "\nentity: ", name_, "\nregion ", r, ": The sum of all weights is not 1.0 but ", sum, " \n");
  // With no entity (and so no region either) there is no sum to check against 1.
  if (entities_.empty() && regions_ == 0)
    Fatal(log_, ExitCode::kSuperpositionWeights, "\nerror reading weights for regions in ", parent_.ModuleName(),
          "\nentity: ", name_, "\nregion 1: The sum of all weights is not 1.0 but 0 \n");

  output_file_ = Value(pos, "outputgrid");
  long code = 0;
  // The value is read as long, so its range is tested before the cast to int.
  if (!superposition::ParseInt(Value(pos, "writecode"), code) || code < INT_MIN || code > INT_MAX)
    BlockError("a whole number after \"writecode\"");
  writecode_ = static_cast<int>(code);
  output_table_ = Value(pos, "outputtable");
  if (!superposition::ParseInt(Value(pos, "statcode"), code) || code < INT_MIN || code > INT_MAX)
    BlockError("a whole number after \"statcode\"");
  statcode_ = static_cast<int>(code);

  const int nrows = parent_.Context().geometry.nrows, ncols = parent_.Context().geometry.ncols;
  const double nodata = parent_.Context().geometry.nodata;
  const ProvidedGrid out =
      parent_.Grids().Provide(GridOutput{name_, output_file_, writecode_}, parent_.matrix(nrows, ncols),
                              ProvideRule{"no free grid anymore, allowed number of grids is ", "!"});
  output_slot_ = out.slot;
  output_ = out.grid;
  const GridMatrix& zone = parent_.Grids().ZoneGrid();
  // ComputeSuperposition skips cells outside the model, so the nodata set here is what they keep.
  // Cells that belong to another process likewise keep their 0.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) (*output_)[r][c] = zone[r][c] == nodata ? nodata : 0.0;

  statistic_ =
      parent_.Grids().NewStatistic(*parent_.Context().zones.table, parent_.Context().zones.count, output_table_,
                                   statcode_, 5, name_, parent_.Statistics(), parent_.StatisticsSize());

  // The set-up makes the grids of a second and third layer only where there are as many
  // regions; a layer whose grids are not there is left out.
  if (region_map_ && regions_ > 0) {
    region_grids_[0] = &parent_.Grids().RequireGrid(kRegionGrids[0]);
    region_weights_[0] = &parent_.Grids().RequireGrid(kWeightGrids[0]);
    // With two regions just the second layer is looked up; the third is tried from three regions
    // on.
    for (int l = 1; l < 3 && l < regions_; ++l) {
      region_grids_[l] = parent_.Grids().OptionalGrid(kRegionGrids[l]);
      region_weights_[l] = parent_.Grids().OptionalGrid(kWeightGrids[l]);
      // A layer counts only as a pair. Clearing both pointers lets the cell loop test the region
      // grid alone before it uses the weights.
      if (!region_grids_[l] || !region_weights_[l]) region_grids_[l] = region_weights_[l] = nullptr;
    }
  }
}

// Does not return; Value relies on this, as its error cases have no break and its end has no
// return.
void cSuperposition::BlockError(const std::string& what) {
  Fatal(log_, ExitCode::kSuperpositionSection, "FATAL: entity ", name_.empty() ? std::string("(no name)") : name_,
        " of section [", parent_.ModuleName(), "] lacks ", what, "\n");
}

// Returns the text after the key, searching from pos. A failed lookup ends in BlockError, so
// callers always get a value that was found.
std::string cSuperposition::Value(std::size_t& pos, const std::string& key) {
  std::string value;
  switch (block_.ValueAfter(key, pos, value)) {
    case KeyValueBlock::Lookup::kFound:
      return value;
    case KeyValueBlock::Lookup::kMissing:
      BlockError("the key \"" + key + "\"");
    case KeyValueBlock::Lookup::kNoEquals:
      BlockError("the \"=\" after \"" + key + "\"");
    case KeyValueBlock::Lookup::kNoSemicolon:
      break;
  }
  BlockError("the \";\" after the value of \"" + key + "\"");
}

void cSuperposition::ReadEntities(std::size_t& pos) {
  std::vector<std::vector<std::string>> weight_lists;
  // An entity is read as long as another entityinputgrid key follows pos; what remains belongs to
  // the output keys.
  while (block_.BlockText().find("entityinputgrid", pos) != std::string::npos) {
    SuperpositionEntity e;
    e.input_grid = Value(pos, "entityinputgrid");
    e.data = &parent_.Grids().RequireGrid(e.input_grid);
    e.slot = parent_.GridIndex(e.input_grid);

    const std::vector<std::string> codes = ListItems(Value(pos, "regions"));
    const std::string prefix =
        "\nerror reading regions in " + parent_.ModuleName() + " entity: " + name_ + ", inputgrid " + e.input_grid;
    // The list must name every region, even those with weight 0, because weights are matched by
    // position. Without regions both lists must be empty.
    if (static_cast<int>(codes.size()) != regions_)
      Fatal(log_, ExitCode::kSuperpositionRegions, prefix, "\nThe number of regions here (", codes.size(),
            ") does not equal the number of", "\nregions in the regiongrid (", regions_, ")\n");
    for (const std::string& t : codes) {
      long code = 0;
      // Text that is no whole number becomes -1, which CheckRegionList rejects as an unknown
      // region.
      if (!superposition::ParseInt(t, code)) code = -1;
      e.regions.push_back(code);
    }
    // Once this check has passed, position k of the list is region k, so the weights below need no
    // lookup by code.
    CheckRegionList(e);

    const std::vector<std::string> w = ListItems(Value(pos, "weights"));
    if (static_cast<int>(w.size()) != regions_)
      Fatal(log_, ExitCode::kSuperpositionWeights, "\nerror reading weights for regions in ", parent_.ModuleName(),
            " entity: ", name_, ", inputgrid ", e.input_grid, "\nThe number of regions (", regions_,
            ") does not equal the number of weights (", w.size(), ")\n");
    for (const std::string& t : w) {
      double v = 0;
      if (!superposition::ParseDouble(t, v))
        Fatal(log_, ExitCode::kSuperpositionWeights, "\nerror reading weights for regions in ", parent_.ModuleName(),
              " entity: ", name_, ", inputgrid ", e.input_grid, "\nthe weight \"", t, "\" is not a number\n");
      e.weights.push_back(v);
    }
    entities_.push_back(std::move(e));
  }
  weights_.regions = regions_;
  weights_.entities = static_cast<int>(entities_.size());
  // One row per entity with regions_ + 1 columns, column 0 unused. With 3 regions, the weight of
  // region 2 for the second entity is at 1 * 4 + 2 = 6 and comes from weights[1] of that entity.
  weights_.w.assign(entities_.size() * static_cast<std::size_t>(regions_ + 1), 0.0);
  for (std::size_t e = 0; e < entities_.size(); ++e)
    for (int k = 1; k <= regions_; ++k)
      weights_.w[e * static_cast<std::size_t>(regions_ + 1) + static_cast<std::size_t>(k)] =
          entities_[e].weights[static_cast<std::size_t>(k - 1)];
}

// The codes must be the region codes of the region grid in ascending order (position i
// holds the code ranked i). The message names the code expected at i when the code read
// is a region at another position, and says that there is no such region otherwise.
void cSuperposition::CheckRegionList(const SuperpositionEntity& e) {
  const ZoneCodeMap& map = *region_map_;
  const std::string prefix =
      "\nerror reading regions in " + parent_.ModuleName() + " entity: " + name_ + ", inputgrid " + e.input_grid;
  // The map gives the rank of a code, 0 for none. If codes 3 and 7 have ranks 1 and 2, the list 7,
  // 3 fails at position 1: code 7 has rank 2, and the search below finds 3 as the expected code.
  for (int i = 1; i <= regions_; ++i) {
    const long code = e.regions[static_cast<std::size_t>(i - 1)];
    // Negative codes and codes beyond the map are given rank 0 before the map is indexed.
    const int position = code >= 0 && code < static_cast<long>(map.size()) ? map[static_cast<std::size_t>(code)] : 0;
    if (position == i) continue;
    long expected = 0;
    for (std::size_t k = 1; k < map.size(); ++k)
      if (map[k] == i) expected = static_cast<long>(k);
    if (position != 0)
      Fatal(log_, ExitCode::kSuperpositionRegions, prefix, "\nregion on position ", i,
            " in the region list should have value ", expected, "\nbut was read as ", code,
            "\nAll regions must be listet in ascending order here\n",
            "regardless of their actual weight for this superposition instance\n");
    Fatal(log_, ExitCode::kSuperpositionRegions, prefix, "\nregion on position ", i, " was read as ", code,
          "\nThere is now region with this code in the region grid\n",
          "\nOnly the region codes from the region grid must be listet in ascending order here\n",
          "regardless of their actual weight for this superposition instance\n");
  }
}

// Both the computation and the statistics use this test, so the statistics take in just the cells
// that this process computes.
bool cSuperposition::Computed(const double* zone_row, const double* mpi_row, int c) const {
  return zone_row[c] != parent_.Context().geometry.nodata &&
         (!mpi_row || mpi_row[c] == static_cast<double>(parent_.Context().process));
}

// Opens the statistic's step and keeps the date; WriteOutputs closes the step with that date.
void cSuperposition::ComputeSuperposition(const StepDate& date) {
  date_ = date;
  statistic_->BeginStep();
  const GridMatrix& zone = parent_.Grids().ZoneGrid();
  const int entity_count = static_cast<int>(entities_.size());
  // At most three layers: 1 region gives 1, 5 regions give 3, and no map gives none.
  const int layers = region_map_ ? (regions_ > 2 ? 3 : regions_) : 0;
  const ZoneCodeMap* map = region_map_;
  ErrorLatch latch;
  // Each call works with its own buffers and writes only to its own row of the output grid.
  ForEachRowParallel(log_, *parent_.Context().row_range, parent_.Context().geometry.nrows,
                     parent_.Context().geometry.ncols, latch,
                     [&](int r, int first, int last) {
    const double* zr = zone[r];
    const double* mr = mpi_regions_ ? (*mpi_regions_)[r] : nullptr;
    const double* rg[3] = {nullptr, nullptr, nullptr};
    const double* wg[3] = {nullptr, nullptr, nullptr};
    for (int l = 0; l < layers; ++l)
      if (region_grids_[l]) {
        rg[l] = (*region_grids_[l])[r];
        wg[l] = (*region_weights_[l])[r];
      }
    // Up to a few entities: the values of a cell are gathered on the stack.
    constexpr int kStackEntities = 16;
    double local[kStackEntities];
    std::vector<double> heap;
    double* values = local;
    // From 17 entities on the buffer comes from the heap, allocated once per call and not per
    // cell.
    if (entity_count > kStackEntities) {
      heap.resize(static_cast<std::size_t>(entity_count));
      values = heap.data();
    }
    double* out = (*output_)[r];
    for (int c = first; c <= last; ++c) {
      if (!Computed(zr, mr, c)) continue;
      superposition::Layer layer[3];
      int used = 0;
      for (int l = 0; l < layers; ++l) {
        if (!rg[l]) continue;
        const double v = rg[l][c];
        // A second or third layer holds 0 (or below) where the cell has no such region.
        if (l > 0 && !(v > 0)) continue;
        // The first layer gets no exemption for 0: a value there that is no region code is an
        // error, as is a positive unknown code in the other layers.
        const int k = superposition::RegionPosition(v, *map);
        if (k == 0) {
          latch.Set(r, c, 133,
                    MessageText("FATAL: the value ", v, " of the grid \"", kRegionGrids[l], "\" in row ", r,
                                ", column ", c, " is not a region of the region grid (section [", parent_.ModuleName(),
                                "], entity ", name_, ")\n"));
          // Leaves just this call; the error is handed on through the latch.
          return;
        }
        // Layers in use are packed without gaps. A cell with region 1 at 0.7 in the first layer,
        // nothing in the second and region 3 at 0.3 in the third gives {1, 0.7}, {3, 0.3} and used
        // = 2.
        layer[used++] = superposition::Layer{k, wg[l][c]};
      }
      // The values stand in entity order, the same order as the rows of weights_.
      for (int e = 0; e < entity_count; ++e) values[e] = (*entities_[static_cast<std::size_t>(e)].data)[r][c];
      out[c] = superposition::SuperposeCell(weights_, values, layer, used);
    }
  });
}

void cSuperposition::WriteOutputs() {
  parent_.WriteOutputGrid(output_slot_);
  const GridMatrix& zone = parent_.Grids().ZoneGrid();
  // This is the map of the zones, not of the regions: the statistics are kept per zone of the zone
  // grid.
  const ZoneCodeMap& map = *parent_.Context().zones.code_map;
  // All rows add to the one statistic_, so they do not go through the parallel loop used for the
  // computation.
  ForEachRow(*parent_.Context().row_range, parent_.Context().geometry.nrows, parent_.Context().geometry.ncols,
             [&](int r, int first, int last) {
    const double* zr = zone[r];
    const double* mr = mpi_regions_ ? (*mpi_regions_)[r] : nullptr;
    const double* out = (*output_)[r];
    for (int c = first; c <= last; ++c) {
      if (!Computed(zr, mr, c)) continue;
      const long code = static_cast<long>(zr[c]);
      // A zone code outside the map is counted under index 0.
      const int z = code >= 0 && code < static_cast<long>(map.size()) ? map[static_cast<std::size_t>(code)] : 0;
      statistic_->AddCellValue(r, c, z, out[c], 1.0);
    }
  });
  statistic_->EndStep(date_);
}

// The test allows a call after ReleaseMemory, which then does nothing.
void cSuperposition::FlushStatistics() {
  if (statistic_) statistic_->FlushBuffer();
}

// Finish has to come before the reset, which destroys the statistic; a second call finds null and
// has no effect.
void cSuperposition::ReleaseMemory() {
  if (statistic_) statistic_->Finish();
  statistic_.reset();
}
