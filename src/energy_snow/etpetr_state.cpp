// The evapotranspiration model's part of the state a run leaves at its end: the relative
// sunshine of the last day ("SSDTemp", which the night steps of sub-daily runs take, and
// the sunshine of the last step of longer ones) and, for sub-daily steps, the day in
// progress: whether daylight steps are being summed and how many so far. The two numbers
// are a section of the storage-content file, the grid a file beside it; both are written
// in the run's state transaction and read back by a warm start.
#include "energy_snow/etpetr_state.h"

#include "energy_snow/etpetr.h"
#include "framework/exit_codes.h"
#include "framework/fatal.h"
#include "framework/state_grid_file.h"
#include "framework/storage_content_file.h"

namespace {
constexpr const char* kEvapotranspirationSection = "evapotranspiration_model";
constexpr const char* kSunshineStateGrid = "SSDTemp";
}  // namespace

DaylightProgress ReadDaylightProgress(DiagnosticLog& log, StorageSectionReader& in, double step_minutes) {
  DaylightProgress p;
  p.flag = in.Integer("the daylight flag");
  const int flag_line = in.LineNumber();
  in.SkipRestOfLine();
  p.steps = in.Integer("the number of daylight steps");
  in.SkipRestOfLine();
  if ((p.flag != 0 && p.flag != 1) || p.steps < 0)
    Fatal(log, ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", in.Path(),
          ": the daylight flag must be 0 or 1 and the number of daylight steps not negative in the section [",
          kEvapotranspirationSection, "], not ", p.flag, " and ", p.steps);
  // The same threshold as the summing of the day's sunshine in the potential evapotranspiration.
  if (p.flag == 1 && step_minutes >= 720)
    Fatal(log, ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", in.Path(),
          ": the section [", kEvapotranspirationSection, "] holds a day in progress at line ", flag_line,
          " (daylight flag 1, ", p.steps, " daylight steps summed), which a run of ", step_minutes,
          "-minute steps cannot continue: it sums no day's sunshine; start it from a state left at the end of a "
          "day (daylight flag 0)");
  return p;
}

void verdunstungsmodellklasse::ReadStorageContent(const std::string& file, int mode) {
  if (control_parameter_ == 0) return;
  storage_file_ = state_grid_file::KeptFile(file, mode);
  if (storage_file_.empty() || mode == 0) return;

  state_grid_file::OwnSection state(
      *this, file, kEvapotranspirationSection, "evapotranspiration model",
      "WARNING: in evapotranspiration model: \"SSDTemp\" (the relative sunshine of the last day) starts at 0.5, "
      "as in a cold start; the first day's night steps may differ from the run continued");
  if (!state.Found()) return;
  const DaylightProgress progress = ReadDaylightProgress(log_, state.In(), time_interval_);
  if (!state.ReadGrids({{kSunshineStateGrid, ssd_temp_}})) return;
  daylight_ = progress.flag;
  daylight_steps_ = progress.steps;
}

void verdunstungsmodellklasse::WriteStorageContent() {
  if (control_parameter_ == 0 || storage_file_.empty() || !ssd_temp_) return;
  state_grid_file::WriteCounts(
      *this, storage_file_, kEvapotranspirationSection,
      {{daylight_, " (daylight flag: the sunshine of a day of sub-daily steps is being summed)\n"},
       {daylight_steps_, " (daylight steps summed)\n"}},
      "evapotranspiration model");
  state_grid_file::Write(*this, storage_file_, kSunshineStateGrid, *ssd_temp_);
}
