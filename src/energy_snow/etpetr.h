#pragma once
// Potential and real evapotranspiration with its radiation model.
#include <cstdint>
#include <string>

#include "framework/teilmod.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  verdunstungsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                           const SubModelParams& common);
  void FetchSoilGrids() {}
  void SetRadiationCorrection(GridMatrix* g) { radiation_correction_ = g; }
  void SetSnowStorageSolid(GridMatrix* g) { snow_storage_solid_ = g; }
  void ReadLakeParameters(const std::string&) {}
  void RunPotentialEvapotranspiration(const StepDate&) {}
  void RunSnowEvaporation(const StepDate&) {}
  void RunRealEvapotranspiration(const StepDate&) {}
  void FlushStatistics() {}
  void DeleteModule() override { modelobject::DeleteModule(); }

 private:
  GridMatrix* radiation_correction_ = nullptr;
  GridMatrix* snow_storage_solid_ = nullptr;
};
