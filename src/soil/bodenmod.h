#pragma once
// TOPMODEL-type soil model per subbasin, and infiltration excess on top of it.
#include <string>
#include <vector>

#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"

class bodenmodellklasse : public teilmodellklasse {
 public:
  bodenmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                    const SubModelParams& common);
  const std::string& GetStorageFileName() const { return storage_file_; }
  // The runoff arrays when the model computes, else none.
  SubbasinRunoff* GetDischargeArrays() { return control_parameter_ == 1 ? &runoff_ : nullptr; }
  int StorageStartMode() const { return storage_start_mode_; }
  // Subbasin table of "zonegrid_soilmodel".
  const ZoneTable& SubbasinTable() const { return subbasin_table_; }
  const ZoneCodeMap& SubbasinCodeMap() const { return subbasin_code_map_; }
  int SubbasinCount() const { return subbasin_count_; }
  int HighestSubbasinCode() const { return highest_subbasin_code_; }
  // The four grids the vegetation update rescales; none while the model is off.
  GridMatrix* SoilGrid(const char* name);

 protected:
  std::string storage_file_;
  int storage_start_mode_ = 0;
  SubbasinRunoff runoff_;
  ZoneTable subbasin_table_;
  ZoneCodeMap subbasin_code_map_;
  int subbasin_count_ = 0;
  int highest_subbasin_code_ = 0;
};

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  infiltrationsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                            const SubModelParams& common);
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }
  int InfiltrationControlParameter() const { return infiltration_control_; }

 private:
  int infiltration_control_ = 0;
  double infiltration_interval_ = 0;
};
