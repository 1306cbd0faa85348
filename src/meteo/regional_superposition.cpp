#include "meteo/regional_superposition.h"

RegionalSuperposition::RegionalSuperposition(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1) {
  if (control_parameter_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::RegionalSuperposition, module_name_, control_parameter_);
}
