// Times the per-step zone statistics on a basin shaped like a refined example: 600 x 855
// cells, the domain an ellipse of about half the rectangle, three zones by elevation
// bands and a weight grid; 46 statistics files, each of its own grid. Three forms of one
// step's sums are timed at the thread counts given, each wall and CPU seconds per step:
//   serial    every statistic cell by cell in row order (AddCellValue), on one thread
//   one list  every statistic fed by one AddGridsByZone call
//   per file  one AddGridsByZone call for each statistic (as the components do)
//   by file   AddZonedGridsByFile over the zone grid (as the set-up's grid statistics)
// and every form's sums are checked bit for bit against the serial ones.
//   zone_statistics [--threads 1,8] [--steps 20] [--files 46] [--zones 3]
// Starts with the runtime settings of quilmrun (sleeping waiting threads, a heap on huge pages).
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/runtime_defaults.h"
#include "framework/zone_runs.h"

namespace {

struct Options {
  std::vector<int> threads = {1, 8};
  int steps = 20;
  int files = 46;
  int zones = 3;
};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Basin {
  static constexpr int kRows = 600, kCols = 855;
  RowRange rows;
  GridMatrix zone{kRows, kCols}, weights{kRows, kCols};
  std::vector<GridMatrix> grids;
  ZoneRuns runs;
  int zones;

  Basin(int files, int zone_count) : rows(kRows + 1, RowSpan{1, 0}), zones(zone_count) {
    // The domain: the ellipse inscribed in the rectangle (pi/4 of it), the zones bands
    // across it.
    for (int i = 1; i <= kRows; ++i) {
      const double y = (i - 0.5) / kRows * 2 - 1;
      const double half = std::sqrt(std::max(0.0, 1 - y * y)) * kCols / 2;
      RowSpan& s = rows[static_cast<std::size_t>(i)];
      s.first = std::max(1, static_cast<int>(std::ceil(kCols / 2.0 - half)));
      s.last = std::min(kCols, static_cast<int>(std::floor(kCols / 2.0 + half)));
      for (int j = 1; j <= kCols; ++j) {
        const bool in = j >= s.first && j <= s.last;
        zone[i][j] = in ? 1 + ((i * 3 + j) * zones) / (3 * kRows + kCols + 1) : -9999;
        weights[i][j] = 0.5 + 0.001 * ((i * 7 + j * 13) % 500);
      }
    }
    grids.reserve(static_cast<std::size_t>(files));
    for (int f = 0; f < files; ++f) {
      grids.emplace_back(kRows, kCols);
      for (int i = 1; i <= kRows; ++i)
        for (int j = 1; j <= kCols; ++j) grids.back()[i][j] = std::sin(0.01 * i * (f + 1)) * std::cos(0.013 * j) * 1e3;
    }
    runs = ZoneRuns(rows, kRows, kCols, zones, [&](int i, int j) {
      const double z = zone[i][j];
      return z == -9999 ? -1 : static_cast<int>(z);
    });
  }
};

struct Form {
  const char* name;
  int kind;  // 0 serial, 1 one list, 2 per file, 3 by file
};

}  // namespace

int main(int argc, char** argv) {
  runtime_defaults::RestartWithDefaults(argv);
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--threads") {
      o.threads.clear();
      std::stringstream in(v);
      for (std::string t; std::getline(in, t, ',');) o.threads.push_back(std::stoi(t));
    } else if (a == "--steps") {
      o.steps = std::stoi(v);
    } else if (a == "--files") {
      o.files = std::stoi(v);
    } else if (a == "--zones") {
      o.zones = std::stoi(v);
    } else {
      std::fprintf(stderr, "usage: zone_statistics [--threads 1,8] [--steps 20] [--files 46] [--zones 3]\n");
      return 2;
    }
  }
  const Basin basin(o.files, o.zones);
  std::ostringstream quiet;
  DiagnosticLog log("/tmp/zone_statistics_diag.xml", 0, quiet);
  ZoneTable table(static_cast<std::size_t>(o.zones) + 1);
  for (int z = 1; z <= o.zones; ++z) table[static_cast<std::size_t>(z)].zonenwert = z;
  auto make = [&](int count) {
    std::vector<std::unique_ptr<zonalstatistic>> list;
    for (int f = 0; f < count; ++f) {
      int error = 0;
      list.push_back(std::make_unique<zonalstatistic>(error, log, &basin.weights, Basin::kRows, Basin::kCols, table,
                                                      o.zones, 2001, 6, "s" + std::to_string(f) + ".txt", "", 0,
                                                      std::vector<int>{0}));
    }
    return list;
  };
  const std::vector<std::unique_ptr<zonalstatistic>> reference = make(o.files);
  std::printf("zone statistics: %d x %d cells, %ld in the domain, %d zones, %d files, %d steps\n", Basin::kRows,
              Basin::kCols, basin.runs.Cells(), o.zones, o.files, o.steps);
  std::printf("%-10s %8s %12s %12s %12s\n", "form", "threads", "wall ms/step", "CPU ms/step", "bits");
  const Form forms[] = {{"serial", 0}, {"one list", 1}, {"per file", 2}, {"by file", 3}};
  ZoneCodeMap map(static_cast<std::size_t>(o.zones) + 1, 0);
  for (int z = 1; z <= o.zones; ++z) map[static_cast<std::size_t>(z)] = z;
  for (int threads : o.threads) {
    omp_set_num_threads(threads);
    for (const Form& form : forms) {
      if (form.kind == 0 && threads != o.threads.front()) continue;
      const std::vector<std::unique_ptr<zonalstatistic>> stats = form.kind == 0 ? make(0) : make(o.files);
      const std::vector<std::unique_ptr<zonalstatistic>>& fed = form.kind == 0 ? reference : stats;
      std::vector<StatisticOfGrid> list;
      for (int f = 0; f < o.files; ++f)
        list.push_back({fed[static_cast<std::size_t>(f)].get(), &basin.grids[static_cast<std::size_t>(f)]});
      const double wall0 = WallSeconds(), cpu0 = CpuSeconds();
      for (int step = 0; step < o.steps; ++step) {
        for (const auto& s : fed) s->BeginStep();
        if (form.kind == 0) {
          for (std::size_t f = 0; f < list.size(); ++f)
            ForEachRow(basin.rows, Basin::kRows, Basin::kCols, [&](int i, int first, int last) {
              const double* z = basin.zone[i];
              const double* v = (*list[f].grid)[i];
              for (int j = first; j <= last; ++j)
                list[f].statistic->AddCellValue(i, j, static_cast<int>(z[j]), v[j], 1);
            });
        } else if (form.kind == 1) {
          AddGridsByZone(basin.runs, list);
        } else if (form.kind == 2) {
          for (const StatisticOfGrid& s : list) AddGridsByZone(basin.runs, {s});
        } else {
          std::vector<StatisticOfZonedGrid> zoned;
          for (const StatisticOfGrid& s : list) zoned.push_back({s.statistic, s.grid, &basin.zone, &map});
          AddZonedGridsByFile(basin.rows, Basin::kRows, Basin::kCols, -9999, zoned);
        }
      }
      const double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0;
      bool same = true;
      for (int f = 0; f < o.files; ++f)
        for (int z = 0; z <= o.zones; ++z) {
          const ZoneRecord& a = reference[static_cast<std::size_t>(f)]->WorkingTable()[static_cast<std::size_t>(z)];
          const ZoneRecord& b = fed[static_cast<std::size_t>(f)]->WorkingTable()[static_cast<std::size_t>(z)];
          same = same && a.n == b.n && a.sx == b.sx && a.RelCellSum == b.RelCellSum;
        }
      std::printf("%-10s %8d %12.2f %12.2f %12s\n", form.name, threads, 1e3 * wall / o.steps, 1e3 * cpu / o.steps,
                  same ? "identical" : "DIFFER");
    }
  }
  return 0;
}
