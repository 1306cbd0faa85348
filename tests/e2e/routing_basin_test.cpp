// The whole chain through the binary: precipitation interpolated from stations, the soil
// model's subbasin runoff, and its routing through a tributary network to the outlet,
// compared with an observed series.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "network_basin.h"

using namespace network_basin;

namespace {

// Subbasins 1 | 1 2 over 2 | 3 3 (two cells of 0.01 km2 each); 3 flows into 2, 2 into 1.
// The descriptions are listed downstream first; column 1 of the observed file belongs
// to subbasin 1.
std::string ThreeSubbasins(const ScratchDir& dir, int days) {
  return network_basin::Basin(
      dir, days, "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel(), "", "1\n1 1\n");
}

// Every step the outlet carries the runoff of the whole basin, subbasin 2 that of 2 and 3,
// subbasin 3 its own: the descriptions are routed upstream first although listed the
// other way, and no water is lost or delayed on the way. Observed discharge equal to the
// routed one is a perfect fit at lag 0.
TEST(RoutingBasin, RunoffOfTheSoilModelReachesTheOutlet) {
  const int days = 10;
  ScratchDir dir;
  const std::string control = ThreeSubbasins(dir, days);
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

namespace {

// A file of the run that cannot be written stops it, naming the file: a FIFO or a folder
// where the soil model's log or a channel's water level-discharge table goes.
TEST(RoutingBasin, UnwritableLogOrTableFilesStopTheRun) {
  const struct {
    const char* name;
    bool fifo;
    int code;
    const char* message;
  } cases[] = {
      {"modell.log", true, 5, "logdatei laesst sich nicht oeffnen: modell.log (it is a FIFO, not a regular file)"},
      {"wq_table.002", true, 65,
       "error opening file wq_table.002 (check user rights or disk space) (it is a FIFO, not a regular file)"},
      {"wq_table.003", false, 65,
       "error opening file wq_table.003 (check user rights or disk space) (it is a directory, not a regular file)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteText(dir / "run.ctl", ThreeSubbasins(dir, 2));
    if (c.fifo)
      ASSERT_EQ(mkfifo((dir / c.name).c_str(), 0644), 0);
    else
      fs::create_directory(dir / c.name);
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.name << "\n" << r.output;
  }
}

}  // namespace
