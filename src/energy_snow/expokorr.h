#pragma once
// Correction of radiation and temperature for slope, aspect and shadow.
#include <string>
#include <vector>

#include "energy_snow/radiation_kernels.h"
#include "energy_snow/shadow_kernels.h"
#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/span_grid.h"
#include "framework/teilmod.h"

// The values of [radiation_correction] after the flow control parameter and time interval.
struct RadiationCorrectionSettings {
  int method = 2;  // 1 shadow and exposition, 2 as 1 with temperature, 3 exposition only, 4 as 3 with temperature
  std::string temperature_file;
  int temperature_writecode = 0;
  double spreading = 0;  // K per unit of ln(factor) and relative sunshine
  std::string factor_file;
  int factor_writecode = 0;
  std::string shadow_file;
  int shadow_writecode = 0;
  int recompute_interval = 1;  // steps between recomputations
  int subintervals = 1;        // N sub-intervals of the step

  bool CastsShadow() const { return method == 1 || method == 2; }
  bool CorrectsTemperature() const { return method == 2 || method == 4; }
};

class expokorrklasse : public teilmodellklasse {
 public:
  expokorrklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size, const SubModelParams& common);
  using teilmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  // The grid of radiation-correction factors when the module computes, else none.
  GridMatrix* GetRadiationCorrection() { return control_parameter_ == 1 ? correction_.grid : nullptr; }
  std::vector<StatePiece> StatePieces() override;
  void DeleteModule() override;
  // The steps since the last recomputation and what the steps up to the next one reuse,
  // from and to the storage-content file `file` (start mode `mode`) and grids beside it;
  // only while the factors are recomputed every few steps.
  void ReadStorageContent(const std::string& file, int mode);
  void WriteStorageContent();

  // The two cell loops of a recomputation: the slope radiation of one sub-interval, and
  // the factor (with the corrected temperature) from the horizontal sum of the step.
  // `shadow_sums` adds the sub-interval's shadow to its run sum in the same loop.
  void AccumulateSlopeRadiation(const radiation::SubIntervalSun& sun, const GridOutputEngine::RowSums& shadow_sums);
  void FinishCorrection(double horizontal_sum);
  // The same as a body of a row pass, after the body of the step's last slope radiation.
  void AddCorrectionFinish(double horizontal_sum, RowPass& pass);

  const RadiationCorrectionSettings& ModelSettings() const { return settings_; }

 private:
  void ReadStatePieces() override;
  void WriteStatePieces() override;
  void ReadSection();
  // The grids of this model: 0 in the domain, nodata outside; no free slot is code 12.
  ProvideRule GridRule() const;
  // corr_temperature := temperature + the exposure offset of the last recomputation.
  void RebuildCorrectedTemperature();
  // What a sub-interval does to "Shadow" before its slope radiation is added.
  enum class ShadowChange { kNone, kClear, kCast };
  struct SubInterval {
    radiation::SubIntervalSun sun;
    ShadowChange shadow = ShadowChange::kNone;
  };
  // Sub-intervals handled together: their shadows are kept as bytes meanwhile.
  static constexpr int kGroupedSubIntervals = 8;
  static constexpr unsigned char kOutsideDomain = 2;  // the mark of a cell no shadow falls on
  // The shadows and the slope radiation of `count` consecutive sub-intervals, as the
  // step would make them one after the other: the shadows cast now, the rest a body of
  // `pass` (`plan` and `sums` kept until it has run). `sums` adds each one's shadow to its
  // sum; `from_zero`: the step's first group, whose slope radiation starts from 0.
  void SubIntervalGroup(const SubInterval* plan, int count, bool from_zero, const GridOutputEngine::PartSums& sums,
                        RowPass& pass);

  RadiationCorrectionSettings settings_;
  ProcessDomain domain_;
  bool regions_looked_up_ = false;
  const GridMatrix* elevation_ = nullptr;
  const GridMatrix* aspect_ = nullptr;
  const GridMatrix* slope_ = nullptr;
  const GridMatrix* sunshine_ = nullptr;
  const GridMatrix* temperature_ = nullptr;
  ProvidedGrid correction_;
  ProvidedGrid shadow_;
  ProvidedGrid ieff_max_;
  ProvidedGrid corr_temperature_;
  ProvidedGrid temperature_night_;
  // These grids are read and written on the row spans only, so they hold nothing else.
  SpanGrid exposure_offset_;
  // The static geometry of every cell's plane, for the incidence cosine
  // cos s cos Z + sin Z (sin s cos a cos phi + sin s sin a sin phi).
  SpanGrid cos_slope_, east_, north_;
  bool shadow_clean_ = false;     // "Shadow" holds 0 on every computed cell
  shadow::CellMask domain_mask_;  // zone value not nodata: the cells the shadow marks
  shadow::CellMask computed_;     // the cells this process computes
  int counter_ = 0;
  std::string storage_file_;  // empty: no state is written
  shadow::Workspace shadow_work_;
  std::vector<shadow::CellMask> shadow_marks_;  // the casts of one group of sub-intervals
  std::vector<shadow::Cast> casts_;
  std::vector<shadow::Workspace> cast_work_;  // one for each cast of a group
};
