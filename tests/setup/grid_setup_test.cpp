// The set-up's grids: definitions, zones, regions and process regions, run in
// process through the 24 set-up steps on tiny basins written by the tests.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/statistics_table.h"
#include "setup/defltuzr.h"
#include "setup/region_weights.h"
#include "test_support.h"

using namespace testing_support;

namespace {

std::string AsciiGrid(int ncols, int nrows, double cellsize, const std::string& rows, double nodata = -9999) {
  std::ostringstream s;
  s << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize " << cellsize
    << "\nnodata_value " << nodata << "\n"
    << rows;
  return s.str();
}

// A zone grid of 3 x 3 cells of 1 km with its lower left corner nodata, met in the order 7, 3, 5.
const char* kZones3x3 = "7 3 5\n5.9 3 7\n-9999 7 7\n";

// Runs the set-up in the scratch folder and keeps its results.
class GridSetupRun {
 public:
  // strip_distance removes the transition distance that MinimalSections gives.
  GridSetupRun(const ScratchDir& dir, const std::string& grid_sections, bool strip_distance = false)
      : old_(fs::current_path()), log_(dir / "diag.xml", 4, console_) {
    fs::current_path(dir.path());
    std::string minimal = MinimalSections();
    const std::string distance = "[region_transition_distance]\n0\n";
    if (strip_distance) minimal.erase(minimal.find(distance), distance.size());
    WriteText(dir / "run.ctl", "[output_interval]\n1\n0\n0\n0\nWriteAsciiGrids = 1\n\n" + grid_sections + minimal);
    setup_ = std::make_unique<defaultini>(log_, dir / "run.ctl", stats_, 200, 1, pool_);
    try {
      for (bool done = false; !done;) setup_->InitStep(done);
      setup_->HandOutSettings(settings_);
    } catch (int c) {
      code_ = c;
    }
  }
  ~GridSetupRun() {
    if (code_ == 0) setup_->DeleteModule();
    setup_.reset();
    fs::current_path(old_);
  }
  int code() const { return code_; }
  const RunSettings& settings() const { return settings_; }
  GridPool& pool() { return pool_; }
  defaultini& setup() { return *setup_; }
  int Slot(const std::string& name) {
    for (int i = 1; i <= GridPool::kLastUsable; ++i)
      if (pool_[i].variable_name == name) return i;
    return 0;
  }
  std::string Console() const { return console_.str(); }

 private:
  fs::path old_;
  std::ostringstream console_;
  DiagnosticLog log_;
  StatisticsTable stats_;
  GridPool pool_;
  std::unique_ptr<defaultini> setup_;
  RunSettings settings_;
  int code_ = 0;
};

// Tables whose codes 1..n equal their ranks, so that the code checks change no cell.
std::string LanduseAndSoilTables(int landuse_codes, int soil_codes) {
  std::string s = "[landuse_table]\n" + std::to_string(landuse_codes) + "\n";
  for (int k = 1; k <= landuse_codes; ++k)
    s += std::to_string(k) +
         " type 0.2 80 80 80 80 80 80 80 80 80 80 80 80 90 120 240 300 1 1 1 1 "
         "0.1 0.1 0.1 0.1 1 1 1 1 0.5 0.5 0.5 0.5\n";
  s += "\n[soil_table]\n" + std::to_string(soil_codes) + "\n";
  for (int k = 1; k <= soil_codes; ++k) s += std::to_string(k) + " loam 25 35 0.00001 300\n";
  return s + "\n";
}

std::string Sections(const std::string& standard, const std::string& variable = "0\n",
                     const std::string& distance = "[region_transition_distance]\n0\n\n") {
  return "[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n" + standard +
         "\n[variable_grids]\n" + variable + "\n" + distance;
}

}  // namespace

TEST(GridSetupTest, ZoneTableRowRangesAndOneRegion) {
  ScratchDir dir("quilm_setup");
  WriteText(dir / "zones.asc", AsciiGrid(3, 3, 1000, kZones3x3));
  WriteText(dir / "dem.asc", AsciiGrid(3, 3, 1000, "1 2 3\n4 5 6\n7 8 9\n"));
  GridSetupRun run(dir, Sections("0\n"));
  ASSERT_EQ(run.code(), 0) << run.Console();
  const RunSettings& s = run.settings();
  EXPECT_EQ(s.geometry.ncols, 3);
  EXPECT_EQ(s.geometry.nrows, 3);
  EXPECT_EQ(s.geometry.cellsize, 1000);
  EXPECT_EQ(s.zones.count, 3);
  EXPECT_EQ(s.zones.largest_code, 7);
  EXPECT_EQ(*s.zones.code_map, (ZoneCodeMap{0, 0, 0, 1, 0, 2, 0, 3}));
  struct Row {
    double n, sx, code, rel;
  } expected[] = {{0, 0, 0, 8.0}, {2, 2, 3, 0.25}, {2, 2, 5, 0.25}, {4, 4, 7, 0.5}};  // entry 0: 8 km2
  ASSERT_EQ(s.zones.table->size(), 4u);
  for (std::size_t m = 0; m < 4; ++m) {
    const ZoneRecord& z = (*s.zones.table)[m];
    EXPECT_EQ(z.n, expected[m].n) << m;
    EXPECT_EQ(z.sx, expected[m].sx) << m;
    EXPECT_EQ(z.zonenwert, expected[m].code) << m;  // 5, not 5.9: the first cell met
    EXPECT_EQ(z.rel, expected[m].rel) << m;
    EXPECT_EQ(z.RelCellSum, expected[m].n) << m;
  }
  const RowRange& rr = *s.row_range;
  EXPECT_EQ(rr[1].first, 1);
  EXPECT_EQ(rr[1].last, 3);
  EXPECT_EQ(rr[3].first, 2);
  EXPECT_EQ(rr[3].last, 3);
  // one generated region covering the domain, its weights written next to the zone grid
  EXPECT_EQ(s.region_count, 1);
  EXPECT_EQ(s.largest_region_code, 1);
  EXPECT_EQ((*s.region_centroids)[1].cells, 8);
  EXPECT_DOUBLE_EQ((*s.region_centroids)[1].mean_row, 15.0 / 8);
  EXPECT_EQ((*s.region_centroids)[1].row, 1);
  EXPECT_EQ(run.pool()[run.Slot("regression_regions")].file_name, "zones.$r1");
  EXPECT_EQ(run.Slot("regression_weights2"), 0);
  EXPECT_EQ(ReadText(dir / "zones.$w1"),
            "ncols\t3\nnrows\t3\nxllcorner\t0\nyllcorner\t0\ncellsize\t1000\n"
            "nodata_value\t-9999\n1\t1\t1\n1\t1\t1\n0\t1\t1\n");
  EXPECT_FALSE(fs::exists(dir / "zones.$r1"));
  // the weight grid and the cell-size, relative-area and coordinate grids; the generated
  // region grid is not counted
  EXPECT_EQ(s.setup_grid_count, 6);

  ProcessRegions p = run.setup().MakeMPIRegions();
  EXPECT_EQ(p.cells_per_process, (std::vector<std::int64_t>{8}));
  const GridMatrix& helper = *run.pool()[run.Slot("MPIHelper")].data;
  const GridMatrix& regions = *run.pool()[run.Slot("MPIRegions")].data;
  EXPECT_EQ(regions.At(3, 1), -9999);
  EXPECT_EQ(regions[3][2], 0);
  EXPECT_EQ((std::vector<double>{helper.At(1, 1), helper.At(1, 2), helper.At(1, 3)}), (std::vector<double>{0, 3, 0}));
  EXPECT_EQ((std::vector<double>{helper.At(3, 1), helper.At(3, 2), helper.At(3, 3)}), (std::vector<double>{0, 2, 0}));
  // The helper holds its run-length columns only, 0 beyond them.
  EXPECT_TRUE(helper.HeldOverSpans());
  EXPECT_EQ(helper.HeldSpan(1).last, 2);
  EXPECT_NE(run.Console().find("MPI num cells: 8 for instance: 0"), std::string::npos);
}

TEST(GridSetupTest, StandardAndVariableGridDefinitions) {
  ScratchDir dir("quilm_setup");
  WriteText(dir / "zones.asc", AsciiGrid(3, 3, 1000, kZones3x3));
  WriteText(dir / "dem.asc", AsciiGrid(3, 3, 1000, "1 2 3\n4 5 6\n7 8 9\n"));
  WriteText(dir / "landuse.asc", AsciiGrid(3, 3, 1000, "1 2 3\n4 -9999 6\n7 8 9\n"));
  WriteText(dir / "soil.asc", AsciiGrid(3, 3, 1000, "1 1 1\n1 1 1\n1 1 1\n"));
  GridSetupRun run(dir, Sections("4\n"
                                 "landuse.asc landuse 1\n"
                                 "albedo.asc albedo fillcode = 0 readcode = 0 defaultValue = 0.2 writecode = 1\n"
                                 "soil.asc soil_types fillcode = 0 periodicity = 1 D 1 persistent = 0 24 "
                                 "statfile = soil.sta statcode = 2001 outname = out_soil.asc\n"
                                 "soil.asc other 2 persistent = 0 24\n",
                                 "1\nsoil_storage.asc soil_storage 0 5.5\n0\n0\n") +
                            LanduseAndSoilTables(9, 1));
  ASSERT_EQ(run.code(), 0) << run.Console();
  GridPool& pool = run.pool();
  ASSERT_EQ(run.Slot("landuse1"), 3);  // the only land-use layer
  const GridSlot& lu = pool[3];
  EXPECT_EQ(lu.fillcode, 1);
  EXPECT_EQ(lu.readcode, 1);
  EXPECT_EQ(lu.outname, "landuse.asc");
  EXPECT_EQ(lu.file_name, "landuse");  // the identifier once registered
  EXPECT_TRUE(lu.statfile.empty());
  EXPECT_EQ(lu.periodicity, -1);
  EXPECT_TRUE(lu.persistent);
  EXPECT_EQ((*lu.data)[2][2], 2);  // the hole is filled from the apex above it

  const GridSlot& albedo = pool[4];
  EXPECT_EQ(albedo.variable_name, "albedo");
  EXPECT_EQ(albedo.units_digit, 1);
  EXPECT_EQ((*albedo.data)[1][1], 0.2);
  EXPECT_EQ(albedo.data->At(3, 1), -9999);

  const GridSlot& soil = pool[5];
  EXPECT_EQ(soil.periodicity, 1);
  EXPECT_EQ(soil.period_unit, "D");
  EXPECT_EQ(soil.periodicity_position, 1);
  EXPECT_FALSE(soil.persistent);
  EXPECT_EQ(soil.persistent_step_count, 24);
  EXPECT_TRUE(soil.backup_grid);
  EXPECT_EQ(soil.statfile, "soil.sta");
  EXPECT_EQ(soil.statcode, 2001);
  EXPECT_EQ(soil.outname, "out_soil.asc");
  EXPECT_EQ(soil.last_date_value, 9999);

  const GridSlot& other = pool[6];
  EXPECT_EQ(other.fillcode, 2);   // old style third word
  EXPECT_TRUE(other.persistent);  // "persistent" counts only with "periodicity"

  // the variable grid takes the lowest free slot and is made from its default value
  EXPECT_EQ(run.Slot("soil_storage"), 7);
  EXPECT_EQ(pool[7].file_name, "soil_storage.asc");
  EXPECT_EQ((*pool[7].data)[2][3], 5.5);
  EXPECT_EQ(pool[7].data->At(3, 1), -9999);
  // and the ten vegetation-parameter grids of the one land-use layer
  // Four standard, one variable and one weight grid; five cell-size and coordinate grids,
  // three soil-water grids and ten vegetation grids derived.
  EXPECT_EQ(run.settings().setup_grid_count, 4 + 1 + 1 + 5 + 3 + 10);

  // The grid record names the one land-use layer by the name it answers to from now on,
  // and the set-up's look-ups of grids the control file may give, found or not.
  const std::string table = pool.dataflow.Table();
  for (const char* line :
       {"defaults\tlanduse\tout\n", "defaults\tlanduse1\tout\n", "defaults\tsoil_types\tin, optional\n",
        "defaults\tCellSizeX\tin, optional, absent\n", "defaults\tCellSizeX\tout\n",
        "defaults\tregression_regions\tin, optional, absent\n", "defaults\tregression_regions\tout\n"})
    EXPECT_NE(table.find(line), std::string::npos) << line << table;
}

TEST(GridSetupTest, FailuresStopTheSetupWithTheirCodes) {
  const std::string zones3 = AsciiGrid(3, 3, 1000, kZones3x3);
  std::string ones31, codes31;
  for (int k = 1; k <= 31; ++k) ones31 += "1 ", codes31 += std::to_string(k) + " ";
  const std::string with_regions = "1\nreg.asc regression_regions 0\n";
  struct Case {
    const char* what;
    std::string zones;
    std::string regions;  // reg.asc, when given
    std::string standard;
    bool distance;
    int code;
    const char* message;
  } cases[] = {
      {"code 32768", AsciiGrid(2, 1, 1000, "1 32768\n"), "", "0\n", true, 3,
       "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
      {"code -1", AsciiGrid(2, 1, 1000, "-1 1\n"), "", "0\n", true, 3, "invalid zone code"},
      {"all nodata", AsciiGrid(2, 1, 1000, "-9999 -9999\n"), "", "0\n", true, 7,
       "all cells in the zone grid zones.asc are NODATA!"},
      {"no columns", AsciiGrid(0, 1, 1000, "\n"), "", "0\n", true, 22, "error reading zones.asc"},
      {"negative cell size", AsciiGrid(2, 1, -5, "1 1\n"), "", "0\n", true, 22, "error reading zones.asc"},
      {"nan cell size", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize nan\nnodata_value -9999\n1 1\n", "",
       "0\n", true, 22, "error reading zones.asc"},
      // the incomplete-row message is the text and the file name; the reason is an entry of its own
      {"header larger than the file", AsciiGrid(20000, 20000, 1000, "1 1\n"), "", "0\n", true, 22,
       "error reading grid zones.asc\nthe file size does not fit 20000 x 20000 cells\n"},
      {"new style without fillcode", zones3, "", "1\nzones.asc regression_regions readcode = 1\n", true, 17,
       "error reading the fillcode for standard grid 1"},
      {"no transition distance", zones3, "", "0\n", false, 17, "[region_transition_distance]"},
      {"region nodata in the domain", AsciiGrid(2, 1, 1000, "1 1\n", 9999), AsciiGrid(2, 1, 1000, "1 9999\n", 9999),
       with_regions, true, 3, "invalid region code in regression_regions!"},
      {"31 regions", AsciiGrid(31, 1, 1000, ones31 + "\n"), AsciiGrid(31, 1, 1000, codes31 + "\n"), with_regions, true,
       4, "too much zones in regression_regions, (max. 30)!"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("quilm_setup");
    WriteText(dir / "zones.asc", c.zones);
    WriteText(dir / "dem.asc", c.zones);
    if (!c.regions.empty()) WriteText(dir / "reg.asc", c.regions);
    GridSetupRun run(dir, Sections(c.standard, "0\n", c.distance ? "[region_transition_distance]\n0\n\n" : ""),
                     !c.distance);
    EXPECT_EQ(run.code(), c.code) << c.what << "\n" << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.what << "\n" << run.Console();
  }
}

TEST(RegionWeightTest, ThreeRegionBlendSumsToOne) {
  // r = 5 cells, the two other regions at 1 and 2 cells
  ThreeWeights w = ThreeRegionWeights(5, 1, 2);
  const double c = std::cos(1.5707963 * 4 / 5);
  const double s = (0.9 - 0.5 * c) / 10;
  const double a1 = 1.0 / 4 - s, a2 = 1.0 / 6 - s, a3 = 1.0 / 7 - s;
  EXPECT_DOUBLE_EQ(w.w1, a1 / (a1 + a2 + a3));
  EXPECT_DOUBLE_EQ(w.w2, a2 / (a1 + a2 + a3));
  EXPECT_DOUBLE_EQ(w.w1 + w.w2 + w.w3, 1.0);
  EXPECT_EQ(OwnRegionWeight(1, 5), 0.6);
  EXPECT_EQ(OwnRegionWeight(7, 5), 1.0);
}

TEST(RegionWeightTest, WindowShortcutMatchesTheFullSearch) {
  // Three regions on a ragged domain: the square-window shortcut gives exactly the
  // numbers of searching every circle.
  const int n = 14;
  GridMatrix zone(n, n), region(n, n);
  RowRange rr(n + 1);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      const bool inside = j >= i / 3 + 1 && !(i == 5 && j == 6);
      zone[i][j] = inside ? 1 : -9999;
      region[i][j] = !inside ? -9999 : (j < 5 ? 1 : (i < 7 ? 2 : 3));
    }
    rr[static_cast<std::size_t>(i)] = RowSpan{i / 3 + 1, n};
  }
  for (double r : {0.01, 1.5, 3.0, 4.7, 40.0}) {
    std::vector<GridMatrix> fast(5, GridMatrix(n, n)), full(5, GridMatrix(n, n));
    RegionWeightInput in{&zone, &region, &rr, -9999, 3, r};
    RegionWeightOutput a{&fast[0], &fast[1], &fast[2], &fast[3], &fast[4]};
    RegionWeightOutput b{&full[0], &full[1], &full[2], &full[3], &full[4]};
    ComputeRegionWeights(in, a, true);
    ComputeRegionWeights(in, b, false);
    for (int k = 0; k < 5; ++k) {
      for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
          ASSERT_EQ(fast[k][i][j], full[k][i][j]) << r << " grid " << k << " " << i << "," << j;
        }
      }
    }
    for (int i = 1; i <= n; ++i) {
      for (int j = rr[static_cast<std::size_t>(i)].first; j <= n; ++j) {
        if (zone[i][j] > -9999) {
          EXPECT_NEAR(fast[0][i][j] + fast[2][i][j] + fast[4][i][j], 1.0, 1e-12);
        }
      }
    }
  }
}

TEST(GridSetupTest, ProcessHelperRunsThatDoNotFitTheRow) {
  // 1 x 5 cells alternating with nodata: five runs would need ten columns.
  ScratchDir dir("quilm_setup");
  WriteText(dir / "zones.asc", AsciiGrid(5, 1, 1000, "1 -9999 1 -9999 1\n"));
  WriteText(dir / "dem.asc", AsciiGrid(5, 1, 1000, "1 1 1 1 1\n"));
  GridSetupRun run(dir, Sections("0\n"));
  ASSERT_EQ(run.code(), 0) << run.Console();
  ProcessRegions p = run.setup().MakeMPIRegions();
  EXPECT_EQ(p.cells_per_process, (std::vector<std::int64_t>{3}));
  const GridMatrix& h = *run.pool()[run.Slot("MPIHelper")].data;
  EXPECT_EQ((std::vector<double>{h.At(1, 1), h.At(1, 2), h.At(1, 3), h.At(1, 4), h.At(1, 5)}),
            (std::vector<double>{0, 1, -9999, 1, 0}));
  EXPECT_NE(run.Console().find("MPIHelper: a row has more runs than columns"), std::string::npos);
}
