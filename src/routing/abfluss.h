#pragma once
// The routing model: each step it routes the soil model's subbasin runoff through the
// channels of its routing descriptions, upstream first, compares the routed discharge
// with observed discharge and writes the routed-discharge statistic; at the end of the
// run it appends the efficiency table.
#include <memory>
#include <string>
#include <vector>

#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistics.h"
#include "routing/observed_discharge.h"
#include "routing/routingclass.h"

// The values of [routing_model] before its routing descriptions.
struct RoutingSettings {
  double qmin = 0;       // minimum specific discharge of the tables [l/s/km2]
  double qmax = 0;       // maximum [l/s/km2]
  double intervals = 0;  // number of discharge intervals
  int K = 1;             // time sub-intervals per step
  std::string statistics_file;
  int statcode = 0;
  std::string observed_file;
  std::vector<int> observed_column;  // per subbasin index (0..n), 0 = none
  int rsquare_offset = 0;            // comparison steps that add no efficiency sums
};

class abflussmodellklasse : public teilmodellklasse {
 public:
  abflussmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                      const SubModelParams& common);
  ~abflussmodellklasse() override;

  // Counts the lake cells of every process and logs the counts (lake modelling on).
  void InitLakeModel();
  void SetDischargeSource(SubbasinRunoff* runoff);
  void InitRouting();
  void SetRiverflowTable(const void*) {}
  // The routing section of the storage-content file (routing_state.cpp): read after
  // InitRouting at a warm start, written first at the end of the run.
  void ReadStorageContent(const std::string& file, int mode);
  void WriteStorageContent();
  void FlushStatistics();
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  std::vector<StatePiece> StatePieces() override;
  void DeleteModule() override;

  const RoutingSettings& ModelSettings() const { return settings_; }
  // Routing order: indices into Descriptions(), upstream first.
  const std::vector<std::size_t>& RoutingOrder() const { return order_; }
  const std::vector<std::unique_ptr<routingclass>>& Descriptions() const { return descriptions_; }
  const FlowArrays& Flows() const { return flows_; }
  const SubbasinAreaTable& Areas() const { return areas_; }
  const EfficiencyAccumulators& LinearSums() const { return linear_; }
  const EfficiencyAccumulators& LogarithmicSums() const { return logarithmic_; }
  // Routed value of subbasin index i in the unit of the statistic.
  double RoutedValue(int i) const;
  int DischargeUnit() const { return unit_flag_; }

 private:
  void ReadStatePieces() override;
  void WriteStatePieces() override;
  // Sub-intervals times slots of the flow tables beyond which a run is refused.
  static constexpr double kMaxFlowTableValues = 5e7;
  void ReadSection();
  void CheckTableSettings() const;
  LevelTableSettings TableSettings() const;
  void BuildDescriptions(const std::vector<RoutingDescription>& parsed);
  void WarnOfSubbasinsOutsideTheNetwork(const std::vector<RoutingDescription>& parsed);
  void CreateStatistic();
  void ConnectInternalInflows();
  void ReadLakeParameters(const std::string& section);
  void ResolveLakeGrids();
  void RouteAll(const StepDate& date);
  void Compare();
  // At the end of a run: a warning when the observed and the routed discharge of a
  // subbasin differ in their means by more than kUnitMismatchFactor, the mark of an
  // observed series in the other unit than line 3 of [output_interval] says.
  static constexpr double kUnitMismatchFactor = 5.0;
  void WarnOfObservedUnit();

  StatisticsTable& statistics_;
  int statistics_size_ = 0;
  RoutingSettings settings_;
  bool observed_inflows_ = false;
  int unit_flag_ = 0;
  int subbasins_ = 0;
  int total_inflows_ = 0;
  std::vector<RoutingDescription> parsed_;
  std::vector<std::unique_ptr<routingclass>> descriptions_;  // reading order
  std::vector<std::size_t> order_;
  std::vector<int> description_of_;  // per subbasin index: description number, 0 = none
  SubbasinAreaTable areas_;
  std::vector<double> observed_area_;  // per subbasin index: km2 for observed m3/s, else 0
  FlowArrays flows_;
  std::int64_t max_storage_elements_ = 0;
  std::unique_ptr<routstatistic> statistic_;
  ObservedDischargeWindow observed_;
  int comparison_steps_ = 0;
  EfficiencyAccumulators linear_, logarithmic_;
  SubbasinRunoff* runoff_ = nullptr;
  std::string storage_file_;
  int start_mode_ = 0;
  int lake_switch_ = 0;
  int readgrids_ = 0;
  std::unique_ptr<LakeGrids> lake_grids_;  // lake modelling on and reservoirs: their grids
  std::vector<std::int64_t> lake_cells_;   // per process
};
