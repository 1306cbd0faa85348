#pragma once
// Interpolator of one meteorological variable onto the model grid.
#include <cstdint>
#include <string>

#include "framework/model_object.h"
#include "framework/statistics_table.h"

class meteointerpol : public modelobject {
 public:
  meteointerpol(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size, const SubModelParams& common,
                const std::string& name, const StepDate& start, const StepDate& end, int pool_slot);

  int InterpolationMethod() const { return method_; }
  void SetWarningMode(int mode) { warning_mode_ = mode; }
  void SetTimeShiftHours(double hours) { time_shift_ = hours; }
  void GetActualDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month, std::int64_t& year) const;
  void CalcRegressionFromStations(int mode);
  void InterpolateTimeStep(const StepDate& date);
  void WriteResultGrid();
  void ReadNextTimeStep();
  bool IsEndOfData() const;
  void StopAtActualDate();
  void FlushStatistics();
  void DeleteModule() override;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  int method_ = 0;
  int warning_mode_ = 0;
  StepDate actual_;
  StepDate end_;
};
