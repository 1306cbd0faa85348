// An interpolator on its own (no set-up): its grids, the value at a point and the end
// of its data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "meteo/meteointerpol.h"
#include "submodel_harness.h"

using namespace testing_support;

namespace {

std::string Section(const std::string& stations, double scaling, int method = 1, const std::string& third = "none") {
  return "[temperature]\n" + std::to_string(method) + "\n" + stations + "\n" + third + "\ntemp\n0\n" +
         std::to_string(scaling) + "\ntemp.stat 0\n9999\n2\n0.5\n100000\n0\n1\n-1000\n-1000\n1000\n1000\n0\n";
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
  EXPECT_NEAR(b.ip->InterpolateAtPoint(0, 0, 500),
              2 * (1 + 4 / 90000.0 + 7 / 62500.0) / (1 + 1 / 90000.0 + 1 / 62500.0),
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

// Interpolators whose stations lie at the same positions, with the same radius and
// weight, share the weights of a step: each one's grid is the one it gives alone, bit for
// bit, on a basin with a nodata part, rows longer than a segment of shared cells, cells out
// of every station's range and stations missing in one file and not in the others.
namespace sharing {

constexpr int kRows = 24, kCols = 150, kStations = 14;

// The station file of variable j: the same positions, values of their own (99999: missing).
std::string StationFile(int j) {
  std::string s = "v\nYY MM DD HH";
  for (int i = 1; i <= kStations; ++i) s += " 500";
  s += "\nYY MM DD HH";
  for (int i = 1; i <= kStations; ++i) s += " " + std::to_string(std::fmod(i * 3331.0, 9000.0));
  s += "\nYY MM DD HH";
  for (int i = 1; i <= kStations; ++i) s += " " + std::to_string(std::fmod(i * 977.0, 2400.0));
  s += "\nYY MM DD HH";
  for (int i = 1; i <= kStations; ++i) s += " s" + std::to_string(i);
  s += "\n";
  for (int d = 1; d <= 3; ++d) {
    s += "2004 1 " + std::to_string(d) + " 24";
    for (int i = 1; i <= kStations; ++i) {
      const bool missing = (i + d + j) % 5 == 0;
      s += missing ? " 99999" : " " + std::to_string(std::sin(i * 1.7 + d + j) * 10);
    }
    s += "\n";
  }
  return s;
}

// The sections: temperature, precipitation and humidity share (inverse squared distance,
// 2 km), wind takes another radius; the weight 1.5 of radiation is shared by nobody.
std::string Section(const std::string& name, const std::string& file, double weight, double distance) {
  return "[" + name + "]\n1\n" + file + "\nnone\n" + name + "\n0\n1.0\n" + name + ".stat 2001\n9999\n" +
         std::to_string(weight) + "\n0.5\n" + std::to_string(distance) + "\n0\n1\n-1000\n-1000\n1000\n1000\n0\n\n";
}
const char* kNames[] = {"temperature", "precipitation", "humidity", "wind", "radiation"};

struct Run {
  explicit Run(const std::vector<int>& which) : h(kRows, kCols, "", 100) {
    std::string control;
    for (int j = 0; j < 5; ++j) {
      const std::string file = h.Path(std::string(kNames[j]) + ".txt");
      WriteText(file, StationFile(j));
      control += Section(kNames[j], file, j == 4 ? 1.5 : 2, j == 3 ? 3000.0 : 2000.0);
    }
    WriteText(h.settings.control_path, control);
    h.Grid("RelCellArea").Fill(1);
    GridMatrix& x = h.Grid("CoordX");
    GridMatrix& y = h.Grid("CoordY");
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        x[r][c] = (c - 1) * 100.0;
        y[r][c] = (kRows - r) * 100.0;
        if (c < r * 3 || (c > 100 && r % 7 == 0)) h.Zones()[r][c] = -9999;  // a nodata part
      }
    h.Finish();
    h.settings.end = StepDate{24, 3, 1, 2004};
    for (int j : which) {
      ips.emplace_back();
      const int slot = h.pool.LowestFreeSlot();
      EXPECT_EQ(h.Construct(ips.back(), h.log(), h.statistics(), 200, h.Params(kNames[j]), kNames[j], h.settings.start,
                            h.settings.end, slot),
                0)
          << h.Log();
    }
    std::vector<meteointerpol*> made;
    for (auto& ip : ips) made.push_back(ip.get());
    meteointerpol::ShareInverseDistance(made);
  }
  // The result grids of the three steps, each interpolator's in turn; before the step of
  // interpolator k, change(step, k, it). With statistics_together, their statistics are fed
  // after all of them interpolated, in one pass, as the run does.
  std::vector<std::vector<double>> Steps(const std::function<void(int, std::size_t, meteointerpol&)>& change,
                                         bool statistics_together = false) {
    std::vector<std::vector<double>> grids(ips.size());
    for (int d = 1; d <= 3; ++d) {
      std::vector<meteointerpol*> stepped;
      for (std::size_t k = 0; k < ips.size(); ++k) {
        change(d, k, *ips[k]);
        ips[k]->InterpolateTimeStep(StepDate{24, d, 1, 2004}, statistics_together);
        stepped.push_back(ips[k].get());
        const GridMatrix& g = ips[k]->ResultGrid();
        std::vector<double> scratch(kCols + 1);
        for (int r = 1; r <= kRows; ++r) {
          const double* row = g.WholeRow(r, scratch.data());
          grids[k].insert(grids[k].end(), row + 1, row + kCols + 1);
        }
      }
      if (statistics_together) meteointerpol::StepStatistics(stepped);
      for (auto& ip : ips) ip->ReadNextTimeStep();
    }
    for (auto& ip : ips) ip->DeleteModule();
    return grids;
  }
  SubModelHarness h;
  std::vector<std::unique_ptr<meteointerpol>> ips;
};

}  // namespace sharing

TEST(Meteointerpol, InterpolatorsSharingStationsGiveTheGridsAndStatisticsTheyGiveAlone) {
  // In step 2 the humidity's station 4 changes after the temperature stepped (as a
  // correction of station values would): the humidity does not take the values the
  // group formed before.
  auto change = [](const std::string& name) {
    return [name](int step, std::size_t, meteointerpol& ip) {
      if (step == 2 && ip.Name() == name) ip.StationSets()[0].value[4] += 3.5;
    };
  };
  sharing::Run together({0, 1, 2, 3, 4});
  const std::vector<bool> shares = {true, true, true, false, false};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(together.ips[k]->SharesInverseDistance(), shares[k]) << k;
  const auto grids = together.Steps(change("humidity"), true);
  long missing = 0, cells = 0;
  for (int j = 0; j < 5; ++j) {
    sharing::Run alone({j});
    EXPECT_FALSE(alone.ips[0]->SharesInverseDistance());
    const auto reference = alone.Steps(change("humidity"));
    ASSERT_EQ(grids[static_cast<std::size_t>(j)].size(), reference[0].size());
    EXPECT_EQ(std::memcmp(grids[static_cast<std::size_t>(j)].data(), reference[0].data(),
                          reference[0].size() * sizeof(double)),
              0)
        << sharing::kNames[j];
    // The statistics fed in one pass for all five are those of each one's own pass.
    // (Their second lines name the folders of the runs.)
    const std::string stat = std::string(sharing::kNames[j]) + ".stat";
    auto rows = [&](const sharing::Run& r) {
      const std::string text = ReadText(r.h.Path(stat));
      return text.substr(std::min(text.size(), text.find('\n', text.find('\n') + 1)));
    };
    EXPECT_EQ(rows(together), rows(alone)) << stat;
    EXPECT_GT(rows(alone).size(), 60u) << stat;
    for (double v : reference[0]) {
      missing += v == -1000;
      cells += v != -9999;
    }
  }
  // Some cells have no station in range (the lower replacement), most have one.
  EXPECT_GT(missing, 0);
  EXPECT_GT(cells, 2 * missing);
}

}  // namespace
