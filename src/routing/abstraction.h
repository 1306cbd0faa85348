#pragma once
// One abstraction of a routing description: water taken from the routing subbasin's
// outflow (or from its reservoir) by a threshold rule, a series, or a seasonal rule
// table; it leaves the basin or feeds the intern inflow of the same number.
#include <memory>
#include <string>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "routing/element_output.h"
#include "routing/reservoir_kernels.h"
#include "routing/time_series_file.h"

struct FlowArrays;

class AL_class {
 public:
  // area: the description's reference area [km2]; dt [min].
  AL_class(DiagnosticLog& log, int number, double area, double dt, std::string output_directory);

  // Reads the element from the description text after its number. Codes 44, 37, 38.
  void ReadParameters(const std::string& text, std::size_t pos, const StepDate& start);
  // Rule section "[abstraction_rule_abstraction_N]" (modes 6, 7, 8). Code 34.
  void ReadRules(const std::string& control_text);
  void ConnectToInflow(int receiving_slot, int own_slot, double receiving_area, double own_area);

  // The abstraction of the step [mm] from the available discharge Q [mm]; S, what the
  // abstractions before took in this step, grows by it.
  double CalcAbstraction(const FlowArrays& flows, double& S, double Q, const StepDate& date);
  double RuleAbstraction(const FlowArrays& flows, const StepDate& date, double q);
  // Rate [m3/s] by the rule on the reservoir's work volume W (mode 8).
  double ReservoirRuleAbstraction(double W, const FlowArrays& flows, const StepDate& date);
  void StoreOutputRow(const StepDate& date, double m3s);
  void FlushBuffer(int flag);

  int Number() const { return number_; }
  int Mode() const { return mode_; }
  bool FeedsInflow() const { return mode_ == 3 || mode_ == 6 || mode_ == 8; }
  int InflowSlot() const { return own_slot_; }
  double Rate() const { return rate_; }  // mode 8: set by the reservoir each step [m3/s]
  void SetRate(double r) { rate_ = r; }

 private:
  double SeriesValue(const StepDate& date);

  DiagnosticLog& log_;
  int number_ = 0;
  int mode_ = 0;
  double area_ = 0, dt_ = 0;
  std::string output_directory_;
  double fraction_ = 0, threshold_ = 0, maximum_ = 0;  // threshold and maximum in mm
  ElementOutputTable output_;
  std::string input_file_;
  int input_column_ = 0;
  std::unique_ptr<TimeSeriesFile> series_;
  bool warned_missing_ = false;
  RuleTable rules_;
  int receiving_slot_ = -1, own_slot_ = -1;
  double receiving_area_ = -1, own_area_ = 0;
  double rate_ = 0;
};

// The lines of the control text after the line whose first token is the section name;
// false when no line has it.
bool SectionLines(const std::string& text, const std::string& name, std::vector<std::string>& lines);
// A name with the directory put in front, unless it begins with '/' or '~'.
std::string PrefixPath(const std::string& directory, const std::string& name);
// The description of a rule-table problem, for its FATAL message.
const char* RuleTableProblemText(RuleTableProblem p);
// " value" for the problems that name the value refused, else empty.
std::string RuleTableBadValue(RuleTableProblem p, double value);
