#pragma once
// The parts of the snow model beyond plain snow, each with its section values, grids and
// statistics: the glacier melt with the reservoirs of the glacier subbasins, the dynamic
// glacier of methods 11 and 12, and the permafrost thaw depth. The snow model sets them
// up, runs their cells inside its own cell loop and their statistics after it; its grid
// list writes their grids and its statistics set begins, ends and finishes their
// statistics. What a part does to its grids it does itself, given a SnowPartContext: so a
// part runs, and is tested, without a snow model around it.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "energy_snow/snow_kernels.h"
#include "energy_snow/snow_kernels_dynamic.h"
#include "energy_snow/snow_kernels_glacier.h"
#include "framework/diagnostic_log.h"
#include "framework/step_date.h"
#include "framework/subbasin_runoff.h"
#include "framework/zonal_statistics.h"
#include "framework/zone_runs.h"

// The file name and write code of an output grid, the file name and statcode of a statistic.
struct SnowOutputGrid {
  std::string file;
  int writecode = 0;
};
struct SnowOutputStatistic {
  std::string file;
  int statcode = 0;
};

// A number as the snow model's messages show it.
inline std::string SnowNumberText(double v) {
  std::ostringstream text;
  text << v;
  return text.str();
}

// What the parts see of the snow model: the grid geometry and rows, the subbasins of
// "zonegrid_soilmodel" (the glacier reservoirs' zones), the run's zone grid, the
// elevation, the cell weights, the log and the step's length. Filled once by the model.
struct SnowPartContext {
  DiagnosticLog* log = nullptr;
  int nrows = 0, ncols = 0;
  double nodata = 0, cellsize = 0;
  const RowRange* rows = nullptr;
  const GridMatrix* subbasins = nullptr;
  const ZoneCodeMap* subbasin_map = nullptr;
  int subbasin_count = 0;
  const GridMatrix* zone = nullptr;
  const GridMatrix* elevation = nullptr;
  const GridMatrix* cell_weight = nullptr;  // relative cell areas; none: 1 per cell
  double time_interval = 0;                 // minutes
  double min_to_int_end = 0;                // seconds from the step's date to its end

  // A cell of the zone area's spans (the subbasin grid may hold those only; elsewhere
  // read it through At).
  bool ValidSubbasin(int i, int j) const { return (*subbasins)[i][j] > nodata; }
  // The rank of the cell's subbasin, below 1 for a cell of none.
  int SubbasinOf(int i, int j) const {
    const double code = (*subbasins)[i][j];
    if (!(code > nodata) || code < 0 || code >= static_cast<double>(subbasin_map->size())) return 0;
    return (*subbasin_map)[static_cast<std::size_t>(code)];
  }
};

struct GlacierDynamics;

// Present when a glacier grid is registered at construction ([ice_firn]).
struct GlacierMelt {
  struct Outputs {
    SnowOutputGrid firn, ice;
    SnowOutputStatistic firn_stat, ice_stat, total_stat;
  };
  struct SubbasinShare {
    bool has_glacier = false;
    double glacier = 0;      // sum of the glacier fractions of its cells
    double non_glacier = 0;  // sum of the rest
  };
  // The step's melt of firn, ice and snow on ice, summed over a subbasin's cells as
  // cell weight x glacier fraction x melt, and the sum of the cell weights.
  struct Sums {
    double melt[3] = {0, 0, 0};
    double weight = 0;
  };
  // Firn, ice, snow on glaciers and the total runoff, over the subbasins.
  enum Stat { kFirn, kIce, kSnowOnIce, kTotal, kStatCount };

  GlacierParameters params;
  Outputs outputs;
  GridMatrix* grid = nullptr;  // glacierized fractions change with the dynamic glacier
  const GridMatrix* debris = nullptr;
  const GridMatrix* radiation = nullptr;
  GridMatrix* firn_melt = nullptr;
  GridMatrix* ice_melt = nullptr;
  // Held by the snow model's set; the total ends after the reservoirs, by RunReservoirs.
  std::array<zonalstatistic*, kStatCount> stats{};
  std::vector<SubbasinShare> share;                    // 0..subbasins
  std::vector<Sums> sums;                              // 0..subbasins
  std::vector<double> Qice_slr, Qfirn_slr, Qsnow_slr;  // reservoir outflows per subbasin
  SubbasinRunoff* runoff = nullptr;

  // The glacier grids of one row of the cell loop (dynamic ones null without the dynamic
  // glacier); the firn stack row holds the layers 0..firn_layers of every column.
  struct Row {
    bool dynamic = false;
    const double* glacier = nullptr;
    const double* radiation = nullptr;
    const double* debris = nullptr;
    const double* total = nullptr;  // the snow storage total of the previous step
    double* firn_melt = nullptr;
    double* ice_melt = nullptr;
    double* firn_total = nullptr;
    double* firn_stack = nullptr;
    int firn_layers = 0;
  };
  // total: the snow model's "snow_storage_total".
  Row RowAt(int i, const GridMatrix& total, const GlacierDynamics* dynamic) const;
  // The step of a glacier cell of the row: the snow on it, the melt of firn and ice
  // (written to the row), the firn column taken from.
  SnowCellResult Cell(const Row& row, int j, const SnowParameters& snow, const SnowStepContext& step,
                      const SnowCellForcing& in, SnowCellState& state, double nodata) const;

  // The glacier and non-glacier sums of every subbasin from the glacier grid.
  void ComputeShares(const SnowPartContext& c);
  // After the dynamic glacier changed the fractions: the sums of the subbasins that have
  // glacier, counted anew over the cells of the zone grid; the flags stay.
  void RecountShares(const SnowPartContext& c);
  // The glacier share of a subbasin (0..1; 0 without glacier).
  double Share(int subbasin) const;
  // The cell's glacier fraction, clamped to 0..1.
  double FractionAt(int i, int j) const;
  static double Fraction(double value) { return std::clamp(value, 0.0, 1.0); }
  // The statistics and reservoir inputs of cell (i, j) of subbasin rank z with glacier
  // fraction g and the snow cover's outflow.
  void FeedCell(const SnowPartContext& c, int i, int j, int z, double g, double snow_outflow);
  // What FeedCell does for every cell of `runs` (zone index: the subbasin rank), with
  // the same sums bit for bit: the subbasins and the three melt sources in parallel, each
  // subbasin's cells in row order.
  void FeedSubbasins(const SnowPartContext& c, const ZoneRuns& runs, const GridMatrix& snow_outflow);
  // The reservoirs of every subbasin after the step's statistics; ends the total statistic.
  void RunReservoirs(const StepDate& date, int subbasin_count);
};

// Present with glacier methods 11 and 12.
struct GlacierDynamics {
  struct Settings {
    SnowOutputStatistic snow_on_glacier_stat;
    int read_grids = 0;  // 1: the firn stack and the mass balances start from their files
    int firn_levels = 0;
    double firn_base = 0, deltafirnper100m = 0;
    int GMBEvalDay = 0, GMBEvalMonth = 0;
    double VAscaling = 28.5, VAexponent = 1.36;
    int numElevBands = 1, extraWeightFactorBand0 = 0;
    SnowOutputGrid firn_stack, mass_balance, old_mass_balance;
    SnowOutputStatistic firn_stat, balance_stat, balance_glacier_stat;
  };
  enum Stat { kFirnWE, kBalance, kBalanceGlacier, kStatCount };

  Settings settings;
  GridMatrix* fraction = nullptr;  // the glacier part's "GlacierizedCells"
  GridMatrix* codes = nullptr;
  std::unique_ptr<GridStack> firn_stack;
  GridMatrix* firn_total = nullptr;  // entry 0 of the stack: "firn_WE_stack"
  GridMatrix* mass_balance = nullptr;
  GridMatrix* old_mass_balance = nullptr;
  std::array<zonalstatistic*, kStatCount> stats{};  // held by the snow model's set
  std::vector<GlacierRecord> glaciers;
  std::map<int, int> index;  // glacier code -> position in the list

  GlacierRecord* OfCode(double code);

  // Every cell with glacier in the subbasins has a code, and some cell one above 0 (code 80).
  // codes_file names the codes' grid file in the message.
  void CheckCodes(const SnowPartContext& c, const std::string& codes_file) const;
  // The firn stack, firn total and the two mass balances of a cold start: firn from
  // firn_base and deltafirnper100m on glacier cells (nodata elsewhere), balances 0 inside.
  void ColdStart(const SnowPartContext& c, GridMatrix& firn_total, GridMatrix& balance, GridMatrix& old_balance);
  // The glacier list at the start: its areas, volumes, previous state, bands and cells.
  void StartGlaciers(const SnowPartContext& c);
  void BuildGlacierList(const SnowPartContext& c);
  // code -1: every glacier; track_range: later cells widen the elevation range.
  void SumGlacierAreas(const SnowPartContext& c, int code, bool track_range);
  void CollectChangeableCells(const SnowPartContext& c, int code);
  void CollectGrowthCells(const SnowPartContext& c, int code);
  // The yearly adjustment of the glacierized fractions to the volume-area relation.
  void Glacierbalance(const SnowPartContext& c);
  bool IsEvaluationStep(const SnowPartContext& c, const StepDate& date) const;
  // The yearly evaluation: the snow left on the glaciers becomes firn, the glaciers
  // change, the subbasin shares are recounted and the old mass balance is the current.
  void Evaluate(const SnowPartContext& c, GlacierMelt& melt, GridMatrix& total, GridMatrix& solid, GridMatrix& liquid);
  // The mass balance and statistics of cell (i, j) of subbasin rank z with glacier
  // fraction g: input = precipitation - snow outflow - firn melt - ice melt, then the
  // snow evaporation taken off when there is one.
  void FeedCell(int i, int j, int z, double g, double input, const double* snow_evaporation);
};

// Present when "ThawCoeffPermaFrost" and "PermafrostThawDepth" are registered at construction.
struct Permafrost {
  PermafrostParameters params;
  GridMatrix* snow_free_days = nullptr;
  GridMatrix* snow_cover_days = nullptr;
  const GridMatrix* thaw_coefficient = nullptr;
  GridMatrix* thaw_depth = nullptr;
  GridMatrix* root_depth1 = nullptr;
  zonalstatistic* thaw_stat = nullptr;  // held by the snow model's set

  // The thaw depth and day counts of cell (i, j) after the step, which left snow_total;
  // the root depth of layer 1 is limited to the thaw depth.
  void Cell(int i, int j, double snow_total, double steps_per_day) {
    PermafrostCell cell{(*snow_free_days)[i][j], (*snow_cover_days)[i][j], (*thaw_depth)[i][j]};
    double& root = (*root_depth1)[i][j];
    root = PermafrostStep(params, snow_total, steps_per_day, (*thaw_coefficient)[i][j], cell, root);
    (*snow_free_days)[i][j] = cell.snow_free_days;
    (*snow_cover_days)[i][j] = cell.snow_cover_days;
    (*thaw_depth)[i][j] = cell.thaw_depth;
  }
};
