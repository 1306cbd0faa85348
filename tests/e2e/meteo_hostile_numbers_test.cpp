// Numbers in an interpolator's section and files that would crash the run or turn its
// results into NaN or infinity: each stops the run with its message and code.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

// One row for each of the two days a run covers, so a case that leaves the rows alone cannot fail
// for lack of data.
const std::string kRows = "2004 1 1 24 1 4 7\n2004 1 2 24 2 3 4\n";

std::string Stations(const std::string& altitude, const std::string& x, const std::string& y,
                     const std::string& rows = kRows) {
  return "station file\nYY MM DD HH " + altitude + "\nYY MM DD HH " + x + "\nYY MM DD HH " + y +
         "\nYY MM DD HH S1 S2 S3\n" + rows;
}

// Each case spoils one number, either in the interpolator's section, in the station file or in the
// precipitation correction, and leaves the rest plain.
TEST(MeteoHostileNumbers, EachStopsWithItsMessageAndCode) {
  struct Case {
    std::string what;
    // The changes are kept in the table and applied only when their case runs, so lambdas of
    // different types need one common type to be stored in.
    std::function<void(Interpolator&)> change;
    std::string stations;
    int code;
    std::string message;
    // The default lets most cases leave this member out; empty means that the section of the basin
    // stays as it is.
    std::string correction = "";  // the [precipitation_correction] section, when on
  };
  // Stations without a fault, for the cases whose bad number is somewhere else.
  const std::string plain = Stations("500 600 700", "0 300 0", "0 0 250");
  const auto none = [](Interpolator&) {};
  // The limit also catches finite numbers: 1e308 fits a double but its square does not, while
  // 1e150 squared is 1e300 and still fits.
  const std::string station_message = "not a finite number within +-1e150 where a station altitude or coordinate";
  // Most cases end with code 17 or 49, so the message is what tells them apart. In the spline case
  // the stations lie 1e12 apart on cells of 100 m: that is 1e10 cells along one side, already
  // beyond the limit of 10000000.
  const Case cases[] =
      {
          {"station X nan", none, Stations("500 600 700", "0 nan 0", "0 0 250"), 49,
           "stations.txt, line 3, column 6: " + station_message},
          {"station Y inf", none, Stations("500 600 700", "0 300 0", "0 0 inf"), 49,
           "stations.txt, line 4, column 7: " + station_message},
          {"station X 1e308", none, Stations("500 600 700", "1e308 300 0", "0 0 250"), 49,
           "stations.txt, line 3, column 5: " + station_message},
          {"station altitude -1e308", none, Stations("500 -1e308 700", "0 300 0", "0 0 250"), 49,
           "stations.txt, line 2, column 6: " + station_message},
          {"year beyond the date codes", none,
           Stations("500 600 700", "0 300 0", "0 0 250", "99999999999 1 1 24 1 2 3\n"), 49,
           "stations.txt, line 6, column 1: date field beyond +-1000000000"},
          {"additional columns beyond int",
           [](Interpolator& p) { p.station_lines = {"stations.txt AdditionalColumns=99999999999999999999"}; }, plain,
           49, "AdditionalColumns= beyond 1000000"},
          {"nodata nan", [](Interpolator& p) { p.nodata = std::nan(""); }, plain, 17,
           "nodata value in temperature: nan is not"},
          {"nodata inf", [](Interpolator& p) { p.nodata = HUGE_VAL; }, plain, 17,
           "nodata value in temperature: inf is not"},
          {"idw weight nan", [](Interpolator& p) { p.idw_weight = std::nan(""); }, plain, 17,
           "idw-weight in temperature: nan"},
          {"idw weight inf", [](Interpolator& p) { p.idw_weight = HUGE_VAL; }, plain, 17,
           "idw-weight in temperature: inf"},
          {"maximum distance nan", [](Interpolator& p) { p.max_distance = std::nan(""); }, plain, 17,
           "maximum distance in temperature: nan"},
          {"maximum distance inf", [](Interpolator& p) { p.max_distance = HUGE_VAL; }, plain, 17,
           "maximum distance in temperature: inf"},
          {"lower limit nan", [](Interpolator& p) { p.lower = std::nan(""); }, plain, 17,
           "lower limit of results in temperature: nan is not a number"},
          {"upper replacement inf", [](Interpolator& p) { p.upper_replacement = -HUGE_VAL; }, plain, 17,
           "upper replacement for limit-exceeding results in temperature: -inf"},
          {"anisotropy ratio nan", [](Interpolator& p) { p.ratio = std::nan(""); }, plain, 17,
           "anisotropy b/a in temperature: nan"},
          {"lapse rate nan",
           [](Interpolator& p) {
    p.method = 12;
    p.third_line = "nan";
           },
           plain, 49, "error reading the required parameter \"lapse rate\""},
          {"inversion inf",
           [](Interpolator& p) {
    p.method = 12;
    // The bad value stands in the middle of three, behind a valid lapse rate, so checking the
    // first value alone would not find it.
    p.third_line = "-0.0065 inf 0.001";
           },
           plain, 49, "error reading the required parameter \"lapse rate\""},
             {"overlap beyond int",
              [](Interpolator& p) {
    p.method = 11;
    // Five values are an accepted count for method 11, so the refusal comes from the size of the
    // fourth and not from a missing value.
    p.third_line = "0 1000 50 1e308 100";
              },
              plain, 49, "error reading the required 5 or 6 regression parameters"},
      {"scenario value inf", [](Interpolator& p) { p.scenario = "1\n1\n1\n0 0 1 1 1 1 1 inf 1 1 1 1 1 1"; }, plain, 48,
       "error! scenario-data row 1, column 8 in temperature: read error!"},
      {"spline mesh beyond a countable grid", [](Interpolator& p) { p.method = 7; },
       "station file\nYY MM DD HH 500 600 700 800\nYY MM DD HH 0 1e12 0 1e12\nYY MM DD HH 0 0 1e12 1e12\n"
       "YY MM DD HH S1 S2 S3 S4\n2004 1 1 24 1 2 3 4\n2004 1 2 24 1 2 3 4\n",
       70, "spans more than 10000000 cells of the model grid"},
      {"correction threshold nan", none, plain, 17,
       "Grenztemperatur fuer precipitation_correction: nan is not a finite number",
       "[precipitation_correction]\n1\nnan\n1.1\n0.02\n1.3\n0.09\n"},
      {"correction slope 1e308", none, plain, 17, "Anstieg Schnee fuer precipitation_correction: 1e+308 is not",
       "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n1e308\n"},
      };
  // A new folder for each case keeps the files of one from reaching the next.
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteText(dir / "stations.txt", c.stations);
    Interpolator ip;
    // NaN and infinities set here reach the control file as the words nan, inf and -inf, which the
    // program then has to read and refuse.
    c.change(ip);
    std::string control = BasinControl(dir, {ip}, Period{24, 1, 1, 2004, 24, 2, 1, 2004});
    // The basin has the correction switched off with a 0. The case's text replaces header and
    // switch together and brings the switch 1 with the values that follow it.
    if (!c.correction.empty()) control = Replace(control, "[precipitation_correction]\n0\n", c.correction);
    WriteText(dir / "run.ctl", control);
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    // Checked in addition to the code, because a run stopped by a different fault could end with
    // the same number.
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }
}

}  // namespace
