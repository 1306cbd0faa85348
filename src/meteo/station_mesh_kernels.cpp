/*
 * Recovers a regular mesh from a plain list of stations and interpolates between its nodes. The
 * direction found most often among nearest neighbours gives the mesh's tilt. Corner choice and
 * mesh building both move from station to station by one spacing along the coordinate axes, so
 * they need a mesh parallel to these. Station numbers start at 1, and 0 means no station
 * throughout.
 */
#include "meteo/station_mesh_kernels.h"

#include <cmath>
#include <deque>

namespace {
constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;
}  // namespace

MeshOrientation DetectMeshOrientation(const StationPositions& s) {
  const int n = s.n;
  // The -9999 matches no station number, so only stations already handled, j < i, can be passed
  // over below.
  std::vector<int> neighbour(static_cast<std::size_t>(n) + 1, -9999);
  std::vector<double> degrees(static_cast<std::size_t>(n) + 1, 0);
  std::vector<int> bin(static_cast<std::size_t>(n) + 1, -1);
  double histogram[18] = {0};
  for (int i = 1; i <= n; ++i) {
    bool have_best = false;
    double eb = 0, el = 0;
    int jb = -9999, jl = -9999;
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = s.x[j] - s.x[i], dy = s.y[j] - s.y[i];
      const double e = dx * dx + dy * dy;
      if (!have_best || e < eb) {
        el = e;
        jl = j;
        // Two stations that would only choose each other count for one direction.
        if (neighbour[static_cast<std::size_t>(j)] != i) {
          have_best = true;
          eb = e;
          jb = j;
        }
      }
    }
    // The station last seen closer than the best, even one passed over, wins if its squared
    // distance is over 1 % smaller: with eb = 100, 98 replaces it (98.98 < 100) but 99.5 does not.
    if (have_best && eb > 0 && el * 1.01 < eb) {
      eb = el;
      jb = jl;
    }
    if (!have_best) continue;  // no neighbour: no direction, not in the histogram
    neighbour[static_cast<std::size_t>(i)] = jb;
    double a = std::atan2(s.y[jb] - s.y[i], s.x[jb] - s.x[i]);
    // A mesh line has no sense of direction, so angles are folded into -90..90: 170 degrees
    // becomes -10.
    if (a > kHalfPi) a -= kPi;
    if (a < -kHalfPi) a += kPi;
    const double d = a * 180 / kPi;
    // Bin b is centred on 10 b degrees, modulo 180: -3 gives 362, then 2, bin 0; -10 gives 355,
    // bin 35 % 18 = 17.
    const int b = static_cast<int>(std::floor(std::fmod(d + 365, 360) / 10)) % 18;
    degrees[static_cast<std::size_t>(i)] = d;
    bin[static_cast<std::size_t>(i)] = b;
    histogram[b] += 1;
  }
  int dominant = 0;
  for (int b = 1; b < 18; ++b)
    if (histogram[b] > histogram[dominant]) dominant = b;
  double sum = 0;
  int count = 0;
  for (int i = 1; i <= n; ++i) {
    if (bin[static_cast<std::size_t>(i)] != dominant) continue;
    double m = std::fmod(degrees[static_cast<std::size_t>(i)] + 360, 180);
    // Bin 0 straddles the wrap: -3 became 177 and must return to -3, or its mean with +3 would be
    // 90.
    if (dominant == 0 && m > 5) m -= 180;
    if (10.0 * dominant - 5 <= m && m <= 10.0 * dominant + 5) {
      sum += m;
      ++count;
    }
  }
  MeshOrientation o;
  if (count > 0) {
    double mean = sum / count;
    // Rows and columns are a right angle apart, so a mean of 88 describes the same axes as -2.
    if (mean > 45) mean -= 90;
    if (std::fabs(mean) > 0.001) {
      o.slope_degrees = mean;
      o.ratio = 0.995;
    }
  }
  return o;
}

// The offsets are relative to (x, y) and the bounds are exclusive; of several stations inside, the
// lowest number wins.
int FindStationInRectangle(const StationPositions& s, double x, double y, double dx1, double dx2, double dy1,
                           double dy2) {
  for (int i = 1; i <= s.n; ++i)
    if (x + dx1 < s.x[i] && s.x[i] < x + dx2 && y + dy1 < s.y[i] && s.y[i] < y + dy2) return i;
  return 0;
}

// The search window is half a spacing wide and high, centred one spacing away: with gx = gy =
// 1000, left of (5000, 0) means x in 3750..4250 and y in -250..250. A from of 0 yields 0, so steps
// can be chained unchecked.
int StepToNeighbour(const StationPositions& s, int from, MeshStep step, double gx, double gy) {
  if (from <= 0) return 0;
  const double x = s.x[from], y = s.y[from];
  switch (step) {
    case MeshStep::left:
      return FindStationInRectangle(s, x, y, -1.25 * gx, -0.75 * gx, -0.25 * gy, 0.25 * gy);
    case MeshStep::right:
      return FindStationInRectangle(s, x, y, 0.75 * gx, 1.25 * gx, -0.25 * gy, 0.25 * gy);
    case MeshStep::up:
      return FindStationInRectangle(s, x, y, -0.25 * gx, 0.25 * gx, 0.75 * gy, 1.25 * gy);
    case MeshStep::down:
      return FindStationInRectangle(s, x, y, -0.25 * gx, 0.25 * gx, -1.25 * gy, -0.75 * gy);
  }
  return 0;
}

// The nearest station fixes which corner it is by its side of the point, and the others are
// reached from it. A corner reached through a missing one is 0 too. A point exactly on a station
// takes it as lower left.
std::array<int, 4> ChooseLookUpStations(const StationPositions& s, double x, double y, double gx, double gy) {
  std::array<int, 4> c{0, 0, 0, 0};
  int nearest = 0;
  double best = 0;
  for (int i = 1; i <= s.n; ++i) {
    const double e = (s.x[i] - x) * (s.x[i] - x) + (s.y[i] - y) * (s.y[i] - y);
    if (nearest == 0 || e < best) {
      nearest = i;
      best = e;
    }
  }
  if (nearest == 0) return c;
  const double dx = s.x[nearest] - x, dy = s.y[nearest] - y;
  auto step = [&](int from, MeshStep d) { return StepToNeighbour(s, from, d, gx, gy); };
  if (dx > 0 && dy > 0) {
    c[kUpperRight] = nearest;
    c[kUpperLeft] = step(c[kUpperRight], MeshStep::left);
    c[kLowerLeft] = step(c[kUpperLeft], MeshStep::down);
    c[kLowerRight] = step(c[kUpperRight], MeshStep::down);
  } else if (dx > 0) {
    c[kLowerRight] = nearest;
    c[kLowerLeft] = step(c[kLowerRight], MeshStep::left);
    c[kUpperLeft] = step(c[kLowerLeft], MeshStep::up);
    c[kUpperRight] = step(c[kLowerRight], MeshStep::up);
  } else if (dy <= 0) {
    c[kLowerLeft] = nearest;
    c[kUpperLeft] = step(c[kLowerLeft], MeshStep::up);
    c[kUpperRight] = step(c[kUpperLeft], MeshStep::right);
    c[kLowerRight] = step(c[kLowerLeft], MeshStep::right);
  } else {
    c[kUpperLeft] = nearest;
    c[kLowerLeft] = step(c[kUpperLeft], MeshStep::down);
    c[kLowerRight] = step(c[kLowerLeft], MeshStep::right);
    c[kUpperRight] = step(c[kUpperLeft], MeshStep::right);
  }
  return c;
}

bool BilinearValue(const std::array<int, 4>& corners, const StationPositions& s, const double* values, double nodata,
                   double x, double y, double& out) {
  auto present = [&](int k) { return k > 0 && values[k] > -nodata; };
  const int ur = corners[kUpperRight], ul = corners[kUpperLeft], ll = corners[kLowerLeft], lr = corners[kLowerRight];
  // Four equal corners need no weights, and would give a zero width below; four zeros fail the
  // presence test.
  if (ur == ul && ul == ll && ll == lr) {
    if (!present(ur)) return false;
    out = values[ur];
    return true;
  }
  if (!present(ur) || !present(ul) || !present(ll) || !present(lr)) return false;
  const double wx = s.x[ur] - s.x[ul], wy = s.y[ll] - s.y[ul];
  if (wx == 0 || wy == 0) return false;
  // Both fractions start at the upper left, u growing downwards. For a cell from (0, 0) to (1000,
  // 1000), the point (250, 750) has t = u = 0.25 and weights 0.5625, 0.1875, 0.1875 and 0.0625 for
  // ul, ur, ll and lr. They are not clamped, so a point outside the cell extrapolates.
  const double t = (x - s.x[ul]) / wx, u = (y - s.y[ul]) / wy;
  out = (1 - t) * (1 - u) * values[ul] + t * (1 - u) * values[ur] + (1 - t) * u * values[ll] + t * u * values[lr];
  return std::isfinite(out);
}

// Each pass takes the leftmost station left over and collects its column, so columns come out from
// left to right. The start is always unassigned, hence every pass removes at least one station and
// the loop ends.
bool BuildStationMesh(const StationPositions& s, double gx, double gy, StationMesh& mesh) {
  std::vector<int> unassigned(static_cast<std::size_t>(s.n) + 1, 1);
  unassigned[0] = 0;
  std::vector<std::deque<int>> columns;
  while (AnyFlagSet(unassigned.data(), s.n)) {
    int start = 0;
    for (int i = 1; i <= s.n; ++i)
      if (unassigned[static_cast<std::size_t>(i)] && (start == 0 || s.x[i] < s.x[start])) start = i;
    std::deque<int> column;
    for (int cur = start; cur > 0 && unassigned[static_cast<std::size_t>(cur)];
         cur = StepToNeighbour(s, cur, MeshStep::down, gx, gy)) {
      column.push_back(cur);
      unassigned[static_cast<std::size_t>(cur)] = 0;
    }
    // Stations above go to the front, which keeps the column ordered from top to bottom, as mesh
    // row 1 is the top.
    for (int cur = StepToNeighbour(s, start, MeshStep::up, gx, gy);
         cur > 0 && unassigned[static_cast<std::size_t>(cur)]; cur = StepToNeighbour(s, cur, MeshStep::up, gx, gy)) {
      column.push_front(cur);
      unassigned[static_cast<std::size_t>(cur)] = 0;
    }
    columns.push_back(std::move(column));
  }
  // Without stations, or with columns of unequal length, there is no rectangular mesh, and the
  // output is left untouched.
  if (columns.empty()) return false;
  for (const auto& c : columns)
    if (c.size() != columns[0].size()) return false;
  mesh.R = static_cast<int>(columns[0].size());
  mesh.C = static_cast<int>(columns.size());
  mesh.station.assign(static_cast<std::size_t>(mesh.R) * mesh.C, 0);
  mesh.x = MeshMatrix(mesh.R, mesh.C);
  mesh.y = MeshMatrix(mesh.R, mesh.C);
  for (int c = 1; c <= mesh.C; ++c)
    for (int r = 1; r <= mesh.R; ++r) {
      const int k = columns[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(r - 1)];
      // The station list is 0-based and row by row, unlike the 1-based x and y matrices.
      mesh.station[static_cast<std::size_t>(r - 1) * mesh.C + (c - 1)] = k;
      mesh.x(r, c) = s.x[k];
      mesh.y(r, c) = s.y[k];
    }
  return true;
}

int AnyFlagSet(const int* flags, int n) {
  for (int i = 1; i <= n; ++i)
    if (flags[i] != 0) return 1;
  return 0;
}
