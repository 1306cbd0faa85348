#pragma once
// Time series of grid values at chosen points.
#include <cstdint>

#include "framework/teilmod.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  SpecialOutputClass(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                     const SubModelParams& common);
  void RunTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {}
  void FlushFiles() {}
  void DeleteModule() override { modelobject::DeleteModule(); }
};
