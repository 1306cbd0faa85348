/*
 * Carries out the set-up of a model run in small steps: each call of InitStep performs the step
 * held in setup_step_ and advances it, until step 23 sets done. Steps 0 to 5 read settings,
 * definitions and tables, steps 6 to 20 load, check and derive the grids, and the last two read
 * the coupling and close the control file. Later steps use members that earlier ones filled, so
 * their order matters. HandOutSettings then passes on the results, partly as pointers into this
 * object, and DeleteModule takes down what they point to.
 */
#include "setup/defltuzr.h"

#include "framework/build_stamp.h"
#include "framework/zonal_statistics.h"
#include "setup/symbols.h"

defaultini::defaultini(DiagnosticLog& log, const std::string& control_path, StatisticsTable& statistics,
                       int statistics_size, int setup_variant, GridPool& pool)
    : modelobject(log, control_path, false, false, "", "", nullptr),
      setup_variant_(setup_variant),
      statistics_(statistics),
      statistics_size_(statistics_size) {
  // The pool is kept by address and the statistics table by reference, so both must outlive this
  // object.
  run_.pool = &pool;
  LogEntry(log_, "file ", "defltuzr", ", compiled at ", BuildDate(), ", ", BuildTime());
  SetModuleName("defaults");
}

defaultini::~defaultini() = default;

// The return value is always 0; the end is told through done alone, which is never set to false
// here, so the caller must start it as false.
int defaultini::InitStep(bool& done) {
  auto progress = [&](const char* text) { LogEntry(log_, text); };
  auto ok = [&]() { LogEntry(log_, "...ok"); };
  switch (setup_step_) {
    case 0: {
      work_path_ = control_path_;
      control_path_ = CompileSymbols(log_, control_path_);
      work_path_ = control_path_;
      ReadGeneralSettings(control_path_);
      min_to_int_end_ = general_.min_to_int_end;
      // Minutes become hours; dividing by 60.0 keeps the fraction, so 30 gives 0.5.
      time_shift_ = min_to_int_end_ / 60.0;
      break;
    }
    case 1:
      // The file opened here stays open across the steps until step 5 closes it.
      if (!control_file_.Open(control_path_))
        Fatal(log_, ExitCode::kFileMissing, "FATAL: error opening ", control_path_);
      ReadGridDefinitions();
      break;
    case 2:
      ReadModelTime();
      end_date_code_ = DateCode(end_.year, end_.month, end_.day, end_.hour);
      SetStopTime(end_.year, end_.month, end_.day, end_.hour);
      break;
    case 3:
      ReadMultilayerLanduseTable(setup_variant_);
      ReadLanduseTable(setup_variant_);
      break;
    case 4:
      ReadSoilTable(setup_variant_);
      break;
    case 5:
      ReadRadiationCorrectionSwitch();
      if (!control_file_.IsOpen()) Fatal(log_, ExitCode::kControlFileClose, "FATAL: error closing ", control_path_);
      control_file_.Close();
      break;
    case 6:
      zone_grid_ = elevation_grid_ = soil_storage_grid_ = nullptr;
      for (auto& g : region_grids_) g = nullptr;
      ReadZoneGrid();
      break;
    case 7:
      RankZones();
      break;
    case 8:
      WarnAboutOverwrittenInputs();
      LoadStandardGrids();
      break;
    case 9:
      // CheckCellSizes looks up the slot of this pointer in the next step. Slot 0 means that no
      // such grid was given, and the relative area is then derived.
      rel_cell_area_ = Grids().LastGridNamed("RelCellArea");
      break;
    case 10:
      CheckCellSizes();
      break;
    case 11:
      // Sums up cell widths from the cell-size grids, so it must follow step 10.
      MakeCoordinateGrids();
      break;
    case 12:
      elevation_grid_ = &Grids().ElevationModel();
      // The result is also stored in max_elevation_, so the return value can be dropped. It stays
      // -9999 if slot 2 holds no grid.
      ComputeGridMaximum(2);
      break;
    case 13:
      SetUpLanduseLayers();
      break;
    case 14:
      progress("generateMultiLayerParameterGrids...");
      // Entry 0 stands for the grid "landuse" itself, so three layers make four entries and an
      // empty vector means no land use.
      if (!landuse_layers_.empty()) generateMultiLayerParameterGrids(landuse_layer_count_);
      ok();
      break;
    case 16:
      progress("check_SOIL_Codes...");
      // Turns soil codes into table ranks. Step 17 uses the cell values as indexes into the soil
      // table, so it must not run before this.
      check_SOIL_Codes(GridExists("soil_types"));
      RefreshRankedBackups();
      ok();
      break;
    case 17:
      progress("make_nFK_kWert_and_Na...");
      // Where no available_soil_moisture grid was given, this needs the grid root_depth1. Each
      // cell gets root depth times FCap times 10, so 0.5 and 30 give 150.
      make_nFK_kWert_and_Na();
      ok();
      break;
    case 18:
      progress("make_Slope_and_Aspect...");
      // Does nothing when the switch read in step 5 is 0.
      make_Slope_and_Aspect();
      ok();
      break;
    case 19:
      progress("check_ice_firn_grid...");
      check_ice_firn_grid();
      ok();
      break;
    case 20:
      progress("MakeRegionWeightGrids...");
      MakeRegionWeightGrids();
      ok();
      break;
    case 22:
      progress("GetCouplingParameters...");
      GetCouplingParameters();
      ok();
      break;
    case 23:
      if (!control_file_.IsOpen()) Fatal(log_, ExitCode::kControlFileClose, "FATAL: error closing ", control_path_);
      control_file_.Close();
      SetStepDivisor(1);
      HoldGridsOverSpans();
      done = true;
      break;
    default:
      break;  // steps whose grids this run does not read
  }
  // Numbers without a case, 15 and 21, also advance the counter and cost one call each. After step
  // 23 further calls do no work.
  ++setup_step_;
  return 0;
}

void defaultini::ReadRadiationCorrectionSwitch() {
  FindSection("[radiation_correction]", true);
  control_file_.ScanInt(radiation_correction_switch_);
}

// Meant for one call after the last step: work_path_ is emptied at the end, so a second call would
// hand out an empty control path.
void defaultini::HandOutSettings(RunSettings& s) {
  static_cast<GeneralSettings&>(s) = general_;
  s.control_path = work_path_;
  s.setup_grid_count = setup_grid_count_;
  s.geometry = Context().geometry;
  // Zones, row range, centroids and tables are passed as addresses, not copies, so the settings
  // must not be used for them after DeleteModule.
  s.zones = ZoneSet{&zone_table_store_, &zone_code_map_store_, run_.zones.count, run_.zones.largest_code};
  s.row_range = &row_range_store_;
  s.region_centroids = &region_centroids_;
  s.region_count = region_count_;
  s.largest_region_code = largest_region_code_;
  s.region_code_map = &region_code_map_;
  s.start = start_;
  s.end = end_;
  s.landuse_table = landuse_table_.get();
  s.soil_table = soil_table_.get();
  s.irrigation_table = nullptr;
  s.multilayer_table = multilayer_table_.get();
  s.write_ascii = run_.write_ascii;
  s.write_double = run_.write_double;
  s.initial_state_directory = run_.input_directory;
  s.default_output_directory = run_.output_directory;
  work_path_.clear();
}

void defaultini::DeleteModule() {
  // The statistics and the vegetation's end stack are finished first, while tables and grids are
  // still in place.
  FinishGridStatistics();
  veg_.WriteEndStack();
  multilayer_table_.reset();
  landuse_table_.reset();
  soil_table_.reset();
  // These are plain pointers to grids, so clearing them frees no grid; ReleaseOwnedGrids below
  // does that for the slots the set-up owns.
  landuse_layers_.clear();
  soil_types_grid_ = nullptr;
  variable_readcodes_.clear();
  ReleaseOwnedGrids();
  veg_.Reset();
  row_range_store_.clear();
  zone_code_map_store_.clear();
  zone_table_store_.clear();
  region_code_map_.clear();
  region_centroids_.clear();
  modelobject::DeleteModule();
}
