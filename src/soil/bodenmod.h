#pragma once
// TOPMODEL-type soil model per subbasin: every cell's saturation deficit follows from
// its subbasin's mean deficit and the cell's topographic index; direct flow (through
// the flow-time zones and a linear storage), interflow, base flow and, with method 2,
// delayed base flow are summed per subbasin into the runoff arrays the routing reads.
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/span_grid.h"
#include "framework/storage_content_file.h"
#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"
#include "framework/work_stream.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"
#include "soil/infiltration_kernels.h"
#include "soil/soil_cells.h"
#include "soil/soil_kernels.h"
#include "tables/parameter_tables.h"

// An output grid of the section: file name and write code.
struct SoilGridOutput {
  std::string file;
  int writecode = 0;
};
// A statistic of the section: file name and statcode.
struct SoilStatisticOutput {
  std::string file;
  int statcode = 0;
};

// The values of the [soil_model] section after its time interval.
struct SoilSettings {
  int method = 1;  // 2: with the delayed base flow
  SoilGridOutput SD, SUZ, SIF, SBia, nFKia, SSP, directflow, interflow;
  std::string peakflow_file;
  SoilStatisticOutput QD, QI, QB, QBB, Qg, SB, SUZ_statistic, SIF_statistic, SD_statistic;
  int storage_read = 0;  // 1: state grids and storage section; other non-zero: the section only
  std::string storage_file;
};

class bodenmodellklasse : public teilmodellklasse {
 public:
  // Construction reads the section "soil_model" (whatever the name in `common`).
  bodenmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size, const SubModelParams& common);
  ~bodenmodellklasse() override;

  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  std::vector<StatePiece> StatePieces() override;
  void DeleteModule() override;
  virtual void FlushStatistics();

  const std::string& GetStorageFileName() const { return settings_.storage_file; }
  // The runoff arrays when the model computes, else none.
  SubbasinRunoff* GetDischargeArrays() { return control_parameter_ == 1 ? &subbasin_values_.runoff : nullptr; }
  int StorageStartMode() const { return settings_.storage_read; }
  // The glacier share of every subbasin (index 1..nsub) as the snow model sees it: the
  // one set of glacier subbasins of the run. Without it no subbasin has glacier.
  void SetGlacierShares(const std::vector<double>& shares) {
    std::vector<double>& own = subbasin_values_.glacier_share;
    for (std::size_t i = 1; i < own.size() && i < shares.size(); ++i) own[i] = shares[i];
  }
  // Subbasin table of "zonegrid_soilmodel".
  const ZoneTable& SubbasinTable() const { return subbasins_.table; }
  const ZoneCodeMap& SubbasinCodeMap() const { return subbasins_.code_map; }
  int SubbasinCount() const { return subbasins_.count; }
  int HighestSubbasinCode() const { return subbasins_.highest; }
  // The four grids the vegetation update rescales; none while the model is off.
  GridMatrix* SoilGrid(const char* name);

  // Read-only views for the tests and the teardown.
  const SoilSubbasinParameters& Parameters(int subbasin) const { return subbasin_values_.parameters[Index(subbasin)]; }
  const SubbasinState& State(int subbasin) const { return subbasin_values_.state[Index(subbasin)]; }
  const ZoneTable& FlowTimeZones(int subbasin) const { return subbasin_values_.flow_zones[Index(subbasin)]; }
  int MaxZones(int subbasin) const { return subbasin_values_.maxzeit[Index(subbasin)]; }
  double MeanLambda(int subbasin) const { return subbasin_values_.mean_lambda[Index(subbasin)]; }
  double Q0(int subbasin) const { return subbasin_values_.q0[Index(subbasin)]; }

 protected:
  // The row bodies a model built on the soil runs in the soil's cell pass, each row
  // through them just before the soil's own body takes it, so that the grids both read
  // pass through memory once (the infiltration's; none by default).
  virtual void AddCellPassBodies(RowPass&) {}
  // What those bodies' grids give once the pass is over (their statistics and files),
  // before the soil's step goes on; after a capillary fault too, which leaves every cell
  // of the pass infiltrated.
  virtual void CellPassOutputs() {}
  // What the infiltration model works with: the soil cells it infiltrates into, the
  // surface input it takes from, and the subbasins its grids and statistic cover.
  struct InfiltrationAccess {
    const SoilCells* cells = nullptr;
    GridMatrix* surface_input = nullptr;
    const SoilSubbasins* subbasins = nullptr;
  };
  InfiltrationAccess ForInfiltration() const { return {&cells_, inputs_.surface, &subbasins_}; }
  // The excess the infiltration leaves on the surface: added to the direct flow.
  void SetInfiltrationExcess(GridMatrix* excess) { flows_.infiltration_excess = excess; }

 private:
  void ReadStatePieces() override;
  void WriteStatePieces() override;
  static std::size_t Index(int subbasin) { return static_cast<std::size_t>(subbasin); }
  // The cell's weight: its "RelCellArea" value, or 1 without that grid.
  double Weight(int row, int column) const { return rel_cell_area_ ? (*rel_cell_area_)[row][column] : 1.0; }
  // The weight of a cell's soil: its part without glacier. A partial glacier cell's soil
  // takes the water that reaches the cell with this weight, its glacier part the glacier
  // takes with the rest.
  double SoilWeight(int row, int column) const {
    return (1.0 - cells_.GlacierShare(row, column)) * Weight(row, column);
  }
  // Subbasin index of a domain cell of "zonegrid_soilmodel" (0: none).
  int SubbasinOf(double code) const;
  // Subbasin index of a cell (0: outside the subbasins), fixed at set-up.
  int CellSubbasin(int row, int column) const { return subbasins_.Of(row, column); }
  // Glacier or lake cell: such a cell has no soil water balance.
  bool GlacierOrLakeCell(int row, int column) const;
  bool GlacierCell(int row, int column) const { return cells_.IsGlacier(row, column); }
  bool LakeCell(int row, int column) const;  // not a glacier cell
  void ReadSection();
  void ReadSubbasinTable();
  [[noreturn]] void SubbasinTableError(const std::string& what);
  void BindGrids();
  void BuildFlowTimeZones();
  void CreateStatistics();
  void CreateStateGrids();
  void InitialSubbasinValues();
  void CheckSoilCells();
  void CheckGlacierShares();
  void ReadLakeParameters(const std::string& section);
  // The section of the storage-content file.
  void WriteStorageContent();
  void ReadStorageContent();
  // The soil storage after the last soil step (before the real evapotranspiration took
  // from it), which the next step starts from: a state grid beside the storage-content
  // file, read with the state grids (start mode 1).
  void ReadStorageAfterSoilStep();
  // The soil storage at the end of the run, under its own state name (any write code).
  void WriteSoilStorageState();
  void ReadSoilStorageState();
  // The capacity of the last rescaling to the root depths and those depths, when a warm
  // start finds them beside the storage-content file.
  void ReadRescaledCapacity();
  void CheckStorageValue(StorageSectionReader& f, SoilTableRow row, double expected, const std::string& label);
  [[noreturn]] void StorageContentError(const std::string& label, double control_value, double stored_value,
                                        const char* unit = "");
  // A state kept with another step length holds its per-step values for that step: it is
  // refused before any of them is compared, naming both step lengths.
  void RefuseStateOfAnotherStep(const std::string& path);
  void CellPass();
  void SumPass();
  void WriteStatistics();
  // The statistics of the drainage and interflow stores and of the soil storage, deferred
  // (OutputTasks); the statistics end their step when both are handed over, after
  // WriteStatistics has added the subbasins' values (EndStatisticsStep).
  void DeferStorageStatistics();
  void EndStatisticsStep();
  void AppendCapillaryDump(const std::string& dump);

  SoilSettings settings_;
  int layer_count_ = 1;
  double dt_ = 0;  // the time step in minutes
  SoilCells cells_;
  SoilSubbasins subbasins_;
  // Per subbasin 1..nsub: parameters, state, flow-time zones and the runoff arrays.
  struct SubbasinValues {
    std::vector<SoilSubbasinParameters> parameters;
    std::vector<SubbasinState> state;
    std::vector<double> mean_lambda;
    std::vector<double> q0;
    std::vector<double> glacier_share;  // from the snow model; 0: none
    std::vector<double> soil_share;     // weight of the soil (the parts without glacier) / weight of all
    std::vector<char> has_soil;         // 1: a cell not all glacier
    std::vector<int> maxzeit;
    std::vector<ZoneTable> flow_zones;  // zoneFZT per subbasin, records 0..maxzeit
    SubbasinRunoff runoff;
  };
  SubbasinValues subbasin_values_;
  // Grids of other components.
  struct Inputs {
    GridMatrix* surface = nullptr;  // throughfall, snow-cover outflow or precipitation
    GridMatrix* lambda = nullptr;
    GridMatrix* snow_solid = nullptr;
    GridMatrix* flow_times = nullptr;
  };
  Inputs inputs_;
  struct Lakes {
    GridMatrix* codes = nullptr;
    GridMatrix* max_ponding = nullptr;
    GridMatrix* ponding_top = nullptr;
    int lake_switch = 0;
    int method = 0;
  };
  Lakes lakes_;
  // Slope stability: on only when all seven grids exist.
  struct Stability {
    bool on = false;
    GridMatrix *root_cohesion = nullptr, *soil_cohesion = nullptr, *wet_density = nullptr, *friction_angle = nullptr,
               *soil_depth = nullptr, *slope = nullptr, *index = nullptr;
  };
  Stability stability_;
  // The flows of the step: own grids but the excess, which the infiltration model sets.
  struct Flows {
    GridMatrix* direct = nullptr;
    GridMatrix* inter = nullptr;
    GridMatrix* infiltration_excess = nullptr;
    std::array<ProvidedGrid, 8> written;  // the grids written every step, in their order
    ProvidedGrid peak;                    // written at the end of the run
  };
  Flows flows_;
  // The sums of the step (statistics pass): per subbasin (recharge, deficit, interflow,
  // delayed base flow) and per cell, with the cells of each subbasin.
  ZoneRuns subbasin_runs_;  // built at the first step
  ZoneTable recharge_sums_, deficit_sums_, interflow_sums_, delayed_sums_;
  SpanGrid recharge_cells_, delayed_cells_;  // on the row spans only, where both passes run
  std::vector<int> cell_zone_;               // flow-time zone per cell, (nrows+1) x (ncols+1)
  // The sums of one subbasin's cells in a step, formed apart from the others' and stored
  // in subbasin order (SumPass).
  struct SubbasinSums {
    ZoneRecord deficit, interflow, recharge, delayed;
    std::vector<ZoneRecord> flow_zones;
  };
  // A thread's scratch is its copy of the flow-time zones of the subbasin it sums: the
  // tables of two subbasins lie side by side, and sums written into them would share
  // cache lines.
  WorkStream<std::vector<ZoneRecord>, SubbasinSums> subbasin_sums_;

  // The statistics, kept by the set; QBB with method 2 only.
  StatisticsSet statistics_;
  zonalstatistic *st_QD_ = nullptr, *st_QI_ = nullptr, *st_QB_ = nullptr, *st_QBB_ = nullptr, *st_Qg_ = nullptr,
                 *st_SB_ = nullptr, *st_SUZ_ = nullptr, *st_SIF_ = nullptr, *st_SD_ = nullptr;
  // The stores' statistics apart from the soil storage's: the real evapotranspiration
  // takes water from the soil storage, and runs the tasks that read it before it does.
  ZoneStatisticsStream<> store_statistics_, soil_storage_statistics_;
};
