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
#include "framework/control_reader.h"
#include "framework/fatal.h"
#include "framework/component_context.h"
#include "framework/component_grids.h"
#include "framework/grid_file_service.h"
#include "framework/grid_output_engine.h"
#include "framework/grid_pool.h"
#include "framework/memory_handling.h"
#include "framework/run_settings.h"
#include "framework/step_date.h"
#include "framework/zonal_statistics.h"
#include "framework/zones.h"

class modelobject : public memory_handling {
 public:
  // Longest path and variable name.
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
  // the parts it needs (geometry, zones, row range, pool, directories, write flags) in
  // Context() itself.
  void BindRunContext(const SubModelParams& params);
  const ComponentContext& Context() const { return run_; }
  ComponentContext& Context() { return run_; }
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
  // Grids().OptionalGrid) for grids a component uses only when present, GridIndex (or
  // Grids().RequireGrid, which also refuses a slot without data) for those it cannot
  // run without.
  virtual int GridExists(const std::string& name) const;
  virtual int GridIndex(const std::string& name);
  virtual int GridIndexOfAny3(const std::string& a, const std::string& b, const std::string& c);
  virtual void RegisterGrid(int slot, const std::string& file_name, GridMatrix* data, GridStack* stack, int layer_count,
                            const std::string& variable_name, int writecode);
  virtual void ReleaseGrid(int slot);
  // Output engine (GridOutputEngine): counts the step of the slot's grid, updates its
  // accumulators and writes every file its write code makes due in this step.
  virtual void WriteOutputGrid(int slot, bool restrict_to_process = true);
  virtual void WriteOutputStack(int slot);
  // Control-file errors (codes 17, 18, 19).
  [[noreturn]] virtual void ControlFileError(const std::string& label, const std::string& place) {
    reader_.ControlFileError(label, place);
  }
  // The same, naming the line of `f` the value was read from.
  [[noreturn]] void ControlFileError(const std::string& label, const std::string& place, const ControlFile& f) {
    reader_.ControlFileError(label, place, f);
  }
  [[noreturn]] virtual void WriteError(const std::string& file, int number) { files_.WriteError(file, number); }
  [[noreturn]] virtual void ReadError(const std::string& file, int number) { files_.ReadError(file, number); }

  // Control-file values (ControlReader): each at the start of its line, the rest of
  // the line a comment.
  template <typename T, typename... Max>
  int ReadValue(ControlFile& f, T& target, const std::string& label, Max... max_length) {
    return reader_.ReadValue(f, target, label, max_length...);
  }
  template <typename A, typename B>
  int ReadTwoValues(ControlFile& f, A& a, B& b, const std::string& label) {
    return reader_.ReadTwoValues(f, a, b, label);
  }
  // Positions the control file after the header line "[name]".
  virtual bool FindSection(const std::string& name, bool report) {
    return reader_.FindSection(control_file_, name, report);
  }

  // Grid and stack files (GridFileService). Readers prefix relative names with the
  // initial-state directory, writers with the default output directory.
  virtual void ResetGridStatistics(double nodata) { files_.ResetGridStatistics(nodata); }
  virtual void GetGridStatistics(double& count, double& min, double& max, double& sum, double& mean, double& std) {
    files_.GetGridStatistics(count, min, max, sum, mean, std);
  }
  virtual int ReadStackFile(const std::string& name, std::unique_ptr<GridStack>& stack) {
    return files_.ReadStackFile(name, stack);
  }
  virtual void ReadGridFile(const std::string& name, std::unique_ptr<GridMatrix>& grid, int fillcode, bool allocate,
                            bool verbose, double defaultValue) {
    files_.ReadGridFile(name, grid, fillcode, allocate, verbose, defaultValue);
  }
  virtual void WriteStackFile(const std::string& name, GridStack& stack, int layers, bool doubles) {
    files_.WriteStackFile(name, stack, layers, doubles);
  }
  virtual void WriteGridFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles) {
    files_.WriteGridFile(name, grid, ascii, doubles);
  }
  // As WriteGridFile; cells outside the zone area's row spans are set to nodata first.
  virtual void WriteGridMatrixFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles) {
    files_.WriteGridFile(name, grid, ascii, doubles, true);
  }

  // The composed members, for what is not an operation of the model object itself:
  // the grids a component reads and provides and its statistics (Grids), the
  // control-file conventions (Reader), grid and stack files (Files) and the output
  // engine (OutputEngine). A component resolves its grids once, at construction, so
  // that a step looks nothing up by name; two places still do: the daily vegetation
  // update requires "soil_storage" and "available_soil_moisture" (and asks for the
  // permafrost thaw depth) on every day end, and WriteOutputGrid searches for
  // "MPIRegions" on each call until a run has it.
  ComponentGrids& Grids() { return grids_; }
  const ComponentGrids& Grids() const { return grids_; }
  ControlReader& Reader() { return reader_; }
  GridFileService& Files() { return files_; }
  GridOutputEngine& OutputEngine() { return output_engine_; }

  // Straight line through (a, b) and (c, d) at e, in the weighted form (LinearByWeights).
  virtual double Interpolate(double a, double b, double c, double d, double e) const;
  virtual void SetInitialised(int v) { initialised = v; }
  virtual void DeleteModule();

  // Directory + name for a relative name; refuses a result longer than 1200 characters.
  void PrefixPath(const std::string& directory, std::string& name) { files_.PrefixPath(directory, name); }

  // Part of the model object's interface although nothing in the run calls them: the
  // step divisor, the search of four names in turn (as GridIndexOfAny3) and one value
  // added to the statistics of a binary grid write.
  virtual int GetStepDivisor() const { return step_divisor_; }
  virtual int GridIndexOfAny4(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
  virtual void AddToGridStatistics(double value, double weight) { files_.AddToGridStatistics(value, weight); }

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
  std::string control_path_;
  ControlFile control_file_;
  StepDate step_;
  StepDate stop_;
  std::int64_t stop_date_code_ = 0;
  int pool_slot_ = 0;
  int step_divisor_ = 0;
  // Weights of the binary-grid statistics ("RelCellArea"); none: weight 1.
  const GridMatrix* rel_cell_area_ = nullptr;
  // Grid and stack files, their last header and the statistics of a binary write.
  GridFileService files_{*this, run_, rel_cell_area_};
  // "MPIRegions", looked up by the output engine on each call until it is found.
  const GridMatrix* mpi_regions_ = nullptr;

  // The conventions of reading the control file, and its line buffer.
  ControlReader reader_{log_, module_name_};

 private:
  // The grids the component reads and provides, and its statistics.
  ComponentGrids grids_{*this};
  // The output engine behind WriteOutputGrid and its kin; it reads the step date, the
  // run context and the stop date of this object.
  friend class GridOutputEngine;
  GridOutputEngine output_engine_{*this};
};
