#pragma once
// The sums of the output engine that a run's end leaves open: a year, month or day sum (or
// mean) whose period goes on past the run's last step, and a vegetation-period sum. They
// are part of the state, so that a run continued by a warm start writes the same sums as
// the run made at once, wherever it was cut. Written at the end of a run into one binary
// file beside the storage-content file, in the state transaction (StateFiles); read back
// at the end of a warm start's set-up (every grid registered, the first step's date
// known), before anything is added to the sums.
//
// Each sum is kept with what it belongs to: its grid (variable and file name, the grid's
// size), the digit of the write code that makes it, the period it sums (the year, month
// or day of the state's end) and the state's end itself. A warm start takes a sum only
// when its grid makes the same sum of the same size and its first step is the step after
// the state's end, within the sum's period; any other sum starts at the first step, with
// a WARNING when it held any step.
#include <string>
#include <vector>

#include "framework/state_keeper.h"
#include "framework/step_date.h"

class GridPool;
class modelobject;

namespace open_sums {

// The file's name beside the storage-content file.
constexpr const char* kFileName = "open_sums";

// The run's end: the open sums of every grid of `pool` into the state beside `storage_file`
// (the storage-content file of start mode `mode` as the control file names it; none when
// empty or in a mode that keeps no state). Called before any component releases its
// grids; nothing is written for a run without such sums.
void Write(modelobject& m, const GridPool& pool, const std::string& storage_file, int mode);

// A warm start whose first step is `first` (start mode `mode` of `storage_file`): the sums
// of `pool` that the state carries. A file that cannot be read, or whose sums hold a value
// that is no finite number, stops the run (FATAL, code 71).
void Read(modelobject& m, GridPool& pool, const std::string& storage_file, int mode, const StepDate& first);

// The open sums as a keeper of the state: its one piece is the file beside the
// storage-content file; `m` gives the run's folders, geometry and log, `first` is the
// date of the run's first step, which a sum must continue to be taken.
class Keeper : public StateKeeper {
 public:
  Keeper(modelobject& m, GridPool& pool, const StepDate& first) : m_(m), pool_(pool), first_(first) {}
  const std::string& KeeperName() const override;
  std::vector<StatePiece> StatePieces() override;
  void ReadState(const StorageContentFile& file) override;
  void WriteState() override;

 private:
  modelobject& m_;
  GridPool& pool_;
  StepDate first_;
  StorageContentFile file_;
};

}  // namespace open_sums
