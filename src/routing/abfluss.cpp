#include "routing/abfluss.h"

abflussmodellklasse::abflussmodellklasse(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1) {
  if (control_parameter_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::abflussmodellklasse, module_name_, control_parameter_);
}

void abflussmodellklasse::SetDischargeSource(SubbasinRunoff* runoff) {
  if (!runoff)
    Fatal(log_, 43,
          "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
          "precipitation interpolation and soil model\nif discharges are wished.");
  runoff_ = runoff;
}
