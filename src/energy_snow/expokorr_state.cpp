// The radiation correction's part of the state a run leaves at its end, when it
// recomputes its factors only every few steps: how many steps have gone since the last
// recomputation (a section of the storage-content file), and what the steps in between
// reuse, the factors, the summed slope radiation ("Ieff_max") and the exposure offset of
// the temperature (grids beside the file). All are written in the run's state
// transaction and read back by a warm start, which then recomputes when the continuous
// run would. With one step between recomputations nothing is kept.
#include "energy_snow/expokorr.h"
#include "framework/cell_loop.h"
#include "framework/exit_codes.h"
#include "framework/fatal.h"
#include "framework/state_grid_file.h"
#include "framework/storage_content_file.h"

namespace {
constexpr const char* kRadiationSection = "radiation_correction";
constexpr const char* kFactorStateGrid = "radiation_correction";
constexpr const char* kSlopeRadiationStateGrid = "Ieff_max";
constexpr const char* kExposureOffsetStateGrid = "exposure_offset";
}  // namespace

void expokorrklasse::ReadStorageContent(const std::string& file, int mode) {
  storage_file_.clear();
  if (control_parameter_ == 0 || settings_.recompute_interval <= 1) return;
  storage_file_ = state_grid_file::KeptFile(file, mode);
  if (storage_file_.empty() || mode == 0) return;

  state_grid_file::OwnSection state(
      *this, file, kRadiationSection, "radiation correction",
      "WARNING: in radiation correction: the factors are recomputed at the first step, as in a cold start; "
      "the steps up to the next recomputation may differ from the run continued");
  if (!state.Found()) return;
  StorageSectionReader& in = state.In();
  const int count = in.Integer("the number of steps since the last recomputation");
  in.SkipRestOfLine();
  if (count < 1)
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", in.Path(),
          ": the number of steps since the last recomputation must be at least 1 in the section [", kRadiationSection,
          "], not ", count);
  // The first step recomputes anyway: nothing of the last recomputation is needed.
  if (count >= settings_.recompute_interval) return;

  GridMatrix offset(run_.geometry.nrows, run_.geometry.ncols);
  std::vector<std::pair<const char*, GridMatrix*>> grids = {{kFactorStateGrid, correction_.grid},
                                                            {kSlopeRadiationStateGrid, ieff_max_.grid}};
  if (corr_temperature_) grids.emplace_back(kExposureOffsetStateGrid, &offset);
  if (!state.ReadGrids(grids)) return;
  if (corr_temperature_) {
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) exposure_offset_[i][j] = offset[i][j];
    });
  }
  counter_ = count;
}

void expokorrklasse::WriteStorageContent() {
  if (control_parameter_ == 0 || storage_file_.empty()) return;
  state_grid_file::WriteCounts(*this, storage_file_, kRadiationSection,
                               {{counter_, " (steps since the last recomputation of the factors, counted from 1)\n"}},
                               "radiation correction");
  state_grid_file::Write(*this, storage_file_, kFactorStateGrid, *correction_);
  state_grid_file::Write(*this, storage_file_, kSlopeRadiationStateGrid, *ieff_max_);
  if (!corr_temperature_ || computed_.cells.empty()) return;
  // The offset is held on the row spans only: written as a whole grid, nodata elsewhere.
  const double nodata = run_.geometry.nodata;
  GridMatrix offset(run_.geometry.nrows, run_.geometry.ncols);
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    const RowSpan s = exposure_offset_.Span(i);
    for (int j = 1; j <= run_.geometry.ncols; ++j)
      offset[i][j] = j >= s.first && j <= s.last && computed_.Row(i)[j] ? exposure_offset_[i][j] : nodata;
  }
  state_grid_file::Write(*this, storage_file_, kExposureOffsetStateGrid, offset);
}
