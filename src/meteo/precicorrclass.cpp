#include "meteo/precicorrclass.h"

#include "framework/teilmod.h"

precicorrclass::precicorrclass(DiagnosticLog& log, const std::vector<meteointerpol*>&, const SubModelParams& c)
    : modelobject(log, c) {
  pool_ = c.pool;
  SetModuleName("precipitation_correction");
  OpenControlFile();
  FindSection("[precipitation_correction]", true);
  ReadValue(control_file_, switch_, "precipitation correction on/off");
  CloseControlFile();
  if (switch_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::precicorrclass, "precipitation_correction", switch_);
}
