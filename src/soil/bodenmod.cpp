#include "soil/bodenmod.h"

namespace {
SubModelParams WithName(SubModelParams p, const char* name) {
  p.module_name = name;
  return p;
}
}  // namespace

bodenmodellklasse::bodenmodellklasse(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c)
    : teilmodellklasse(log, WithName(c, "soil_model"), 1, 1) {
  if (control_parameter_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::bodenmodellklasse, module_name_, control_parameter_);
}

GridMatrix* bodenmodellklasse::SoilGrid(const char* name) {
  return control_parameter_ == 0 ? nullptr : OptionalGrid(name);
}

infiltrationsmodellklasse::infiltrationsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics,
                                                     int statistics_size, const SubModelParams& c)
    : bodenmodellklasse(log, statistics, statistics_size, c) {
  // The infiltration model's own section follows the soil model's.
  const std::string section = "[" + c.module_name + "]";
  OpenControlFile();
  FindSection(section, true);
  ReadValue(control_file_, infiltration_control_, "flow control parameter for " + section);
  ReadValue(control_file_, infiltration_interval_, "time interval for " + section);
  CloseControlFile();
  if (infiltration_control_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::infiltrationsmodellklasse, c.module_name, infiltration_control_);
}
