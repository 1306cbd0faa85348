/*
 * Drives the snow model over the grid: each step it hands every computed cell's weather and stored
 * snow to a cell kernel and writes back storages, outflow, melt, precipitation split and albedo.
 * The constructor has to run first, since it reads the section, finds the input grids and provides
 * the model's own; the lake switch is read by a separate call. A step sets the seasonal factors,
 * runs the rows in parallel, feeds the statistics, lets the glacier parts work and writes the
 * grids last. Glacier, dynamic glacier and permafrost are optional parts that share one context
 * and these grids. With a control parameter of 0 the set-up stops early and steps do nothing.
 */
#include "energy_snow/snowmod.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "framework/build_stamp.h"
#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/layered_name.h"
#include "tables/parameter_tables.h"

schneemodellklasse::schneemodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                                       const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1), statistics_(statistics, statistics_size) {
  // Leaves every grid and statistic pointer null when the model is off, which is why later entry
  // points test the same parameter before they touch them.
  if (control_parameter_ == 0) return;
  // Melt and refreezing are per day, shared out over the steps of a day.
  if (!(time_interval_ > 0))
    RefuseValue("time interval for [" + module_name_ + "]", "the time interval must be above 0 minutes");
  LogEntry(log_, "file ", "snowmod", ", compiled at ", BuildDate(), ", ", BuildTime());
  // Has to come before BindPartContext, which copies the subbasin count by value and would
  // otherwise hand the parts a count of 0.
  RankZones(subbasins_.grid, subbasins_.table, subbasins_.map, subbasins_.count, subbasins_.highest);
  BindPartContext();
  const int layers = multilayer_table_ ? multilayer_table_->LayerCount() : 1;
  // One slot more than there are layers, so that layer k sits at index k and index 0 stays null: 3
  // layers give 4 slots. Without a multilayer table there is one layer.
  inputs_.landuse_layers.assign(static_cast<std::size_t>(layers) + 1, nullptr);

  ReadSection();
  control_file_.Close();
  // Needs the file names and codes ReadSection has just filled in, and stands before the glacier
  // and permafrost set-up so that the eight snow statistics come first in the set.
  CreateStatistics();

  // Looked up, not provided: the grid belongs to the set-up, and RunCells overwrites it in each
  // computed cell, with the snow's albedo under snow and the land use's elsewhere.
  albedo_ = &Grids().RequireGrid("albedo");
  Grids().RefuseNodataCells(*albedo_);
  for (int k = 1; k <= layers; ++k)
    inputs_.landuse_layers[static_cast<std::size_t>(k)] = &Grids().RequireGrid(LayeredVariable("landuse", k));
  SetUpGlacier();
  LookUpInputs();
  inputs_.elevation = &Grids().ElevationModel();
  // Completes the context here because BindPartContext ran before the elevation model was looked
  // up.
  parts_.elevation = inputs_.elevation;

  // The five storages go through StorageGrid because they carry over from step to step and may
  // start from files. The four grids after them hold results of a single step, so StepGrid gives
  // them fresh cells.
  const ProvidedGrid solid = StorageGrid("snowstorage_solid", section_.solid);
  const ProvidedGrid liquid = StorageGrid("snowstorage_liquid", section_.liquid);
  const ProvidedGrid total = StorageGrid("snow_storage_total", section_.total);
  const ProvidedGrid days = StorageGrid("days_snow", section_.days);
  const ProvidedGrid age = StorageGrid("snow_age", section_.age);
  const ProvidedGrid snow = StepGrid("snow_fraction", section_.snow, Grids().ZoneGrid());
  const ProvidedGrid rain = StepGrid("rain_fraction", section_.rain, Grids().ZoneGrid());
  const ProvidedGrid outflow = StepGrid("snowcover_outflow", section_.outflow, Grids().ZoneGrid());
  const ProvidedGrid melt = StepGrid("melt_from_snowcover", section_.melt, Grids().ZoneGrid());
  solid_ = solid.grid;
  // Slots are kept for solid, liquid and total only, since these are the three grids
  // WriteStatePieces writes by slot.
  solid_slot_ = solid.slot;
  liquid_ = liquid.grid;
  liquid_slot_ = liquid.slot;
  total_ = total.grid;
  total_slot_ = total.slot;
  days_ = days.grid;
  age_ = age.grid;
  snow_ = snow.grid;
  rain_ = rain.grid;
  outflow_ = outflow.grid;
  melt_ = melt.grid;
  // Written every step in this order (the total storage first), then the glacier's grids;
  // permafrost's day counts are not written.
  std::vector<ProvidedGrid> written = {total, solid, liquid, days, age, snow, rain, outflow, melt};
  ProvideGlacierGrids(written);
  SetUpPermafrost();
  Grids().SetWriteOrder(written);

  SnowParameters& p = section_.physics;
  // Keeps the rain-snow limit from lying below the melt limit. The entry is only logged and the
  // run goes on with the raised value: T0R = -0.5 with T0 = 0.2 becomes T0R = 0.2.
  if (p.T0 > p.T0R) {
    LogEntry(log_, "FATAL: \n-----------------------------------------------------------------------\n",
             "   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n",
             "   das kann nicht sein, es wurde T0R = T0 gesetzt !                    \n",
             "-----------------------------------------------------------------------");
    p.T0R = p.T0;
  }
  context_.steps_per_day = steps_per_day_;
  // True for steps longer than half a day, such as 1440 minutes, and false for 60. LookUpInputs
  // uses the same limit to decide whether a separate night temperature grid is required, so the
  // two tests have to change together.
  context_.day_and_night = time_interval_ > 720;
  SetInitialised(0);
}

// Fills the shared context with pointers and plain copies, so a copied value that changes later
// has to be set again. RunTimeStep does that for the cell weights and the zone grid at each step.
void schneemodellklasse::BindPartContext() {
  SnowPartContext& c = parts_;
  c.log = &log_;
  c.nrows = run_.geometry.nrows;
  c.ncols = run_.geometry.ncols;
  c.nodata = run_.geometry.nodata;
  c.cellsize = run_.geometry.cellsize;
  c.rows = run_.row_range;
  c.subbasins = subbasins_.grid;
  c.subbasin_map = &subbasins_.map;
  c.subbasin_count = subbasins_.count;
  c.zone = Grids().OptionalZoneGrid();
  c.cell_weight = rel_cell_area_;
  c.time_interval = time_interval_;
  c.min_to_int_end = min_to_int_end_;
}

void schneemodellklasse::RefuseValue(const std::string& label, const std::string& why, int code) {
  Fatal(log_, code, "FATAL: error in control file, ", label, "; ", module_name_, ": ", why);
}

void schneemodellklasse::RefuseUnlessFinite(const std::string& label, double v, bool non_negative) {
  // Tested before the sign because NaN compares false with 0 and would slip through the second
  // test.
  if (!std::isfinite(v)) RefuseValue(label, "the value must be a finite number, not " + SnowNumberText(v));
  if (non_negative && v < 0) RefuseValue(label, "the value must not be negative, not " + SnowNumberText(v));
}

// The order of the reads is the order of the values in the section. The prompts do not find a
// value, as the outflow and melt entries share the same texts, so a read that is added, dropped or
// moved shifts everything after it.
void schneemodellklasse::ReadSection() {
  ControlFile& f = control_file_;
  SnowSection& s = section_;
  SnowParameters& p = s.physics;
  const std::string& m = module_name_;
  auto name = [&](std::string& target, const char* prompt) { ReadValue(f, target, prompt + m, kMaxPath); };
  auto grid = [&](SnowSection::Grid& g, const char* name_prompt, const char* code_prompt) {
    name(g.file, name_prompt);
    ReadValue(f, g.writecode, code_prompt + m);
  };
  auto statistic = [&](SnowSection::Statistic& st, const char* prompt) {
    ReadTwoValues(f, st.file, st.statcode, prompt + m);
  };

  ReadValue(f, p.method, "Methode fuer " + m);
  // Methods above 4 melt as method 4 (and need its vapour-pressure grid); below 1 there is none.
  if (p.method < kFirstMeltMethod)
    RefuseValue("Methode fuer " + m,
                "the melt method must be 1, 2, 3 or 4 (above 4: as 4), not " + std::to_string(p.method));
  ReadValue(f, p.transzone, "transzone fuer " + m);
  ReadValue(f, p.T0R, "T0R fuer " + m);
  ReadValue(f, p.T0, "T0 fuer " + m);
  ReadValue(f, p.CWH, "CWH fuer " + m);
  ReadValue(f, p.CRFR, "CRFR fuer " + m);
  ReadValue(f, p.C0, "C0 fuer " + m);
  ReadValue(f, p.C1, "C1 fuer " + m);
  ReadValue(f, p.C2, "C2 fuer " + m);
  // Has to be read although nothing uses it, because RMFMIN and the values after it follow it in
  // the section.
  ReadValue(f, s.z0, "z0 fuer " + m);
  ReadValue(f, p.RMFMIN, "RMFMIN fuer " + m);
  ReadValue(f, p.RMFMAX, "RMFMAX fuer " + m);
  ReadValue(f, p.ALBsnow_min, "ALBsnow_min fuer " + m);
  ReadValue(f, p.ALBsnow_max, "ALBsnow_max fuer " + m);
  // Every value is a finite number (z0 is not used); a negative coefficient would turn
  // melt into freezing and a store negative. The sums the cell model forms must stay
  // finite too.
  struct Checked {
    const char* prompt;
    double value;
    bool non_negative;
  } const checked[] = {{"transzone fuer ", p.transzone, false},
                       {"T0R fuer ", p.T0R, false},
                       {"T0 fuer ", p.T0, false},
                       {"CWH fuer ", p.CWH, true},
                       {"CRFR fuer ", p.CRFR, false},
                       {"C0 fuer ", p.C0, true},
                       {"C1 fuer ", p.C1, true},
                       {"C2 fuer ", p.C2, true},
                       {"RMFMIN fuer ", p.RMFMIN, true},
                       {"RMFMAX fuer ", p.RMFMAX, true},
                       {"ALBsnow_min fuer ", p.ALBsnow_min, false},
                       {"ALBsnow_max fuer ", p.ALBsnow_max, false}};
  // The table holds copies, so it has to stay below the reads, and a new coefficient is checked
  // only if it gets a row. Temperatures, CRFR and the albedo limits may be negative and are tested
  // for being finite only.
  for (const Checked& c : checked) RefuseUnlessFinite(c.prompt + m, c.value, c.non_negative);
  // Two finite inputs can still overflow together: 1e308 for both T0R and transzone passes the
  // table above, yet their sum is infinite. The doubled value covers the full width from T0R -
  // transzone to T0R + transzone.
  if (!std::isfinite(p.T0R + p.transzone) || !std::isfinite(p.T0R - p.transzone) || !std::isfinite(2.0 * p.transzone))
    RefuseValue("transzone fuer " + m, "T0R - transzone to T0R + transzone must be finite, not " +
                                           SnowNumberText(p.T0R) + " +- " + SnowNumberText(p.transzone));
  if (!std::isfinite(p.ALBsnow_max - p.ALBsnow_min))
    RefuseValue("ALBsnow_max fuer " + m, "ALBsnow_max - ALBsnow_min must be finite, not " +
                                             SnowNumberText(p.ALBsnow_max) + " - " + SnowNumberText(p.ALBsnow_min));

  grid(s.rain, "Name des Regen-Grid fuer ", "Writegrid des Regen-Grid fuer ");
  statistic(s.rain_stat, "Name der Regenstatistik fuer ");
  grid(s.snow, "Name des Schnee-Grid fuer ", "Writegrid des Schnee-Grid fuer ");
  statistic(s.snow_stat, "Name der Schneestatistik fuer ");
  grid(s.days, "Name des Schnee-Tage-Grid fuer ", "Writegrid des Schnee-Tage-Grid fuer ");
  statistic(s.days_stat, "Name der Schnee-Tage-Statistik fuer ");
  grid(s.age, "Name des Schneealter-Grid fuer ", "Writegrid des Schneealter-Grid fuer ");
  statistic(s.age_stat, "Name der Schneealter-Statistik fuer ");
  statistic(s.albedo_stat, "Albedo-Statistik fuer ");
  grid(s.outflow, "Name des Schneeabflussgrids fuer ", "Writegrid Ausfluss fuer ");
  statistic(s.outflow_stat, "Name der Schneeausflussstatistik fuer ");
  grid(s.melt, "Name des Schneeabflussgrids fuer ", "Writegrid Ausfluss fuer ");
  statistic(s.melt_stat, "Name der Schneeausflussstatistik fuer ");
  grid(s.solid, "Name des SSNOWgrids  fuer ", "Writegrid Ausfluss fuer ");
  grid(s.liquid, "Name des SLIQgrids   fuer ", "Writegrid Ausfluss fuer ");
  // The single storage statistic belongs to the total storage, although it is read before the
  // total's own grid entry; FeedStatistics pairs it with total_.
  statistic(s.storage_stat, "Name des Schneespeichergrids fuer ");
  grid(s.total, "name of the SSTOgrid for ", "Writegrid snow storage solid and liquid for ");
  ReadValue(f, s.read_storage_grids, "Einleseparameter fuer Speichergrids fuer " + m);
}

void schneemodellklasse::CreateStatistics() {
  struct Made {
    Stat which;
    const SnowSection::Statistic& settings;
    int decimals;
    const char* title;
  };
  const SnowSection& s = section_;
  const Made made[kStatCount] = {
      {kOutflow, s.outflow_stat, 4, "snow_melt_(effective_outflow_from_snow_cover)___"},
      {kMeltOnly, s.melt_stat, 4, "snow_melt_only(effective_outflow_from_snow_cover)___"},
      {kStorage, s.storage_stat, 3, "snow_storage_in_mm___"},
      {kDays, s.days_stat, 3, "snow_days____"},
      {kAge, s.age_stat, 3, "snow_age____"},
      {kSnow, s.snow_stat, 3, "p_snow____"},
      {kRain, s.rain_stat, 3, "p_rain____"},
      {kAlbedo, s.albedo_stat, 3, "albedo____"},
  };
  // Stores each pointer under its own enum value, so reordering the rows would not mix up stats_,
  // but it would change the order in which the statistics are created.
  for (const Made& m : made)
    stats_[m.which] = &Grids().AddStatistic(statistics_, m.settings.file, m.settings.statcode, m.decimals, m.title);
}

void schneemodellklasse::LookUpInputs() {
  const int method = section_.physics.method;
  // Method 1 needs neither grid, methods 2 and 3 need wind, and 4 and above need wind and vapour
  // pressure. A grid that is not needed stays null, and RunCells then leaves that forcing field at
  // its default.
  if (method > 3) inputs_.vapour_pressure = &Grids().RequireGrid("vapor_pressure");
  if (method > 1) inputs_.wind_speed = &Grids().RequireGrid("wind_speed");
  inputs_.temperature = &Grids().RequireAnyGrid("corr_temperature", "temperature", "temperature_14");
  inputs_.precipitation = &Grids().RequireGrid("precipitation");
  // For shorter steps the night pointer is the day grid itself, so RunCells can read a night
  // temperature without a null test.
  inputs_.temperature_night = time_interval_ > 720 ? &Grids().RequireGrid("temperature_night") : inputs_.temperature;
}

ProvideRule schneemodellklasse::OwnGridRule(const GridMatrix* inside) {
  ProvideRule rule;
  rule.no_slot_text =
      "FATAL: no free grid left. Please contact the author to set the number of available grids to a larger number ";
  rule.no_slot_tail = "";
  // A step grid takes its data area from `inside`. A grid read from a file passes null and keeps
  // the rule's default fill, since its cells already have values.
  if (inside) {
    rule.fill = GridFill::kNodataOutside;
    rule.domain = inside;
  }
  return rule;
}

ProvidedGrid schneemodellklasse::StorageGrid(const std::string& variable, const SnowSection::Grid& g) {
  // Only the value 1 reads the files; any other value starts the storages like step grids.
  if (section_.read_storage_grids != 1) return StepGrid(variable, g, Grids().ZoneGrid());
  std::unique_ptr<GridMatrix> grid;
  ReadGridFile(g.file, grid, 1, true, true, 0);
  // Snow storages, the days with snow and the snow age: none of them below 0.
  Grids().RefuseUnusableStoreCells(*grid, g.file);
  // Gives up ownership of the grid, so the cell check has to stand above, while `grid` still holds
  // the data. The file just read is also the output name, so input and output share one path.
  return Grids().Provide(GridOutput{variable, g.file, g.writecode}, std::move(grid), OwnGridRule(nullptr));
}

ProvidedGrid schneemodellklasse::StepGrid(const std::string& variable, const SnowSection::Grid& g,
                                          const GridMatrix& inside) {
  return Grids().Provide(GridOutput{variable, g.file, g.writecode}, OwnGridRule(&inside));
}

void schneemodellklasse::ReadLakeParameters(const std::string& section) {
  if (control_parameter_ == 0) return;
  // Without lake codes the switch keeps its 0 and the lake section is not read at all, so RunCells
  // treats no cell as a lake.
  if (!GridExists("lake_codes")) {
    LogEntry(log_, "INFO: no LAKE-grid was found in ", module_name_, "\n", "Lake modelling is switched off for ",
             module_name_, ".");
    return;
  }
  OpenControlFile();
  FindSection(section, true);
  ReadValue(control_file_, lake_switch_, "flow control parameter for " + section);
  if (lake_switch_ != 0) {
    inputs_.lake_codes = Grids().OptionalGrid("lake_codes");
    inputs_.ponding = Grids().OptionalGrid("ponding_storage");
    // The second name is tried only when the first gives no grid. A switched-on lake model without
    // either ends the run, because a lake cell is recognised by its ponded water as well as by its
    // code.
    if (!inputs_.ponding) inputs_.ponding = Grids().OptionalGrid("ponding_storage_top");
    if (!inputs_.ponding)
      Fatal(log_, ExitCode::kFileMissing, "FATAL: \n\n=======================================\n",
            "!!!! ERROR !!!! \n\n", "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
            "\nboth grids as well as the MAXPOND grid must be present.",
            "\n\n=======================================\n");
  }
  if (!control_file_.IsOpen())
    Fatal(log_, ExitCode::kControlFileClose, "FATAL: error closing ", control_path_,
          "after reading initialization method for ", section);
  control_file_.Close();
}

void schneemodellklasse::RunTimeStep(const StepDate& date) {
  if (control_parameter_ == 0) return;
  teilmodellklasse::RunTimeStep(date);
  if (first_step_) {
    inputs_.mpi_regions = Grids().OptionalGrid("MPIRegions");
    inputs_.snow_evaporation = Grids().OptionalGrid("snow_evaporation");
    // Built once, at the first step, so later changes to the zone grid or the regions do not alter
    // which cells are computed. The regions have to be looked up before this call.
    computed_.MakeForProcess(*run_.row_range, Grids().ZoneGrid(), run_.geometry.nodata, inputs_.mpi_regions,
                             run_.process);
    first_step_ = false;
  }
  const int day = static_cast<int>(date.day), month = static_cast<int>(date.month);
  context_.RMF = SeasonalMeltFactor(day, month);
  // Both branches yield a temporary copy, whose life the reference extends to the end of the
  // function. Without a glacier the default parameters feed the two factors below.
  const GlacierParameters& g = glacier_ ? glacier_->params : GlacierParameters{};
  context_.Asnow = SeasonalFactor(g.Asnow_min, g.Asnow_max, day, month);
  context_.Aice = SeasonalFactor(g.Aice_min, g.Aice_max, day, month);
  SunshineFraction();
  context_.dark_part = dark_fraction_;
  context_.sunlit_part = sunlit_fraction_;

  // The cell weights and the zone grid as they are at the step, as the parts use them.
  parts_.cell_weight = rel_cell_area_;
  parts_.zone = Grids().OptionalZoneGrid();
  statistics_.BeginStep();
  RunCells();
  // Deferred: the statistics end their step at the hand-over (the glacier total after the
  // reservoirs).
  FeedStatistics(date);
  // Follows FeedStatistics because that call gathers the reservoir inputs by subbasin.
  if (glacier_) glacier_->RunReservoirs(date, subbasins_.count);
  if (dynamic_ && dynamic_->IsEvaluationStep(parts_, date)) {
    // It changes the snow storages the statistics read.
    OutputTasks::BeforeWriting({total_, solid_, liquid_});
    // Stands after the reservoirs and before the write below, so the grids written for this step
    // already hold the storages as the glacier change leaves them.
    dynamic_->Evaluate(parts_, *glacier_, *total_, *solid_, *liquid_);
  }
  Grids().WriteProvidedGrids();
}

double schneemodellklasse::LanduseAlbedo(EvaluationStatus& status, const LanduseEntry& e, CellAt cell) const {
  return e.GetAlbedoForDate(status, static_cast<int>(step_.day), static_cast<int>(step_.month),
                            static_cast<int>(step_.year), 1, cell);
}

void schneemodellklasse::EvaluateLanduseAlbedo() {
  const int count = landuse_table_ ? landuse_table_->Count() : 0;
  // Index 0 is unused, so an entry's rank is its index. Without a land-use table the size is 1,
  // RunCells then counts 0 land uses, and every snow-free cell gets nodata.
  landuse_albedo_.resize(static_cast<std::size_t>(count) + 1);
  for (int r = 1; r <= count; ++r) {
    const LanduseEntry& e = landuse_table_->entries[static_cast<std::size_t>(r)];
    LanduseAlbedoOfStep& a = landuse_albedo_[static_cast<std::size_t>(r)];
    // Without a dynamic phenology an entry reads no grid of the cell, and without an
    // altitude dependence its fix-point days are those of the table for every (finite)
    // altitude: its albedo is the same in every cell.
    a.per_cell = e.GetMethod() > LanduseMethod::kVariableDayCount;
    for (int k = 1; k <= e.GetFixPointCount() && !a.per_cell; ++k) a.per_cell = e.GetAltDep(k) != 0;
    a.status = EvaluationStatus{};
    // The cell and the altitude of 400 are placeholders that cannot affect an entry of this kind.
    // A failure is only stored here; it is reported when a snow-free cell with that land use needs
    // the value, so an unused entry does not stop the run.
    a.value = a.per_cell ? 0.0 : LanduseAlbedo(a.status, e, CellAt{0, 0, 400.0});
  }
}

void schneemodellklasse::RunCells() {
  const SnowParameters& p = section_.physics;
  const SnowStepContext& c = context_;
  const bool lakes = lake_switch_ != 0 && inputs_.lake_codes && inputs_.ponding;
  EvaluateLanduseAlbedo();
  const double landuse_count = static_cast<double>(landuse_albedo_.size()) - 1;
  // The grids of the write list are final at the end of a row, and the statistics and the
  // glacier reservoirs after the loop only read them: their run sums are added row by row
  // here (see RowSums). The glacier dynamics change the snow grids again before the
  // write, so with them the sums are left to the write.
  using AfterTheLoop = GridOutputEngine::RowSums::AfterTheLoop;
  GridOutputEngine::RowSums sums(OutputEngine(), Grids().WrittenGridSlots(),
                                 dynamic_ ? AfterTheLoop::kChangedBeforeTheWrite : AfterTheLoop::kFinal);
  ErrorLatch latch;
  // Rows run in parallel, so the body may write only to its own row and must treat shared data as
  // read-only. Failures go to the latch with their row and column.
  ForEachRowParallel(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch,
                     [&](int i, int first, int last) {
    const unsigned char* computed = computed_.Row(i);
    const double* P = (*inputs_.precipitation)[i];
    const double* T = (*inputs_.temperature)[i];
    const double* Tn = (*inputs_.temperature_night)[i];
    const double* u = inputs_.wind_speed ? (*inputs_.wind_speed)[i] : nullptr;
    const double* e = inputs_.vapour_pressure ? (*inputs_.vapour_pressure)[i] : nullptr;
    const double* rc = inputs_.radiation_correction ? (*inputs_.radiation_correction)[i] : nullptr;
    const double* lake = lakes ? (*inputs_.lake_codes)[i] : nullptr;
    const double* pond = lakes ? (*inputs_.ponding)[i] : nullptr;
    const double* landuse = (*inputs_.landuse_layers[1])[i];
    const double* elevation = (*inputs_.elevation)[i];
    double* solid = (*solid_)[i];
    double* liquid = (*liquid_)[i];
    double* age = (*age_)[i];
    double* total = (*total_)[i];
    double* days = (*days_)[i];
    double* snow = (*snow_)[i];
    double* rain = (*rain_)[i];
    double* outflow = (*outflow_)[i];
    double* melt = (*melt_)[i];
    double* albedo = (*albedo_)[i];
    const GlacierMelt::Row ice = glacier_ ? glacier_->RowAt(i, *total_, dynamic_.get()) : GlacierMelt::Row{};
    const double* glacier = ice.glacier;
    for (int j = first; j <= last; ++j) {
      if (!computed[j]) continue;
      SnowCellForcing in;
      in.precipitation = P[j];
      in.temperature = T[j];
      in.temperature_night = Tn[j];
      if (u) in.wind_speed = u[j];
      if (e) in.vapour_pressure = e[j];
      // Halves the correction's distance from 1: a value of 1 gives a factor of 1, and 0.6 gives
      // 0.8.
      if (rc) in.radiation_factor = (1.0 + rc[j]) / 2.0;
      // Both conditions are needed: a lake cell without ponded water takes snow like ordinary
      // land.
      in.lake = lake && lake[j] > 0 && pond[j] > 0;
      // The kernel updates this local copy, and the three storages reach the grids only through
      // the assignments after the call.
      SnowCellState state{solid[j], liquid[j], age[j]};
      SnowCellResult r;
      if (glacier && glacier[j] > 0) {
        r = glacier_->Cell(ice, j, p, c, in, state, run_.geometry.nodata);
      } else {
        // Clears both melts where the glacier fraction is 0, so a cell that has lost its glacier
        // does not keep the melt of an earlier step.
        if (glacier) ice.firn_melt[j] = ice.ice_melt[j] = 0;
        r = SnowCellStep(p, c, in, state);
      }
      solid[j] = state.solid;
      liquid[j] = state.liquid;
      age[j] = state.age;
      outflow[j] = r.outflow;
      melt[j] = r.melt_outflow;
      snow[j] = r.snow;
      rain[j] = r.rain;
      days[j] = r.days_snow;
      total[j] = r.total;
      if (r.snow_covered) {
        albedo[j] = r.snow_albedo;
      } else {
        const double rank = landuse[j];
        // Written as a negated comparison so that NaN is caught too. The bounds protect the table
        // index below: with 12 land uses, ranks 1 to 12 pass, while 0 and 13 give nodata.
        if (!(rank > run_.geometry.nodata) || rank < 1 || rank > landuse_count) {
          albedo[j] = run_.geometry.nodata;
        } else {
          const auto k = static_cast<std::size_t>(rank);
          const LanduseAlbedoOfStep& a = landuse_albedo_[k];
          // The shared value holds for finite altitudes only, so a cell without one is evaluated
          // on its own even when its land use does not vary by cell.
          if (!a.per_cell && std::isfinite(elevation[j])) {
            if (a.status.failed())
              LatchAlbedoFailure(latch, i, j, a.status);
            else
              albedo[j] = a.value;
          } else {
            EvaluationStatus status;
            const double v = LanduseAlbedo(status, landuse_table_->entries[k], CellAt{i, j, elevation[j]});
            if (status.failed())
              LatchAlbedoFailure(latch, i, j, status);
            else
              albedo[j] = v;
          }
        }
      }
      if (permafrost_) permafrost_->Cell(i, j, r.total, c.steps_per_day);
    }
    sums.AddRow(i);
  });
  sums.Close();
}

void schneemodellklasse::LatchAlbedoFailure(ErrorLatch& latch, int row, int col, const EvaluationStatus& status) const {
  // Works on a copy because the status of a land use evaluated once is shared by all rows, and the
  // added line names one particular cell.
  std::vector<std::string> messages = status.messages;
  messages.push_back(MessageText("FATAL: ", module_name_, ": the albedo of the land use of row ", row, ", column ", col,
                                 " could not be evaluated for ", step_.day, ".", step_.month, ".", step_.year));
  latch.Set(row, col, status.code, std::move(messages));
}

void schneemodellklasse::FeedStatistics(const StepDate& date) {
  // Captures the date by value, since the deferred pass may call this after the function has
  // returned.
  const auto end_step = [this, date] { statistics_.EndStep(date); };
  // Skipped when nothing would be counted (the glacier part always counts).
  const bool any = glacier_ || permafrost_ ||
                   std::any_of(stats_.begin(), stats_.end(), [](const zonalstatistic* st) { return st->Counts(); });
  // The step still has to be ended when nothing counts, because RunTimeStep has already begun it.
  if (!any) {
    end_step();
    return;
  }
  const GridMatrix& zone = Grids().ZoneGrid();
  const ZoneCodeMap& map = *run_.zones.code_map;
  // The cell lists are built once and reused, so they keep the zones and regions of the step in
  // which they were built.
  if (statistics_runs_.empty())
    statistics_runs_ =
        StatisticsRuns(*run_.row_range, zone, map, run_.geometry.nodata, inputs_.mpi_regions, run_.process);
  // The glacier's statistics and reservoir inputs go by subbasin, each in row order: in
  // parallel by subbasin, or with the dynamic glacier (whose inputs go along) in one pass.
  if (glacier_ && !dynamic_) {
    if (glacier_runs_.empty())
      glacier_runs_ = StatisticsCellRuns(*run_.row_range, zone, run_.geometry.nodata, inputs_.mpi_regions, run_.process,
                                         subbasins_.count, [&](int i, int j, double) {
                                           // Cells outside the ranked subbasins map to -1,
                                           // matching the skip for z < 1 in the single-pass branch
                                           // below.
                                           const int z = parts_.SubbasinOf(i, j);
                                           return z >= 1 ? z : -1;
                                         });
    glacier_->FeedSubbasins(parts_, glacier_runs_, *outflow_);
  } else if (glacier_) {
    ForEachStatisticsCell(*run_.row_range, zone, map, run_.geometry.nodata, inputs_.mpi_regions, run_.process,
                          [&](int i, int j, int) {
      const int z = parts_.SubbasinOf(i, j);
      if (z < 1) return;
      const double g = glacier_->FractionAt(i, j);
      const double outflow = (*outflow_)[i][j];
      if (dynamic_) {
        const double* se = inputs_.snow_evaporation ? &(*inputs_.snow_evaporation)[i][j] : nullptr;
        // Passes on what the cell keeps of the step's water: precipitation 10, outflow 6, firn
        // melt 1 and ice melt 2 leave 1. The result is negative when the cell loses more than it
        // receives. The evaporation pointer is null when no such grid exists.
        dynamic_->FeedCell(
            i, j, z, g,
            (*inputs_.precipitation)[i][j] - outflow - (*glacier_->firn_melt)[i][j] - (*glacier_->ice_melt)[i][j], se);
      }
      glacier_->FeedCell(parts_, i, j, z, g, outflow);
    });
  }
  // The zones in parallel, each in row order, deferred: their statistics end the step.
  statistics_pass_.Defer(
      "snow statistics", statistics_runs_,
      {{stats_[kOutflow], outflow_},
       {stats_[kMeltOnly], melt_},
       {stats_[kStorage], total_},
       {stats_[kDays], days_},
       {stats_[kAge], age_},
       {stats_[kSnow], snow_},
       {stats_[kRain], rain_},
       {stats_[kAlbedo], albedo_},
       {permafrost_ ? permafrost_->thaw_stat : nullptr, permafrost_ ? permafrost_->thaw_depth : nullptr}},
      end_step);
}

void schneemodellklasse::FlushStatistics() {
  if (control_parameter_ == 0) return;
  statistics_.Flush();
}

// The glacier reservoirs (a section of the storage-content file), the albedo beside it,
// and the storages at the end of the last step under their output names.
std::vector<StatePiece> schneemodellklasse::StatePieces() {
  if (control_parameter_ == 0) return {};
  const int mode = state_file_.start_mode;
  // Decides only on the storage-content section and the albedo beside it; the five storage grids
  // further down are listed whatever the start mode.
  const bool kept = state_file_.Named() && mode != 2 && mode != 4;
  const bool grids_read = section_.read_storage_grids == 1;
  std::vector<StatePiece> pieces;
  if (kept) {
    StatePiece section;
    section.name = "snow_model";
    // The section is read only with a glacier and a start mode other than 0, but it is listed and
    // can be written without either.
    section.read = mode != 0 && glacier_;
    // Every release writes it with the soil model's section: without it the file is no whole state.
    section.when_missing = StatePiece::WhenMissing::kRefused;
    section.held = [this] { return SectionAsWritten([this] { WriteStorageContent(); }); };
    pieces.push_back(section);
    if (albedo_) pieces.push_back({StatePiece::Kind::kGrid, "albedo", grids_read, {}, albedo_, {}});
  }
  pieces.push_back({StatePiece::Kind::kGrid, "snow_storage_total", grids_read, {}, total_, {}});
  pieces.push_back({StatePiece::Kind::kGrid, "snowstorage_solid", grids_read, {}, solid_, {}});
  pieces.push_back({StatePiece::Kind::kGrid, "snowstorage_liquid", grids_read, {}, liquid_, {}});
  // Written under their output names in the last step by the output engine, read where
  // they are provided.
  pieces.push_back({StatePiece::Kind::kGrid, "days_snow", grids_read, {}, days_, {}});
  pieces.push_back({StatePiece::Kind::kGrid, "snow_age", grids_read, {}, age_, {}});
  return pieces;
}

void schneemodellklasse::ReadStatePieces() {
  if (control_parameter_ > 0) ReadStorageContent(state_file_.file_name, state_file_.start_mode);
}

void schneemodellklasse::WriteStatePieces() {
  WriteStorageContent();
  // After the last step's snow evaporation, as the next run's first step needs them.
  for (int slot : {total_slot_, solid_slot_, liquid_slot_}) OutputEngine().WriteStateGrid(slot);
}

void schneemodellklasse::DeleteModule() {
  if (control_parameter_ != 0) {
    // Comes before the grids are released, because statistics still pending read them. The
    // pointers in this model and its parts are cleared afterwards, so none of them outlives the
    // finished set.
    statistics_.Finish();
    stats_.fill(nullptr);
    if (glacier_) glacier_->stats.fill(nullptr);
    if (dynamic_) {
      dynamic_->stats.fill(nullptr);
      dynamic_->glaciers.clear();
      dynamic_->index.clear();
    }
    if (permafrost_) permafrost_->thaw_stat = nullptr;
    Grids().ReleaseProvidedGrids();
  }
  modelobject::DeleteModule();
}
