#include "soil/interzep.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticLog& log, StatisticsTable&, int,
                                                     const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1) {
  if (control_parameter_ != 0)
    RefuseUnbuiltComponent(log_, UnbuiltComponent::interzeptionsmodellklasse, module_name_, control_parameter_);
}
