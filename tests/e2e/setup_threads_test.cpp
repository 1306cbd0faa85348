// The set-up writes the same files and the same console and log text with one thread
// (every region closed, the threshold as it is) and with four threads that open every
// parallel region (QUILM_MIN_PARALLEL_CELLS=0, rows moving between threads): the
// readers of ASCII and binary grids, the standard grids read at the same time, the
// writers of several grids at once, the rankings of zones and regions and the
// derived grids, on basins of odd sizes, of one row and of one column, with nodata
// cells, a row and a column wholly outside the zones, and a hole to fill.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

enum class Input { kAscii, kFloat, kDouble };

struct SetupThreadsBasin {
  int rows, cols;
  Input input;
  const char* output;  // the output line of [output_interval]
};

// A grid of the basin, a value per cell.
template <typename Value>
void WriteSetupThreadsGrid(const fs::path& file, const SetupThreadsBasin& b, Value value) {
  const double head[6] = {static_cast<double>(b.cols), static_cast<double>(b.rows), 3456789.5, 5479523.5, 100, -9999};
  if (b.input == Input::kAscii) {
    std::ostringstream s;
    s << "ncols " << b.cols << "\nnrows " << b.rows << "\nxllcorner 3456789.5\nyllcorner 5479523.5\ncellsize 100\n"
      << "nodata_value -9999\n";
    s.precision(17);
    for (int r = 1; r <= b.rows; ++r)
      for (int c = 1; c <= b.cols; ++c) s << value(r, c) << (c < b.cols ? " " : "\n");
    WriteText(file.string(), s.str());
    return;
  }
  std::ofstream out(file, std::ios::binary);
  auto put = [&](double v) {
    if (b.input == Input::kDouble) {
      out.write(reinterpret_cast<const char*>(&v), sizeof v);
    } else {
      const float f = static_cast<float>(v);
      out.write(reinterpret_cast<const char*>(&f), sizeof f);
    }
  };
  for (const double v : head) put(v);
  for (int k = 0; k < 6; ++k) put(0);
  for (int r = 1; r <= b.rows; ++r)
    for (int c = 1; c <= b.cols; ++c) put(value(r, c));
}

std::string SetupThreadsControl(const SetupThreadsBasin& b, const char* ext) {
  const std::string e = ext;
  std::ostringstream s;
  s << "[zone_grid]\nzones" << e << "\n\n[elevation_model]\ndem" << e << "\n\n"
    << "[standard_grids]\n5\n"
    << "landuse" << e << " landuse 0\nsoil" << e << " soil_types fillcode = 1\nregions" << e
    << " regression_regions 0\nalbedo" << e << " albedo fillcode = 0 readcode = 0 defaultValue = 0.2\n"
    << "root" << e << " root_depth1 fillcode = 2 defaultValue = 0.7\n\n"
    << "[variable_grids]\n0\n\n[region_transition_distance]\n250\n\n"
    << "[output_interval]\n1\n0\n0\n0\n"
    << b.output << "\n\n"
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

// Writes the basin's grids and control file; zones in blocks, a corner, the row
// rows/2+1 and the column cols/2+1 outside (when the basin has more than one of them),
// three regions in column bands (two with an even column count), a soil hole inside the
// zones.
void WriteSetupThreadsBasin(const fs::path& dir, const SetupThreadsBasin& b) {
  const char* ext = b.input == Input::kAscii ? ".asc" : ".bin";
  const int gap_row = b.rows > 1 ? b.rows / 2 + 1 : 0, gap_col = b.cols > 1 ? b.cols / 2 + 1 : 0;
  auto outside = [&](int r, int c) { return r + c < 5 || r == gap_row || c == gap_col; };
  auto path = [&](const char* name) { return dir / (std::string(name) + ext); };
  WriteSetupThreadsGrid(path("zones"), b,
                        [&](int r, int c) { return outside(r, c) ? -9999.0 : 1 + (r / 7) * 10 + c / 9; });
  WriteSetupThreadsGrid(path("dem"), b,
                        [&](int r, int c) { return 400 + 300 * std::sin(r * 0.3) * std::cos(c * 0.23) + r; });
  WriteSetupThreadsGrid(path("landuse"), b, [&](int r, int c) { return ((r + c) / 5) % 2 ? 10.0 : 20.0; });
  WriteSetupThreadsGrid(path("soil"), b, [&](int r, int c) {
    return r == 3 && c == 4 ? -9999.0 : ((r * 3 + c) / 7) % 2 ? 3.0 : 4.0;
  });
  const int regions = b.cols % 2 ? 3 : 2;
  WriteSetupThreadsGrid(path("regions"), b, [&](int, int c) { return 1.0 + (c - 1) * regions / b.cols; });
  WriteSetupThreadsGrid(path("albedo"), b, [&](int, int) { return 0.2; });
  WriteSetupThreadsGrid(path("root"), b,
                        [&](int r, int c) { return (r * c) % 11 == 0 ? -9999.0 : 0.5 + 0.01 * ((r + 2 * c) % 13); });
  WriteText((dir / "run.ctl").string(), SetupThreadsControl(b, ext));
}

// The text with the clock times of the log (start and end of the run) blanked.
std::string Unclocked(const std::string& text) {
  static const std::regex clock("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, clock, "T");
}

std::map<std::string, std::string> FilesOf(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = Unclocked(ReadText(e.path().string()));
  return files;
}

TEST(SetupThreads, OneAndFourThreadsWriteTheSameFilesAndText) {
  const SetupThreadsBasin basins[] = {
      {37, 23, Input::kFloat, "WriteAsciiGrids = 0"},  {29, 31, Input::kDouble, "WriteDoubleGrids = 1"},
      {41, 19, Input::kAscii, "WriteAsciiGrids = 0"},  {1, 67, Input::kAscii, "WriteDoubleGrids = 1"},
      {9, 141, Input::kFloat, "WriteDoubleGrids = 1"},  // columns in several blocks
      {28, 40, Input::kDouble, "WriteAsciiGrids = 0"},  // two regions
      {70, 26, Input::kFloat, "WriteAsciiGrids = 0"},   // two regions, rows in several blocks
      {53, 1, Input::kFloat, "WriteAsciiGrids = 0"},
  };
  for (const SetupThreadsBasin& b : basins) {
    SCOPED_TRACE(std::to_string(b.rows) + " x " + std::to_string(b.cols) + ", " + b.output);
    ScratchDir one("quilm_setup_t1"), four("quilm_setup_t4");
    WriteSetupThreadsBasin(one.path(), b);
    WriteSetupThreadsBasin(four.path(), b);
    const RunResult a = RunQuilm(one.path().string(), {"run.ctl"}, "", "OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive");
    const RunResult c = RunQuilm(four.path().string(), {"run.ctl"}, "",
                                 "OMP_NUM_THREADS=4 OMP_SCHEDULE=dynamic,1 OMP_WAIT_POLICY=passive "
                                 "QUILM_MIN_PARALLEL_CELLS=0");
    ASSERT_EQ(a.exit_code, 0) << a.output;
    ASSERT_EQ(c.exit_code, 0) << c.output;
    EXPECT_EQ(Unclocked(a.output), Unclocked(c.output));
    const auto x = FilesOf(one.path()), y = FilesOf(four.path());
    // the derived grids are there: cell sizes, coordinates, vegetation, soil water, weights
    for (const char* f : {"zones.$rca", "zones.$cy", "leaf_area_index1", "soil_types.$na", "regression_regions.$w1"})
      EXPECT_TRUE(x.count(f)) << f;
    ASSERT_EQ(x.size(), y.size());
    for (const auto& [name, bytes] : x) {
      const auto it = y.find(name);
      ASSERT_NE(it, y.end()) << name;
      EXPECT_TRUE(bytes == it->second) << name << " differs between one and four threads";
    }
  }
}

TEST(SetupThreads, AStandardGridThatCannotBeReadStopsTheSameWay) {
  // Each fault in one of the standard grids read at the same time; the grids before it
  // are sound, so the reading in turn has taken theirs when it meets the fault.
  const struct {
    SetupThreadsBasin basin;
    const char* file;
    void (*spoil)(const fs::path&);
  } cases[] =
      {
          {{37, 23, Input::kFloat, "WriteAsciiGrids = 0"},
           "soil.bin",
           [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 10); }},
          {{37, 23, Input::kDouble, "WriteAsciiGrids = 0"},
           "regions.bin",
           [](const fs::path& f) {
    WriteSetupThreadsGrid(f, SetupThreadsBasin{37, 22, Input::kDouble, ""}, [](int, int) { return 1.0; });
           }},
          {{41, 19, Input::kAscii, "WriteAsciiGrids = 0"},
           "root.asc",
           [](const fs::path& f) { WriteText(f.string(), Replace(ReadText(f.string()), "\n0.5", "\n0.5x")); }},
          {{41, 19, Input::kAscii, "WriteAsciiGrids = 0"},
           "landuse.asc",
           [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.file);
    ScratchDir one("quilm_setup_t1"), four("quilm_setup_t4");
    for (const ScratchDir* d : {&one, &four}) {
      WriteSetupThreadsBasin(d->path(), t.basin);
      t.spoil(d->path() / t.file);
    }
    const RunResult a = RunQuilm(one.path().string(), {"run.ctl"}, "", "OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive");
    EXPECT_NE(a.exit_code, 0) << a.output;
    EXPECT_TRUE(Has(a.output, t.file)) << a.output;
    // Four threads read the five files a file to each thread, eight each file by all.
    for (const char* threads : {"4", "8"}) {
      const RunResult c = RunQuilm(four.path().string(), {"run.ctl"}, "",
                                   std::string("OMP_NUM_THREADS=") + threads +
                                       " OMP_SCHEDULE=dynamic,1 OMP_WAIT_POLICY=passive QUILM_MIN_PARALLEL_CELLS=0");
      EXPECT_EQ(a.exit_code, c.exit_code) << threads;
      EXPECT_EQ(Unclocked(a.output), Unclocked(c.output)) << threads;
    }
  }
}

}  // namespace
