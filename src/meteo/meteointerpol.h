#pragma once
// Interpolator of one meteorological variable onto the model grid.
//
// Where a method plugs in:
//  - set-up, before the rotation: DetectMeshOrientation() (methods 5 to 8) may change the
//    anisotropy slope and ratio;
//  - set-up: PrepareMethod() (meteointerpol.cpp) has one case per method; a method that
//    needs a mesh or look-up stations builds it there (it runs after the station files
//    are read and the anisotropy is set up);
//  - per cell: RawCellValue() (meteointerpol_step.cpp) is the one switch over the
//    methods that gives the raw value of a cell before scaling, limits and scenario;
//  - per point: PointValue() (meteointerpol_step.cpp) is the same for InterpolateAtPoint;
//  - per step before the cell loop: PrepareStep() (methods that fill whole grids first);
//  - methods 10 and 11 fit regression set 1 in CalcRegressionFromStations
//    (regression_methods.cpp), which the application calls before the precipitation
//    correction in every step; methods 5 to 8 are in mesh_methods.cpp.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/model_object.h"
#include "framework/statistics_table.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"
#include "meteo/interpolation_kernels.h"
#include "meteo/meteo_files.h"
#include "meteo/station_data.h"

struct StationMeshState;  // mesh_methods.h

// The values of an interpolator's section, in their reading order.
struct MeteoSettings {
  int method = 0;
  std::vector<std::string> station_files;  // one, two for methods 6 and 8
  std::vector<int> additional_columns;
  std::string regression_file;  // methods 1 to 9 (used by 2 and 3)
  // Methods 10 and 11: the parameters of the regression fitted from the stations.
  double lower_inversion = 0, upper_inversion = 0, tolerance = 0, cluster_range = 0;
  int overlap = 0;
  double lapse_above_inversion = -9999;
  meteo::LapseRate lapse;  // method 12
  std::string result_file;
  int writecode = 0;
  double scaling = 1;
  std::string statistics_file;
  int statcode = 0;
  double nodata = 9999;
  double idw_weight = 2;
  double idw_fraction = 0;
  double max_distance = 0;      // squared when the weight is exactly 2
  double anisotropy_slope = 0;  // degrees on reading, radians after construction
  double anisotropy_ratio = 1;
  double lower_limit = 0, lower_replacement = 0, upper_limit = 0, upper_replacement = 0;
  int scenario_use = 0;
  int scenario_method = 0;
  std::vector<std::string> scenario_grids;  // 1..12 for scenario methods 5 and 6
  int scenario_count = 0;
  std::vector<ScenarioRow> scenario_rows;  // 1..count
};

class meteointerpol : public modelobject {
 public:
  meteointerpol(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size, const SubModelParams& common,
                const std::string& name, const StepDate& start, const StepDate& end, int pool_slot);
  ~meteointerpol() override;

  int InterpolationMethod() const { return settings_.method; }
  void SetWarningMode(int mode) { warning_mode_ = mode; }
  void SetTimeShiftHours(double hours) { time_shift_ = hours; }
  void GetActualDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month, std::int64_t& year) const;
  const StepDate& ActualDate() const { return actual_; }
  void CalcRegressionFromStations(int mode);
  void InterpolateTimeStep(const StepDate& date) { InterpolateTimeStep(date, false); }
  // The same, the step's statistic left for StepStatistics: the run interpolates all its
  // variables first and then feeds their statistics in one pass.
  void InterpolateTimeStep(const StepDate& date, bool statistics_later);
  // The statistics of the step each interpolator of the list interpolated last (with
  // statistics_later), in one pass for all whose statistic counts: each gets its grid's
  // cells of every zone in row order, so its sums are those of its own pass, bit for bit.
  static void StepStatistics(const std::vector<meteointerpol*>& list);
  void WriteResultGrid();
  void ReadNextTimeStep();
  bool IsEndOfData() const { return end_of_data_; }
  void StopAtActualDate();
  void FlushStatistics();
  void DeleteModule() override;
  const std::string& Name() const { return name_; }
  // True when the data end with the record loaded now although the model time goes on.
  bool DataEndBeforeModelEnd();

  // The value at one point (map coordinates, elevation in m), scaled, limited and changed
  // by the scenario; the missing marker when there is none. Changes nothing in the
  // interpolator; may be called from several threads.
  double InterpolateAtPoint(double x, double y, double z);

  // For the precipitation correction and the methods of the station mesh.
  std::vector<StationSet>& StationSets() { return stations_; }
  RegressionParameters& RegressionSet1() { return regression_; }
  const MeteoSettings& Section() const { return settings_; }
  const meteo::ValidRange& Range() const { return range_; }
  const GridMatrix& ResultGrid() const { return *result_; }
  int ResultSlot() const { return pool_slot_; }
  int AnyFlagSet(const int* flags, int n) const;
  // The first station of the first file (in station order) whose rotated coordinates lie
  // strictly inside x+dx1 < X < x+dx2, y+dy1 < Y < y+dy2; 0 when none.
  int FindStationInRectangle(double x, double y, double dx1, double dx2, double dy1, double dy2) const;
  // Mean distance to the next station to the right and above (-9999: none), and the
  // look-up tolerance of the station mesh.
  double MeanHorizontalDistance() const { return mean_horizontal_distance_; }
  double MeanVerticalDistance() const { return mean_vertical_distance_; }
  double LookUpTolerance() const { return lookup_tolerance_; }
  // The working coordinates of the cells (rotated when the anisotropy is on).
  const GridMatrix& WorkingX() const { return *work_x_; }
  const GridMatrix& WorkingY() const { return *work_y_; }
  double GetScenarioValue(int row, int column, double x, double y) const;
  // Forms the groups of the interpolators (in the order they were made) that share their
  // inverse distance weights (see IdwShare below) and hands each member its group; the
  // one that builds them calls it once they are all made. An interpolator it is not given
  // interpolates alone.
  static void ShareInverseDistance(const std::vector<meteointerpol*>& interpolators);
  // In a group of interpolators that share their inverse distance weights, with another
  // member left.
  bool SharesInverseDistance() const;

 private:
  void ReadControlParameters();
  void ReadStationFileLine(int index);
  void ReadMethodParameterLine();
  void ReadScenarioSection();
  std::string Description() const;
  void CheckSecondStationFile();
  void PrepareMethod();
  void MakeRotatedCoordGrids();
  void SetupAnisotropy();
  void CalcStationDistances();
  void NextStationRecord(int k);
  void NextRegressionRecord();
  void NextGridFileName();
  void UpdateScenarioDay();
  void LoadScenarioGrid(int month);
  void PrepareStep();
  // A thread's scratch in the cell loop: weights 1..n, and the stations that may be in
  // range of the row (none: all stations).
  struct CellScratch {
    double* weights = nullptr;
    const int* candidates = nullptr;
    int count = 0;
    const double* idw = nullptr;  // the cell's inverse distance value over file 0, taken beforehand
  };
  double RawCellValue(int row, int column, double x, double y, double X, double Y, double z, double previous,
                      const CellScratch& scratch, bool& keep, unsigned char& no_station) const;
  double PointValue(int row, int column, double x, double y, double z, double* weights) const;
  // Inverse distance over file k: all stations, or the candidates of the row (file 0).
  double IdwAt(int k, double x, double y, double* weights) const;
  double IdwAt(int k, double x, double y, const CellScratch& scratch) const;
  // Station mesh methods 5 to 8 (mesh_methods.cpp).
  void DetectMeshOrientation();
  void PrepareStationMesh();
  void ChooseLookUpStations(int files);
  void BuildStationMesh(int file);
  void EvaluateMeshSplines();
  double InterpolateBilinear(int file, int row, int col, double* scratch, double x, double y) const;
  double MeshCellValue(int row, int col, double x, double y, double z, double* scratch) const;
  double MeshPointValue(int row, int col, double x, double y, double* scratch) const;
  // Stations of file k; rotated: the rotated coordinates when the anisotropy is on.
  meteo::StationView View(int k, bool rotated) const;
  void LogRadiusWarnings();
  // Adds the cells of the last step that had no station within the search radius to the
  // run's tally (serial, after the cell loop), and its warning at the end of the run.
  void TallyCellsOutOfRadius();
  void WarnOfCellsOutOfRadius();
  // The station values of a record that lie beyond the limits of results (scaled as the
  // results are), counted for one warning at the end of the run.
  void TallyClippedStationValues(const StationSet& s);
  void WarnOfClippedStationValues();
  // Inverse distance shared within a run: interpolators whose stations lie at the same
  // positions, with the same search radius, weight and anisotropy, over the same cells,
  // form a group; the first of them to step forms each station's weights once for all
  // and adds them to every member's own sums (in station order, so each member's values
  // are those it would take alone). A member takes them when its station values are
  // those they were taken with, else it interpolates alone. The group holds what it took
  // for each member; a member leaves it when it is deleted.
  struct IdwShare;
  bool SharesIdwWith(const meteointerpol& other) const;
  void LeaveIdwShare();
  // The process region grid (MPIRegions) the cells are restricted by, if any.
  const GridMatrix* ProcessGrid() const;
  // This step's inverse distance values of the group over the span cells of the domain
  // (row r's cells from the span's first at IdwShareRow(r)), or null: interpolate alone.
  const double* SharedIdwOfStep();
  void FillSharedIdw();
  bool SharedIdwCurrent() const;
  std::size_t IdwShareRow(int row) const;

  std::string name_;
  MeteoSettings settings_;
  meteo::ValidRange range_;
  meteo::IdwSettings idw_;
  meteo::ValuePipeline pipeline_;
  int warning_mode_ = 0;
  StepDate start_;
  StepDate actual_;
  std::int64_t end_code_ = 0;
  bool end_of_data_ = false;
  bool repeat_warned_ = false;

  StatisticsTable& statistics_table_;
  int statistics_size_ = 0;
  std::unique_ptr<zonalstatistic> statistic_;

  const GridMatrix* coord_x_ = nullptr;
  const GridMatrix* coord_y_ = nullptr;
  const GridMatrix* work_x_ = nullptr;  // the working coordinates (rotated with anisotropy)
  const GridMatrix* work_y_ = nullptr;
  GridMatrix* rotated_x_ = nullptr;  // provided, with anisotropy
  GridMatrix* rotated_y_ = nullptr;
  const GridMatrix* zone_ = nullptr;
  const GridMatrix* elevation_ = nullptr;
  const GridMatrix* mpi_grid_ = nullptr;
  ZoneRuns statistics_runs_;  // the cells of the statistic by zone, built at its first step
  GridStatisticsPass statistics_pass_;
  // The cells of the statistic by zone, once built; none when the statistic counts nothing.
  const ZoneRuns* StatisticsRuns();
  bool mpi_looked_up_ = false;

  std::unique_ptr<GridMatrix> result_;
  // Cells of the rectangle, rows and columns 0 included: the size of the per-cell flags.
  std::size_t CellCount() const { return grid_size::ValuesOrThrow(run_.geometry.nrows, run_.geometry.ncols); }
  // Per cell whether it holds a final value of an earlier step (cells repeat it when a
  // step gives them none).
  std::vector<unsigned char> filled_;
  // Per cell of the last step: no station within the search radius (for the warnings).
  std::vector<unsigned char> no_station_;
  std::vector<unsigned char> row_kept_;  // per row: some cell repeated its value
  // Per row of the last step: the cells without a station within the search radius and
  // the first of them (column, 0 for none); counted by the row's own thread.
  std::vector<long> row_out_of_radius_;
  std::vector<int> row_first_out_of_radius_;
  // The run's tally of those cells, for one warning at the end of the run.
  struct OutOfRadiusTally {
    long long cells = 0;   // cell steps
    long most = 0;         // cells of the step with the most
    long steps = 0;        // steps with at least one such cell
    long all_steps = 0;    // steps interpolated
    double nearest2 = -1;  // squared distance of the nearest valid station to a row's first such cell
    StepDate first;
  } out_of_radius_;
  struct ClippedTally {
    long long values = 0;  // station values beyond the limits
    std::string file;      // the first one's station file, station number and value
    int station = 0;
    double x = 0, y = 0, value = 0;
    StepDate date;
  } clipped_;
  PerThreadScratch<double> scratch_;  // per thread n+1 doubles
  PerThreadScratch<int> near_;        // per thread the stations near the row

  std::vector<StationSet> stations_;
  RegressionParameters regression_;
  RegressionFile regression_file_;
  meteo::GridListFile grid_list_;

  std::unique_ptr<GridMatrix> scenario_grid_;
  int scenario_month_ = 0;
  int scenario_slot_ = 0;

  double section_distance_ = 0;  // the maximum distance as the section gives it
  double mean_horizontal_distance_ = -9999, mean_vertical_distance_ = -9999, lookup_tolerance_ = 0.25;
  std::shared_ptr<StationMeshState> mesh_;  // methods 5 to 8

  std::shared_ptr<IdwShare> idw_share_;  // none: not sharing
};
