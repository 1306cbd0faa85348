// Runs of the binary with interpolators: values of the methods, the time loop over the
// station data and its end.
#include <gtest/gtest.h>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

const std::vector<Station> kRunStations = {{500, 0, 0}, {600, 300, 0}, {700, 0, 250}};

void ExpectGrid(const std::string& path, const std::vector<double>& expected, double tolerance = 1e-4) {
  const std::vector<double> v = AsciiValues(path);
  ASSERT_EQ(v.size(), expected.size()) << path;
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], expected[k], tolerance) << path << " cell " << k;
}

// Inverse squared distance over three stations on every step of the model time; the
// second day all stations report 2 (every cell 2), the third a missing station.
TEST(MeteoRun, InverseDistanceOverTheModelTime) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kRunStations,
                                              "2004 1 1 24 1 4 7\n"
                                              "2004 1 2 24 2 2 2\n"
                                              "2004 1 3 24 1 4 -10000\n"));
  WriteText(dir / "run.ctl", BasinControl(dir, {Interpolator{}}));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Cell (0,0) lies on station 1: its squared distance counts as 1.
  ExpectGrid(dir / "temp_20040101.024", {2.920863, 3.427481, 3.860465, 1.000129, 2.136646, 3.660633});
  ExpectGrid(dir / "temp_20040102.024", {2, 2, 2, 2, 2, 2});
  ExpectGrid(dir / "temp_20040103.024", {1.272727, 1.857143, 3.142857, 1.000033, 1.6, 3.4});
  EXPECT_TRUE(Has(r.output, "         temperature 2.1.2004 24. h \n")) << r.output;
  const std::string stat = ReadText(dir / "temp.stat");
  EXPECT_TRUE(Has(stat, "2004\t 1\t 2\t24\t2.00000\t2.00000\t2.00000\n")) << stat;
}

// Station data that end before the model time, of every variable together: a warning,
// the end-of-run outputs of the last step, exit 0.
TEST(MeteoRun, DataEndingBeforeTheModelEnd) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kRunStations, "2004 1 1 24 1 1 1\n2004 1 2 24 3 3 3\n"));
  Interpolator ip;
  ip.writecode = 202;  // the dated grid of every step and the maximum at the end of the run
  Period t;
  t.d2 = 10;
  WriteText(dir / "run.ctl", BasinControl(dir, {ip}, t));
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "the data of temperature end with their record of 2.1.2004 24. h")) << r.output;
  EXPECT_TRUE(fs::exists(dir / "temp_20040102.024"));
  EXPECT_FALSE(fs::exists(dir / "temp_20040103.024"));
  ExpectGrid(dir / "temp.max", {3, 3, 3, 3, 3, 3});

  // A second variable whose data end on the same day: the run ends with both.
  WriteText(dir / "rain.txt", StationFile(kRunStations, "2004 1 1 24 1 1 1\n2004 1 2 24 1 1 1\n"));
  fs::remove(dir / "temp.max");
  Interpolator rain;
  rain.name = "precipitation";
  rain.station_lines = {"rain.txt"};
  rain.result = "rain";
  rain.writecode = 200;
  rain.statistics = "rain.stat 0";
  WriteText(dir / "run.ctl", BasinControl(dir, {rain, ip}, t));
  const RunResult two = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(two.exit_code, 0) << two.output;
  EXPECT_TRUE(Has(two.output, "the data of precipitation end with their record of 2.1.2004 24. h")) << two.output;
  EXPECT_TRUE(fs::exists(dir / "rain.max"));
  EXPECT_TRUE(fs::exists(dir / "temp.max"));
}

// Data that end while another variable's go on: the next step stops on the date of the
// variable whose data ended (code 52), whichever of the two comes first.
TEST(MeteoRun, DataEndingWhileOthersGoOn) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kRunStations, "2004 1 1 24 1 1 1\n2004 1 2 24 3 3 3\n"));
  WriteText(dir / "rain.txt", StationFile(kRunStations, "2004 1 1 24 1 1 1\n2004 1 2 24 1 1 1\n2004 1 3 24 1 1 1\n"));
  Interpolator temp;
  Interpolator rain;
  rain.name = "precipitation";
  rain.station_lines = {"rain.txt"};
  rain.result = "rain";
  rain.statistics = "rain.stat 0";
  Period t;
  t.d2 = 10;
  for (const bool rain_first : {true, false}) {
    const std::vector<Interpolator> ips =
        rain_first ? std::vector<Interpolator>{rain, temp} : std::vector<Interpolator>{temp, rain};
    WriteText(dir / "run.ctl", BasinControl(dir, ips, t));
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, 52) << r.output;
    EXPECT_TRUE(Has(r.output, "error in date columns of ")) << r.output;
    EXPECT_FALSE(Has(r.output, "end with their record of")) << r.output;
  }
}

}  // namespace
