#pragma once
// Correction of radiation and temperature for slope, aspect and shadow.
#include "framework/teilmod.h"

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size, const SubModelParams& common);
  // The grid of radiation-correction factors when the module computes, else none.
  GridMatrix* GetRadiationCorrection() { return control_parameter_ == 1 ? correction_ : nullptr; }
  void DeleteModule() override { modelobject::DeleteModule(); }

 private:
  GridMatrix* correction_ = nullptr;
};
