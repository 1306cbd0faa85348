/*
 * Keeps the interception store of every land use layer and turns the input of each cell into
 * throughfall, evaporation and storage. Layers count from 1 at the top; index 0 holds the totals
 * of the cell, and its throughfall is the surface input of the soil. A step begins with BeginStep,
 * adds its row body to a pass with AddCells, runs the pass and closes with EndStep, which defers
 * the statistics and writes the grids. The potentials of the transpiration are lowered in place,
 * so later readers see what interception has left.
 */
#include "soil/interzep.h"

#include <algorithm>

#include "framework/build_stamp.h"
#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/layered_name.h"
#include "soil/interception_kernels.h"
#include "tables/parameter_tables.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics,
                                                     int statistics_size, const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1), statistics_(statistics, statistics_size) {
  // A switched-off model stops here with no grids and no statistics. BeginStep, FlushStatistics,
  // DeleteModule and StatePieces test the same parameter before they touch either.
  if (control_parameter_ == 0) return;
  LogEntry(log_, "file ", "interzep", ", compiled at ", BuildDate(), ", ", BuildTime());
  // Without a multilayer table there is one layer. The vectors by layer get layers_ + 1 entries,
  // because index 0 is the whole cell.
  layers_ = multilayer_table_ ? multilayer_table_->LayerCount() : 1;
  ReadSection();
  // The check searches the control file that ReadSection left open, so it comes after the own
  // section has been read and before the file is closed.
  CheckTimeIntervalOfSoilModel();
  control_file_.Close();
  LookUpInputs();
  ProvideLayerGrids();
  // Either name will do, the first one taking precedence. If neither grid exists the pointer stays
  // null and every cell counts as free of ice.
  glacier_ = Grids().OptionalGrid("GlacierizedCells");
  if (!glacier_) glacier_ = Grids().OptionalGrid("ice_firn");
}

void interzeptionsmodellklasse::ReadSection() {
  ControlFile& f = control_file_;
  InterceptionSection& s = section_;
  const std::string& m = module_name_;
  // Each output takes four values in a fixed order: grid name, write code, statistic file and
  // statistic code. The calls below follow the order of the section and cannot be rearranged.
  auto output = [&](InterceptionSection::Output& o, const char* grid, const char* code, const char* stat) {
    ReadValue(f, o.grid, grid + m, kMaxPath);
    ReadValue(f, o.writecode, code + m);
    ReadTwoValues(f, o.statistic, o.statcode, stat + m);
  };
  ReadValue(f, s.method, " method for " + m);
  output(s.throughfall, "Name des Abflussgrids fuer ", "Writegrid Abfluss fuer ", "Name des Qstatfiles fuer ");
  output(s.evaporation, "Name des EIgrids fuer ", "Writegrid EI fuer ", "Name des EIstatfiles fuer ");
  output(s.storage, "Name des SIgrids fuer ", "Writegrid SI fuer ", "Name des SIstatfiles fuer ");
  ReadValue(f, s.SIdicke, "SIdicke fuer " + m);
  ReadValue(f, s.read_storage_grids, "Einleseparameter fuer Speichergrids fuer " + m);
}

void interzeptionsmodellklasse::CheckTimeIntervalOfSoilModel() {
  // The soil model takes the throughfall of each step as its input: both must step alike.
  // A missing or switched-off soil model has nothing to compare with.
  if (!FindSection("[soil_model]", false)) return;
  int soil_on = 0;
  double soil_interval = 0;
  // The first value of the soil section is its switch and the value on the next line its interval.
  // If either cannot be read, the comparison is dropped without a message.
  if (Reader().ScanValue(control_file_, soil_on) != 1 || soil_on == 0) return;
  Reader().SkipLine(control_file_);
  if (Reader().ScanValue(control_file_, soil_interval) != 1) return;
  if (soil_interval != time_interval_)
    Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, time interval for [", module_name_, "]; ",
          module_name_, " steps by ", time_interval_, " minutes, but soil_model by ", soil_interval,
          " minutes: both must have the same time interval");
}

void interzeptionsmodellklasse::LookUpInputs() {
  const auto n = static_cast<std::size_t>(layers_);
  // Land use, leaf area index and cover exist only for the layers from 1 on, so their entry 0
  // stays null and must not be dereferenced. The two potentials have a layer 0 as well.
  landuse_.assign(n + 1, nullptr);
  leaf_area_index_.assign(n + 1, nullptr);
  cover_.assign(n + 1, nullptr);
  pot_transpiration_.assign(n + 1, nullptr);
  pot_interception_evap_.assign(n + 1, nullptr);
  for (int k = 1; k <= layers_; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    landuse_[kk] = &Grids().RequireGrid(LayeredVariable("landuse", k));
    leaf_area_index_[kk] = &Grids().RequireGrid(LayeredVariable("leaf_area_index", k));
    cover_[kk] = &Grids().RequireGrid(LayeredVariable("vegetation_coverage_degree", k));
  }
  for (int k = 0; k <= layers_; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    pot_transpiration_[kk] = &Grids().RequireGrid(LayeredVariable("pot_transpiration", k));
    pot_interception_evap_[kk] = &Grids().RequireGrid(LayeredVariable("potential_InterceptionEvap", k));
    Grids().RequireGrid(LayeredVariable("real_transpiration", k));
  }
  input_ = &Grids().RequireAnyGrid("snowcover_outflow", "precipitation", "ungueltiger_Name");
  Grids().ElevationModel();
}

void interzeptionsmodellklasse::ProvideLayerGrids() {
  const auto n = static_cast<std::size_t>(layers_);
  storage_.assign(n + 1, nullptr);
  evaporation_.assign(n + 1, nullptr);
  throughfall_.assign(n + 1, nullptr);
  stats_.resize(n + 1);
  // Every grid in a checked free slot, new ones 0 in the domain and nodata outside.
  ProvideRule rule;
  rule.no_slot_text = "FATAL: no free grid left";
  rule.no_slot_tail = "";
  rule.fill = GridFill::kNodataOutside;
  // Written every step layer by layer: throughfall, evaporation, storage.
  std::vector<ProvidedGrid> written;
  const InterceptionSection& s = section_;
  // The loop starts at 0, so the totals of the cell get the same three grids and three statistics
  // as a real layer.
  for (int k = 0; k <= layers_; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const std::string storage_file = LayeredName(s.storage.grid, k);
    const GridOutput storage{LayeredVariable("interception_storage", k), storage_file, s.storage.writecode};
    ProvidedGrid stored;
    // With the value 1 the storage continues from the grid file of the same name that is also its
    // output; the cells are checked before the grid is handed over. With other values the store
    // starts empty.
    if (s.read_storage_grids == 1) {
      std::unique_ptr<GridMatrix> g;
      ReadGridFile(storage_file, g, 1, true, true, 0);
      Grids().RefuseUnusableStoreCells(*g, storage_file);
      stored = Grids().Provide(storage, std::move(g), rule);
    } else {
      stored = Grids().Provide(storage, rule);
    }
    const ProvidedGrid evaporation = Grids().Provide(
        {LayeredVariable("interception_evaporation", k), LayeredName(s.evaporation.grid, k), s.evaporation.writecode},
        rule);
    const ProvidedGrid throughfall = Grids().Provide(
        {LayeredVariable("throughfall", k), LayeredName(s.throughfall.grid, k), s.throughfall.writecode}, rule);
    storage_[kk] = stored.grid;
    evaporation_[kk] = evaporation.grid;
    throughfall_[kk] = throughfall.grid;
    written.insert(written.end(), {throughfall, evaporation, stored});

    // The statistic's place in stats_ comes from the member which, not from the position in this
    // table, so the two orders may differ.
    struct Made {
      Stat which;
      const InterceptionSection::Output& o;
      const char* title;
    } const made[kStatCount] = {{kEvaporation, s.evaporation, "interception_evaporation_in_mm_layer_"},
                                {kStorage, s.storage, "interception_storage_in_mm_layer_"},
                                {kThroughfall, s.throughfall, "throughfall_in_mm_layer_"}};
    for (const Made& m : made)
      stats_[kk][m.which] = &Grids().AddStatistic(statistics_, LayeredName(m.o.statistic, k), m.o.statcode, 5,
                                                  m.title + std::to_string(k) + "_");
  }
  Grids().SetWriteOrder(written);
}

double interzeptionsmodellklasse::GlacierFraction(int row, int col) const {
  return glacier_ ? Fraction((*glacier_)[row][col]) : 0.0;
}

void interzeptionsmodellklasse::RunTimeStep(const StepDate& date) {
  if (!BeginStep(date)) return;
  RowPass pass;
  AddCells(pass);
  // The row body only runs inside pass.Run, so EndStep must follow it: before that the grids still
  // hold the values of the step before.
  ErrorLatch latch;
  pass.Run(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch);
  EndStep(date);
}

bool interzeptionsmodellklasse::BeginStep(const StepDate& date) {
  if (control_parameter_ == 0) return false;
  teilmodellklasse::RunTimeStep(date);
  // The regions grid is looked up at the first step, so one registered after this model's
  // construction is still found. The mask of computed cells is made once from it and the zone
  // grid, so later changes of either have no effect on it.
  if (first_step_) {
    mpi_regions_grid_ = Grids().OptionalGrid("MPIRegions");
    first_step_ = false;
    computed_.MakeForProcess(*run_.row_range, Grids().ZoneGrid(), run_.geometry.nodata, mpi_regions_grid_,
                             run_.process);
  }
  statistics_.BeginStep();
  return true;
}

void interzeptionsmodellklasse::EndStep(const StepDate& date) {
  FeedStatistics(date);  // deferred: the statistics end their step at the hand-over
  Grids().WriteProvidedGrids();
}

// Only prepares the step and adds the row body; nothing is computed until the pass runs. The body
// uses members of this object, which must therefore outlive the pass.
void interzeptionsmodellklasse::AddCells(RowPass& pass) {
  const int n = layers_;
  const int method = section_.method;
  const double depth = section_.SIdicke;
  const int count = landuse_table_ ? landuse_table_->Count() : 0;
  // It lowers the potentials of the evapotranspiration model, whose statistics may wait.
  {
    std::vector<const GridMatrix*> written(pot_transpiration_.begin(), pot_transpiration_.end());
    written.insert(written.end(), pot_interception_evap_.begin(), pot_interception_evap_.end());
    // Announces the grids before any row is changed. Otherwise a deferred statistic could read
    // potentials from which interception has already taken its part.
    OutputTasks::BeforeWriting(written);
  }
  // The space for the n + 1 sets of row pointers is made before the pass starts, as the row body
  // only picks up its own block and fills it.
  layer_rows_.Reserve(static_cast<std::size_t>(n) + 1);
  bool ground_counts = false;
  for (const zonalstatistic* st : stats_[0]) ground_counts = ground_counts || st->Counts();
  // The copy is allocated at the first step in which a statistic of layer 0 counts, then reused.
  // In a step without one, ground_copy is null and the old contents stay, so the copy may only be
  // read when such a statistic counts.
  if (ground_counts && ground_throughfall_.nrows() == 0)
    ground_throughfall_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
  SpanGrid* ground_copy = ground_counts ? &ground_throughfall_ : nullptr;
  // The grids of the write list are final at the end of a row and written after the
  // statistics: their run sums are added row by row in the pass (see RowSums).
  pass.Add(
      [this, n, method, depth, count, ground_copy](int i, int first, int last) {
    const unsigned char* computed = computed_.Row(i);
    const double* in = (*input_)[i];
    LayerRows* rows = layer_rows_.Mine();
    for (int k = 0; k <= n; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      LayerRows& lr = rows[kk];
      lr.storage = (*storage_[kk])[i];
      lr.pot_transpiration = (*pot_transpiration_[kk])[i];
      lr.evaporation = (*evaporation_[kk])[i];
      lr.throughfall = (*throughfall_[kk])[i];
      // Layer 0 has no land use, leaf area or cover grid; going on would dereference the null
      // entries left by LookUpInputs.
      if (k == 0) continue;
      lr.rank = (*landuse_[kk])[i];
      lr.lai = (*leaf_area_index_[kk])[i];
      lr.cover = (*cover_[kk])[i];
      lr.pot_interception_evap = (*pot_interception_evap_[kk])[i];
    }
    for (int j = first; j <= last; ++j) {
      // Outside the computed cells the two fluxes become nodata, while the storage and the
      // potentials are left untouched.
      if (!computed[j]) {
        for (int k = 0; k <= n; ++k) {
          rows[static_cast<std::size_t>(k)].evaporation[j] = run_.geometry.nodata;
          rows[static_cast<std::size_t>(k)].throughfall[j] = run_.geometry.nodata;
        }
        continue;
      }
      const double a = GlacierFraction(i, j);
      // A partly glacierized cell is computed as if it were all land: the grids hold the depth on
      // the land part, and the shares enter only in the statistics. With a share of 1 or more the
      // potentials stay as they were.
      if (a < 1.0) {
        double& p0 = rows[0].pot_transpiration[j];
        InterceptionColumn column;
        column.water = in[j];
        column.pot_transpiration = p0;
        // The order matters, since each layer takes what the one above let through. With an input
        // of 10 and 6 passed by layer 1, layer 2 starts from 6. The throughfall of the cell is
        // that of the last layer, but its evaporation and storage are sums over the layers.
        for (int k = 1; k <= n; ++k) {
          LayerRows& lr = rows[static_cast<std::size_t>(k)];
          const double rank = lr.rank[j];
          InterceptionLayer layer;
          // The table is only indexed for a rank from 1 to count. Without a land use table count
          // is 0, so no layer has a land use and the null table pointer is not used.
          layer.has_landuse = rank > run_.geometry.nodata && rank >= 1 && rank <= count;
          if (layer.has_landuse) {
            const LanduseEntry& e = landuse_table_->entries[static_cast<std::size_t>(rank)];
            layer.capacity = InterceptionCapacity(e.GetIntercepCap(), lr.lai[j], depth);
            layer.cover = lr.cover[j];
            layer.pot_interception_evap = lr.pot_interception_evap[j];
          }
          double& storage = lr.storage[j];
          double& pot = lr.pot_transpiration[j];
          // The kernel works on copies of storage and potential, which are written back below; the
          // column carries the totals on to the next layer.
          InterceptionLayerState state{storage, pot};
          const InterceptionLayerResult r = InterceptionLayerStep(method, layer, state, column, n > 1);
          storage = state.storage;
          pot = state.pot_transpiration;
          lr.evaporation[j] = r.evaporation;
          lr.throughfall[j] = r.throughfall;
        }
        // One layer: the totals are that layer, its potential transpiration included.
        p0 = n > 1 ? column.pot_transpiration : rows[1].pot_transpiration[j];
        rows[0].evaporation[j] = column.evaporation;
        rows[0].throughfall[j] = column.throughfall;
        rows[0].storage[j] = column.storage;
      }
      // A share from 0.99999 up to just below 1 has passed through the block above as well, and
      // its results are overwritten here. Zeroing the storage discards what was held on the
      // leaves.
      if (a >= 0.99999) {
        // The glacier takes the water of a fully glacierized cell.
        for (int k = 0; k <= n; ++k) {
          rows[static_cast<std::size_t>(k)].evaporation[j] = 0;
          rows[static_cast<std::size_t>(k)].storage[j] = 0;
        }
        rows[0].throughfall[j] = 0;
      }
    }
    // The row is copied as soon as it is complete, before infiltration and soil alter the
    // throughfall. Only the span held by the copy is taken, an empty one is skipped, and the + 1
    // is there because the end of std::copy is exclusive.
    if (ground_copy) {
      const RowSpan held = ground_copy->Span(i);
      if (held.last >= held.first)
        std::copy(rows[0].throughfall + held.first, rows[0].throughfall + held.last + 1,
                  (*ground_copy)[i] + held.first);
    }
      },
      OutputEngine(), Grids().WrittenGridSlots());
}

void interzeptionsmodellklasse::FeedStatistics(const StepDate& date) {
  // The date is captured by value because the closing call may run after this function has
  // returned.
  const auto end_step = [this, date] { statistics_.EndStep(date); };
  bool any = false;
  for (const auto& layer : stats_)
    for (const auto& st : layer) any = any || st->Counts();
  // The step of the statistics has to end even when none of them counts; then it ends at once and
  // no task is set up.
  if (!any) {
    end_step();
    return;
  }
  // Built at the first step in which a statistic counts and reused afterwards, so zones and
  // regions are taken as fixed for the run.
  if (statistics_runs_.empty())
    statistics_runs_ = StatisticsRuns(*run_.row_range, Grids().ZoneGrid(), *run_.zones.code_map, run_.geometry.nodata,
                                      mpi_regions_grid_, run_.process);
  // One task per layer and zone, each zone's cells in row order: the sums of a serial
  // pass. The layer's three files take the cells side by side. A statistic sees the land
  // part's value with the land share, then the glacier part's 0 with its share. The
  // throughfall of layer 0 is the surface input of the soil, which infiltration and the
  // soil change in place: layer 0's statistics read the copy the cell loop made of it
  // (only a layer with a statistic that counts is read), so that the tasks run beside the
  // loops that follow.
  std::vector<ZoneStatisticsStream<>::Group> groups;  // the kinds of each layer
  // The number of a group is used as the layer number in adder_of, so the groups must stay in the
  // order of stats_, layer 0 first.
  for (const auto& layer : stats_) groups.push_back({layer.begin(), layer.end()});
  // Lists the grids that the tasks still read after this call returns. The throughfall of layer 0
  // is left out because the tasks read its copy.
  std::vector<const GridMatrix*> reads = {glacier_};
  for (std::size_t k = 0; k < evaporation_.size(); ++k) {
    reads.insert(reads.end(), {evaporation_[k], storage_[k]});
    if (k > 0) reads.push_back(throughfall_[k]);
  }
  const auto adder_of = [this](int g, char&) {
    const std::size_t k = static_cast<std::size_t>(g);
    static_assert(kStatCount == 3, "a value of each kind below");
    return [this, k](zonalstatistic::ZonePart* part, int i, int first, int last) {
      // The rows are placed by kind, in the same order as the statistics of a layer, so that each
      // value reaches its own statistic.
      const double* v[kStatCount];
      v[kEvaporation] = (*evaporation_[k])[i];
      v[kStorage] = (*storage_[k])[i];
      v[kThroughfall] = k == 0 ? ground_throughfall_[i] : (*throughfall_[k])[i];
      const double none[kStatCount] = {};
      const double* glacier = glacier_ ? (*glacier_)[i] : nullptr;
      zonalstatistic::ZonePart::AddCellsOfEach(part, kStatCount, i, first, last, [&](int j, auto&& add) {
        const double values[kStatCount] = {v[0][j], v[1][j], v[2][j]};
        // GlacierFraction, the row fetched once: 0 without a glacier, every cell all land.
        const double a = glacier ? Fraction(glacier[j]) : 0.0;
        // With a glacier share of 0.25 and 2 mm of evaporation on the land part, 2 is added with
        // weight 0.75 and 0 with weight 0.25, which makes 1.5 mm over the whole cell. The weights
        // of a cell add up to 1.
        if (a < 1.0) add(values, 1.0 - a);
        if (a > 0) add(none, a);
      });
    };
  };
  // Hands over the work together with end_step, so the step of the statistics is closed by the
  // deferred work and not here. The list of grids is moved and must not be used afterwards.
  statistics_stream_.Defer("interception statistics", statistics_runs_, groups, adder_of, end_step, std::move(reads));
}

void interzeptionsmodellklasse::FlushStatistics() {
  if (control_parameter_ == 0) return;
  statistics_.Flush();
}

void interzeptionsmodellklasse::DeleteModule() {
  if (control_parameter_ != 0) {
    // The statistics are finished while the grids still exist. stats_ holds plain pointers to
    // statistics it does not own, so it is emptied before the release.
    statistics_.Finish();
    stats_.clear();
    Grids().ReleaseProvidedGrids();
  }
  modelobject::DeleteModule();
}

// Only the storage has to survive from one run to the next, as evaporation and throughfall are
// computed anew from it and the inputs. There is one piece per layer and one for the total, each
// marked with whether this run read its storage from file; a switched-off model returns an empty
// list.
std::vector<StatePiece> interzeptionsmodellklasse::StatePieces() {
  std::vector<StatePiece> pieces;
  if (control_parameter_ == 0) return pieces;
  for (int k = 0; k <= layers_ && static_cast<std::size_t>(k) < storage_.size(); ++k)
    if (storage_[static_cast<std::size_t>(k)])
      pieces.push_back({StatePiece::Kind::kGrid,
                        LayeredVariable("interception_storage", k),
                        section_.read_storage_grids == 1,
                        {},
                        storage_[static_cast<std::size_t>(k)],
                        {}});
  return pieces;
}
