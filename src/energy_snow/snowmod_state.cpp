// The snow storages at the end of a step, after the snow evaporation took from the solid
// storage: the total again solid + liquid, and in the last step the run's state.
#include "energy_snow/snowmod.h"
#include "framework/output_tasks.h"
#include "framework/state_grid_file.h"

namespace {
constexpr const char* kAlbedoStateGrid = "albedo";
}  // namespace

void schneemodellklasse::EndStepAfterSnowEvaporation() {
  RowPass pass;
  if (!AddEndOfStep(pass)) return;
  ErrorLatch latch;
  pass.Run(log_, *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, latch);
}

bool schneemodellklasse::AddEndOfStep(RowPass& pass) {
  if (control_parameter_ == 0 || first_step_ || !inputs_.snow_evaporation) return false;
  // A cell the evaporation left alone holds solid + liquid already, to the bit.
  OutputTasks::BeforeWriting({total_});  // the step's statistics read the total
  pass.Add([this](int i, int first, int last) {
    const unsigned char* computed = computed_.Row(i);
    const double* solid = (*solid_)[i];
    const double* liquid = (*liquid_)[i];
    double* total = (*total_)[i];
    for (int j = first; j <= last; ++j)
      if (computed[j]) total[j] = solid[j] + liquid[j];
  });
  return true;
}

void schneemodellklasse::WriteAlbedoState() {
  if (control_parameter_ != 0 && storage_file_kept_ && albedo_)
    state_grid_file::Write(*this, storage_file_, kAlbedoStateGrid, *albedo_);
}

void schneemodellklasse::ReadAlbedoState() {
  if (!albedo_ || state_grid_file::Read(*this, storage_file_, kAlbedoStateGrid, *albedo_)) return;
  LogEntry(log_, "WARNING: in snow model: the state grid ",
           state_grid_file::InitialPath(*this, storage_file_, kAlbedoStateGrid),
           " is missing (a state written before it was kept): the albedo starts as the set-up gives it");
}
