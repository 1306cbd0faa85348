// Runs the set-up of a generated basin (default 4000 x 4000 cells: subbasins, elevation,
// land use, soil and two regions) step by step and prints the seconds of each set-up step,
// with the user and system CPU seconds of the process in it (all threads), then the time
// of one complete run of the application (set-up, one step, teardown). Starts with the
// runtime settings of quilmrun.
//   setup [folder] [size] [transition distance in m, default 2000] [regions, default 2]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "framework/modell_application.h"
#include "setup/defltuzr.h"
#include "bench_basin.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// User and system CPU seconds of the process so far.
struct Cpu {
  double user = 0, sys = 0;
  static Cpu Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6, u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6};
  }
};

std::string BenchControlText(const std::string& dir, const std::string& distance) {
  std::ostringstream s;
  s << "[zone_grid]\n"
    << dir << "zones.bin\n\n"
    << "[elevation_model]\n"
    << dir << "dem.bin\n\n"
    << "[standard_grids]\n4\n"
    << dir << "landuse.bin landuse 0\n"
    << dir << "soil.bin soil_types 0\n"
    << dir << "regions.bin regression_regions 0\n"
    << dir << "albedo.bin albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n\n"
    << "[variable_grids]\n0\n\n[region_transition_distance]\n"
    << distance << "\n\n"
    << "[output_interval]\n1\n0\n0\n0\nDefaultOutputDirectory = " << dir << "\n\n"
    << "[output_list]\n0\n\n[coordinates]\n47.0\n8.5\n15.0\n0\n\n"
    << "[meteo_data_count]\n0\n\n[meteo_names]\n\n"
    << "[model_time]\n24\n1\n1\n2004\n24\n1\n1\n2004\n\n"
    << "[landuse_table]\n2\n"
    << "10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 "
       "0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n"
    << "20 forest method VariableDayCount {\n"
       "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300;\n"
       "  Albedo = 0.1 0.1 0.1 0.1; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
       "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.01 0.01 0.01 0.01;\n}\n\n"
    << "[soil_table]\n2\n3 loam 25 35 0.00001 300\n4 sand 10 30 0.0002 100\n\n"
    << "[radiation_correction]\n0\n1440\n\n[substance_transport]\n0\n\n"
    << "[RegionalSuperposition]\n0\n1440\n\n[precipitation_correction]\n0\n\n";
  for (const char* m :
       {"evapotranspiration", "snow_model", "interception_model", "soil_model", "infiltration_model", "routing_model"})
    s << "[" << m << "]\n0\n1440\n\n";
  return s.str();
}
}  // namespace

int main(int argc, char** argv) {
  bench::StartAsQuilmrun(argv);
  // One '/' between the folder and the file names: "//" in a control file joins words.
  std::string dir = argc > 1 ? std::string(argv[1]) : std::string(".");
  if (dir.empty() || dir.back() != '/') dir += '/';
  const int n = argc > 2 ? std::stoi(argv[2]) : 4000;
  const std::string distance = argc > 3 ? argv[3] : "2000";
  const int regions = argc > 4 ? std::max(1, std::stoi(argv[4])) : 2;  // side by side, in column bands
  std::ostringstream quiet;
  try {
    DiagnosticLog log(dir + "setup_diag.xml", 0, quiet);
    // The input grids, written as binary floats.
    {
      bench::BasinGridWriter grids(log, dir, n, "bench");
      const int block = std::max(1, n / 10);
      grids.Write("zones.bin", [&](int r, int c) { return (r - 1) / block * 10 + (c - 1) / block + 1.0; });
      grids.Write("dem.bin", [&](int r, int c) { return 400 + 300 * std::sin(r * 0.01) * std::cos(c * 0.013); });
      grids.Write("landuse.bin", [&](int r, int c) { return ((r + c) / 97) % 2 ? 10.0 : 20.0; });
      grids.Write("soil.bin", [&](int r, int c) { return ((r * 3 + c) / 113) % 2 ? 3.0 : 4.0; });
      grids.Write("regions.bin", [&](int, int c) { return 1.0 + (c - 1) * regions / n; });
    }
    std::ofstream(dir + "bench.ctl") << BenchControlText(dir, distance);

    StatisticsTable stats;
    GridPool pool;
    defaultini ini(log, dir + "bench.ctl", stats, 200, 1, pool);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::cout << "set-up of " << n << " x " << n << " cells, load average " << load << "\n";
    double total = 0;
    const Cpu start = Cpu::Now();
    std::printf("step       wall s    user s     sys s\n");
    for (bool done = false; !done;) {
      const int step = ini.SetupStep();
      const Cpu c0 = Cpu::Now();
      const auto t0 = std::chrono::steady_clock::now();
      ini.InitStep(done);
      const double s = Seconds(t0);
      const Cpu c1 = Cpu::Now();
      total += s;
      std::printf("step %2d  %8.3f  %8.3f  %8.3f\n", step, s, c1.user - c0.user, c1.sys - c0.sys);
    }
    const Cpu end = Cpu::Now();
    std::printf("all steps %7.3f  %8.3f  %8.3f\n", total, end.user - start.user, end.sys - start.sys);
    ini.DeleteModule();

    std::string control = dir + "bench.ctl";
    char prog[] = "quilmrun";
    char* args[] = {prog, control.data(), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    ModellApplication app(log, 2, args, 1);
    app.run();
    app.ClearMemory();
    std::printf("one run (set-up, one step, teardown) %8.3f s\n", Seconds(t0));
  } catch (int code) {
    std::cerr << "failed with code " << code << "\n" << quiet.str().substr(0, 4000) << "\n";
    return code;
  }
  return 0;
}
