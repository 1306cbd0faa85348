// The third header line of the glacier statistics: the subbasins' area shares, weighed
// by "RelCellArea" held over the zone area's spans as the set-up leaves it, with subbasin
// codes outside the zone area (where that grid is nodata, and the cells weigh nothing).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "energy_snow/snow_rig.h"

namespace {

// (No using-directive: the unity batch may hold a rig of another name space.)
using component_rig::kNodata;

std::string GlacierHeaderThirdLine(const std::string& path) {
  std::istringstream in(testing_support::ReadText(path));
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(in, line);
  return line;
}

// 3 x 3 cells: zone 1 in row 1, none in row 2, zone 2 in row 3 but its last cell. The
// subbasin grid holds 7 in rows 1 and 2 and on row 3's first cell, 8 on its other two.
TEST(GlacierHeader, SharesOfSubbasinsReachingBeyondTheZoneArea) {
  component_rig::SnowRig r("", 3, 3);
  for (int j = 1; j <= 3; ++j) r.Zones()[2][j] = kNodata;
  r.Finish();
  GridMatrix& sub = r.Grid("zonegrid_soilmodel");
  sub.Fill(7);
  sub[3][2] = sub[3][3] = 8;
  ASSERT_TRUE(r.Add("RelCellArea", 1).HoldOnlySpans(r.rows, kNodata));
  r.Add("ice_firn", 0)[1][1] = 1;
  auto m = r.Make(component_rig::SnowValues(), component_rig::IceFirn());
  // Subbasin 7: four cells of weight 1 and three outside the zone area, which weigh
  // nothing; subbasin 8: one of each.
  const double n7 = 4, n8 = 1, total = n7 + n8;
  char expected[96];
  std::snprintf(expected, sizeof expected, "--\t--\t--\t--\t%.7lf\t%.7lf\t1.0000", n7 / total, n8 / total);
  for (const char* file : {"firn.sta", "ice.sta", "qglac.sta"})
    EXPECT_EQ(GlacierHeaderThirdLine(r.Path(file)), expected) << file;
  m->DeleteModule();
}

}  // namespace
