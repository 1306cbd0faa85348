// Slope and aspect of the set-up, and the periodic re-reading of its grids, run in
// process through the set-up steps on basins written by the tests.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/statistics_table.h"
#include "setup/defltuzr.h"
#include "test_support.h"

using namespace testing_support;

namespace {

std::string DerivedAsciiGrid(int ncols, int nrows, double cellsize, const std::string& rows) {
  std::ostringstream s;
  s << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize " << cellsize
    << "\nnodata_value -9999\n"
    << rows;
  return s.str();
}

// Runs the set-up in the folder; the sections given come before the minimal ones.
class DerivedSetupRun {
 public:
  DerivedSetupRun(const ScratchDir& dir, const std::string& sections, bool radiation_correction)
      : old_(fs::current_path()), log_(dir / "diag.xml", 4, console_) {
    fs::current_path(dir.path());
    std::string minimal = MinimalSections();
    if (radiation_correction) minimal = Replace(minimal, "[radiation_correction]\n0\n", "[radiation_correction]\n1\n");
    WriteText(dir / "run.ctl", "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n\n" + sections + minimal);
    setup_ = std::make_unique<defaultini>(log_, dir / "run.ctl", stats_, 200, 1, pool_);
    try {
      for (bool done = false; !done;) setup_->InitStep(done);
      setup_->CreateGridStatistics();
    } catch (int c) {
      code_ = c;
    }
  }
  ~DerivedSetupRun() {
    if (code_ == 0) setup_->DeleteModule();
    setup_.reset();
    fs::current_path(old_);
  }
  int code() const { return code_; }
  defaultini& setup() { return *setup_; }
  const GridMatrix& Grid(const std::string& name) {
    for (int i = 1; i <= GridPool::kLastUsable; ++i)
      if (pool_[i].variable_name == name) return *pool_[i].data;
    throw std::runtime_error("no grid " + name);
  }
  std::string Console() const { return console_.str(); }

 private:
  fs::path old_;
  std::ostringstream console_;
  DiagnosticLog log_;
  StatisticsTable stats_;
  GridPool pool_;
  std::unique_ptr<defaultini> setup_;
  int code_ = 0;
};

std::string DerivedSections(const std::string& zone, const std::string& dem, const std::string& standard) {
  return "[zone_grid]\n" + zone + "\n\n[elevation_model]\n" + dem + "\n\n[standard_grids]\n" + standard +
         "\n[variable_grids]\n0\n\n";
}

}  // namespace

TEST(SetupSlopeAspect, PlanesGiveTheirSlopeAndAspect) {
  const struct {
    const char* dem;
    double slope, aspect;
  } cases[] = {
      {"0 10 20 30\n0 10 20 30\n0 10 20 30\n0 10 20 30\n", 45, 270},  // rises towards the east
      {"30 30 30 30\n20 20 20 20\n10 10 10 10\n0 0 0 0\n", 45, 180},  // rises towards the north
      {"7 7 7 7\n7 7 7 7\n7 7 7 7\n7 7 7 7\n", 0, 0},                 // flat
  };
  for (const auto& c : cases) {
    ScratchDir dir("quilm_plane");
    WriteText(dir / "zones.asc", DerivedAsciiGrid(4, 4, 10, "1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n"));
    WriteText(dir / "dem.asc", DerivedAsciiGrid(4, 4, 10, c.dem));
    DerivedSetupRun run(dir, DerivedSections("zones.asc", "dem.asc", "0\n"), true);
    ASSERT_EQ(run.code(), 0) << run.Console();
    const GridMatrix& slope = run.Grid("slope_angle");
    const GridMatrix& aspect = run.Grid("slope_aspect");
    // the edge cells are filled from their neighbours, so every cell holds the plane's values
    for (int r = 1; r <= 4; ++r)
      for (int k = 1; k <= 4; ++k) {
        EXPECT_NEAR(slope[r][k], c.slope, 1e-9) << c.dem << r << k;
        EXPECT_NEAR(aspect[r][k], c.aspect, 1e-9) << c.dem << r << k;
      }
    EXPECT_TRUE(fs::exists(dir / "[elevation_model].$sl"));
    EXPECT_TRUE(fs::exists(dir / "[elevation_model].$ex"));
  }
}

TEST(SetupSlopeAspect, HoleInTheElevationGetsTheSlopeOfItsNeighbours) {
  ScratchDir dir("quilm_hole");
  WriteText(dir / "zones.asc", DerivedAsciiGrid(4, 4, 10, "1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n"));
  WriteText(dir / "dem.asc", DerivedAsciiGrid(4, 4, 10, "0 10 20 30\n0 -9999 20 30\n0 10 20 30\n0 10 20 -9999\n"));
  DerivedSetupRun run(dir, DerivedSections("zones.asc", "dem.asc", "0\n"), true);
  ASSERT_EQ(run.code(), 0) << run.Console();
  const GridMatrix& slope = run.Grid("slope_angle");
  EXPECT_NEAR(slope[2][2], 45, 1e-9);  // from its four neighbours
  // (2,3) has the hole as its west neighbour and is filled from its valid neighbours
  EXPECT_NEAR(slope[2][3], 45, 1e-9);
  EXPECT_EQ(slope[4][4], -9999);  // no elevation: never filled
  EXPECT_EQ(run.setup().GetMaxElevation(), 30);
}

// The volcano DEM: every cell whose four neighbours are valid against the same central
// differences computed here, and against gdaldem's Zevenbergen-Thorne slope and aspect,
// which use the same differences (its aspect is undefined on flat cells).
TEST(SetupSlopeAspect, RealElevationModelMatchesIndependentComputation) {
  ScratchDir dir("quilm_volcano");
  fs::copy_file(std::string(QUILM_TEST_DATA) + "/volcano.asc", dir / "dem.asc");
  DerivedSetupRun run(dir, DerivedSections("dem.asc", "dem.asc", "0\n"), true);
  ASSERT_EQ(run.code(), 0) << run.Console();
  const GridMatrix& e = run.Grid("[elevation_model]");
  const GridMatrix& slope = run.Grid("slope_angle");
  const GridMatrix& aspect = run.Grid("slope_aspect");
  const double pi = std::acos(-1.0);
  const int nrows = e.nrows(), ncols = e.ncols();
  for (int r = 2; r < nrows; ++r)
    for (int c = 2; c < ncols; ++c) {
      const double fx = (e[r][c + 1] - e[r][c - 1]) / 20.0;
      const double fy = (e[r - 1][c] - e[r + 1][c]) / 20.0;
      EXPECT_NEAR(slope[r][c], std::atan(std::hypot(fx, fy)) * 180 / pi, 1e-9);
      if (fx == 0 && fy == 0) continue;
      // azimuth of the downhill direction, clockwise from north
      double down = std::atan2(-fx, -fy) * 180 / pi;
      if (down < 0) down += 360;
      EXPECT_NEAR(std::fmod(aspect[r][c] + 360, 360), down, 1e-7) << r << " " << c;
    }

  if (std::system("command -v gdaldem >/dev/null 2>&1") != 0) return;
  const std::string d = dir.path().string();
  ASSERT_EQ(std::system(("cd '" + d +
                         "' && gdaldem slope -q -alg ZevenbergenThorne -of AAIGrid dem.asc gs.asc && "
                         "gdaldem aspect -q -alg ZevenbergenThorne -of AAIGrid dem.asc ga.asc")
                            .c_str()),
            0);
  auto read = [&](const std::string& name) {
    std::istringstream in(ReadText(dir / name));
    std::string word;
    double v = 0;
    for (int k = 0; k < 6; ++k) in >> word >> v;
    std::vector<double> cells;
    while (in >> v) cells.push_back(v);
    return cells;
  };
  const std::vector<double> gs = read("gs.asc"), ga = read("ga.asc");
  ASSERT_EQ(gs.size(), static_cast<std::size_t>(nrows * ncols));
  for (int r = 2; r < nrows; ++r)
    for (int c = 2; c < ncols; ++c) {
      const std::size_t k = static_cast<std::size_t>((r - 1) * ncols + c - 1);
      EXPECT_NEAR(slope[r][c], gs[k], 1e-3) << r << " " << c;  // gdaldem writes floats
      if (ga[k] == -9999) continue;
      const double diff = std::fabs(std::fmod(aspect[r][c] + 360, 360) - ga[k]);
      EXPECT_LT(std::min(diff, 360 - diff), 1e-3) << r << " " << c;
    }
}

TEST(SetupPeriodicGrids, DatedFilesAreReadAndNonPersistentValuesReturn) {
  ScratchDir dir("quilm_periodic");
  const std::string lu_line =
      " 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 "
      "0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n";
  WriteText(dir / "zones.asc", DerivedAsciiGrid(2, 2, 10, "1 1\n1 -9999\n"));
  WriteText(dir / "dem.asc", DerivedAsciiGrid(2, 2, 10, "1 2\n3 4\n"));
  WriteText(dir / "albedo.asc", DerivedAsciiGrid(2, 2, 10, "0.2 0.2\n0.2 0.2\n"));
  WriteText(dir / "lu.asc", DerivedAsciiGrid(2, 2, 10, "10 10\n10 -9999\n"));
  WriteText(dir / "albedo_2004070101", DerivedAsciiGrid(2, 2, 10, "0.5 0.6\n0.7 0.8\n"));
  WriteText(dir / "albedo_2004070201", DerivedAsciiGrid(2, 2, 10, "0.9 0.9\n0.9 0.9\n"));
  WriteText(dir / "landuse_2004070101", DerivedAsciiGrid(2, 2, 10, "20 10\n20 -9999\n"));
  std::string sections = DerivedSections("zones.asc", "dem.asc",
                                         "2\nalbedo.asc albedo fillcode = 0 periodicity = 1 D 1 persistent = 0 3\n"
                                         "lu.asc landuse fillcode = 0 periodicity = 1 M 1\n") +
                         "[landuse_table]\n2\n10 meadow" + lu_line + "20 field" + lu_line + "\n";
  DerivedSetupRun run(dir, sections, false);
  ASSERT_EQ(run.code(), 0) << run.Console();
  const GridMatrix& albedo = run.Grid("albedo");
  const GridMatrix& landuse = run.Grid("landuse1");
  EXPECT_EQ(landuse[1][1], 1);  // code 10 is rank 1

  // hourly steps: re-read at the first step of every day, kept for 3 steps; the cell
  // outside the zone grid's row spans keeps the re-read value
  std::vector<std::array<double, 2>> seen;
  for (int day = 1; day <= 2; ++day)
    for (int hour = 1; hour <= 24; ++hour) {
      StepDate d{hour, day, 7, 2004};
      try {
        run.setup().UpdatePeriodicGrids(d, 60);
      } catch (int code) {
        FAIL() << code << run.Console();
      }
      seen.push_back({albedo[1][1], albedo[2][2]});
    }
  const struct {
    int step;
    double a11, a22;
  } expected[] = {{0, 0.5, 0.8}, {2, 0.5, 0.8}, {3, 0.2, 0.8}, {23, 0.2, 0.8}, {24, 0.9, 0.9}, {27, 0.2, 0.9}};
  for (const auto& e : expected) {
    EXPECT_DOUBLE_EQ(seen[static_cast<std::size_t>(e.step)][0], e.a11) << e.step;
    EXPECT_DOUBLE_EQ(seen[static_cast<std::size_t>(e.step)][1], e.a22) << e.step;
  }
  // the land-use file holds codes: re-read at the first step, they became ranks again
  EXPECT_EQ(landuse[1][1], 2);
  EXPECT_EQ(landuse[1][2], 1);
  EXPECT_EQ(landuse[2][1], 2);
}

TEST(SetupPeriodicGrids, ReadLanduseRebuildsTheMultilayerLayers) {
  ScratchDir dir("quilm_relayer");
  const std::string lu_line =
      " 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 "
      "0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n";
  WriteText(dir / "zones.asc", DerivedAsciiGrid(2, 2, 10, "1 1\n1 -9999\n"));
  WriteText(dir / "dem.asc", DerivedAsciiGrid(2, 2, 10, "1 2\n3 4\n"));
  WriteText(dir / "lu.asc", DerivedAsciiGrid(2, 2, 10, "1 1\n1 -9999\n"));
  // multilayer codes: 2 becomes rank 2, 1 rank 1; 7 is no code at all
  WriteText(dir / "landuse_2004070101", DerivedAsciiGrid(2, 2, 10, "2 1\n2 -9999\n"));
  const std::string sections =
      DerivedSections("zones.asc", "dem.asc",
                      "2\nlu.asc landuse fillcode = 0 periodicity = 1 M 1\nzones.asc albedo fillcode = 0\n") +
      "[landuse_table]\n2\n10 meadow" + lu_line + "20 field" + lu_line + "\n" +
      "[multilayer_landuse]\n2\n1 mixed { Landuse_Layers = 20, 10; k_extinct = 0.5; }\n"
      "2 grass { Landuse_Layers = 10, -9999; }\n\n";
  DerivedSetupRun run(dir, sections, false);
  ASSERT_EQ(run.code(), 0) << run.Console();
  const GridMatrix& layer1 = run.Grid("landuse1");
  const GridMatrix& layer2 = run.Grid("landuse2");
  EXPECT_EQ((std::vector<double>{layer1[1][1], layer1[1][2], layer2[1][1]}), (std::vector<double>{2, 2, 1}));
  run.setup().UpdatePeriodicGrids(StepDate{1, 1, 7, 2004}, 60);
  // land-use ranks: 10 is 1, 20 is 2; the second layer of "grass" is empty
  EXPECT_EQ((std::vector<double>{layer1.At(1, 1), layer1.At(1, 2), layer1.At(2, 1), layer1.At(2, 2)}),
            (std::vector<double>{1, 2, 1, -9999}));
  EXPECT_EQ((std::vector<double>{layer2.At(1, 1), layer2.At(1, 2), layer2.At(2, 1), layer2.At(2, 2)}),
            (std::vector<double>{-9999, 1, -9999, -9999}));

  // a file with a code the table lacks stops the run as at the set-up
  WriteText(dir / "landuse_2004080101", DerivedAsciiGrid(2, 2, 10, "7 1\n2 -9999\n"));
  int code = 0;
  try {
    run.setup().UpdatePeriodicGrids(StepDate{1, 2, 7, 2004}, 60);
    run.setup().UpdatePeriodicGrids(StepDate{1, 1, 8, 2004}, 60);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 311);
}
