#pragma once
// Layered interception store.
#include "framework/teilmod.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  interzeptionsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                            const SubModelParams& common);
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }
};
