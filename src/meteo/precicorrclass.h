#pragma once
// Correction of precipitation for wind and snow under-catch.
#include <vector>

#include "framework/model_object.h"

class meteointerpol;

class precicorrclass : public modelobject {
 public:
  precicorrclass(DiagnosticLog& log, const std::vector<meteointerpol*>& interpolators, const SubModelParams& common);
  void SetMaxElevation(double z) { max_elevation_ = z; }
  void CorrectStationValues() {}
  void CorrectPrecipitationGrid() {}
  void DeleteModule() override { modelobject::DeleteModule(); }
  int Switch() const { return switch_; }

 private:
  int switch_ = 0;
  double max_elevation_ = 0;
};
