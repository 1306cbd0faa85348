/*
 * Saves and restores model state as grid files that lie in the same directory as a storage-content
 * file, and writes or finds the section of that file which belongs to them. Write and WriteCounts
 * are the saving side. On the reading side an OwnSection is built first, Found tells whether its
 * section exists, and ReadGrids then loads the grids. If something is missing, a warning and the
 * caller's cold text are logged and false is returned.
 */
#include "framework/state_grid_file.h"

#include <sys/stat.h>

#include <memory>

#include "framework/cell_loop.h"
#include "framework/component_grids.h"
#include "framework/grid_output_engine.h"
#include "framework/model_object.h"
#include "framework/storage_content_file.h"

namespace state_grid_file {

// "state/run1.txt" with grid "swe.grd" gives "state/swe.grd"; without a slash the bare grid name
// is returned.
std::string NameBeside(const std::string& storage_file, const std::string& grid) {
  const std::size_t slash = storage_file.find_last_of('/');
  return slash == std::string::npos ? grid : storage_file.substr(0, slash + 1) + grid;
}

std::string InitialPath(modelobject& m, const std::string& storage_file, const std::string& grid) {
  std::string path = NameBeside(storage_file, grid);
  m.PrefixPath(m.Context().input_directory, path);
  return path;
}

void Write(modelobject& m, const std::string& storage_file, const std::string& grid, GridMatrix& g) {
  // A state whose storage-content file could not be written is not put in place (the
  // run exits with its code): its grids are not written either.
  if (StorageContentFile::WriteFailed() || StorageSectionWriter::Capturing()) return;
  // The grid goes to the name StagedName returns, not directly to the one Read looks for.
  m.WriteGridFile(m.OutputEngine().StagedName(NameBeside(storage_file, grid)), g, false, true);
}

bool Read(modelobject& m, const std::string& storage_file, const std::string& grid, GridMatrix& g) {
  const std::string name = NameBeside(storage_file, grid);
  const std::string path = InitialPath(m, storage_file, grid);
  struct stat st {};
  // A missing file is reported only by the return value, with g untouched; ReadGrids does the
  // logging. The prefixed path serves this test, while ReadGridFile below gets the name without
  // the input directory.
  if (::stat(path.c_str(), &st) != 0) return false;
  std::unique_ptr<GridMatrix> read;
  m.ReadGridFile(name, read, 0, true, true, 0);
  // Checks the grid while it is still separate, before any of its cells reach the model's state.
  m.Grids().RefuseUnusableStateCells(*read, name);
  const ComponentContext& run = m.Context();
  const GridMatrix& zone = m.Grids().ZoneGrid();
  const double nodata = run.geometry.nodata;
  // Copies only cells inside the zone grid; where the zone is nodata, g keeps the value it had.
  FillRowsParallel(m.log(), *run.row_range, run.geometry.nrows, run.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j)
      if (zone[i][j] != nodata) g[i][j] = (*read)[i][j];
  });
  return true;
}

void WriteCounts(modelobject& m, const std::string& storage_file, const std::string& section,
                 const std::vector<std::pair<long long, const char*>>& counts, const std::string& model) {
  std::string path = storage_file;
  m.PrefixPath(m.Context().output_directory, path);
  StorageSectionWriter f(path);
  if (f.IsOpen()) {
    f.Text("[" + section + "]\n");
    for (const auto& [value, comment] : counts) f.Integer(value, comment);
    f.Text("\n");
  }
  // Close runs even if the file did not open, so one message covers both cases. The failure is
  // logged and not returned to the caller.
  if (!f.Close())
    LogEntry(m.log(), "ERROR: in ", model, ": the storage content file ", path, " cannot be written: the section [",
             section, "] is not saved", f.Refusal());
}

std::string KeptFile(const std::string& file, int mode) { return mode == 2 || mode == 4 ? std::string() : file; }

bool FindSection(modelobject& m, StorageSectionReader& in, const std::string& section, const std::string& model,
                 const char* cold) {
  if (in.Open() && in.FindSection()) return true;
  LogEntry(m.log(), "WARNING: in ", model, ": [", section, "] not found in storage content file ", in.Path(),
           " (a state written before it was kept)");
  LogEntry(m.log(), cold);
  return false;
}

OwnSection::OwnSection(modelobject& m, const std::string& file, const char* section, const char* model,
                       const char* cold)
    : m_(m), file_(file), section_(section), model_(model), cold_(cold), path_(file) {
  // path_ gets the input directory before the reader is built from it. file_ stays without it,
  // because Read adds the prefix itself.
  m.PrefixPath(m.Context().input_directory, path_);
  in_ = std::make_unique<StorageSectionReader>(m.log(), path_, section);
}

bool OwnSection::Found() { return FindSection(m_, *in_, section_, model_, cold_); }

// Stops at the first missing grid. Those before it in the list have already been overwritten, so
// after false the caller holds a mix of loaded and earlier values.
bool OwnSection::ReadGrids(const std::vector<std::pair<const char*, GridMatrix*>>& grids) {
  for (const auto& [grid, g] : grids) {
    if (Read(m_, file_, grid, *g)) continue;
    LogEntry(m_.log(), "WARNING: in ", model_, ": the state grid ", InitialPath(m_, file_, grid), " of [", section_,
             "] in ", path_, " is missing");
    LogEntry(m_.log(), cold_);
    return false;
  }
  return true;
}

}  // namespace state_grid_file
