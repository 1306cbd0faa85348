#include "energy_snow/shadow_kernels.h"

#include <cmath>

namespace shadow {

namespace {
constexpr double kPi = 3.14159265359;
}

void CastShadow(const GridMatrix& elevation, const GridMatrix& zone, double nodata, double cellsize,
                const SunDirection& sun, GridMatrix& shadow, Workspace& work) {
  const int nrows = elevation.nrows();
  const int ncols = elevation.ncols();
  if (nrows < 1 || ncols < 1) return;
  const double phi = sun.azimuth;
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
#pragma omp parallel for schedule(static)
  for (int ray = 0; ray < rays; ++ray) {
    const int b0 = ray - extra;  // lateral index at step 0 (negative: outside the grid)
    int a = b0 >= 0 ? 0 : entry[static_cast<std::size_t>(-b0)];
    auto row_of = [&](int aa, int bb) { return rows_major ? row_edge + dr * aa : row_edge + dr * bb; };
    auto col_of = [&](int aa, int bb) { return rows_major ? col_edge + dc * bb : col_edge + dc * aa; };
    int b = b0 + off[static_cast<std::size_t>(a)];
    double height = elevation[row_of(a, b)][col_of(a, b)];
    for (++a; a < major; ++a) {
      b = b0 + off[static_cast<std::size_t>(a)];
      if (b >= lateral) break;
      if (height > nodata) height -= drop;
      const int i = row_of(a, b);
      const int j = col_of(a, b);
      if (zone[i][j] == nodata) continue;
      const double z = elevation[i][j];
      if (height <= z) {
        shadow[i][j] = 0.0;
        height = z;
      } else {
        shadow[i][j] = 1.0;
      }
    }
  }
}

}  // namespace shadow
