#include "energy_snow/shadow_kernels.h"

#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"

namespace shadow {

namespace {
constexpr double kPi = 3.14159265359;
}

CellMask DomainMask(const GridMatrix& zone, double nodata) {
  CellMask m;
  m.nrows = zone.nrows();
  m.ncols = zone.ncols();
  m.cells.assign(static_cast<std::size_t>(m.nrows + 1) * (m.ncols + 1), 0);
  for (int i = 1; i <= m.nrows; ++i)
    for (int j = 1; j <= m.ncols; ++j) m.cells[static_cast<std::size_t>(i) * (m.ncols + 1) + j] = zone[i][j] != nodata;
  return m;
}

void CastShadow(const GridMatrix& elevation, const GridMatrix& zone, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work) {
  CastShadow(elevation, DomainMask(zone, nodata), nodata, cellsize, sun, shadow, work);
}

void CastShadow(const GridMatrix& elevation, const CellMask& domain, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work) {
  const int nrows = elevation.nrows();
  const int ncols = elevation.ncols();
  if (nrows < 1 || ncols < 1) return;
  // Azimuths outside 0..2 pi name the same direction; the half-plane tests need the range.
  double phi = std::fmod(sun.azimuth, 2.0 * kPi);
  if (phi < 0) phi += 2.0 * kPi;
  const bool north = phi <= kPi / 2.0 || phi > 1.5 * kPi;
  const bool east = phi <= kPi;
  // Rays run away from the sun: south when it stands north, west when it stands east.
  const int dr = north ? 1 : -1;
  const int dc = east ? -1 : 1;
  const int row_edge = north ? 1 : nrows;
  const int col_edge = east ? ncols : 1;
  const bool rows_major = std::fabs(std::cos(phi)) > 0.707106781;

  const int major = rows_major ? nrows : ncols;
  const int lateral = rows_major ? ncols : nrows;
  const double ratio = rows_major ? std::fabs(std::tan(phi)) : std::fabs(std::cos(phi) / std::sin(phi));
  const long increment = static_cast<long>(std::floor(major * ratio));
  const double step_length = rows_major ? std::fabs(cellsize / std::cos(phi)) : std::fabs(cellsize / std::sin(phi));
  const double drop = step_length * std::tan(sun.elevation);

  // Sideways offset of every ray after a steps along the major axis.
  std::vector<int>& off = work.offset;
  off.assign(static_cast<std::size_t>(major), 0);
  long error = -(major / 2);
  for (int a = 1; a < major; ++a) {
    error += increment;
    off[static_cast<std::size_t>(a)] = off[static_cast<std::size_t>(a) - 1];
    if (error >= 0) {
      ++off[static_cast<std::size_t>(a)];
      error -= major;
    }
  }
  const int extra = off[static_cast<std::size_t>(major) - 1];
  // Rays that start beyond the sun-side lateral edge enter the grid where their offset
  // first reaches the edge: entry[m] = first step with offset >= m.
  std::vector<int>& entry = work.entry;
  entry.assign(static_cast<std::size_t>(extra) + 1, 0);
  for (int a = major - 1; a >= 1; --a) entry[static_cast<std::size_t>(off[static_cast<std::size_t>(a)])] = a;

  const int rays = lateral + extra;
  // Rays in parallel only for a domain large enough to be worth the threads.
  const bool parallel = ParallelWorthIt(static_cast<long>(
      std::count_if(domain.cells.begin(), domain.cells.end(), [](unsigned char c) { return c != 0; })));
  auto mark = [&](int i, int j, double& height) {
    if (height > nodata) height -= drop;
    if (!domain(i, j)) return;
    const double z = elevation[i][j];
    if (height <= z) {
      shadow[i][j] = 0.0;
      height = z;
    } else {
      shadow[i][j] = 1.0;
    }
  };

  if (!rows_major) {
    // Rays along the rows: one ray after the other touches neighbouring cells of a row.
    // Rays that enter through the lateral edge are shorter: handed out in small chunks.
#pragma omp parallel for schedule(dynamic, 16) if (parallel)
    for (int ray = 0; ray < rays; ++ray) {
      const int b0 = ray - extra;  // lateral index at step 0 (negative: outside the grid)
      int a = b0 >= 0 ? 0 : entry[static_cast<std::size_t>(-b0)];
      const int i0 = row_edge + dr * (b0 + off[static_cast<std::size_t>(a)]), j0 = col_edge + dc * a;
      double height = elevation[i0][j0];
      if (domain(i0, j0)) shadow[i0][j0] = 0.0;
      for (++a; a < major; ++a) {
        const int b = b0 + off[static_cast<std::size_t>(a)];
        if (b >= lateral) break;
        mark(row_edge + dr * b, col_edge + dc * a, height);
      }
    }
    return;
  }

  // Rays across the rows: a band of neighbouring rays advances row by row, so each step
  // of the band reads and writes one stretch of a row. Each cell lies on one ray only, so
  // any split into bands gives the same grid; narrow bands keep all threads busy.
  std::vector<double>& heights = work.height;
  heights.assign(static_cast<std::size_t>(rays), 0.0);
  constexpr int kBand = 32;
  const int bands = (rays + kBand - 1) / kBand;
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (int band = 0; band < bands; ++band) {
    const int first = band * kBand;
    const int last = std::min(rays, first + kBand);
    for (int a = 0; a < major; ++a) {
      const int shift = off[static_cast<std::size_t>(a)] - extra;
      const int i = row_edge + dr * a;
      const double* z = elevation[i];
      for (int ray = first; ray < last; ++ray) {
        const int b = ray + shift;
        if (b < 0 || b >= lateral) continue;
        const int b0 = ray - extra;
        const int start = b0 >= 0 ? 0 : entry[static_cast<std::size_t>(-b0)];
        double& height = heights[static_cast<std::size_t>(ray)];
        const int j = col_edge + dc * b;
        if (a == start) {
          height = z[j];
          if (domain(i, j)) shadow[i][j] = 0.0;
        } else {
          mark(i, j, height);
        }
      }
    }
  }
}

}  // namespace shadow
