// The station-mesh and fitted-regression methods write the same grids for any thread
// count: on a basin large enough for the rows to run in parallel, runs at one and at
// four threads are compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

constexpr int kSize = 130;  // 16900 cells: above the size from which rows run in parallel

std::string BigGrid(double (*value)(int, int)) {
  std::ostringstream s;
  s << "ncols " << kSize << "\nnrows " << kSize << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  for (int i = 1; i <= kSize; ++i) {
    for (int j = 1; j <= kSize; ++j) s << value(i, j) << (j < kSize ? " " : "\n");
  }
  return s.str();
}

double Zone(int i, int j) { return (i + j) % 7 == 0 && i > 60 && j < 20 ? -9999 : 1 + (i / 40) * 4 + j / 40; }
double Elevation(int i, int j) { return 400 + 9 * i + 3 * j + (i * j) % 17; }

// A 4 x 4 mesh 4000 m apart over the basin, with altitudes from 300 to 1800 m.
std::string Stations(double scale) {
  std::vector<Station> st;
  std::ostringstream row;
  row << "2004 1 1 24";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      st.push_back({300.0 + 100 * (4 * r + c), 500.0 + 4000 * c, 12500.0 - 4000 * r});
      row << " " << scale * (1 + ((r * 5 + c * 3) % 7));
    }
  row << "\n2004 1 2 24";
  for (int k = 0; k < 16; ++k) row << " " << scale * (2 + (k * 7) % 5);
  return StationFile(st, row.str() + "\n");
}

std::vector<std::string> RunWithThreads(const char* threads) {
  ScratchDir dir;
  WriteText(dir / "a.txt", Stations(1));
  WriteText(dir / "b.txt", Stations(0.001));
  std::vector<Interpolator> ips;
  const struct {
    int method;
    std::string parameters;
  } methods[] = {{5, "none"},  {6, "none"},  {7, "none"},
                 {8, "none"},  {10, "800 1200 100 1 50"},  {11, "800 1200 300 0 50 0.004"}};
  for (const auto& m : methods) {
    Interpolator ip;
    ip.name = "m" + std::to_string(m.method);
    ip.method = m.method;
    ip.result = ip.name;
    ip.statistics = ip.name + ".stat 2001";
    ip.third_line = m.parameters;
    ip.station_lines = {"a.txt"};
    if (m.method == 6 || m.method == 8) ip.station_lines.push_back("b.txt");
    ips.push_back(ip);
  }
  Period t;
  t.d2 = 2;
  const std::string control = BasinControl(dir, ips, t);
  WriteText(dir / "zones.asc", BigGrid(Zone));
  WriteText(dir / "dem.asc", BigGrid(Elevation));
  WriteText(dir / "run.ctl", control);
  setenv("OMP_NUM_THREADS", threads, 1);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  unsetenv("OMP_NUM_THREADS");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::string> out;
  for (const auto& m : methods)
    for (const char* day : {"_20040101.024", "_20040102.024"})
      out.push_back(ReadText(dir / ("m" + std::to_string(m.method) + day)));
  // Statistics without their description line, which names the run's folder.
  for (const auto& m : methods) {
    const std::string stat = ReadText(dir / ("m" + std::to_string(m.method) + ".stat"));
    const std::size_t a = stat.find('\n'), b = stat.find('\n', a + 1);
    out.push_back(a == std::string::npos || b == std::string::npos ? stat : stat.substr(0, a) + stat.substr(b));
  }
  return out;
}

TEST(MeteoThreadsRun, MeshAndFittedRegressionMethodsGiveTheSameFilesAtOneAndFourThreads) {
  const std::vector<std::string> one = RunWithThreads("1"), four = RunWithThreads("4");
  ASSERT_EQ(one.size(), four.size());
  for (std::size_t k = 0; k < one.size(); ++k) {
    EXPECT_FALSE(one[k].empty()) << k;
    EXPECT_TRUE(one[k] == four[k]) << "output " << k << " differs between 1 and 4 threads";
  }
}

}  // namespace
