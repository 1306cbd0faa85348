// Station series through the binary: file layout and year rules, hourly rows and the
// progress line, dates that do not match, missing values, scenarios and outputs.
#include <gtest/gtest.h>

#include <cmath>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

const std::vector<Station> kSeriesStations = {{500, 0, 0}, {600, 300, 0}, {700, 0, 250}};

// Meant for steps on which all stations agree: any weighted mean of equal values is that value, so
// the tolerance can be tight. The size check ends only this helper, and the calling test goes on.
void ExpectAll(const std::string& path, double value) {
  const std::vector<double> v = AsciiValues(path);
  ASSERT_EQ(v.size(), 6u) << path;
  for (double x : v) EXPECT_NEAR(x, value, 1e-9) << path;
}

RunResult RunSeriesBasin(const ScratchDir& dir, const std::vector<Interpolator>& ips, const Period& t,
                         const std::string& output_interval = "1\n0\n0\n0\n") {
  WriteText(dir / "run.ctl", BasinControl(dir, ips, t, output_interval));
  return RunQuilm(dir.path().string(), {"run.ctl"});
}

TEST(MeteoSeries, HourlyRowsWithAdditionalColumnsAndTwoDigitYears) {
  ScratchDir dir;
  std::string rows;
  for (int d = 1; d <= 2; ++d)
    for (int h = 1; h <= 24; ++h) {
      // The value is the hour itself, so a grid that took the wrong row shows which hour it came
      // from.
      const std::string v = std::to_string(h);
      // The two extra columns hold letters, so a reader that did not skip them would fail on a
      // non-number instead of shifting the stations unnoticed.
      rows += "95 1 " + std::to_string(d) + " " + std::to_string(h) + " x y " + v + " " + v + " " + v + "\n";
    }
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, rows, 2));
  Interpolator ip;
  ip.station_lines = {"stations.txt  AdditionalColumns=2  # two columns after the date"};
  const RunResult r = RunSeriesBasin(dir, {ip}, Period{1, 1, 1, 1995, 24, 2, 1, 1995}, "24\n0\n0\n0\n");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectAll(dir / "temp_19950101.012", 12);
  ExpectAll(dir / "temp_19950102.024", 24);
  EXPECT_TRUE(fs::exists(dir / "temp_19950102.001"));
  // With the divisor 24 one progress line per day.
  EXPECT_TRUE(Has(r.output, "         temperature 1.1.1995 24. h \n"));
  EXPECT_TRUE(Has(r.output, "         temperature 2.1.1995 24. h \n"));
  // The 48 hourly steps reach a multiple of 24 twice, at hour 24 of each day; step 12 must stay
  // silent.
  EXPECT_FALSE(Has(r.output, "temperature 1.1.1995 12. h")) << r.output;
}

TEST(MeteoSeries, StartDateMissingAndDatesOutOfStep) {
  ScratchDir dir;
  // The only row lies two days after the start of the run, so the search reaches the end of the
  // file and the message gives the same row as first and last.
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, "2004 1 3 24 1 1 1\n"));
  RunResult r = RunSeriesBasin(dir, {Interpolator{}}, Period{});
  EXPECT_EQ(r.exit_code, 51) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "file stations.txt dosnt contain date 1.1.2004, hour 24(feof)!\nthe file's rows run from "
                  "3.1.2004, hour 24 (line 6) to 3.1.2004, hour 24 (line 6)"))
      << r.output;
  // Daily rows stamped hour 0: the message says what stands there and how a daily row ends.
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, "2003 12 31 0 1 1 1\n2004 1 1 0 1 1 1\n"));
  r = RunSeriesBasin(dir, {Interpolator{}}, Period{});
  EXPECT_EQ(r.exit_code, 51) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "hour 24(feof)!\nthe file holds that day as 1.1.2004, hour 0 (line 7)\ndaily rows end at "
                  "hour 24: a day's value is stamped with the hour its day ends (24), not hour 0"))
      << r.output;

  // A second variable whose file skips a day is out of step with the first.
  WriteText(dir / "stations.txt",
            StationFile(kSeriesStations, "2004 1 1 24 1 1 1\n2004 1 2 24 1 1 1\n2004 1 3 24 1 1 1\n"));
  WriteText(dir / "rain.txt", StationFile(kSeriesStations, "2004 1 1 24 1 1 1\n2004 1 3 24 1 1 1\n"));
  Interpolator rain;
  rain.name = "precipitation";
  rain.station_lines = {"rain.txt"};
  rain.result = "rain";
  rain.statistics = "rain.stat 0";
  // The first interpolator sets the reference date. Its second record is 2 January while the rain
  // file has moved on to 3 January, so the message blames precipitation; swapping the two would
  // change the expected text.
  r = RunSeriesBasin(dir, {Interpolator{}, rain}, Period{});
  EXPECT_EQ(r.exit_code, 52) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "error in date columns of precipitation\n\nfirst Meteo data set (this is the set from "
                  "which data is get:\n2.1.2004 24. h\n\nbut in precipitation:\n3.1.2004 24. h\n"))
      << r.output;
}

TEST(MeteoSeries, StepsWithoutValuesKeepThePreviousValues) {
  ScratchDir dir;
  // Day 1 none valid (no earlier value: the lower replacement), day 2 values, day 3 none.
  WriteText(dir / "stations.txt", StationFile(kSeriesStations,
                                              "2004 1 1 24 -10000 -10000 -10000\n"
                                              "2004 1 2 24 3 3 3\n"
                                              "2004 1 3 24 -10000 -10000 -10000\n"));
  Interpolator ip;
  // Scaling makes the two orders distinguishable: the replacement stays -1 and not -2, because
  // limits come after scaling, and day 3 would show 12 if the kept 6 were scaled again.
  ip.scaling = 2;
  ip.lower = -100;
  ip.lower_replacement = -1;
  const RunResult r = RunSeriesBasin(dir, {ip}, Period{});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectAll(dir / "temp_20040101.024", -1);
  ExpectAll(dir / "temp_20040102.024", 6);
  ExpectAll(dir / "temp_20040103.024", 6);  // kept, not scaled again
  const std::string warning = "no valid station value or regression; cells keep their values of the step before";
  const std::string messages = WithoutRunSummaries(r.output);
  const std::size_t first = messages.find(warning);
  EXPECT_NE(first, std::string::npos) << r.output;
  // Days 1 and 3 both lack values, so a warning given per step would be found a second time here.
  EXPECT_EQ(messages.find(warning, first + 1), std::string::npos);  // once per run
}

TEST(MeteoSeries, MalformedStationFilesNameLineAndColumn) {
  const std::string ok_head = StationFile(kSeriesStations, "");
  // Columns count from 1 and include the four date fields, so column 6 is the second station and
  // column 7 the third. A missing field is reported at the column where it should stand: a row of
  // six fields gives column 7.
  struct Case {
    std::string text, message;
  } cases[] = {
      {StationFile(kSeriesStations, "2004 1 1 24 1 x 3\n"), "stations.txt, line 6, column 6: not a number"},
      {StationFile(kSeriesStations, "2004 1 1 24 1 4 7\n2004 1 2 24 1 4\n"),
       "stations.txt, line 7, column 7: the row has too few"},
      {StationFile(kSeriesStations, "2004 1 1.5 24 1 4 7\n"), "stations.txt, line 6, column 3: not an integer"},
      {"t\nYY MM DD HH 500 600 700\nYY MM DD HH 0 300\nYY MM DD HH 0 0 250\nn\n2004 1 1 24 1 4 7\n",
       "stations.txt, line 3, column 7: header line with fewer fields than stations"},
      {"t\nYY MM DD HH 500 600 " + std::string(60, '7') + "\nYY MM DD HH 0 300 0\nYY MM DD HH 0 0 250\nn\n",
       "stations.txt, line 2, column 7: header field longer than 49 characters"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteText(dir / "stations.txt", c.text);
    const RunResult r = RunSeriesBasin(dir, {Interpolator{}}, Period{});
    EXPECT_EQ(r.exit_code, 49) << c.message << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "error reading " + c.message)) << r.output;
  }
}

// Only the header fields have a length limit: data values of 60 characters and more are
// read as the numbers they are, and a long word that is no number is refused as one.
TEST(MeteoSeries, LongDataValuesAreNumbers) {
  const std::string zeros(60, '0');
  // The long values reach their results in different ways: 5e-61 is lost when added to 2, leading
  // zeros change nothing, and 3e-61 times 1e61 gives 3 only if the exponent after the long digit
  // run is read too.
  struct Case {
    std::string value;  // of all three stations
    double expected;
  } const cases[] = {
      {"2." + zeros + "5", 2.0},
      {zeros + "7", 7.0},
      {"0." + zeros + "3e61", 3.0},
      {"-" + zeros + "4.25", -4.25},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string row = "2004 1 1 24 " + c.value + " " + c.value + " " + c.value + "\n";
    WriteText(dir / "stations.txt", StationFile(kSeriesStations, row));
    const RunResult r = RunSeriesBasin(dir, {Interpolator{}}, Period{});
    ASSERT_EQ(r.exit_code, 0) << c.value << "\n" << r.output;
    ExpectAll(dir / "temp_20040101.024", c.expected);
  }
  ScratchDir dir;
  // The word starts as a valid number and fails only at its last character, so the whole word has
  // to be checked.
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, "2004 1 1 24 1 " + zeros + "x 3\n"));
  const RunResult r = RunSeriesBasin(dir, {Interpolator{}}, Period{});
  EXPECT_EQ(r.exit_code, 49) << r.output;
  EXPECT_TRUE(Has(r.output, "error reading stations.txt, line 6, column 6: not a number where a station value belongs"))
      << r.output;
}

TEST(MeteoSeries, ScenariosAfterScalingAndLimits) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, "2004 1 1 24 1 1 1\n2004 1 2 24 4 4 4\n"));
  // Added: on 1 January the December value weighs 15/31 and the January value 16/31,
  // here (16 * 2 + 15 * 33) / 31 = 17.
  Interpolator ip;
  ip.scaling = 2;
  ip.upper = 5;
  ip.upper_replacement = 5;
  // The second number picks the kind of change: 1 adds, 3 is a percentage, 5 takes a grid per
  // month. The last twelve values run from January to December, so 33 belongs to December.
  ip.scenario = "1\n1\n1\n0 0 2 2 2 2 2 2 2 2 2 2 2 33";
  RunResult r = RunSeriesBasin(dir, {ip}, Period{24, 1, 1, 2004, 24, 2, 1, 2004});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectAll(dir / "temp_20040101.024", 2 + 17);
  // January's weight grows by 1/31 a day, to 17/31 here, which makes the addition 496 / 31 = 16.
  // The result 21 lies above the upper limit of 5, so the limit must not be applied again after
  // the scenario.
  ExpectAll(dir / "temp_20040102.024", 5 + (17 * 2 + 14 * 33) / 31.0);  // 8 limited to 5
  EXPECT_TRUE(Has(r.output, "temperature 1.1.2004 24. h using scenarios!")) << r.output;

  // Percentages: 10 % multiplies by 1.1 (no upper limit here).
  ip.upper = 1000;
  // With twelve equal values the weighting between months drops out, leaving 1 * 2 * 1.1 = 2.2.
  ip.scenario = "1\n3\n1\n0 0 10 10 10 10 10 10 10 10 10 10 10 10";
  r = RunSeriesBasin(dir, {ip}, Period{24, 1, 1, 2004, 24, 1, 1, 2004});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectAll(dir / "temp_20040101.024", 2.2);
}

TEST(MeteoSeries, MonthlyScenarioGridsFollowTheMonth) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, "2004 1 31 24 1 1 1\n2004 2 1 24 1 1 1\n"));
  const std::string head = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  std::string names;
  for (int m = 1; m <= 12; ++m) {
    // Only February differs. With station values of 1, the expected 2 and 3 are products; adding
    // the grids would give 3 and 4.
    const std::string v = std::to_string(m == 2 ? 3 : 2);
    WriteText(dir / ("s" + std::to_string(m) + ".asc"),
              head + v + " " + v + " " + v + "\n" + v + " " + v + " " + v + "\n");
    // The order of the names assigns the grids to the months.
    names += "s" + std::to_string(m) + ".asc\n";
  }
  Interpolator ip;
  ip.scenario = "1\n5\n" + names;
  // The two steps lie on either side of the month's end, and the grid changes at once: a blend
  // like that of the monthly values would give numbers between 2 and 3.
  const RunResult r = RunSeriesBasin(dir, {ip}, Period{24, 31, 1, 2004, 24, 1, 2, 2004});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectAll(dir / "temp_20040131.024", 2);
  ExpectAll(dir / "temp_20040201.024", 3);
}

TEST(MeteoSeries, StatisticsOverTwoZonesAndWriteCodes) {
  ScratchDir dir;
  WriteText(dir / "stations.txt", StationFile(kSeriesStations, "2004 1 1 24 1 4 7\n2004 1 2 24 3 3 3\n"));
  Interpolator ip;
  ip.writecode = 213;  // the grid at the end, the sum over the run and the maximum
  const RunResult r = RunSeriesBasin(dir, {ip}, Period{24, 1, 1, 2004, 24, 2, 1, 2004});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Zone 1: cells 1, 2 and 4; zone 2: cells 3, 5 and 6 (idw values of day 1).
  EXPECT_EQ(ReadText(dir / "temp.stat").substr(ReadText(dir / "temp.stat").find("2004")),
            "2004\t 1\t 1\t24\t2.44949\t3.21925\t2.83437\n2004\t 1\t 2\t24\t3.00000\t3.00000\t3.00000\n");
  EXPECT_FALSE(fs::exists(dir / "temp_20040101.024"));
  // The grid without a date in its name holds the last step, on which all stations report 3.
  ExpectAll(dir / "temp", 3);
  const std::vector<double> sum = AsciiValues(dir / "temp.sum");
  ASSERT_EQ(sum.size(), 6u);
  EXPECT_NEAR(sum[0], 3 + 2.920863, 1e-5);
  const std::vector<double> max = AsciiValues(dir / "temp.max");
  ASSERT_EQ(max.size(), 6u);
  // Cell 0 has its maximum on day 2 (3 against 2.920863) and cell 2 on day 1 (3.860465 against 3),
  // so keeping just the first or the last step would fail one of the two checks.
  EXPECT_NEAR(max[0], 3, 1e-9);
  EXPECT_NEAR(max[2], 3.860465, 1e-5);
}

}  // namespace
