#include "energy_snow/etpetr.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticLog& log, StatisticsTable&, int,
                                                   const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1) {
  if (control_parameter_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::verdunstungsmodellklasse, module_name_, control_parameter_);
}
