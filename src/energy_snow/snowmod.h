#pragma once
// Snow accumulation and melt, glacier melt, dynamic glacier and permafrost.
#include <string>
#include <vector>

#include "framework/subbasin_runoff.h"
#include "framework/teilmod.h"

class schneemodellklasse : public teilmodellklasse {
 public:
  schneemodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                     const SubModelParams& common);
  void SetRadiationCorrection(GridMatrix* g) { radiation_correction_ = g; }
  // The solid snow storage, none when the model is off.
  GridMatrix* GetSnowStorageSolid() { return nullptr; }
  void ReadLakeParameters(const std::string&) {}
  void SetGlacierRunoffTarget(SubbasinRunoff* runoff) {
    if (control_parameter_ != 0) {
      glacier_runoff_ = runoff;
      SetInitialised(1);
    }
  }
  void ReadStorageContent(const std::string& file, int mode) {
    storage_file_ = file;
    start_mode_ = mode;
  }
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }

 private:
  GridMatrix* radiation_correction_ = nullptr;
  SubbasinRunoff* glacier_runoff_ = nullptr;
  std::string storage_file_;
  int start_mode_ = 0;
};
