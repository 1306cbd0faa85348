// The whole time loop of the application on a generated basin: 2000 x 2000 cells, 50
// stations whose search radius grows with the basin (60 km at 1000 x 1000, so that every
// basin size has the same layout of stations and radii, every cell has stations in range
// and a cell-step costs the same at every size), a day of hourly steps, every process model switched on, run with
// output off and on for 1, 2, 4 and 8 threads. Prints per output mode a table of cell-steps per second (domain cells
// times steps; set-up and teardown not timed), parallel efficiency, milliseconds per step and peak memory per cell
// against the grids the run holds; then the milliseconds per step of each stage of the time loop, and at the end what
// output and statistics add to each stage (output on minus off).
//   fullchain [--size N] [--steps S] [--threads 1,2,4,8] [--dir folder] [--method M] [--output off|on|both]
//             [--repeat R]
// --repeat runs R rounds (default 1), each running every thread count once, and reports
// each count's fastest run, each stage with its shortest time of the R: on a shared
// machine the least disturbed figures; then the efficiency within each round and its
// median, since the runs of one round see the machine alike. After every round the speed-up
// of a compute loop and of a triad (bench/machine_probe.h) at the largest thread count
// against the first is measured and printed beside that efficiency: what the machine
// itself gave in those minutes.
// --method sets the temperature interpolator's method: 1 (default), 7 (bicubic spline
// through a mesh of stations) or 10 (elevation regression fitted in every step).
// To add a model: give it a section function below (switched on, with what it needs)
// and call it from ControlText; write its inputs in WriteInputs.
// At the end of each output mode it reads the speed-ups against a roofline of this machine,
// so that they mean the same on any machine (see PrintRoofline): the compute loop's and
// the triad's speed-up at every thread count (bench/machine_probe.h, measured in this
// process before the first round and after each round, the best of them), each stage's
// own time at the first count and its bytes per cell-step give
//   f_stage          = (stage's bytes/s at the first count) / (triad's bytes/s at it)
//   S_roof_stage(t)  = min(S_compute(t), S_triad(t) / min(f_stage, 1))
//   S_roof(t)        = T1 / sum over stages of (T1_stage / S_roof_stage(t))
//   E(t)             = S_prog(t) / S_roof(t)
// where T1 is the time loop at the first count and S_prog(t) its speed-up. A stage
// whose bandwidth at one thread is a fraction f of the triad's can scale until it moves
// what the triad moves at t threads; otherwise the compute loop bounds it. The bytes are
// estimated: 8 bytes a cell-step for every grid of the pool a component reads or
// provides (the run's dataflow record), with each component's grids on the stages it runs
// in, shared among them by their times (see StageBytes). Beside them the parallel loops
// each stage opens per step (StepTimers::Loops).
// Starts with the runtime settings of quilmrun (waiting threads sleep, the heap on huge
// pages, unless the user sets them).
//   fullchain --control file.ctl [--threads 1,8] [--repeat R]
// runs a control file of its own instead (in its folder, output as the file says: the
// basin of realistic_run.py --keep, say), with the same tables; per cell is then per
// domain cell.
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_basin.h"
#include "machine_probe.h"
#include "framework/dataflow.h"
#include "framework/memory_handling.h"
#include "framework/modell_application.h"
#include "framework/step_timers.h"

namespace {

// The console of the runs: shown when one fails.
std::ostringstream quiet;

struct Options {
  int size = 2000;
  int steps = 24;
  int stations = 50;
  std::vector<int> threads = {1, 2, 4, 8};
  std::string dir;
  int method = 1;  // of the temperature interpolator
  std::vector<bool> outputs = {false, true};
  int repeat = 1;       // runs of every thread count
  std::string control;  // a control file of its own; none: the generated basin
  // The interpolators' search radius in m: 60 km on 1000 x 1000 cells of 100 m, in
  // proportion to the side of the basin, as the stations are spread over it.
  double Radius() const { return 60.0 * size; }
};

// The value the interpolators give a cell without station in range (their lower
// replacement): a run whose last step left it in a cell of an interpolated grid stops.
constexpr double kMissingMarker = -1000;

// ---------------------------------------------------------------- inputs

constexpr int kSubbasinRows = 20;  // 400 subbasins for the soil model and the routing
// The run starts on 1.1.2004 at noon, so that the recomputation of shadow and exposition
// in its first step (then once in 24 steps) is one with the sun up.
constexpr int kStartHour = 12;

// The hour after hour h of day d.m.y (hours 1..24, leap year 2004 and on).
void NextHour(int& hour, int& day, int& month, int& year) {
  static const int kLength[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (++hour <= 24) return;
  hour = 1;
  if (++day <= kLength[month]) return;
  day = 1;
  if (++month > 12) month = 1, ++year;
}

void WriteInputs(DiagnosticLog& log, const Options& o) {
  const int n = o.size;
  bench::BasinGridWriter grids(log, o.dir, n, "fullchain");
  auto write = [&](const char* name, auto value) { grids.Write(name, value); };
  const int block = std::max(1, n / 10);
  write("zones.bin", [&](int r, int c) { return (r - 1) / block * 10 + (c - 1) / block + 1.0; });
  write("regions.bin", [&](int, int c) { return c <= n / 2 ? 1.0 : 2.0; });
  // The soil model's subbasins: 20 x 20 blocks, numbered row by row from 1.
  const int sub = std::max(1, n / kSubbasinRows);
  write("subbasins.bin", [&](int r, int c) {
    return std::min((r - 1) / sub, kSubbasinRows - 1) * kSubbasinRows + std::min((c - 1) / sub, kSubbasinRows - 1) +
           1.0;
  });
  write("dem.bin", [&](int r, int c) { return 400 + 300 * std::sin(r * 0.01) * std::cos(c * 0.013); });
  write("landuse.bin", [&](int, int) { return 10.0; });
  write("albedo.bin", [&](int, int) { return 0.2; });
  // The soil model's topographic index and travel times (s) to the outlet of the subbasin.
  write("topo.bin", [&](int r, int c) { return 8 + 2 * std::sin(r * 0.05) * std::cos(c * 0.07); });
  write("times.bin", [&](int r, int c) { return 1800.0 * ((r + c) % block % 24); });

  // Stations spread evenly over the basin (the additive sequence of the plastic number,
  // whose points leave no large empty patch: with 50 of them no cell is farther than a
  // sixth of the basin's side from one); one file per variable, hourly rows.
  const double extent = n * 100.0;
  std::vector<double> x(o.stations), y(o.stations), z(o.stations);
  for (int i = 0; i < o.stations; ++i) {
    x[i] = grids.xll() + std::fmod(0.5 + i * 0.7548776662466927, 1.0) * extent;
    y[i] = grids.yll() + std::fmod(0.5 + i * 0.5698402909980532, 1.0) * extent;
    z[i] = 300 + 17 * (i % 40);
  }
  auto station_file = [&](const std::string& name, auto value) {
    std::ofstream f(o.dir + name);
    f << "generated stations\nYY MM DD HH";
    for (double v : z) f << " " << v;
    f << "\nYY MM DD HH";
    for (double v : x) f << " " << v;
    f << "\nYY MM DD HH";
    for (double v : y) f << " " << v;
    f << "\nYY MM DD HH";
    for (std::size_t i = 0; i < z.size(); ++i) f << " S" << i;
    f << "\n";
    int day = 1, month = 1, year = 2004, hour = kStartHour;
    for (int s = 0; s < o.steps; ++s, NextHour(hour, day, month, year)) {
      f << year << " " << month << " " << day << " " << hour;
      for (int i = 0; i < static_cast<int>(z.size()); ++i) f << " " << value(s, i);
      f << "\n";
    }
  };
  station_file("temperature.txt", [](int s, int i) { return 5 + 4 * std::sin(s * 0.26) + 0.1 * (i % 9); });
  station_file("precipitation.txt", [](int s, int i) { return ((s * 7 + i * 3) % 11) * 0.3; });
  station_file("humidity.txt", [](int s, int i) { return 60 + (s + i) % 30; });

  // A 7 x 7 mesh of stations from edge to edge of the basin for the spline method.
  const int m = 7;
  x.assign(m * m, 0);
  y.assign(m * m, 0);
  z.assign(m * m, 0);
  for (int i = 0; i < m * m; ++i) {
    x[i] = grids.xll() + (i % m) * extent / (m - 1);
    y[i] = grids.yll() + (i / m) * extent / (m - 1);
    z[i] = 300 + 23 * (i % 31);
  }
  station_file("mesh.txt", [](int s, int i) { return 5 + 4 * std::sin(s * 0.26) + 0.1 * (i % 9); });
}

// ---------------------------------------------------------------- control file

std::string EndDate(const Options& o) {
  // The end of S hourly steps from the start.
  int day = 1, month = 1, year = 2004, hour = kStartHour;
  for (int s = 1; s < o.steps; ++s) NextHour(hour, day, month, year);
  return std::to_string(hour) + "\n" + std::to_string(day) + "\n" + std::to_string(month) + "\n" +
         std::to_string(year) + "\n";
}

std::string GeneralSections(const Options& o) {
  return "[zone_grid]\n" + o.dir + "zones.bin\n\n[elevation_model]\n" + o.dir + "dem.bin\n\n" +
         "[standard_grids]\n12\n" + o.dir + "regions.bin regression_regions 0\n" + o.dir +
         "subbasins.bin zonegrid_soilmodel 0\n" + o.dir + "topo.bin topographic_faktor 0\n" + o.dir +
         "times.bin flow_times 0\nsoil.bin soil_types fillcode = 0 readcode = 0 defaultValue = 1\n"
         "root.bin root_depth1 fillcode = 0 readcode = 0 defaultValue = 1\n"
         "storage.bin soil_storage fillcode = 0 readcode = 0 defaultValue = 0.5\n"
         "wind.bin wind_speed fillcode = 0 readcode = 0 defaultValue = 2\n"
         "rh.bin air_humidity fillcode = 0 readcode = 0 defaultValue = 70\n"
         "rg.bin global_radiation fillcode = 0 readcode = 0 defaultValue = 300\n" +
         o.dir + "landuse.bin landuse 0\n" + o.dir + "albedo.bin albedo 0\n\n[variable_grids]\n0\n\n" +
         "[region_transition_distance]\n0\n\n[output_interval]\n24\n0\n0\n0\nDefaultOutputDirectory = " + o.dir +
         "\n\n[output_list]\n0\n\n[coordinates]\n47.0\n8.5\n15.0\n0\n\n[model_time]\n" + std::to_string(kStartHour) +
         "\n1\n1\n2004\n" + EndDate(o) +
         "\n[landuse_table]\n1\n10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 "
         "0.03 0.01 0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n\n[soil_table]\n1\n1 loam 25 35 0.00001 300\n\n"
         "[substance_transport]\n0\n\n";
}

std::string Interpolator(const Options& o, const std::string& name, int method, const std::string& third, double weight,
                         bool output, const std::string& stations = "") {
  std::ostringstream s;
  // Output on: the grid of every day, the sum over the run and the statistics of every
  // zone in every step; off: nothing.
  s << "[" << name << "]\n"
    << method << "\n"
    << o.dir << (stations.empty() ? name : stations) << ".txt\n"
    << third << "\n"
    << name << "\n"
    << (output ? 15 : 0) << "\n1.0\n"
    << name << ".stat " << (output ? 2001 : 0) << "\n9999\n"
    << weight << "\n0.5\n"
    << o.Radius() << "\n0\n1\n"
    << kMissingMarker << "\n"
    << kMissingMarker << "\n10000\n10000\n0\n\n";
  return s.str();
}

std::string MeteoSections(const Options& o, bool output) {
  return "[meteo_data_count]\n3\n\n[meteo_names]\ntemperature\nprecipitation\nhumidity\n\n" +
         Interpolator(o, "temperature", o.method, o.method == 10 ? "800 1200 100 1 50" : "none", 2, output,
                      o.method == 7 ? "mesh" : "") +
         Interpolator(o, "precipitation", 1, "none", 1, output) + Interpolator(o, "humidity", 12, "-0.01", 2, output) +
         "[RegionalSuperposition]\n0\n60\n\n[precipitation_correction]\n0\n\n";
}

// Soil model (100 subbasins, delayed base flow) with infiltration. Output on: the state
// grids at the end of the run and the statistics of every subbasin in every step.
std::string SoilSections(bool output) {
  const std::string grid = output ? "3\n" : "0\n", stat = output ? " 2001\n" : " 0\n";
  std::string s = "[soil_model]\n1\n60\n2\nsd\n" + grid + "suz\n" + grid + "sif\n" + grid + "sbia\n" + grid +
                  "nfkia\n" + grid + "ssp\n" + grid + "qd\n" + grid + "qi\n" + grid + "peak\n";
  for (const char* st : {"qd", "qi", "qb", "qbb", "qg", "sb", "suz", "sif", "sd"})
    s += std::string(st) + ".stat" + stat;
  s += "1 " + std::to_string(kSubbasinRows * kSubbasinRows) +
       "\n0.03 0.03\n1e-6 1e-6\n1 1\n5 5\n20 20\n40 40\n100 100\n0.1 0.1\n0 0\n5 5\n0.3 0.3\n5 5\n"
       "0.5 0.5\n0.2 0.2\n0\nstorage.txt\n\n";
  return s + "[infiltration_model]\n1\n60\ninfex\n" + grid + "infex.stat" + stat + "sat\n" + grid + "0.2\n\n";
}

// The radiation correction: shadow and exposition over 24 sub-intervals of the hour,
// recomputed once every 24 steps (bench/radiation times a recomputation alone).
std::string RadiationCorrectionSection() {
  return "[radiation_correction]\n1\n60\n1\ntcorr\n0\n2.0\nfactor\n0\nshadow\n0\n24\n24\n\n";
}

// Degree-day melt, snow below 5 degrees, rain above 7.
std::string SnowSection() {
  return "[snow_model]\n1\n60\n1\n1\n6\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
         "rain\n0\nrain.stat 0\nsnow\n0\nsnow.stat 0\ndays\n0\ndays.stat 0\nage\n0\nage.stat 0\nalbedo.stat 0\n"
         "outflow\n0\noutflow.stat 2001\nmelt\n0\nmelt.stat 0\nsolid\n0\nliquid\n0\nstorage.stat 2001\n"
         "total\n0\n0\n\n";
}

// The routing of the 400 subbasins as a binary tree: subbasin i receives 2i and 2i + 1
// through channels of 10 km, four sub-intervals per step; no observed series.
std::string RoutingSection(bool output) {
  const int n = kSubbasinRows * kSubbasinRows;
  std::string s =
      std::string("[routing_model]\n1\n60\n1 1000 20 4\nrouted.stat ") + (output ? "2001" : "0") + "\nnone\n0\n0\n";
  for (int i = 1; 2 * i <= n; ++i) {
    s += "TG " + std::to_string(i) + " (AE=1, AF=1)";
    for (int c : {2 * i, 2 * i + 1})
      if (c <= n)
        s += " OL " + std::to_string(c) +
             " (k=3, kf=9, Bm=10, Bf=100, Dm=1, Mm=30, Mf=15, I=0.002, L=10000, A=" + std::to_string(25 * (n / c)) +
             ")";
    s += "\n";
  }
  return s + "\n";
}

// Penman-Monteith from the interpolated temperature and the constant wind, humidity and
// radiation grids; a one-layer canopy under its potentials.
std::string EvapotranspirationAndInterceptionSections() {
  return "[evapotranspiration]\n1\n60\n1\n0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2\n"
         "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\netp\n0\netp.stat 0\netr\n0\netr.stat 0\n"
         "evap\n0\nevap.stat 0\nevar\n0\nevar.stat 0\nsnowev\n0\nsnowev.stat 0\neip\n0\neip.stat 0\n"
         "rgex.stat 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n5000\n6 6 6 6 6 6 6 6 6 6 6 6\n"
         "0.6 0.0\n\n"
         "[interception_model]\n1\n60\n1\nthrough\n0\nthrough.stat 0\nei\n0\nei.stat 0\nsi\n0\n"
         "si.stat 0\n0.5\n0\n\n";
}

std::string ProcessModelSections(bool output) {
  return RadiationCorrectionSection() + EvapotranspirationAndInterceptionSections() + SnowSection() +
         RoutingSection(output);
}

std::string ControlText(const Options& o, bool output) {
  return GeneralSections(o) + MeteoSections(o, output) + ProcessModelSections(output) + SoilSections(output);
}

// ---------------------------------------------------------------- runs

// What one run measured.
struct RunFigures {
  int threads = 0;
  double cell_steps_per_second = 0;
  double step_ms = 0;  // mean wall time of a step
  int steps = 0;
  StepTimers stages;
  std::vector<StepTimers> other_stages;    // those of the other runs of a --repeat
  std::vector<std::string> interpolators;  // 1..n, the names of StepTimers::Interpolator(j)
  double peak_rss_per_cell = 0;            // bytes
  double peak_grids_per_cell = 0;          // bytes of the grid values held at most at one time
  std::string load;                        // the load average when the run ended
  long cells = 0;                          // domain cells (the cell loops' cells)
  // Grids of the pool that each component reads or provides (the dataflow record).
  std::vector<std::pair<std::string, int>> component_grids;
  // Parallel loops of each stage over the run, the set-up's taken off the first stage.
  std::array<long long, static_cast<std::size_t>(StepStage::kCount)> loops{};
};

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The peak resident set size of this process since the last ResetPeakMemory, in bytes;
// where that cannot be reset, the peak of the whole process.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemory() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss * 1024.0;
}

// Stops the benchmark (code 1) when a cell of an interpolated grid holds the missing
// marker: its figures would be those of cells that skip their stations.
void CheckInterpolatedGrids(const ModellApplication& app, const std::vector<std::string>& names) {
  const GridPool& pool = app.Pool();
  const RowRange& rows = *app.Settings().row_range;
  for (std::size_t j = 1; j < names.size(); ++j)
    for (int i = 1; i <= GridPool::kLastUsable; ++i) {
      if (pool[i].variable_name != names[j] || !pool[i].data) continue;
      const GridMatrix& g = *pool[i].data;
      long missing = 0;
      int first_row = 0, first_col = 0;
      for (int r = 1; r < static_cast<int>(rows.size()); ++r)
        for (int c = rows[r].first; c <= rows[r].last; ++c)
          if (g[r][c] <= kMissingMarker && missing++ == 0) first_row = r, first_col = c;
      if (missing) {
        std::fprintf(stderr,
                     "fullchain: %ld cells of the interpolated grid %s hold the missing marker %g (first: row %d, "
                     "column %d): they have no station within the search radius; the figures would not be "
                     "comparable\n",
                     missing, names[j].c_str(), kMissingMarker, first_row, first_col);
        throw 1;
      }
    }
}

RunFigures RunOnce(const Options& o, bool output, int threads) {
  quiet.str("");
  DiagnosticLog log(o.dir + "fullchain_diag.xml", 0, quiet);
  if (o.control.empty()) std::ofstream(o.dir + "bench.ctl") << ControlText(o, output);
  omp_set_num_threads(threads);
  ResetPeakMemory();
  grid_memory::peak = grid_memory::held.load();
  std::string control = o.control.empty() ? o.dir + "bench.ctl" : o.control;
  char prog[] = "quilmrun";
  char* args[] = {prog, control.data(), nullptr};
  ModellApplication app(log, 2, args, 1);
  long cells = 0;
  for (const RowSpan& s : *app.Settings().row_range)
    if (s.last >= s.first) cells += s.last - s.first + 1;
  const long long loops_before = parallel_loops::Opened();
  const auto t0 = std::chrono::steady_clock::now();
  app.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  RunFigures f;
  f.threads = threads;
  f.steps = app.StepsMade();
  f.cell_steps_per_second = static_cast<double>(cells) * f.steps / seconds;
  f.step_ms = 1000 * seconds / f.steps;
  f.stages = app.StageTimes();
  f.cells = cells;
  for (std::size_t k = 0; k < f.loops.size(); ++k) f.loops[k] = f.stages.Loops(static_cast<StepStage>(k));
  // The loops opened before the time loop fell to its first stage, the station data.
  f.loops[static_cast<std::size_t>(StepStage::kStationData)] -= loops_before - f.stages.LoopsAtStart();
  for (const DataflowEntry& e : app.Dataflow().Entries()) {
    if (e.use == GridUse::kOptionalAbsent || e.use == GridUse::kHandedOut) continue;
    auto it = std::find_if(f.component_grids.begin(), f.component_grids.end(),
                           [&](const std::pair<std::string, int>& c) { return c.first == e.component; });
    if (it == f.component_grids.end())
      f.component_grids.push_back({e.component, 1});
    else
      ++it->second;
  }
  f.interpolators = app.Settings().meteo_names;
  if (o.control.empty()) CheckInterpolatedGrids(app, f.interpolators);
  app.ClearMemory();
  const double area = o.control.empty() ? static_cast<double>(o.size) * o.size : static_cast<double>(cells);
  f.peak_rss_per_cell = PeakMemory() / area;
  f.peak_grids_per_cell = static_cast<double>(grid_memory::peak.load()) / area;
  f.load = LoadAverage();
  return f;
}

// ---------------------------------------------------------------- report

struct StageRow {
  std::string name;
  StepStage stage;
  std::size_t interpolator;  // 1..n for one interpolator's share of kInterpolation, else 0
};

std::vector<StageRow> StageRows(const RunFigures& f) {
  std::vector<StageRow> rows{{"station data", StepStage::kStationData, 0}};
  for (std::size_t j = 1; j < f.interpolators.size(); ++j)
    rows.push_back({"interpolation " + f.interpolators[j], StepStage::kInterpolation, j});
  const std::vector<StageRow> rest{{"superposition", StepStage::kSuperposition, 0},
                                   {"vegetation update", StepStage::kVegetation, 0},
                                   {"radiation correction", StepStage::kRadiationCorrection, 0},
                                   {"potential evapotransp.", StepStage::kPotentialEvapotranspiration, 0},
                                   {"snow", StepStage::kSnow, 0},
                                   {"snow evaporation", StepStage::kSnowEvaporation, 0},
                                   {"interception", StepStage::kInterception, 0},
                                   {"infiltration and soil", StepStage::kSoil, 0},
                                   {"real evapotransp.", StepStage::kRealEvapotranspiration, 0},
                                   {"routing", StepStage::kRouting, 0},
                                   {"output and statistics", StepStage::kOutput, 0}};
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

// Milliseconds per step of a row of StageRows.
// The shortest over the runs of a --repeat.
double StageMs(const RunFigures& f, const StageRow& row) {
  auto seconds = [&](const StepTimers& t) {
    return row.interpolator ? t.Interpolator(row.interpolator) : t.Stage(row.stage);
  };
  double s = seconds(f.stages);
  for (const StepTimers& t : f.other_stages) s = std::min(s, seconds(t));
  return 1000 * s / f.steps;
}

void PrintRuns(const std::vector<RunFigures>& runs) {
  if (runs.empty()) return;
  const RunFigures& first = runs.front();
  const double base = first.cell_steps_per_second / first.threads;
  std::printf("%7s %13s %10s %9s %12s %12s %9s   %s\n", "threads", "cell-steps/s", "efficiency", "ms/step",
              "peak B/cell", "grids B/cell", "peak/grid", "load when done");
  for (const RunFigures& f : runs)
    std::printf("%7d %13.4g %10.2f %9.1f %12.0f %12.0f %9.2f   %s\n", f.threads, f.cell_steps_per_second,
                f.cell_steps_per_second / (base * f.threads), f.step_ms, f.peak_rss_per_cell, f.peak_grids_per_cell,
                f.peak_rss_per_cell / f.peak_grids_per_cell, f.load.c_str());
  std::printf(
      "ms per step (share of the step) of each stage, and the longest single step of the radiation "
      "correction (its shadow is recomputed once in 24 steps)\n%-30s",
      "stage \\ threads");
  for (const RunFigures& f : runs) std::printf(" %13d", f.threads);
  std::printf("\n");
  for (const StageRow& row : StageRows(first)) {
    std::printf("%-30s", row.name.c_str());
    for (const RunFigures& f : runs) {
      const double ms = StageMs(f, row);
      std::printf(" %7.1f (%2.0f%%)", ms, 100 * ms / f.step_ms);
    }
    std::printf("\n");
  }
  std::printf("parallel efficiency of each stage against the first run (its ms x threads over ms x threads)\n");
  for (const StageRow& row : StageRows(first)) {
    std::printf("%-30s", row.name.c_str());
    const double base_ms = StageMs(first, row) * first.threads;
    for (const RunFigures& f : runs) {
      const double ms = StageMs(f, row) * f.threads;
      std::printf(" %13.2f", ms > 0 ? base_ms / ms : 0.0);
    }
    std::printf("\n");
  }
  std::printf("%-30s", "longest radiation correction");
  for (const RunFigures& f : runs) {
    const double ms = 1000 * f.stages.LongestStep(StepStage::kRadiationCorrection);
    std::printf(" %7.1f (%2.0f%%)", ms, 100 * ms / f.step_ms);
  }
  std::printf("\n");
}

// With several rounds: the efficiency of every thread count against the first count of the
// same round (runs minutes apart can differ by a quarter on a shared machine, runs of one
// round much less), and the median of the rounds.
double Median(std::vector<double> e) {
  std::sort(e.begin(), e.end());
  return e.empty() ? 0 : e.size() % 2 ? e[e.size() / 2] : (e[e.size() / 2 - 1] + e[e.size() / 2]) / 2;
}

// The machine measured before the rounds or after one: triad GB/s and compute-loop elements/s at every
// thread count (the first and the last as well by name).
struct MachineProbe {
  double triad_first = 0, triad_last = 0, compute_first = 0, compute_last = 0;
  std::vector<double> triad, compute;  // by thread count, in the order of --threads
};

MachineProbe ProbeMachine(const std::vector<int>& threads) {
  MachineProbe m;
  for (int t : threads) {
    m.triad.push_back(bench::TriadGBs(t));
    m.compute.push_back(bench::ComputeRate(t));
  }
  m.triad_first = m.triad.front();
  m.triad_last = m.triad.back();
  m.compute_first = m.compute.front();
  m.compute_last = m.compute.back();
  return m;
}

// The speed-up of the compute loop and the triad after each round, and their median.
void PrintMachine(const std::vector<int>& threads, const std::vector<MachineProbe>& probes) {
  if (threads.size() < 2 || probes.empty()) return;
  std::printf(
      "the machine before the first round and after each round: speed-up at %d threads against %d, and the median\n",
      threads.back(), threads.front());
  std::vector<double> compute, triad;
  std::printf("%-13s", "compute loop");
  for (const MachineProbe& m : probes) {
    compute.push_back(m.compute_last / m.compute_first);
    std::printf(" %10.2f", compute.back());
  }
  std::printf(" %10.2f   (%.3g / %.3g M elements/s, last round)\n%-13s", Median(compute),
              probes.back().compute_first / 1e6, probes.back().compute_last / 1e6, "triad");
  for (const MachineProbe& m : probes) {
    triad.push_back(m.triad_last / m.triad_first);
    std::printf(" %10.2f", triad.back());
  }
  std::printf(" %10.2f   (%.1f / %.1f GB/s, last round)\n", Median(triad), probes.back().triad_first,
              probes.back().triad_last);
  const double ideal = static_cast<double>(threads.back()) / threads.front();
  std::printf("%-13s %10.2f (compute loop speed-up over %g)\n", "as efficiency", Median(compute) / ideal, ideal);
}

// The stages a component's cell loops run in (the time loop's order, see
// ModellApplication::run); a component of none (the set-up's grids, made once) adds no bytes.
std::vector<StepStage> StagesOf(const std::string& component, const std::vector<std::string>& interpolators) {
  if (std::find(interpolators.begin(), interpolators.end(), component) != interpolators.end())
    return {StepStage::kInterpolation};
  if (component == "RegionalSuperposition" || component == "precipitation_correction")
    return {StepStage::kSuperposition};
  if (component == "radiation_correction") return {StepStage::kRadiationCorrection};
  if (component == "evapotranspiration")
    return {StepStage::kPotentialEvapotranspiration, StepStage::kSnowEvaporation, StepStage::kRealEvapotranspiration};
  if (component == "snow_model") return {StepStage::kSnow, StepStage::kSnowEvaporation};
  if (component == "interception_model") return {StepStage::kInterception};
  if (component == "soil_model" || component == "infiltration_model") return {StepStage::kSoil};
  if (component == "routing_model") return {StepStage::kRouting};
  return {};
}

// Estimated bytes per cell-step of every stage: 8 for each grid a component reads or
// provides, once a step, its grids shared among its stages by their times at the first
// count. What a component keeps outside the pool and the output's passes are not
// counted (with output off the latter do not run; with output on the output stage is
// taken as compute-bound).
std::array<double, static_cast<std::size_t>(StepStage::kCount)> StageBytes(const RunFigures& first) {
  std::array<double, static_cast<std::size_t>(StepStage::kCount)> bytes{};
  for (const auto& c : first.component_grids) {
    const std::vector<StepStage> stages = StagesOf(c.first, first.interpolators);
    double seconds = 0;
    for (StepStage s : stages) seconds += first.stages.Stage(s);
    for (StepStage s : stages)
      bytes[static_cast<std::size_t>(s)] +=
          8.0 * c.second * (seconds > 0 ? first.stages.Stage(s) / seconds : 1.0 / stages.size());
  }
  return bytes;
}

// The roofline and E(t) (see the top of the file), from the best runs and the best of the
// machine's probes at every thread count.
void PrintRoofline(const std::vector<int>& threads, const std::vector<RunFigures>& runs,
                   const std::vector<MachineProbe>& probes) {
  if (runs.empty() || probes.empty()) return;
  const RunFigures& first = runs.front();
  const std::size_t n = runs.size();
  std::vector<double> triad(n, 0), compute(n, 0);
  for (const MachineProbe& m : probes)
    for (std::size_t k = 0; k < n && k < m.triad.size(); ++k) {
      triad[k] = std::max(triad[k], m.triad[k]);
      compute[k] = std::max(compute[k], m.compute[k]);
    }
  if (!(triad[0] > 0) || !(compute[0] > 0)) return;
  const auto bytes = StageBytes(first);
  const double cell_steps = static_cast<double>(first.cells) * first.steps;
  std::printf(
      "roofline: f = stage's GB/s at %d thread%s / triad's (%.1f GB/s); S_roof_stage(t) = min(S_compute(t), "
      "S_triad(t) / min(f, 1));\n  S_roof(t) = T1 / sum(T1_stage / S_roof_stage(t)); E(t) = S_prog(t) / S_roof(t); "
      "bytes "
      "estimated: 8 per cell-step for each pool grid a component reads or provides\n",
      threads[0], threads[0] == 1 ? "" : "s", triad[0]);
  std::printf("%-24s %9s %9s %8s %6s %10s", "stage", "ms/step", "B/cell", "GB/s", "f", "loops/step");
  for (std::size_t k = 0; k < n; ++k) std::printf(" %7s%-3d", "roof @", runs[k].threads);
  std::printf("\n");
  const double total1 = first.stages.Total();
  std::vector<double> roof_time(n, 0);  // sum of T1_stage / S_roof_stage(t)
  long long loops = 0;
  std::string for_scripts;  // each stage's figures, for realistic_run.py
  for (std::size_t s = 0; s < bytes.size(); ++s) {
    const StepStage stage = static_cast<StepStage>(s);
    const double t1 = first.stages.Stage(stage);
    loops += first.loops[s];
    if (!(t1 > 0)) continue;
    const double gbs = bytes[s] * cell_steps / t1 / 1e9;
    const double f = gbs / triad[0];
    std::string name;
    for (const StageRow& row : StageRows(first))
      if (row.stage == stage && row.interpolator == 0) name = row.name;
    if (stage == StepStage::kInterpolation) name = "interpolation";
    char line[96];
    std::snprintf(line, sizeof line, "roofline-stage %zu t1_s %.6f gbs %.6f\n", s, t1, gbs);
    for_scripts += line;
    std::printf("%-24s %9.2f %9.0f %8.2f %6.3f %10.1f", name.c_str(), 1000 * t1 / first.steps, bytes[s], gbs, f,
                static_cast<double>(first.loops[s]) / first.steps);
    for (std::size_t k = 0; k < n; ++k) {
      const double sc = compute[k] / compute[0], st = triad[k] / triad[0];
      // A stage estimated at or above the triad's bandwidth scales as the triad.
      const double roof = f > 0 ? std::min(sc, st / std::min(f, 1.0)) : sc;
      roof_time[k] += t1 / roof;
      std::printf(" %10.2f", roof);
    }
    std::printf("\n");
  }
  std::printf("%s", for_scripts.c_str());
  std::printf("parallel loops per step: %.1f (the same at every thread count)\n",
              static_cast<double>(loops) / first.steps);
  std::printf("%7s %10s %10s %10s %10s %8s   %s\n", "threads", "S_compute", "S_triad", "S_prog", "S_roof", "E",
              "(time loop, against the first count; the machine's best of the rounds)");
  for (std::size_t k = 0; k < n; ++k) {
    const double prog = runs[k].cell_steps_per_second / first.cell_steps_per_second;
    const double roof = total1 / roof_time[k];
    std::printf("%7d %10.2f %10.2f %10.2f %10.2f %8.2f\n", runs[k].threads, compute[k] / compute[0],
                triad[k] / triad[0], prog, roof, prog / roof);
    // A line for scripts (realistic_run.py reads it).
    std::printf("roofline-data threads %d time_loop_s %.4f s_prog %.4f s_roof %.4f s_compute %.4f s_triad %.4f\n",
                runs[k].threads, runs[k].stages.Total(), prog, roof, compute[k] / compute[0], triad[k] / triad[0]);
  }
}

void PrintRounds(const std::vector<int>& threads, const std::vector<std::vector<double>>& rates) {
  if (threads.empty() || rates.empty() || rates[0].size() < 2) return;
  const std::size_t rounds = rates[0].size();
  std::printf("efficiency within each round (against %d thread%s of the same round), and their median\n%7s", threads[0],
              threads[0] == 1 ? "" : "s", "threads");
  for (std::size_t r = 0; r < rounds; ++r) std::printf(" %8s%-2zu", "round ", r + 1);
  std::printf(" %10s\n", "median");
  for (std::size_t k = 0; k < threads.size(); ++k) {
    std::vector<double> e;
    std::printf("%7d", threads[k]);
    for (std::size_t r = 0; r < rounds; ++r) {
      e.push_back(rates[k][r] * threads[0] / (rates[0][r] * threads[k]));
      std::printf(" %10.2f", e.back());
    }
    std::printf(" %10.2f\n", Median(e));
  }
}

// What switching output on adds to each stage, against a tenth of the step (output off).
void PrintOutputCost(const std::vector<RunFigures>& off, const std::vector<RunFigures>& on) {
  if (off.empty() || off.size() != on.size()) return;
  std::printf(
      "output and statistics: ms per step added to each stage by output on (share of the step with "
      "output off)\n%-30s",
      "stage \\ threads");
  for (const RunFigures& f : off) std::printf(" %13d", f.threads);
  std::printf("\n");
  for (const StageRow& row : StageRows(off.front())) {
    std::printf("%-30s", row.name.c_str());
    for (std::size_t k = 0; k < off.size(); ++k) {
      const double ms = StageMs(on[k], row) - StageMs(off[k], row);
      std::printf(" %7.1f (%2.0f%%)", ms, 100 * ms / off[k].step_ms);
    }
    std::printf("\n");
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--size")
      o.size = std::stoi(v);
    else if (a == "--steps")
      o.steps = std::stoi(v);
    else if (a == "--dir")
      o.dir = v;
    else if (a == "--method")
      o.method = std::stoi(v);
    else if (a == "--control")
      o.control = std::filesystem::absolute(v).string(), o.outputs = {true};
    else if (a == "--repeat")
      o.repeat = std::max(1, std::stoi(v));
    else if (a == "--output")
      o.outputs = v == "on"    ? std::vector<bool>{true}
                  : v == "off" ? std::vector<bool>{false}
                               : std::vector<bool>{false, true};
    else if (a == "--threads") {
      o.threads.clear();
      std::stringstream ss(v);
      for (std::string t; std::getline(ss, t, ',');) o.threads.push_back(std::stoi(t));
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  bench::StartAsQuilmrun(argv);
  memory_handling::ShareHeapsOfWorkerThreads();  // as quilmrun does
  Options o = Parse(argc, argv);
  bool own_dir = false;
  if (!o.control.empty()) o.dir = std::filesystem::path(o.control).parent_path().string();
  if (o.dir.empty()) {
    char tmpl[] = "/tmp/quilm_fullchain_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    o.dir = tmpl;
    own_dir = true;
  }
  o.dir = std::filesystem::absolute(o.dir).string();
  if (o.dir.back() != '/') o.dir += '/';
  // The routing's table files and the soil model's log land in the working folder.
  if (chdir(o.dir.c_str()) != 0) return 1;
  int code = 0;
  try {
    if (o.control.empty()) {
      DiagnosticLog log(o.dir + "inputs_diag.xml", 0, quiet);
      WriteInputs(log, o);
      std::printf("fullchain: %d x %d cells, %d stations, %d hourly steps, 3 interpolators (temperature: method %d)\n",
                  o.size, o.size, o.stations, o.steps, o.method);
    } else {
      std::printf("fullchain: %s\n", o.control.c_str());
    }
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    std::vector<RunFigures> by_output[2];
    std::vector<std::vector<double>> round_rates[2];  // cell-steps/s of each thread count, round by round
    std::vector<MachineProbe> probes[2];              // the machine after each round
    for (const bool output : o.outputs) {
      // The rounds of a --repeat run every thread count once each, so that every count
      // sees the machine as it is over the same minutes.
      std::vector<RunFigures>& best = by_output[output];
      std::vector<std::vector<double>> rates(o.threads.size());
      // The machine before the first round as well: a probe after a round alone may
      // fall on minutes the runs did not see.
      probes[output].push_back(ProbeMachine(o.threads));
      for (int r = 0; r < o.repeat; ++r) {
        for (std::size_t k = 0; k < o.threads.size(); ++k) {
          RunFigures f = RunOnce(o, output, o.threads[k]);
          rates[k].push_back(f.cell_steps_per_second);
          std::fprintf(stderr, "output %s, %d threads: %.4g cell-steps/s\n", output ? "on" : "off", o.threads[k],
                       f.cell_steps_per_second);
          if (r == 0) {
            best.push_back(std::move(f));
            continue;
          }
          RunFigures& b = best[k];
          if (f.cell_steps_per_second > b.cell_steps_per_second) std::swap(f, b);
          b.other_stages.push_back(f.stages);
          for (const StepTimers& other : f.other_stages) b.other_stages.push_back(other);
        }
        probes[output].push_back(ProbeMachine(o.threads));
      }
      round_rates[output] = rates;
      std::printf("\noutput %s\n", !o.control.empty() ? "as in the control file" : output ? "on" : "off");
      PrintRuns(by_output[output]);
      PrintRounds(o.threads, round_rates[output]);
      PrintMachine(o.threads, probes[output]);
      PrintRoofline(o.threads, by_output[output], probes[output]);
      std::fflush(stdout);
    }
    std::printf("\n");
    PrintOutputCost(by_output[0], by_output[1]);
  } catch (int c) {
    const std::string console = quiet.str();
    std::cerr << console.substr(console.size() > 3000 ? console.size() - 3000 : 0) << "\nfailed with code " << c
              << "\n";
    code = c;
  }
  if (own_dir) std::filesystem::remove_all(o.dir);
  return code;
}
