#pragma once
// The parts of the snow model beyond plain snow, each with its section values, grids and
// statistics: the glacier melt with the reservoirs of the glacier subbasins, the dynamic
// glacier of methods 11 and 12, and the permafrost thaw depth. The snow model sets them
// up, runs their cells inside its own cell loop and their statistics after it; its grid
// list writes their grids and its statistics set begins, ends and finishes their
// statistics.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "energy_snow/snow_kernels_dynamic.h"
#include "energy_snow/snow_kernels_glacier.h"
#include "framework/step_date.h"
#include "framework/subbasin_runoff.h"
#include "framework/zonal_statistics.h"

// The file name and write code of an output grid, the file name and statcode of a statistic.
struct SnowOutputGrid {
  std::string file;
  int writecode = 0;
};
struct SnowOutputStatistic {
  std::string file;
  int statcode = 0;
};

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

  // The glacier share of a subbasin (0..1; 0 without glacier).
  double Share(int subbasin) const;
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
  GridMatrix* codes = nullptr;
  std::unique_ptr<GridStack> firn_stack;
  GridMatrix* firn_total = nullptr;  // entry 0 of the stack: "firn_WE_stack"
  GridMatrix* mass_balance = nullptr;
  GridMatrix* old_mass_balance = nullptr;
  std::array<zonalstatistic*, kStatCount> stats{};  // held by the snow model's set
  std::vector<GlacierRecord> glaciers;
  std::map<int, int> index;  // glacier code -> position in the list

  GlacierRecord* OfCode(double code);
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
};
