#include "meteo/precicorrclass.h"

#include "framework/teilmod.h"

precicorrclass::precicorrclass(DiagnosticLog& log, const std::vector<meteointerpol*>&, const SubModelParams& c)
    : modelobject(log, c.control_path, c.write_ascii, c.write_double, c.initial_state_directory,
                  c.default_output_directory, c.process_regions) {
  pool_ = c.pool;
  SetModuleName("precipitation_correction");
  OpenControlFile();
  FindSection("[precipitation_correction]", true);
  ReadValue(control_file_, switch_, "precipitation correction on/off");
  CloseControlFile();
  if (switch_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::precicorrclass, "precipitation_correction", switch_);
}
