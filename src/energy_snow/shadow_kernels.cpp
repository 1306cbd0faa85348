#include "energy_snow/shadow_kernels.h"

#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"
#include "framework/step_timers.h"

namespace shadow {

namespace {
constexpr double kPi = 3.14159265359;
constexpr int kBand = 32;  // rays advanced together, a stretch of a row per step
constexpr int kLanes = 8;  // bands apart that run at the same time (see March)
}  // namespace

CellMask DomainMask(const GridMatrix& zone, double nodata) {
  CellMask m;
  m.nrows = zone.nrows();
  m.ncols = zone.ncols();
  m.cells.assign(static_cast<std::size_t>(m.nrows + 1) * (m.ncols + 1), 0);
  for (int i = 1; i <= m.nrows; ++i)
    for (int j = 1; j <= m.ncols; ++j) m.cells[static_cast<std::size_t>(i) * (m.ncols + 1) + j] = zone[i][j] != nodata;
  m.members = static_cast<long>(std::count(m.cells.begin(), m.cells.end(), 1));
  return m;
}

void CastShadow(const GridMatrix& elevation, const GridMatrix& zone, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work) {
  CastShadow(elevation, DomainMask(zone, nodata), nodata, cellsize, sun, shadow, work);
}

// Positions on a ray are counted from the sun's side: a steps along the major axis from
// the sun-side edge across it, b cells sideways from the sun-side edge along it. A ray
// from (a0, b0) is at (a0 + s, b0 + offset[s]) after s steps, whatever its start.
// - Rays from the sun-side major edge (a0 = 0) never meet one another, and no ray that
//   starts on the sun-side lateral edge (b0 = 0, a0 >= 1) passes a cell of theirs later
//   in start order: they decide every cell they reach. (With rows as the major axis they
//   come last; with columns they come first, and the later rays from b0 = 0 run only
//   through cells with b = offset[s] <= offset[a], which are those of the ray a0 = 0.)
// - Of the rays from b0 = 0, a0 >= 1, the ones reaching a cell (a, b) are those with
//   offset[s] = b; the last in start order is the one with the smallest a0, i.e. the
//   largest such s. So such a ray decides the cell it reaches at step s exactly when s is
//   the last step with its offset.
namespace {
// The rays of one sun position, set out by Plan: their geometry, and in the Workspace the
// sideways offsets, the steps each ray decides and the order the parts go out in.
struct Rays {
  int dr = 0, dc = 0, row_edge = 0, col_edge = 0;
  bool rows_major = false;
  int major = 0, lateral = 0;
  double drop = 0;
  // Rays along the rows keep a height at or below nodata where it is.
  bool drop_always = false;
  bool lateral_starts_unreached = false;
  int row_bands = 0;  // across the rows: the bands of rays from the row edge
  int parts = 0;      // bands (across the rows) or runs of rays (along them), independent
};

// Rays along the rows handed out this many at a time.
constexpr int kRaysPerPart = 16;

Rays Plan(const GridMatrix& elevation, double cellsize, const SunDirection& sun, Workspace& work) {
  Rays r;
  const int nrows = elevation.nrows();
  const int ncols = elevation.ncols();
  if (nrows < 1 || ncols < 1) return r;
  // Azimuths outside 0..2 pi name the same direction; the half-plane tests need the range.
  double phi = std::fmod(sun.azimuth, 2.0 * kPi);
  if (phi < 0) phi += 2.0 * kPi;
  const bool north = phi <= kPi / 2.0 || phi > 1.5 * kPi;
  const bool east = phi <= kPi;
  // Rays run away from the sun: south when it stands north, west when it stands east.
  r.dr = north ? 1 : -1;
  r.dc = east ? -1 : 1;
  r.row_edge = north ? 1 : nrows;
  r.col_edge = east ? ncols : 1;
  r.rows_major = std::fabs(std::cos(phi)) > 0.707106781;

  const int major = r.major = r.rows_major ? nrows : ncols;
  const int lateral = r.lateral = r.rows_major ? ncols : nrows;
  const double ratio = r.rows_major ? std::fabs(std::tan(phi)) : std::fabs(std::cos(phi) / std::sin(phi));
  const long increment = static_cast<long>(std::floor(major * ratio));
  const double step_length = r.rows_major ? std::fabs(cellsize / std::cos(phi)) : std::fabs(cellsize / std::sin(phi));
  r.drop = step_length * std::tan(sun.elevation);
  r.drop_always = r.rows_major;

  // Sideways offset of every ray after s steps.
  std::vector<int>& off = work.offset;
  off.assign(static_cast<std::size_t>(major), 0);
  long error = -(major / 2);
  for (int s = 1; s < major; ++s) {
    error += increment;
    off[static_cast<std::size_t>(s)] = off[static_cast<std::size_t>(s) - 1];
    if (error >= 0) {
      ++off[static_cast<std::size_t>(s)];
      error -= major;
    }
  }
  std::vector<int>& last_of = work.last_of_offset;
  last_of.assign(static_cast<std::size_t>(off[static_cast<std::size_t>(major) - 1]) + 1, 0);
  for (int s = 0; s < major; ++s) last_of[static_cast<std::size_t>(off[static_cast<std::size_t>(s)])] = s;
  // owns[s]: a ray from the lateral edge decides the cell of its step s; last_owned[S]:
  // the last such step up to S (0: none), where such a ray can stop.
  std::vector<unsigned char>& owns = work.owns;
  std::vector<int>& last_owned = work.last_owned;
  owns.assign(static_cast<std::size_t>(major), 0);
  last_owned.assign(static_cast<std::size_t>(major), 0);
  for (int s = 1; s < major; ++s) {
    const int o = off[static_cast<std::size_t>(s)];
    owns[static_cast<std::size_t>(s)] = o < lateral && last_of[static_cast<std::size_t>(o)] == s;
    last_owned[static_cast<std::size_t>(s)] =
        owns[static_cast<std::size_t>(s)] ? s : last_owned[static_cast<std::size_t>(s) - 1];
  }
  // The start cell of a ray from the lateral edge is reached by an earlier-started ray's
  // later steps only when the rays do not move sideways at their first step.
  r.lateral_starts_unreached = major > 1 && off[1] != 0;

  if (!r.rows_major) {
    // Rays along the rows: first those from the column edge (b0 = 0..lateral-1), then
    // those from the row edge (a0 = 1..major-1), which are shorter and stop after the
    // last cell they decide; handed out in small runs.
    r.parts = (lateral + major - 1 + kRaysPerPart - 1) / kRaysPerPart;
    return r;
  }
  // Rays across the rows: a band of neighbouring rays advances row by row, so each step
  // of the band reads and writes one stretch of a row (rays from the row edge) or a few
  // nearby cells (rays from the column edge, which stop after the last cell they decide).
  r.row_bands = (lateral + kBand - 1) / kBand;
  const int column_bands = (major - 1 + kBand - 1) / kBand;
  // Bands of rays from the row edge advance row by row at the same pace, and two
  // neighbouring bands write into the same cache line where they meet: handed out in
  // order, neighbours would run at the same time on different cores and pass those lines
  // to and fro at every row. So the bands go out every per_lane-th first (0, per_lane,
  // 2 per_lane, ..., then 1, per_lane + 1, ...), which keeps the bands that run at the
  // same time apart; the rays from the column edge follow in order.
  std::vector<int>& order = work.band_order;
  order.clear();
  const int per_lane = (r.row_bands + kLanes - 1) / kLanes;
  for (int q = 0; q < per_lane; ++q)
    for (int lane = 0; lane < kLanes; ++lane)
      if (lane * per_lane + q < r.row_bands) order.push_back(lane * per_lane + q);
  for (int band = r.row_bands; band < r.row_bands + column_bands; ++band) order.push_back(band);
  r.parts = r.row_bands + column_bands;
  return r;
}

// Part `part` of the rays of Plan; mark(i, j, lit) writes the mark of a domain cell
// where a ray decides it, outside(i, j) is told of every other cell a ray decides. The
// parts decide disjoint sets of cells that together hold every cell of the grid.
template <typename Mark, typename Outside>
void MarchPart(const Rays& r, const Workspace& work, const GridMatrix& elevation, const CellMask& domain, double nodata,
               int part, Mark&& mark, Outside&& outside) {
  const int major = r.major, lateral = r.lateral;
  const int dr = r.dr, dc = r.dc, row_edge = r.row_edge, col_edge = r.col_edge;
  const double drop = r.drop;
  const bool drop_always = r.drop_always;
  const std::vector<int>& off = work.offset;
  const std::vector<int>& last_owned = work.last_owned;
  const std::vector<unsigned char>& owns = work.owns;
  // One step of a ray onto cell (i, j); the mark is written where the ray decides it.
  auto visit = [&](int i, int j, double& height, bool write) {
    if (drop_always || height > nodata) height -= drop;
    if (!domain(i, j)) {
      if (write) outside(i, j);
      return;
    }
    const double z = elevation[i][j];
    if (height <= z) {
      if (write) mark(i, j, false);
      height = z;
    } else if (write) {
      mark(i, j, true);
    }
  };
  auto start = [&](int i, int j, bool unreached) {
    if (unreached) {
      if (domain(i, j))
        mark(i, j, false);
      else
        outside(i, j);
    }
    return elevation[i][j];
  };

  if (!r.rows_major) {
    const int rays = lateral + major - 1;
    for (int ray = part * kRaysPerPart; ray < std::min(rays, (part + 1) * kRaysPerPart); ++ray) {
      if (ray < lateral) {
        const int b0 = ray;
        const int i0 = row_edge + dr * b0;
        double height = start(i0, col_edge, true);
        for (int a = 1; a < major; ++a) {
          const int b = b0 + off[static_cast<std::size_t>(a)];
          if (b >= lateral) break;
          visit(row_edge + dr * b, col_edge + dc * a, height, true);
        }
      } else {
        const int a0 = ray - lateral + 1;
        double height = start(row_edge, col_edge + dc * a0, r.lateral_starts_unreached);
        const int end = last_owned[static_cast<std::size_t>(major - 1 - a0)];
        for (int s = 1; s <= end; ++s)
          visit(row_edge + dr * off[static_cast<std::size_t>(s)], col_edge + dc * (a0 + s), height,
                owns[static_cast<std::size_t>(s)] != 0);
      }
    }
    return;
  }

  const int band = work.band_order[static_cast<std::size_t>(part)];
  double heights[kBand];
  if (band < r.row_bands) {
    const int first = band * kBand;
    const int last = std::min(lateral, first + kBand);
    for (int b0 = first; b0 < last; ++b0) heights[b0 - first] = start(row_edge, col_edge + dc * b0, true);
    for (int a = 1; a < major; ++a) {
      const int shift = off[static_cast<std::size_t>(a)];
      if (first + shift >= lateral) break;
      const int i = row_edge + dr * a;
      const int stop = std::min(last, lateral - shift);
      for (int b0 = first; b0 < stop; ++b0) visit(i, col_edge + dc * (b0 + shift), heights[b0 - first], true);
    }
  } else {
    const int first = 1 + (band - r.row_bands) * kBand;
    const int last = std::min(major, first + kBand);
    int ends[kBand];
    int reach = 0;
    for (int a0 = first; a0 < last; ++a0) {
      heights[a0 - first] = start(row_edge + dr * a0, col_edge, r.lateral_starts_unreached);
      ends[a0 - first] = last_owned[static_cast<std::size_t>(major - 1 - a0)];
      reach = std::max(reach, a0 + ends[a0 - first]);
    }
    for (int a = first + 1; a <= reach; ++a) {
      const int i = row_edge + dr * a;
      for (int a0 = first; a0 < std::min(last, a); ++a0) {
        const int s = a - a0;
        if (s > ends[a0 - first]) continue;
        visit(i, col_edge + dc * off[static_cast<std::size_t>(s)], heights[a0 - first],
              owns[static_cast<std::size_t>(s)] != 0);
      }
    }
  }
}

long DomainCells(const CellMask& domain) {
  return domain.members >= 0 ? domain.members
                             : static_cast<long>(std::count_if(domain.cells.begin(), domain.cells.end(),
                                                               [](unsigned char c) { return c != 0; }));
}

// The whole cast of one sun position, its parts in parallel for a domain large enough to
// be worth the threads.
template <typename Mark, typename Outside>
void March(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize, const SunDirection& sun,
           Mark&& mark, Outside&& outside, Workspace& work) {
  if (elevation.nrows() < 1 || elevation.ncols() < 1) return;
  const Rays r = Plan(elevation, cellsize, sun, work);
  const bool parallel = ParallelWorthIt(DomainCells(domain));
  if (parallel) parallel_loops::Count();
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (int part = 0; part < r.parts; ++part) MarchPart(r, work, elevation, domain, nodata, part, mark, outside);
}
}  // namespace

void CastShadow(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work) {
  March(
      elevation, domain, nodata, cellsize, sun, [&](int i, int j, bool lit) { shadow[i][j] = lit ? 1.0 : 0.0; },
      [](int, int) {}, work);
}

void CastShadow(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                const SunDirection& sun, CellMask& marks, Workspace& work) {
  const std::size_t stride = static_cast<std::size_t>(marks.ncols) + 1;
  unsigned char* cells = marks.cells.data();
  March(
      elevation, domain, nodata, cellsize, sun,
      [=](int i, int j, bool lit) { cells[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] = lit; },
      [](int, int) {}, work);
}

void CastShadows(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                 const std::vector<Cast>& casts, unsigned char outside, std::vector<Workspace>& work) {
  const int nrows = elevation.nrows(), ncols = elevation.ncols();
  if (casts.empty() || nrows < 1 || ncols < 1) return;
  const std::size_t cells = static_cast<std::size_t>(nrows + 1) * static_cast<std::size_t>(ncols + 1);
  const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
  if (work.size() < casts.size()) work.resize(casts.size());
  // Each cast's rays, and where its parts begin in the one numbering of all parts.
  const int count = static_cast<int>(casts.size());
  std::vector<Rays> rays(casts.size());
  std::vector<int> first_part(casts.size() + 1, 0);
  for (int k = 0; k < count; ++k) {
    const std::size_t c = static_cast<std::size_t>(k);
    CellMask& marks = *casts[c].marks;
    marks.nrows = nrows;
    marks.ncols = ncols;
    // Every cell is written by the part that decides it: nothing to clear beforehand.
    if (marks.cells.size() != cells) marks.cells.resize(cells);
    rays[c] = Plan(elevation, cellsize, casts[c].sun, work[c]);
    first_part[c + 1] = first_part[c] + rays[c].parts;
  }
  const int parts = first_part.back();
  const bool parallel = ParallelWorthIt(DomainCells(domain));
  if (parallel) parallel_loops::Count();
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (int part = 0; part < parts; ++part) {
    int k = 0;
    while (part >= first_part[static_cast<std::size_t>(k) + 1]) ++k;
    const std::size_t c = static_cast<std::size_t>(k);
    unsigned char* m = casts[c].marks->cells.data();
    MarchPart(
        rays[c], work[c], elevation, domain, nodata, part - first_part[c],
        [=](int i, int j, bool lit) { m[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] = lit; },
        [=](int i, int j) { m[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)] = outside; });
  }
}

}  // namespace shadow
