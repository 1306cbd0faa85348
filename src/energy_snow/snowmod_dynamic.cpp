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

void schneemodellklasse::CheckGlacierCodes() {
  const GridMatrix& g = *glacier_->grid;
  const GridMatrix& codes = *dynamic_->codes;
  bool any_glacier = false, any_code = false;
  for (int i = 1; i <= run_.geometry.nrows; ++i) {
    const RowSpan s = (*run_.row_range)[static_cast<std::size_t>(i)];
    for (int j = std::max(s.first, 1); j <= std::min(s.last, run_.geometry.ncols); ++j) {
      if (g[i][j] > 0) {
        any_glacier = true;
        if (!(codes[i][j] > run_.geometry.nodata))
          Fatal(log_, 80,
                "FATAL: \n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid having no "
                "valid value in \n",
                "GlacierCodes", " (must be an integer ID for each separate glacier) at row ", i, " and col ", j);
      }
      if (ValidSubbasin(i, j) && codes[i][j] > 0) any_code = true;
    }
  }
  if (!any_glacier)
    Fatal(log_, 80,
          "FATAL: \n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid (all "
          "nodata or equal to 0)!");
  if (!any_code) {
    const int slot = GridExists("GlacierCodes");
    Fatal(log_, 80, "FATAL: \n----------- Fatal Error: ----------\nThe ", "GlacierCodes", " grid (",
          (*run_.pool)[slot].file_name, ")contains nodata values only. \n",
          "Dynamic glacier modelleing will not be possible without \n", "distinct glacier codes for each glacier");
  }
}

void schneemodellklasse::ReadDynamicGlacierSection() {
  ControlFile& f = control_file_;
  GlacierDynamics::Settings& d = dynamic_->settings;
  const std::string& m = module_name_;
  ReadTwoValues(f, d.snow_on_glacier_stat.file, d.snow_on_glacier_stat.statcode,
                "name of the qSnowOnGlac-statistic-file for " + m);
  ReadValue(f, d.read_grids, "read grid parameter for glacier model " + m);
  const char* head = "FATAL: \n------------- Fatal Error: -------------\n";
  if (ScanValue(f, d.firn_levels) != 1 || ScanValue(f, d.firn_base) != 1 || ScanValue(f, d.deltafirnper100m) != 1)
    Fatal(log_, 80, head, "Could not read the three parameters firn_levels (int),\n",
          "firn_base (double), and deltafirnper100m (double)  \n", "for dynamic glacier modelling ");
  SkipLine(f);
  // The growth passes divide by the number of firn layers.
  if (d.firn_levels < 1)
    Fatal(log_, 80, head, "firn_levels must be 1 or more for dynamic glacier modelling, not ", d.firn_levels);
  if (!std::isfinite(d.firn_base) || !std::isfinite(d.deltafirnper100m))
    Fatal(log_, 80, head, "firn_base and deltafirnper100m must be finite numbers for dynamic glacier modelling, not ",
          NumberText(d.firn_base), " and ", NumberText(d.deltafirnper100m));
  if (ScanValue(f, d.GMBEvalDay) != 1 || ScanValue(f, d.GMBEvalMonth) != 1)
    Fatal(log_, 80, head, "Could not read the two parameters GMBEvalDay (int 1...31)\n",
          "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
  SkipLine(f);
  if (ScanValue(f, d.VAscaling) != 1 || ScanValue(f, d.VAexponent) != 1 || ScanValue(f, d.numElevBands) != 1 ||
      ScanValue(f, d.extraWeightFactorBand0) != 1)
    Fatal(log_, 80, head,
          "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n",
          "for Volume-Area-Relation in dynamic glacier modelling ");
  SkipLine(f);
  // The area of a volume is (V / VAscaling) ^ (1 / VAexponent). Every band is swept as
  // often as there are bands above it, band 0 once more per unit of its extra weight.
  if (!(d.VAscaling > 0) || !std::isfinite(d.VAscaling) || !(d.VAexponent != 0) || !std::isfinite(d.VAexponent))
    Fatal(log_, 80, head, "VAscaling must be a finite number above 0 and VAexponent a finite number other than 0 ",
          "for Volume-Area-Relation in dynamic glacier modelling, not ", NumberText(d.VAscaling), " and ",
          NumberText(d.VAexponent));
  if (d.numElevBands > kMaxElevationBands || d.extraWeightFactorBand0 > kMaxElevationBands)
    Fatal(log_, 80, head, "numElevBands and extraWeightFactorBand0 must be at most ", kMaxElevationBands,
          " for Volume-Area-Relation in dynamic glacier modelling, not ", d.numElevBands, " and ",
          d.extraWeightFactorBand0);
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
  if (glacier_->debris) {
    const std::string label = "global debris scaling factor (requirede when using a debris_on_glaciers grid) " + m;
    ReadValue(f, glacier_->params.debris_scale, label);
    RefuseUnlessFinite(label, glacier_->params.debris_scale, false);
  }
}

void schneemodellklasse::CreateDynamicStatistics() {
  const GlacierDynamics::Settings& d = dynamic_->settings;
  auto make = [&](GlacierDynamics::Stat which, const SnowOutputStatistic& st, int decimals, const char* title) {
    dynamic_->stats[which] =
        &AddStatistic(statistics_, subbasins_.table, subbasins_.count, st.file, st.statcode, decimals, title);
  };
  make(GlacierDynamics::kFirnWE, d.firn_stat, 4, "WE_in_firn_[mm_per_subbasin]");
  make(GlacierDynamics::kBalance, d.balance_stat, 5, "glacier_mass_balance_[mm_per_subbasin]");
  make(GlacierDynamics::kBalanceGlacier, d.balance_glacier_stat, 5, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]");
}

void schneemodellklasse::ProvideDynamicGlacier(std::vector<ProvidedGrid>& written) {
  GlacierDynamics::Settings& d = dynamic_->settings;
  const GridMatrix& elevation = *inputs_.elevation;
  // A full pool stops here, before any file is read.
  const ProvideRule rule = OwnGridRule(nullptr);
  TakeFreeSlot(rule.no_slot_text, rule.no_slot_tail);
  std::unique_ptr<GridMatrix> firn_total = matrix(run_.geometry.nrows, run_.geometry.ncols);
  GridMatrix& total = *firn_total;
  std::unique_ptr<GridMatrix> balance, old_balance;
  if (d.read_grids == 1) {
    d.firn_levels = ReadStackFile(d.firn_stack.file, dynamic_->firn_stack);
    RefuseUnusableStateCells(*dynamic_->firn_stack, d.firn_stack.file);
    for (int i = 1; i <= run_.geometry.nrows; ++i)
      for (int j = 1; j <= run_.geometry.ncols; ++j) total[i][j] = dynamic_->firn_stack->at(i, j, 0);
    ReadGridFile(d.mass_balance.file, balance, 1, true, true, 0);
    ReadGridFile(d.old_mass_balance.file, old_balance, 1, true, true, 0);
    RefuseUnusableStateCells(*balance, d.mass_balance.file);
    RefuseUnusableStateCells(*old_balance, d.old_mass_balance.file);
    for (int i = 1; i <= run_.geometry.nrows; ++i)
      for (int j = 1; j <= run_.geometry.ncols; ++j) {
        double& a = (*balance)[i][j];
        double& b = (*old_balance)[i][j];
        if (a == run_.geometry.nodata && b != run_.geometry.nodata) a = b;
        if (b == run_.geometry.nodata && a != run_.geometry.nodata) b = a;
      }
  } else {
    const int L = d.firn_levels;
    dynamic_->firn_stack = std::make_unique<GridStack>(run_.geometry.nrows, run_.geometry.ncols, L);
    balance = matrix(run_.geometry.nrows, run_.geometry.ncols);
    old_balance = matrix(run_.geometry.nrows, run_.geometry.ncols);
    for (int i = 1; i <= run_.geometry.nrows; ++i)
      for (int j = 1; j <= run_.geometry.ncols; ++j) {
        double* layers = dynamic_->firn_stack->cell(i, j);
        const bool inside = ValidSubbasin(i, j);
        if (inside && (*glacier_->grid)[i][j] > 0) {
          const double layer = std::max(0.0, (elevation[i][j] - d.firn_base) * d.deltafirnper100m);
          if (!std::isfinite(layer * L))
            Fatal(log_, 80, "FATAL: \n------------- Fatal Error: -------------\n", "the firn of row ", i, ", column ",
                  j, " from firn_base ", NumberText(d.firn_base), " and deltafirnper100m ",
                  NumberText(d.deltafirnper100m), " is no finite number for dynamic glacier modelling ");
          for (int k = 1; k <= L; ++k) layers[k] = layer;
          layers[0] = layer * L;
        } else {
          for (int k = 0; k <= L; ++k) layers[k] = run_.geometry.nodata;
        }
        total[i][j] = layers[0];
        (*balance)[i][j] = (*old_balance)[i][j] = inside ? 0.0 : run_.geometry.nodata;
      }
  }
  const ProvidedGrid stack = ProvideStack(GridOutput{"firn_WE_stack", d.firn_stack.file, d.firn_stack.writecode},
                                          std::move(firn_total), *dynamic_->firn_stack, rule);
  const ProvidedGrid mass_balance =
      Provide(GridOutput{"GlacierMassBalance", d.mass_balance.file, d.mass_balance.writecode}, std::move(balance), rule);
  const ProvidedGrid old_mass_balance = Provide(
      GridOutput{"OldGlacierMassBalance", d.old_mass_balance.file, d.old_mass_balance.writecode},
      std::move(old_balance), rule);
  dynamic_->firn_total = stack.grid;
  dynamic_->mass_balance = mass_balance.grid;
  dynamic_->old_mass_balance = old_mass_balance.grid;
  written.insert(written.end(), {stack, mass_balance, old_mass_balance});

  BuildGlacierList();
  for (GlacierRecord& r : dynamic_->glaciers) {
    r.area = std::max(r.area, kMinGlacierArea);
    r.volume = GlacierVolume(r.area, r.va_coefficient, r.va_exponent);
    // The glacier at the start is the glacier of its last evaluation, and its volume is
    // the one its area gives. The mass balance since that evaluation (what the two
    // mass-balance grids of a warm start differ by) is added at the next evaluation, as
    // in a run that had not stopped: taking it off here as well would count it twice.
    r.previous_volume = std::max(r.volume, kMinGlacierVolume);
    r.previous_area = GlacierArea(r.previous_volume, r.va_coefficient, r.va_exponent);
    r.BuildElevationBands();
  }
  CollectChangeableCells(-1);
}

GlacierRecord* GlacierDynamics::OfCode(double code) {
  const auto it = index.find(static_cast<int>(code));
  return it == index.end() ? nullptr : &glaciers[static_cast<std::size_t>(it->second)];
}

void schneemodellklasse::BuildGlacierList() {
  const GlacierDynamics::Settings& d = dynamic_->settings;
  dynamic_->glaciers.clear();
  dynamic_->index.clear();
  ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      const double g = (*glacier_->grid)[i][j];
      if (!ValidSubbasin(i, j) || !(g > 0)) continue;
      const int c = static_cast<int>((*dynamic_->codes)[i][j]);
      if (!dynamic_->index.count(c)) {
        GlacierRecord r;
        r.code = c;
        r.cellsize = run_.geometry.cellsize;
        r.band_count = d.numElevBands;
        r.va_coefficient = d.VAscaling;
        r.va_exponent = d.VAexponent;
        r.band0_extra_weight = d.extraWeightFactorBand0;
        dynamic_->index[c] = static_cast<int>(dynamic_->glaciers.size());
        dynamic_->glaciers.push_back(r);
      }
      GlacierRecord& r = dynamic_->glaciers[static_cast<std::size_t>(dynamic_->index[c])];
      const double z = (*inputs_.elevation)[i][j];
      r.cells += 1;
      r.area += CellAreaKm2(r.cellsize) * g;
      if (r.cells == 1) {
        r.min_elevation = r.max_elevation = z;
      } else if ((*dynamic_->firn_total)[i][j] == 0) {
        if (z > r.max_elevation)
          r.max_elevation = z;
        else if (z < r.min_elevation)
          r.min_elevation = z;
      }
    }
  });
}

void schneemodellklasse::SumGlacierAreas(int code, bool track_range) {
  ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      const double c = (*dynamic_->codes)[i][j];
      if (!ValidSubbasin(i, j) || c < 0) continue;
      GlacierRecord* r = dynamic_->OfCode(c);
      if (!r || (code != -1 && r->code != code)) continue;
      const double z = (*inputs_.elevation)[i][j];
      r->cells += 1;
      r->area += CellAreaKm2(r->cellsize) * (*glacier_->grid)[i][j];
      if (r->cells == 1) {
        r->min_elevation = r->max_elevation = z;
      } else if (track_range) {
        if (z > r->max_elevation)
          r->max_elevation = z;
        else if (z < r->min_elevation)
          r->min_elevation = z;
      }
    }
  });
}

void schneemodellklasse::CollectChangeableCells(int code) {
  for (GlacierRecord& r : dynamic_->glaciers)
    if (code == -1 || r.code == code) r.ClearBands();
  GridMatrix& fraction = *glacier_->grid;
  GridMatrix& codes = *dynamic_->codes;
  // with_firn: cells holding firn count too (the second pass, for glaciers that found none).
  auto scan = [&](bool with_firn, const GlacierRecord* only) {
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) {
        const double d = codes[i][j];
        if (!ValidSubbasin(i, j) || !(d > 0)) continue;
        if (!with_firn && (*dynamic_->firn_total)[i][j] > 0) continue;
        GlacierRecord* r = dynamic_->OfCode(d);
        if (!r || (code != -1 && r->code != code) || (only && r != only)) continue;
        const bool border = (i > 1 && codes[i - 1][j] != d) || (j > 1 && codes[i][j - 1] != d) ||
                            (i < run_.geometry.nrows && codes[i + 1][j] != d) || (j < run_.geometry.ncols && codes[i][j + 1] != d);
        const double f = fraction[i][j];
        if ((f >= 0 && f < 1) || border) r->AddCellToBand(&fraction[i][j], &codes[i][j], (*inputs_.elevation)[i][j]);
      }
    });
  };
  scan(false, nullptr);
  for (GlacierRecord& r : dynamic_->glaciers)
    if ((code == -1 || r.code == code) && r.changeable == 0) scan(true, &r);
}

void schneemodellklasse::CollectGrowthCells(int code) {
  GlacierRecord* r = dynamic_->OfCode(code);
  if (!r) return;
  r->ClearBands();
  GridMatrix& fraction = *glacier_->grid;
  GridMatrix& codes = *dynamic_->codes;
  const int L = dynamic_->firn_stack->nlayers();
  for (int pass = 1; pass <= 4 && r->changeable == 0; ++pass) {
    const bool without_firn = pass == 1 || pass == 3;
    const bool outside_only = pass == 1 || pass == 3;
    ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
      for (int j = first; j <= last; ++j) {
        if (!ValidSubbasin(i, j)) continue;
        const double f = fraction[i][j];
        const bool candidate = pass <= 2 ? f == 0 : f <= 0;
        if (!candidate || (outside_only && !(codes[i][j] < 0))) continue;
        // Neighbours above, right, below, left: in the same subbasin, full glacier of this code.
        const int di[4] = {-1, 0, 1, 0}, dj[4] = {0, 1, 0, -1};
        for (int n = 0; n < 4; ++n) {
          const int a = i + di[n], b = j + dj[n];
          if (a < 1 || a > run_.geometry.nrows || b < 1 || b > run_.geometry.ncols) continue;
          if ((*subbasins_.grid)[a][b] != (*subbasins_.grid)[i][j] || fraction[a][b] != 1 || codes[a][b] != code)
            continue;
          if (without_firn && !((*dynamic_->firn_total)[a][b] < 1e-4)) continue;
          double* layers = dynamic_->firn_stack->cell(i, j);
          const double firn = outside_only ? 0.0 : (*dynamic_->firn_total)[a][b];
          fraction[i][j] = 0;
          codes[i][j] = code;
          (*dynamic_->firn_total)[i][j] = firn;
          layers[0] = firn;
          for (int k = 1; k <= L; ++k) layers[k] = firn / L;
          r->AddCellToBand(&fraction[i][j], &codes[i][j], (*inputs_.elevation)[i][j]);
          break;
        }
      }
    });
  }
}

void schneemodellklasse::Glacierbalance() {
  for (GlacierRecord& r : dynamic_->glaciers) {
    r.ResetCount();
    r.volume = r.previous_volume;
  }
  // The recounts follow the elevation of every cell: the bands then span the glacier
  // from its lowest to its highest cell, not the elevation of its first cell alone.
  SumGlacierAreas(-1, true);
  for (GlacierRecord& r : dynamic_->glaciers)
    if (r.min_elevation == 10000) {
      r.ResetCount();
      SumGlacierAreas(r.code, true);
    }
  for (GlacierRecord& r : dynamic_->glaciers) r.BuildElevationBands();
  CollectChangeableCells(-1);
  ForEachRow(*run_.row_range, run_.geometry.nrows, run_.geometry.ncols, [&](int i, int first, int last) {
    for (int j = first; j <= last; ++j) {
      const double g = (*glacier_->grid)[i][j], c = (*dynamic_->codes)[i][j];
      if (!ValidSubbasin(i, j) || !(g >= 0) || c < 0) continue;
      if (GlacierRecord* r = dynamic_->OfCode(c))
        r->volume += ((*dynamic_->mass_balance)[i][j] - (*dynamic_->old_mass_balance)[i][j]) / kIceDensity * g /
                     1000.0 * CellAreaKm2(r->cellsize);
    }
  });
  LogEntry(log_, "DEBUG: Glacierbalance\n");
  for (std::size_t l = 0; l < dynamic_->glaciers.size(); ++l) {
    GlacierRecord& r = dynamic_->glaciers[l];
    r.volume = std::max(r.volume, kMinGlacierVolume);
    const double target = GlacierArea(r.volume, r.va_coefficient, r.va_exponent);
    r.area = target;
    r.remainder = 0;
    bool gave_up = false;
    double o = 1e6 * (r.area - r.previous_area) / (r.cellsize * r.cellsize);
    r.cells_to_add = o;
    r.FractionPerIteration(o);
    LogEntry(log_, "DEBUG: ", "Glacier:\t", static_cast<long>(l), "\n", "Old Volume:\t", r.previous_volume, "\n",
             "New Volume:\t", r.volume, "\n", "Old Area:\t", r.previous_area, "\n", "New Area:\t", r.area, "\n");
    for (int m = 0; std::fabs(o) > 1e-5; ++m) {
      const long K = r.CountChangeable(o);
      if (!r.bands.empty() && K > 0) {
        const double b = r.FractionPerIteration(o);
        LogEntry(log_, "DEBUG: ", "number of cells to add: \t", o, "\n", "number of changeable cells: \t", K, "\n",
                 "fraction of cells to add per iteration: \t", b);
        int failures = 0;
        o = r.SpreadOverBands(b, &failures);
        for (int k = 0; k < failures; ++k)
          std::cerr << "error: could not remove or add the required number of cells for the glacier" << std::endl;
        if (std::fabs(o) <= 1e-5) break;
      }
      r.ResetCount();
      if (o > 0) {
        LogEntry(log_, "DEBUG: ", "growing the glacier...");
        CollectGrowthCells(r.code);
      } else {
        LogEntry(log_, "DEBUG: ", "shrinking the glacier...");
      }
      SumGlacierAreas(r.code, true);
      r.BuildElevationBands();
      CollectChangeableCells(r.code);
      if (m + 1 > 30) {
        LogEntry(log_,
                 "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
                 "add glacier areas for glacier",
                 static_cast<long>(l), "\n-----------------------------\n");
        gave_up = true;
        break;
      }
    }
    LogEntry(log_, "DEBUG: ", "---------------------------------\n\n");
    // The recounts of the iteration leave the area counted before its last sweep in the
    // record. The glacier now has the area of its volume; when the iteration gave up, the
    // area its cells really have, from which the next evaluation starts.
    if (gave_up) {
      r.ResetCount();
      SumGlacierAreas(r.code, true);
    } else {
      r.area = target;
    }
    r.previous_area = r.area;
    r.previous_volume = r.volume;
  }
}

bool schneemodellklasse::IsEvaluationStep(const StepDate& date) const {
  const GlacierDynamics::Settings& d = dynamic_->settings;
  return date.day == d.GMBEvalDay && date.month == d.GMBEvalMonth &&
         static_cast<double>(date.hour) + (time_interval_ + min_to_int_end_ / 60.0) / 60.0 > 24.001;
}

void schneemodellklasse::EvaluateGlaciers() {
  const GridMatrix& zone = ZoneGrid();
  const int L = dynamic_->firn_stack->nlayers();
  for (int i = 1; i <= run_.geometry.nrows; ++i)
    for (int j = 1; j <= run_.geometry.ncols; ++j) {
      if (zone[i][j] == run_.geometry.nodata || !((*glacier_->grid)[i][j] > 0)) continue;
      double* layers = dynamic_->firn_stack->cell(i, j);
      ShiftFirnColumn(layers, L, (*total_)[i][j]);
      (*dynamic_->firn_total)[i][j] = layers[0];
      (*total_)[i][j] = (*solid_)[i][j] = (*liquid_)[i][j] = 0;
    }
  Glacierbalance();
  LogEntry(log_, "DEBUG: glaciers changed, updating glaicerlist now...");
  for (GlacierMelt::SubbasinShare& s : glacier_->share)
    if (s.has_glacier) s.glacier = s.non_glacier = 0;
  for (int i = 1; i <= run_.geometry.nrows; ++i)
    for (int j = 1; j <= run_.geometry.ncols; ++j) {
      if (zone[i][j] == run_.geometry.nodata) continue;
      const double code = (*subbasins_.grid)[i][j];
      if (!(code > run_.geometry.nodata) || code < 0 || code >= static_cast<double>(subbasins_.map.size())) continue;
      const int k = subbasins_.map[static_cast<std::size_t>(code)];
      GlacierMelt::SubbasinShare& s = glacier_->share[static_cast<std::size_t>(k)];
      if (k < 1 || !s.has_glacier) continue;
      const double g = std::clamp((*glacier_->grid)[i][j], 0.0, 1.0);
      s.glacier += g;
      s.non_glacier += 1.0 - g;
    }
  for (int i = 1; i <= run_.geometry.nrows; ++i)
    for (int j = 1; j <= run_.geometry.ncols; ++j) {
      if (!ValidSubbasin(i, j)) continue;
      if ((*glacier_->grid)[i][j] > 0)
        (*dynamic_->old_mass_balance)[i][j] = (*dynamic_->mass_balance)[i][j];
      else
        (*dynamic_->old_mass_balance)[i][j] = (*dynamic_->mass_balance)[i][j] = 0;
    }
}

void schneemodellklasse::FeedDynamicGlacier(int i, int j, int z, double g) {
  if (g > 0) {
    double& balance = (*dynamic_->mass_balance)[i][j];
    balance +=
        (*inputs_.precipitation)[i][j] - (*outflow_)[i][j] - (*glacier_->firn_melt)[i][j] - (*glacier_->ice_melt)[i][j];
    if (inputs_.snow_evaporation) balance -= (*inputs_.snow_evaporation)[i][j];
    dynamic_->stats[GlacierDynamics::kFirnWE]->AddCellValue(i, j, z, (*dynamic_->firn_total)[i][j], g);
    dynamic_->stats[GlacierDynamics::kFirnWE]->AddCellValue(i, j, z, 0.0, 1.0 - g);
    dynamic_->stats[GlacierDynamics::kBalance]->AddCellValue(i, j, z, balance, g);
    dynamic_->stats[GlacierDynamics::kBalance]->AddCellValue(i, j, z, 0.0, 1.0 - g);
    dynamic_->stats[GlacierDynamics::kBalanceGlacier]->AddCellValue(i, j, z, balance, g);
  } else {
    dynamic_->stats[GlacierDynamics::kFirnWE]->AddCellValue(i, j, z, 0.0, 1.0);
    dynamic_->stats[GlacierDynamics::kBalance]->AddCellValue(i, j, z, 0.0, 1.0);
  }
}
