// Times the radiation correction (shadow, exposition and temperature, 24 sub-intervals of
// a daily step) and then the potential evapotranspiration (Penman-Monteith from global
// radiation, one layer) on a generated terrain of n x n cells (default 2000), at 1 thread
// and at the number of threads given (default 8), and prints seconds per step.
//   radiation [folder] [size] [threads]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "energy_snow/etpetr.h"
#include "energy_snow/expokorr.h"
#include "framework/grid_pool.h"
#include "framework/run_settings.h"
#include "setup/derived_grids_kernels.h"
#include "bench_basin.h"

// Builds a synthetic terrain, runs two sub-models on it in turn and prints their mean seconds per
// step at one thread and at the requested count. The control file written here supplies the
// settings of both models, and one grid pool is handed to both. The radiation correction runs
// first because its factor grid is passed on to the evapotranspiration model. Its factor sums are
// also compared between the thread counts, while the evapotranspiration part is only timed. An
// integer thrown on the way becomes the exit code.
int main(int argc, char** argv) {
  bench::StartAsQuilmrun(argv);
  const std::string dir = (argc > 1 ? std::string(argv[1]) : std::string(".")) + "/";
  const int n = argc > 2 ? std::stoi(argv[2]) : 2000;
  const int threads = argc > 3 ? std::stoi(argv[3]) : 8;
  // Declared outside the try block so that the handler can still print the collected log text
  // after the log object itself is gone.
  std::ostringstream quiet;
  try {
    DiagnosticLog log(dir + "radiation_diag.xml", 0, quiet);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the run settings are built from its path further down.
    std::ofstream(dir + "radiation.ctl")
        << "[radiation_correction]\n1\n1440\n2\ntcorr.asc\n0\n2.0\nfactor.asc\n0\nshadow.asc\n0\n1\n24\n\n"
           "[evapotranspiration]\n1\n1440\n1\n0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2\n"
           "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\netp\n0\netp.stat 0\netr\n0\netr.stat 0\n"
           "evap\n0\nevap.stat 0\nevar\n0\nevar.stat 0\nsnowev\n0\nsnowev.stat 0\neip\n0\neip.stat 0\n"
           "rgex.stat 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n5000\n6 6 6 6 6 6 6 6 6 6 6 6\n"
           "0.6 0.0\n";
    const double cellsize = 100;
    GridMatrix zone(n, n), dem(n, n), slope(n, n), aspect(n, n), temperature(n, n);
    zone.Fill(1);
    temperature.Fill(10);
    // Heights stay between 400 and 2000. One wave takes about 571 rows (2 pi / 0.011) and 370
    // columns (2 pi / 0.017), so slopes and aspects vary across the grid.
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) dem[r][c] = 1200 + 800 * std::sin(r * 0.011) * std::cos(c * 0.017);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        // Neighbours are clamped at the border, which turns the central difference into a
        // one-sided one. An inner column divides by 2 x 100, column 1 by (2 - 1) x 100.
        const int w = std::max(c - 1, 1), e = std::min(c + 1, n), no = std::max(r - 1, 1), s = std::min(r + 1, n);
        // Row numbers grow southwards, so the second gradient is north minus south and is positive
        // where the ground rises to the north.
        const SlopeAspect sa = SlopeAndAspect((dem[r][e] - dem[r][w]) / ((e - w) * cellsize),
                                              (dem[no][c] - dem[s][c]) / ((s - no) * cellsize));
        slope[r][c] = sa.slope;
        aspect[r][c] = sa.aspect;
      }
    GridPool pool;
    bench::NamedGrids named(pool);
    named.Put("[zone_grid]", zone);
    named.Put("[elevation_model]", dem);
    named.Put("slope_angle", slope);
    named.Put("slope_aspect", aspect);
    named.Put("temperature", temperature);
    bench::OneZoneRun run(dir + "radiation.ctl", n, cellsize, 1);
    const RunSettings& settings = run.settings;
    StatisticsTable stats;
    expokorrklasse model(log, stats, 200, SubModelParams(settings, "radiation_correction", &pool));
    std::cout << "radiation correction, " << n << " x " << n << " cells, 24 sub-intervals of a daily step\n";
    // A negative value means that no sum has been taken yet; the one-thread pass then sets the
    // reference.
    double first_factor_sum = -1;
    for (int t : {1, threads}) {
      omp_set_num_threads(t);
      const int steps = 3;
      const auto t0 = std::chrono::steady_clock::now();
      // Both passes run the same three dates, 21 to 23 March, so their last steps are comparable.
      for (int k = 0; k < steps; ++k) model.RunTimeStep(StepDate{24, 21 + k, 3, 2004});
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / steps;
      // The sum covers the factors left by the last step. It is added serially in a fixed order,
      // so the exact comparison below reacts to the factors and not to the order of summation.
      double sum = 0;
      const GridMatrix& f = *model.GetRadiationCorrection();
      for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) sum += f[r][c];
      if (first_factor_sum < 0) first_factor_sum = sum;
      std::cout << t << " thread(s): " << s << " s per step (factor sum " << sum
                << (sum == first_factor_sum ? ", same" : ", DIFFERENT") << ")\n";
    }

    // Potential evapotranspiration over the same cells, corrected by the factor above.
    GridMatrix* radiation = nullptr;
    // Each turn overwrites the pointer, so global_radiation has to stay the last entry: the
    // pointer is used below to refill that grid.
    for (const auto& [name, value] : std::vector<std::pair<const char*, double>>{{"landuse1", 1},
                                                                                 {"leaf_area_index1", 2.5},
                                                                                 {"root_depth1", 1},
                                                                                 {"vegetation_coverage_degree1", 0.9},
                                                                                 {"SurfaceCanopyResistance1", 70},
                                                                                 {"SurfaceIntercepResistance1", 5},
                                                                                 {"RoughnessLength1", 0.1},
                                                                                 {"SurfaceEvaporationResistance", 150},
                                                                                 {"wind_speed", 2},
                                                                                 {"air_humidity", 0.6},
                                                                                 {"albedo", 0.2},
                                                                                 {"global_radiation", 5000}})
      radiation = &named.Make(name, n, value);
    verdunstungsmodellklasse et(log, stats, 200, SubModelParams(settings, "evapotranspiration", &pool));
    // The factors are those of the last radiation step, 23 March, and serve all the
    // evapotranspiration dates, 21 to 25 March.
    et.SetRadiationCorrection(model.GetRadiationCorrection());
    std::cout << "potential evapotranspiration, Penman-Monteith, one layer, daily steps\n";
    for (int t : {1, threads}) {
      omp_set_num_threads(t);
      const int steps = 5;
      // Time is summed step by step so that refilling the inputs stays outside the measurement.
      double seconds = 0;
      for (int k = 0; k < steps; ++k) {
        temperature.Fill(10);  // the potential step raises the day temperature in place
        radiation->Fill(5000);
        const auto t0 = std::chrono::steady_clock::now();
        et.RunPotentialEvapotranspiration(StepDate{24, 21 + k, 3, 2004});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      std::cout << t << " thread(s): " << seconds / steps << " s per step\n";
    }
    // Released before the model whose factor grid it was given.
    et.DeleteModule();
    model.DeleteModule();
  } catch (int code) {
    std::cerr << "failed with code " << code << "\n" << quiet.str();
    return code;
  }
  return 0;
}
