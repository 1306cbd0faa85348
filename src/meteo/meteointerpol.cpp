#include "meteo/meteointerpol.h"

#include "framework/teilmod.h"

meteointerpol::meteointerpol(DiagnosticLog& log, StatisticsTable&, int, const SubModelParams& c,
                             const std::string& name, const StepDate&, const StepDate& end, int pool_slot)
    : modelobject(log, c),
      name_(name),
      end_(end) {
  pool_ = c.pool;
  pool_slot_ = pool_slot;
  SetModuleName(name);
  // Station interpolation is not part of this build: a variable named in [meteo_names]
  // stops the run instead of leaving its grid empty.
  RefuseUnbuiltComponent(log_, UnbuiltComponent::meteointerpol, name_, 1);
}

void meteointerpol::GetActualDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month,
                                  std::int64_t& year) const {
  hour = actual_.hour;
  day = actual_.day;
  month = actual_.month;
  year = actual_.year;
}
void meteointerpol::CalcRegressionFromStations(int) {}
void meteointerpol::InterpolateTimeStep(const StepDate&) {}
void meteointerpol::WriteResultGrid() {}
void meteointerpol::ReadNextTimeStep() {}
bool meteointerpol::IsEndOfData() const { return true; }
void meteointerpol::StopAtActualDate() { end_ = actual_; }
void meteointerpol::FlushStatistics() {}
void meteointerpol::DeleteModule() {
  LogEntry(log_, "DEBUG: deleting interpolator for ", name_);
  modelobject::DeleteModule();
}
