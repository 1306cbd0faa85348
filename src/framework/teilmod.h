#pragma once
// Base of every sub-model: the common constructor parameters, the first two values
// of the sub-model's section (flow control parameter and time interval), the default
// time step with its progress line, and the tracer hooks.
#include <cstdint>
#include <string>

#include "framework/model_object.h"
#include "framework/statistics_table.h"

struct TracerRecord;

// Codes with which a switched-on component stops while this build cannot compute it.
enum class UnbuiltComponent : int {
  meteointerpol = 240,
  precicorrclass = 241,
  RegionalSuperposition = 242,
  expokorrklasse = 243,
  verdunstungsmodellklasse = 244,
  schneemodellklasse = 245,
  interzeptionsmodellklasse = 246,
  bodenmodellklasse = 247,
  infiltrationsmodellklasse = 248,
  abflussmodellklasse = 249,
  SpecialOutputClass = 250,
  tracer_ini_class = 251,
};

// "FATAL: " message and code for a component that is switched on but cannot compute yet.
[[noreturn]] void RefuseUnbuiltComponent(DiagnosticLog& log, UnbuiltComponent which, const std::string& section,
                                         int control_parameter);

class teilmodellklasse : public modelobject {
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
  virtual void RunTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);

  double StepsPerDay() const { return steps_per_day_; }

 protected:
  // Writes the progress line when the step is one the step divisor selects.
  void WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);

  int control_parameter_ = 0;
  double time_interval_ = 0;
  double steps_per_day_ = 0;
  double time_shift_hours_ = 0;
  int module_flag_ = 0;
  double latitude_ = 0;
  double longitude_ = 0;
  double reference_meridian_ = 0;
  double data_time_shift_ = 0;  // fourth value of [coordinates]
  const GridMatrix* rel_cell_area_ = nullptr;
  const GridMatrix* zone_grid_ = nullptr;
  const LanduseTable* landuse_table_ = nullptr;
  const SoilTable* soil_table_ = nullptr;
  const MultilayerLanduseTable* multilayer_table_ = nullptr;
  int tracer_count_ = 0;
  const TracerRecord* tracers_ = nullptr;
};
