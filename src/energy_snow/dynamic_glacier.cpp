/*
 * Keeps one record for each glacier code and turns the mass balance of its cells into a new
 * volume, a new area and finally new ice fractions in the grids. BuildGlacierList must run first;
 * Glacierbalance then adds the balance since the last evaluation and lets IterateGlacier spread
 * the area change over the changeable cells, sorted into elevation bands. The fraction, code and
 * firn grids are changed in place, so a glacier handled early can affect a later one. Whenever the
 * elevation range changes, the bands are rebuilt first and their cells collected afterwards.
 */
#include "energy_snow/dynamic_glacier.h"

#include <algorithm>
#include <cmath>

#include "framework/fatal.h"

namespace {
// Cell sizes are in metres and glacier areas in km2: a 100 m cell has 10000 / 1e6 = 0.01 km2.
constexpr double kSquareMetresPerKm2 = 1e6;
}

// Splits the elevation range into equal bands: 2000 to 3000 with 5 bands gives a width of 200 and
// 2000 to 2200 for band 0. The new bands are empty but changeable_cells is left as it was, so the
// cells must be collected again afterwards.
void GlacierRecord::BuildElevationBands() {
  bands.clear();
  if (band_count < 1) return;
  const double width = (maximum_elevation - minimum_elevation) / band_count;
  bands.resize(static_cast<std::size_t>(band_count));
  for (int i = 0; i < band_count; ++i) {
    glacier::ElevationBand& b = bands[static_cast<std::size_t>(i)];
    b.lower = minimum_elevation + i * width;
    b.upper = minimum_elevation + (i + 1) * width;
    b.width = width;
  }
}

// Puts the cell into the first band that takes it. Without bands the cell is dropped and not
// counted.
void GlacierRecord::AddCellToBand(std::size_t cell, double elevation) {
  const int n = static_cast<int>(bands.size());
  for (int i = 0; i < n; ++i) {
    glacier::ElevationBand& b = bands[static_cast<std::size_t>(i)];
    // A band includes its lower limit but not its upper one. The end bands also take what lies on
    // or beyond the range, because the range may come from fewer cells than are collected, and a
    // range of zero width fits no band otherwise.
    if ((b.lower <= elevation && elevation < b.upper) || (i == n - 1 && elevation >= maximum_elevation) ||
        (i == 0 && elevation <= minimum_elevation)) {
      b.cells.push_back(cell);
      // The fixed flags run parallel to the cells, so both lists must grow and be cleared
      // together.
      b.fixed.push_back(0);
      ++changeable_cells;
      return;
    }
  }
}

void GlacierRecord::EmptyBands() {
  for (glacier::ElevationBand& b : bands) {
    b.cells.clear();
    b.fixed.clear();
  }
  changeable_cells = 0;
}

// Gives the list position of a code, or -1 if it is unknown. The negated test also turns away NaN,
// and the upper limit keeps the conversion to int defined.
int GlacierList::IndexOf(double code) const {
  if (!(code >= 0) || code > 2147483647.0) return -1;
  const auto it = index_.find(static_cast<int>(code));
  return it == index_.end() ? -1 : it->second;
}

// Every cell of the row spans, row by row, column by column.
template <typename Body>
static void ForSpanCells(const GlacierGrids& g, Body&& body) {
  const RowRange& rows = *g.rows;
  for (int r = 1; r <= g.nrows && r < static_cast<int>(rows.size()); ++r) {
    // The spans are cut to the grid, and a row whose first column lies beyond its last is skipped.
    const int first = std::max(rows[static_cast<std::size_t>(r)].first, 1);
    const int last = std::min(rows[static_cast<std::size_t>(r)].last, g.ncols);
    for (int c = first; c <= last; ++c) body(r, c);
  }
}

// Rebuilds the list in two stages: one sweep creates the records and sums up areas and ranges,
// then volumes and bands follow from the finished sums.
void GlacierList::BuildGlacierList() {
  list_.clear();
  index_.clear();
  const double cell_area = g_.cell_size * g_.cell_size / kSquareMetresPerKm2;
  ForSpanCells(g_, [&](int r, int c) {
    const double f = (*g_.fraction)[r][c];
    if (!ValidSubbasin(r, c) || !(f > 0)) return;
    const int code = static_cast<int>((*g_.codes)[r][c]);
    auto it = index_.find(code);
    if (it == index_.end()) {
      GlacierRecord rec;
      rec.code = code;
      rec.cell_size = g_.cell_size;
      rec.band_count = p_.numElevBands;
      rec.va_coefficient = p_.VAscaling;
      rec.va_exponent = p_.VAexponent;
      rec.extra_weight_band0 = p_.extraWeightFactorBand0;
      list_.push_back(rec);
      it = index_.emplace(code, static_cast<int>(list_.size()) - 1).first;
    }
    // Taken only after the push_back above, which may move the records.
    GlacierRecord& gl = list_[static_cast<std::size_t>(it->second)];
    const double e = (*g_.elevation)[r][c];
    // The first cell sets both ends of the range even if it carries firn; later ones widen it only
    // when free of firn.
    if (gl.cell_count == 0) {
      gl.minimum_elevation = gl.maximum_elevation = e;
    } else if (Firn(r, c) == 0) {
      if (e > gl.maximum_elevation)
        gl.maximum_elevation = e;
      else if (e < gl.minimum_elevation)
        gl.minimum_elevation = e;
    }
    gl.cell_count += 1;
    gl.area += cell_area * f;
  });
  // The glacier at the start is the glacier of its last evaluation: its volume follows
  // from its area, and the mass balance since that evaluation (still in the two
  // mass-balance grids of a warm start) is added at the next one, as in a run that had
  // not stopped.
  for (GlacierRecord& gl : list_) {
    gl.area = std::max(gl.area, glacier::kMinimumArea);
    gl.volume = glacier::VolumeFromArea(gl.area, gl.va_coefficient, gl.va_exponent);
    // The previous area is computed back from the raised volume, so that the two stay a matching
    // pair for the first evaluation.
    gl.previous_volume = std::max(gl.volume, glacier::kMinimumVolume);
    gl.previous_area = glacier::AreaFromVolume(gl.previous_volume, gl.va_coefficient, gl.va_exponent);
    gl.BuildElevationBands();
  }
  CollectChangeableCells(-1);
}

// Adds to the count and area already in the records, so call ResetCount first. Code -1 means all
// glaciers. Cells with fraction 0 count too and can widen the range, unlike in BuildGlacierList.
void GlacierList::SumGlacierAreas(int code, bool track_range) {
  const double cell_area = g_.cell_size * g_.cell_size / kSquareMetresPerKm2;
  ForSpanCells(g_, [&](int r, int c) {
    if (!ValidSubbasin(r, c)) return;
    const double d = (*g_.codes)[r][c];
    const int idx = IndexOf(d);
    if (idx < 0 || (code != -1 && static_cast<int>(d) != code)) return;
    GlacierRecord& gl = list_[static_cast<std::size_t>(idx)];
    const double e = (*g_.elevation)[r][c];
    if (gl.cell_count == 0) {
      gl.minimum_elevation = gl.maximum_elevation = e;
    } else if (track_range) {
      if (e > gl.maximum_elevation)
        gl.maximum_elevation = e;
      else if (e < gl.minimum_elevation)
        gl.minimum_elevation = e;
    }
    gl.cell_count += 1;
    gl.area += cell_area * (*g_.fraction)[r][c];
  });
}

// Looks at the four edge neighbours. One with another code makes a border, but the edge of the
// grid does not.
bool GlacierList::IsBorder(int r, int c, double code) const {
  const int dr[4] = {-1, 0, 1, 0};
  const int dc[4] = {0, -1, 0, 1};
  for (int k = 0; k < 4; ++k) {
    const int rr = r + dr[k], cc = c + dc[k];
    if (rr < 1 || rr > g_.nrows || cc < 1 || cc > g_.ncols) continue;
    if ((*g_.codes)[rr][cc] != code) return true;
  }
  return false;
}

void GlacierList::CollectPass(int code, bool need_no_firn, const std::vector<char>* only) {
  ForSpanCells(g_, [&](int r, int c) {
    if (!ValidSubbasin(r, c)) return;
    const double d = (*g_.codes)[r][c];
    if (!(d > 0)) return;
    const int idx = IndexOf(d);
    if (idx < 0 || (code != -1 && static_cast<int>(d) != code)) return;
    if (only && !(*only)[static_cast<std::size_t>(idx)]) return;
    if (need_no_firn && !(Firn(r, c) <= 0)) return;
    const double f = (*g_.fraction)[r][c];
    // A fully covered cell with its own code on all sides is left out, so the glacier changes only
    // at its margin or where it is partly covered.
    if ((f >= 0 && f < 1) || IsBorder(r, c, d))
      list_[static_cast<std::size_t>(idx)].AddCellToBand(Offset(r, c), (*g_.elevation)[r][c]);
  });
}

// Firn-free cells are preferred. Only glaciers that found none are collected again with firn
// allowed; repeating the others would enter their cells twice.
void GlacierList::CollectChangeableCells(int code) {
  for (GlacierRecord& gl : list_)
    if (code == -1 || gl.code == code) gl.EmptyBands();
  CollectPass(code, true, nullptr);
  std::vector<char> only(list_.size(), 0);
  bool any = false;
  for (std::size_t l = 0; l < list_.size(); ++l)
    if ((code == -1 || list_[l].code == code) && list_[l].changeable_cells == 0) {
      only[l] = 1;
      any = true;
    }
  if (any) CollectPass(code, false, &only);
}

// Claims a ring of new cells next to fully covered cells of the glacier in the same subbasin.
// Passes 1 and 3 take only cells with a negative code beside nearly firn-free ice; 2 and 4 drop
// both conditions. Passes 3 and 4 also accept negative fractions. Claimed cells start with
// fraction 0, so they cannot seed more growth in the same sweep.
void GlacierList::GrowthPass(GlacierRecord& gl, int pass) {
  const int L = g_.firn->nlayers();
  const bool firn_free = pass == 1 || pass == 3;
  const int dr[4] = {-1, 0, 1, 0};  // above, right, below, left
  const int dc[4] = {0, 1, 0, -1};
  ForSpanCells(g_, [&](int r, int c) {
    if (!ValidSubbasin(r, c)) return;
    const double f = (*g_.fraction)[r][c];
    const double d = (*g_.codes)[r][c];
    const bool candidate = pass == 1 ? (d < 0 && f == 0) : pass == 2 ? f == 0 : pass == 3 ? (d < 0 && f <= 0) : f <= 0;
    if (!candidate) return;
    const double subbasin = (*g_.subbasins)[r][c];
    for (int k = 0; k < 4; ++k) {
      const int rr = r + dr[k], cc = c + dc[k];
      if (rr < 1 || rr > g_.nrows || cc < 1 || cc > g_.ncols) continue;
      if ((*g_.subbasins)[rr][cc] != subbasin || (*g_.fraction)[rr][cc] != 1 ||
          (*g_.codes)[rr][cc] != static_cast<double>(gl.code))
        continue;
      if (firn_free && !(Firn(rr, cc) < 1e-4)) continue;
      (*g_.fraction)[r][c] = 0;
      (*g_.codes)[r][c] = gl.code;
      double* stack = g_.firn->cell(r, c);
      const double v = firn_free ? 0.0 : Firn(rr, cc);
      for (int i = 1; i <= L; ++i) stack[i] = L > 0 ? v / L : 0.0;
      // Entry 0 holds the total and the layers share it evenly: 8 over 4 layers gives 2 in each.
      stack[0] = v;
      (*g_.firn_total)[r][c] = v;
      gl.AddCellToBand(Offset(r, c), (*g_.elevation)[r][c]);
      return;
    }
  });
}

void GlacierList::CollectGrowthCells(int code) {
  const int idx = IndexOf(code);
  if (idx < 0) return;
  GlacierRecord& gl = list_[static_cast<std::size_t>(idx)];
  gl.EmptyBands();
  // Stops at the first pass that finds cells, so the looser conditions apply only when the
  // stricter ones give nothing.
  for (int pass = 1; pass <= 4 && gl.changeable_cells == 0; ++pass) GrowthPass(gl, pass);
}

double GlacierList::RealizedArea(int code) const {
  const double cell_area = g_.cell_size * g_.cell_size / kSquareMetresPerKm2;
  double a = 0;
  ForSpanCells(g_, [&](int r, int c) {
    if (ValidSubbasin(r, c) && (*g_.codes)[r][c] == code && (*g_.fraction)[r][c] > 0) a += cell_area * (*g_.fraction)[r][c];
  });
  return a;
}

void GlacierList::Glacierbalance(std::vector<std::string>& messages, int& unplaced_sweeps) {
  // The recount follows the elevation range of every cell: the bands then span the
  // whole glacier, not only the elevation of its first cell.
  for (GlacierRecord& gl : list_) {
    gl.ResetCount();
    gl.volume = gl.previous_volume;
  }
  SumGlacierAreas(-1, true);
  for (GlacierRecord& gl : list_)
    if (gl.minimum_elevation == 10000) {
      gl.ResetCount();
      SumGlacierAreas(gl.code, true);
    }
  for (GlacierRecord& gl : list_) gl.BuildElevationBands();
  CollectChangeableCells(-1);

  const double cell_area = g_.cell_size * g_.cell_size / kSquareMetresPerKm2;
  // All volumes are updated before any fraction changes. A balance gain of 500 on a half-covered
  // 100 m cell adds 500 / 1000 * 0.5 * 0.01 = 0.0025, divided by the density factor.
  ForSpanCells(g_, [&](int r, int c) {
    if (!ValidSubbasin(r, c)) return;
    const double f = (*g_.fraction)[r][c];
    const int idx = IndexOf((*g_.codes)[r][c]);
    if (!(f >= 0) || idx < 0) return;
    list_[static_cast<std::size_t>(idx)].volume += ((*g_.mass_balance)[r][c] - (*g_.old_mass_balance)[r][c]) /
                                                   glacier::kDensityFactor * f / 1000.0 * cell_area;
  });
  messages.push_back("DEBUG: Glacierbalance\n");
  for (std::size_t l = 0; l < list_.size(); ++l) IterateGlacier(l, messages, unplaced_sweeps);
}

void GlacierList::IterateGlacier(std::size_t l, std::vector<std::string>& messages, int& unplaced_sweeps) {
  GlacierRecord& gl = list_[l];
  double* fraction = g_.fraction->data();
  double* codes = g_.codes->data();
  gl.volume = std::max(gl.volume, glacier::kMinimumVolume);
  const double target = glacier::AreaFromVolume(gl.volume, gl.va_coefficient, gl.va_exponent);
  gl.area = target;
  gl.remainder = 0;
  // The area change in whole-cell units, negative when shrinking: from 2.00 to 2.03 km2 with 100 m
  // cells is 3 cells.
  double o = kSquareMetresPerKm2 * (gl.area - gl.previous_area) / (gl.cell_size * gl.cell_size);
  gl.cells_to_add = o;
  double weight_sum = 0;
  int changeable = 0;
  glacier::FractionPerIteration(gl.bands, o, gl.extra_weight_band0, fraction, weight_sum, changeable);
  messages.push_back(MessageText("DEBUG: Glacier:\t", l, "\nOld Volume:\t", gl.previous_volume, "\nNew Volume:\t",
                                 gl.volume, "\nOld Area:\t", gl.previous_area, "\nNew Area:\t", gl.area, "\n"));
  int m = 0;
  bool warned = false;
  while (std::fabs(o) > glacier::kCellTolerance) {
    const double b =
        glacier::FractionPerIteration(gl.bands, o, gl.extra_weight_band0, fraction, weight_sum, changeable);
    if (!gl.bands.empty() && changeable > 0) {
      messages.push_back(MessageText("DEBUG: number of cells to add: \t", o, "\nnumber of changeable cells: \t",
                                     changeable, "\nfraction of cells to add per iteration: \t", b));
      // Returns the part that could not be placed, which the next round tries again with newly
      // collected cells.
      o = glacier::DistributeOverBands(gl.bands, b, gl.extra_weight_band0, fraction, codes, unplaced_sweeps);
      gl.remainder = o;
      if (std::fabs(o) <= glacier::kCellTolerance) break;
    }
    gl.ResetCount();
    // Only growth has to claim cells. When shrinking, the collection below finds the cells that
    // have become partly covered or border.
    if (o > 0) {
      messages.push_back("DEBUG: growing the glacier...");
      CollectGrowthCells(gl.code);
    } else {
      messages.push_back("DEBUG: shrinking the glacier...");
    }
    SumGlacierAreas(gl.code, true);
    gl.BuildElevationBands();
    // Replaces the cells gathered by the growth passes; the claimed ones come back because their
    // code is set and their fraction is 0.
    CollectChangeableCells(gl.code);
    if (++m > glacier::kMaxIterations) {
      messages.push_back(MessageText(
          "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to remove or "
          "add glacier areas for glacier",
          l, "\n-----------------------------\n"));
      warned = true;
      break;
    }
  }
  messages.push_back("DEBUG: ---------------------------------\n\n");
  // The recounts of the iteration leave the area of the cells counted before the last
  // sweep in the record; the glacier now has the area its volume gives, or, when the
  // iteration gave up, the area its cells really have.
  gl.area = warned ? RealizedArea(gl.code) : target;
  // After giving up, the realized area is kept beside the full volume, so the next evaluation
  // includes the area that was not placed.
  gl.previous_area = gl.area;
  gl.previous_volume = gl.volume;
}

void ShiftFirnGrids(const GlacierGrids& g, const GridMatrix& zone, GridMatrix& snow_total, GridMatrix& solid,
                    GridMatrix& liquid) {
  const int L = g.firn->nlayers();
  ForSpanCells(g, [&](int r, int c) {
    if (zone[r][c] == g.nodata || !((*g.fraction)[r][c] > 0)) return;
    (*g.firn_total)[r][c] = glacier::ShiftFirn(g.firn->cell(r, c), L, snow_total[r][c]);
    // Cleared only after ShiftFirn has received the snow total; the other way round the snow would
    // be lost.
    snow_total[r][c] = solid[r][c] = liquid[r][c] = 0;
  });
}

// Call it after Glacierbalance has used the difference of the two grids. Glacier cells then start
// the next difference at zero, and ice-free cells drop their balance so that none is carried in if
// they become glacier later.
void UpdateReferenceBalance(const GlacierGrids& g, GridMatrix& mass_balance, GridMatrix& old_mass_balance) {
  ForSpanCells(g, [&](int r, int c) {
    if ((*g.subbasins)[r][c] == g.nodata) return;
    if ((*g.fraction)[r][c] > 0) {
      old_mass_balance[r][c] = mass_balance[r][c];
    } else {
      old_mass_balance[r][c] = mass_balance[r][c] = 0;
    }
  });
}
