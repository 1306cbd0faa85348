// Results do not depend on the thread count: one basin run with OMP_NUM_THREADS=1 and 4
// (a dynamic schedule with small chunks, so rows really move between threads) writes
// the same bytes into every output file.
//
// The basin is large enough for the parallel row loops (over 16384 cells). Under the
// sanitizers it has half the rows, and the loops run in parallel from any size
// (QUILM_MIN_PARALLEL_CELLS=0): the same loops at half the cost. To add a model: switch
// it on in its section in ThreadCountControl (and give it what it needs); every file the
// run writes is compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "test_support.h"

using namespace testing_support;

namespace {

#ifdef QUILM_SANITIZED
constexpr int kCols = 160, kBasinRows = 60;
const char* const kRunEnvironment = "QUILM_MIN_PARALLEL_CELLS=0";
#else
constexpr int kCols = 160, kBasinRows = 120;
const char* const kRunEnvironment = "";
#endif
constexpr double kCell = 100;

std::string GridHeader() {
  std::ostringstream s;
  s << "ncols " << kCols << "\nnrows " << kBasinRows << "\nxllcorner 0\nyllcorner 0\ncellsize " << kCell
    << "\nnodata_value -9999\n";
  return s.str();
}

// Zones 1..3 in bands, a corner outside the basin, a tilted and wavy terrain.
void WriteGrids(const ScratchDir& dir) {
  std::ostringstream zones, dem, topo, times;
  zones << GridHeader();
  dem << GridHeader();
  topo << GridHeader();
  times << GridHeader();
  for (int r = 1; r <= kBasinRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const bool outside = r + c < 20;
      zones << (outside ? -9999 : 1 + (c * 3) / (kCols + 1)) << (c < kCols ? " " : "\n");
      dem << 400 + 3 * r + 2 * c + 50 * ((r * 7 + c * 3) % 11) << (c < kCols ? " " : "\n");
      // The soil model's topographic index and travel times (s) to the outlet of the zone.
      topo << 6 + ((r * 5 + c * 3) % 17) * 0.25 << (c < kCols ? " " : "\n");
      times << ((r + c) % 9) * 1800 << (c < kCols ? " " : "\n");
    }
  }
  WriteText(dir / "zones.asc", zones.str());
  WriteText(dir / "dem.asc", dem.str());
  WriteText(dir / "topo.asc", topo.str());
  WriteText(dir / "times.asc", times.str());
  // Uniform grids: land use 10 (a meadow), and the constants 0.5 and 100.
  for (const auto& [file, value] :
       {std::pair<const char*, int>{"landuse.asc", 10}, {"half.asc", -1}, {"hundred.asc", 100}}) {
    std::ostringstream g;
    g << GridHeader();
    for (int r = 1; r <= kBasinRows; ++r)
      for (int c = 1; c <= kCols; ++c) g << (value < 0 ? 0.5 : value) << (c < kCols ? " " : "\n");
    WriteText(dir / file, g.str());
  }
}

// Twelve stations, two days of hourly rows.
void WriteStations(const ScratchDir& dir) {
  const int n = 12;
  std::ostringstream s;
  s << "stations\n";
  const char* lead = "YY MM DD HH";
  s << lead;
  for (int i = 0; i < n; ++i) s << " " << 450 + 60 * i;
  s << "\n" << lead;
  for (int i = 0; i < n; ++i) s << " " << (i * 1370) % 16000;
  s << "\n" << lead;
  for (int i = 0; i < n; ++i) s << " " << (i * 2290) % 12000;
  s << "\n" << lead;
  for (int i = 0; i < n; ++i) s << " S" << i;
  s << "\n";
  for (int d = 1; d <= 2; ++d)
    for (int h = 1; h <= 24; ++h) {
      s << "2004 1 " << d << " " << h;
      for (int i = 0; i < n; ++i) s << " " << ((i * 37 + h * 11 + d * 5) % 23) * 0.25 - (i == 3 && h == 5 ? 20000 : 0);
      s << "\n";
    }
  WriteText(dir / "stations.txt", s.str());
}

// A 4 x 3 station mesh 4000 m apart, two days of hourly rows, the values times scale.
void WriteMeshStations(const ScratchDir& dir, const std::string& file, double scale) {
  std::ostringstream s;
  const char* lead = "YY MM DD HH";
  s << "mesh stations\n" << lead;
  for (int i = 0; i < 12; ++i) s << " " << 400 + 110 * i;
  s << "\n" << lead;
  for (int i = 0; i < 12; ++i) s << " " << 2000 + 4000 * (i % 4);
  s << "\n" << lead;
  for (int i = 0; i < 12; ++i) s << " " << 1500 + 4000 * (i / 4);
  s << "\n" << lead;
  for (int i = 0; i < 12; ++i) s << " M" << i;
  s << "\n";
  for (int d = 1; d <= 2; ++d)
    for (int h = 1; h <= 24; ++h) {
      s << "2004 1 " << d << " " << h;
      for (int i = 0; i < 12; ++i) s << " " << scale * (((i * 29 + h * 7 + d * 3) % 17) * 0.5 + 1);
      s << "\n";
    }
  WriteText(dir / file, s.str());
}

std::string InterpolatorSection(const std::string& name, int method, const std::string& third, double ratio,
                                const std::string& scenario = "0", const std::string& stations = "stations.txt") {
  std::ostringstream s;
  s << "[" << name << "]\n"
    << method << "\n"
    << stations << "\n"
    << third << "\n"
    << name << "\n13\n1.0\n"
    << name << ".stat 2001\n9999\n2\n0.5\n5000\n30\n"
    << ratio << "\n-1000\n-1000\n1000\n1000\n"
    << scenario << "\n\n";
  return s.str();
}

// The control file: every section a run needs, one function per group of sections.
std::string GeneralSections() {
  return "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n\n"
         "[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n"
         "[standard_grids]\n11\nzones.asc regression_regions 0\nlanduse.asc landuse 0\nhalf.asc albedo 0\n"
         "half.asc wind_speed 0\nhalf.asc air_humidity 0\nhalf.asc soil_storage 0\nhundred.asc available_soil_moisture "
         "0\n"
         "zones.asc zonegrid_soilmodel 0\ntopo.asc topographic_faktor 0\ntimes.asc flow_times 0\n"
         "soil.asc soil_types fillcode = 0 readcode = 0 defaultValue = 3\n\n"
         "[variable_grids]\n0\n\n"
         "[region_transition_distance]\n0\n\n[output_list]\n0\n\n[coordinates]\n47.0\n8.5\n15.0\n0\n\n"
         "[model_time]\n1\n1\n1\n2004\n24\n2\n1\n2004\n\n"
         "[landuse_table]\n1\n10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 "
         "0.03 0.01 0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n\n[soil_table]\n1\n3 loam 25 35 0.00001 300\n\n"
         "[substance_transport]\n0\n\n";
}

std::string MeteoSections() {
  return "[meteo_data_count]\n9\n\n[meteo_names]\ntemperature\nprecipitation\nglobal_radiation\n"
         "bilinear\nbigres\nspline\nsplineres\nfitted\nfitted_idw\n\n" +
         InterpolatorSection("temperature", 1, "none", 0.6) +
         InterpolatorSection("precipitation", 12, "-0.002 900 0.001 P-type", 1,
                             "1\n3\n2\n0 0 1 2 3 4 5 6 7 8 9 10 11 12\n"
                             "9000 9000 5 5 5 5 5 5 5 5 5 5 5 5") +
         InterpolatorSection("global_radiation", 4, "none", 1) +
         InterpolatorSection("bilinear", 5, "none", 1, "0", "mesh.txt") +
         InterpolatorSection("bigres", 6, "none", 1, "0", "mesh.txt\nmesh_gradients.txt") +
         InterpolatorSection("spline", 7, "none", 1, "0", "mesh.txt") +
         InterpolatorSection("splineres", 8, "none", 1, "0", "mesh.txt\nmesh_gradients.txt") +
         InterpolatorSection("fitted", 10, "800 1200 100 1 50", 1) +
         InterpolatorSection("fitted_idw", 11, "800 1200 300 0 50 0.004", 0.6) +
         "[RegionalSuperposition]\n0\n60\n\n[precipitation_correction]\n0\n\n";
}

// The soil model with delayed base flow and the infiltration excess before it, every
// state grid and statistic written.
std::string SoilSections() {
  return "[soil_model]\n1\n60\n2\nsd.asc\n1\nsuz.asc\n1\nsif.asc\n1\nsbia.asc\n1\nnfkia.asc\n1\nssp.asc\n1\n"
         "qd.asc\n1\nqi.asc\n1\npeak.asc\nqd.stat 2001\nqi.stat 2001\nqb.stat 2001\nqbb.stat 2001\nqg.stat 2001\n"
         "sb.stat 2001\nsuz.stat 2001\nsif.stat 2001\nsd.stat 2001\n"
         "1 3\n0.02 0.04\n1e-6 1e-6\n1 1\n2 4\n10 20\n10 20\n50 50\n0.1 0.1\n0 0\n2 2\n0.2 0.3\n1 1\n0.5 0.5\n"
         "0.2 0.2\n0\nstorage.txt\n\n"
         "[infiltration_model]\n1\n60\ninfex.asc\n1\ninfex.stat 2001\nsat.asc\n1\n0.2\n\n";
}

// Radiation correction with shadow and temperature (4 sub-intervals); Penman-Monteith
// from the interpolated temperature and radiation, with 0.5 as wind, humidity and albedo.
std::string EvapotranspirationSection() {
  return "[evapotranspiration]\n1\n60\n1\n0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2\n"
         "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\netp\n13\netp.stat 2001\netr\n0\netr.stat 0\n"
         "evap\n13\nevap.stat 2001\nevar\n0\nevar.stat 0\nsnowev\n0\nsnowev.stat 0\neip\n13\neip.stat 2001\n"
         "rgex.stat 2001\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n5000\n6 6 6 6 6 6 6 6 6 6 6 6\n"
         "0.6 0.0\n\n";
}

// Seasonal melt with the radiation correction, snow below 2 degrees, rain above 4; a
// one-layer canopy under evapotranspiration's potentials.
std::string SnowAndInterceptionSections() {
  return "[snow_model]\n1\n60\n3\n1\n3\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
         "rain\n13\nrain.stat 2001\nsnow\n13\nsnow.stat 2001\ndays\n13\ndays.stat 2001\nage\n13\nage.stat 2001\n"
         "albedo.stat 2001\noutflow\n13\noutflow.stat 2001\nmelt\n13\nmelt.stat 2001\nsolid\n13\nliquid\n13\n"
         "storage.stat 2001\ntotal\n13\n0\n\n"
         "[interception_model]\n1\n60\n1\nthrough\n13\nthrough.stat 2001\nei\n13\nei.stat 2001\nsi\n13\n"
         "si.stat 2001\n0.5\n0\n\n";
}

std::string ProcessModelSections() {
  std::string s = "[radiation_correction]\n1\n60\n2\ntcorr\n13\n2.0\nfactor\n13\nshadow\n0\n1\n4\n\n" +
                  EvapotranspirationSection() + SnowAndInterceptionSections();
  for (const char* m : {"routing_model"}) s += std::string("[") + m + "]\n0\n60\n\n";
  return s + SoilSections();
}

std::string ThreadCountControl() { return GeneralSections() + MeteoSections() + ProcessModelSections(); }

// Every file of the folder but the diagnostics file (it holds wall-clock times).
std::map<std::string, std::string> Outputs(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().filename() == "Quilm_Diag.xml") continue;
    files[fs::relative(e.path(), dir).generic_string()] = ReadText(e.path().string());
  }
  return files;
}

std::map<std::string, std::string> RunWithThreads(const ScratchDir& dir, const char* threads) {
  WriteGrids(dir);
  WriteStations(dir);
  WriteMeshStations(dir, "mesh.txt", 1);
  WriteMeshStations(dir, "mesh_gradients.txt", 0.001);
  WriteText(dir / "run.ctl", ThreadCountControl());
  setenv("OMP_SCHEDULE", "dynamic,1", 1);
  RunResult r;
  {
    const ThreadCountOfRuns thread_count(threads);
    r = RunQuilm(dir.path().string(), {"run.ctl"}, "", kRunEnvironment);
  }
  unsetenv("OMP_SCHEDULE");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return Outputs(dir.path());
}

TEST(ThreadCount, OutputsAreTheSameForOneAndFourThreads) {
  ScratchDir one, four;
  const auto a = RunWithThreads(one, "1");
  const auto b = RunWithThreads(four, "4");
  ASSERT_GT(a.size(), 10u);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    ASSERT_NE(it, b.end()) << name;
    EXPECT_TRUE(bytes == it->second) << name << " differs between 1 and 4 threads";
  }
  EXPECT_TRUE(a.count("temperature.sum") && a.count("precipitation.stat") && a.count("global_radiation"));
  EXPECT_TRUE(a.count("qg.stat") && a.count("sd.asc") && a.count("infex.stat") && a.count("modell.log"));
  EXPECT_TRUE(a.count("factor") && a.count("tcorr") && a.count("etp_Layer_1") && a.count("etp.stat"));
  for (const char* f : {"outflow", "storage.stat", "albedo.stat", "through", "through_Layer_1", "ei.stat"})
    EXPECT_TRUE(a.count(f)) << f;
  for (const char* f :
       {"bilinear.stat", "bigres.stat", "spline.stat", "splineres.stat", "fitted.stat", "fitted_idw.stat"})
    EXPECT_TRUE(a.count(f)) << f;
}

}  // namespace
