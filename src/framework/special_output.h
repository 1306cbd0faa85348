#pragma once
// Time series of grid values at chosen points: one file per block of [special_output],
// one row per time step with the value of every listed cell of every listed grid.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmod.h"

class SpecialOutputClass;

// The model grid the points are located on.
struct SpecialOutputGeometry {
  double xll = 0;
  double yll = 0;
  double cellsize = 0;
  int ncols = 0;
  int nrows = 0;
};

// One grid (or one stack layer per point) sampled at a list of points.
class SpecialOutputEntity {
 public:
  SpecialOutputEntity(DiagnosticLog& log, const GridPool* pool, const std::string& text,
                      const SpecialOutputGeometry& geometry);

  int PointCount() const { return point_count_; }
  // Header pieces of the file: "\tSymbol/column/row[/level]" and "\tSymbol/x/y[/level]" per point.
  void AppendCellLabels(std::string& out) const;
  void AppendCoordinateLabels(std::string& out) const;
  // Writes the point values of this step to values[0..PointCount()-1].
  void Sample(const GridMatrix* mpi_regions, int process, double* values) const;

  const std::string& ID() const { return ID_; }
  int PoolSlot() const { return pool_slot_; }

 private:
  DiagnosticLog& log_;
  const GridPool* pool_;
  std::string ID_;
  std::string Symbol_;
  std::vector<double> xcoords_;
  std::vector<double> ycoords_;
  std::vector<int> levels_;  // empty: no levels
  std::vector<int> columns_;
  std::vector<int> rows_;
  int point_count_ = 0;
  int pool_slot_ = 0;  // 0: no such grid, every value -9999
  SpecialOutputGeometry geometry_;
};

// One output file: its header is written at construction, rows are buffered in
// about 2 MiB and appended when the buffer is full and at the end of the run.
class SpecialOutputFile {
 public:
  static constexpr std::int64_t kBufferBytes = 2097152;

  SpecialOutputFile(DiagnosticLog& log, SpecialOutputClass& owner, const std::string& block_text,
                    const SpecialOutputGeometry& geometry);

  void AddRow(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year, const GridMatrix* mpi_regions,
              int process);
  void WriteRows();

  const std::string& Path() const { return path_; }
  int PointCount() const { return point_count_; }
  std::uint64_t Capacity() const { return capacity_; }
  std::uint64_t RowCount() const { return row_count_; }

 private:
  DiagnosticLog& log_;
  SpecialOutputClass& owner_;
  std::string path_;
  std::string header_;
  std::vector<std::unique_ptr<SpecialOutputEntity>> entities_;
  int point_count_ = 0;
  std::uint64_t capacity_ = 1;
  std::uint64_t row_count_ = 0;
  std::vector<std::int64_t> dates_;  // year, month, day, hour per row
  std::vector<double> values_;       // point_count_ values per row
};

class SpecialOutputClass : public teilmodellklasse {
 public:
  SpecialOutputClass(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                     const SubModelParams& common);
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  void FlushFiles();
  void DeleteModule() override;

  int FileCount() const { return numfiles_; }
  const std::vector<std::unique_ptr<SpecialOutputFile>>& Files() const { return files_; }

 private:
  std::string ReadBlock(int number);

  std::vector<std::unique_ptr<SpecialOutputFile>> files_;
  int numfiles_ = 0;
  const GridMatrix* mpi_regions_ = nullptr;
};
