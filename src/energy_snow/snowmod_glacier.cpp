// The snow model's glacier part: the section [ice_firn], the melt of glacier cells, the
// linear reservoirs of the glacier subbasins, permafrost, and the model's section of the
// storage-content file.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "energy_snow/snowmod.h"
#include "framework/open_failure.h"
#include "framework/cell_loop.h"
#include "framework/storage_content_file.h"

namespace {
// "qglac.sta" -> "qglac_qsgl_.sta": the file of the snow melt on glaciers beside the total.
bool SnowOnGlacierName(const std::string& total, std::string& name) {
  // The last dot counts, so "a.b.sta" becomes "a.b_qsgl_.sta". Without a dot the function returns
  // false and the caller stops the run.
  const std::size_t dot = total.find_last_of('.');
  if (dot == std::string::npos) return false;
  name = total.substr(0, dot) + "_qsgl_" + total.substr(dot);
  return true;
}
}  // namespace

// Builds the glacier part in an order where each step uses the one before: the method decides
// whether the dynamic model exists, that decides the grids, and the grids decide which lines of
// the control section are read.
void schneemodellklasse::SetUpGlacier() {
  // Without either grid glacier_ stays null, which the other methods take to mean that there is no
  // glacier.
  if (!GridExists("ice_firn") && !GridExists("GlacierizedCells")) return;
  const std::string& m = module_name_;
  glacier_ = std::make_unique<GlacierMelt>();
  OpenControlFile();
  FindSection("[ice_firn]", true);
  GlacierParameters& g = glacier_->params;
  ReadValue(control_file_, g.method, "Glacier-Method for " + m);
  if (g.method != 1 && g.method != 2 && g.method != 11 && g.method != 12)
    Fatal(log_, ExitCode::kGlacierGrids,
          "FATAL: \n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic model; "
          "t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation)");
  // Methods 11 and 12 are 1 and 2 with the dynamic glacier added. From here on the presence of
  // dynamic_, not the method number, separates the two kinds.
  if (g.method > 10) dynamic_ = std::make_unique<GlacierDynamics>();
  // Has to come before the sections are read, since the debris scaling factor is read only when
  // this grid exists.
  glacier_->debris = Grids().OptionalGrid("debris_on_glaciers");
  if (dynamic_) {
    // The melt and the dynamic model share one grid of fractions, so a change made by the yearly
    // adjustment takes effect in the melt without any copying.
    glacier_->grid = &Grids().RequireGrid("GlacierizedCells");
    dynamic_->fraction = glacier_->grid;
    dynamic_->codes = &Grids().RequireGrid("GlacierCodes");
    dynamic_->CheckCodes(parts_, Grids().SlotFileName(GridExists("GlacierCodes")));
  } else {
    glacier_->grid = &Grids().RequireGrid("ice_firn");
  }
  ReadGlacierSection();
  // Continues in the same section right behind the common part; the file must stay open and at its
  // position between the two calls.
  if (dynamic_) ReadDynamicGlacierSection();
  control_file_.Close();

  const GlacierMelt::Outputs& o = glacier_->outputs;
  // The dynamic model names its own file for the snow melt on glaciers. The static one derives the
  // name from the file of the total and uses the total's statistic code.
  const SnowOutputStatistic on_glacier = dynamic_ ? dynamic_->settings.snow_on_glacier_stat : SnowOutputStatistic{};
  std::string snow_on_glacier = on_glacier.file;
  int snow_on_glacier_code = on_glacier.statcode;
  if (!dynamic_) {
    snow_on_glacier_code = o.total_stat.statcode;
    if (!SnowOnGlacierName(o.total_stat.file, snow_on_glacier))
      Fatal(log_, ExitCode::kUnexpected, "FATAL: ", m, ": the name of the qglac-statistic-file ", o.total_stat.file,
            " has no '.', before which the file of the snow melt on glaciers gets \"_qsgl_\"");
  }
  auto make = [&](GlacierMelt::Stat which, const std::string& file, int statcode, const char* title) {
    // The last argument is false for kTotal alone, the statistic that RunReservoirs fills and
    // whose step it ends itself.
    glacier_->stats[which] = &Grids().AddStatistic(statistics_, subbasins_.table, subbasins_.count, file, statcode, 5,
                                                   title, which != GlacierMelt::kTotal);
  };
  make(GlacierMelt::kFirn, o.firn_stat.file, o.firn_stat.statcode, "glacier_melt_from_firn_areas__");
  make(GlacierMelt::kIce, o.ice_stat.file, o.ice_stat.statcode, "glacier_melt_from_ice_areas__");
  make(GlacierMelt::kSnowOnIce, snow_on_glacier, snow_on_glacier_code, "snow_melt_from_ice_areas__");
  make(GlacierMelt::kTotal, o.total_stat.file, o.total_stat.statcode, "glacier_melt_total(firn+ice)__");
  if (dynamic_) CreateDynamicStatistics();

  // The methods with radiation take global_radiation if it is there, else Ieff_max. With neither,
  // RequireGrid is asked for global_radiation and deals with its absence.
  if (g.method == 2 || g.method == 12) {
    glacier_->radiation = Grids().OptionalGrid("global_radiation");
    if (!glacier_->radiation) glacier_->radiation = Grids().OptionalGrid("Ieff_max");
    if (!glacier_->radiation) glacier_->radiation = &Grids().RequireGrid("global_radiation");
  }
  // Subbasins are numbered from 1, so the vectors have one entry more and index 0 stays unused.
  const auto n = static_cast<std::size_t>(subbasins_.count) + 1;
  // All subbasins begin with the same contents from the control file. ReadStorageContent may later
  // replace them with stored values.
  glacier_->Qice_slr.assign(n, g.Qice_els);
  glacier_->Qfirn_slr.assign(n, g.Qfirn_els);
  glacier_->Qsnow_slr.assign(n, g.Qsnow_els);
  // Uses the fraction grid chosen above, so it cannot move ahead of that choice.
  glacier_->ComputeShares(parts_);
  glacier_->sums.assign(n, GlacierMelt::Sums{});
}

// Reads the part of [ice_firn] that the static and the dynamic model have in common. The order of
// the table and of the calls below it is the order of the lines in the file.
void schneemodellklasse::ReadGlacierSection() {
  ControlFile& f = control_file_;
  GlacierParameters& g = glacier_->params;
  GlacierMelt::Outputs& o = glacier_->outputs;
  const std::string& m = module_name_;
  // Each entry ties a prompt to a reference into the parameters, so the loop stores every value
  // directly in its place and checks it under the same prompt.
  struct Value {
    const char* prompt;
    double& target;
  } const values[] = {
      {"DDFice  for ", g.DDFice},          {"DDFfirn for ", g.DDFfirn},
      {"DDFsnow for ", g.DDFsnow},         {"MF  for ", g.MF},
      {"Aice_min for ", g.Aice_min},       {"Aice_max for ", g.Aice_max},
      {"Asnow_min for ", g.Asnow_min},     {"Asnow_max for ", g.Asnow_max},
      {"kice_els for ", g.kice_els},       {"kfirn_els ", g.kfirn_els},
      {"ksnow_els for ", g.ksnow_els},     {"initial Qice_els for ", g.Qice_els},
      {"initial Qfirn_els ", g.Qfirn_els}, {"initial Qsnow_els for ", g.Qsnow_els},
  };
  for (const Value& v : values) {
    ReadValue(f, v.target, v.prompt + m);
    // Melt factors and reservoir constants below 0 would freeze water or let a reservoir
    // grow; a value that is no finite number would reach the melt and the runoff.
    RefuseUnlessFinite(v.prompt + m, v.target, true);
  }
  ReadValue(f, o.firn.file, "name of the firn grid for " + m, kMaxPath);
  ReadValue(f, o.firn.writecode, "write code for firn grid for " + m);
  ReadTwoValues(f, o.firn_stat.file, o.firn_stat.statcode, "name of the qfirn-statistic-file for " + m);
  ReadValue(f, o.ice.file, "name of the ice grid for " + m, kMaxPath);
  ReadValue(f, o.ice.writecode, "write code for ice grid for " + m);
  ReadTwoValues(f, o.ice_stat.file, o.ice_stat.statcode, "name of the qice-statistic-file for " + m);
  ReadTwoValues(f, o.total_stat.file, o.total_stat.statcode, "name of the qglac-statistic-file for " + m);
}

// Sums for every subbasin the glacierized and the ice-free parts of its cells, each cell counting
// as 1. Fractions of 0.5, 0 and -9999 give 0.5 of glacier and 2.5 without, from which Share makes
// 0.5 / 3.
void GlacierMelt::ComputeShares(const SnowPartContext& c) {
  share.assign(static_cast<std::size_t>(c.subbasin_count) + 1, SubbasinShare{});
  for (int i = 1; i <= c.nrows; ++i) {
    // A subbasin grid held over spans is nodata beyond them.
    const RowSpan held = c.subbasins->HeldSpan(i);
    for (int j = std::max(held.first, 1); j <= std::min(held.last, c.ncols); ++j) {
      const int k = c.SubbasinOf(i, j);
      if (k < 1) continue;
      SubbasinShare& s = share[static_cast<std::size_t>(k)];
      const double v = grid->At(i, j);
      // The limits turn a negative nodata value into a cell without ice; unclamped it would spoil
      // the sum of the whole subbasin.
      const double g = std::clamp(v, 0.0, 1.0);
      if (v > 0) s.has_glacier = true;
      s.glacier += g;
      s.non_glacier += 1.0 - g;
    }
  }
}

// Sums the shares again after the fractions have changed. The flag has_glacier is left as it is:
// growth stays within the subbasin of the neighbouring ice, so no subbasin gains its first
// glacier, and one that lost all its ice is still recognised by RunReservoirs.
void GlacierMelt::RecountShares(const SnowPartContext& c) {
  for (SubbasinShare& s : share)
    if (s.has_glacier) s.glacier = s.non_glacier = 0;
  for (int i = 1; i <= c.nrows; ++i)
    for (int j = 1; j <= c.ncols; ++j) {
      if ((*c.zone)[i][j] == c.nodata) continue;
      const double code = (*c.subbasins)[i][j];
      // The code is tested as a floating-point number before it is used as an index into the map,
      // because a negative value or one beyond the map's size must not reach the cast.
      if (!(code > c.nodata) || code < 0 || code >= static_cast<double>(c.subbasin_map->size())) continue;
      const int k = (*c.subbasin_map)[static_cast<std::size_t>(code)];
      SubbasinShare& s = share[static_cast<std::size_t>(k)];
      if (k < 1 || !s.has_glacier) continue;
      // Both sums started again at 0 for these subbasins, so each cell adds 1 in total, as in
      // ComputeShares.
      const double g = FractionAt(i, j);
      s.glacier += g;
      s.non_glacier += 1.0 - g;
    }
}

double GlacierMelt::FractionAt(int i, int j) const { return Fraction((*grid)[i][j]); }

// Creates the two melt grids that are written in each step and adds them to the list of provided
// grids. GlacierMelt::RowAt uses their pointers without a null test, so this must come before the
// first step.
void schneemodellklasse::ProvideGlacierGrids(std::vector<ProvidedGrid>& written) {
  if (!glacier_) return;
  const ProvidedGrid firn = StepGrid("melt_from_firn", glacier_->outputs.firn, *subbasins_.grid);
  const ProvidedGrid ice = StepGrid("melt_from_ice", glacier_->outputs.ice, *subbasins_.grid);
  glacier_->firn_melt = firn.grid;
  glacier_->ice_melt = ice.grid;
  written.push_back(firn);
  written.push_back(ice);
  // The dynamic grids follow last; they need the settings that SetUpGlacier has read.
  if (dynamic_) ProvideDynamicGlacier(written);
}

// Switches permafrost on only when both the thaw coefficient and the thaw depth grids exist;
// otherwise permafrost_ stays unset and its control section is not read.
void schneemodellklasse::SetUpPermafrost() {
  if (!GridExists("ThawCoeffPermaFrost") || !GridExists("PermafrostThawDepth")) return;
  const std::string& m = module_name_;
  permafrost_ = std::make_unique<Permafrost>();
  // Takes a day counter that already exists as a grid, or else creates one with an empty file name
  // and the write code 0.
  auto days = [&](const std::string& name) {
    if (GridMatrix* g = Grids().OptionalGrid(name)) return g;
    return StepGrid(name, SnowSection::Grid{"", 0}, Grids().ZoneGrid()).grid;
  };
  permafrost_->snow_free_days = days("SnowFreeDaysGrid");
  permafrost_->snow_cover_days = days("SnowCoverDaysGrid");
  permafrost_->thaw_coefficient = &Grids().RequireGrid("ThawCoeffPermaFrost");
  permafrost_->thaw_depth = &Grids().RequireGrid("PermafrostThawDepth");
  permafrost_->root_depth1 = &Grids().RequireGrid("root_depth1");

  OpenControlFile();
  FindSection("[permafrost]", true);
  ControlFile& f = control_file_;
  int method = 0;
  ReadValue(f, method, "Permafrost-Method for " + m);
  if (method != 1)
    Fatal(log_, ExitCode::kGlacierGrids, "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))");
  ReadValue(f, permafrost_->params.Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for " + m);
  RefuseUnlessFinite("Min_Snow_Age_Refreeze for " + m, permafrost_->params.Min_Snow_Age_Refreeze, false);
  ReadValue(f, permafrost_->params.Max_SWE_SnowFree, "Max_SWE_SnowFree for " + m);
  RefuseUnlessFinite("Max_SWE_SnowFree for " + m, permafrost_->params.Max_SWE_SnowFree, false);
  SnowSection::Statistic thaw;
  ReadTwoValues(f, thaw.file, thaw.statcode, "name of thaw depth statistics file " + m);
  double reduced_conductivity = 0;  // read, not used
  ReadValue(f, reduced_conductivity, "reduced k_sat (in m/s)" + m);

  permafrost_->thaw_stat = &Grids().AddStatistic(statistics_, thaw.file, thaw.statcode, 4, "thaw_depth_in_m_");
  control_file_.Close();
}

// Collects the row pointers once, so that Cell can work along a row without looking up each grid
// again. Grids that do not exist leave a null pointer, which Cell replaces with a default value.
GlacierMelt::Row GlacierMelt::RowAt(int i, const GridMatrix& total, const GlacierDynamics* dynamic) const {
  Row row;
  row.glacier = (*grid)[i];
  row.radiation = radiation ? (*radiation)[i] : nullptr;
  row.debris = debris ? (*debris)[i] : nullptr;
  row.total = total[i];
  row.firn_melt = (*firn_melt)[i];
  row.ice_melt = (*ice_melt)[i];
  if (dynamic) {
    row.dynamic = true;
    row.firn_total = (*dynamic->firn_total)[i];
    row.firn_layers = dynamic->firn_stack->nlayers();
    // Points at column 0 of the row. Cell finds the column of any j from here, which relies on the
    // columns of a row lying one after another in the stack.
    row.firn_stack = dynamic->firn_stack->cell(i, 0);
  }
  return row;
}

// Computes the melt of one glacier cell, takes the firn part out of the dynamic model's firn
// column, and stores the firn and ice melt. Without a grid the radiation counts as 0 and the
// debris as nodata.
SnowCellResult GlacierMelt::Cell(const Row& row, int j, const SnowParameters& snow, const SnowStepContext& step,
                                 const SnowCellForcing& in, SnowCellState& state, double nodata) const {
  const GlacierCellForcing cell = GlacierForcingOf(
      row.dynamic, row.glacier[j], row.firn_total ? row.firn_total[j] : 0.0, row.radiation ? row.radiation[j] : 0.0,
      row.debris ? row.debris[j] : nodata, nodata, row.total[j]);
  GlacierCellResult r = GlacierCellStep(snow, params, step, in, cell, state);
  if (row.firn_stack && r.firn_glacier_melt > 0) {
    // Each cell takes the number of layers plus one for the total: with 7 layers, the column of j
    // = 3 starts 3 * 8 = 24 values from the start of the row.
    double* layers = row.firn_stack + static_cast<std::size_t>(j) * (static_cast<std::size_t>(row.firn_layers) + 1);
    MeltFromFirnColumn(r, layers, row.firn_layers, nodata);
    // Copies the new column total, so that the firn grid and layer 0 stay equal.
    row.firn_total[j] = layers[0];
  }
  // Stored after the firn column has been treated, since MeltFromFirnColumn works with the same
  // result r.
  row.firn_melt[j] = r.firn_melt;
  row.ice_melt[j] = r.ice_melt;
  return r.snow;
}

// Adds one cell to the reservoir sums of its subbasin and to the three statistics. FeedSubbasins
// does the same for whole subbasins; a cell must go through one of the two per step, or its melt
// counts twice.
void GlacierMelt::FeedCell(const SnowPartContext& c, int i, int j, int z, double g, double snow_outflow) {
  const double values[3] = {(*firn_melt)[i][j], (*ice_melt)[i][j], snow_outflow};
  // The reservoirs' own inputs: area-weighted sums over the subbasin, whatever the
  // statistics settings (an inactive or aggregating statistic must not change a result).
  const double w = c.cell_weight ? (*c.cell_weight)[i][j] : 1.0;
  Sums& s = sums[static_cast<std::size_t>(z)];
  // The constants kFirn to kSnowOnIce serve as indices into values, so their order must stay firn,
  // ice, snow.
  for (int k = kFirn; k <= kSnowOnIce; ++k) s.melt[k] += w * g * values[k];
  // The weight is that of the whole cell, not of its ice, so melt divided by weight is an average
  // over the subbasin's area.
  s.weight += w;
  for (int k = kFirn; k <= kSnowOnIce; ++k) {
    zonalstatistic& st = *stats[k];
    if (g > 0) {
      st.AddCellValue(i, j, z, values[k], g);
      st.AddCellValue(i, j, z, 0.0, 1.0 - g);
    } else {
      st.AddCellValue(i, j, z, 0.0, 1.0);
    }
  }
}

// Does the work of FeedCell over the runs of cells of each subbasin, split into tasks that can run
// in parallel. The sums go on from what they hold and are emptied by RunReservoirs.
void GlacierMelt::FeedSubbasins(const SnowPartContext& c, const ZoneRuns& runs, const GridMatrix& snow_outflow) {
  if (runs.empty()) return;
  // The position in this array is the k of the statistics and of Sums::melt, so the order firn,
  // ice, snow is binding here too.
  const GridMatrix* sources[3] = {firn_melt, ice_melt, &snow_outflow};
  // One task per subbasin and source: each of FeedCell's sums is one task's alone (the
  // weight goes with the firn), taken over the subbasin's cells in row order.
  const int subbasins = std::min(runs.Zones(), static_cast<int>(sums.size()) - 1);
  // The lower limit of 0 covers an empty sums vector, for which the number of subbasins comes out
  // as -1.
  const int tasks = 3 * std::max(subbasins, 0);
  if (ParallelWorthIt(runs.Cells())) parallel_loops::Count();
#pragma omp parallel for schedule(dynamic) if (ParallelWorthIt(runs.Cells()))
  // Each sum is built by a single thread in row order, so the result does not depend on the number
  // of threads or on which task runs first.
  for (int t = 0; t < tasks; ++t) {
    // Three tasks in a row belong to one subbasin: t = 7 gives z = 1 + 2 = 3 and k = 1, the ice
    // melt of subbasin 3.
    const int z = 1 + t / 3, k = t % 3;
    Sums& s = sums[static_cast<std::size_t>(z)];
    zonalstatistic::ZonePart part = stats[static_cast<std::size_t>(k)]->Part(z);
    const bool weighs = k == kFirn;  // the weight sum is the firn task's
    // Only the firn task touches the weight sum: the other tasks of the subbasin run beside it.
    double melt = s.melt[k], weight = weighs ? s.weight : 0.0;
    for (const ZoneRuns::Run* r = runs.begin(z); r != runs.end(z); ++r) {
      const int i = r->row;
      const double* fraction = (*grid)[i];
      const double* value = (*sources[k])[i];
      const double* cell_weight = c.cell_weight ? (*c.cell_weight)[i] : nullptr;
      for (int j = r->first; j <= r->last; ++j) {
        const double g = Fraction(fraction[j]);
        const double w = cell_weight ? cell_weight[j] : 1.0;
        melt += w * g * value[j];
        if (weighs) weight += w;
        if (g > 0) {
          part.Add(i, j, value[j], g);
          part.Add(i, j, 0.0, 1.0 - g);
        } else {
          part.Add(i, j, 0.0, 1.0);
        }
      }
    }
    part.Keep();
    // The sums are kept in local variables during the loop and written back once. Only the firn
    // task may write the weight, as the other two hold a 0 there.
    s.melt[k] = melt;
    if (weighs) s.weight = weight;
  }
}

// Sends the step's melt of each subbasin through its three linear reservoirs and reports the
// outflow. It must run once per step after all cells are fed, because it uses up the sums.
void GlacierMelt::RunReservoirs(const StepDate& date, int subbasin_count) {
  const GlacierParameters& g = params;
  zonalstatistic& total = *stats[kTotal];
  for (int j = 1; j <= subbasin_count; ++j) {
    const auto jj = static_cast<std::size_t>(j);
    const SubbasinShare& subbasin = share[jj];
    Sums& s = sums[jj];
    const double weight = s.weight;
    // Melt per subbasin area [mm]; divided by the glacier share it is per glacier area.
    auto mean = [&](int k) { return weight > 0 ? s.melt[k] / weight : 0.0; };
    // Two cells of weight 1 with fractions 0.5 and 0 and 10 mm of melt on the ice give a sum of 5
    // and a weight of 2. The mean is 2.5 mm, G is 0.25, and the reservoir receives 2.5 / 0.25 = 10
    // mm per glacier area.
    const double G = Share(j);
    double q = 0;
    if (G > 0) {
      Qice_slr[jj] = LinearReservoir(Qice_slr[jj], g.kice_els, mean(kIce) / G);
      Qfirn_slr[jj] = LinearReservoir(Qfirn_slr[jj], g.kfirn_els, mean(kFirn) / G);
      Qsnow_slr[jj] = LinearReservoir(Qsnow_slr[jj], g.ksnow_els, mean(kSnowOnIce) / G);
      // Over the whole subbasin: the reservoirs' outflow per glacier area times its share.
      q = (Qice_slr[jj] + Qfirn_slr[jj] + Qsnow_slr[jj]) * G;
      // The runoff is overwritten for subbasins with ice only, and just when a runoff table exists
      // and reaches to this subbasin.
      if (runoff && !runoff->empty() && jj < (*runoff)[0].size()) (*runoff)[0][jj] = q;
    } else if (subbasin.has_glacier) {
      // The subbasin once had a glacier but its share is now 0. The reservoirs are emptied, so
      // that old water does not flow again if ice returns.
      Qice_slr[jj] = Qfirn_slr[jj] = Qsnow_slr[jj] = 0;
    }
    // A subbasin without glacier has a total of 0 over its area, and the soil model's runoff.
    if (weight > 0) total.AddCellValue(0, 0, j, q, weight);
    // Empties the sums for the next step; otherwise its melt would be added to that of this one.
    s = Sums{};
  }
  total.EndStep(date);
}

// The glacierized part of a subbasin from 0 to 1. It is 0 for a number out of range, for a
// subbasin that had no glacier at the start and when no cell was counted, so callers can test for
// above 0 before they divide.
double GlacierMelt::Share(int subbasin) const {
  if (subbasin < 1 || static_cast<std::size_t>(subbasin) >= share.size()) return 0.0;
  const SubbasinShare& s = share[static_cast<std::size_t>(subbasin)];
  const double sum = s.glacier + s.non_glacier;
  return s.has_glacier && sum > 0 ? s.glacier / sum : 0.0;
}

// One share per subbasin, indexed by its number with entry 0 unused. Without a glacier model all
// shares are 0, and the caller needs no case of its own.
std::vector<double> schneemodellklasse::GlacierShares() const {
  std::vector<double> shares(static_cast<std::size_t>(subbasins_.count) + 1, 0.0);
  if (glacier_)
    for (int i = 1; i <= subbasins_.count; ++i) shares[static_cast<std::size_t>(i)] = glacier_->Share(i);
  return shares;
}

// Reports the value expected first and the stored one second; callers must keep this order, or the
// message names them the wrong way round.
void schneemodellklasse::StorageContentError(const std::string& label, int control_value, int stored_value) {
  Fatal(log_, ExitCode::kStorageFileContent, "FATAL: (snow model) error in storage file content reading ", label,
        ":\nvalue in actual control is:   ", control_value, "\nbut value in storage file is: ", stored_value,
        "\nQuilm throws...");
}

// Remembers the storage file for WriteStorageContent and, depending on the mode, reads the
// reservoir contents from it. An absent file or section is only logged and the values of the
// control file stay, but a section that does not fit the subbasins stops the run.
void schneemodellklasse::ReadStorageContent(const std::string& file, int mode) {
  if (control_parameter_ == 0) return;
  storage_file_kept_ = false;
  // In these cases storage_file_kept_ stays false, so nothing is written at the end either.
  if (file.empty() || mode == 2 || mode == 4) return;
  storage_file_ = file;
  storage_file_kept_ = true;
  if (section_.read_storage_grids == 1) ReadAlbedoState();
  // Mode 0 starts the reservoirs from the control file, but the file name is kept and they are
  // still written. The albedo state has its own switch and is read before this test.
  if (mode == 0 || !glacier_) return;

  std::string path = file;
  PrefixPath(run_.input_directory, path);
  const char* cold = "WARNING: glacier model will be run with cold start initialization values";
  StorageSectionReader in(log_, path, "snow_model");
  if (!in.Open()) {
    LogEntry(log_, "WARNING: in snow/glacier model: error opening storage content file ", path, OpenFailureText(path));
    LogEntry(log_, cold);
    return;
  }
  if (!in.FindSection()) {
    LogEntry(log_, "WARNING: in snow/glacier model: [snow_model] not found in storage content file ", path);
    LogEntry(log_, cold);
    return;
  }
  // Each line holds the subbasin number and one value; the rest of the line is a comment.
  const int count = in.Integer("the number of subbasins");
  if (count != subbasins_.count) StorageContentError("number of subbasins", subbasins_.count, count);
  in.SkipRestOfLine();
  // The order ice, firn, snow is that of the lines in the file and must match the one in
  // WriteStorageContent.
  std::vector<double>* reservoirs[3] = {&glacier_->Qice_slr, &glacier_->Qfirn_slr, &glacier_->Qsnow_slr};
  for (int j = 1; j <= subbasins_.count; ++j)
    for (std::vector<double>* q : reservoirs) {
      const int code = in.Integer("a subbasin number");
      // Each line repeats the subbasin number. A missing or additional line shows up here, before
      // a value lands in the wrong reservoir.
      if (code != j) StorageContentError("subbasin code", j, code);
      const double content = in.Amount("a glacier reservoir content");
      // A stored value that is not finite would stay in the reservoir and reach the runoff in
      // every later step.
      if (!std::isfinite(content))
        Fatal(log_, ExitCode::kStorageFileContent, "FATAL: (snow model) error in storage file content reading ", path,
              ": the glacier reservoir ", "content of subbasin ", j, " must be a finite number, not ",
              SnowNumberText(content));
      (*q)[static_cast<std::size_t>(j)] = content;
      in.SkipRestOfLine();
    }
}

// Writes the section that ReadStorageContent expects: the number of subbasins, then three lines
// for each of them. It does nothing unless a storage file was kept at the start.
void schneemodellklasse::WriteStorageContent() {
  if (!storage_file_kept_) return;
  std::string path = storage_file_;
  // The file goes to the output directory, whereas reading takes it from the input directory.
  PrefixPath(run_.output_directory, path);
  StorageSectionWriter f(path);
  // Returns 0 for an index beyond the vector, which also makes the empty vector usable when there
  // is no glacier.
  auto at = [](const std::vector<double>& q, int j) {
    return static_cast<std::size_t>(j) < q.size() ? q[static_cast<std::size_t>(j)] : 0.0;
  };
  if (f.IsOpen()) {
    f.Text("[snow_model]\n");
    f.Integer(subbasins_.count, " (number of subasins)\n");
    const char* const names[3] = {"Qice_slr", "Qfirn_slr", "Qsnow_slr"};
    // Without glacier reservoirs every subbasin holds 0.
    static const std::vector<double> kNone;
    const std::vector<double>* reservoirs[3] = {glacier_ ? &glacier_->Qice_slr : &kNone,
                                                glacier_ ? &glacier_->Qfirn_slr : &kNone,
                                                glacier_ ? &glacier_->Qsnow_slr : &kNone};
    for (int j = 1; j <= subbasins_.count; ++j)
      for (int r = 0; r < 3; ++r) {
        f.Integer(j, "\t");
        f.Value(at(*reservoirs[r], j), "");
        // The text behind the value is for people reading the file; ReadStorageContent skips the
        // rest of the line.
        f.Text(std::string("(TG code and ") + names[r] + " value)\n");
      }
    f.Text("\n");
  }
  // Also reached when the file could not be opened. The failure is logged and does not end the
  // run, so the albedo state below is still written.
  if (!f.Close())
    LogEntry(log_, "ERROR: in snow model: the storage content file ", path,
             " cannot be written: the section [snow_model] is not saved", f.Refusal());
  WriteAlbedoState();
}
