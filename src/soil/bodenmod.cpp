// Set-up of the soil model: its section, the subbasin table, the grids it reads and
// owns, the flow-time zones and the initial subbasin values.
#include "soil/bodenmod.h"

#include <cmath>
#include <exception>
#include <cstdio>

#include "framework/build_stamp.h"
#include "framework/cell_loop.h"
#include "framework/regular_file.h"
#include "framework/layered_name.h"
#include "tables/parameter_tables.h"

namespace {
SubModelParams WithName(SubModelParams p, const char* name) {
  p.module_name = name;
  return p;
}

const char* const kTableHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";
const char* const kErrorHead = "FATAL: \n-----------------error------------\n";

const char* const kRowTexts[kSoilTableRows] = {
    "error reading m[",      "error reading Tkorr[",    "error reading Kkorr[",     "error reading k_ELS_QD[",
    "error reading SHmax[",  "error reading k_ELS_QI[", "error reading k_ELS_QBB[", "error reading alpha[",
    "error reading QBBini[", "error reading SUZini[",   "error reading SDini[",     "error reading Pgrenz[",
    "error reading Rrueck[", "error reading QDsnow["};

// Codes of the soil model's own set-up checks.
constexpr int kBadTravelTime = 62;   // a subbasin cell without a usable travel time
constexpr int kNoSoilCapacity = 67;  // a soil cell without usable field capacity or soil type
constexpr int kNoSubbasinWeight = 68;
constexpr int kUnusableNumber = 69;  // an input value that is no finite number, or beyond kLargestValue
// The largest magnitude of a soil parameter (after its conversion), a topographic index
// and a soil, ponding or lake storage: the products of the soil step stay finite below it.
constexpr double kLargestValue = 1e12;
bool Usable(double v) { return std::fabs(v) <= kLargestValue; }  // false for NaN and infinity
const char* const kRowNames[kSoilTableRows] = {"m",        "Tkorr",     "Kkorr",  "k_ELS_QD", "SD_QI_lim",
                                               "k_ELS_QI", "k_ELS_QBB", "alpha",  "QBBini",   "SUZini",
                                               "SDini",    "Pgrenz",    "Rrueck", "QDsnow"};

const char* const kNoFlowTimesInfo =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no flow "
    "travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet of "
    "the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by MORPHIX, "
    "writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified "
    "into model time steps in Quilm.\n\n------------------------------------------------------------------------\n";
}  // namespace

bodenmodellklasse::bodenmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                                     const SubModelParams& c)
    : teilmodellklasse(log, WithName(c, "soil_model"), 1, 1), statistics_(statistics, statistics_size) {
  if (control_parameter_ == 0) return;
  LogEntry(log_, "file ", "bodenmod", ", compiled at ", BuildDate(), ", ", BuildTime());
  layer_count_ = multilayer_table_ ? multilayer_table_->LayerCount() : 1;
  dt_ = time_interval_;
  if (!(dt_ > 0)) ControlFileError("time interval for [soil_model] (minutes, above 0)", module_name_, control_file_);
  ReadSection();

  GridMatrix* zone_data = nullptr;
  RankZones(zone_data, subbasins_.table, subbasins_.code_map, subbasins_.count, subbasins_.highest);
  subbasins_.grid = zone_data;
  cells_.nodata = run_.geometry.nodata;
  cells_.soil_table = soil_table_;
  subbasins_.ncols = run_.geometry.ncols;
  cells_.soil_count =
      soil_table_ ? std::min(soil_table_->Count(), static_cast<int>(soil_table_->entries.size()) - 1) : 0;
  subbasins_.cell_rank.assign(
      static_cast<std::size_t>(run_.geometry.nrows + 1) * static_cast<std::size_t>(run_.geometry.ncols + 1), 0);
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    const RowSpan held = subbasins_.grid->HeldSpan(i);  // beyond it the grid is nodata
    for (int j = held.first; j <= held.last; ++j)
      if ((*subbasins_.grid)[i][j] != run_.geometry.nodata)
        subbasins_.cell_rank[static_cast<std::size_t>(i) * static_cast<std::size_t>(run_.geometry.ncols + 1) +
                             static_cast<std::size_t>(j)] = SubbasinOf((*subbasins_.grid)[i][j]);
  }
  ZoneTable sums = subbasins_.table;
  for (ZoneRecord& r : sums) r.n = r.sx = r.RelCellSum = 0;
  deficit_sums_ = interflow_sums_ = delayed_sums_ = sums;

  BindGrids();
  CheckGlacierShares();
  BuildFlowTimeZones();
  CreateStatistics();

  const std::size_t n = static_cast<std::size_t>(subbasins_.count) + 1;
  subbasin_values_.parameters.assign(n, SoilSubbasinParameters{});
  subbasin_values_.state.assign(n, SubbasinState{});
  subbasin_values_.mean_lambda.assign(n, 0.0);
  subbasin_values_.q0.assign(n, 0.0);
  subbasin_values_.glacier_share.assign(n, 0.0);
  subbasin_values_.runoff.assign(1, std::vector<double>(n, 0.0));
  ReadSubbasinTable();

  ReadValue(control_file_, settings_.storage_read, "read control parameter for storage grids for " + module_name_);
  ReadValue(control_file_, settings_.storage_file, "name of the storage content file " + module_name_);
  CloseControlFile();

  CreateStateGrids();
  ReadLakeParameters("[lake_model]");
  CheckSoilCells();
  InitialSubbasinValues();

  const char* const stability_names[7] = {"root_cohesion",           "soil_cohesion", "wet_soil_density",
                                          "internal_friction_angle", "soil_depth",    "slope_angle",
                                          "soil_stability_index"};
  GridMatrix* g[7];
  bool all = true;
  for (int k = 0; k < 7; ++k) all = (g[k] = Grids().OptionalGrid(stability_names[k])) != nullptr && all;
  stability_.on = all;
  if (stability_.on) {
    stability_.root_cohesion = g[0];
    stability_.soil_cohesion = g[1];
    stability_.wet_density = g[2];
    stability_.friction_angle = g[3];
    stability_.soil_depth = g[4];
    stability_.slope = g[5];
    stability_.index = g[6];
  }
  recharge_cells_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
  delayed_cells_ = SpanGrid(run_.geometry.nrows, run_.geometry.ncols, run_.row_range);
}

bodenmodellklasse::~bodenmodellklasse() = default;

void bodenmodellklasse::ReadSection() {
  ControlFile& f = control_file_;
  SoilSettings& s = settings_;
  const std::string& m = module_name_;
  ReadValue(f, s.method, "Methode fuer " + m);
  ReadValue(f, s.SD.file, "Name des Saettigungsdefizit-Grids fuer " + m);
  ReadValue(f, s.SD.writecode, "Writegrid Saettigungsdefizit in " + m);
  ReadValue(f, s.SUZ.file, "Name des SUZ-Grids fuer " + m);
  ReadValue(f, s.SUZ.writecode, "Writegrid Drainage in " + m);
  ReadValue(f, s.SIF.file, "Name des SIF-Grids fuer " + m);
  ReadValue(f, s.SIF.writecode, "Writegrid Drainage in " + m);
  ReadValue(f, s.SBia.file, "Name des SBia-Grids fuer " + m);
  ReadValue(f, s.SBia.writecode, "Writegrid SBia-Grid in " + m);
  ReadValue(f, s.nFKia.file, "Name des nFKia-Grids fuer " + m);
  ReadValue(f, s.nFKia.writecode, "Writegrid nFKia-Grid in " + m);
  ReadValue(f, s.SSP.file, "Name des SSP-Grids fuer " + m);
  ReadValue(f, s.SSP.writecode, "Writegrid SSP-Grid in " + m);
  ReadValue(f, s.directflow.file, "Name des QD-Grids fuer " + m);
  ReadValue(f, s.directflow.writecode, "Writegrid QD-Grid in " + m);
  ReadValue(f, s.interflow.file, "Name des QI-Grids fuer " + m);
  ReadValue(f, s.interflow.writecode, "Writegrid QI-Grid in " + m);
  ReadValue(f, s.peakflow_file, "Name des Peakflow-Grids fuer " + m);
  ReadTwoValues(f, s.QD.file, s.QD.statcode, "Name des QDstatfiles fuer " + m);
  ReadTwoValues(f, s.QI.file, s.QI.statcode, "Name des QIstatfiles fuer " + m);
  ReadTwoValues(f, s.QB.file, s.QB.statcode, "Name des QBstatfiles fuer " + m);
  ReadTwoValues(f, s.QBB.file, s.QBB.statcode, "Name des QBstatfiles fuer " + m);
  ReadTwoValues(f, s.Qg.file, s.Qg.statcode, "Name des Qgstatfiles fuer " + m);
  ReadTwoValues(f, s.SB.file, s.SB.statcode, "Name des SBstatfiles fuer " + m);
  ReadTwoValues(f, s.SUZ_statistic.file, s.SUZ_statistic.statcode, "Name des SUZstatfiles fuer " + m);
  ReadTwoValues(f, s.SIF_statistic.file, s.SIF_statistic.statcode, "Name des SIFstatfiles fuer " + m);
  ReadTwoValues(f, s.SD_statistic.file, s.SD_statistic.statcode, "Name des SDstatfiles fuer " + m);
}

int bodenmodellklasse::SubbasinOf(double code) const {
  const double k = std::trunc(code);
  if (!(k >= 0 && k <= subbasins_.highest)) return 0;
  return subbasins_.code_map[static_cast<std::size_t>(k)];
}

void bodenmodellklasse::BindGrids() {
  cells_.K = &Grids().RequireGrid("hydraulic_conductivity");
  inputs_.lambda = &Grids().RequireGrid("topographic_faktor");
  cells_.SB = &Grids().RequireGrid("soil_storage");
  cells_.nFK = &Grids().RequireGrid("available_soil_moisture");
  cells_.root_depths.clear();
  for (int k = 1; k <= layer_count_; ++k)
    cells_.root_depths.push_back(&Grids().RequireGrid(LayeredVariable("root_depth", k)));
  cells_.soil_types = &Grids().RequireGrid("soil_types");
  inputs_.surface = &Grids().RequireAnyGrid(LayeredVariable("throughfall", 0), "snowcover_outflow", "precipitation");
  inputs_.snow_solid = Grids().OptionalGrid("snowstorage_solid");
  inputs_.flow_times = Grids().OptionalGrid("flow_times");
  if (!inputs_.flow_times) LogEntry(log_, kNoFlowTimesInfo);
  cells_.ice_firn = Grids().OptionalGrid("ice_firn");
}

void bodenmodellklasse::CheckGlacierShares() {
  if (!cells_.ice_firn) return;
  // A cell's glacier share decides how much of it is soil, and with that the flow-time
  // zones and the weights of every soil mean: a value that is no number, or below 0, is
  // no share (above 1 is ice or firn, all glacier; nodata is no glacier).
  const GridMatrix& ice = *cells_.ice_firn;
  ForEachDomainCell(*run_.row_range, *subbasins_.grid, run_.geometry.nodata, [&](int i, int j) {
    const double v = ice[i][j];
    if (CellSubbasin(i, j) == 0 || std::trunc(v) == run_.geometry.nodata || v >= 0) return;
    Fatal(log_, kUnusableNumber, "FATAL: the grid ", Grids().SlotSourceFile(GridExists("ice_firn")),
          " (ice_firn) holds ", v, " in row ", i, ", column ", j,
          ": the soil model needs a glacier share of 0 to 1 (above 1 all glacier) or nodata");
  });
}

void bodenmodellklasse::BuildFlowTimeZones() {
  LogEntry(log_, "looking for longest flow travel time");
  const std::size_t n = static_cast<std::size_t>(subbasins_.count) + 1;
  subbasin_values_.maxzeit.assign(n, 0);
  subbasin_values_.flow_zones.assign(n, ZoneTable{});
  cell_zone_.assign(
      static_cast<std::size_t>(run_.geometry.nrows + 1) * static_cast<std::size_t>(run_.geometry.ncols + 1), 1);
  std::FILE* logfile = OpenOutputFile("modell.log", OutputMode::kAppend);
  if (!logfile)
    Fatal(log_, ExitCode::kLogFileOpen, "FATAL: logdatei laesst sich nicht oeffnen: modell.log", OutputRefusal());
  // The log is a report, not a result: a device that takes none of it is told, once the
  // log is complete, and the run goes on.
  struct Closer {
    std::FILE* f;
    DiagnosticLog& log;
    ~Closer() {
      const bool failed = std::ferror(f) != 0;
      if ((std::fclose(f) != 0 || failed) && std::uncaught_exceptions() == 0)
        LogEntry(log, "WARNING: in soil model: modell.log could not be written (is its device full?): the flow ",
                 "travel time distribution of the subbasins is not in it");
    }
  } closer{logfile, log_};

  if (!inputs_.flow_times) {
    for (std::size_t i = 1; i < n; ++i) {
      subbasin_values_.maxzeit[i] = 1;
      subbasin_values_.flow_zones[i].assign(2, ZoneRecord{});
      subbasin_values_.flow_zones[i][1].rel = 1;
    }
    std::fputs("Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n", logfile);
    return;
  }

  const std::string& file = Grids().SlotFileName(GridExists("flow_times"));
  GridMatrix& t = *inputs_.flow_times;
  // glacier_first: a cell all glacier lies in the first zone, the one at the outlet.
  std::vector<char> glacier_only(n, 0), soil(n, 0), glacier_first(n, 0);
  ForEachDomainCell(*run_.row_range, *subbasins_.grid, run_.geometry.nodata, [&](int i, int j) {
    const int sub = CellSubbasin(i, j);
    if (sub == 0) return;
    // A cell without a travel time would index no zone: refuse it instead.
    if (t[i][j] == run_.geometry.nodata || !(t[i][j] >= 0))
      Fatal(log_, kBadTravelTime, "FATAL: the flow travel time grid ", file, " has no valid travel time (", t[i][j],
            ") in row ", i, ", column ", j, " of subbasin ", subbasins_.table[static_cast<std::size_t>(sub)].zonenwert,
            "!");
    const int zone = FlowTimeZone(t[i][j], dt_);
    if (zone == 0)
      Fatal(log_, kBadTravelTime, "FATAL: the flow travel time grid ", file, " has a travel time (", t[i][j],
            ") of more than ", kMaxFlowTimeZones, " time steps in row ", i, ", column ", j, " of subbasin ",
            subbasins_.table[static_cast<std::size_t>(sub)].zonenwert, "!");
    t[i][j] = zone;
    // Glacier cells give no direct flow: only the soil cells make up the queue.
    const std::size_t k = static_cast<std::size_t>(sub);
    if (GlacierCell(i, j)) {
      glacier_only[k] = !soil[k];
      if (zone == 1) glacier_first[k] = 1;
      return;
    }
    soil[k] = 1;
    glacier_only[k] = 0;
    subbasin_values_.maxzeit[k] = std::max(subbasin_values_.maxzeit[k], zone);
  });
  // A subbasin of glacier cells alone keeps one empty zone.
  for (std::size_t i = 1; i < n; ++i) subbasin_values_.maxzeit[i] = std::max(subbasin_values_.maxzeit[i], 1);
  for (std::size_t i = 1; i < n; ++i)
    subbasin_values_.flow_zones[i].assign(static_cast<std::size_t>(subbasin_values_.maxzeit[i]) + 1, ZoneRecord{});
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    int first = 0, last = -1;
    if (static_cast<std::size_t>(i) < run_.row_range->size()) {
      first = std::max((*run_.row_range)[static_cast<std::size_t>(i)].first, 1);
      last = std::min((*run_.row_range)[static_cast<std::size_t>(i)].last, run_.geometry.ncols);
    }
    for (int j = first; j <= last; ++j) {
      if ((*subbasins_.grid)[i][j] == run_.geometry.nodata) continue;
      const int sub = CellSubbasin(i, j);
      if (sub == 0 || GlacierCell(i, j)) continue;
      const int zone = static_cast<int>(t[i][j]);
      cell_zone_[static_cast<std::size_t>(i) * static_cast<std::size_t>(run_.geometry.ncols + 1) +
                 static_cast<std::size_t>(j)] = zone;
      ZoneRecord& r = subbasin_values_.flow_zones[static_cast<std::size_t>(sub)][static_cast<std::size_t>(zone)];
      const double w = SoilWeight(i, j);
      r.n += w;
      r.RelCellSum += w;
    }
    log_ << ".";
  }
  log_ << DiagnosticLog::kEndMarker;

  std::fputs("Fliesszeitverteilung:\n", logfile);
  for (std::size_t i = 1; i < n; ++i) {
    const int code = static_cast<int>(subbasins_.table[i].zonenwert);
    std::fprintf(logfile, "TG\t%4d\t(%3d\tZonen):", code, subbasin_values_.maxzeit[i]);
    const FlowZoneStatus status = FinishFlowTimeZones(subbasin_values_.flow_zones[i], subbasin_values_.maxzeit[i]);
    if (status == FlowZoneStatus::no_cells && glacier_only[i]) {
      std::fputs("\t(glacier)\n", logfile);
      continue;
    }
    if (status == FlowZoneStatus::no_cells)
      Fatal(log_, ExitCode::kFlowTimeNodata, "FATAL: all cells in flow time grid ", file, ", sub basin ", code,
            " are NODATA!");
    for (int j = 1; j <= subbasin_values_.maxzeit[i]; ++j)
      std::fprintf(logfile, "\t%5.3f", subbasin_values_.flow_zones[i][static_cast<std::size_t>(j)].rel);
    // A first zone whose cells are all glacier holds no soil: the direct flow of the soil
    // further up takes its steps to the outlet all the same. Only a first zone without any
    // cell is a fault of the grid.
    if (status == FlowZoneStatus::empty_first_zone && !glacier_first[i])
      Fatal(log_, ExitCode::kFlowTimeZoneEmpty,
            "FATAL: Error in flow-travel-time grid: the first time zone of subbasin ", static_cast<int>(i),
            " has no cells!");
    std::fputs("\n", logfile);
  }
}

void bodenmodellklasse::CreateStatistics() {
  const SoilSettings& s = settings_;
  auto make = [&](const SoilStatisticOutput& out, const char* title, bool ends_with_set = true) {
    return &Grids().AddStatistic(statistics_, subbasins_.table, subbasins_.count, out.file, out.statcode, 5, title,
                                 ends_with_set);
  };
  st_QD_ = make(s.QD, "gebildeter Direktabfluss in mm je Zone (QD)");
  st_QI_ = make(s.QI, "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)");
  st_QB_ = make(s.QB, "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)");
  if (s.method == 2) st_QBB_ = make(s.QBB, "gebildeter verzoegerter Basisabfluss in mm je Zone (QBB)");
  st_Qg_ = make(s.Qg, "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)");
  st_SB_ = make(s.SB, "Bodenspeicher in 1/1 je Zone ", false);  // ends after the others
  st_SUZ_ = make(s.SUZ_statistic, "Drainspeicher in mm je Zone ");
  st_SIF_ = make(s.SIF_statistic, "Interflowspeicher in mm je Zone ");
  st_SD_ = make(s.SD_statistic, "Saettigungsdefizit in mm je Zone  ");
}

void bodenmodellklasse::SubbasinTableError(const std::string& what) {
  Fatal(log_, ExitCode::kBadParameter, kErrorHead, what, kTableHelp, PlaceText(control_file_));
}

void bodenmodellklasse::ReadSubbasinTable() {
  ControlFile& f = control_file_;
  const int nsub = subbasins_.count;
  std::vector<int> codes(static_cast<std::size_t>(nsub) + 1, 0);
  auto code_of = [&](int i) { return static_cast<int>(subbasins_.table[static_cast<std::size_t>(i)].zonenwert); };

  // Code row: the listed subbasins; those between two listed ones copy the first.
  int last_code = 0;
  int previous = 1;  // before the first code the smallest subbasin counts as the previous one
  bool first = true;
  for (;;) {
    int code = 0;
    if (f.ScanInt(code) != 1)
      SubbasinTableError("error reading code[" + std::to_string(last_code) + "] for " + module_name_);
    last_code = code;
    const int index =
        (code >= 1 && code <= subbasins_.highest) ? subbasins_.code_map[static_cast<std::size_t>(code)] : 0;
    if (index == 0)
      SubbasinTableError("error! there is no code " + std::to_string(code) + " (from " + control_path_ +
                         ") for a subbasin in " + module_name_);
    codes[static_cast<std::size_t>(index)] = code;
    // A row that starts above the smallest code still gives the smallest subbasin its values.
    if (first && index > 1) codes[1] = code_of(1);
    for (int k = previous + 1; k < index; ++k)
      if (codes[static_cast<std::size_t>(k)] == 0) codes[static_cast<std::size_t>(k)] = -1;
    previous = index;
    first = false;
    if (code >= subbasins_.highest) break;
  }
  Reader().SkipLine(f);

  for (int row = 0; row < kSoilTableRows; ++row) {
    const SoilTableRow r = static_cast<SoilTableRow>(row);
    for (int i = 1; i <= nsub; ++i) {
      SoilSubbasinParameters& p = subbasin_values_.parameters[static_cast<std::size_t>(i)];
      if (codes[static_cast<std::size_t>(i)] <= 0) {
        p[r] = subbasin_values_.parameters[static_cast<std::size_t>(i - 1)][r];
        continue;
      }
      double v = 0;
      if (f.ScanDouble(v) != 1) {
        std::string what = kRowTexts[row] + std::to_string(code_of(i)) + "] for " + module_name_;
        if (r == SoilTableRow::m)
          Fatal(log_, ExitCode::kBadParameter, kErrorHead, what, kTableHelp, "\n", PlaceText(f));
        SubbasinTableError(what);
      }
      p[r] = ConvertSoilTableValue(r, v, dt_);
      if (!Usable(v) || !Usable(p[r]))
        Fatal(log_, kUnusableNumber, "FATAL: the soil parameter ", kRowNames[row], " of subbasin ", code_of(i), " in ",
              control_path_, " is ", v, ": the soil model needs a finite number of at most ", kLargestValue,
              " in magnitude", PlaceText(f));
      if (r == SoilTableRow::m && !(p.m > 0))
        Fatal(log_, ExitCode::kMemory, "FATAL: recession parameter m for subbasin ", code_of(i), " is negative! (", v,
              ")", PlaceText(f));
      // A negative transmissivity would give a base flow that is no number.
      if (r == SoilTableRow::Tkorr && !(v >= 0))
        Fatal(log_, ExitCode::kMemory, "FATAL: transmissivity factor Tkorr for subbasin ", code_of(i),
              " is negative! (", v, ")", PlaceText(f));
    }
    Reader().SkipLine(f);
  }
  for (int i = 1; i <= nsub; ++i)
    subbasin_values_.state[static_cast<std::size_t>(i)].QBB =
        subbasin_values_.parameters[static_cast<std::size_t>(i)].QBBini;
}

void bodenmodellklasse::CreateStateGrids() {
  const SoilSettings& s = settings_;
  const SoilGridOutput* state_outputs[6] = {&s.SD, &s.SUZ, &s.SIF, &s.SBia, &s.nFKia, &s.SSP};
  const char* const state_names[6] = {"saturation_deficite",    "unsaturated_zone_storage", "interflow_storage",
                                      "inaktive_soil_moisture", "inaktive_field_capacity",  "saturated_soil_partition"};
  ProvidedGrid grids[6];
  if (run_.pool->LowestFreeSlot() == 0)
    Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no free grid left in memory at position ", GridPool::kReportedMax);
  if (s.storage_read == 1) {
    for (int k = 0; k < 6; ++k) {
      std::unique_ptr<GridMatrix> g;
      ReadGridFile(state_outputs[k]->file, g, 0, true, true, 0);
      if (!g || g->nrows() != run_.geometry.nrows || g->ncols() != run_.geometry.ncols)
        Fatal(log_, ExitCode::kRead, "FATAL: the state grid ", state_outputs[k]->file, " does not match the zone grid");
      // A cell that is no finite number would carry on into the mean deficit, the base
      // flow and the routing's first inflow. The deficit may be negative (a saturated
      // cell), and so may the saturated partition (it follows the deficit); the storages
      // and the inactive moisture and capacity may not.
      if (k == 0 || k == 5)
        Grids().RefuseUnusableStateCells(*g, state_outputs[k]->file);
      else
        Grids().RefuseUnusableStoreCells(*g, state_outputs[k]->file);
      grids[k] = Grids().Provide({state_names[k], state_outputs[k]->file, state_outputs[k]->writecode}, std::move(g));
    }
  } else {
    // Held over the zone area's spans, nodata beyond them as on every other cell outside
    // the zone grid's.
    ProvideRule over_spans;
    over_spans.over_spans = true;
    for (int k = 0; k < 6; ++k) {
      grids[k] = Grids().Provide({state_names[k], state_outputs[k]->file, state_outputs[k]->writecode}, over_spans);
      grids[k]->SetOutside(run_.geometry.nodata);
    }
    const GridMatrix& zone = Grids().ZoneGrid();
    for (int i = 1; i <= run_.geometry.nrows; ++i) {
      const RowSpan held = grids[0]->HeldSpan(i);
      for (int j = held.first; j <= held.last; ++j) {
        if (zone[i][j] == run_.geometry.nodata) {
          for (const ProvidedGrid& g : grids) (*g)[i][j] = run_.geometry.nodata;
          continue;
        }
        const std::size_t sub = static_cast<std::size_t>(CellSubbasin(i, j));
        (*grids[0])[i][j] = subbasin_values_.parameters[sub].SDini * (*cells_.nFK)[i][j];
        (*grids[1])[i][j] = 0;
        (*grids[2])[i][j] = subbasin_values_.parameters[sub].SUZini;
        (*grids[3])[i][j] = 1;
        (*grids[4])[i][j] = 0;
        (*grids[5])[i][j] = 0;
      }
    }
  }
  cells_.SD = grids[0].grid;
  cells_.SUZ = grids[1].grid;
  cells_.SIF = grids[2].grid;
  cells_.SBia = grids[3].grid;
  cells_.nFKia = grids[4].grid;
  cells_.SSP = grids[5].grid;
  cells_.SBold = Grids().Provide({"soil_storage_old", "$$sbold_grid$$", 0}).grid;
  *cells_.SBold = *cells_.SB;
  // 0 on the subbasins and nodata elsewhere, filled once registered.
  ProvideRule by_subbasins;
  by_subbasins.fill = GridFill::kNodataOutside;
  by_subbasins.domain = subbasins_.grid;
  by_subbasins.fill_after_registration = true;
  const ProvidedGrid directflow =
      Grids().Provide({"directflow", s.directflow.file, s.directflow.writecode}, by_subbasins);
  const ProvidedGrid interflow = Grids().Provide({"interflow", s.interflow.file, s.interflow.writecode}, by_subbasins);
  flows_.direct = directflow.grid;
  flows_.inter = interflow.grid;
  flows_.peak = Grids().Provide({"peakflow", s.peakflow_file, 3}, by_subbasins);
  // Written every step in this order (not the write list: a derived model provides grids of
  // its own that it writes itself); the peak flow at the end of the run.
  flows_.written = {grids[1], grids[2], grids[5], grids[0], directflow, interflow, grids[3], grids[4]};
}

void bodenmodellklasse::CheckSoilCells() {
  // Grids whose cells enter the soil step of every soil and lake cell: a value that is no
  // finite number, or a huge one, would make the subbasin's runoff one.
  struct Checked {
    GridMatrix* grid;
    const char* name;
  };
  const Checked checked[] = {
      {inputs_.lambda, "topographic_faktor"}, {cells_.SB, "soil_storage"}, {cells_.K, "hydraulic_conductivity"}};
  // The lake's volume is formed from the ponding storage of its cells ("ponding_storage",
  // else "ponding_storage_top").
  GridMatrix* ponding = lakes_.codes ? Grids().OptionalGrid("ponding_storage") : nullptr;
  const Checked lake_checked[] = {{ponding, "ponding_storage"},
                                  {lakes_.ponding_top, "ponding_storage_top"},
                                  {lakes_.max_ponding, "max_ponding_storage"}};
  // A nodata cell in one of them is a number to the soil step as well (a -9999 in the
  // topographic index shifts the subbasin's mean index, and its base flow by e^-mean).
  auto soil_cell = [&](int i, int j) { return CellSubbasin(i, j) != 0 && !GlacierCell(i, j); };
  for (const Checked& c : checked) Grids().RefuseNodataCells(*c.grid, soil_cell);
  Grids().RefuseNodataCells(*cells_.root_depths[0], soil_cell);
  auto refuse = [&](const char* name, double v, int i, int j) {
    const int slot = GridExists(name);
    const std::string file = slot ? Grids().SlotFileName(slot) : std::string(name);
    Fatal(log_, kUnusableNumber, "FATAL: the grid ", file, " (", name, ") holds ", v, " in row ", i, ", column ", j,
          ": the soil model needs a finite number of at most ", kLargestValue, " in magnitude");
  };
  ForEachDomainCell(*run_.row_range, *subbasins_.grid, run_.geometry.nodata, [&](int i, int j) {
    if (CellSubbasin(i, j) == 0 || GlacierCell(i, j)) return;
    for (const Checked& c : checked)
      if (!Usable((*c.grid)[i][j])) refuse(c.name, (*c.grid)[i][j], i, j);
    if (LakeCell(i, j))
      for (const Checked& c : lake_checked)
        if (c.grid && !Usable((*c.grid)[i][j])) refuse(c.name, (*c.grid)[i][j], i, j);
  });
  Grids().RefuseNodataCells(*cells_.nFK, [&](int i, int j) { return soil_cell(i, j) && !GlacierOrLakeCell(i, j); });
  ForEachDomainCell(*run_.row_range, *subbasins_.grid, run_.geometry.nodata, [&](int i, int j) {
    if (GlacierOrLakeCell(i, j)) return;
    if (!((*cells_.nFK)[i][j] > 0))
      Fatal(log_, kNoSoilCapacity, "FATAL: the available soil moisture (nFK) is ", (*cells_.nFK)[i][j], " in row ", i,
            ", column ", j, ": the soil model needs a field capacity above 0 in every soil cell!");
    if (!cells_.SoilTypeOf(i, j))
      Fatal(log_, kNoSoilCapacity, "FATAL: the soil type grid has no soil type of the soil table (",
            (*cells_.soil_types)[i][j], ") in row ", i, ", column ", j, "!");
  });
  // The soil moisture and the ponds are state the run writes back at its end: a cell the
  // checks above pass over (a glacier cell, a cell outside the lakes) carries its value
  // into the next run's state, so no cell of the domain may hold an unusable one. Each
  // is a store, which holds nothing at the least.
  for (const char* name : {"soil_storage", "ponding_storage", "ponding_storage_top"})
    if (const int slot = GridExists(name))
      if (const GridMatrix* g = Grids().GridInSlot(slot))
        Grids().RefuseUnusableStoreCells(*g, Grids().SlotSourceFile(slot));
}

void bodenmodellklasse::InitialSubbasinValues() {
  const std::size_t n = static_cast<std::size_t>(subbasins_.count) + 1;
  ZoneTable& t = subbasins_.table;
  auto clear = [&](ZoneTable& z) {
    for (ZoneRecord& r : z) r.n = r.sx = r.RelCellSum = 0;
  };
  // The soil cells, each with the weight of its soil (cells all glacier have no soil
  // water balance; lake cells take part).
  auto cells = [&](auto body) {
    ForEachDomainCell(*run_.row_range, *subbasins_.grid, run_.geometry.nodata, [&](int i, int j) {
      const int sub = CellSubbasin(i, j);
      if (sub > 0 && !GlacierCell(i, j)) body(i, j, static_cast<std::size_t>(sub), SoilWeight(i, j));
    });
  };
  // The weight of every cell, and of the soil cells alone.
  std::vector<double> all_weight(n, 0.0);
  ForEachDomainCell(*run_.row_range, *subbasins_.grid, run_.geometry.nodata, [&](int i, int j) {
    const int sub = CellSubbasin(i, j);
    if (sub > 0) all_weight[static_cast<std::size_t>(sub)] += Weight(i, j);
  });
  // Means are weighted by the cells' areas: sum(w x) / sum(w).
  clear(t);
  cells([&](int i, int j, std::size_t s, double w) {
    t[s].sx += w * (*inputs_.lambda)[i][j];
    t[s].n += w;
    t[s].RelCellSum += w;
  });
  subbasin_values_.soil_share.assign(n, 0.0);
  subbasin_values_.has_soil.assign(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    if (!(all_weight[i] > 0))
      Fatal(log_, kNoSubbasinWeight, "FATAL: the cells of subbasin ", t[i].zonenwert,
            " have no weight (sum of RelCellArea ", all_weight[i], ") in ", module_name_, "!");
    subbasin_values_.has_soil[i] = t[i].RelCellSum > 0;
    subbasin_values_.soil_share[i] = subbasin_values_.has_soil[i] ? t[i].RelCellSum / all_weight[i] : 0.0;
    subbasin_values_.mean_lambda[i] = subbasin_values_.has_soil[i] ? t[i].sx / t[i].RelCellSum : 0.0;
    subbasin_values_.q0[i] =
        subbasin_values_.has_soil[i]
            ? BaseFlowAtZeroDeficit(dt_, subbasin_values_.parameters[i].Tkorr, subbasin_values_.mean_lambda[i])
            : 0.0;
    if (!Usable(subbasin_values_.q0[i]))
      Fatal(log_, kUnusableNumber, "FATAL: the base flow at zero deficit of subbasin ", t[i].zonenwert, " is ",
            subbasin_values_.q0[i], " (Tkorr ", subbasin_values_.parameters[i].Tkorr, ", mean topographic index ",
            subbasin_values_.mean_lambda[i], ") in ", module_name_,
            ": the soil model needs a finite number of at most ", kLargestValue);
  }
  clear(t);
  cells([&](int i, int j, std::size_t s, double w) {
    double& l = (*inputs_.lambda)[i][j];
    l = (l - subbasin_values_.mean_lambda[s]) * subbasin_values_.parameters[s].m;
    t[s].sx += w * (*cells_.SD)[i][j];
    t[s].n += w;
    t[s].RelCellSum += w;
  });
  for (std::size_t i = 1; i < n; ++i) {
    if (!subbasin_values_.has_soil[i]) continue;
    subbasin_values_.state[i].SD = t[i].sx / t[i].RelCellSum;
    subbasin_values_.state[i].QB =
        subbasin_values_.q0[i] * std::exp(-subbasin_values_.state[i].SD / subbasin_values_.parameters[i].m);
  }
  clear(interflow_sums_);
  cells([&](int i, int j, std::size_t s, double w) {
    (*cells_.SD)[i][j] = subbasin_values_.state[s].SD - (*inputs_.lambda)[i][j];
    interflow_sums_[s].sx += w * (1.0 - subbasin_values_.parameters[s].k_ELS_QI) * (*cells_.SIF)[i][j];
    interflow_sums_[s].n += w;
    interflow_sums_[s].RelCellSum += w;
  });
  for (std::size_t i = 1; i < n; ++i) {
    subbasin_values_.runoff[0][i] =
        subbasin_values_.has_soil[i]
            ? interflow_sums_[i].sx / interflow_sums_[i].RelCellSum + subbasin_values_.state[i].QB
            : 0.0;
    if (!std::isfinite(subbasin_values_.runoff[0][i]) || !std::isfinite(subbasin_values_.state[i].SD))
      Fatal(log_, kUnusableNumber, "FATAL: the initial state of subbasin ", t[i].zonenwert, " in ", module_name_,
            " is no finite number (mean deficit ", subbasin_values_.state[i].SD, ", runoff ",
            subbasin_values_.runoff[0][i], "): see its parameters m, SDini and SUZini and its state grids");
  }
  // K from m/s to mm per step.
  ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j)
      (*cells_.K)[i][j] =
          (*subbasins_.grid)[i][j] != run_.geometry.nodata ? (*cells_.K)[i][j] * 60000.0 * dt_ : run_.geometry.nodata;
  });
}

void bodenmodellklasse::ReadLakeParameters(const std::string& section) {
  if (!Grids().OptionalGrid("lake_codes")) {
    LogEntry(log_, "INFO: --> no LAKE-grid was found in ", module_name_, "\n", "Lake modelling is switched off for ",
             module_name_);
    return;
  }
  OpenControlFile();
  FindSection(section, true);
  ReadValue(control_file_, lakes_.lake_switch, "flow control parameter for " + section);
  if (lakes_.lake_switch == 0) {
    CloseControlFile();
    return;
  }
  ReadValue(control_file_, lakes_.method, "initialization method for " + section);
  if (!control_file_.IsOpen())
    Fatal(log_, ExitCode::kControlFileClose, "FATAL: error closing ", control_path_,
          "after reading initialization method for ", section);
  control_file_.Close();
  lakes_.codes = &Grids().RequireGrid("lake_codes");
  if (lakes_.method != 1 && lakes_.method != 2)
    Fatal(log_, ExitCode::kInitialisation, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n ",
          "Error in initialization method for ", section, ".\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturation,\n",
          "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n", "will be set to 0.",
          "\n\n=======================================\n");
  lakes_.ponding_top = &Grids().RequireGrid("ponding_storage_top");
  lakes_.max_ponding = &Grids().RequireGrid("max_ponding_storage");
  // The ponds and their depths are numbers at every lake cell (the depth made mm below,
  // where a nodata cell would not stay nodata).
  const int ponding_slot = GridExists("ponding_storage");
  for (const GridMatrix* g :
       {ponding_slot ? Grids().GridInSlot(ponding_slot) : nullptr, lakes_.ponding_top, lakes_.max_ponding})
    if (g) Grids().RefuseNodataCells(*g, [&](int i, int j) { return CellSubbasin(i, j) != 0 && LakeCell(i, j); });
  ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j)
      // m to mm on every cell of a subbasin code (0 included); nodata cells keep their marker.
      if ((*subbasins_.grid)[i][j] != run_.geometry.nodata) (*lakes_.max_ponding)[i][j] *= 1000.0;
  });
  if (lakes_.method == 2) {
    // Over the zone area only, where the depth was made mm above (and where a grid held
    // over the spans holds it): a lake cell outside the model keeps its elevation.
    GridMatrix& dem = Grids().ElevationModel();
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j)
        if ((*subbasins_.grid)[i][j] != run_.geometry.nodata && lakes_.codes->At(i, j) > 0)
          dem[i][j] -= (*lakes_.max_ponding)[i][j] / 1000.0;
    });
  }
}

GridMatrix* bodenmodellklasse::SoilGrid(const char* name) {
  if (control_parameter_ == 0) return nullptr;
  return Grids().OptionalGrid(name);
}
