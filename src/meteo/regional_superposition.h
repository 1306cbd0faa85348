#pragma once
// Superposition of regional patterns on interpolated grids.
#include <cstdint>

#include "framework/teilmod.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  RegionalSuperposition(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                        const SubModelParams& common);
  void RunTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {}
  void WriteOutputs() {}
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }
};
