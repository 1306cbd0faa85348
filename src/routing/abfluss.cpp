/*
 * Routes the runoff of the subbasins through the channel network: the constructor reads the
 * control section and builds one routing object per description, and each time step runs these
 * upstream first. SetDischargeSource has to supply the runoff before InitRouting, which links
 * internal inflows and warms up the storages, and before RunTimeStep. The routing objects share
 * flows_: its current row is loaded from the runoff, copied into the sub-intervals and then
 * routed. Subbasins take slots 1..subbasins_, inflows the slots after them. Observed discharges
 * are paired with the routed values, and the sums end in the efficiency table that DeleteModule
 * writes.
 */
#include "routing/abfluss.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "framework/build_stamp.h"
#include "framework/cell_loop.h"
#include "framework/fatal.h"
#include "framework/layered_name.h"
#include "routing/efficiency_kernels.h"

// The order of the steps matters: the lake grids are resolved before SetElements receives them,
// and BuildDescriptions counts total_inflows_ before the flow arrays are sized with it. With a
// control parameter of 0 nothing is read or built, and steps such as InitRouting and RunTimeStep
// return early on the same value.
abflussmodellklasse::abflussmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                                         const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1), statistics_(statistics), statistics_size_(statistics_size) {
  if (control_parameter_ == 0) return;
  // 1 routes, 2 routes with observed inflows; any other value would route as 1.
  if (control_parameter_ != 1 && control_parameter_ != 2)
    Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, the flow control parameter ", control_parameter_,
          " of [routing_model] must be 0 (off), 1 (on) or 2 (on with observed inflows)");
  LogEntry(log_, "file ", "abfluss", ", compiled at ", BuildDate(), ", ", BuildTime());
  observed_inflows_ = control_parameter_ == 2;
  // Without a zone table there are no subbasins. The arrays below still get an entry 0, so an
  // index of 0 stays valid.
  subbasins_ = run_.zones.table && !run_.zones.table->empty() ? run_.zones.count : 0;
  const auto n = static_cast<std::size_t>(subbasins_);
  areas_.rel.assign(n + 1, 0.0);
  areas_.factor.assign(n + 1, 1.0);
  // Entry 0 is copied too: RoutedValue and observed_area_ multiply it with the entry of the
  // subbasin.
  for (std::size_t i = 0; run_.zones.table && i <= n && i < run_.zones.table->size(); ++i)
    areas_.rel[i] = (*run_.zones.table)[i].rel;
  description_of_.assign(n + 1, 0);

  ReadSection();
  // The descriptions follow the time-offset line; both passes over them start there.
  const std::size_t start = control_file_.Position();
  // Read in binary, because start is used as an offset into this text and a translation of line
  // ends would shift it.
  std::ifstream in(control_file_.Path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  DescriptionContext ctx;
  ctx.log = &log_;
  ctx.code_map = run_.zones.code_map;
  // An empty map takes the place of an absent one, so the context holds a valid pointer in either
  // case.
  static const ZoneCodeMap kNoCodes;
  if (!ctx.code_map) ctx.code_map = &kNoCodes;
  ctx.subbasin_count = subbasins_;
  ctx.highest_code = run_.zones.largest_code;
  ctx.module_name = module_name_;
  parsed_ = ReadRoutingDescriptions(ctx, text.str(), start);
  ReadLakeParameters("[lake_model]");
  BuildDescriptions(parsed_);
  // One index serves both lists, since BuildDescriptions appends one object per parsed description
  // in the same order. lake_grids_ is null here unless the lake switch is on and a description has
  // a reservoir.
  for (std::size_t i = 0; i < descriptions_.size(); ++i)
    descriptions_[i]->SetElements(parsed_[i], stop_, run_.output_directory, lake_grids_.get());
  for (const auto& d : descriptions_) d->ReadElementRules(text.str());
  CreateStatistic();

  // Slot 0, then the subbasins, then the inflows: 10 subbasins and 3 inflows give 14 slots, 0..13.
  const std::size_t slots = n + static_cast<std::size_t>(total_inflows_) + 1;
  flows_.current.assign(slots + 2, 0.0);
  flows_.per_interval.assign(static_cast<std::size_t>(settings_.K) + 1, std::vector<double>(slots, 0.0));
  flows_.storage.assign(slots, {});
  // The first index is the lag row of the observation window, the second the subbasin. Compare
  // runs the first up to ObservedDischargeWindow::kRows, which therefore must not exceed 21.
  linear_.assign(21, std::vector<EfficiencySums>(n + 1));
  logarithmic_.assign(21, std::vector<EfficiencySums>(n + 1));

  // No directory is put in front of the observed file's name.
  if (!observed_.Open(log_, settings_.observed_file, stop_, time_interval_)) observed_inflows_ = false;
  // A column that the file does not have becomes 0, which Compare takes as "no observation", so
  // the subbasin stays out of the efficiency sums.
  for (int& column : settings_.observed_column)
    if (column > observed_.Columns()) column = 0;
  observed_area_.assign(n + 1, 0.0);
  // unit_flag_ is read by CreateStatistic, so this has to come after it. In any other unit the
  // areas stay 0.
  if (unit_flag_ == 1)
    for (std::size_t i = 1; i <= n; ++i) observed_area_[i] = areas_.rel[0] * areas_.rel[i] / areas_.factor[i];
  CloseControlFile();
}

abflussmodellklasse::~abflussmodellklasse() = default;

// The reads follow the layout of the section, each starting where the last one stopped, so they
// cannot be reordered. Where the last read ends is where the constructor starts to parse the
// descriptions.
void abflussmodellklasse::ReadSection() {
  ControlFile& f = control_file_;
  RoutingSettings& s = settings_;
  if (Reader().ScanValue(f, s.qmin) != 1 || Reader().ScanValue(f, s.qmax) != 1 ||
      Reader().ScanValue(f, s.intervals) != 1 || Reader().ScanValue(f, s.K) != 1)
    Fatal(log_, ExitCode::kControlFile,
          "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in "
          "control file");
  Reader().SkipLine(f);
  CheckTableSettings();
  ReadTwoValues(f, s.statistics_file, s.statcode, "name of the Qstatfiles for ");
  ReadValue(f, s.observed_file, "name of spec.discharge files for ");
  int count = 0;
  ReadValue(f, count, "number column descriptors for");
  // Indexed by subbasin, not by code. A subbasin without a descriptor keeps 0, which means that it
  // has no observed column.
  s.observed_column.assign(static_cast<std::size_t>(subbasins_) + 1, 0);
  for (int j = 0; j < count; ++j) {
    int code = 0, column = 0;
    if (Reader().ScanValue(f, code) != 1)
      Fatal(log_, ExitCode::kControlFile, "FATAL: error reading a subbasin index for column indexing in routing model");
    if (Reader().ScanValue(f, column) != 1)
      Fatal(log_, ExitCode::kControlFile, "FATAL: error reading a column number for column indexing in routing model");
    if (code < 0 || code > kMaxZoneCode)
      Fatal(log_, ExitCode::kRoutingDescription, "FATAL: the subbasin code ", code, " of column descriptor ", j + 1,
            " lies outside 0..", kMaxZoneCode);
    int index = 0;
    if (run_.zones.code_map && code <= run_.zones.largest_code &&
        static_cast<std::size_t>(code) < run_.zones.code_map->size())
      index = (*run_.zones.code_map)[static_cast<std::size_t>(code)];
    // The map's value is bounded as well, because it indexes observed_column, which has subbasins_
    // + 1 entries.
    if (index < 0 || index > subbasins_) index = 0;
    // A code that is no subbasin code writes into entry 0, which belongs to no subbasin.
    s.observed_column[static_cast<std::size_t>(index)] = column < 0 ? 0 : column;
  }
  // Clears what unknown codes may have left in entry 0, so that it reads as "no observed column"
  // again.
  s.observed_column[0] = 0;
  if (count > 0) Reader().SkipLine(f);
  ReadValue(f, s.rsquare_offset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
}

// Bounds that would take a logarithm of a non-positive value or divide by zero, and a
// flow table beyond any sane size, are refused before anything is built from them.
void abflussmodellklasse::CheckTableSettings() const {
  const LevelTableSettings settings = TableSettings();
  switch (CheckLevelTableSettings(settings)) {
    case LevelTableProblem::kOk:
      break;
    case LevelTableProblem::kQmin:
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing_model: the minimum specific discharge ", settings.qmin,
            " l/s/km2 must be a number greater than 0");
    case LevelTableProblem::kQmax:
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing_model: the maximum specific discharge ", settings.qmax,
            " l/s/km2 must be a number greater than the minimum ", settings.qmin);
    case LevelTableProblem::kIntervals:
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing_model: the number of discharge intervals ",
            settings.intervals, " must lie between 1 and ", kMaxChannelElements);
    case LevelTableProblem::kSubIntervals:
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing_model: the number of time sub-intervals ", settings.K,
            " must lie between 1 and ", kMaxChannelElements);
    case LevelTableProblem::kTimeStep:
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing_model: the time interval ", settings.dt,
            " minutes must be greater than 0");
  }
  // Computed in double, since the product can exceed an int: (99999 + 1) * (49999 + 1) is already
  // 5000000000.
  const double values = (settings.K + 1.0) * (subbasins_ + 1.0);
  if (values > kMaxFlowTableValues)
    Fatal(log_, ExitCode::kFlowTableTooLarge, "FATAL: routing_model: ", settings.K, " time sub-intervals for ",
          subbasins_, " subbasins would need a flow table of more than ", kMaxFlowTableValues, " values");
}

// Joins the model's time interval to the values read from the section, so that the check in
// CheckTableSettings and the channel tables work from the same set.
LevelTableSettings abflussmodellklasse::TableSettings() const {
  LevelTableSettings table;
  table.qmin = settings_.qmin;
  table.qmax = settings_.qmax;
  table.intervals = settings_.intervals;
  table.K = settings_.K;
  table.dt = time_interval_;
  return table;
}

// Creates the routing objects in the order of the parsed list, then settles the order of routing
// and the area weights. description_of_ maps a subbasin index to the number of its description and
// keeps 0 where there is none, which RoutedValue relies on.
void abflussmodellklasse::BuildDescriptions(const std::vector<RoutingDescription>& parsed) {
  const LevelTableSettings table = TableSettings();
  for (const RoutingDescription& d : parsed)
    for (const ChannelElement& c : d.channels)
      if (c.kind == ChannelKind::kInflow) ++total_inflows_;
  for (const RoutingDescription& d : parsed) {
    description_of_[static_cast<std::size_t>(d.tg_index)] = d.number;
    descriptions_.push_back(std::make_unique<routingclass>(log_, d, subbasins_, time_interval_, settings_.K, areas_));
    // The routing object counts its channels from 1, so element 0 of the parsed list becomes
    // channel 1.
    for (std::size_t i = 0; i < d.channels.size(); ++i) {
      if (d.channels[i].kind == ChannelKind::kInflow)
        descriptions_.back()->SetInflowMode(static_cast<int>(i) + 1, d.channels[i], stop_);
      descriptions_.back()->SetChannelParams(static_cast<int>(i) + 1, d.channels[i], table);
    }
  }
  order_ = UpstreamFirstOrder(log_, parsed);
  WarnOfSubbasinsOutsideTheNetwork(parsed);
  max_storage_elements_ = 0;
  for (const auto& d : descriptions_) max_storage_elements_ = d->GetMaxStorageElements(max_storage_elements_);
  // Upstream first, so that every receiving description sees the whole catchment of its
  // tributaries.
  for (std::size_t i : order_) descriptions_[i]->CalcAreaWeights();
  for (const auto& d : descriptions_) d->WriteWQTables();
}

// A subbasin left out of the descriptions (or cut off from its line by a comment) is
// still modelled, but its water joins no routed discharge, or that of an outlet of its
// own instead of the basin's: say so, since nothing else would.
void abflussmodellklasse::WarnOfSubbasinsOutsideTheNetwork(const std::vector<RoutingDescription>& parsed) {
  // With no subbasins there may be no zone table either, and code_of reads the codes from it.
  if (subbasins_ == 0) return;
  const std::vector<int> outlet = OutletOfSubbasins(parsed, subbasins_);
  auto code_of = [&](int i) { return static_cast<int>((*run_.zones.table)[static_cast<std::size_t>(i)].zonenwert); };
  auto list = [&](const std::vector<int>& indices) {
    std::string text = indices.size() == 1 ? "subbasin " : "subbasins ";
    for (std::size_t k = 0; k < indices.size(); ++k) text += (k ? ", " : "") + std::to_string(code_of(indices[k]));
    return text;
  };
  std::vector<int> nowhere;
  for (int i = 1; i <= subbasins_; ++i) {
    const int o = outlet[static_cast<std::size_t>(i)];
    if (o == 0) nowhere.push_back(i);
  }
  if (!nowhere.empty())
    LogEntry(log_, "WARNING: ", nowhere.size(), " of ", subbasins_,
             " subbasins reach no outlet: no routing description in [", module_name_,
             "] routes them or takes them as a tributary, so the routed discharge of no outlet holds their runoff: ",
             list(nowhere));
  // Several outlets may be meant (several rivers in one model), but a network broken in
  // two is the likelier cause: name each outlet with the subbasins it takes.
  std::vector<int> outlets;
  // A subbasin that is its own outlet ends a network. With outlets 3, 3, 3, 5, 5 for subbasins 1
  // to 5, and descriptions for 3 and 5, the outlets are 3 and 5: the first takes 1, 2 and 3, the
  // second 4 and 5.
  for (const RoutingDescription& d : parsed)
    if (outlet[static_cast<std::size_t>(d.tg_index)] == d.tg_index) outlets.push_back(d.tg_index);
  if (outlets.size() < 2) return;
  std::vector<std::vector<int>> taken(static_cast<std::size_t>(subbasins_) + 1);
  // taken[0] gathers the subbasins that reach no outlet. They were reported above and are not
  // listed again, as 0 is not among the outlets.
  for (int i = 1; i <= subbasins_; ++i)
    taken[static_cast<std::size_t>(outlet[static_cast<std::size_t>(i)])].push_back(i);
  std::string split;
  for (int o : outlets)
    split += (split.empty() ? "" : "; ") + std::string("outlet ") + std::to_string(code_of(o)) + " takes " +
             list(taken[static_cast<std::size_t>(o)]);
  LogEntry(log_, "WARNING: the routing descriptions in [", module_name_, "] end in ", outlets.size(),
           " outlets, so no routed discharge is that of the whole basin: ", split);
}

// Reads the unit flag and creates the statistic labelled with it. The flag also decides the
// conversion in RoutedValue and the observed areas, so this has to run before either is used. A
// flag that cannot be read counts as 0, mm per subbasin.
void abflussmodellklasse::CreateStatistic() {
  static const ZoneTable kNoZones(1);
  FindSection("[output_interval]", true);
  control_file_.RestOfLine();
  control_file_.RestOfLine();
  if (Reader().ScanValue(control_file_, unit_flag_) != 1) unit_flag_ = 0;
  Reader().SkipLine(control_file_);
  const char* label = unit_flag_ == 0   ? "routed discharge [mm per subbasin] "
                      : unit_flag_ == 1 ? "routed discharge [ m3 per sec ] "
                                        : "routed discharge (unknown measure)";
  // The observed series is compared as read, so it must be in the routed values' unit;
  // the flag (line 3 of [output_interval]) is easy to set without knowing it does this.
  const std::string unit = unit_flag_ == 0   ? "mm per step"
                           : unit_flag_ == 1 ? "m3/s"
                                             : "an unknown measure (flag " + std::to_string(unit_flag_) + ")";
  const std::string note = "\tunit of the routed and the observed discharge: " + unit +
                           " (line 3 of [output_interval]: 0 mm per step, 1 m3/s)";
  statistic_ = Grids().NewRoutingStatistic(run_.zones.table ? *run_.zones.table : kNoZones, subbasins_,
                                           settings_.statistics_file, settings_.statcode, 5, label, areas_.rel,
                                           statistics_, statistics_size_, note);
}

// The routing's lines of [lake_model]: the switch (line 1) and the readgrids flag
// (line 5). With the switch on, the reservoirs are lakes: their grids are resolved here,
// once, for all of them.
void abflussmodellklasse::ReadLakeParameters(const std::string& section) {
  // Tested before the section is looked for, so a model without this grid needs no lake section at
  // all.
  if (!Grids().OptionalGrid("lake_codes")) {
    LogEntry(log_, "INFO: no LAKE-grid was found in ", module_name_, "\n", "Lake modelling is switched off for ",
             module_name_, ".\n");
    return;
  }
  FindSection(section, true);
  ReadValue(control_file_, lake_switch_, "flow control parameter for " + section);
  for (int k = 0; k < 3; ++k) Reader().SkipLine(control_file_);
  ReadValue(control_file_, readgrids_, "readgrids for " + section);
  // readgrids_ is read before this return because InitRouting tests it whatever the switch says: a
  // non-zero value skips the initialisation runs there.
  if (lake_switch_ == 0) return;
  // A lake is the cells coded with its number: two reservoirs of one number would both
  // hold, and level, the same water.
  std::vector<int> owner;
  bool reservoirs = false;
  for (const RoutingDescription& d : parsed_)
    for (int n : d.reservoirs) {
      reservoirs = true;
      if (n >= 0 && static_cast<std::size_t>(n) < owner.size() && owner[static_cast<std::size_t>(n)] != 0)
        Fatal(log_, ExitCode::kLakeTwice, "FATAL: lake ", n, " is given by two SP elements (routing descriptions ",
              owner[static_cast<std::size_t>(n)], " and ", d.number, "): each lake needs a number of its own");
      if (n >= 0 && n <= kMaxZoneCode) {
        // owner[n] is the number of the description that holds lake n, 0 for none. It grows on
        // demand: lake 7 makes an empty vector 8 long, and a grid code of 8 then counts as
        // unknown.
        if (owner.size() <= static_cast<std::size_t>(n)) owner.resize(static_cast<std::size_t>(n) + 1, 0);
        owner[static_cast<std::size_t>(n)] = d.number;
      }
    }
  // A lake cell whose number no SP element has would be a lake that no balance holds:
  // the soil model leaves its water in the pond, and nothing routes or levels it.
  const GridMatrix& codes = Grids().RequireGrid("lake_codes");
  const GridMatrix* zones = Grids().OptionalGrid("zonegrid_soilmodel");
  if (run_.row_range)
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) {
        const double n = codes[i][j];
        // Cells without a soil model zone are passed over, whatever lake code they carry.
        if (zones && (*zones)[i][j] == run_.geometry.nodata) continue;
        // A cell of no lake is coded 0 or below; a code that is no number names no lake
        // either, and would be dropped from its lake without a word.
        if (!std::isnan(n) && !(n > 0)) continue;
        // The order of the tests lets only a whole number inside owner reach the cast to an index.
        // NaN fails the first test because it equals nothing, infinity the second.
        const bool known =
            n == std::floor(n) && n < static_cast<double>(owner.size()) && owner[static_cast<std::size_t>(n)] != 0;
        if (!known)
          Fatal(log_, ExitCode::kLakeCellUnknown, "FATAL: the cell at row ", i, ", col ", j,
                " of the grid lake_codes holds the lake number ", n,
                ", which no SP element of the routing descriptions has (lake modelling is switched on in ", section,
                ").\n", "Give the lake an SP element or code the cell 0.");
      }
    });
  if (reservoirs) ResolveLakeGrids();
}

// Gathers the grids that the reservoirs work on. The entries are pointers to grids owned
// elsewhere, so those must outlive lake_grids_. RequireGrid is used for what a lake cannot do
// without; ponding is looked for under two names, the second being required once the first is
// absent.
void abflussmodellklasse::ResolveLakeGrids() {
  auto g = std::make_unique<LakeGrids>();
  g->lake_codes = &Grids().RequireGrid("lake_codes");
  g->ponding = Grids().OptionalGrid("ponding_storage");
  if (!g->ponding) g->ponding = &Grids().RequireGrid("ponding_storage_top");
  g->max_ponding = &Grids().RequireGrid("max_ponding_storage");
  g->subbasins = &Grids().RequireGrid("zonegrid_soilmodel");
  g->dem = &Grids().ElevationModel();
  g->real_transpiration.push_back(&Grids().RequireGrid(LayeredVariable("real_transpiration", 1)));
  // Layer 1 has to exist; further layers are taken up to the first gap. With layers 1, 2 and 4
  // present, only 1 and 2 are used.
  for (int k = 2; const GridMatrix* r = Grids().OptionalGrid(LayeredVariable("real_transpiration", k)); ++k)
    g->real_transpiration.push_back(r);
  // A slot of 0 stands for "no such grid", and q_down then keeps its default.
  if (const int q = GridExists("q_down")) g->q_down = Grids().StackInSlot(q);
  g->baseflow = Grids().OptionalGrid("baseflow");
  g->water = &Grids().RequireAnyGrid(LayeredVariable("throughfall", 0), "snowcover_outflow", "precipitation");
  // Static, because lake_grids_ keeps pointers to these after the method has returned.
  static const RowRange kNoRows;
  static const ZoneCodeMap kNoCodes;
  g->rows = run_.row_range ? run_.row_range : &kNoRows;
  g->code_map = run_.zones.code_map ? run_.zones.code_map : &kNoCodes;
  g->nrows = run_.geometry.nrows;
  g->ncols = run_.geometry.ncols;
  g->cellsize = run_.geometry.cellsize;
  g->nodata = run_.geometry.nodata;
  g->readgrids = readgrids_;
  lake_grids_ = std::move(g);
}

// Counts the lake cells of each process and logs the counts. The process number of a cell is the
// value of the region grid at that cell.
void abflussmodellklasse::InitLakeModel() {
  if (control_parameter_ == 0 || lake_switch_ == 0) return;
  const int processes = std::max(1, run_.process_count);
  lake_cells_.assign(static_cast<std::size_t>(processes) + 1, 0);
  const GridMatrix* codes = Grids().OptionalGrid("lake_codes");
  if (!codes) return;
  const GridMatrix& zones = Grids().RequireGrid("zonegrid_soilmodel");
  // Without process regions every cell belongs to process 0.
  const GridMatrix* regions = mpi_regions_ ? mpi_regions_ : Grids().OptionalGrid("MPIRegions");
  if (run_.row_range)
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) {
        // Used as an index further down: a region value of 2 counts for process 2, while values
        // below 0, or equal to the number of processes or more, are left out.
        const double r = regions ? (*regions)[i][j] : 0.0;
        // A lake cell has a lake number; code 0 is land, as the soil model reads it.
        if (zones[i][j] > run_.geometry.nodata && r > run_.geometry.nodata && (*codes)[i][j] > 0 && r >= 0 &&
            r < processes)
          ++lake_cells_[static_cast<std::size_t>(r)];
      }
    });
  for (int r = 0; r < processes; ++r)
    LogEntry(log_, "DEBUG: lakeCellsPerMPIRank[", r, "] ", lake_cells_[static_cast<std::size_t>(r)]);
}

// Stores the pointer, not the values: the caller's runoff must live as long as the routing runs,
// and its first row is read anew in each step. That row needs subbasins_ + 1 values because the
// subbasins count from 1.
void abflussmodellklasse::SetDischargeSource(SubbasinRunoff* runoff) {
  if (control_parameter_ == 0) return;
  if (!runoff || runoff->empty() || runoff->front().size() < static_cast<std::size_t>(subbasins_) + 1)
    Fatal(log_, ExitCode::kNoDischarge,
          "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
          "precipitation interpolation and soil model\nif discharges are wished.");
  runoff_ = runoff;
}

// A receiving subbasin uses what its tributaries have left in flows_ in the same step, so the loop
// follows order_ and not the order of the control file.
void abflussmodellklasse::RouteAll(const StepDate& date) {
  for (std::size_t i : order_) descriptions_[i]->RouteTimeStep(date);
}

// Brings channels and reservoirs to a start state by routing the first runoff over and over until
// water has had time to cross the network. runoff_ is dereferenced at once, so SetDischargeSource
// has to come first.
void abflussmodellklasse::InitRouting() {
  if (control_parameter_ == 0) return;
  const std::vector<double>& water = runoff_->front();
  for (int i = 1; i <= subbasins_; ++i)
    flows_.current[static_cast<std::size_t>(i)] = water[static_cast<std::size_t>(i)];
  // Stays at its defaults when observed inflows are not wanted or when the constructor could not
  // open the observed file.
  ObservedInflows observed;
  if (observed_inflows_) {
    observed.window = &observed_;
    observed.column = &settings_.observed_column;
    observed.m3s_area = &observed_area_;
  }
  for (const auto& d : descriptions_) d->SetFlowArrays(flows_, observed);
  const std::size_t slots = flows_.per_interval[0].size();
  // Each sub-interval starts from the flows of the whole step. The copy stops after slots values
  // because current is two entries longer than a row of per_interval.
  for (int k = 1; k <= settings_.K; ++k)
    std::copy(flows_.current.begin(), flows_.current.begin() + static_cast<std::ptrdiff_t>(slots),
              flows_.per_interval[static_cast<std::size_t>(k)].begin());
  LogEntry(log_, "checking connection of internal inflows and abstractions");
  ConnectInternalInflows();
  for (const auto& d : descriptions_) d->InitChannelStorages();

  // Initial lake volumes read from the grids are the state to start from: no
  // initialisation runs.
  if (readgrids_ != 0) return;
  double hours = 0;
  for (const auto& d : descriptions_) hours += d->LongestTravelHours();
  // The summed travel times stand for a path through all descriptions in a row, turned from hours
  // into steps of time_interval_ minutes. For 5.25 hours and 30 minutes this is 5.25 / 30 * 60 =
  // 10.5, so 11 repetitions; a sum of 0 still gives one.
  const int repetitions = std::max(1, static_cast<int>(std::ceil(hours / time_interval_ * 60)));
  LogEntry(log_, "routing the initialization discharges (", repetitions, " times)");
  std::vector<double> saved(flows_.current);
  const StepDate init{0, 0, 0, 0};
  for (int r = 0; r < repetitions; ++r) {
    // Routing overwrites the subbasin values in current. Saving them here and restoring them below
    // lets each repetition start from the same runoff, while the storages carry their content
    // over.
    saved = flows_.current;
    for (int k = 1; k <= settings_.K; ++k)
      std::copy(flows_.current.begin(), flows_.current.begin() + static_cast<std::ptrdiff_t>(slots),
                flows_.per_interval[static_cast<std::size_t>(k)].begin());
    RouteAll(init);
    log_ << ".";
    // Only slots 1..subbasins_ are put back. The inflow slots keep what this repetition has left
    // in them, and the copy at the top of the loop takes it into the next one.
    std::copy(saved.begin() + 1, saved.begin() + 1 + subbasins_, flows_.current.begin() + 1);
  }
  log_ << DiagnosticLog::kEndMarker;
}

// Pairs each internal inflow (ZL) with the internal abstraction (AL) of the same number. The first
// loops start from the inflows and stop the run on a missing, a second or a same-subbasin partner;
// the last loop starts from the abstractions and finds those that no inflow has claimed. Matching
// is done on parsed_, and the link is then set in the routing objects.
void abflussmodellklasse::ConnectInternalInflows() {
  const char* const head = "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
  std::vector<std::vector<bool>> connected(parsed_.size());
  for (std::size_t i = 0; i < parsed_.size(); ++i) connected[i].assign(parsed_[i].abstractions.size(), false);
  for (const RoutingDescription& j : parsed_) {
    for (const ChannelElement& z : j.channels) {
      if (z.kind != ChannelKind::kInflow || z.mode != InflowMode::kIntern) continue;
      const int w = z.code;
      bool found = false;
      for (std::size_t i = 0; i < parsed_.size(); ++i) {
        const RoutingDescription& d = parsed_[i];
        for (std::size_t a = 0; a < d.abstractions.size(); ++a) {
          if (!d.abstractions[a].IsInternal() || d.abstractions[a].number != w) continue;
          // With AL 3 in descriptions 1 and 2 and one ZL 3, the first is connected and the second
          // ends here. The search therefore goes on after a match instead of breaking off.
          if (found)
            Fatal(log_, ExitCode::kInflowConnectedTwice, head, "in routing description ", d.number, " for TG ",
                  d.tg_code, ":\n", "Inflow ", w, " is already connected to an internal abstraction.\n",
                  "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n");
          if (d.tg_code == j.tg_code)
            Fatal(log_, ExitCode::kAbstractionSameTg, head, "Abstraction AL ", w, " from routing description ",
                  d.number, " and inflow ZL ", w, " are both defined for the same routing-subbasin TG ", d.tg_code,
                  ".\n", "this is not allowed\n");
          found = true;
          connected[i][a] = true;
          AL_class* al = descriptions_[i]->FindAbstraction(w);
          // Relies on description numbers being the 1-based place in the list, so number - 1 is
          // the index in descriptions_.
          const routingclass& receiving = *descriptions_[static_cast<std::size_t>(j.number) - 1];
          // The inflow's slot follows those of the subbasins: with 10 subbasins, ZL 3 is slot 13.
          // Only total_inflows_ slots are set aside there, so the number must lie in
          // 1..total_inflows_.
          if (al) al->ConnectToInflow(j.tg_index, subbasins_ + w, receiving.ReferenceArea(), descriptions_[i]->Area());
        }
      }
      if (!found)
        Fatal(log_, ExitCode::kInflowUnconnected, head, "in routing description ", j.number, " for TG ", j.tg_code,
              ":\n", "Internal Inflow ZL ", w, " has no conenction to an internal abstraction.\n",
              "this is not allowed\n");
    }
  }
  // The reverse check needs the finished flags, so it can only run after all inflows have been
  // matched.
  for (std::size_t i = 0; i < parsed_.size(); ++i)
    for (std::size_t a = 0; a < parsed_[i].abstractions.size(); ++a)
      if (parsed_[i].abstractions[a].IsInternal() && !connected[i][a])
        Fatal(log_, ExitCode::kAbstractionUnconnected, head, "in routing description ", parsed_[i].number, " for TG ",
              parsed_[i].tg_code, ":\n", "Internal abstraction AL ", parsed_[i].abstractions[a].number,
              " is not connected to any internal inflow.\n");
}

// The routed value of subbasin i in the output unit. Flows are kept in mm per step, so they go out
// unchanged unless the unit flag is 1; the statistic and the comparison both take their values
// from here.
double abflussmodellklasse::RoutedValue(int i) const {
  const double q = flows_.current[static_cast<std::size_t>(i)];
  if (unit_flag_ != 1) return q;
  // 1 mm on 1 km2 is 1000 m3, and 1000 / 60 = 16.6666667 turns m3 per minute into m3/s. For 36 km2
  // and a step of 60 minutes the factor is about 10, so 0.5 mm becomes about 5 m3/s.
  const double a = areas_.rel[0] * areas_.rel[static_cast<std::size_t>(i)] * 16.6666667 / time_interval_;
  // For a subbasin with a description the area factor enters as well; the others are converted
  // with their own area alone.
  return description_of_[static_cast<std::size_t>(i)] ? a * q / areas_.factor[static_cast<std::size_t>(i)] : q * a;
}

void abflussmodellklasse::Compare() {
  if (!observed_.Comparing()) return;
  ++comparison_steps_;
  // The thousands of the code give the type: 2005 / 1000 is 2.
  const int type = settings_.statcode / 1000;
  std::vector<double>& published = statistic_->ObservedValues();
  for (int i = 1; i <= subbasins_; ++i) {
    const int a = settings_.observed_column[static_cast<std::size_t>(i)];
    // Types 2 and 4 publish the observation of every subbasin, types 5 and 6 only that of the
    // first subbasin in the output list, which is read from index 1.
    const bool publish =
        type == 2 || type == 4 || ((type == 5 || type == 6) && output_list_count_ > 0 && i == output_list_[1]);
    // The observation of this step (lag 0) stands beside the routed value of this step.
    if (publish && static_cast<std::size_t>(i) < published.size())
      published[static_cast<std::size_t>(i)] = a > 0 ? observed_.Value(ObservedDischargeWindow::kLagZero, a) : 0.0;
    // The step counter was raised above, so an offset of 24 leaves out steps 1 to 24 and the sums
    // begin with step 25. Publishing is not affected by the offset.
    if (a <= 0 || comparison_steps_ <= settings_.rsquare_offset) continue;
    const double s = RoutedValue(i);
    // One routed value is paired with the observation at each lag, so the sums can later be
    // compared between time shifts.
    for (int r = 0; r < ObservedDischargeWindow::kRows; ++r)
      AddEfficiencyPair(linear_[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)],
                        logarithmic_[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)], s,
                        observed_.Value(r, a));
  }
}

// Judges by the means in the lag-zero sums, which cover the whole run only after the last step;
// DeleteModule therefore calls it at the end. The message names all subbasins found but quotes the
// means of the first one only, kept in first.
void abflussmodellklasse::WarnOfObservedUnit() {
  const std::vector<EfficiencySums>& lag_zero = linear_[static_cast<std::size_t>(ObservedDischargeWindow::kLagZero)];
  std::vector<int> apart;
  RecordMeans first;
  for (int i = 1; i <= subbasins_ && static_cast<std::size_t>(i) < lag_zero.size(); ++i) {
    RecordMeans m;
    if (!MeansOfRecord(lag_zero[static_cast<std::size_t>(i)], kUnitMismatchFactor, m) || !m.apart) continue;
    if (apart.empty()) first = m;
    apart.push_back(static_cast<int>((*run_.zones.table)[static_cast<std::size_t>(i)].zonenwert));
  }
  if (apart.empty()) return;
  std::string codes;
  for (std::size_t k = 0; k < apart.size(); ++k) codes += (k ? ", " : "") + std::to_string(apart[k]);
  LogEntry(log_, "WARNING: the observed discharge in ", settings_.observed_file, " and the routed discharge differ in ",
           "their means of the run by more than a factor of ", kUnitMismatchFactor, " in ", apart.size(),
           apart.size() == 1 ? " subbasin" : " subbasins", " (", codes, "; subbasin ", apart.front(), ": observed ",
           first.observed, ", routed ", first.simulated, "): line 3 of [output_interval] is ", unit_flag_,
           ", so both are taken in ", unit_flag_ == 1 ? "m3/s" : "mm per step", " (0 mm per step, 1 m3/s); ",
           "an observed series in the other unit gives wrong efficiencies");
}

// Runs one step in a fixed order. The runoff replaces the routed values that the last step left in
// current, and the external inflows are read before the copy into the sub-intervals, so that both
// are in place when routing starts. The statistic is filled last, from the routed values.
void abflussmodellklasse::RunTimeStep(const StepDate& date) {
  if (control_parameter_ == 0) return;
  if (omp_in_parallel())
    step_ = date;
  else
    teilmodellklasse::RunTimeStep(date);
  const std::vector<double>& water = runoff_->front();
  for (int i = 1; i <= subbasins_; ++i)
    flows_.current[static_cast<std::size_t>(i)] = water[static_cast<std::size_t>(i)];
  for (const auto& d : descriptions_) d->ReadExternalInflows(date);
  const std::size_t slots = flows_.per_interval[0].size();
  for (int k = 1; k <= settings_.K; ++k)
    std::copy(flows_.current.begin(), flows_.current.begin() + static_cast<std::ptrdiff_t>(slots),
              flows_.per_interval[static_cast<std::size_t>(k)].begin());
  RouteAll(date);
  Compare();
  // Moves the observation window on, so it has to follow Compare, which needs this step's
  // observation at lag zero.
  observed_.Advance(date);
  statistic_->BeginStep();
  for (int i = 1; i <= subbasins_; ++i) statistic_->AddCellValue(1, 1, i, RoutedValue(i), 1);
  statistic_->EndRoutingStep(date.year, date.month, date.day, date.hour);
}

void abflussmodellklasse::FlushStatistics() {
  if (control_parameter_ == 0) return;
  // The test covers a call after DeleteModule, which resets statistic_ and empties descriptions_.
  if (statistic_) statistic_->FlushBuffer();
  for (const auto& d : descriptions_) d->FlushBuffers(1);
}

// The channels' and reservoirs' state: the section of the storage-content file.
std::vector<StatePiece> abflussmodellklasse::StatePieces() {
  if (control_parameter_ <= 0) return {};
  StatePiece section;
  section.name = "routing_model";
  section.read = state_file_.Named() && state_file_.RoutingReadsItsSection();
  section.when_missing = StatePiece::WhenMissing::kReaderRefuses;
  // A callback, so the content is written out only when it is asked for. It captures this, so the
  // piece must not be used after the object is gone.
  section.held = [this] { return SectionAsWritten([this] { WriteStorageContent(); }); };
  return {section};
}

void abflussmodellklasse::ReadStatePieces() {
  if (control_parameter_ > 0) ReadStorageContent(state_file_.file_name, state_file_.start_mode);
}

void abflussmodellklasse::WriteStatePieces() { WriteStorageContent(); }

// The efficiency table needs statistic_, so it is written before Finish and reset, and only for an
// initialised run with an open observed file. The descriptions flush their buffers before they are
// cleared. A second call finds neither the statistic nor the descriptions and goes straight on to
// the base class, which is called in every case.
void abflussmodellklasse::DeleteModule() {
  if (control_parameter_ != 0) {
    if (initialised && observed_.IsOpen() && statistic_) {
      WarnOfObservedUnit();
      statistic_->WriteEfficiencyTable(linear_, logarithmic_);
    }
    if (statistic_) {
      statistic_->Finish();
      statistic_.reset();
    }
    for (const auto& d : descriptions_) d->FlushBuffers(1);
    for (const auto& d : descriptions_) d->LogRelease();
    descriptions_.clear();
  }
  modelobject::DeleteModule();
}
