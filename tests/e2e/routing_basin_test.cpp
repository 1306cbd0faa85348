// The whole chain through the binary: precipitation interpolated from stations, the soil
// model's subbasin runoff, and its routing through a tributary network to the outlet,
// compared with an observed series.
#include <gtest/gtest.h>

#include <sstream>

#include "meteo_basin.h"

using namespace testing_support;
using namespace meteo_basin;

namespace {

const std::string kHead = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";

const std::string kSoil =
    "[soil_model]\n1\n1440\n1 method\nsd.asc\n0\nsuz.asc\n0\nsif.asc\n0\nsbia.asc\n0\nnfkia.asc\n0\nssp.asc\n0\n"
    "qd.asc\n0\nqi.asc\n0\npeak.asc\nqd.stat 0\nqi.stat 0\nqb.stat 0\nqbb.stat 0\nqg.stat 2001\n"
    "sb.stat 0\nsuz.stat 0\nsif.stat 0\nsd.stat 0\n"
    "1 3 codes\n0.05 0.05 m\n1e-7 1e-7 Tkorr\n1 1 Kkorr\n2 2 k_QD\n20 20 SHmax\n5 5 k_QI\n100 100 k_QBB\n"
    "0.1 0.1 alpha\n0 0 QBBini\n5 5 SUZini\n0.5 0.5 SDini\n10 10 Pgrenz\n0.5 0.5 Rrueck\n0.2 0.2 QDsnow\n"
    "0 read storage\nstorage.txt\n\n";

// A channel too short to delay a day and with a recession factor of e^-100: the water of
// a day reaches the outlet within that day.
const std::string kShort = " (k=0.01, kf=0.01, Bm=10, Bf=100, Dm=10, Mm=30, Mf=10, I=0.001, L=10, A=1)";

// Subbasins 1 | 1 2 over 2 | 3 3 (two cells of 0.01 km2 each); 3 flows into 2, 2 into 1.
// The descriptions are listed downstream first.
std::string Basin(const ScratchDir& dir, int days, const std::string& rain_rows) {
  struct Grid {
    const char* file;
    const char* variable;
    const char* cells;
  } grids[] = {
      {"sub.asc", "zonegrid_soilmodel", "1 1 2\n2 3 3\n"},
      {"soil.asc", "soil_types", "1 1 1\n1 1 1\n"},
      {"root.asc", "root_depth1", "1 1 1\n1 1 1\n"},
      {"topo.asc", "topographic_faktor", "6 8 5\n7 9 3\n"},
      {"ft.asc", "flow_times", "0 3600 86400\n3600 0 7200\n"},
      {"k.asc", "hydraulic_conductivity", "1e-5 1e-5 1e-5\n1e-5 1e-5 1e-5\n"},
      {"sb.asc", "soil_storage", "0.5 0.5 0.5\n0.5 0.5 0.5\n"},
  };
  std::string standard = "[standard_grids]\n8\n";
  for (const Grid& g : grids) {
    WriteText(dir / g.file, kHead + g.cells);
    standard += dir / g.file + " " + g.variable + " fillcode = 0\n";
  }
  WriteText(dir / "stations.txt", StationFile({{500, 0, 0}, {600, 300, 0}}, rain_rows));
  Interpolator p;
  p.name = "precipitation";
  p.result = "prec";
  p.writecode = 0;
  p.statistics = "prec.stat 0";
  Period t;
  t.d2 = days;
  std::string c = BasinControl(dir, {p}, t);
  c = Replace(c, "[standard_grids]\n1\n", standard);
  c = Replace(c, "[soil_table]\n0\n\n", "[soil_table]\n1\n1 loam 25 35 0.00001 300\n\n");
  c = Replace(c, "[soil_model]\n0\n1440\n\n", kSoil);
  c = Replace(c, "[routing_model]\n0\n1440\n\n",
              "[routing_model]\n1\n1440\n1 1000 10 1\nqstat.txt 2001\nobs.txt\n1\n1 1\n0\n"
              "TG 1 (AE=0.06, AF=1) OL 2" +
                  kShort + "\nTG 2 (AE=0.04, AF=1) OL 3" + kShort + "\n\n");
  return c;
}

// The value columns of the data rows of a statistics file (after its three header lines,
// up to the efficiency table).
std::vector<std::vector<double>> Rows(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line) && line.rfind("---", 0) != 0) {
    std::istringstream cells(line);
    std::vector<double> v;
    double x;
    for (int k = 0; k < 4; ++k) cells >> x;  // the date
    while (cells >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

std::string RainRows(int days) {
  std::string rows;
  const double rain[] = {20, 35, 5, 0, 12, 0, 0, 0, 0, 0};
  for (int d = 1; d <= days; ++d) {
    const std::string v = std::to_string(rain[(d - 1) % 10]);
    rows += "2004 1 " + std::to_string(d) + " 24 " + v + " " + v + "\n";
  }
  return rows;
}

// Every step the outlet carries the runoff of the whole basin, subbasin 2 that of 2 and 3,
// subbasin 3 its own: the descriptions are routed upstream first although listed the
// other way, and no water is lost or delayed on the way. Observed discharge equal to the
// routed one is a perfect fit at lag 0.
TEST(RoutingBasin, RunoffOfTheSoilModelReachesTheOutlet) {
  const int days = 10;
  ScratchDir dir;
  const std::string control = Basin(dir, days, RainRows(days));
  WriteText(dir / "run.ctl", control);
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto runoff = Rows(dir / "qg.stat");  // subbasins 1, 2, 3, then the basin mean
  const auto routed = Rows(dir / "qstat.txt");
  ASSERT_EQ(runoff.size(), static_cast<std::size_t>(days));
  ASSERT_EQ(routed.size(), static_cast<std::size_t>(days));
  double total_in = 0, total_out = 0;
  for (int d = 0; d < days; ++d) {
    const auto& q = runoff[static_cast<std::size_t>(d)];
    const auto& o = routed[static_cast<std::size_t>(d)];
    ASSERT_EQ(q.size(), 4u);
    ASSERT_EQ(o.size(), 3u);
    EXPECT_NEAR(o[0], (q[0] + q[1] + q[2]) / 3, 2e-5) << "day " << d + 1;
    EXPECT_NEAR(o[1], (q[1] + q[2]) / 2, 2e-5) << "day " << d + 1;
    EXPECT_NEAR(o[2], q[2], 2e-5) << "day " << d + 1;
    total_in += q[3];
    total_out += o[0];
  }
  EXPECT_GT(total_in, 1);
  EXPECT_NEAR(total_out, total_in, 1e-4);
  EXPECT_TRUE(Has(r.output, "Routing will be done without comparison to observed discharge data!")) << r.output;
  EXPECT_TRUE(fs::exists(dir / "wq_table.002"));
  EXPECT_TRUE(fs::exists(dir / "wq_table.003"));

  std::string observed = "YY MM DD HH Q1\n";
  for (int d = 0; d < days; ++d)
    observed +=
        "2004 1 " + std::to_string(d + 1) + " 24 " + std::to_string(routed[static_cast<std::size_t>(d)][0]) + "\n";
  WriteText(dir / "obs.txt", observed);
  r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string stat = ReadText(dir / "qstat.txt");
  EXPECT_TRUE(Has(stat, "LIN. R-SQUARE\t0\t1.0000\t")) << stat;
  EXPECT_TRUE(Has(stat, "COEFF.VAR.LIN\t0\t1.0000\t")) << stat;
  EXPECT_TRUE(Has(stat, "lin. R-square\t-10\t-9999.0000\t")) << stat;  // no pair 10 days before
}

}  // namespace
