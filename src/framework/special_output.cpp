#include "framework/special_output.h"

SpecialOutputClass::SpecialOutputClass(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 0) {
  if (control_parameter_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::SpecialOutputClass, module_name_, control_parameter_);
}
