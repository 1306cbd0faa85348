// An interpolator on its own (no set-up): its grids, the value at a point and the end
// of its data.
#include <gtest/gtest.h>

#include <memory>

#include "meteo/meteointerpol.h"
#include "submodel_harness.h"

using namespace testing_support;

namespace {

std::string Section(const std::string& stations, double scaling, int method = 1, const std::string& third = "none") {
  return "[temperature]\n" + std::to_string(method) + "\n" + stations + "\n" + third + "\ntemp\n0\n" + std::to_string(scaling) +
         "\ntemp.stat 0\n9999\n2\n0.5\n100000\n0\n1\n-1000\n-1000\n1000\n1000\n0\n";
}

const char* kStations =
    "t\nYY MM DD HH 500 600 700\nYY MM DD HH 0 300 0\nYY MM DD HH 0 0 250\nYY MM DD HH a b c\n"
    "2004 1 1 24 1 4 7\n2004 1 2 24 2 2 2\n2004 1 3 24 3 3 3\n";

// A 2 x 3 basin of 100 m cells whose coordinates are the cells' lower left corners.
struct Basin {
  explicit Basin(double scaling = 1, bool with_weights = true, int method = 1, const std::string& third = "none")
      : h(2, 3, "", 100) {
    const std::string stations = h.Path("stations.txt");
    WriteText(stations, kStations);
    WriteText(h.settings.control_path, Section(stations, scaling, method, third));
    if (with_weights) h.Grid("RelCellArea").Fill(1);
    GridMatrix& x = h.Grid("CoordX");
    GridMatrix& y = h.Grid("CoordY");
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 3; ++c) {
        x[r][c] = (c - 1) * 100.0;
        y[r][c] = (2 - r) * 100.0;
      }
    h.settings.end = StepDate{24, 2, 1, 2004};
  }
  int Make() {
    const int slot = h.pool.LowestFreeSlot();
    return h.Construct(ip, h.log(), h.statistics(), 200, h.Params("temperature"), "temperature", h.settings.start,
                       h.settings.end, slot);
  }
  SubModelHarness h;
  std::unique_ptr<meteointerpol> ip;
};

TEST(Meteointerpol, NeedsTheCellAreaGrid) {
  Basin b(1, false);
  EXPECT_EQ(b.Make(), 74);
  EXPECT_TRUE(Has(b.h.Log(), "Quilm-Olt no longer works without a RelCellArea-Grid."));
}

TEST(Meteointerpol, ValueAtAPointAndStationInRectangle) {
  Basin b(2);
  ASSERT_EQ(b.Make(), 0) << b.h.Log();
  // Squared distances 10000, 100000 and 22500; scaled by 2.
  const double w1 = 1e-4, w2 = 1e-5, w3 = 1 / 22500.0;
  EXPECT_NEAR(b.ip->InterpolateAtPoint(0, 100, 500), 2 * (w1 + 4 * w2 + 7 * w3) / (w1 + w2 + w3), 1e-12);
  EXPECT_NEAR(b.ip->InterpolateAtPoint(0, 0, 500), 2 * (1 + 4 / 90000.0 + 7 / 62500.0) / (1 + 1 / 90000.0 + 1 / 62500.0),
              1e-12);  // on a station: distance 1
  // Stations (0,0), (300,0), (0,250): the first one strictly inside, in station order.
  EXPECT_EQ(b.ip->FindStationInRectangle(0, 0, -10, 400, -10, 10), 1);
  EXPECT_EQ(b.ip->FindStationInRectangle(0, 0, 0, 400, -10, 10), 2);
  EXPECT_EQ(b.ip->FindStationInRectangle(0, 0, 0, 300, -10, 10), 0);
  b.ip->DeleteModule();
}

// The value at a point of method 12, as the precipitation correction asks for it: an
// inversion height without an upper lapse rate leaves the lower rate in force above it.
// A point too far from every station gives the missing marker.
TEST(Meteointerpol, LapseRateAtAPointWithoutAnUpperRate) {
  Basin b(1, true, 12, "-0.0065 1000 -9999");
  ASSERT_EQ(b.Make(), 0) << b.h.Log();
  // Nearest station 1 at (0, 0), 500 m, value 1.
  EXPECT_NEAR(b.ip->InterpolateAtPoint(0, 0, 500), 1, 1e-12);
  EXPECT_NEAR(b.ip->InterpolateAtPoint(0, 0, 1500), 1 - 6.5, 1e-12);
  EXPECT_EQ(b.ip->InterpolateAtPoint(-1e300, 1e300, 1500), -10000);
  b.ip->DeleteModule();
}

TEST(Meteointerpol, EndOfDataAtTheEndDateAndOnRequest) {
  Basin b;
  ASSERT_EQ(b.Make(), 0) << b.h.Log();
  meteointerpol& ip = *b.ip;
  EXPECT_FALSE(ip.IsEndOfData());
  ip.ReadNextTimeStep();  // 2.1., the end date: still computed
  EXPECT_FALSE(ip.IsEndOfData());
  EXPECT_EQ(ip.ActualDate().day, 2);
  ip.ReadNextTimeStep();
  EXPECT_TRUE(ip.IsEndOfData());
  EXPECT_EQ(ip.ActualDate().day, 2);
  ip.DeleteModule();

  Basin c;
  ASSERT_EQ(c.Make(), 0);
  c.ip->StopAtActualDate();
  c.ip->ReadNextTimeStep();
  EXPECT_TRUE(c.ip->IsEndOfData());
  EXPECT_EQ(c.ip->ActualDate().day, 1);
  c.ip->DeleteModule();
}

}  // namespace
