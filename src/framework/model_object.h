#pragma once
// Base of every model component: the control file and its reading conventions,
// the grid pool, dates, the model log and the prefixing of relative file names.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/control_file.h"
#include "framework/fatal.h"
#include "framework/grid_files.h"
#include "framework/grid_output_engine.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/run_settings.h"
#include "framework/step_date.h"
#include "framework/zonal_statistics.h"
#include "framework/zones.h"

// A provided grid: the grid and its slot, resolved once at set-up.
struct ProvidedGrid {
  GridMatrix* grid = nullptr;
  int slot = 0;
  GridMatrix& operator*() const { return *grid; }
  GridMatrix* operator->() const { return grid; }
  explicit operator bool() const { return grid != nullptr; }
};
// The pool entry of a provided grid: its variable name, output file and write code.
struct GridOutput {
  std::string variable;
  std::string file;
  int writecode = 0;
};
// How a new grid starts: every cell 0, or 0 (`inside`) on the cells of `domain` and
// nodata where `domain` holds nodata.
enum class GridFill { kZero, kNodataOutside };
// The message when no slot is free ("text" pool size "tail", code 12), the fill rule
// and its domain (none: the zone grid).
struct ProvideRule {
  const char* no_slot_text = "FATAL: no free grid in memory,(max. ";
  const char* no_slot_tail = ")!";
  GridFill fill = GridFill::kZero;
  const GridMatrix* domain = nullptr;
  double inside = 0.0;
  // Filled once registered: a write code that writes at registration (units digit 8)
  // then writes the grid still 0 everywhere.
  bool fill_after_registration = false;
};

// The run context of a component: the grid geometry, the zones it works on (the
// routing: the soil model's subbasins), the row range of the zone area, the pool, the
// folders and write flags of its files, the process numbers and the run settings.
struct ComponentContext {
  GridGeometry geometry;
  ZoneSet zones;
  const RowRange* row_range = nullptr;
  GridPool* pool = nullptr;
  bool write_ascii = false;
  bool write_double = false;
  std::string input_directory;   // prefix of the files read (initial states)
  std::string output_directory;  // prefix of the files written
  int process = 0;
  int process_count = 1;
  const ProcessRegions* process_regions = nullptr;
  const RunSettings* settings = nullptr;
};

class modelobject : public memory_handling {
 public:
  // Longest word or line part of the control file, and the longest path.
  static constexpr std::size_t kMaxWord = 1199;
  static constexpr std::size_t kMaxPath = 1200;
  static constexpr std::size_t kMaxVariableName = 100;

  modelobject(DiagnosticLog& log, const std::string& control_path, bool write_ascii, bool write_double,
              const std::string& input_directory, const std::string& output_directory,
              const ProcessRegions* process_regions);
  // A component of the run: the paths and write flags of the run settings, then the
  // run context (see BindRunContext).
  modelobject(DiagnosticLog& log, const SubModelParams& params);
  ~modelobject() override = default;

  // The run context of a component (see ComponentContext), taken from the
  // SubModelParams it is built with. A component made by hand (tests, benchmarks) sets
  // the parts it needs with SetGeometry, SetZones, SetRowRange, SetPool, SetDirectories
  // and SetWriteFlags.
  void BindRunContext(const SubModelParams& params);
  void SetGeometry(const GridGeometry& g) { run_.geometry = g; }
  const GridGeometry& Geometry() const { return run_.geometry; }
  void SetZones(const ZoneSet& z) { run_.zones = z; }
  const ZoneSet& Zones() const { return run_.zones; }
  void SetRowRange(const RowRange* rows) { run_.row_range = rows; }
  void SetPool(GridPool* pool) { run_.pool = pool; }
  void SetDirectories(const std::string& input, const std::string& output) {
    run_.input_directory = input;
    run_.output_directory = output;
  }
  void SetWriteFlags(bool ascii, bool doubles) {
    run_.write_ascii = ascii;
    run_.write_double = doubles;
  }
  const ComponentContext& Context() const { return run_; }
  // The run settings of a bound component (defaults before BindRunContext).
  const RunSettings& Settings() const;

  // Model log "modell_%d.log": two lines per entry, the time and ": " + text.
  virtual void WriteModellLog(const std::string& text);
  // The stop date (and its DateCode). Override the StepDate form; the four-number form
  // keeps the argument order year, month, day, hour of the callers.
  virtual void SetStopTime(const StepDate& date);
  void SetStopTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    SetStopTime(StepDate{hour, day, month, year});
  }
  virtual void SetStepDivisor(int d) { step_divisor_ = d; }
  virtual double GetTimeShiftHours() const { return time_shift_; }

  // Grid pool.
  // The two searches walk the slots upwards from 1 and stop at different places:
  // GridExists returns the slot of the name or 0, silently, and stops at the first slot
  // whose data pointer is empty (a free slot, but also a slot registered without data,
  // such as a variable grid before it is read), so a grid above such a slot is not
  // found. GridIndex stops only at the first slot without a variable name (a free
  // slot), so it also finds a registered slot without data; a name it does not find is
  // the FATAL "not found in memory" message and code 33. Use GridExists (or
  // OptionalGrid) for grids a component uses only when present, GridIndex (or
  // RequireGrid, which also refuses a slot without data) for those it cannot run
  // without.
  virtual int GridExists(const std::string& name) const;
  virtual int GridIndex(const std::string& name);
  virtual int GridIndexOfAny3(const std::string& a, const std::string& b, const std::string& c);
  virtual void RegisterGrid(int slot, const std::string& file_name, GridMatrix* data, GridStack* stack,
                            int layer_count, const std::string& variable_name, int writecode);
  virtual void ReleaseGrid(int slot);
  // Hook of the output engine: writes a grid registered with units digit 8 at once.
  virtual void WriteOutputGridNow(int slot);
  // Output engine (GridOutputEngine): counts the step of the slot's grid, updates its
  // accumulators and writes every file its write code makes due in this step.
  virtual void WriteOutputGrid(int slot, bool restrict_to_process = true);
  // Whether the write code of a slot's grid makes WriteOutputGrid do anything at all.
  bool WritesOutputGrid(int slot) const;
  // The name under which a state file of the last step is written (StateFiles::Stage).
  std::string StagedName(const std::string& name);
  // The last step's state grid of a slot written again, without touching its sums and
  // counters: for a state that another component changes after its owner wrote it.
  void RewriteStateGrid(int slot);
  // The file the units digit of a slot's write code writes in this step.
  std::string UnitsDigitName(const GridSlot& s) const;
  virtual void WriteOutputStack(int slot);
  // Control-file errors (codes 17, 18, 19).
  [[noreturn]] virtual void ControlFileError(const std::string& label, const std::string& place);
  // The message of ControlFileError alone; the caller goes on.
  void LogControlFileError(const std::string& label, const std::string& place);
  [[noreturn]] virtual void WriteError(const std::string& file, int number);
  [[noreturn]] virtual void ReadError(const std::string& file, int number);

  // Positional values: the value, then the rest of its line is a comment.
  int ReadValue(ControlFile& f, int& target, const std::string& label);
  int ReadValue(ControlFile& f, std::int64_t& target, const std::string& label);
  int ReadValue(ControlFile& f, double& target, const std::string& label);
  int ReadValue(ControlFile& f, std::string& target, const std::string& label,
                std::size_t max_length = kMaxWord);
  // Two values on one line (a name and a code, two numbers, ...).
  template <typename A, typename B>
  int ReadTwoValues(ControlFile& f, A& a, B& b, const std::string& label);
  // The value alone, without reporting a failed read and without skipping the line.
  int ScanValue(ControlFile& f, int& target) { return f.ScanInt(target); }
  int ScanValue(ControlFile& f, std::int64_t& target) { return f.ScanInt64(target); }
  int ScanValue(ControlFile& f, double& target) { return f.ScanDouble(target); }
  int ScanValue(ControlFile& f, std::string& target, std::size_t max_length = kMaxWord);
  // Positions the control file after the header line "[name]".
  virtual bool FindSection(const std::string& name, bool report);
  bool FindSection(ControlFile& f, const std::string& name, bool report);
  // The first two values of a sub-model section [name]: its flow control parameter and
  // its time interval in minutes. Positions the open control file after "[name]" and
  // reads both ("flow control parameter for [name]", "time interval for [name]": a bad
  // value is the control-file error, code 17); a missing section returns false, with
  // FindSection's report when `report` is set.
  struct SectionHeader {
    int control_parameter = 0;
    double time_interval = 0;
  };
  bool ReadSectionHeader(const std::string& name, bool report, SectionHeader& header);
  // The rest of the current line (skipped as a comment); kept in the line buffer.
  void SkipLine(ControlFile& f) { line_buffer1_ = f.RestOfLine(); }

  // Grid and stack files (grid_files.cpp). Readers prefix relative names with the
  // initial-state directory, writers with the default output directory.
  virtual void ResetGridStatistics(double nodata);
  virtual void GetGridStatistics(double& count, double& min, double& max, double& sum, double& mean, double& std);
  // Returns the number of layers L; each cell holds L + 1 values.
  virtual int ReadStackFile(const std::string& name, std::unique_ptr<GridStack>& stack);
  // fillcode 1 fills nodata holes from neighbours, 2 with defaultValue, else none.
  virtual void ReadGridFile(const std::string& name, std::unique_ptr<GridMatrix>& grid, int fillcode, bool allocate,
                            bool verbose, double defaultValue);
  virtual void WriteStackFile(const std::string& name, GridStack& stack, int layers, bool doubles);
  virtual void WriteGridFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles);
  // As WriteGridFile; cells outside the zone area's row spans are set to nodata first.
  virtual void WriteGridMatrixFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles);
  // The grids (name, grid) in one go: the files, messages and codes of WriteGridFile
  // called for each in turn; binary grids are written at the same time.
  void WriteGridFiles(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool ascii, bool doubles);

  // ---- Grids of a component (component_grids.cpp). Resolve every grid once, at
  // construction, so that a step looks nothing up by name. Two places still do: the daily
  // vegetation update requires "soil_storage" and "available_soil_moisture" (and asks for
  // the permafrost thaw depth) on every day end, and WriteOutputGrid searches for
  // "MPIRegions" on each call until a run has it.
  // The data of a registered grid; a missing one is GridIndex's FATAL and code 33, one
  // registered without data a FATAL naming it (code 33).
  GridMatrix& RequireGrid(const std::string& name);
  // The data of the first of several grids found in the pool (GridIndexOfAny3/4, with
  // their FATAL and code 33 when none is there). A grid found without data stops the run
  // with a FATAL that names it and the names tried (code 33).
  GridMatrix& RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c);
  GridMatrix& RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c,
                             const std::string& d);
  // The data of a registered grid, or none.
  GridMatrix* OptionalGrid(const std::string& name) const;
  // A new model-sized grid owned by this component, filled by the rule and registered in
  // the lowest free slot; it joins the end of the write list.
  ProvidedGrid Provide(const GridOutput& out, const ProvideRule& rule = {});
  // The same for a grid already made (read from its file): registered as it is.
  ProvidedGrid Provide(const GridOutput& out, std::unique_ptr<GridMatrix> grid, const ProvideRule& rule = {});
  // A stack whose layer-0 grid `total` the component owns from now on: written as a
  // stack (WriteOutputStack) in its place of the write list.
  ProvidedGrid ProvideStack(const GridOutput& out, std::unique_ptr<GridMatrix> total, GridStack& stack,
                            const ProvideRule& rule = {});
  // New grids in consecutive slots, from the lowest free one; the rule's message when
  // that slot and the ones after it are not all free.
  std::vector<ProvidedGrid> ProvideConsecutive(const std::vector<GridOutput>& outs, const ProvideRule& rule = {});
  // The grids WriteProvidedGrids writes, in this order, instead of the order provided.
  void SetWriteOrder(const std::vector<ProvidedGrid>& order);
  // The output engine's call for every grid of the write list, in its order (a stack
  // through WriteOutputStack).
  void WriteProvidedGrids();
  // Frees the slots of the provided grids and the grids themselves (from DeleteModule).
  void ReleaseProvidedGrids();
  // A grid the component owns from now on, registered by ProvideGridIn or by the
  // caller; every slot that holds it is released by ReleaseProvidedGrids.
  GridMatrix& KeepGrid(std::unique_ptr<GridMatrix> grid);
  // Registers an owned grid in the given slot (from TakeFreeSlot) under `variable`.
  // layer_count is the slot's layer count (1 for a model grid; the set-up's own grids
  // have 0).
  GridMatrix& ProvideGridIn(int slot, const std::string& variable, const std::string& file_name, int writecode,
                            std::unique_ptr<GridMatrix> grid, int layer_count = 1);
  // The holder of the owned grid at this address (to read a file into it), or none.
  std::unique_ptr<GridMatrix>* OwnedGrid(const GridMatrix* grid);
  // ---- Statistics of a component (component_grids.cpp).
  // A zonal statistic of `zones` (zone_count of them; the component's own in the short
  // form) with the component's cell weights, output directory and output list, its
  // header of the module name and `title` written and published in the set's table; the
  // set keeps it. A statistic that cannot be made is thrown as its error code.
  // The same statistic for a component that runs it by itself, published in the first
  // `usable` entries of `table`; `module` names it instead of the component's module name.
  std::unique_ptr<zonalstatistic> NewStatistic(const ZoneTable& zones, int zone_count, const std::string& file,
                                               int statcode, int decimals, const std::string& title,
                                               StatisticsTable& table, int usable, const std::string* module = nullptr);
  // The routed discharge of every subbasin: a sum per zone without cell weights, the
  // third header line of header_values (one per zone); published with the entry after
  // it for the observed runoff.
  std::unique_ptr<routstatistic> NewRoutingStatistic(const ZoneTable& zones, int zone_count, const std::string& file,
                                                     int statcode, int decimals, const std::string& title,
                                                     const std::vector<double>& header_values,
                                                     StatisticsTable& table, int usable);
  zonalstatistic& AddStatistic(StatisticsSet& set, const ZoneTable& zones, int zone_count, const std::string& file,
                               int statcode, int decimals, const std::string& title, bool ends_with_set = true,
                               const std::string* module = nullptr);
  zonalstatistic& AddStatistic(StatisticsSet& set, const std::string& file, int statcode, int decimals,
                               const std::string& title, bool ends_with_set = true) {
    return AddStatistic(set, *run_.zones.table, run_.zones.count, file, statcode, decimals, title, ends_with_set);
  }

  // Slot 1 holds the zone grid of the run, slot 2 the elevation model. The Optional
  // forms give none (no pool, or the slot not loaded yet) instead of the FATAL; the
  // slot forms give the whole slot (file name, write codes).
  GridMatrix& ZoneGrid();
  GridMatrix& ElevationModel();
  // A state grid (or stack) read for a warm start: a cell of the domain that holds no
  // finite number, or one beyond kLargestStateValue in magnitude (other than the nodata
  // value), stops the run (code 22), naming the file, the value, the row and the column.
  // The bound is that of the storage-content file's values (StorageSectionReader).
  static constexpr double kLargestStateValue = 1e12;
  void RefuseUnusableStateCells(const GridMatrix& grid, const std::string& file);
  void RefuseUnusableStateCells(const GridStack& stack, const std::string& file);
  [[noreturn]] void RefuseUnusableStateCell(const std::string& file, double v, int i, int j, int layer);
  GridMatrix* OptionalZoneGrid() const { return run_.pool ? (*run_.pool)[kZoneGridSlot].data : nullptr; }
  GridMatrix* OptionalElevationModel() const { return run_.pool ? (*run_.pool)[kElevationSlot].data : nullptr; }
  GridSlot& ZoneGridSlot() { return (*run_.pool)[kZoneGridSlot]; }
  GridSlot& ElevationModelSlot() { return (*run_.pool)[kElevationSlot]; }
  static constexpr int kZoneGridSlot = 1;
  static constexpr int kElevationSlot = 2;
  // Lowest free checked slot 1..999; none: "FATAL: no free grid in memory,(max. 1000)!"
  // and code 12. The second form writes `text`, the pool size and `tail` instead.
  int TakeFreeSlot();
  int TakeFreeSlot(const char* text, const char* tail);

  // Straight line through (a, b) and (c, d) at e, in the weighted form (LinearByWeights).
  virtual double Interpolate(double a, double b, double c, double d, double e) const;
  virtual void SetInitialised(int v) { initialised = v; }
  virtual void DeleteModule();

  // Directory + name for a relative name; refuses a result longer than 1200 characters.
  void PrefixPath(const std::string& directory, std::string& name);
  // Refuses a path longer than 1200 characters (code 17).
  void CheckPathLength(const std::string& path, const char* what);

  std::int64_t DateCodeOf(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) const {
    return DateCode(year, month, day, hour);
  }

  // Part of the model object's interface although nothing in the run calls them: the
  // step divisor, the search of four names in turn (as GridIndexOfAny3) and one value
  // added to the statistics of a binary grid write.
  virtual int GetStepDivisor() const { return step_divisor_; }
  virtual int GridIndexOfAny4(const std::string& a, const std::string& b, const std::string& c,
                              const std::string& d);
  virtual void AddToGridStatistics(double value, double weight);

  // Opens the component's control file; "FATAL: error opening " and code 28 on failure.
  void OpenControlFile();
  // Closes it; "FATAL: error closing " and code 11 when it was not open.
  void CloseControlFile();

  // Control file of the component, for its section readers (and their tests).
  ControlFile& Control() { return control_file_; }
  // The date of the current step (set by the time loop, or by a test of the outputs).
  void SetStep(const StepDate& date) { step_ = date; }
  std::int64_t StopDateCode() const { return stop_date_code_; }
  // Lengths of the months 1..12 (February of the end year).
  const std::array<int, 13>& MonthLengths() const { return month_lengths_; }
  void SetMonthLengths(const std::array<int, 13>& lengths) { month_lengths_ = lengths; }
  // Weights of the statistics and binary-grid statistics ("RelCellArea"); none: weight 1.
  const GridMatrix* CellWeights() const { return rel_cell_area_; }
  void SetCellWeights(const GridMatrix* weights) { rel_cell_area_ = weights; }
  // The [output_list] entries 1..count (entry 0: the count).
  int OutputListCount() const { return output_list_count_; }
  const std::vector<int>& OutputList() const { return output_list_; }

 protected:
  // The run context: one ComponentContext, bound once; cell loops take its values into
  // locals first.
  ComponentContext run_;
  // Common settings (filled by the derived class).
  int output_list_count_ = 0;
  std::vector<int> output_list_;
  double min_to_int_end_ = 0;
  double time_shift_ = 0;
  std::array<int, 13> month_lengths_{{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  std::string line_buffer1_;
  std::string control_path_;
  ControlFile control_file_;
  StepDate step_;
  StepDate stop_;
  std::int64_t stop_date_code_ = 0;
  int pool_slot_ = 0;
  int step_divisor_ = 0;
  // The last grid-file header read or written, and the statistics of a binary write.
  GridFileHeader header_;
  GridStatistics grid_statistics_;
  // Weights of the binary-grid statistics ("RelCellArea"); none: weight 1.
  const GridMatrix* rel_cell_area_ = nullptr;
  // "MPIRegions", looked up by the output engine on each call until it is found.
  const GridMatrix* mpi_regions_ = nullptr;

  void ReportBadValue(ControlFile& f, const std::string& label);
  void RefuseLongWord(const std::string& label, const std::string& word, std::size_t max_length);

 private:
  // The output engine behind WriteOutputGrid and its kin; it reads the step date, the
  // run context and the stop date of this object.
  friend class GridOutputEngine;
  GridOutputEngine output_engine_{*this};
  struct ProvidedGridRecord {
    std::unique_ptr<GridMatrix> owned;
    int slot = 0;  // 0 for a grid kept by KeepGrid, which the caller registers
  };
  struct WrittenGrid {
    int slot = 0;
    bool stack = false;
  };
  std::vector<ProvidedGridRecord> provided_;
  std::vector<WrittenGrid> write_list_;
  ProvidedGrid Register(int slot, const GridOutput& out, std::unique_ptr<GridMatrix> grid, GridStack* stack,
                        int layer_count);
  void Fill(GridMatrix& g, const ProvideRule& rule);
  std::string ZoneGridFileName() const;
  void ReportMeasures(const std::string& path, const char* after_module);
  void FillHoles(const std::string& path, GridMatrix& grid, int fillcode, bool verbose, double defaultValue);
  void WriteGrid(const std::string& name, GridMatrix& grid, bool ascii, bool doubles, bool masked);
  void WriteBinaryGrids(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool doubles, bool masked);
  std::vector<float> float_buffer_;
};

template <typename A, typename B>
int modelobject::ReadTwoValues(ControlFile& f, A& a, B& b, const std::string& label) {
  int n = 0;
  if (ScanValue(f, a) == 1) {
    n = 1;
    if (ScanValue(f, b) == 1) n = 2;
  }
  if (n != 2) ControlFileError(label, module_name_);
  SkipLine(f);
  return n;
}
