#pragma once
// The grid and stack files of one component: readers prefix relative names with the
// initial-state directory and check the file against the model grid's measures, writers
// prefix them with the default output directory; every failure is the FATAL message and
// code of its kind. The last header read or written and the statistics of a binary
// write are kept here, one set per component.
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/component_context.h"
#include "framework/grid_file_writer.h"
#include "framework/grid_files.h"
#include "framework/memory_handling.h"

class GridFileService {
 public:
  // The owner allocates the grids and names the component in messages; `run` and
  // `weights` (the cell weights of the statistics, none: weight 1) are read at each call.
  GridFileService(memory_handling& owner, const ComponentContext& run, const GridMatrix* const& weights);
  GridFileService(const GridFileService&) = delete;
  GridFileService& operator=(const GridFileService&) = delete;

  // Statistics of a binary grid write (count, min, max, sum, mean, std of the header).
  void ResetGridStatistics(double nodata) { grid_statistics_.Reset(nodata); }
  void AddToGridStatistics(double value, double weight) { grid_statistics_.Add(value, weight); }
  void GetGridStatistics(double& count, double& min, double& max, double& sum, double& mean, double& std) const;

  // Returns the number of layers L; each cell holds L + 1 values.
  int ReadStackFile(const std::string& name, std::unique_ptr<GridStack>& stack);
  // fillcode 1 fills nodata holes from neighbours, 2 with defaultValue, else none.
  void ReadGridFile(const std::string& name, std::unique_ptr<GridMatrix>& grid, int fillcode, bool allocate,
                    bool verbose, double defaultValue);
  void WriteStackFile(const std::string& name, GridStack& stack, int layers, bool doubles);
  // `masked`: cells outside the zone area's row spans are set to nodata first.
  void WriteGridFile(const std::string& name, GridMatrix& grid, bool ascii, bool doubles, bool masked = false);
  // The grids (name, grid) in one go: the files, messages and codes of WriteGridFile
  // called for each in turn; binary grids are written at the same time.
  void WriteGridFiles(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool ascii, bool doubles);

  // Codes 18 and 19.
  [[noreturn]] void WriteError(const std::string& file, int number);
  [[noreturn]] void ReadError(const std::string& file, int number);
  // Directory + name for a relative name; refuses a result longer than 1200 characters.
  void PrefixPath(const std::string& directory, std::string& name);
  // Refuses a path longer than 1200 characters (code 17).
  void CheckPathLength(const std::string& path, const char* what);
  static constexpr std::size_t kMaxPath = 1200;

  // One measure of a grid file's header against the model grid's: both values as read,
  // whether the reader takes them as the same and, where it compares other numbers
  // (the corners as whole numbers), those (else 0 and 0).
  struct MeasureField {
    const char* name;
    double model, file;
    bool same;
    double model_compared, file_compared;
  };
  using MeasureFields = std::array<MeasureField, 6>;

 private:
  void MaskOutside(GridMatrix& grid) const;
  void MaskRow(GridMatrix& grid, int r, RowSpan valid) const;
  const double* NodataRow(GridMatrix& grid, int r, double* scratch) const;
  std::string ZoneGridFileName() const;
  void ReportMeasures(const std::string& path, const char* after_module, const MeasureFields& fields);
  void FillHoles(const std::string& path, GridMatrix& grid, int fillcode, bool verbose, double defaultValue);
  void WriteBinaryGrids(const std::vector<std::pair<std::string, GridMatrix*>>& grids, bool doubles, bool masked);
  void WriteBinaryBatch(const std::vector<std::pair<std::string, GridMatrix*>>& grids, std::size_t from, std::size_t to,
                        bool doubles, bool masked);
  // The writer of the time loop (grid_file_writer.h), when one runs: a file that it could
  // not write is reported before anything else of a writer, as it would have been had it
  // been written in its turn (ReportWriterFailure: what is known so far; SettleWriter:
  // after waiting for every file handed over).
  void ReportWriterFailure();
  void SettleWriter();
  // The image to the writer, or written now when none runs.
  void HandOver(OutputFileImage image);
  long DomainCells() const;

  memory_handling& owner_;
  DiagnosticLog& log_;
  const std::string& module_name_;
  const ComponentContext& run_;
  const GridMatrix* const& rel_cell_area_;
  GridFileHeader header_;
  GridStatistics grid_statistics_;
  std::vector<float> float_buffer_;
};
