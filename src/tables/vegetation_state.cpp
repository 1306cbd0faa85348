// The vegetation's part of the state a run leaves at its end: what the day ends carry
// from one day to the next and no table gives back. Every layer's vegetation period
// (its start, stop and length so far) and, with dynamic phenology, the forcing and
// chilling sums, the dynamic start days and thresholds, the fix-point lists of each cell,
// the day's temperature so far, the seven-day window of daily means and the leaf fall,
// with the entries' dynamic start (its day and whether it still follows the forcing sum
// alone). Counts are a section of the storage-content file, the grids and stacks files
// beside it, all in the run's state transaction; a warm start reads them back over what
// the set-up made, so that a run cut anywhere goes on as the run made at once.
#include <sys/stat.h>

#include <memory>

#include "framework/cell_loop.h"
#include "framework/component_grids.h"
#include "framework/exit_codes.h"
#include "framework/fatal.h"
#include "framework/grid_output_engine.h"
#include "framework/model_object.h"
#include "framework/state_grid_file.h"
#include "framework/storage_content_file.h"
#include "tables/parameter_tables.h"
#include "tables/vegetation_parameter_grids.h"

namespace {
// Names the section both for WriteSection and for ReadState, so state files already written are
// found only while this text stays the same. The constant below has the same text but serves the
// log messages.
constexpr const char* kVegetationSection = "vegetation";
constexpr const char* kVegetationModel = "vegetation";

// Every failure of stat counts as a missing file, an unreadable folder included, so the callers
// then take their cold-start path.
bool StateFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

const ComponentContext& VegetationGridHost::Context() const { return host_->Context(); }

void VegetationGridHost::WriteStateGrid(const std::string& file, const std::string& name, GridMatrix& grid) const {
  state_grid_file::Write(*host_, file, name, grid);
}

bool VegetationGridHost::ReadStateGrid(const std::string& file, const std::string& name, GridMatrix& grid) const {
  return state_grid_file::Read(*host_, file, name, grid);
}

// Once a write of the run's state has failed, no further stack is written. Otherwise the stack
// goes to the staged name the output engine gives, not straight to its final name.
void VegetationGridHost::WriteStateStack(const std::string& file, const std::string& name, GridStack& stack) const {
  if (StorageContentFile::WriteFailed()) return;
  host_->WriteStackFile(host_->OutputEngine().StagedName(state_grid_file::NameBeside(file, name)), stack,
                        stack.nlayers(), true);
}

// Works on a separate stack first: the file is looked for, read and checked, and only then are
// values copied into the caller's stack. False means the file is missing; a file with the wrong
// shape stops the run.
bool VegetationGridHost::ReadStateStack(const std::string& file, const std::string& name, GridStack& stack) const {
  const std::string path = StatePath(file, name, true);
  if (!StateFileExists(path)) return false;
  std::unique_ptr<GridStack> read;
  host_->ReadStackFile(state_grid_file::NameBeside(file, name), read);
  // The copy below takes its length from the run's stack, so a file with fewer layers would be
  // read past its end and one with more would lose values. The message gives 0 layers when nothing
  // was read.
  if (!read || read->nlayers() != stack.nlayers())
    Fatal(log(), ExitCode::kStorageFileContent, "FATAL: the state stack ", path, " holds ", read ? read->nlayers() : 0,
          " layers a cell, but this run's ", name, " has ", stack.nlayers());
  // Runs on the stack just read, before the first cell of the run's own stack is overwritten.
  host_->Grids().RefuseUnusableStateCells(*read, path);
  const ComponentContext& run = host_->Context();
  const GridMatrix& zone = ZoneGrid();
  const double nodata = run.geometry.nodata;
  // Layer 0 holds data too, so a cell has one value more than nlayers(): the temperature window
  // with indices 0 to 7 copies 8 doubles.
  const int values = stack.nlayers() + 1;
  // The rows can be filled in parallel because each cell writes its own values alone and reads
  // from a stack nobody changes.
  FillRowsParallel(log(), *run.row_range, run.geometry.nrows, run.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      // Cells outside the zones keep what the set-up gave them, whatever the file holds there.
      if (zone[i][j] == nodata) continue;
      const double* from = read->cell(i, j);
      double* to = stack.cell(i, j);
      for (int m = 0; m < values; ++m) to[m] = from[m];
    }
  });
  return true;
}

// An empty name stands for the storage-content file itself, any other for a file beside it.
// PrefixPath changes the path in place.
std::string VegetationGridHost::StatePath(const std::string& file, const std::string& name, bool initial) const {
  std::string path = name.empty() ? file : state_grid_file::NameBeside(file, name);
  host_->PrefixPath(initial ? host_->Context().input_directory : host_->Context().output_directory, path);
  return path;
}

bool VegetationGridHost::FindStateSection(StorageSectionReader& r, const std::string& section, const char* cold) const {
  return state_grid_file::FindSection(*host_, r, section, kVegetationModel, cold);
}

// Lists grid by grid, then layer by layer: with two layers, the starts of layers 1 and 2, then
// both stops, then both durations. WriteState, StatePieces and ReadState all take their names from
// here, so what is written is also what is looked for. Layer 0 is unused and layers without a grid
// are left out.
VegetationParameterGrids::NamedGrids VegetationParameterGrids::VegetationPeriodGrids() const {
  NamedGrids grids;
  for (int g : {kVegetationStart, kVegetationStop, kVegetationDuration}) {
    const auto gg = static_cast<std::size_t>(g);
    for (std::size_t k = 1; k < layer_[gg].size(); ++k)
      if (layer_[gg][k]) grids.emplace_back(host_.Slot(layer_slot_[gg][k]).variable_name, layer_[gg][k]);
  }
  return grids;
}

VegetationParameterGrids::NamedGrids VegetationParameterGrids::PhenologyGrids() const {
  NamedGrids grids;
  // Without dynamic phenology the list is empty, and the pointers below, null by default, are not
  // touched.
  if (!dynamic_) return grids;
  grids.emplace_back(host_.Slot(average_slot_).variable_name, average_);
  grids.emplace_back(host_.Slot(leaf_fall_slot_).variable_name, leaf_fall_);
  for (std::size_t g = 0; g < pheno_.size(); ++g)
    for (std::size_t k = 1; k < pheno_[g].size(); ++k)
      if (pheno_[g][k]) grids.emplace_back(host_.Slot(pheno_slot_[g][k]).variable_name, pheno_[g][k]);
  return grids;
}

VegetationParameterGrids::NamedStacks VegetationParameterGrids::PhenologyStacks() const {
  NamedStacks stacks;
  if (!dynamic_) return stacks;
  // The seven-day window; its mean is made anew from it at every day end.
  stacks.emplace_back(host_.Slot(moving_average_slot_).variable_name, moving_lists_);
  // A layer has lists only when its pointer is set, so the null check keeps layers without them
  // out of the state.
  for (std::size_t k = 1; k < start_times_.size(); ++k)
    if (start_times_[k]) stacks.emplace_back(host_.Slot(start_times_slot_[k]).variable_name, start_times_[k]);
  return stacks;
}

namespace {
// The section of the vegetation's counts.
void WriteSection(const VegetationGridHost& h, const std::string& file, bool dynamic, int moving_average_days,
                  const VegetationInputs& in) {
  // The order of the values written here is the order ReadState takes them in; a value added,
  // dropped or moved must change in both. A land use with code 5 that starts on day 97 and still
  // follows the forcing sum gives the values 5, 97 and 1.
  const std::string path = h.StatePath(file, "", false);
  StorageSectionWriter w(path);
  if (w.IsOpen()) {
    std::vector<const LanduseEntry*> started;
    // Entry 0 is passed over, as in ReadState, so that the number written can equal the number
    // counted there. Without dynamic phenology the count is 0 and no land-use line follows.
    if (dynamic && in.landuse_table)
      for (std::size_t i = 1; i < in.landuse_table->entries.size(); ++i)
        if (in.landuse_table->entries[i].HasDynamicStart()) started.push_back(&in.landuse_table->entries[i]);
    w.Text(std::string("[") + kVegetationSection + "]\n");
    w.Integer(static_cast<long long>(started.size()), " (land uses with a dynamic start)\n");
    for (const LanduseEntry* e : started) {
      w.Integer(e->GetCode());
      w.Integer(e->GetTStart());
      w.Integer(e->GetDynamicStartPending() ? 1 : 0,
                " (land use, its start day, 1 while it follows the forcing sum alone)\n");
    }
    // Written without dynamic phenology as well, because ReadState expects this number after the
    // land uses in either case.
    w.Integer(moving_average_days, " (day ends in the seven-day mean temperature)\n");
    w.Text("\n");
  }
  // Close() is called whether or not the file opened, and its result alone decides on the message.
  // The failure is logged here and does not end the function's caller.
  if (!w.Close())
    LogEntry(h.log(), "ERROR: in ", kVegetationModel, ": the storage content file ", path,
             " cannot be written: the section [", kVegetationSection, "] is not saved", w.Refusal());
}
}  // namespace

void VegetationParameterGrids::WriteState(const std::string& file, const VegetationInputs& in) {
  const VegetationGridHost& h = host_;
  // The layer lists are empty until Generate has run, so a set-up without vegetation grids leaves
  // no section and no files.
  if (layer_[kVegetationStart].empty() || !h.HasPool()) return;
  WriteSection(h, file, dynamic_, moving_average_days_, in);
  for (const auto& [name, grid] : VegetationPeriodGrids()) h.WriteStateGrid(file, name, *grid);
  for (const auto& [name, grid] : PhenologyGrids()) h.WriteStateGrid(file, name, *grid);
  for (const auto& [name, stack] : PhenologyStacks()) h.WriteStateStack(file, name, *stack);
}

// Describes the same section, grids and stacks as WriteState, in the same order, but hands out
// functions that fetch the content when called. The pieces therefore show the state at the time of
// the call, and this object, its grids and the tables behind `in` must outlive them.
std::vector<StatePiece> VegetationParameterGrids::StatePieces(const std::string& file, bool read,
                                                              const VegetationInputs& in) const {
  const VegetationGridHost& h = host_;
  if (layer_[kVegetationStart].empty() || !h.HasPool()) return {};
  std::vector<StatePiece> pieces;
  StatePiece section;
  section.name = kVegetationSection;
  section.read = read;
  // `in` is captured by value because the caller's copy may be gone when the function runs; the
  // pointers inside it are still shared.
  section.held = [this, &h, file, in] {
    return StateKeeper::SectionAsWritten([&] { WriteSection(h, file, dynamic_, moving_average_days_, in); });
  };
  pieces.push_back(section);
  const ComponentContext& run = h.Context();
  const GridMatrix* zone = &h.ZoneGrid();
  const auto grid = [&](const std::string& name, const GridMatrix* g, bool read_too) {
    StatePiece p{StatePiece::Kind::kGrid, name, read_too, {}, nullptr, {}};
    p.held = [&run, zone, g] { return StateKeeper::ZoneCellBytes(run, zone, *g); };
    pieces.push_back(p);
  };
  for (const auto& [name, g] : VegetationPeriodGrids()) grid(name, g, read);
  for (const auto& [name, g] : PhenologyGrids()) grid(name, g, read);
  for (const auto& [name, stack] : PhenologyStacks()) {
    StatePiece p{StatePiece::Kind::kGrid, name, read, {}, nullptr, {}};
    // A structured binding cannot be captured by a lambda in C++17, so the pointer is copied into
    // a plain variable first.
    GridStack* st = stack;
    p.held = [&run, zone, st] {
      std::string bytes;
      const double nodata = run.geometry.nodata;
      const int values = st->nlayers() + 1;
      // The bytes are appended to one string, so their order follows the visit of rows and
      // columns. With 8 values a cell, each zone cell adds 64 bytes, layer 0 first.
      ForEachRow(*run.row_range, run.geometry.nrows, run.geometry.ncols, [&](int i, int first, int last) {
        for (int j = first; j <= last; ++j)
          if ((*zone)[i][j] != nodata)
            bytes.append(reinterpret_cast<const char*>(st->cell(i, j)),
                         sizeof(double) * static_cast<std::size_t>(values));
      });
      return bytes;
    };
    pieces.push_back(p);
  }
  return pieces;
}

namespace {
// Whether every state file of the names is in the initial-state folder; if not, a
// WARNING names the first one missing and what starts as in a cold start.
template <typename Named>
bool AllStateFiles(const VegetationGridHost& h, const std::string& file, const Named& named, const char* cold) {
  // Looks at every name before the caller reads any file, so a group of grids is taken whole or
  // not at all. An empty group counts as complete.
  for (const auto& entry : named) {
    const std::string path = h.StatePath(file, entry.first, true);
    if (StateFileExists(path)) continue;
    LogEntry(h.log(), "WARNING: in ", kVegetationModel, ": the state grid ", path,
             " is missing (a state written before it was kept): ", cold);
    return false;
  }
  return true;
}
}  // namespace

// Parses the whole section before changing anything, then restores the periods and the phenology
// as two separate groups. Either can fall back to a cold start while the other is taken, but
// contradictory numbers stop the run.
void VegetationParameterGrids::ReadState(const std::string& file, const VegetationInputs& in) {
  const VegetationGridHost& h = host_;
  if (layer_[kVegetationStart].empty() || !h.HasPool()) return;
  const std::string path = h.StatePath(file, "", true);
  StorageSectionReader r(h.log(), path, kVegetationSection);
  if (!h.FindStateSection(r, kVegetationSection,
                          "WARNING: in vegetation: the vegetation periods and the dynamic phenology start as in a "
                          "cold start"))
    return;
  // The entries the state names, each one of this run's with a dynamic start.
  struct Start {
    LanduseEntry* entry;
    int day;
    bool pending;
  };
  // The start days are only collected here. They reach the land-use table at the end, once the
  // phenology files are known to be there, so a cold start keeps the table's own values.
  std::vector<Start> starts;
  const int count = r.Integer("the number of land uses with a dynamic start");
  r.SkipRestOfLine();
  // Counted under the same condition as in WriteSection, for the comparison with the file's count
  // further down.
  int in_table = 0;
  if (in.landuse_table)
    for (std::size_t i = 1; i < in.landuse_table->entries.size(); ++i)
      in_table += in.landuse_table->entries[i].HasDynamicStart() ? 1 : 0;
  for (int n = 0; n < count; ++n) {
    const int code = r.Integer("a land-use code");
    const int day = r.Integer("a dynamic start day");
    const int pending = r.Integer("the flag of a dynamic start that follows the forcing sum alone");
    r.SkipRestOfLine();
    LanduseEntry* entry = nullptr;
    if (in.landuse_table)
      for (std::size_t i = 1; i < in.landuse_table->entries.size() && !entry; ++i)
        if (in.landuse_table->entries[i].GetCode() == code && in.landuse_table->entries[i].HasDynamicStart())
          entry = &in.landuse_table->entries[i];
    // This comes before the test of dynamic_, so a land use without a dynamic start in this run
    // stops it even if no phenology would be restored.
    if (!entry || (pending != 0 && pending != 1))
      Fatal(h.log(), ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", path,
            ": the land use ", code, " of the section [", kVegetationSection,
            "] has no dynamic start in this run's land-use table, or its flag ", pending, " is not 0 or 1");
    starts.push_back(Start{entry, day, pending == 1});
  }
  const int days = r.Integer("the day ends in the seven-day mean temperature");
  r.SkipRestOfLine();
  // The window holds seven daily means, so a larger number of day ends would point beyond it.
  if (days < 0 || days > 7)
    Fatal(h.log(), ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", path,
          ": the day ends in the seven-day mean temperature of the section [", kVegetationSection,
          "] must be 0 to 7, not ", days);

  const NamedGrids periods = VegetationPeriodGrids();
  // The periods do not depend on dynamic phenology and are restored without it too.
  if (AllStateFiles(h, file, periods, "the vegetation periods start as in a cold start"))
    for (const auto& [name, grid] : periods) periods_read_ = h.ReadStateGrid(file, name, *grid);

  const NamedGrids grids = PhenologyGrids();
  const NamedStacks stacks = PhenologyStacks();
  if (!dynamic_ || !AllStateFiles(h, file, grids, "the dynamic phenology starts as in a cold start") ||
      !AllStateFiles(h, file, stacks, "the dynamic phenology starts as in a cold start"))
    return;
  // The loop above has matched each land use of the file with the table; this catches the reverse.
  // With 2 in the file and 3 in the table, the third would start cold beside restored sums. It is
  // tested only after the files are found, so that a cold start is not stopped by it.
  if (count != in_table)
    Fatal(h.log(), ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", path,
          ": the section [", kVegetationSection, "] names ", count, " land uses with a dynamic start, this run's ",
          "land-use table ", in_table);
  for (const auto& [name, grid] : grids) h.ReadStateGrid(file, name, *grid);
  for (const auto& [name, stack] : stacks) h.ReadStateStack(file, name, *stack);
  for (const Start& s : starts) {
    s.entry->SetTStart(s.day);
    s.entry->SetDynamicStartPending(s.pending);
  }
  // The day count belongs to the window just read and is set with it. The flag comes last, when
  // grids, lists and start days are all in place.
  moving_average_days_ = days;
  phenology_read_ = true;
}
