// Grid definitions of the control file: the zone grid (which fixes the model grid),
// the elevation model, the standard grids and the variable grids.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework/open_failure.h"
#include "framework/cell_loop.h"
#include "framework/exit_codes.h"
#include "framework/ctrl_c.h"
#include "framework/grid_files.h"
#include "setup/defltuzr.h"

namespace {

constexpr const char* kZoneGridName = "[zone_grid]";
constexpr const char* kElevationName = "[elevation_model]";
constexpr std::size_t kMaxKeyText = 1199;
constexpr std::size_t kMaxUnit = 99;

std::string Numbered(const char* pattern, int n) {
  char buf[512];
  std::snprintf(buf, sizeof buf, pattern, n);
  return buf;
}

// Where the value of a key starts: after the first '=' behind the key; npos when
// the key is absent or has no '='.
std::size_t KeyValueStart(const std::string& text, const char* key, bool& present) {
  // The search for '=' begins behind the key. In "fillcode = 1" the key starts at 0 and is 8 long,
  // the '=' is at 9 and the result is 10. The flag `present` lets the caller tell an absent key
  // from one without '='.
  const std::size_t k = text.find(key);
  present = k != std::string::npos;
  if (!present) return std::string::npos;
  const std::size_t eq = text.find('=', k + std::strlen(key));
  return eq == std::string::npos ? eq : eq + 1;
}

// A grid not read from a file: `value` on the zone grid's domain, nodata elsewhere.
void FillDomain(DiagnosticLog& log, const GridGeometry& geo, const GridMatrix& zone, GridMatrix& g, double value) {
  // Each call of the lambda writes its own row alone, so the parallel rows need no lock. The zone
  // grid must already be loaded with the dimensions of geo.
  ErrorLatch latch;
  ForEveryRowParallel(log, geo.nrows, geo.ncols, latch, [&](int r) {
    const double* z = zone[r];
    double* d = g[r];
    for (int c = 1; c <= geo.ncols; ++c) d[c] = InDomain(z, c, geo.nodata) ? value : geo.nodata;
  });
}

}  // namespace

// Without a pool there is nothing to release. zone_grid_ and soil_storage_grid_ merely point at
// grids handed to the pool, so they are cleared along with it and cannot be followed afterwards.
void defaultini::ReleaseOwnedGrids() {
  if (!run_.pool) return;
  // Backups exist only of the set-up's own standard grids (LoadStandardGrids).
  Grids().ForEachDefinition(1, GridPool::kLastUsable, [](int, GridSlot& s) { s.backup_grid.reset(); });
  Grids().ReleaseProvidedGrids();
  derived_grids_.clear();
  zone_grid_ = elevation_grid_ = soil_storage_grid_ = nullptr;
  for (auto& g : region_grids_) g = nullptr;
}

// ---------------------------------------------------------------- definitions

void defaultini::ReadGridDefinitions() {
  // Fills the slots with names and codes only; the values are read later by ReadZoneGrid and
  // LoadStandardGrids. Standard grid n goes to slot n + 2, behind the zone grid and the elevation
  // model.
  ControlFile& f = control_file_;
  GridSlot& zone = Grids().DefineSlot(ComponentGrids::kZoneGridSlot);
  FindSection("[zone_grid]", true);
  ReadValue(f, zone.file_name, " Name for ", kMaxPath);
  zone.variable_name = kZoneGridName;

  GridSlot& dem = Grids().DefineSlot(ComponentGrids::kElevationSlot);
  FindSection("[elevation_model]", true);
  ReadValue(f, dem.file_name, " Name for ", kMaxPath);
  dem.variable_name = kElevationName;
  // The elevation model has no keys of its own in the control file. This readcode makes
  // LoadStandardGrids read it from its file, and `persistent` keeps it from getting a backup copy.
  dem.readcode = 1;
  dem.fillcode = 0;
  dem.defaultValue = 0;
  dem.persistent = true;

  FindSection("[standard_grids]", true);
  int k = 0;
  ReadValue(f, k, "couner/number of grids ");
  // Kept so that RefuseGridCount can point at the count when the lines below do not match it.
  grid_count_place_ = f.LastItemPlace();
  // The last standard grid takes slot k + 2, which must not pass kLastUsable, so the count is
  // refused before a slot is defined for it.
  if (k > GridPool::kLastUsable - 2)
    Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no free grid found in memory (at position ", GridPool::kReportedMax,
          ")");
  // Set before the loop because RefuseGridCount reports it; a negative count becomes 0 and the
  // loop does not run.
  setup_grid_count_ = k < 1 ? 0 : k;
  for (int n = 1; n <= k; ++n) ReadStandardGridLine(n);
}

// Called when the line of grid n is missing, so n - 1 lines were read: with a count of 5 and three
// lines it is called with n = 4 and reports 3. An empty `found` means that the file has ended.
void defaultini::RefuseGridCount(int n, const std::string& found) {
  const ControlFile::Place here = control_file_.LastItemPlace();
  Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, standard grid ", n, " of [standard_grids]; ",
        module_name_, ": ", found.empty() ? std::string("the file ends") : "the section " + found + " begins",
        " where its line should stand", PlaceText(here), "\nthe count of standard grids may be wrong: it says ",
        setup_grid_count_, " grids, but the section lists ", n - 1, PlaceText(grid_count_place_));
}

// Accepts two styles: file, identifier and fillcode as a bare number, or file and identifier
// followed by keys. The first value is read once in advance, so that the end of the file or the
// head of the next section is reported as a wrong count and not taken for a file name.
void defaultini::ReadStandardGridLine(int n) {
  ControlFile& f = control_file_;
  GridSlot& s = Grids().DefineSlot(n + 2);
  std::string file, id;
  int third = 0;
  const std::size_t mark = f.Position();
  if (Reader().ScanValue(f, file, kMaxPath) != 1) RefuseGridCount(n, std::string());
  if (!file.empty() && file.front() == '[') RefuseGridCount(n, file);
  f.SetPosition(mark);
  bool old_style = Reader().ScanValue(f, file, kMaxPath) == 1 && Reader().ScanValue(f, id, kMaxVariableName) == 1 &&
                   Reader().ScanValue(f, third) == 1;
  // When the third item is no number, as in "a.grd slope fillcode = 1", the line is read again
  // from the mark as two words, which leaves "fillcode" in the key text.
  if (!old_style) {
    f.SetPosition(mark);
    if (!(Reader().ScanValue(f, file, kMaxPath) == 1 && Reader().ScanValue(f, id, kMaxVariableName) == 1))
      ControlFileError(Numbered("\nerror reading a grid name or identifier %d in\n", n), module_name_, f);
  }
  const std::string keys = f.RestOfLine();
  if (keys.size() > kMaxKeyText) reader_.RefuseLongWord("key text of a standard grid", keys, kMaxKeyText);

  // Each key is a number or word after its '='; a key without a readable value is an error.
  ControlFile value_reader;
  // Returns false for an absent key, so the default set before the call stays. Otherwise
  // value_reader holds all text behind the '=', which lets keys with several values read them one
  // after another.
  auto at_value = [&](const char* key) -> bool {
    bool present = false;
    const std::size_t start = KeyValueStart(keys, key, present);
    if (!present) return false;
    if (start == std::string::npos)
      ControlFileError(Numbered("\nerror reading the value of a key (no '=') for standard grid %d in\n", n),
                       module_name_, f);
    value_reader.SetText(keys.substr(start));
    return true;
  };
  auto bad_value = [&](const char* key) {
    ControlFileError(std::string("\nerror reading the value of ") + key + Numbered(" for standard grid %d in\n", n),
                     module_name_, f);
  };

  s.file_name = file;
  s.variable_name = id;
  // The key wins over the bare third number when a line has both.
  if (at_value("fillcode")) {
    if (Reader().ScanValue(value_reader, s.fillcode) != 1) bad_value("fillcode");
  } else if (old_style) {
    s.fillcode = third;
  } else {
    ControlFileError(Numbered("\nerror reading the fillcode for standard grid %d (found neither in old nor in new "
                              "style standard grid definition) in\n",
                              n),
                     module_name_, f);
  }
  s.readcode = 1;
  if (at_value("readcode") && Reader().ScanValue(value_reader, s.readcode) != 1) bad_value("readcode");
  s.defaultValue = 0;
  if (at_value("defaultValue") && Reader().ScanValue(value_reader, s.defaultValue) != 1) bad_value("defaultValue");
  s.statcode = 0;
  s.writecode = 0;
  if (at_value("writecode") && Reader().ScanValue(value_reader, s.writecode) != 1) bad_value("writecode");
  // The file name serves as output name unless the key gives another.
  s.outname = file;
  if (at_value("outname") && Reader().ScanValue(value_reader, s.outname, kMaxPath) != 1) bad_value("outname");
  s.has_outname = true;
  s.owns_outname = true;
  s.statfile.clear();
  if (at_value("statfile") && Reader().ScanValue(value_reader, s.statfile, kMaxPath) != 1) bad_value("statfile");
  if (at_value("statcode") && Reader().ScanValue(value_reader, s.statcode) != 1) bad_value("statcode");
  s.periodicity = -1;
  s.persistent = true;
  // This key needs all three values: number, unit and position. The key `persistent` is looked at
  // only inside this branch, so a grid without periodicity stays persistent.
  if (at_value("periodicity")) {
    if (!(Reader().ScanValue(value_reader, s.periodicity) == 1 &&
          Reader().ScanValue(value_reader, s.period_unit, kMaxUnit) == 1 &&
          Reader().ScanValue(value_reader, s.periodicity_position) == 1))
      bad_value("periodicity");
    s.restore_pending = false;
    if (at_value("persistent")) {
      int persistent = 1;
      // Takes two values: "persistent = 0 24" clears the flag and sets the step count to 24.
      // LoadStandardGrids then keeps a backup of the grid.
      if (!(Reader().ScanValue(value_reader, persistent) == 1 &&
            Reader().ScanValue(value_reader, s.persistent_step_count) == 1))
        bad_value("persistent");
      s.persistent = persistent != 0;
    }
  }
  s.period_counter = 0;
  s.position_counter = 0;
  s.last_date_value = 9999;
  s.second_date_value = 9999;
}

// ---------------------------------------------------------------- the zone grid

void defaultini::ReadZoneGrid() {
  // Goes from format to header to values, and checks the header before the geometry is stored. It
  // must run before LoadStandardGrids, which takes the grid dimensions from run_.geometry and the
  // domain from zone_grid_.
  SigintIgnoreGuard no_interrupt;
  const std::string path =
      Grids().SlotFileName(ComponentGrids::kZoneGridSlot);  // used as written, no directory in front
  std::FILE* raw = OpenRegularFile(path);
  if (!raw) Fatal(log_, ExitCode::kGridOpen, "FATAL: error opening ", path, OpenFailureText(path));
  // Closes the file on each path that leaves by an exception.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(raw, &std::fclose);
  std::FILE* f = raw;

  const GridFileFormat format = RecognizeGridFormat(f);
  if (format == GridFileFormat::kUnknown)
    Fatal(log_, ExitCode::kGridValues, "FATAL: could not recognise file format (ascii, double or double) for ", path);

  GridFileHeader h;
  std::unique_ptr<AsciiNumberReader> ascii;
  // One reader serves both header and values, so the values continue where the header stopped.
  if (format == GridFileFormat::kAscii) ascii = std::make_unique<AsciiNumberReader>(f);
  // A result other than 0 means failure; for the remaining binary format it is reported as the
  // number of the header value.
  if (const int k = ReadGridHeader(f, format, ascii.get(), h)) {
    if (format == GridFileFormat::kAscii) Fatal(log_, ExitCode::kGridValues, "FATAL: error reading ", path);
    if (format == GridFileFormat::kBinaryDouble)
      Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double value from the header of ", path);
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading double value #", k, " from the header of ", path);
  }
  const long header_bytes = format == GridFileFormat::kBinaryDouble  ? kDoubleHeaderBytes
                            : format == GridFileFormat::kBinaryFloat ? kFloatHeaderBytes
                                                                     : 0;

  // The zone grid fixes the model grid: refuse a header that cannot describe one
  // before anything is allocated from it.
  auto whole = [](double v, int& out) {
    // The negated test also refuses nan, and the upper limit keeps the cast to int defined. 10.7
    // becomes 10, while 0.5 becomes 0 and is refused.
    const double fl = std::floor(v);
    if (!(fl >= 1 && fl <= std::numeric_limits<int>::max())) return false;
    out = static_cast<int>(fl);
    return true;
  };
  int ncols = 0, nrows = 0;
  const double cellsize = h[GridFileHeader::kCellsize];
  if (!whole(h[GridFileHeader::kNcols], ncols) || !whole(h[GridFileHeader::kNrows], nrows) ||
      !(cellsize > 0 && std::isfinite(cellsize)))
    Fatal(log_, ExitCode::kGridValues, "FATAL: error reading ", path, ": the header gives ", h[GridFileHeader::kNcols],
          " columns, ", h[GridFileHeader::kNrows], " rows and a cell size of ", cellsize);
  struct stat st {};
  // Multiplied as double because the product can exceed an int: 50000 x 50000 is 2.5e9.
  const double cells = static_cast<double>(ncols) * nrows;
  // If stat fails the size test is skipped, and a short file shows up when the values are read.
  if (stat(path.c_str(), &st) == 0) {
    const double size = static_cast<double>(st.st_size);
    // binary: at least header + values; ASCII: at least one digit and a separator per value
    const bool fits = format == GridFileFormat::kAscii
                          ? size >= 2 * cells - 1
                          : size >= header_bytes + cells * (format == GridFileFormat::kBinaryDouble ? 8 : 4);
    if (!fits) {
      // Rows would end early: the incomplete-row message (text and file name), the reason apart.
      const bool floats = format != GridFileFormat::kAscii && format != GridFileFormat::kBinaryDouble;
      LogEntry(log_, floats ? "FATAL: error reading double grid " : "FATAL: error reading grid ", path);
      Fatal(log_, ExitCode::kGridValues, "INFO: the file size does not fit ", ncols, " x ", nrows, " cells");
    }
  }
  run_.geometry.ncols = ncols;
  run_.geometry.nrows = nrows;
  run_.geometry.xll = h[GridFileHeader::kXll];
  run_.geometry.yll = h[GridFileHeader::kYll];
  run_.geometry.cellsize = cellsize;
  run_.geometry.nodata = h[GridFileHeader::kNodata];

  std::unique_ptr<GridMatrix> grid = matrix(run_.geometry.nrows, run_.geometry.ncols);
  if (format == GridFileFormat::kAscii) {
    AsciiReadFailure bad;
    if (!ReadAsciiGridValues(f, *ascii, *grid, bad)) {
      LogEntry(log_, "FATAL: error reading grid ", path);
      LogEntry(log_, "INFO: row ", bad.row, ", column ", bad.col,
               bad.too_long ? ": the value is longer than the reader's buffer" : ": no value");
      throw static_cast<int>(ExitCode::kGridValues);
    }
  } else if (!ReadBinaryGridRows(f, format, *grid)) {
    Fatal(log_, ExitCode::kGridValues,
          format == GridFileFormat::kBinaryDouble ? "FATAL: error reading grid " : "FATAL: error reading double grid ",
          path);
  }
  ascii.reset();
  // release() gives up ownership so that the file is not closed twice, and the explicit call lets
  // a failed close be reported.
  if (std::fclose(file.release()) != 0) Fatal(log_, ExitCode::kGridClose, "FATAL: error closing grid ", path);
  zone_grid_ = &Grids().SupplyDefinition(ComponentGrids::kZoneGridSlot, std::move(grid));
}

// ---------------------------------------------------------------- loading

void defaultini::LoadStandardGrids() {
  // The files are read at the same time first; each is then taken in its turn, with
  // the messages and checks of reading it then.
  std::vector<std::string> files;
  // Covers the elevation model at 2 and the standard grids behind it. Grids with a readcode below
  // 1 have no file to read.
  Grids().ForEachDefinition(2, setup_grid_count_ + 2, [&](int, const GridSlot& s) {
    if (s.readcode < 1) return;
    std::string path = s.file_name;
    PrefixPath(run_.input_directory, path);
    files.push_back(path);
  });
  GridReadAhead ahead;
  ahead.Read(files, run_.geometry.nrows, run_.geometry.ncols);
  // Lasts until the function returns, so it also spans ReadVariableGrids; being declared after
  // `ahead`, it ends before it.
  GridReadAhead::Scope read_ahead(ahead);
  Grids().ForEachDefinition(2, setup_grid_count_ + 2, [&](int i, GridSlot& s) {
    // Slot 2, the elevation model, is provided with writecode 0 whatever its slot holds.
    const int writecode = i == 2 ? 0 : s.writecode;
    std::unique_ptr<GridMatrix> g;
    if (s.readcode < 1) {
      g = matrix(run_.geometry.nrows, run_.geometry.ncols);
      FillDomain(log_, run_.geometry, *zone_grid_, *g, s.defaultValue);
    } else {
      ReadGridFile(s.file_name, g, s.fillcode, true, true, s.defaultValue);
    }
    // Copied before ProvideDefinition and stored after it, so nothing that call does to the slot
    // can change it. It is empty for a grid filled with its default.
    const std::string read_from = s.readcode < 1 ? std::string() : s.file_name;
    GridMatrix& data = Grids().ProvideDefinition(i, writecode, std::move(g));
    s.read_from = read_from;
    // A separate copy of the values as loaded, taken before the run can change them.
    if (!s.persistent) s.backup_grid = std::make_unique<GridMatrix>(data);
  });
  ReadVariableGrids();
}

void defaultini::ReadVariableGrids() {
  // Opens the control file again and leaves it closed at the end.
  ControlFile& f = control_file_;
  if (!f.Open(control_path_)) Fatal(log_, ExitCode::kFileMissing, "FATAL: error opening ", control_path_);
  FindSection("[variable_grids]", true);
  int v = 0;
  ReadValue(f, v, " number of variable grids ");
  // Each variable grid takes a free slot: a count beyond them can never be read, and
  // nothing is allocated from it.
  if (v > Grids().FreeSlotCount()) {
    LogEntry(log_, "FATAL: no free grid found in memory (an Position ", GridPool::kReportedMax, ")\n");
    f.Close();
    throw static_cast<int>(ExitCode::kNoFreeGrid);
  }
  // A negative count becomes 0. The readcodes are indexed from 1 like m, so one more element than
  // grids is needed.
  variable_grid_count_ = v > 0 ? v : 0;
  variable_readcodes_.assign(static_cast<std::size_t>(variable_grid_count_) + 1, 0);
  for (int m = 1; m <= v; ++m) {
    // Lowest free slot for every grid: a slot that is taken is never overwritten.
    const int slot = Grids().FreeSlot(ProvideRule{"FATAL: no free grid found in memory (an Position ", ")\n"});
    // Only the first slot is kept; the other grids take whichever slots are free and need not
    // follow it directly.
    if (m == 1) first_variable_slot_ = slot;
    std::string file, id;
    int fillcode = 0;
    double default_value = 0;
    if (!(Reader().ScanValue(f, file, kMaxPath) == 1 && Reader().ScanValue(f, id, kMaxVariableName) == 1 &&
          Reader().ScanValue(f, fillcode) == 1 && Reader().ScanValue(f, default_value) == 1))
      ControlFileError(Numbered("\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue (which "
                                "is new in version 7.7) in ",
                                m),
                       module_name_, f);
    Reader().SkipLine(f);
    int writecode = 0, readcode = 0;
    ReadValue(f, writecode, "Writegrid for a variable grid ");
    ReadValue(f, readcode, "Readgrid for a variable grid ");
    variable_readcodes_[static_cast<std::size_t>(m)] = readcode;
    GridSlot& s = Grids().DefineSlot(slot);
    s.fillcode = fillcode;
    s.readcode = readcode;
    s.writecode = writecode;
    // Registered before it is read, so a grid of the same name later in the list
    // cannot take this slot.
    RegisterGrid(slot, file, nullptr, nullptr, 0, id, writecode);
    std::unique_ptr<GridMatrix> g;
    // Only a readcode of exactly 1 reads the file, unlike the standard grids, where 1 and above
    // do. With 2 the domain is filled with default_value.
    if (readcode == 1) {
      ReadGridFile(file, g, fillcode, true, true, 0.0);
    } else {
      g = matrix(run_.geometry.nrows, run_.geometry.ncols);
      FillDomain(log_, run_.geometry, *zone_grid_, *g, default_value);
    }
    GridMatrix* data = &Grids().SupplyDefinition(slot, std::move(g));
    if (id == "soil_storage") soil_storage_grid_ = data;
  }
  f.Close();
  // Added last because the loops in LoadStandardGrids use the count of standard grids alone: 10
  // standard and 3 variable grids give 13 from here on. A second call would add the variable grids
  // again.
  setup_grid_count_ += variable_grid_count_;
}
