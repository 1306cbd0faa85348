#pragma once
// Base of every sub-model: the common constructor parameters, the first two values
// of the sub-model's section (flow control parameter and time interval), the default
// time step with its progress line, the solar geometry, the subbasin ranking and the
// tracer hooks.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/model_object.h"
#include "framework/statistics_table.h"
#include "framework/state_keeper.h"
#include "framework/storage_content_file.h"

struct TracerRecord;

class teilmodellklasse : public modelobject, public StateKeeper {
 public:
  // missing_section_switch 1: a missing section is the control-file error; 0: the module is off.
  teilmodellklasse(DiagnosticLog& log, const SubModelParams& params, int module_flag, int missing_section_switch);
  ~teilmodellklasse() override = default;

  virtual int GetControlParameter() const { return control_parameter_; }
  virtual int GetTimeInterval() const { return static_cast<int>(time_interval_); }
  virtual int GetModuleFlag() const { return module_flag_; }
  virtual void SetModuleFlag(int f) { module_flag_ = f; }
  virtual void InitTracers(int& error, int tracer_count, const TracerRecord* tracers, StatisticsTable& table,
                           int table_size);
  virtual void FreeTracers() {}
  // The time step. Components override the StepDate form (and add
  // `using teilmodellklasse::RunTimeStep;` so the four-number form stays visible); the
  // four-number form, in the order hour, day, month, year, forwards to it.
  virtual void RunTimeStep(const StepDate& date);
  void RunTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    RunTimeStep(StepDate{hour, day, month, year});
  }

  // Floating-point report hook; nothing in the system switches it on, so it does nothing.
  virtual void ReportFpe(int, int, int, int, double, double, double, double, double) {}

  // Solar geometry (see solar_kernels.h for the arithmetic and the units).
  virtual double SunDeclination(std::int64_t day, int month) const;
  virtual double EquationOfTime(std::int64_t day, int month) const;
  virtual void SunAzimuth(std::int64_t day, int month, double& azimuth, double& elevation, double latitude,
                          double longitude, double clock_hour) const;
  virtual double IncidenceCosine(double a1, double z1, double a2, double z2) const;
  virtual void SunriseSunset(std::int64_t day, int month, double& sunrise, double& sunset, double latitude,
                             double longitude) const;
  // Sunlit part of the step whose date RunTimeStep stored last; fills the solar fields.
  virtual void SunshineFraction();

  // Ranks the subbasin grid "zonegrid_soilmodel" (soil and snow models); codes are the
  // cell values rounded by `rounding` (to the nearest for the subbasins).
  void RankZones(GridMatrix*& zone_data, ZoneTable& table, ZoneCodeMap& code_map, int& zone_count, int& highest_code,
                 CodeRounding rounding = CodeRounding::kNearest);

  // The model's state (StateKeeper), none while it is off. A warm start (or a cold one,
  // which reads nothing): the file and start mode are kept for the end of the run, a file
  // that lacks a section the model would read and cannot do without is refused, and the
  // model reads its pieces. The end of a run: its pieces written by a model that was set up.
  const std::string& KeeperName() const override { return ModuleName(); }
  void ReadState(const StorageContentFile& file) override;
  void WriteState() override;

  double StepsPerDay() const { return steps_per_day_; }
  const StepDate& StepDateStored() const { return step_; }

  // Solar results of the last SunshineFraction call.
  double sunrise_ = 0;
  double sunset_ = 0;
  double dark_before_sunrise_ = 0;
  double dark_after_sunset_ = 0;
  double dark_fraction_ = 0;
  double sunlit_fraction_ = 0;
  int night_flag_ = 0;

 protected:
  // The model's own reading and writing of its pieces (ReadState, WriteState).
  virtual void ReadStatePieces() {}
  virtual void WriteStatePieces() {}
  // The storage-content file and start mode of the run, as ReadState was handed them.
  StorageContentFile state_file_;
  // A grid piece: the cells of the zone area.
  std::string HeldGrid(const GridMatrix& g) const override { return ZoneCellBytes(run_, zone_grid_, g); }

  // Writes the progress line when the step is one the step divisor selects.
  void WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);

  int control_parameter_ = 0;
  double time_interval_ = 0;
  double steps_per_day_ = 0;
  double time_shift_hours_ = 0;
  int module_flag_ = 0;
  const GridMatrix* zone_grid_ = nullptr;
  const LanduseTable* landuse_table_ = nullptr;
  const SoilTable* soil_table_ = nullptr;
  const MultilayerLanduseTable* multilayer_table_ = nullptr;
  double pi_ = 0;
  double degrees_per_radian_ = 0;
  std::array<double, 14> equation_of_time_{};
  int tracer_count_ = 0;
  const TracerRecord* tracers_ = nullptr;
};
