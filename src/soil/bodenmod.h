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
#include "framework/storage_content_file.h"
#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"
#include "framework/work_stream.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"
#include "soil/infiltration_kernels.h"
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
  bodenmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                    const SubModelParams& common);
  ~bodenmodellklasse() override;

  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  void DeleteModule() override;
  virtual void FlushStatistics();

  const std::string& GetStorageFileName() const { return settings_.storage_file; }
  // The runoff arrays when the model computes, else none.
  SubbasinRunoff* GetDischargeArrays() { return control_parameter_ == 1 ? &runoff_ : nullptr; }
  int StorageStartMode() const { return settings_.storage_read; }
  // The glacier share of every subbasin (index 1..nsub) as the snow model sees it: the
  // one set of glacier subbasins of the run. Without it no subbasin has glacier.
  void SetGlacierShares(const std::vector<double>& shares) {
    for (std::size_t i = 1; i < glacier_share_.size() && i < shares.size(); ++i) glacier_share_[i] = shares[i];
  }
  // Subbasin table of "zonegrid_soilmodel".
  const ZoneTable& SubbasinTable() const { return subbasin_table_; }
  const ZoneCodeMap& SubbasinCodeMap() const { return subbasin_code_map_; }
  int SubbasinCount() const { return subbasin_count_; }
  int HighestSubbasinCode() const { return highest_subbasin_code_; }
  // The four grids the vegetation update rescales; none while the model is off.
  GridMatrix* SoilGrid(const char* name);

  // Read-only views for the tests and the teardown.
  const SoilSubbasinParameters& Parameters(int subbasin) const { return parameters_[static_cast<std::size_t>(subbasin)]; }
  const SubbasinState& State(int subbasin) const { return state_[static_cast<std::size_t>(subbasin)]; }
  const ZoneTable& FlowTimeZones(int subbasin) const { return flow_zones_[static_cast<std::size_t>(subbasin)]; }
  int MaxZones(int subbasin) const { return maxzeit_[static_cast<std::size_t>(subbasin)]; }
  double MeanLambda(int subbasin) const { return mean_lambda_[static_cast<std::size_t>(subbasin)]; }
  double Q0(int subbasin) const { return q0_[static_cast<std::size_t>(subbasin)]; }

 protected:
  // The cell's weight: its "RelCellArea" value, or 1 without that grid.
  double Weight(int row, int column) const { return rel_cell_area_ ? (*rel_cell_area_)[row][column] : 1.0; }
  // Subbasin index of a domain cell of "zonegrid_soilmodel" (0: none).
  int SubbasinOf(double code) const;
  // Subbasin index of a cell (0: outside the subbasins), fixed at set-up.
  int CellSubbasin(int row, int column) const {
    return cell_subbasin_[static_cast<std::size_t>(row) * static_cast<std::size_t>(run_.geometry.ncols + 1) +
                          static_cast<std::size_t>(column)];
  }
  const int* CellSubbasinRow(int row) const {
    return cell_subbasin_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(run_.geometry.ncols + 1);
  }
  // Largest root depth of a cell over the layers (layer 1, and every further layer with a value).
  double RootDepth(int row, int column) const {
    double rd = (*root_depths_[0])[row][column];
    for (std::size_t k = 1; k < root_depths_.size(); ++k) {
      const double v = (*root_depths_[k])[row][column];
      if (v > run_.geometry.nodata && v > rd) rd = v;
    }
    return rd;
  }
  // The soil-table entry of the cell's soil type; none for a rank outside the table
  // (the set-up refuses such soil cells).
  const SoilTypeEntry* SoilTypeOf(int row, int column) const {
    const double rank = (*soil_types_)[row][column];
    if (!(rank >= 1 && rank < soil_count_ + 1.0)) return nullptr;
    return &soil_table_->entries[static_cast<std::size_t>(rank)];
  }
  // (mSB - FCap) * 0.01 of the cell's soil type.
  double DrainablePores(int row, int column) const {
    const SoilTypeEntry* e = SoilTypeOf(row, column);
    return e ? e->GetCapacityDifference() : 0.0;
  }
  // Glacier or lake cell: such a cell has no soil water balance.
  bool GlacierOrLakeCell(int row, int column) const;
  bool GlacierCell(int row, int column) const;
  bool LakeCell(int row, int column) const;  // not a glacier cell
  // The infiltration of a step made cell by cell in the cell pass, each cell just before
  // its soil step, so that the grids both read pass through memory once (set by the
  // infiltration model for its step; none: the pass infiltrates nothing).
  struct InfiltrationInCellPass {
    double macropore_fraction = 0;
    GridMatrix* saturation = nullptr;         // the ponding marker
    GridMatrix* fillable_porosity = nullptr;
  };
  const InfiltrationInCellPass* infiltration_in_pass_ = nullptr;
  // The infiltration step of a domain cell, in either pass: the surface input P becomes
  // what enters the soil, and the excess, the ponding marker and the fillable porosity
  // are set (a glacier cell of the ice grid takes in nothing: excess and marker 0).
  void InfiltrateCell(int i, int j, double macropores, double& P, double& excess, double& marker,
                      double& theta) const {
    if (ice_firn_ && std::trunc((*ice_firn_)[i][j]) != run_.geometry.nodata) {
      excess = marker = 0;
      return;
    }
    const SoilTypeEntry* soil = SoilTypeOf(i, j);
    const double dp = soil ? soil->GetCapacityDifference() : 0.0;
    theta = FillablePorosity((*SD_)[i][j], (*SUZ_)[i][j], dp, RootDepth(i, j), (*SB_)[i][j], (*nFK_)[i][j]);
    const InfiltrationOut out = InfiltrationStep(P, (*K_)[i][j], theta, soil ? soil->suction : 0.0, marker, macropores);
    P = out.input;
    excess = out.excess;
    marker = out.marker;
  }
  // Time step of the module in minutes (the infiltration model may set it).
  double dt_ = 0;
  // The input grid of the soil surface (throughfall, snow-cover outflow or precipitation).
  GridMatrix* input_ = nullptr;
  GridMatrix* SB_ = nullptr;
  GridMatrix* SD_ = nullptr;
  GridMatrix* SUZ_ = nullptr;
  GridMatrix* nFK_ = nullptr;
  GridMatrix* K_ = nullptr;
  GridMatrix* ice_firn_ = nullptr;
  GridMatrix* soil_types_ = nullptr;
  GridMatrix* subbasin_grid_ = nullptr;
  // Set by the infiltration model; added to the direct flow.
  GridMatrix* infiltration_excess_ = nullptr;
  ZoneTable subbasin_table_;
  int subbasin_count_ = 0;
  int soil_count_ = 0;
  std::vector<int> cell_subbasin_;  // (nrows+1) x (ncols+1)
  std::vector<GridMatrix*> root_depths_;

 private:
  void ReadSection();
  void ReadSubbasinTable();
  [[noreturn]] void SubbasinTableError(const std::string& what);
  void BindGrids();
  void BuildFlowTimeZones();
  void CreateStatistics();
  void CreateStateGrids();
  void InitialSubbasinValues();
  void CheckSoilCells();
  void ReadLakeParameters(const std::string& section);
  // The section of the storage-content file.
  void WriteStorageContent();
  void ReadStorageContent();
  void CheckStorageValue(StorageSectionReader& f, double expected, const std::string& label);
  [[noreturn]] void StorageContentError(const std::string& label, double control_value, double stored_value);
  void CellPass();
  void CellRows(ErrorLatch& latch);
  void SumPass();
  void WriteStatistics();
  void AppendCapillaryDump(const std::string& dump);

  SoilSettings settings_;
  int layer_count_ = 1;
  int highest_subbasin_code_ = 0;
  ZoneCodeMap subbasin_code_map_;
  std::vector<SoilSubbasinParameters> parameters_;  // 1..nsub
  std::vector<SubbasinState> state_;                // 1..nsub
  std::vector<double> mean_lambda_;
  std::vector<double> q0_;
  std::vector<double> glacier_share_;  // per subbasin, from the snow model; 0: none
  std::vector<double> soil_share_;     // per subbasin, weight of the cells without glacier / weight of all
  std::vector<char> has_soil_;         // per subbasin, 1: a cell without glacier
  std::vector<int> maxzeit_;
  std::vector<ZoneTable> flow_zones_;  // zoneFZT per subbasin, records 0..maxzeit
  ZoneRuns subbasin_runs_;             // the cells of each subbasin, built at the first step
  // Sum tables of the step (recharge, deficit, interflow, delayed base flow).
  ZoneTable recharge_sums_, deficit_sums_, interflow_sums_, delayed_sums_;
  SubbasinRunoff runoff_;

  // Grids of other components.
  GridMatrix* lambda_ = nullptr;
  GridMatrix* snow_solid_ = nullptr;
  GridMatrix* flow_times_ = nullptr;
  GridMatrix* lake_codes_ = nullptr;
  GridMatrix* max_ponding_ = nullptr;
  GridMatrix* ponding_top_ = nullptr;
  int lake_switch_ = 0;
  int lake_method_ = 0;
  // Slope stability: on only when all seven grids exist.
  bool stability_ = false;
  GridMatrix *root_cohesion_ = nullptr, *soil_cohesion_ = nullptr, *wet_density_ = nullptr,
             *friction_angle_ = nullptr, *soil_depth_ = nullptr, *slope_ = nullptr, *stability_index_ = nullptr;

  // Own grids.
  GridMatrix* SIF_ = nullptr;
  GridMatrix* SBia_ = nullptr;
  GridMatrix* nFKia_ = nullptr;
  GridMatrix* SSP_ = nullptr;
  GridMatrix* SBold_ = nullptr;
  GridMatrix* directflow_ = nullptr;
  GridMatrix* interflow_ = nullptr;
  std::array<ProvidedGrid, 8> step_grids_;  // the grids written every step, in their order
  ProvidedGrid peakflow_;                   // written at the end of the run
  // Per-cell results of the cell pass, summed in row order afterwards.
  GridMatrix recharge_cells_, delayed_cells_;
  std::vector<int> cell_zone_;  // flow-time zone per cell, (nrows+1) x (ncols+1)
  // The sums of one subbasin's cells in a step, formed apart from the others' and stored
  // in subbasin order (SumPass).
  struct SubbasinSums {
    ZoneRecord deficit, interflow, recharge, delayed;
    std::vector<ZoneRecord> flow_zones;
    std::vector<zonalstatistic::ZonePart> statistics;  // SUZ, SIF, SB
  };
  // A thread's scratch is its copy of the flow-time zones of the subbasin it sums: the
  // tables of two subbasins lie side by side, and sums written into them would share
  // cache lines.
  WorkStream<std::vector<ZoneRecord>, SubbasinSums> subbasin_sums_;


  // The statistics, kept by the set; QBB with method 2 only.
  StatisticsSet statistics_;
  zonalstatistic *st_QD_ = nullptr, *st_QI_ = nullptr, *st_QB_ = nullptr, *st_QBB_ = nullptr, *st_Qg_ = nullptr,
                 *st_SB_ = nullptr, *st_SUZ_ = nullptr, *st_SIF_ = nullptr, *st_SD_ = nullptr;
};
