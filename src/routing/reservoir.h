#pragma once
// One reservoir of a routing description: a store whose outflow follows a seasonal
// volume-outflow rule table, computed in sub-steps, with its balance written to a
// buffered table file. A reservoir without lake cells has no area.
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "routing/element_output.h"
#include "routing/reservoir_kernels.h"

class AL_class;
struct FlowArrays;

// Balance terms in the order of the table's columns; each in m3, mm and m3/s.
enum BalanceTerm { kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kTerms };

class SP_class {
 public:
  SP_class(DiagnosticLog& log, int number, double dt, std::string output_directory);

  // Reads file, V0, C0 and dTmin from the description text after the number. Code 35;
  // a minimum step longer than the time step is refused (code 35).
  void ReadParameters(const std::string& text, std::size_t pos);
  // Rule section "[abstraction_rule_reservoir_N]". Code 34.
  void ReadRules(const std::string& control_text);
  void CreateOutputFile();  // code 37

  // Mean outflow [m3/s] of a step from volume V; sets the rate of every abstraction
  // that draws on the reservoir by rule.
  double CalcOutflow(const std::vector<AL_class*>& from_reservoir, const FlowArrays& flows, const StepDate& date,
                     double inflow) const;
  // One step: inflow [m3/s] and the volume the other abstractions took [m3].
  void CalcWaterBalance(const std::vector<AL_class*>& from_reservoir, const FlowArrays& flows, double inflow,
                        double abstraction_volume, const StepDate& date);
  void StoreOutputRow(const StepDate& date);
  void FlushBuffer(int flag) { output_.Flush(log_, flag); }

  int Number() const { return number_; }
  double Volume() const { return volume_; }
  double Outflow() const { return outflow_; }
  double Balance(BalanceTerm t, int unit) const { return balance_[t][unit]; }  // unit 0 m3, 1 mm, 2 m3/s
  double DTmin() const { return dTmin_; }
  const RuleTable& Rules() const { return rules_; }

 private:
  DiagnosticLog& log_;
  int number_ = 0;
  double dt_ = 0;
  std::string output_directory_;
  double volume_ = 0, previous_volume_ = 0;
  double outflow_ = 0;
  double dTmin_ = 60;
  double area_ = 0;
  double balance_[kTerms][3] = {};
  RuleTable rules_;
  ElementOutputTable output_;
};
