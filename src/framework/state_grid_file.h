#pragma once
// A grid of a model's state that no control-file entry names (it is kept from step to
// step, not an output): written at the end of a run beside the storage-content file,
// under the grid's own name, as binary doubles whatever the run writes, in the run's
// state transaction (StateFiles); read back by a warm start into the zone cells.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/grid.h"

class modelobject;
class StorageSectionReader;

namespace state_grid_file {

// The grid's file: in the folder of the storage-content file as the control file names it.
std::string NameBeside(const std::string& storage_file, const std::string& grid);
// Where a warm start reads it: the name in the initial-state folder.
std::string InitialPath(modelobject& m, const std::string& storage_file, const std::string& grid);
// Nothing once a section of the storage-content file could not be written.
void Write(modelobject& m, const std::string& storage_file, const std::string& grid, GridMatrix& g);
// The zone cells of `g` from the file (each a finite number, else FATAL, code 22); false,
// with `g` unchanged, when the initial-state folder holds no such file.
bool Read(modelobject& m, const std::string& storage_file, const std::string& grid, GridMatrix& g);

// A model's own section of counts in the storage-content file, each with the comment that
// ends its line: an error naming `model` ("evapotranspiration model"...) when it cannot
// be written (the state is then not put in place).
void WriteCounts(modelobject& m, const std::string& storage_file, const std::string& section,
                 const std::vector<std::pair<long long, const char*>>& counts, const std::string& model);
// The storage-content file `file` of start mode `mode` that a model keeps its own section
// in: none (empty) in modes 2 and 4, which keep no state.
std::string KeptFile(const std::string& file, int mode);
// Whether a warm start finds the section in the storage-content file `in` reads; if not,
// a warning naming `model` says the state was written before the section was kept, and
// `cold` (a WARNING) what starts as in a cold start.
bool FindSection(modelobject& m, StorageSectionReader& in, const std::string& section, const std::string& model,
                 const char* cold);

// A warm start's reading of a model's own section of the storage-content file `file` (as
// the control file names it) and of the state grids beside it: the section is looked for
// (FindSection, with its WARNINGs), the model reads its values from In(), then the grids.
class OwnSection {
 public:
  // `model` names the model in the WARNINGs ("evapotranspiration model"...), `cold` (a
  // WARNING) says what starts as in a cold start when a piece is missing.
  OwnSection(modelobject& m, const std::string& file, const char* section, const char* model, const char* cold);
  // Whether the file holds the section; if not, the WARNINGs are given.
  bool Found();
  StorageSectionReader& In() { return *in_; }
  // Each grid, in order, from its file beside the storage-content file into its matrix;
  // false at the first one missing, after a WARNING naming it and `cold` (the grids
  // before it are read).
  bool ReadGrids(const std::vector<std::pair<const char*, GridMatrix*>>& grids);

 private:
  modelobject& m_;
  std::string file_;
  const char* section_;
  const char* model_;
  const char* cold_;
  std::string path_;  // the storage-content file in the initial-state folder
  std::unique_ptr<StorageSectionReader> in_;
};

}  // namespace state_grid_file
