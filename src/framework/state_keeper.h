#pragma once
// What keeps a part of the state a run leaves at its end: the sub-models, the set-up (the
// vegetation periods and the dynamic phenology) and the open sums of the output engine.
// Each declares its pieces (sections of the storage-content file and files beside it),
// reads them at the start of a warm run and writes them in the run's state transaction
// (StateFiles) at its end; the application calls them all from one list, in the order of
// the files they write (ModellApplication::StateKeepers).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/component_context.h"
#include "framework/grid.h"
#include "framework/storage_content_file.h"

// One piece of what a model keeps from the end of one run to the start of the next.
struct StatePiece {
  enum class Kind {
    kSection,  // a section of the storage-content file
    kGrid,     // a grid file of the state, beside the storage-content file or under its output name
  };
  // What a warm start that reads the section does when the file lacks it.
  enum class WhenMissing {
    kColdStart,      // a state of an earlier release: it starts as in a cold start, with a warning
    kReaderRefuses,  // the model's own reader stops the run, naming the section
    kRefused,        // the run stops before any section is read (FATAL, code 71)
  };
  Kind kind = Kind::kSection;
  std::string name;  // the section's word, or the grid's file name
  // Whether a warm start of this run reads the piece (as far as it can be known before
  // reading: a piece read only when the section asks for it is marked once it was read).
  bool read = false;
  WhenMissing when_missing = WhenMissing::kColdStart;
  // A grid: its cells as the model holds them.
  const GridMatrix* grid = nullptr;
  // A section, or a grid held otherwise: the bytes of what the model holds of it (a
  // section as its writer writes it). Empty for a grid given by `grid`.
  std::function<std::string()> held;
};

class StateKeeper {
 public:
  StateKeeper() = default;
  StateKeeper(const StateKeeper&) = delete;
  StateKeeper& operator=(const StateKeeper&) = delete;

  // The name its pieces go by ("name: piece").
  virtual const std::string& KeeperName() const = 0;
  // The pieces of state this run keeps, in the order they are written; none while the
  // keeper is off. What a warm start reads of them depends on the storage-content file and
  // start mode handed to ReadState.
  virtual std::vector<StatePiece> StatePieces() { return {}; }
  // A warm start (or a cold one, which reads nothing) from the storage-content file and
  // start mode `file`, kept for the end of the run.
  virtual void ReadState(const StorageContentFile& file) = 0;
  // The end of a run: every piece written in the run's state transaction.
  virtual void WriteState() = 0;
  // What the keeper holds of each of its pieces now, by piece name (see StatePiece::held);
  // only the pieces read by the warm start when `read_only`.
  std::vector<std::pair<std::string, std::string>> HeldState(bool read_only);

  // The cells of `g` a warm start reads, row by row: those of the zone area (every cell
  // of the rows' spans without a zone grid), as bytes.
  static std::string ZoneCellBytes(const ComponentContext& run, const GridMatrix* zone, const GridMatrix& g);
  // What `write` writes of a section, as the text it would give the storage-content file.
  static std::string SectionAsWritten(const std::function<void()>& write);

 protected:
  ~StateKeeper() = default;
  // The bytes of a piece given by its grid (a keeper whose pieces all carry `held` has none).
  virtual std::string HeldGrid(const GridMatrix&) const { return {}; }
};
