#pragma once
// Superposition of regional patterns on interpolated grids.
#include <cstdint>

#include "framework/teilmod.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  RegionalSuperposition(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                        const SubModelParams& common);
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate&) override {}
  void WriteOutputs() {}
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }
};
