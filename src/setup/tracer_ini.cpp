#include "setup/tracer_ini.h"

#include "framework/teilmod.h"

tracer_ini_class::tracer_ini_class(DiagnosticLog& log, const std::string& control_path, bool write_ascii,
                                   bool write_double, const std::string& input_directory,
                                   const std::string& output_directory, const ProcessRegions* regions)
    : modelobject(log, control_path, write_ascii, write_double, input_directory, output_directory, regions) {
  SetModuleName("tracer_ini");
  OpenControlFile();
  FindSection("[substance_transport]", true);
  ReadValue(control_file_, count_, " number of tracers in ");
  CloseControlFile();
  if (count_ > 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::tracer_ini_class, "substance_transport", count_);
  table_.resize(1);
}

void tracer_ini_class::DeleteModule() {
  table_.clear();
  modelobject::DeleteModule();
}
