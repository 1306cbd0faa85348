#pragma once
// Infiltration excess before the soil step: the application's soil object is an
// infiltration model, which is at the same time the soil model.
#include <memory>
#include <string>

#include "soil/bodenmod.h"

// The values of the [infiltration_model] section.
struct InfiltrationSettings {
  int ignore = 0;       // W: 1 computes; 0 reads nothing more; other values create the grids only
  double interval = 0;  // minutes; must be the soil model's
  SoilGridOutput excess, saturation;
  SoilStatisticOutput excess_statistic;
  double macropore_fraction = 0;  // share of the excess that still enters the soil
};

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  infiltrationsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                            const SubModelParams& common);
  ~infiltrationsmodellklasse() override;

  using bodenmodellklasse::RunTimeStep;
  void RunTimeStep(const StepDate& date) override;
  void DeleteModule() override;
  void FlushStatistics() override;
  int InfiltrationControlParameter() const { return infiltration_.ignore; }

 private:
  void ReadInfiltrationSection();
  // Whether the model infiltrates in this run (the soil model on, and the infiltration).
  bool Infiltrates() const;
  void AddCellPassBodies(RowPass& pass) override;
  void CellPassOutputs() override;
  // The statistic of the excess and the files of the excess and the marker, after the
  // cell pass that infiltrated.
  void ExcessOutputs();

  InfiltrationSettings infiltration_;
  std::string name_;  // "infiltration_model"
  GridMatrix* fillable_porosity_ = nullptr;
  ProvidedGrid excess_;  // the soil model's infiltration_excess_, with its slot
  ProvidedGrid saturation_;
  std::unique_ptr<zonalstatistic> st_excess_;
  bool excess_outputs_ = false;  // in this step: the statistic counts, or a file of the excess or marker is due
  ZoneRuns excess_runs_;         // the cells of the statistic by subbasin, built at its first step
  GridStatisticsPass excess_pass_;
  StatisticsTable& table_;
  int table_size_ = 0;
};
