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
#include "framework/storage_content_file.h"

struct TracerRecord;

// One piece of what a model keeps from the end of one run to the start of the next.
struct StatePiece {
  enum class Kind {
    kSection,  // a section of the storage-content file
    kGrid,     // a grid file of the state, beside the storage-content file or under its output name
  };
  // What a warm start that reads the section does when the file lacks it.
  enum class WhenMissing {
    kColdStart,      // a state of an earlier release: it starts as in a cold start, with a warning
    kReaderRefuses,  // the model's own reader stops the run, naming the section
    kRefused,        // the run stops before any section is read (FATAL, code 71)
  };
  Kind kind = Kind::kSection;
  std::string name;  // the section's word, or the grid's file name
  // Whether a warm start of this run reads the piece (as far as it can be known before
  // reading: a piece read only when the section asks for it is marked once it was read).
  bool read = false;
  WhenMissing when_missing = WhenMissing::kColdStart;
  // A grid: its cells as the model holds them.
  const GridMatrix* grid = nullptr;
  // A section, or a grid held otherwise: the bytes of what the model holds of it (a
  // section as its writer writes it). Empty for a grid given by `grid`.
  std::function<std::string()> held;
};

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

  // The pieces of state this run keeps, in the order they are written; none while the
  // model is off. What a warm start reads of them depends on the storage-content file and
  // start mode handed to ReadState.
  virtual std::vector<StatePiece> StatePieces() { return {}; }
  // A warm start (or a cold one, which reads nothing): the file and start mode are kept
  // for the end of the run, a file that lacks a section the model would read and cannot do
  // without is refused, and the model reads its pieces.
  void ReadState(const StorageContentFile& file);
  // The end of a run: every piece written in the run's state transaction (StateFiles), by
  // a model that was set up.
  void WriteState();
  // What the model holds of each of its pieces now, by piece name (see StatePiece::held);
  // only the pieces read by the warm start when `read_only`.
  std::vector<std::pair<std::string, std::string>> HeldState(bool read_only);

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
  // What `write` writes of a section, as the text it would give the storage-content file.
  static std::string SectionAsWritten(const std::function<void()>& write);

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
