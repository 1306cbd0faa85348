#pragma once
// The grid output engine of a component: every registered grid's write code decides
// which files are made from it in a step, and the accumulators for sums, means, minima,
// maxima and vegetation-period values live in its pool slot. Each digit of the write
// code has its own part below; WriteOutputGrid runs them in the order of the code's
// effects.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/grid.h"
#include "framework/write_codes.h"
#include "framework/step_date.h"

class DiagnosticLog;
class GridPool;
class modelobject;
class SpanGrid;
struct GridSlot;

// The sums and means per year, month and day and the vegetation-period sums are named
// with the year's last two digits, so that in a run over more than 100 calendar years a
// later file would overwrite an earlier one of the same name: such a run is refused
// (code 92) when any grid of the pool has such a write code, naming the grid, its code
// and the run's span.
void RefuseRepeatingSumNames(DiagnosticLog& log, const GridPool& pool, const StepDate& start, const StepDate& end);

class GridOutputEngine {
 public:
  explicit GridOutputEngine(modelobject& host);
  ~GridOutputEngine();
  GridOutputEngine(const GridOutputEngine&) = delete;
  GridOutputEngine& operator=(const GridOutputEngine&) = delete;

  // Counts the step of the slot's grid, updates its accumulators and writes every file
  // its write code makes due in this step.
  void WriteOutputGrid(int slot, bool restrict_to_process);
  // The same for one of several parts of a step (the shadows of its sub-intervals), its
  // dated files named with `name_hour` in place of the step's hour so that their files
  // differ. A grid file is due by the step's own date in every part; the sums, minima,
  // maxima and vegetation-period values take in every part and are written (and started
  // anew) only in the step's last part.
  void WriteOutputGridNamedAt(int slot, std::int64_t name_hour, bool last_part_of_step,
                              bool restrict_to_process = true);
  // The accumulators (sums, minima, maxima) of several slots updated now, in one visit of
  // the rows, for the WriteOutputGrid calls of this step that follow before their grids
  // change: each of those then counts the step and writes its files, its accumulators
  // being done already. Slots whose stack stands in for the grid are left to their call.
  void AccumulateAhead(const std::vector<int>& slots, bool restrict_to_process = true);
  // The same for slots of several components (each engine with its own slots), in one
  // visit of the rows for all of them.
  struct SlotOf {
    GridOutputEngine* engine;
    int slot;
  };
  static void AccumulateAhead(const std::vector<SlotOf>& slots, bool restrict_to_process = true);
  // Accumulators updated before their call (AccumulateAhead, RowSums, PartSums) stand for
  // the grid as it is when they close: nothing may change the grid until its call. Where
  // the output tasks check what they read (OutputTasks::Checking, the sanitizer build),
  // the engine checks this too: a fingerprint of the cells the accumulators read, taken
  // when they close, is compared at the slot's call (each part's, for PartSums), and a
  // difference ends the run there with a report on the console.
  class RowSums;
  class PartSums;
  // Whether the parts of this step (WriteOutputGridNamedAt) would do nothing with the
  // slot's grid but count it and add it to its sum: no part's own file is due, and the
  // write code keeps no stack, minimum, maximum or vegetation-period values. The loop
  // that forms the parts can then add them itself (PartSums), never holding any part but
  // the last in the grid.
  bool PartsOnlySummed(int slot) const;
  // Whether the write code of a slot's grid makes WriteOutputGrid do anything at all.
  bool WritesOutputGrid(int slot) const;
  // The stack of a slot by its units digit (dated or plain, no accumulation).
  void WriteOutputStack(int slot);
  // In the run's last step: the slot's grid as it stands now, written as the run's state
  // under its output name (the name a warm start reads it by), without touching its sums
  // and counters; for a write code that writes the grid itself (units digit 1 to 7). The
  // step's dated file keeps the grid of its call; a file under the output name (units
  // digits 1, 3 and 4) is the state and takes these values.
  void WriteStateGrid(int slot);
  // The file the units digit of a slot's write code writes in this step.
  std::string UnitsDigitName(const GridSlot& s) const;
  // The name under which a state file of the last step is written (StateFiles::Stage).
  std::string StagedName(const std::string& name);

 private:
  // The cells one call visits: the row spans of the zone area clipped to the grid, and
  // the zone test (zone grid, and the process's own cells when restricted).
  struct Cells;
  // By row: whether every cell of the row's span is a zone cell of the call (see Cells),
  // and the zone cells of the other rows as stretches of neighbouring columns.
  struct FullRows;

 public:
  // Neighbouring zone cells of a row, and a row's list of them.
  struct ZoneStretch {
    int first, last;
  };
  struct ZoneStretchView {
    bool known = false;
    const ZoneStretch* begin = nullptr;
    const ZoneStretch* end = nullptr;
  };

 private:
  // What a slot's grid is accumulated into in one call; ahead of the call, or in it.
  struct Accumulation;
  // Parts of the accumulation done before the call (AccumulateAhead, RowSums), by slot.
  enum AheadPart : unsigned char { kSumAhead = 1, kRangeAhead = 2 };

  Cells CellsOf(const GridSlot& s, bool restrict_to_process);
  // The full-row flags and zone stretches of the cells of a call, kept from call to call
  // while the zone grid, the process grid and the spans stay the same; none in a parallel
  // region.
  const FullRows* FullRowsOf(const Cells& c);
  Accumulation AccumulationOf(GridSlot& s, unsigned char skip) const;
  void MarkAhead(int slot, unsigned char parts);
  // The checked build's record of a slot's accumulators updated ahead of its call (see
  // AccumulateAhead): the cells they read, the fingerprint of the grid's values there
  // when they closed, and what updated them.
  struct ReadAhead;
  static std::uint64_t FingerprintOf(const GridMatrix& g, const Cells& c);
  void RecordReadAhead(int slot, const Cells& c, std::uint64_t fingerprint, const char* by);
  // At the slot's call: ends the run if its grid changed since the record; drops it.
  void CheckReadAhead(int slot, const GridSlot& s);
  bool Ahead(int slot) const;
  StepEnds Ends() const;
  // The date in the names of dated files: the step's, or its hour as WriteOutputGridNamedAt gives it.
  StepDate NameDate() const;
  // The stack copy, the sum (tens digit) and the minimum and maximum (hundreds digit) of
  // a call, in one visit of each row; the parts of a row below.
  void Accumulate(GridSlot& s, const Cells& c, unsigned char skip);
  static void AccumulateRow(const Accumulation& a, const Cells& c, int i, int first, int last, const double* zrow,
                            const double* mrow);
  static void CopyStackRow(const Cells& c, const GridStack& st, int i, int first, int last, const double* zrow,
                           const double* mrow, double* d);
  static void AddToSumRow(const Cells& c, int i, int first, int last, const double* zrow, const double* mrow,
                          const double* d, double* out);
  static int FirstChangedColumn(const Cells& c, int i, int first, int last, const double* zrow, const double* mrow,
                                const double* d, const double* out);
  static void UpdateRangeRow(const Cells& c, int i, int first, int last, const double* zrow, const double* mrow,
                             const double* d, double* lo, double* hi, bool first_call);
  // Tens digit: the run, year, month or day sum (or mean) written when due.
  void WriteSumIfDue(GridSlot& s, const Cells& c, const StepEnds& ends);
  // Hundreds digit: minimum and maximum over the run, written at the stop date.
  void WriteMinMaxIfDue(GridSlot& s, const StepEnds& ends);
  // Thousands digit: sum or mean over the vegetation period, written and reset on the
  // flags of the vegetation update.
  void UpdateVegetationPeriod(GridSlot& s, const Cells& c);
  // Units digit: the step's grid itself.
  void WriteGridIfDue(GridSlot& s, const StepEnds& ends);
  // One output file of the engine: `state` marks the grid's own values, which the last
  // step writes staged beside their place; `masked` clears the cells outside the row
  // spans first.
  void Write(const std::string& name, GridMatrix& g, bool masked, bool state, const StepEnds& ends);
  // An accumulator's file: the writers' own rules on the rectangle it stands for.
  void Write(const std::string& name, SpanGrid& g, bool masked);

  modelobject& host_;
  std::vector<unsigned char> ahead_;                    // AheadPart bits by slot, until the slot's call
  std::vector<std::unique_ptr<ReadAhead>> read_ahead_;  // by slot, checked builds only
  std::vector<std::unique_ptr<FullRows>> full_rows_;
  std::optional<std::int64_t> name_hour_;  // during WriteOutputGridNamedAt
  bool step_goes_on_ = false;              // during it, for a part before the step's last
};

// The sums of the parts of one step of a slot whose parts do nothing else (PartsOnlySummed),
// added by a loop that forms the parts one after the other in each cell. Made on the main
// thread before the loop; AddRow(i, values) for the parts of row i in their order, values
// indexed by column as a row of the grid (every cell of the row's span, as the grid would
// hold it in that part); Close on the main thread after the loop. Part(name_hour, last)
// then stands for the WriteOutputGridNamedAt call of each part, in order, its sum added.
class GridOutputEngine::PartSums {
 public:
  PartSums(GridOutputEngine& engine, int slot, bool restrict_to_process = true);
  ~PartSums();
  PartSums(const PartSums&) = delete;
  PartSums& operator=(const PartSums&) = delete;
  // Any thread, each row by one thread.
  void AddRow(int i, const double* values) const;
  // Marks a row that the loop has added all parts of.
  void RowDone(int i) const;
  // `parts` parts of the rows the loop did not reach, each the grid's row as it stands.
  void Close(int parts);
  bool empty() const { return !sums_; }
  // The call of one part, its sum added by this object. The grid must hold what it held
  // at the last Close (checked where the output tasks are).
  void Part(std::int64_t name_hour, bool last_part_of_step);

 private:
  GridOutputEngine& engine_;
  int slot_;
  std::unique_ptr<Cells> cells_;
  const GridMatrix* data_ = nullptr;
  SpanGrid* sums_ = nullptr;
  bool checked_ = false;
  std::uint64_t fingerprint_ = 0;            // of the grid at the last Close, when checked
  mutable std::vector<unsigned char> done_;  // by row: every part added (RowDone)
};

// The run sums of a component's grids added inside the row loop that computes them, row
// by row while the row's values are still in the cache, instead of in a pass of their
// own at WriteOutputGrid. Made on the main thread before the loop (after nothing changes
// the grids' write codes), AddRow(i) at the end of the body of row i, once the row's
// values are final; Close on the main thread after the loop. Until each slot's
// WriteOutputGrid call of this step nothing may change its grid: the call adds nothing
// more (checked where the output tasks are, see AccumulateAhead). A slot that is not
// summed (no tens digit, a stack copy first) is left to its call, and so is every slot of
// a loop whose grids change again before their calls (AfterTheLoop::kChangedBeforeTheWrite).
class GridOutputEngine::RowSums {
 public:
  // What becomes of the loop's grids after it, until their calls.
  enum class AfterTheLoop { kFinal, kChangedBeforeTheWrite };
  RowSums(GridOutputEngine& engine, const std::vector<int>& slots, AfterTheLoop grids = AfterTheLoop::kFinal,
          bool restrict_to_process = true);
  ~RowSums();
  RowSums(const RowSums&) = delete;
  RowSums& operator=(const RowSums&) = delete;
  // Any thread, each row by one thread.
  void AddRow(int i) const;
  // Adds the rows the loop did not reach and hands the sums over to the calls.
  void Close();
  bool empty() const { return grids_.empty(); }

 private:
  struct Summed;
  GridOutputEngine& engine_;
  std::vector<Summed> grids_;
  bool checked_ = false;
  mutable std::vector<unsigned char> done_;  // by row: added by AddRow
};
