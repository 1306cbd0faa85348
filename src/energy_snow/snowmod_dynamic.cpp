// The dynamic glacier of the snow model (glacier methods 11 and 12): the glacier list with
// its elevation bands, the firn stack, the mass balance and the yearly adjustment of the
// glacierized fractions to the volume-area relation.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "energy_snow/snowmod.h"
#include "framework/cell_loop.h"

namespace {
// The cell's area in km2 from its size in m.
double CellAreaKm2(double cellsize) { return cellsize * cellsize / 1e6; }
constexpr double kIceDensity = 0.85;
// Above this many elevation bands (or extra sweeps of band 0) the yearly adjustment would
// sweep the bands for hours.
constexpr int kMaxElevationBands = 1000;
}  // namespace

// Stops the run at the first glacierized cell without a code, and when no cell in a valid subbasin
// has a code above 0. SetUpGlacier calls it before the rest of the control section is read, so
// unusable grids are reported first.
void GlacierDynamics::CheckCodes(const SnowPartContext& ctx, const std::string& codes_file) const {
  const GridMatrix& g = *fraction;
  bool any_glacier = false, any_code = false;
  for (int i = 1; i <= ctx.nrows; ++i) {
    const RowSpan s = (*ctx.rows)[static_cast<std::size_t>(i)];
    for (int j = std::max(s.first, 1); j <= std::min(s.last, ctx.ncols); ++j) {
      if (g[i][j] > 0) {
        any_glacier = true;
        // The negated comparison also catches a code that is not a number, which a plain test for
        // nodata or below would let through.
        if (!((*codes)[i][j] > ctx.nodata))
          Fatal(*ctx.log, ExitCode::kGlacierGrids,
                "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid having no "
                "valid value in \n",
                "GlacierCodes", " (must be an integer ID for each separate glacier) at row ", i, " and col ", j);
      }
      // Code 0 does not count here, in line with CollectChangeableCells, which skips codes that
      // are not above 0.
      if (ctx.ValidSubbasin(i, j) && (*codes)[i][j] > 0) any_code = true;
    }
  }
  if (!any_glacier)
    Fatal(*ctx.log, ExitCode::kGlacierGrids,
          "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid (all "
          "nodata or equal to 0)!");
  if (!any_code)
    Fatal(*ctx.log, ExitCode::kGlacierGrids, "FATAL: \n----------- Fatal Error: ----------\nThe ", "GlacierCodes",
          " grid (", codes_file, ")contains nodata values only. \n",
          "Dynamic glacier modelleing will not be possible without \n", "distinct glacier codes for each glacier");
}

// Reads on from where ReadGlacierSection stopped, so the order of the calls is the order of the
// lines in the control file. A value added or moved here shifts the meaning of every line after
// it.
void schneemodellklasse::ReadDynamicGlacierSection() {
  ControlFile& f = control_file_;
  GlacierDynamics::Settings& d = dynamic_->settings;
  const std::string& m = module_name_;
  ReadTwoValues(f, d.snow_on_glacier_stat.file, d.snow_on_glacier_stat.statcode,
                "name of the qSnowOnGlac-statistic-file for " + m);
  ReadValue(f, d.read_grids, "read grid parameter for glacier model " + m);
  const char* head = "FATAL: \n------------- Fatal Error: -------------\n";
  if (Reader().ScanValue(f, d.firn_levels) != 1 || Reader().ScanValue(f, d.firn_base) != 1 ||
      Reader().ScanValue(f, d.deltafirnper100m) != 1)
    Fatal(log_, ExitCode::kGlacierGrids, head, "Could not read the three parameters firn_levels (int),\n",
          "firn_base (double), and deltafirnper100m (double)  \n", "for dynamic glacier modelling ");
  // The three values were scanned one by one, so the rest of their line is skipped before the next
  // group is scanned.
  Reader().SkipLine(f);
  // The growth passes divide by the number of firn layers.
  if (d.firn_levels < 1)
    Fatal(log_, ExitCode::kGlacierGrids, head, "firn_levels must be 1 or more for dynamic glacier modelling, not ",
          d.firn_levels);
  // ColdStart puts both numbers into every layer of every glacier cell, so an infinite value or
  // one that is not a number is refused here, where the message can still name the parameters.
  if (!std::isfinite(d.firn_base) || !std::isfinite(d.deltafirnper100m))
    Fatal(log_, ExitCode::kGlacierGrids, head,
          "firn_base and deltafirnper100m must be finite numbers for dynamic glacier modelling, not ",
          SnowNumberText(d.firn_base), " and ", SnowNumberText(d.deltafirnper100m));
  if (Reader().ScanValue(f, d.GMBEvalDay) != 1 || Reader().ScanValue(f, d.GMBEvalMonth) != 1)
    Fatal(log_, ExitCode::kGlacierGrids, head, "Could not read the two parameters GMBEvalDay (int 1...31)\n",
          "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
  Reader().SkipLine(f);
  if (Reader().ScanValue(f, d.VAscaling) != 1 || Reader().ScanValue(f, d.VAexponent) != 1 ||
      Reader().ScanValue(f, d.numElevBands) != 1 || Reader().ScanValue(f, d.extraWeightFactorBand0) != 1)
    Fatal(log_, ExitCode::kGlacierGrids, head,
          "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n",
          "for Volume-Area-Relation in dynamic glacier modelling ");
  Reader().SkipLine(f);
  // The area of a volume is (V / VAscaling) ^ (1 / VAexponent). Every band is swept as
  // often as there are bands above it, band 0 once more per unit of its extra weight.
  if (!(d.VAscaling > 0) || !std::isfinite(d.VAscaling) || !(d.VAexponent != 0) || !std::isfinite(d.VAexponent))
    Fatal(log_, ExitCode::kGlacierGrids, head,
          "VAscaling must be a finite number above 0 and VAexponent a finite number other than 0 ",
          "for Volume-Area-Relation in dynamic glacier modelling, not ", SnowNumberText(d.VAscaling), " and ",
          SnowNumberText(d.VAexponent));
  if (d.numElevBands > kMaxElevationBands || d.extraWeightFactorBand0 > kMaxElevationBands)
    Fatal(log_, ExitCode::kGlacierGrids, head, "numElevBands and extraWeightFactorBand0 must be at most ",
          kMaxElevationBands, " for Volume-Area-Relation in dynamic glacier modelling, not ", d.numElevBands, " and ",
          d.extraWeightFactorBand0);
  // From here on come output names and write codes. The three grid files named here are also the
  // ones ProvideDynamicGlacier reads when read_grids is 1.
  ReadValue(f, d.firn_stack.file, "name of the firn stack for " + m, kMaxPath);
  ReadValue(f, d.firn_stack.writecode, "write code for the firn stack in " + m);
  ReadTwoValues(f, d.firn_stat.file, d.firn_stat.statcode, "name of the firn-statistic-file for " + m);
  ReadValue(f, d.mass_balance.file, "name of the glacier mass balance grid for " + m, kMaxPath);
  ReadValue(f, d.mass_balance.writecode, "write code for glacier mass balance grid in " + m);
  ReadValue(f, d.old_mass_balance.file, "name of the glacier mass balance grid (old reference) for " + m, kMaxPath);
  ReadValue(f, d.old_mass_balance.writecode, "write code for glacier mass balance grid (old reference) in " + m);
  ReadTwoValues(f, d.balance_stat.file, d.balance_stat.statcode,
                "name of the glacier mass balance statistics file (1) for " + m);
  ReadTwoValues(f, d.balance_glacier_stat.file, d.balance_glacier_stat.statcode,
                "name of the glacier mass balance statistics file (2) for " + m);
  // This line of the control file is expected only when the debris grid exists. SetUpGlacier must
  // therefore look up the grid before this section is read.
  if (glacier_->debris) {
    const std::string label = "global debris scaling factor (requirede when using a debris_on_glaciers grid) " + m;
    ReadValue(f, glacier_->params.debris_scale, label);
    RefuseUnlessFinite(label, glacier_->params.debris_scale, false);
  }
}

// Fills the three statistics that GlacierDynamics::FeedCell uses through their pointers without a
// null test, so it has to run before the first cell is fed.
void schneemodellklasse::CreateDynamicStatistics() {
  const GlacierDynamics::Settings& d = dynamic_->settings;
  auto make = [&](GlacierDynamics::Stat which, const SnowOutputStatistic& st, int decimals, const char* title) {
    dynamic_->stats[which] =
        &Grids().AddStatistic(statistics_, subbasins_.table, subbasins_.count, st.file, st.statcode, decimals, title);
  };
  make(GlacierDynamics::kFirnWE, d.firn_stat, 4, "WE_in_firn_[mm_per_subbasin]");
  make(GlacierDynamics::kBalance, d.balance_stat, 5, "glacier_mass_balance_[mm_per_subbasin]");
  make(GlacierDynamics::kBalanceGlacier, d.balance_glacier_stat, 5, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]");
}

// Gets the firn stack and the two mass-balance grids from files or from ColdStart, hands them to
// the grid pool and then starts the glacier records. The statistics and the melt part refer to the
// pool's grids from then on.
void schneemodellklasse::ProvideDynamicGlacier(std::vector<ProvidedGrid>& written) {
  GlacierDynamics::Settings& d = dynamic_->settings;
  // A full pool stops here, before any file is read.
  const ProvideRule rule = OwnGridRule(nullptr);
  Grids().FreeSlot(rule);
  std::unique_ptr<GridMatrix> firn_total = matrix(run_.geometry.nrows, run_.geometry.ncols);
  GridMatrix& total = *firn_total;
  std::unique_ptr<GridMatrix> balance, old_balance;
  if (d.read_grids == 1) {
    // On a warm start the number of layers comes from the stack file and replaces the firn_levels
    // of the control file.
    d.firn_levels = ReadStackFile(d.firn_stack.file, dynamic_->firn_stack);
    Grids().RefuseUnusableStateCells(*dynamic_->firn_stack, d.firn_stack.file);
    // Layer 0 holds the sum of the column, so the firn total is a copy of it. Every later change
    // of the stack has to keep the two equal.
    for (int i = 1; i <= run_.geometry.nrows; ++i)
      for (int j = 1; j <= run_.geometry.ncols; ++j) total[i][j] = dynamic_->firn_stack->at(i, j, 0);
    ReadGridFile(d.mass_balance.file, balance, 1, true, true, 0);
    ReadGridFile(d.old_mass_balance.file, old_balance, 1, true, true, 0);
    Grids().RefuseUnusableStateCells(*balance, d.mass_balance.file);
    Grids().RefuseUnusableStateCells(*old_balance, d.old_mass_balance.file);
    for (int i = 1; i <= run_.geometry.nrows; ++i)
      for (int j = 1; j <= run_.geometry.ncols; ++j) {
        double& a = (*balance)[i][j];
        double& b = (*old_balance)[i][j];
        // Where just one of the two grids has a value, the other takes it over. Their difference
        // is then 0, and the cell adds nothing to the volume at the next evaluation: nodata beside
        // 120 becomes 120 and 120.
        if (a == run_.geometry.nodata && b != run_.geometry.nodata) a = b;
        if (b == run_.geometry.nodata && a != run_.geometry.nodata) b = a;
      }
  } else {
    balance = matrix(run_.geometry.nrows, run_.geometry.ncols);
    old_balance = matrix(run_.geometry.nrows, run_.geometry.ncols);
    dynamic_->ColdStart(parts_, total, *balance, *old_balance);
  }
  // The three grids are moved into the pool here. After this point the code works with the
  // returned pointers and no longer with total, balance or old_balance.
  const ProvidedGrid stack =
      Grids().ProvideStack(GridOutput{"firn_WE_stack", d.firn_stack.file, d.firn_stack.writecode},
                           std::move(firn_total), *dynamic_->firn_stack, rule);
  const ProvidedGrid mass_balance = Grids().Provide(
      GridOutput{"GlacierMassBalance", d.mass_balance.file, d.mass_balance.writecode}, std::move(balance), rule);
  const ProvidedGrid old_mass_balance =
      Grids().Provide(GridOutput{"OldGlacierMassBalance", d.old_mass_balance.file, d.old_mass_balance.writecode},
                      std::move(old_balance), rule);
  // These pointers must be set before StartGlaciers runs, because the glacier list and the search
  // for changeable cells read firn_total.
  dynamic_->firn_total = stack.grid;
  dynamic_->mass_balance = mass_balance.grid;
  dynamic_->old_mass_balance = old_mass_balance.grid;
  written.insert(written.end(), {stack, mass_balance, old_mass_balance});

  dynamic_->StartGlaciers(parts_);
}

// Gives each glacier cell L equal firn layers that grow linearly with its height above firn_base.
// With an elevation of 3200, a firn_base of 3000 and a deltafirnper100m of 2, each layer gets 200
// * 2 = 400, and 7 layers make a total of 2800.
void GlacierDynamics::ColdStart(const SnowPartContext& ctx, GridMatrix& total, GridMatrix& balance,
                                GridMatrix& old_balance) {
  const Settings& d = settings;
  const int L = d.firn_levels;
  firn_stack = std::make_unique<GridStack>(ctx.nrows, ctx.ncols, L);
  for (int i = 1; i <= ctx.nrows; ++i)
    for (int j = 1; j <= ctx.ncols; ++j) {
      // The column has L + 1 entries: index 0 is the total and 1 to L are the layers.
      double* layers = firn_stack->cell(i, j);
      // Every cell of the rectangle: the subbasin grid may hold the zone area's spans only.
      const bool inside = ctx.subbasins->At(i, j) > ctx.nodata;
      if (inside && fraction->At(i, j) > 0) {
        // Cells below firn_base get 0 and not a negative amount. A total of 0 marks them as free
        // of firn, so the glacier changes there first.
        const double layer = std::max(0.0, ((*ctx.elevation)[i][j] - d.firn_base) * d.deltafirnper100m);
        // The product is tested because the total can overflow even when a single layer is still
        // finite.
        if (!std::isfinite(layer * L))
          Fatal(*ctx.log, ExitCode::kGlacierGrids, "FATAL: \n------------- Fatal Error: -------------\n",
                "the firn of row ", i, ", column ", j, " from firn_base ", SnowNumberText(d.firn_base),
                " and deltafirnper100m ", SnowNumberText(d.deltafirnper100m),
                " is no finite number for dynamic glacier modelling ");
        for (int k = 1; k <= L; ++k) layers[k] = layer;
        layers[0] = layer * L;
      } else {
        for (int k = 0; k <= L; ++k) layers[k] = ctx.nodata;
      }
      total[i][j] = layers[0];
      // Ice-free cells of a subbasin start at 0 as well, not at nodata, so that a cell the glacier
      // later grows into has a usable balance.
      balance[i][j] = old_balance[i][j] = inside ? 0.0 : ctx.nodata;
    }
}

// Completes each record in a fixed order: the list gives the area, the area the volume, and the
// elevation range the bands, which must exist before the changeable cells are sorted into them.
void GlacierDynamics::StartGlaciers(const SnowPartContext& ctx) {
  BuildGlacierList(ctx);
  for (GlacierRecord& r : glaciers) {
    // The lower limit keeps a tiny glacier from starting with an area of practically nothing in
    // the volume-area relation.
    r.area = std::max(r.area, kMinGlacierArea);
    r.volume = GlacierVolume(r.area, r.va_coefficient, r.va_exponent);
    // The glacier at the start is the glacier of its last evaluation, and its volume is
    // the one its area gives. The mass balance since that evaluation (what the two
    // mass-balance grids of a warm start differ by) is added at the next evaluation, as
    // in a run that had not stopped: taking it off here as well would count it twice.
    r.previous_volume = std::max(r.volume, kMinGlacierVolume);
    // The area is computed back from the volume instead of being copied from r.area. An unchanged
    // volume then yields exactly this area at the next evaluation, and no cells are added or
    // removed.
    r.previous_area = GlacierArea(r.previous_volume, r.va_coefficient, r.va_exponent);
    r.BuildElevationBands();
  }
  // The code -1 stands for all glaciers, here and in SumGlacierAreas.
  CollectChangeableCells(ctx, -1);
}

// Finds the record of a code through its position in the list and returns null for a code without
// a record. The pointer points into the vector, so it must not be kept across a call of
// BuildGlacierList.
GlacierRecord* GlacierDynamics::OfCode(double code) {
  const auto it = index.find(static_cast<int>(code));
  return it == index.end() ? nullptr : &glaciers[static_cast<std::size_t>(it->second)];
}

// Makes one record for each code that has ice in a valid subbasin and sums its cells and area. A
// code without any ice at this time gets no record, and the later passes skip its cells because
// OfCode returns null.
void GlacierDynamics::BuildGlacierList(const SnowPartContext& ctx) {
  const Settings& d = settings;
  glaciers.clear();
  index.clear();
  ForEachRow(*ctx.rows, ctx.nrows, ctx.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      const double g = (*fraction)[i][j];
      if (!ctx.ValidSubbasin(i, j) || !(g > 0)) continue;
      const int c = static_cast<int>((*codes)[i][j]);
      if (!index.count(c)) {
        GlacierRecord r;
        r.code = c;
        r.cellsize = ctx.cellsize;
        r.band_count = d.numElevBands;
        r.va_coefficient = d.VAscaling;
        r.va_exponent = d.VAexponent;
        r.band0_extra_weight = d.extraWeightFactorBand0;
        // The map stores the position, not a pointer, since push_back may move the records. The
        // size before the push is the index of the new record.
        index[c] = static_cast<int>(glaciers.size());
        glaciers.push_back(r);
      }
      GlacierRecord& r = glaciers[static_cast<std::size_t>(index[c])];
      const double z = (*ctx.elevation)[i][j];
      r.cells += 1;
      // A cell counts with its glacierized fraction: a cell of 100 m has 0.01 km2, and with a
      // fraction of 0.5 it adds 0.005 km2.
      r.area += CellAreaKm2(r.cellsize) * g;
      // The first cell sets both ends of the range, whatever its firn. After it, only cells
      // without firn widen the range.
      if (r.cells == 1) {
        r.min_elevation = r.max_elevation = z;
      } else if ((*firn_total)[i][j] == 0) {
        if (z > r.max_elevation)
          r.max_elevation = z;
        else if (z < r.min_elevation)
          r.min_elevation = z;
      }
    }
  });
}

// Adds cells, area and elevation range to the records of one code, or of all with -1. It only
// adds, so the caller must call ResetCount first or the cells are counted twice. Cells with a code
// but a fraction of 0 count in the number of cells and in the range.
void GlacierDynamics::SumGlacierAreas(const SnowPartContext& ctx, int code, bool track_range) {
  ForEachRow(*ctx.rows, ctx.nrows, ctx.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      const double c = (*codes)[i][j];
      if (!ctx.ValidSubbasin(i, j) || c < 0) continue;
      GlacierRecord* r = OfCode(c);
      if (!r || (code != -1 && r->code != code)) continue;
      const double z = (*ctx.elevation)[i][j];
      r->cells += 1;
      r->area += CellAreaKm2(r->cellsize) * (*fraction)[i][j];
      if (r->cells == 1) {
        r->min_elevation = r->max_elevation = z;
      } else if (track_range) {
        // The else is enough because the first cell has set both ends: no elevation can lie above
        // the maximum and below the minimum at once.
        if (z > r->max_elevation)
          r->max_elevation = z;
        else if (z < r->min_elevation)
          r->min_elevation = z;
      }
    }
  });
}

// Sorts into the elevation bands the cells whose fraction may change: those partly covered and
// those at the border of the glacier. Cells without firn are taken first, so a glacier changes in
// its firn-free part as long as it has such cells there.
void GlacierDynamics::CollectChangeableCells(const SnowPartContext& ctx, int code) {
  for (GlacierRecord& r : glaciers)
    if (code == -1 || r.code == code) r.ClearBands();
  GridMatrix& fractions = *fraction;
  GridMatrix& code_grid = *codes;
  // with_firn: cells holding firn count too (the second pass, for glaciers that found none).
  auto scan = [&](bool with_firn, const GlacierRecord* only) {
    ForEachRow(*ctx.rows, ctx.nrows, ctx.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) {
        const double d = code_grid[i][j];
        if (!ctx.ValidSubbasin(i, j) || !(d > 0)) continue;
        // In the first pass a cell with firn is left out. The second pass runs only for glaciers
        // that found no cell this way.
        if (!with_firn && (*firn_total)[i][j] > 0) continue;
        GlacierRecord* r = OfCode(d);
        // The test for only keeps the second pass to the one glacier it was started for; otherwise
        // cells of the other glaciers would enter their bands twice.
        if (!r || (code != -1 && r->code != code) || (only && r != only)) continue;
        // (A neighbour may lie beyond the zone area's spans, which the grid may not hold.)
        const bool border = (i > 1 && code_grid.At(i - 1, j) != d) || (j > 1 && code_grid.At(i, j - 1) != d) ||
                            (i < ctx.nrows && code_grid.At(i + 1, j) != d) ||
                            (j < ctx.ncols && code_grid.At(i, j + 1) != d);
        const double f = fractions[i][j];
        // A fully covered cell inside the glacier is left alone, while one at the border may lose
        // ice. The band gets the addresses of the two grid entries, not their values, so both
        // grids must stay in place while the bands are in use.
        if ((f >= 0 && f < 1) || border) r->AddCellToBand(&fractions[i][j], &code_grid[i][j], (*ctx.elevation)[i][j]);
      }
    });
  };
  scan(false, nullptr);
  for (GlacierRecord& r : glaciers)
    if ((code == -1 || r.code == code) && r.changeable == 0) scan(true, &r);
}

// Looks for ice-free cells beside full cells of the glacier and gives them its code. Up to four
// passes run, each taking what the one before did not, and the search ends with the first pass
// that finds a cell.
void GlacierDynamics::CollectGrowthCells(const SnowPartContext& ctx, int code) {
  GlacierRecord* r = OfCode(code);
  if (!r) return;
  r->ClearBands();
  GridMatrix& fractions = *fraction;
  GridMatrix& code_grid = *codes;
  const int L = firn_stack->nlayers();
  // Passes 1 and 3 take cells outside any glacier next to cells practically without firn. Passes 2
  // and 4 drop both conditions. Passes 3 and 4 repeat this with a wider choice of fractions.
  for (int pass = 1; pass <= 4 && r->changeable == 0; ++pass) {
    const bool without_firn = pass == 1 || pass == 3;
    const bool outside_only = pass == 1 || pass == 3;
    ForEachRow(*ctx.rows, ctx.nrows, ctx.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) {
        if (!ctx.ValidSubbasin(i, j)) continue;
        const double f = fractions[i][j];
        // From pass 3 on a negative fraction qualifies too, such as a negative nodata value, so
        // the glacier can spread beyond the cells that had a fraction of 0.
        const bool candidate = pass <= 2 ? f == 0 : f <= 0;
        // A negative code means the cell belongs to no glacier. Passes 2 and 4 do without this
        // test and may take an ice-free cell that bears another code.
        if (!candidate || (outside_only && !(code_grid[i][j] < 0))) continue;
        // Neighbours above, right, below, left: in the same subbasin, full glacier of this code.
        const int di[4] = {-1, 0, 1, 0}, dj[4] = {0, 1, 0, -1};
        for (int n = 0; n < 4; ++n) {
          const int a = i + di[n], b = j + dj[n];
          if (a < 1 || a > ctx.nrows || b < 1 || b > ctx.ncols) continue;
          // (The neighbour may lie beyond the zone area's spans, which the grids may not hold.)
          if (ctx.subbasins->At(a, b) != (*ctx.subbasins)[i][j] || fractions.At(a, b) != 1 ||
              code_grid.At(a, b) != code)
            continue;
          if (without_firn && !((*firn_total)[a][b] < 1e-4)) continue;
          // The new cell starts without firn in passes 1 and 3. In passes 2 and 4 it takes the
          // neighbour's total in equal layers: 2100 over 7 layers gives 300 each.
          double* layers = firn_stack->cell(i, j);
          const double firn = outside_only ? 0.0 : (*firn_total)[a][b];
          // The cell joins with a fraction of 0, not the 1 required of a neighbour, so one pass
          // reaches only cells directly beside the present full glacier.
          fractions[i][j] = 0;
          code_grid[i][j] = code;
          (*firn_total)[i][j] = firn;
          layers[0] = firn;
          for (int k = 1; k <= L; ++k) layers[k] = firn / L;
          r->AddCellToBand(&fractions[i][j], &code_grid[i][j], (*ctx.elevation)[i][j]);
          // One suitable neighbour is enough. Without the break, a cell with two of them would
          // enter the bands twice.
          break;
        }
      }
    });
  }
}

// Brings each glacier from the volume of its last evaluation to the present one, takes the area
// from the volume-area relation, and then changes cell fractions until the area is reached.
// Evaluate must call it before it sets the old mass balance to the new one, because the difference
// of the two grids drives the volume.
void GlacierDynamics::Glacierbalance(const SnowPartContext& ctx) {
  for (GlacierRecord& r : glaciers) {
    r.ResetCount();
    r.volume = r.previous_volume;
  }
  // The recounts follow the elevation of every cell: the bands then span the glacier
  // from its lowest to its highest cell, not the elevation of its first cell alone.
  SumGlacierAreas(ctx, -1, true);
  for (GlacierRecord& r : glaciers)
    if (r.min_elevation == 10000) {
      r.ResetCount();
      SumGlacierAreas(ctx, r.code, true);
    }
  // The bands need the recounted elevation range, and the changeable cells need the bands, so this
  // order is fixed.
  for (GlacierRecord& r : glaciers) r.BuildElevationBands();
  CollectChangeableCells(ctx, -1);
  ForEachRow(*ctx.rows, ctx.nrows, ctx.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      const double g = (*fraction)[i][j], c = (*codes)[i][j];
      if (!ctx.ValidSubbasin(i, j) || !(g >= 0) || c < 0) continue;
      // The balance since the last evaluation becomes a volume in m times km2. A cell of 100 m
      // that is fully covered and lost 850 mm gives -850 / 0.85 / 1000 * 0.01 = -0.01, which is
      // 10,000 m3 of ice.
      if (GlacierRecord* r = OfCode(c))
        r->volume +=
            ((*mass_balance)[i][j] - (*old_mass_balance)[i][j]) / kIceDensity * g / 1000.0 * CellAreaKm2(r->cellsize);
    }
  });
  LogEntry(*ctx.log, "DEBUG: Glacierbalance\n");
  for (std::size_t l = 0; l < glaciers.size(); ++l) {
    GlacierRecord& r = glaciers[l];
    // The volume stays above 0, so the power in the volume-area relation has a valid base, and a
    // glacier that has nearly vanished keeps its record.
    r.volume = std::max(r.volume, kMinGlacierVolume);
    const double target = GlacierArea(r.volume, r.va_coefficient, r.va_exponent);
    r.area = target;
    r.remainder = 0;
    bool gave_up = false;
    // The change of area as a number of whole cells, above 0 for growth and below 0 for retreat.
    // From 2.00 to 1.95 km2 with cells of 100 m it is 1e6 * -0.05 / 10000 = -5.
    double o = 1e6 * (r.area - r.previous_area) / (r.cellsize * r.cellsize);
    r.cells_to_add = o;
    r.FractionPerIteration(o);
    LogEntry(*ctx.log, "DEBUG: ", "Glacier:\t", static_cast<long>(l), "\n", "Old Volume:\t", r.previous_volume, "\n",
             "New Volume:\t", r.volume, "\n", "Old Area:\t", r.previous_area, "\n", "New Area:\t", r.area, "\n");
    // Each round spreads the remaining cells over the bands. If some are left over, the glacier is
    // recounted and its changeable cells are collected anew, until the rest is at most 1e-5 of a
    // cell.
    for (int m = 0; std::fabs(o) > 1e-5; ++m) {
      const long K = r.CountChangeable(o);
      if (!r.bands.empty() && K > 0) {
        const double b = r.FractionPerIteration(o);
        LogEntry(*ctx.log, "DEBUG: ", "number of cells to add: \t", o, "\n", "number of changeable cells: \t", K, "\n",
                 "fraction of cells to add per iteration: \t", b);
        int failures = 0;
        // Returns the number of cells that could not be placed in this sweep; the next round goes
        // on with that rest.
        o = r.SpreadOverBands(b, &failures);
        for (int k = 0; k < failures; ++k)
          std::cerr << "error: could not remove or add the required number of cells for the glacier" << std::endl;
        if (std::fabs(o) <= 1e-5) break;
      }
      // The count starts from zero before the growth cells get their code, so SumGlacierAreas
      // finds them and the new bands reach to their elevation. CollectChangeableCells then fills
      // these bands.
      r.ResetCount();
      if (o > 0) {
        LogEntry(*ctx.log, "DEBUG: ", "growing the glacier...");
        CollectGrowthCells(ctx, r.code);
      } else {
        // Retreat needs no new cells: the recollection below finds the border again after the last
        // sweep has changed the fractions.
        LogEntry(*ctx.log, "DEBUG: ", "shrinking the glacier...");
      }
      SumGlacierAreas(ctx, r.code, true);
      r.BuildElevationBands();
      CollectChangeableCells(ctx, r.code);
      // Ends the search in the round with m = 30, so a glacier that cannot reach its area does not
      // keep the loop running forever.
      if (m + 1 > 30) {
        LogEntry(*ctx.log,
                 "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
                 "add glacier areas for glacier",
                 static_cast<long>(l), "\n-----------------------------\n");
        gave_up = true;
        break;
      }
    }
    LogEntry(*ctx.log, "DEBUG: ", "---------------------------------\n\n");
    // The recounts of the iteration leave the area counted before its last sweep in the
    // record. The glacier now has the area of its volume; when the iteration gave up, the
    // area its cells really have, from which the next evaluation starts.
    if (gave_up) {
      r.ResetCount();
      SumGlacierAreas(ctx, r.code, true);
    } else {
      r.area = target;
    }
    // These two values are the starting point of the next evaluation.
    r.previous_area = r.area;
    r.previous_volume = r.volume;
  }
}

// True on the evaluation day once the step's end lies past midnight. With a time_interval of 60
// and a min_to_int_end of 0, hour 23 gives 24.0 and does not qualify, while hour 24 gives 25.0 and
// does.
bool GlacierDynamics::IsEvaluationStep(const SnowPartContext& ctx, const StepDate& date) const {
  const Settings& d = settings;
  return date.day == d.GMBEvalDay && date.month == d.GMBEvalMonth &&
         static_cast<double>(date.hour) + (ctx.time_interval + ctx.min_to_int_end / 60.0) / 60.0 > 24.001;
}

// The yearly change of the glaciers: the snow goes to the firn, the areas follow the volume, and
// the reference for the next balance is set. The steps depend on each other and must stay in this
// order.
void GlacierDynamics::Evaluate(const SnowPartContext& ctx, GlacierMelt& melt, GridMatrix& total, GridMatrix& solid,
                               GridMatrix& liquid) {
  const GridMatrix& zone = *ctx.zone;
  const int L = firn_stack->nlayers();
  for (int i = 1; i <= ctx.nrows; ++i)
    for (int j = 1; j <= ctx.ncols; ++j) {
      if (zone[i][j] == ctx.nodata || !((*fraction)[i][j] > 0)) continue;
      double* layers = firn_stack->cell(i, j);
      // The cell's snow is handed to the firn column, and the snow storages are emptied right
      // after, or the same water would be held twice.
      ShiftFirnColumn(layers, L, total[i][j]);
      (*firn_total)[i][j] = layers[0];
      total[i][j] = solid[i][j] = liquid[i][j] = 0;
    }
  // Comes after the shift of the firn, because the firn decides which cells may change first.
  Glacierbalance(ctx);
  LogEntry(*ctx.log, "DEBUG: glaciers changed, updating glaicerlist now...");
  // The fractions have changed, so the shares the reservoirs divide by must be summed again before
  // the next melt.
  melt.RecountShares(ctx);
  for (int i = 1; i <= ctx.nrows; ++i) {
    const RowSpan held = ctx.subbasins->HeldSpan(i);  // beyond it the grid is nodata: no subbasin
    for (int j = std::max(held.first, 1); j <= std::min(held.last, ctx.ncols); ++j) {
      if (!ctx.ValidSubbasin(i, j)) continue;
      // On ice the balance keeps accumulating and only its reference moves up, so the next
      // evaluation sees the change from now on. Ice-free cells go back to 0 in both grids, and a
      // cell the glacier takes later starts without an old balance.
      if (fraction->At(i, j) > 0)
        (*old_mass_balance)[i][j] = (*mass_balance)[i][j];
      else
        (*old_mass_balance)[i][j] = (*mass_balance)[i][j] = 0;
    }
  }
}

// Adds the step's input, less any snow evaporation, to the accumulated balance of a glacier cell
// and passes the firn and the balance to the statistics. A null snow_evaporation means none is
// taken off.
void GlacierDynamics::FeedCell(int i, int j, int z, double g, double input, const double* snow_evaporation) {
  if (g > 0) {
    double& balance = (*mass_balance)[i][j];
    balance += input;
    if (snow_evaporation) balance -= *snow_evaporation;
    stats[kFirnWE]->AddCellValue(i, j, z, (*firn_total)[i][j], g);
    stats[kFirnWE]->AddCellValue(i, j, z, 0.0, 1.0 - g);
    // The ice-free part counts as 0 with its own weight, while kBalanceGlacier gets the glacier
    // part alone. A balance of 200 on a fraction of 0.25 is 50 over the cell in the first and 200
    // in the second.
    stats[kBalance]->AddCellValue(i, j, z, balance, g);
    stats[kBalance]->AddCellValue(i, j, z, 0.0, 1.0 - g);
    stats[kBalanceGlacier]->AddCellValue(i, j, z, balance, g);
  } else {
    stats[kFirnWE]->AddCellValue(i, j, z, 0.0, 1.0);
    stats[kBalance]->AddCellValue(i, j, z, 0.0, 1.0);
  }
}
