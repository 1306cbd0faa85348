#pragma once
// The grid output engine of a component: every registered grid's write code decides
// which files are made from it in a step, and the accumulators for sums, means, minima,
// maxima and vegetation-period values live in its pool slot. Each digit of the write
// code has its own part below; WriteOutputGrid runs them in the order of the code's
// effects.
#include <string>

#include "framework/grid.h"
#include "framework/output_engine.h"

class modelobject;
class SpanGrid;
struct GridSlot;

class GridOutputEngine {
 public:
  explicit GridOutputEngine(modelobject& host) : host_(host) {}
  GridOutputEngine(const GridOutputEngine&) = delete;
  GridOutputEngine& operator=(const GridOutputEngine&) = delete;

  // Counts the step of the slot's grid, updates its accumulators and writes every file
  // its write code makes due in this step.
  void WriteOutputGrid(int slot, bool restrict_to_process);
  // Whether the write code of a slot's grid makes WriteOutputGrid do anything at all.
  bool WritesOutputGrid(int slot) const;
  // The stack of a slot by its units digit (dated or plain, no accumulation).
  void WriteOutputStack(int slot);
  // The last step's state grid of a slot written again, without touching its sums and
  // counters.
  void RewriteStateGrid(int slot);
  // The file the units digit of a slot's write code writes in this step.
  std::string UnitsDigitName(const GridSlot& s) const;
  // The name under which a state file of the last step is written (StateFiles::Stage).
  std::string StagedName(const std::string& name);

 private:
  // The cells one call visits: the row spans of the zone area clipped to the grid, and
  // the zone test (zone grid, and the process's own cells when restricted).
  struct Cells;

  StepEnds Ends() const;
  // The stack copy, the sum (tens digit) and the minimum and maximum (hundreds digit) of
  // a call, in one visit of each row; the parts of a row below.
  void Accumulate(GridSlot& s, const Cells& c);
  static void CopyStackRow(const Cells& c, const GridStack& st, int i, int first, int last, const double* zrow,
                           const double* mrow, double* d);
  static void AddToSumRow(const Cells& c, int first, int last, const double* zrow, const double* mrow, const double* d,
                          double* out);
  static void UpdateRangeRow(const Cells& c, int first, int last, const double* zrow, const double* mrow,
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
};
