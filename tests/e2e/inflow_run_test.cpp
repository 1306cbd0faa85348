// Constant and extern inflows joining the outlet's description through the binary.
#include <gtest/gtest.h>

#include "network_basin.h"

using namespace network_basin;

namespace {

const std::string kNetwork = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel();

// 1 m3/s for a day over the basin's 0.06 km2 is 1440 mm, whatever the inflow channel's
// own catchment area.
TEST(InflowRun, ConstantAndExternInflowsReachTheOutletInMmPerStep) {
  const int days = 4;
  ScratchDir dir;
  const std::vector<double> plain = Outlet(dir, Basin(dir, days, kNetwork));
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(days));

  const std::string constant = kNetwork + "\nZL 1 (mode=constant 0.5)" + Channel(10);
  std::vector<double> q = Outlet(dir, Basin(dir, days, constant));
  ASSERT_EQ(q.size(), plain.size());
  for (int d = 0; d < days; ++d) EXPECT_NEAR(q[d] - plain[d], 720, 1e-3) << "day " << d + 1;

  // Two header lines, a row before the start, a missing value; the
  // search starts at line 1, before the first data row.
  WriteText(dir / "in.txt",
            "inflow table\nYY MM DD HH Q X\n2003 12 31 24 9 9\n2004 1 1 24 1 9\n2004 1 2 24 2 9\n2004 1 3 24 -9999 9\n"
            "2004 1 4 24 0.25 9\n");
  const std::string ext = kNetwork + "\nZL 1 (mode=extern " + (dir / "in.txt") + " 1 5)" + Channel(3);
  RunResult r;
  q = Outlet(dir, Basin(dir, days, ext), &r);
  ASSERT_EQ(q.size(), plain.size()) << r.output;
  const double expected[] = {1440, 2880, 0, 360};
  for (int d = 0; d < days; ++d) EXPECT_NEAR(q[d] - plain[d], expected[d], 1e-3) << "day " << d + 1;
}

TEST(InflowRun, ExternFileFaultsStopTheRunWithTheirCodes) {
  struct Case {
    const char* rows;
    int column;
    int code;
    const char* message;
  } cases[] = {
      {nullptr, 5, 37, "error opening "},
      {"2004 1 2 24 1\n2004 1 3 24 1\n", 5, 38, "starting date 1.1.2004, 24. h in "},
      {"2004 1 1 24 1\n2004 1 2 24 1\n", 6, 38, "there is not the required number of columns in "},
      {"2004 1 1 24 1\n2004 1 2 24 1\n2004 1 4 24 1\n", 5, 36, "read: 2004.1.4, 24. h,\nshould be: 2004.1.3, 24. h."},
      {"2004 1 1 24 1\n2004 1 2 24 1\n", 5, 39, "reached end of file!"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.rows) WriteText(dir / "in.txt", std::string("YY MM DD HH Q\n") + c.rows);
    const std::string ext =
        kNetwork + "\nZL 1 (mode=extern " + (dir / "in.txt") + " 1 " + std::to_string(c.column) + ")" + Channel();
    RunResult r;
    Outlet(dir, Basin(dir, 3, ext), &r);
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
  }
}

}  // namespace
