// The soil model's section of the storage-content file: written at the end of a run,
// read and checked against the control file at the start of a warm run.
#include <cmath>
#include <cstdio>

#include "soil/bodenmod.h"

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
  PrefixPath(output_directory_, path);
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    LogEntry(log_, "ERROR: the storage content file ", path,
             " cannot be opened for appending: the state of the soil model is not saved!");
    return;
  }
  const int nsub = subbasin_count_;
  std::fputs("[soil_model]\n", f);
  std::fprintf(f, "%d (number of subasins)\n", nsub);
  for (int i = 1; i <= nsub; ++i) std::fprintf(f, "%.0f\t", subbasin_table_[static_cast<std::size_t>(i)].zonenwert);
  std::fputs("(code)\n", f);
  for (const StoredRow& r : kStoredRows) {
    for (int i = 1; i <= nsub; ++i) std::fprintf(f, "%g\t", parameters_[static_cast<std::size_t>(i)][r.row]);
    std::fputs(r.comment, f);
  }
  for (int i = 1; i <= nsub; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    std::fprintf(f, "%d %d (zone %d and maxzeit)\n", i, maxzeit_[s], i);
    for (int j = 1; j <= maxzeit_[s]; ++j) {
      const ZoneRecord& z = flow_zones_[s][static_cast<std::size_t>(j)];
      std::fprintf(f, "%lf %lf %lf %lf %lf (zoneFZT.n/.sx/.zonenwert/.rel/.RelCellSum)\n", z.n, z.sx, z.zonenwert,
                   z.rel, z.RelCellSum);
    }
    std::fprintf(f, "%lf (QD[%d])\n", state_[s].QD, i);
  }
  std::fputs("\n", f);
  std::fclose(f);
}

void bodenmodellklasse::StorageContentError(const std::string& label, double control_value, double stored_value) {
  Fatal(log_, 71, "FATAL: error in storage file content reading ", label, ":\nvalue in actual control is:   ",
        control_value, "\nbut value in storage file is: ", stored_value, "\nQuilm throws...");
}

void bodenmodellklasse::CheckStorageValue(ControlFile& f, double expected, const std::string& label) {
  double a = 0;
  if (f.ScanDouble(a) != 1) StorageContentError(label, expected, a);
  const bool mismatch = a != 0 ? std::fabs((a - expected) / a) > 1e-5 : expected != 0;
  if (mismatch) StorageContentError(label, expected, a);
}

void bodenmodellklasse::ReadStorageContent() {
  std::string path = settings_.storage_file;
  PrefixPath(input_directory_, path);
  ControlFile f;
  if (!f.Open(path)) Fatal(log_, 64, "FATAL: error opening storage content file ", path);
  std::string line;
  bool found = false;
  while (!found && f.ReadLine(line)) found = line.find("soil_model") != std::string::npos;
  if (!found) Fatal(log_, 71, "FATAL: error locking for the section soil_model in ", path);

  const int nsub = subbasin_count_;
  int n = 0;
  if (f.ScanInt(n) != 1 || n != nsub) StorageContentError("number of subbasins", nsub, n);
  f.RestOfLine();
  for (int i = 1; i <= nsub; ++i) {
    const double code = subbasin_table_[static_cast<std::size_t>(i)].zonenwert;
    int c = 0;
    if (f.ScanInt(c) != 1 || c != code) StorageContentError("subbasin code", code, c);
  }
  f.RestOfLine();
  for (const StoredRow& r : kStoredRows) {
    for (int i = 1; i <= nsub; ++i) CheckStorageValue(f, parameters_[static_cast<std::size_t>(i)][r.row], r.label);
    f.RestOfLine();
  }
  for (int i = 1; i <= nsub; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    int zone = 0, zones = 0;
    if (f.ScanInt(zone) != 1 || zone != i) StorageContentError("actual zone", i, zone);
    if (f.ScanInt(zones) != 1 || zones != maxzeit_[s]) StorageContentError("maxzeit of actual subbasin", maxzeit_[s], zones);
    f.RestOfLine();
    for (int j = 1; j <= maxzeit_[s]; ++j) {
      ZoneRecord& z = flow_zones_[s][static_cast<std::size_t>(j)];
      double* fields[5] = {&z.n, &z.sx, &z.zonenwert, &z.rel, &z.RelCellSum};
      int count = 0;
      while (count < 5 && f.ScanDouble(*fields[count]) == 1) ++count;
      if (count < 5) StorageContentError("number of fields for zonal statistics QD", 5, count);
      f.RestOfLine();
    }
    double qd = 0;
    if (f.ScanDouble(qd) != 1) StorageContentError("QD", state_[s].QD, qd);
    state_[s].QD = qd;
    f.RestOfLine();
  }
}
