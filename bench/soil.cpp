// Runs the soil model with infiltration on a generated basin (default 2000 x 2000 cells,
// 100 subbasins, travel times of up to three days) for a number of daily steps and
// prints the cell-steps per second; the threads come from OMP_NUM_THREADS.
//   soil [folder] [size] [steps]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "framework/grid_pool.h"
#include "soil/infilt.h"
#include "tables/parameter_tables.h"
#include "bench_basin.h"

// Settings, soil table and grids are built in memory; only the model parameters go through a
// control file. Settings and pool hold plain pointers to local objects, which are declared before
// the model so that they outlive it.
int main(int argc, char** argv) {
  bench::StartAsQuilmrun(argv);
  const std::string dir = (argc > 1 ? std::string(argv[1]) : std::string(".")) + "/";
  const int n = argc > 2 ? std::stoi(argv[2]) : 2000;
  const int steps = argc > 3 ? std::stoi(argv[3]) : 20;
  std::ostringstream quiet;
  try {
    DiagnosticLog log(dir + "soil_diag.xml", 0, quiet);
    RunSettings settings;
    settings.control_path = dir + "soil_bench.ctl";
    settings.geometry = GridGeometry{n, n, 0, 0, 100, -9999};
    settings.step_divisor = 1;
    settings.start = StepDate{24, 1, 1, 2004};
    settings.end = StepDate{24, 31, 12, 2004};
    settings.default_output_directory = dir;
    // Rows count from 1, so there is one span more than rows and index 0 is left over. Each row
    // spans columns 1 to n, which puts the whole square in the domain.
    RowRange rows(static_cast<std::size_t>(n) + 1, RowSpan{1, n});
    settings.row_range = &rows;
    SoilTable soil;
    soil.entries.resize(2);
    soil.entries[0].code = 1;
    soil.entries[1] = SoilTypeEntry(1);
    soil.entries[1].capacity_difference = 0.1;
    soil.entries[1].suction = 300;
    settings.soil_table = &soil;

    GridPool pool;
    std::map<std::string, std::unique_ptr<GridMatrix>> grids;
    int slot = 1;
    // Fills a grid from value(row, column) and enters it in the next pool slot. The map owns the
    // grid and the slot only points to it, so use each name once: a second grid of the same name
    // would free the first one.
    auto grid = [&](const std::string& name, auto value) {
      auto g = std::make_unique<GridMatrix>(n, n);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) (*g)[i][j] = value(i, j);
      pool[slot].data = g.get();
      pool[slot].variable_name = name;
      pool[slot].file_name = name;
      ++slot;
      grids[name] = std::move(g);
    };
    const int block = std::max(1, n / 10);
    // Integer division cuts the square into 10 x 10 blocks. With n = 2000 a block is 200 cells
    // wide: cell (1, 1) is in subbasin 1, (201, 1) in 11 and (2000, 2000) in 9 * 10 + 9 + 1 = 100.
    auto subbasin = [&](int i, int j) { return (i - 1) / block * 10 + (j - 1) / block + 1.0; };
    grid("[zone_grid]", subbasin);
    grid("[elevation_model]", [](int, int) { return 500.0; });
    grid("RelCellArea", [](int, int) { return 1.0; });
    grid("zonegrid_soilmodel", subbasin);
    grid("hydraulic_conductivity", [](int i, int j) { return 1e-7 * (1 + (i * j) % 9); });
    grid("topographic_faktor", [](int i, int j) { return 8 + 2 * std::sin(i * 0.05) * std::cos(j * 0.07); });
    grid("soil_storage", [](int i, int j) { return 0.3 + 0.005 * ((i + j) % 100); });
    grid("available_soil_moisture", [](int i, int) { return 150.0 + (i % 11) * 10; });
    grid("root_depth1", [](int, int) { return 1.0; });
    grid("soil_types", [](int, int) { return 1.0; });
    grid("fillable_porosity", [](int, int) { return 0.0; });
    grid("precipitation", [](int, int) { return 0.0; });
    // The values repeat along the diagonals from 0 to 1500 * (block - 1), which is 298500 for a
    // block of 200. Below 20 cells a side the block is 1 and all times are 0.
    grid("flow_times", [&](int i, int j) { return 1500.0 * ((i + j) % block); });

    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the model is built.
    std::ofstream(settings.control_path)
        << "[soil_model]\n1\n1440\n2\nsd\n0\nsuz\n0\nsif\n0\nsbia\n0\nnfkia\n0\nssp\n0\nqd\n0\nqi\n0\npeak\n"
           "qd.stat 0\nqi.stat 0\nqb.stat 0\nqbb.stat 0\nqg.stat 2001\nsb.stat 2001\nsuz.stat 0\nsif.stat 0\n"
           "sd.stat 2001\n1 100\n0.03 0.03\n1e-6 1e-6\n1 1\n5 5\n20 20\n40 40\n100 100\n0.1 0.1\n0 0\n5 5\n"
           "0.3 0.3\n5 5\n0.5 0.5\n0.2 0.2\n0\nstorage.txt\n\n"
           "[infiltration_model]\n1\n1440\ninfex\n0\ninfex.stat 0\nsat\n0\n0.2\n";
    StatisticsTable statistics;
    infiltrationsmodellklasse model(log, statistics, StatisticsTable::kUsable,
                                    SubModelParams(settings, "infiltration_model", &pool));
    // This is the grid the pool slot points to, so new values need no new registration.
    GridMatrix& p = *grids["precipitation"];
    double seconds = 0;
    for (int step = 1; step <= steps; ++step) {
      // Every fourth step is dry and the others give 2 to 14: cell (1, 1) gets 2 + 2 % 13 = 4 in
      // step 1 and 0 in step 4.
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) p[i][j] = step % 4 ? 2.0 + ((i * j + step) % 13) : 0.0;
      const auto t0 = std::chrono::steady_clock::now();
      // The step number is the day of January, so up to 31 steps stay within the month.
      model.RunTimeStep(StepDate{24, step, 1, 2004});
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The cast comes first so that the whole product is formed in double; 2000 x 2000 cells over
    // 600 steps would already exceed an int.
    const double cell_steps = static_cast<double>(n) * n * steps;
    std::printf("soil with infiltration, %d x %d cells, %d steps, %d threads: %.3f s, %.3g cell-steps/s\n", n, n, steps,
                omp_get_max_threads(), seconds, cell_steps / seconds);
    model.DeleteModule();
  } catch (int code) {
    std::cerr << "failed with code " << code << "\n" << quiet.str().substr(0, 4000) << "\n";
    return code;
  }
  return 0;
}
