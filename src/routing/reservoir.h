#pragma once
// One reservoir of a routing description: a store whose outflow follows a seasonal
// volume-outflow rule table, computed in sub-steps, with its balance written to a
// buffered table file. A reservoir without lake cells has no area.
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "routing/element_output.h"
#include "routing/reservoir_kernels.h"

class AL_class;
class GridMatrix;
class GridStack;
struct FlowArrays;
struct RowSpan;

// The grids a lake lives on, resolved once by the routing model when lake modelling is
// on (a required one missing is the pool's FATAL, code 33). MAXPOND is in mm (the soil
// model converts it at set-up), the ponding storage in mm, the DEM in m.
struct LakeGrids {
  const GridMatrix* lake_codes = nullptr;
  const GridMatrix* max_ponding = nullptr;
  GridMatrix* ponding = nullptr;          // "ponding_storage", else "ponding_storage_top"
  const GridMatrix* subbasins = nullptr;  // "zonegrid_soilmodel"
  const GridMatrix* dem = nullptr;
  // Real transpiration of the layers 1.. [mm per step]: on ponded lake cells the
  // evapotranspiration model takes every layer's from the pond.
  std::vector<const GridMatrix*> real_transpiration;
  const GridStack* q_down = nullptr;     // optional: groundwater exchange [m/s]
  const GridMatrix* baseflow = nullptr;  // optional [m/s]
  const GridMatrix* water = nullptr;     // throughfall0, snowcover_outflow or precipitation [mm per step]
  const std::vector<RowSpan>* rows = nullptr;
  const std::vector<int>* code_map = nullptr;  // subbasin code -> index
  int nrows = 0, ncols = 0;
  double cellsize = 0, nodata = 0;
  int readgrids = 0;
};

// Balance terms in the order of the table's columns; each in m3, mm and m3/s.
enum BalanceTerm { kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kTerms };

class SP_class {
 public:
  SP_class(DiagnosticLog& log, int number, double dt, std::string output_directory);

  // Reads file, V0, C0 and dTmin from the description text after the number. Code 35;
  // a minimum step longer than the time step is refused (code 35).
  void ReadParameters(const std::string& text, std::size_t pos);
  // Rule section "[abstraction_rule_reservoir_N]". Code 34.
  void ReadRules(const std::string& control_text);
  void CreateOutputFile();  // code 37

  // Lakes (lake.cpp). SetLake makes this reservoir a lake on the cells coded with its
  // number, in the routing subbasin of index tg_index (code tg_code).
  void SetLake(const LakeGrids& grids, int tg_index, int tg_code);
  bool IsLake() const { return lake_ != nullptr; }
  // Lake cells, checks (codes 213, 224, 89), the level-volume table and its file
  // "W_V_Table_%02d.dat" (code 225). Nothing for a plain reservoir.
  void InitLake();
  // Table levels and volumes (0 for a plain reservoir).
  double LevelFromVolume(double V) const;
  double VolumeFromLevel(double L) const;
  // The water the ponding storage of the lake cells holds [m3].
  double LakeVolumeFromGrids() const;
  // Sets the ponding storage of every lake cell to one common level at which the cells
  // hold exactly V.
  void SetLakeGrids(double V);
  // The initial volume: the water the ponds of the lake cells hold (readgrids set).
  void InitVolumeFromGrids();
  // The initial state after the reading of the SP element: from the grids or V0.
  void InitState();
  // A volume restored at a warm start; a lake's ponding storage follows it.
  void RestoreVolume(double V);
  const LevelVolumeTable& LakeTable() const { return table_; }
  double LakeLevel() const { return level_; }

  // Mean outflow [m3/s] of a step from volume V; sets the rate of every abstraction
  // that draws on the reservoir by rule.
  double CalcOutflow(const std::vector<AL_class*>& from_reservoir, const FlowArrays& flows, const StepDate& date,
                     double inflow) const;
  // One step: inflow [m3/s] and the volume the other abstractions took [m3].
  void CalcWaterBalance(const std::vector<AL_class*>& from_reservoir, const FlowArrays& flows, double inflow,
                        double abstraction_volume, const StepDate& date);
  void StoreOutputRow(const StepDate& date);
  void FlushBuffer(int flag) { output_.Flush(log_, flag); }

  int Number() const { return number_; }
  double Volume() const { return volume_; }
  double Outflow() const { return outflow_; }
  double Balance(BalanceTerm t, int unit) const { return balance_[t][unit]; }  // unit 0 m3, 1 mm, 2 m3/s
  double Area() const { return area_; }
  double DTmin() const { return dTmin_; }
  const RuleTable& Rules() const { return rules_; }

 private:
  DiagnosticLog& log_;
  int number_ = 0;
  double dt_ = 0;
  std::string output_directory_;
  double volume_ = 0, previous_volume_ = 0;
  double outflow_ = 0;
  double dTmin_ = 60;
  double area_ = 0;
  double balance_[kTerms][3] = {};
  RuleTable rules_;
  ElementOutputTable output_;

  // Lake (none for a plain reservoir).
  struct LakeCell {
    int row, col;
    double dem;
  };
  // The lake's volume at the start of a step [m3]: what its ponds hold after the
  // evapotranspiration took from them, plus the step's rain and groundwater; fills the
  // ETR, QGW and PREC terms.
  double LakeInputs();
  const LakeGrids* lake_ = nullptr;
  int tg_index_ = 0, tg_code_ = 0;
  std::vector<LakeCell> cells_;  // row, then column order
  int first_col_ = 0, last_col_ = 0, first_row_ = 0, last_row_ = 0;
  LakeFloor floor_;
  LevelVolumeTable table_;
  double level_ = 0;         // the common level the grids were last set to [m]
  std::size_t covered_ = 0;  // lake cells below that level
  double spill_level_ = 0;   // [m], the crest (see InitLake)
};
