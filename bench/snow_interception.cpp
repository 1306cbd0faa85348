// Times the snow model (daily steps, seasonal melt with a radiation correction, part of
// the basin snow-free so that the land-use albedo is evaluated) and the interception
// model (one layer) on a generated basin of n x n cells (default 1000), at 1, 2, 4 and 8
// threads, and prints cell-steps per second of each. No grids or statistics are written.
//   snow_interception [folder] [size]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "energy_snow/snowmod.h"
#include "framework/grid_pool.h"
#include "framework/run_settings.h"
#include "soil/interzep.h"
#include "tables/parameter_tables.h"
#include "bench_basin.h"

namespace {
const char* kSnow =
    "[snow_model]\n1\n1440\n3\n1\n1\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
    "rain\n0\nrain.sta 0\nsnow\n0\nsnow.sta 0\ndays\n0\ndays.sta 0\nage\n0\nage.sta 0\nalbedo.sta 0\n"
    "outflow\n0\noutflow.sta 0\nmelt\n0\nmelt.sta 0\nsolid\n0\nliquid\n0\nstorage.sta 0\ntotal\n0\n0\n\n";
const char* kInterception =
    "[interception_model]\n1\n1440\n1\nthrough\n0\nthrough.sta 0\nei\n0\nei.sta 0\nsi\n0\nsi.sta 0\n0.5\n0\n\n";
// The body of a land-use section without its header line, because ReadLanduseSection gets it from
// memory and not from the control file. It holds one entry; each list of four values goes with the
// four JulDays.
const char* kLanduse =
    "1\n10 meadow method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; IntercepCap = 0.3;\n"
    "  Albedo = 0.2 0.25 0.2 0.15; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.001 0.001 0.001 0.001;\n}\n";
}  // namespace

// The grids, the parsed land-use table and the settings are created before the two models and so
// are destroyed after them. Keep that order, since they are handed over as pointers.
int main(int argc, char** argv) {
  bench::StartAsQuilmrun(argv);
  const std::string dir = (argc > 1 ? std::string(argv[1]) : std::string(".")) + "/";
  const int n = argc > 2 ? std::stoi(argv[2]) : 1000;
  std::ostringstream quiet;
  try {
    DiagnosticLog log(dir + "snow_bench_diag.xml", 0, quiet);
    // The unnamed stream closes at the end of this statement, so the control file is complete on
    // disk before OneZoneRun gets its path.
    std::ofstream(dir + "snow_bench.ctl") << kSnow << kInterception;
    GridPool pool;
    bench::NamedGrids named(pool);
    // Gives back a reference to the registered grid, so the loops below can change its cells in
    // place after the constant fill.
    auto put = [&](const char* name, double v) -> GridMatrix& { return named.Make(name, n, v); };
    put("[zone_grid]", 1);
    GridMatrix& dem = put("[elevation_model]", 0);
    put("MPIRegions", 0);
    put("zonegrid_soilmodel", 1);
    put("albedo", 0.2);
    put("landuse1", 1);
    GridMatrix& P = put("precipitation", 0);
    GridMatrix& T = put("temperature", 0);
    GridMatrix& Tn = put("temperature_night", 0);
    put("wind_speed", 2);
    GridMatrix& correction = put("radiation_correction", 1);
    put("leaf_area_index1", 2);
    put("vegetation_coverage_degree1", 0.7);
    for (const char* name : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                             "potential_InterceptionEvap1", "real_transpiration0", "real_transpiration1"})
      put(name, 0.5);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        dem[r][c] = 400 + 2000.0 * r / n;
        // The factor runs from 0.5 to just under 1.5: row 1, column 1 gives 0.5 + 0.48 = 0.98, and
        // row 3, column 1 gives 0.5 + fmod(1.22, 1) = 0.72.
        correction[r][c] = 0.5 + std::fmod(r * 0.37 + c * 0.11, 1.0);
      }

    ControlFile f;
    f.SetText(kLanduse);
    std::unique_ptr<LanduseTable> landuse = ReadLanduseSection(log, f, 1);
    bench::OneZoneRun run(dir + "snow_bench.ctl", n, 100, 1000);
    RunSettings& settings = run.settings;
    settings.landuse_table = landuse.get();
    StatisticsTable stats;
    schneemodellklasse snow(log, stats, 200, SubModelParams(settings, "snow_model", &pool));
    snow.SetRadiationCorrection(&correction);
    interzeptionsmodellklasse interception(log, stats, 200, SubModelParams(settings, "interception_model", &pool));

    std::cout << "snow and interception, " << n << " x " << n << " cells, daily steps\n";
    // Held as a double so that the product cannot overflow an int, as 50000 x 50000 would.
    const double cells = static_cast<double>(n) * n;
    // Not reset between thread counts: 1 thread runs days 1 to 4, 2 threads run days 5 to 8, and
    // so on up to day 16. The same model objects carry on as well.
    int day = 1;
    for (int t : {1, 2, 4, 8}) {
      omp_set_num_threads(t);
      const int steps = 4;
      double snow_seconds = 0, interception_seconds = 0;
      for (int k = 0; k < steps; ++k, ++day) {
        // Snow in the upper half of the basin, rain below; warm days melt it.
        for (int r = 1; r <= n; ++r)
          for (int c = 1; c <= n; ++c) {
            P[r][c] = (day % 3) * 4.0;
            // Comes to day % 5 - 5 + 6 r / n. With 1000 rows, day 1 has about -4 in row 1 and 2 in
            // row 1000, with zero near row 667; on day 5 zero moves to about row 833.
            T[r][c] = (day % 5) - 2.0 + 6.0 * r / n - 3.0;
            Tn[r][c] = T[r][c] - 4;
          }
        const StepDate date{24, day, 2, 2004};
        // The fills above stay outside the measured time. Both models share the middle reading t1,
        // so their times neither overlap nor leave a gap.
        const auto t0 = std::chrono::steady_clock::now();
        snow.RunTimeStep(date);
        const auto t1 = std::chrono::steady_clock::now();
        interception.RunTimeStep(date);
        const auto t2 = std::chrono::steady_clock::now();
        snow_seconds += std::chrono::duration<double>(t1 - t0).count();
        interception_seconds += std::chrono::duration<double>(t2 - t1).count();
      }
      // For example, 1000 x 1000 cells and 4 steps in 2 s give 4e6 / 2 / 1e6 = 2 M cell-steps/s.
      std::cout << t << " threads: snow " << cells * steps / snow_seconds / 1e6 << " M cell-steps/s, interception "
                << cells * steps / interception_seconds / 1e6 << " M cell-steps/s\n";
    }
    snow.DeleteModule();
    interception.DeleteModule();
  } catch (int code) {
    std::cerr << "failed with code " << code << "\n" << quiet.str().substr(0, 2000) << "\n";
    return code;
  }
  return 0;
}
