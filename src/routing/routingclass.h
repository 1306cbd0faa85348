#pragma once
// One routing description: a routing subbasin (TG) with the channels that bring water
// to its outlet (OL tributaries, SUMTRIB channels fed by several tributaries, ZL
// inflows), each with its water level-discharge table, routed by translation and
// retention every step.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "routing/channel_kernels.h"
#include "routing/abstraction.h"
#include "routing/inflow.h"
#include "routing/reservoir.h"
#include "routing/routing_descriptions.h"

// Per subbasin index (0..n): the relative area (entry 0: the basin area in km2) and the
// area factor. A routing subbasin gets its whole catchment once its description has set
// its weights.
struct SubbasinAreaTable {
  std::vector<double> rel;
  std::vector<double> factor;
};

// The routing model's shared flow tables, indexed by slot: subbasin indices 1..n, then
// n + inflow number. Water only: no substance is transported.
struct FlowArrays {
  std::vector<double> current;                    // mm per step
  std::vector<std::vector<double>> per_interval;  // [sub-interval 1..K][slot]
  std::vector<std::vector<double>> storage;       // [slot]: storage elements 1..count + K
};

class ObservedDischargeWindow;
class StorageSectionWriter;
class StorageSectionReader;

// Observed inflows: the observed value of a subbasin slot replaces its channel inflow.
struct ObservedInflows {
  const ObservedDischargeWindow* window = nullptr;  // none: simulated inflows only
  const std::vector<int>* column = nullptr;         // per subbasin index, 0 = none
  // Per subbasin index the area [km2] with which observed m3/s become mm per step; 0
  // when the observed values are mm per step already.
  const std::vector<double>* m3s_area = nullptr;
};

class routingclass {
 public:
  struct Channel {
    ChannelKind kind = ChannelKind::kTributary;
    int code = 0;
    int slot = 0;
    std::vector<int> member_codes, member_slots;
    double sum_weight = 0;               // SUMTRIB: sum of relative area / area factor
    std::vector<double> source_weights;  // SUMTRIB: own code first, then the members
    InflowMode mode = InflowMode::kNone;
    double constant = 0;  // m3/s
    ChannelValues values;
    RetentionFactors factors;
    LevelDischargeTable table;
    std::vector<SubChannelState> sub;      // 1..S
    std::vector<double> Qaus;              // (S + 2) x (K + 2)
    std::vector<double> Qaus_flood;        // the flood plain's part of Qaus, same layout
    std::vector<double> flow;              // 0..K: the water on its way through the sub-channels
    double* O = nullptr;                   // storage elements of the slot
    std::unique_ptr<ExternInflow> series;  // extern inflows only
  };

  routingclass(DiagnosticLog& log, const RoutingDescription& d, int subbasin_count, double dt, int K,
               SubbasinAreaTable& areas);

  // Prepares inflow channel i (1..C) before its table is built: an extern inflow opens
  // its file at the run's start date and takes the start row's value.
  void SetInflowMode(int i, const ChannelElement& spec, const StepDate& start);
  // Every step before the flows are copied into the sub-intervals: each extern inflow's
  // value of the step, in mm per step, into its slot of the current flow.
  void ReadExternalInflows(const StepDate& date);
  // Builds the table of channel i (1..C): codes 84 and 85 refuse what cannot be routed.
  std::int64_t SetChannelParams(int i, const ChannelElement& spec, const LevelTableSettings& table);
  // Abstractions and reservoirs of the description, read after the area weights are set
  // (their mm refer to the final reference area); balance and output files created.
  // With lake grids (lake modelling on) every reservoir is a lake on the cells coded
  // with its number: its table is built and its ponds set to its initial volume.
  void SetElements(const RoutingDescription& d, const StepDate& start, const std::string& output_directory,
                   const LakeGrids* lake = nullptr);
  // Every rule section, then each reservoir's initial outflow.
  void ReadElementRules(const std::string& control_text);
  void FlushBuffers(int flag);
  AL_class* FindAbstraction(int number) const;
  const std::vector<std::unique_ptr<AL_class>>& Abstractions() const { return abstractions_; }
  const std::vector<std::unique_ptr<SP_class>>& Reservoirs() const { return reservoirs_; }
  double ReferenceArea() const { return area_ / area_factor_; }
  std::int64_t GetMaxStorageElements(std::int64_t current) const;
  void CalcAreaWeights();
  void WriteWQTables() const;
  void SetFlowArrays(FlowArrays& flows, const ObservedInflows& observed);
  void InitChannelStorages();
  void RouteTimeStep(const StepDate& date);
  // The description's block of the routing section of the storage-content file.
  void WriteStorageContent(StorageSectionWriter& w) const;
  void ReadStorageContent(StorageSectionReader& r);
  // Whether the flow tables are bound (SetFlowArrays): only then has the description a state.
  bool Prepared() const { return flows_ != nullptr; }
  // The log entry of the teardown: the description's channels and inflows.
  void LogRelease() const;
  // Largest travel time [h] at the lowest level over the channels, each truncated.
  int LongestTravelHours() const;

  int Number() const { return number_; }
  int TgCode() const { return tg_code_; }
  int TgIndex() const { return tg_index_; }
  double Area() const { return area_; }
  double AreaFactor() const { return area_factor_; }
  const std::vector<Channel>& Channels() const { return channels_; }  // 1..C
  const std::vector<double>& AreaWeights() const { return weights_; }

 private:
  double ObservedInflow(int slot) const;
  // FATAL (code 43) for a discharge [mm per step] that is no finite number, naming the
  // subbasin or inflow and, within the run, the step.
  void RefuseDischarge(double q, const char* what, int code, const StepDate* date) const;
  [[noreturn]] void RefuseStepInputs(const StepDate& date, double total) const;
  void AbstractAndStore(const StepDate& date);
  void FeedInflow(const AL_class& a, double m3s);
  void WriteChannelState(StorageSectionWriter& w, int label, const Channel& c) const;
  void ReadChannelState(StorageSectionReader& r, Channel& c);

  DiagnosticLog& log_;
  int number_ = 0;
  int tg_code_ = 0;
  int tg_index_ = 0;
  int subbasin_count_ = 0;
  int n_ol_ = 0, n_sum_ = 0;
  double dt_ = 0;
  int K_ = 1;
  double area_ = 0;
  double area_factor_ = 0;
  SubbasinAreaTable& areas_;
  std::vector<Channel> channels_;  // 1..C
  std::vector<double> weights_;    // 0..nOL + nSUMTRIB
  std::vector<double> local_;      // 1..K
  FlowArrays* flows_ = nullptr;
  ObservedInflows observed_;
  std::vector<std::unique_ptr<AL_class>> abstractions_;
  std::vector<std::unique_ptr<SP_class>> reservoirs_;
  std::vector<AL_class*> from_reservoir_;  // the abstractions by rule on the reservoir's volume
};
