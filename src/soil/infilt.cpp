/*
 * Computes the infiltration excess ahead of the soil step, as an extension of the soil model it
 * derives from. The constructor lets the soil base set itself up, then reads its own section and
 * provides the excess and marker grids. In a step the base drives the cell pass: AddCellPassBodies
 * contributes the row body that splits the surface input, and CellPassOutputs feeds the statistic
 * and writes the files afterwards. Both models work on the same surface input and excess grids, so
 * the infiltration of a row has to come before the soil's step on it.
 */
#include "soil/infilt.h"

#include <cmath>

#include "framework/build_stamp.h"
#include "framework/cell_loop.h"
#include "soil/infiltration_kernels.h"
#include "tables/parameter_tables.h"

// The soil base is constructed first, so control_parameter_ already tells whether the soil model
// runs when this section is read.
infiltrationsmodellklasse::infiltrationsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics,
                                                     int statistics_size, const SubModelParams& c)
    : bodenmodellklasse(log, statistics, statistics_size, c),
      name_(c.module_name),
      table_(statistics),
      table_size_(statistics_size) {
  SetInitialised(0);
  if (name_.size() > 49) Fatal(log_, ExitCode::kControlFile, "FATAL: module name longer than 49 characters: ", name_);
  LogEntry(log_, "initialisieren ", name_);
  if (!control_file_.Open(control_path_)) Fatal(log_, ExitCode::kFileMissing, "ERROR: error opening ", control_path_);
  FindSection("[" + name_ + "]", true);
  ReadValue(control_file_, infiltration_.ignore,
            "ignoranzparameter fuer Infiltrationsmodell, dem Vorfahr vom " + name_);
  // Only the value 1 is refused without the soil model. With another nonzero value the section is
  // still read, but ReadInfiltrationSection returns before it provides a grid or a statistic.
  if (control_parameter_ == 0 && infiltration_.ignore == 1)
    Fatal(log_, ExitCode::kInfiltrationAlone,
          "ERROR: ------------ Fehler in der Steuerdatei! ----------------\n"
          "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn\n"
          "auch das Bodenmodell ausgefuehrt wird. Da hier das Bodenmodell\n"
          "nicht ausgefuehrt werden soll, kann das Modell nicht ordentlich\n"
          "abgearbeitet werden. Ende...");
  if (infiltration_.ignore != 0) ReadInfiltrationSection();
  if (!control_file_.IsOpen()) Fatal(log_, ExitCode::kControlFileClose, "ERROR: error closing ", control_path_);
  control_file_.Close();
}

infiltrationsmodellklasse::~infiltrationsmodellklasse() = default;

void infiltrationsmodellklasse::ReadInfiltrationSection() {
  LogEntry(log_, "file ", "infilt", ", compiled at ", BuildDate(), ", ", BuildTime());
  ControlFile& f = control_file_;
  InfiltrationSettings& s = infiltration_;
  // The entries are taken one after another from the open file, so the order of these calls is the
  // order of the section; a swapped pair would put values into the wrong settings.
  ReadValue(f, s.interval, "Intervall fuer " + name_);
  ReadValue(f, s.excess.file, "Name des Infiltrations-Ueberschuss-Grids fuer " + name_);
  ReadValue(f, s.excess.writecode, "Writegrid INFEX in " + name_);
  ReadTwoValues(f, s.excess_statistic.file, s.excess_statistic.statcode, "Name des INFEXstatfiles fuer " + name_);
  ReadValue(f, s.saturation.file, "Name des Saettigungs-Merker-Grids fuer " + name_);
  ReadValue(f, s.saturation.writecode, "Writegrid Satt-Merker in " + name_);
  ReadValue(f, s.macropore_fraction, "Durch Makroporen versickernder Anteil P fuer " + name_);
  // Without the soil model there is nothing to infiltrate into.
  if (control_parameter_ == 0) return;
  // The two models share one state: their steps must be equally long.
  if (s.interval != time_interval_)
    ControlFileError("Intervall fuer " + name_ + " (" + std::to_string(s.interval) +
                         " minutes) differs from the time interval for soil_model (" + std::to_string(time_interval_) +
                         " minutes)",
                     name_ + " and soil_model: ");
  // An interval of 60 minutes gives 24 steps per day, one of 1440 minutes gives 1.
  steps_per_day_ = 1440.0 / s.interval;

  fillable_porosity_ = &Grids().RequireGrid("fillable_porosity");
  Grids().RefuseNodataCells(*fillable_porosity_);
  if (run_.pool->LowestFreeSlot() == 0)
    Fatal(log_, ExitCode::kNoFreeGrid, "ERROR: no free grid in memeory at ", GridPool::kReportedMax);
  // Both 0 on the subbasins and nodata elsewhere, filled once registered.
  ProvideRule rule;
  rule.fill = GridFill::kNodataOutside;
  const InfiltrationAccess soil = ForInfiltration();
  rule.domain = soil.subbasins->grid;
  rule.fill_after_registration = true;
  excess_ = Grids().Provide({"infiltration_excess", s.excess.file, s.excess.writecode}, rule);
  saturation_ = Grids().Provide({"infiltration_saturation", s.saturation.file, s.saturation.writecode}, rule);
  // The soil step changes the excess in place, so the base gets the very grid that the
  // infiltration fills, not one of its own.
  SetInfiltrationExcess(excess_.grid);

  st_excess_ = Grids().NewStatistic(soil.subbasins->table, soil.subbasins->count, s.excess_statistic.file,
                                    s.excess_statistic.statcode, 5, "Infiltrationueberschuss in mm je Zone  ", table_,
                                    table_size_, &name_);
}

void infiltrationsmodellklasse::RunTimeStep(const StepDate& date) {
  step_ = date;
  if (Infiltrates()) {
    if (step_divisor_ == 1 ||
        (step_divisor_ > 1 && (date.hour + static_cast<std::int64_t>(time_shift_hours_)) % step_divisor_ == 0))
      log_ << Width(20) << name_ << " " << static_cast<long>(date.day) << "." << static_cast<long>(date.month) << "."
           << static_cast<long>(date.year) << " " << static_cast<long>(date.hour) << ". h "
           << "(time of meteo data)" << DiagnosticLog::kEndMarker;
    // The soil model's cell pass runs the infiltration's rows (AddCellPassBodies), each
    // just before the soil's step takes it: the same values, with the soil grids read
    // once. Its statistic and files follow the pass (CellPassOutputs).
    excess_outputs_ = st_excess_->Counts() || OutputEngine().WritesOutputGrid(excess_.slot) ||
                      OutputEngine().WritesOutputGrid(saturation_.slot);
    // The statistic's step is begun before the pass and ended once: below when neither the
    // statistic nor a file is due, otherwise in ExcessOutputs, which the base reaches through
    // CellPassOutputs. excess_outputs_ must therefore be set before the base step starts.
    st_excess_->BeginStep();
    bodenmodellklasse::RunTimeStep(date);
    if (!excess_outputs_) st_excess_->EndStep(step_);
    return;
  }
  bodenmodellklasse::RunTimeStep(date);
}

bool infiltrationsmodellklasse::Infiltrates() const { return control_parameter_ != 0 && infiltration_.ignore == 1; }

void infiltrationsmodellklasse::AddCellPassBodies(RowPass& pass) {
  if (!Infiltrates()) return;
  // The infiltration step of every domain cell, subbasin or not; the run sums of the
  // excess and the marker take each row before the soil's step changes the excess.
  const InfiltrationAccess soil = ForInfiltration();
  // The row body captures these pointers and numbers by value, because the pass runs it after this
  // function has returned.
  const SoilCells* cells = soil.cells;
  const GridMatrix* zones = soil.subbasins->grid;
  GridMatrix* surface = soil.surface_input;
  GridMatrix* excess = excess_.grid;
  GridMatrix* marker = saturation_.grid;
  GridMatrix* theta = fillable_porosity_;
  const double nodata = run_.geometry.nodata;
  const double macropores = infiltration_.macropore_fraction;
  pass.Add(
      [=](int i, int first, int last) {
    // Cells that are nodata in the subbasin grid are passed over; this body leaves their input,
    // excess and marker as they are.
    const double* zone = (*zones)[i];
    double* P = (*surface)[i];
    double* x = (*excess)[i];
    double* m = (*marker)[i];
    double* t = (*theta)[i];
    for (int j = first; j <= last; ++j)
      if (zone[j] != nodata) cells->Infiltrate(i, j, macropores, P[j], x[j], m[j], t[j]);
      },
      OutputEngine(), {excess_.slot, saturation_.slot});
}

void infiltrationsmodellklasse::CellPassOutputs() {
  if (Infiltrates() && excess_outputs_) ExcessOutputs();
}

void infiltrationsmodellklasse::ExcessOutputs() {
  // The statistic in row order, the subbasins in parallel, each in row order.
  if (st_excess_->Counts()) {
    const SoilSubbasins& subbasins = *ForInfiltration().subbasins;
    // The runs are built at the first step that counts and kept for the rest of the run, so the
    // subbasin grid must not change afterwards. The -1 marks cells that belong to no subbasin.
    if (excess_runs_.empty())
      excess_runs_ = ZoneRuns(
          *run_.row_range, run_.geometry.nrows, run_.geometry.ncols, SubbasinCount(),
          [&](int i, int j) { return (*subbasins.grid)[i][j] == run_.geometry.nodata ? -1 : subbasins.Of(i, j); });
    excess_pass_.Run(excess_runs_, {{st_excess_.get(), excess_.grid}});
  }
  // Ends the step begun in RunTimeStep, after the cells were added. It is also needed when the
  // statistic does not count and only a file brought the control here.
  st_excess_->EndStep(step_);
  WriteOutputGrid(excess_.slot);
  WriteOutputGrid(saturation_.slot);
}

void infiltrationsmodellklasse::FlushStatistics() {
  // The pointer is tested as well because a nonzero ignore with the soil model off leaves
  // st_excess_ empty.
  if (infiltration_.ignore > 0 && st_excess_) st_excess_->FlushBuffer();
  bodenmodellklasse::FlushStatistics();
}

void infiltrationsmodellklasse::DeleteModule() {
  // The statistic is finished while the excess grid still exists, as the base releases the grids
  // next. The reset makes a second call skip this block.
  if (st_excess_) {
    st_excess_->Finish();
    st_excess_.reset();
  }
  // The base releases every provided grid, last first: the saturation marker, then the excess.
  bodenmodellklasse::DeleteModule();
}
