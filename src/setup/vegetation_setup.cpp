// The set-up's calls of its vegetation-parameter grids.
#include "setup/defltuzr.h"

#include "framework/state_grid_file.h"

// Built afresh for each call, so the grids get the tables, the start and the snow albedo as they
// stand then. It holds addresses of this object's members, so it must not be kept longer than the
// object lives.
VegetationInputs defaultini::VegetationContext() {
  VegetationInputs in;
  in.landuse_table = landuse_table_.get();
  in.multilayer_table = multilayer_table_.get();
  in.landuse_layers = &landuse_layers_;
  in.rows = &row_range_store_;
  in.start = start_;
  in.setup_grid_count = &setup_grid_count_;
  in.snow_albedo = snow_albedo_;
  return in;
}

void defaultini::generateMultiLayerParameterGrids(int layers) { veg_.Generate(layers, VegetationContext()); }

void defaultini::UpdateVegetationParameters(const StepDate& date, int step_minutes, const SoilRescaleGrids& soil) {
  veg_.Update(date, step_minutes, time_shift_, VegetationContext(), soil);
}

void defaultini::UpdateDynamicPhenology(int day_of_year, int layers) {
  veg_.UpdateDynamicPhenology(day_of_year, layers, VegetationContext());
}

std::vector<StatePiece> defaultini::StatePieces() {
  if (vegetation_state_file_.empty()) return {};
  return veg_.StatePieces(vegetation_state_file_, vegetation_state_mode_ != 0, VegetationContext());
}

void defaultini::ReadState(const StorageContentFile& file) {
  // An empty name here switches the state off: StatePieces, ReadState and WriteState each test it,
  // so this has to run before the other two.
  vegetation_state_file_ = state_grid_file::KeptFile(file.file_name, file.start_mode);
  vegetation_state_mode_ = file.start_mode;
  // Start mode 0 reads nothing but keeps the name, so WriteState still writes the file.
  if (!vegetation_state_file_.empty() && file.start_mode != 0)
    veg_.ReadState(vegetation_state_file_, VegetationContext());
}

void defaultini::WriteState() {
  if (!vegetation_state_file_.empty()) veg_.WriteState(vegetation_state_file_, VegetationContext());
}
