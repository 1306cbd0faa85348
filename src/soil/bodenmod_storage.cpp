// The soil model's section of the storage-content file: written at the end of a run,
// read and checked against the control file at the start of a warm run.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "framework/open_failure.h"
#include "framework/state_grid_file.h"
#include "soil/bodenmod.h"

namespace {
// The soil storage after the last soil step, beside the storage-content file.
constexpr const char* kStorageAfterSoilStep = "soil_storage_old";
// The capacity as the vegetation update last rescaled it to the root depths, and the root
// depth of every layer it rescaled to (the next day end rescales from them).
constexpr const char* kRescaledCapacity = "available_soil_moisture";
std::string RootsOfLayer(int k) { return "roots_of_layer_" + std::to_string(k); }
}  // namespace

namespace {
// The parameter rows of the section: the stored value, the label of a mismatch and the
// comment of the written line.
struct StoredRow {
  SoilTableRow row;
  const char* label;
  const char* comment;
};
const StoredRow kStoredRows[11] = {
    {SoilTableRow::m, "m", "(m:\trecession constant)\n"},
    {SoilTableRow::Tkorr, "Tkorr", "(Tkorr:\ttransmissivity scaling for saturated zone)\n"},
    {SoilTableRow::Kkorr, "Kkorr", "(Kkorr:\ttransmissivity scaling for unsaturated zone)\n"},
    {SoilTableRow::k_ELS_QD, "k_ELS_QD", "(k_ELS_QD:\trecession constant surface flow)\n"},
    {SoilTableRow::SHmax, "SD_QI_lim", "(SD_QI_lim:\tmaximum interflow storage capacity)\n"},
    {SoilTableRow::k_ELS_QI, "k_ELS_QI", "(k_ELS_QI:\trecession constant interflow)\n"},
    {SoilTableRow::SUZini, "anffuell", "(anffuell:\tinitial interflow storage content)\n"},
    {SoilTableRow::SDini, "anfdefi", "(anfdefi:\tinitial saturation deficit)\n"},
    {SoilTableRow::Pgrenz, "Pgrenz", "(Pgrenz:\tthreshold precipitation intensity for starting macropore flow)\n"},
    {SoilTableRow::Rrueck, "rueck", "(rueck:\treinfiltrating fraction of infiltration excess)\n"},
    {SoilTableRow::QDsnow, "SR_Anteil", "(SR_Anteil:\tsurface runoff fraction of snowmelt)\n"},
};
}  // namespace

void bodenmodellklasse::WriteStorageContent() {
  std::string path = settings_.storage_file;
  PrefixPath(run_.output_directory, path);
  StorageSectionWriter f(path);
  const int nsub = subbasins_.count;
  if (f.IsOpen()) {
    f.Text("[soil_model]\n");
    f.Integer(nsub, " (number of subasins)\n");
    for (int i = 1; i <= nsub; ++i) {
      char code[64];
      std::snprintf(code, sizeof code, "%.0f\t", subbasins_.table[static_cast<std::size_t>(i)].zonenwert);
      f.Text(code);
    }
    f.Text("(code)\n");
    for (const StoredRow& r : kStoredRows) {
      for (int i = 1; i <= nsub; ++i) f.Value(subbasin_values_.parameters[static_cast<std::size_t>(i)][r.row], "\t");
      f.Text(r.comment);
    }
    for (int i = 1; i <= nsub; ++i) {
      const std::size_t s = static_cast<std::size_t>(i);
      const std::string n = std::to_string(i);
      f.Text(n + " " + std::to_string(subbasin_values_.maxzeit[s]) + " (zone " + n + " and maxzeit)\n");
      for (int j = 1; j <= subbasin_values_.maxzeit[s]; ++j) {
        const ZoneRecord& z = subbasin_values_.flow_zones[s][static_cast<std::size_t>(j)];
        for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) f.Value(v);
        f.Text("(zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
      }
      f.Value(subbasin_values_.state[s].QD);
      f.Text("(QD[" + n + "])\n");
      // The mean deficit and the delayed base flow are carried from step to step as well;
      // without them a warm run would restart both from the grids and the initial value.
      f.Value(subbasin_values_.state[s].SD);
      f.Value(subbasin_values_.state[s].QBB);
      f.Text("(SD[" + n + "] and QBB[" + n + "])\n");
    }
    f.Text("\n");
  }
  if (!f.Close())
    LogEntry(log_, "ERROR: the storage content file ", path,
             " cannot be written: the state of the soil model is not saved!", f.Refusal());
  if (!settings_.storage_file.empty() && cells_.SBold)
    state_grid_file::Write(*this, settings_.storage_file, kStorageAfterSoilStep, *cells_.SBold);
  if (settings_.storage_file.empty() || !cells_.nFK) return;
  state_grid_file::Write(*this, settings_.storage_file, kRescaledCapacity, *cells_.nFK);
  for (std::size_t k = 0; k < cells_.root_depths.size(); ++k)
    state_grid_file::Write(*this, settings_.storage_file, RootsOfLayer(static_cast<int>(k) + 1),
                           *cells_.root_depths[k]);
}

void bodenmodellklasse::ReadStorageAfterSoilStep() {
  if (settings_.storage_file.empty() || !cells_.SBold) return;
  if (state_grid_file::Read(*this, settings_.storage_file, kStorageAfterSoilStep, *cells_.SBold)) return;
  LogEntry(log_, "WARNING: in soil model: the state grid ",
           state_grid_file::InitialPath(*this, settings_.storage_file, kStorageAfterSoilStep),
           " is missing (a state written before it was kept): the storage after the last soil step starts as ",
           "the soil storage");
}

void bodenmodellklasse::ReadRescaledCapacity() {
  if (settings_.storage_file.empty() || !cells_.nFK) return;
  // All or none: a capacity without the depths it belongs to would be rescaled wrongly.
  std::vector<std::string> names = {kRescaledCapacity};
  for (std::size_t k = 0; k < cells_.root_depths.size(); ++k) names.push_back(RootsOfLayer(static_cast<int>(k) + 1));
  for (const std::string& name : names) {
    struct stat st {};
    const std::string path = state_grid_file::InitialPath(*this, settings_.storage_file, name);
    if (::stat(path.c_str(), &st) == 0) continue;
    LogEntry(log_, "WARNING: in soil model: the state grid ", path,
             " is missing (a state written before it was kept): the capacity starts as the soil table gives it ",
             "and the first day end rescales it from the root depths of the start");
    return;
  }
  state_grid_file::Read(*this, settings_.storage_file, kRescaledCapacity, *cells_.nFK);
  for (std::size_t k = 0; k < cells_.root_depths.size(); ++k)
    state_grid_file::Read(*this, settings_.storage_file, names[k + 1], *cells_.root_depths[k]);
}

void bodenmodellklasse::StorageContentError(const std::string& label, double control_value, double stored_value,
                                            const char* unit) {
  Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", control_value, unit, "\nbut value in storage file is: ", stored_value,
        unit, "\nQuilm throws...");
}

void bodenmodellklasse::CheckStorageValue(StorageSectionReader& f, SoilTableRow row, double expected,
                                          const std::string& label) {
  // Compared with the control file's value, which has its own bounds, as stored; told in
  // the unit the control file gives it.
  const double a = f.Number(label.c_str(), std::numeric_limits<double>::infinity());
  const bool mismatch = a != 0 ? std::fabs((a - expected) / a) > 1e-5 : expected != 0;
  if (mismatch)
    StorageContentError(label, SoilTableValueOfStored(row, expected, dt_), SoilTableValueOfStored(row, a, dt_),
                        SoilTableUnit(row));
}

namespace {
std::string StepText(double minutes) {
  if (minutes >= 1440 && std::fmod(minutes, 1440) == 0) {
    const long days = static_cast<long>(minutes / 1440);
    return std::to_string(days) + (days == 1 ? " day" : " days") + " (" + MessageText(minutes) + " minutes)";
  }
  return MessageText(minutes, " minutes");
}
}  // namespace

void bodenmodellklasse::RefuseStateOfAnotherStep(const std::string& path) {
  StepDate end;
  long long step = -1;
  if (StateFiles::EndOfState(path, end, step) != StateFiles::EndKept::kDated || step <= 0) return;
  if (static_cast<double>(step) == dt_) return;
  Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error in storage file content: the state of ", path,
        " was left by a run in steps of ", StepText(static_cast<double>(step)), " (as kept in its end date file ",
        StateFiles::kEndName, "), but this run's steps are of ", StepText(dt_),
        ": the state's flows and recession factors are per step of its own length; start this run from a state "
        "of its own step length, or cold");
}

void bodenmodellklasse::ReadStorageContent() {
  std::string path = settings_.storage_file;
  PrefixPath(run_.input_directory, path);
  StorageSectionReader f(log_, path, "soil_model");
  if (!f.Open())
    Fatal(log_, ExitCode::kStorageFileOpen, "FATAL: error opening storage content file ", path, OpenFailureText(path));
  if (!f.FindSection())
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error locking for the section soil_model in ", path);
  RefuseStateOfAnotherStep(path);

  const int nsub = subbasins_.count;
  const int n = f.Integer("the number of subbasins");
  if (n != nsub) StorageContentError("number of subbasins", nsub, n);
  f.SkipRestOfLine();
  for (int i = 1; i <= nsub; ++i) {
    const double code = subbasins_.table[static_cast<std::size_t>(i)].zonenwert;
    const int c = f.Integer("a subbasin code");
    if (c != code) StorageContentError("subbasin code", code, c);
  }
  f.SkipRestOfLine();
  for (const StoredRow& r : kStoredRows) {
    for (int i = 1; i <= nsub; ++i)
      CheckStorageValue(f, r.row, subbasin_values_.parameters[static_cast<std::size_t>(i)][r.row], r.label);
    f.SkipRestOfLine();
  }
  for (int i = 1; i <= nsub; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    const int zone = f.Integer("the zone number");
    if (zone != i) StorageContentError("actual zone", i, zone);
    const int zones = f.Integer("maxzeit");
    if (zones != subbasin_values_.maxzeit[s])
      StorageContentError("maxzeit of actual subbasin", subbasin_values_.maxzeit[s], zones);
    f.SkipRestOfLine();
    // A zone's counts, weights and share, and the direct flow in transit in it, are never
    // below 0; only the zone's number is no amount.
    for (int j = 1; j <= subbasin_values_.maxzeit[s]; ++j) {
      ZoneRecord& z = subbasin_values_.flow_zones[s][static_cast<std::size_t>(j)];
      const char* const field = "a flow-time zone field";
      z.n = f.Amount(field);
      z.sx = f.Amount(field);
      z.zonenwert = f.Number(field);
      z.rel = f.Amount(field);
      z.RelCellSum = f.Amount(field);
      f.SkipRestOfLine();
    }
    // The direct flow and the delayed base flow are outflows of linear stores: a
    // negative one would take water out of the runoff. The mean deficit may be below 0
    // (a saturated subbasin).
    subbasin_values_.state[s].QD = f.Amount("QD");
    f.SkipRestOfLine();
    // A file without the line of the mean deficit and the delayed base flow keeps both
    // as the set-up gives them (from the state grids and the initial value).
    if (f.NextLineHas("(SD[")) {
      subbasin_values_.state[s].SD = f.Number("SD");
      subbasin_values_.state[s].QBB = f.Amount("QBB");
      f.SkipRestOfLine();
    }
  }
}
