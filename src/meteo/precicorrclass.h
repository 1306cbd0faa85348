#pragma once
// Correction of precipitation for wind and for rain or snow: of the precipitation
// interpolator's station values (and its regression set 1) before the interpolation, or
// of the precipitation grid after the regional superposition.
#include <vector>

#include "framework/model_object.h"
#include "meteo/precicorr_kernels.h"

class meteointerpol;

// The section [precipitation_correction], in its reading order.
struct PrecipitationCorrectionSettings {
  int do_it = 0;  // 0: no correction
  PrecipitationCorrection factors;
};

class precicorrclass : public modelobject {
 public:
  // interpolators: 1-based (element 0 unused), in the order of [meteo_names].
  precicorrclass(DiagnosticLog& log, const std::vector<meteointerpol*>& interpolators, const SubModelParams& common);
  void SetMaxElevation(double z) { max_elevation_ = z; }
  void CorrectStationValues();
  void CorrectPrecipitationGrid();
  void DeleteModule() override;
  int Switch() const { return settings_.do_it; }

 private:
  void ReadSection();
  void LinkVariables();
  // The correction factor at a point of the model (map coordinates, elevation).
  double FactorAt(double x, double y, double z);

  PrecipitationCorrectionSettings settings_;
  std::vector<meteointerpol*> interpolators_;
  double max_elevation_ = 0;
  meteointerpol* precipitation_ = nullptr;  // none when precipitation is only a pool grid
  meteointerpol* temperature_ = nullptr;
  meteointerpol* wind_ = nullptr;
  bool grids_only_ = false;
  GridMatrix* precipitation_grid_ = nullptr;
  const GridMatrix* temperature_grid_ = nullptr;
  const GridMatrix* wind_grid_ = nullptr;
  double precipitation_nodata_ = 0;  // N of the precipitation (or the last) interpolator
  // Station mode: temperature and wind at the stations.
  std::vector<double> station_temperature_, station_wind_;
};
