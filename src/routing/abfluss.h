#pragma once
// Routing of subbasin runoff through channels, reservoirs, lakes, inflows and abstractions.
#include <string>
#include <vector>

#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"

class abflussmodellklasse : public teilmodellklasse {
 public:
  abflussmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                      const SubModelParams& common);
  void InitLakeModel() {}
  void SetDischargeSource(SubbasinRunoff* runoff);
  void InitRouting() {}
  void SetRiverflowTable(const void*) {}
  void ReadStorageContent(const std::string& file, int mode) {
    storage_file_ = file;
    start_mode_ = mode;
  }
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }

 private:
  SubbasinRunoff* runoff_ = nullptr;
  std::string storage_file_;
  int start_mode_ = 0;
};
