#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>

#include "framework/calendar.h"
#include "framework/model_object.h"
#include "submodel_harness.h"
#include "tables/parameter_tables.h"
#include "tables/vegetation_parameter_grids.h"
#include "test_support.h"

using namespace testing_support;

namespace {
constexpr double kVegetationNodata = -9999;

// Meadow without altitude dependence and forest whose fix points move 0.1 days per
// metre above 400 m; both with fix points on days 1, 100, 200 and 300.
const std::string kTable =
    "2\n"
    "1 meadow method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; Albedo = 0.2 0.2 0.3 0.3; rsc = 50 "
    "60 70 80; rs_interception = -5 -5 -5 -5;\n"
    "  rs_evaporation = 100 100 100 100; LAI = 1 2 3 4; Z0 = 0.001 0.001 0.001 0.001; VCF = 1.2 1.2 1.2 1.2;\n"
    "  RootDepth = 0.5 1.0 1.5 0.5; AltDep = 0 0 0 0;\n"
    "  StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;\n"
    "}\n"
    "2 forest method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300; Albedo = 0.1 0.1 0.1 0.1; rsc = 40 "
    "40 40 40; rs_interception = 20 20 20 20;\n"
    "  rs_evaporation = 200 200 200 200; LAI = 4 5 6 5; Z0 = 2 2 2 2; VCF = 0.8 0.8 0.8 0.8;\n"
    "  RootDepth = 1 1 1 1; AltDep = 0.1 0.1 0.1 0.1;\n"
    "}\n";

// One row of six cells: meadow at 400 and 600 m, forest at 400 and 600 m, a cell
// outside the model area and one whose land-use rank is not in the table. The host is
// a bare component of the harness's run, named as the set-up.
class VegetationFixture : public ::testing::Test {
 protected:
  VegetationFixture()
      : VegetationFixture({1, 1, 1, 1, kVegetationNodata, 1}, {400, 600, 400, 600, 400, 400}, {1, 1, 2, 2, 1, 7},
                          {0, 0, 0, 0, 0.5, 0}) {}
  // One row of the given zones, altitudes, land-use ranks and albedo.
  VegetationFixture(const std::vector<double>& zones, const std::vector<double>& dem, std::vector<double> landuse,
                    std::vector<double> albedo)
      : h_(1, static_cast<int>(zones.size()), ""), landuse_row_(std::move(landuse)), albedo_row_(std::move(albedo)) {
    for (std::size_t c = 1; c <= zones.size(); ++c) h_.Zones()[1][c] = zones[c - 1], h_.Elevation()[1][c] = dem[c - 1];
    h_.Finish();
    h_.settings.write_ascii = true;
    host_ = std::make_unique<modelobject>(h_.log(), h_.Params("defaults"));
    host_->SetModuleName("defaults");
    veg_ = std::make_unique<VegetationParameterGrids>(VegetationGridHost(*host_));
    AddLayers();
    in_.landuse_layers = &landuse_layers_;
    in_.rows = &h_.rows;
    in_.start = StepDate{24, 10, 4, 2004};
    in_.setup_grid_count = &grid_count_;
  }
  // The land use of layer 1 and the albedo, in slots 3 and 4.
  void AddLayers() {
    landuse_ = Add("landuse1", landuse_row_);
    albedo_ = Add("albedo", albedo_row_);
    landuse_layers_.assign(2, landuse_);
  }
  GridMatrix* Add(const std::string& name, const std::vector<double>& row) {
    auto g = std::make_unique<GridMatrix>(1, static_cast<int>(row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) (*g)[1][c + 1] = row[c];
    host_->RegisterGrid(h_.pool.LowestFreeSlot(), name, g.get(), nullptr, 1, name, 0);
    grids_.push_back(std::move(g));
    return grids_.back().get();
  }
  void Table(const std::string& text) {
    ControlFile f;
    f.SetText(text);
    ASSERT_EQ(Run([&] { table_ = ReadLanduseSection(h_.log(), f, 1); }), 0) << Console();
    in_.landuse_table = table_.get();
  }
  template <typename F>
  int Run(F f) {
    Mark();
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  // The log written since the last Mark (or Run).
  void Mark() { mark_ = h_.Log().size(); }
  std::string Console() const { return h_.Log().substr(mark_); }
  int Generate() {
    return Run([&] { veg_->Generate(1, in_); });
  }
  // The soil grids in the order storage, saturated partition, inactive capacity, inactive moisture.
  void Update(const StepDate& date, int step_minutes, GridMatrix* storage_old, GridMatrix* saturated_partition,
              GridMatrix* inactive_capacity, GridMatrix* inactive_moisture) {
    veg_->Update(date, step_minutes, 0, in_,
                 SoilRescaleGrids{storage_old, saturated_partition, inactive_capacity, inactive_moisture});
  }
  GridMatrix& Pool(const std::string& name) { return *h_.pool[host_->GridExists(name)].data; }
  std::vector<double> Row(const std::string& name) {
    const int slot = host_->GridExists(name);
    EXPECT_GT(slot, 0) << name;
    if (slot == 0) return {};
    const GridMatrix& g = *h_.pool[slot].data;
    return std::vector<double>(g[1] + 1, g[1] + 1 + g.ncols());
  }
  static void Near(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " cell " << i + 1;
  }
  // Daily steps from the date on, n days, with the four soil grids.
  void Days(StepDate date, int n) {
    for (int i = 0; i < n; ++i) {
      Update(date, 1440, g_[0], g_[1], g_[2], g_[3]);
      const int length = model_calendar::MonthLength(static_cast<int>(date.month), date.year);
      if (++date.day > length) {
        date.day = 1;
        if (++date.month > 12) date.month = 1, ++date.year;
      }
    }
  }
  void SoilGrids(bool storage = true) {
    for (int i = 0; i < 4; ++i) {
      soil_[i] = std::make_unique<GridMatrix>(1, 6);
      g_[i] = soil_[i].get();
    }
    if (storage) Add("soil_storage", {0.6, 0.6, 0.6, 0.6, kVegetationNodata, 0.6});
    Add("available_soil_moisture", {100, 0, 100, 100, kVegetationNodata, 100});
    for (int c = 1; c <= 6; ++c) (*g_[1])[1][c] = 0.9, (*g_[2])[1][c] = 500, (*g_[3])[1][c] = 0.5;
  }

  // The meadow follows the forcing sum from day 50 to a threshold of 100 (method 3),
  // the forest drives fix points 2 and 3 by forcing sums of 100 and 300 (method 5).
  void PhenologyTable() {
    Table(kTable);
    LanduseEntry& meadow = table_->entries[1];
    meadow.Method = LanduseMethod::kDynamicPhenology1;
    meadow.FStar = 100;
    meadow.DP1_T_Bf = 0;
    meadow.DP1_t1_dorm = 50;
    meadow.JDReset_TStart = 10;
    meadow.maxStartJDforDP1 = 366;
    LanduseEntry& forest = table_->entries[2];
    forest.Method = LanduseMethod::kDynamicPhenology3;
    forest.ForcingThreshold = {-1, -1, 100, 300, -1};
    forest.DP1_T_Bf = 0;
    in_.start = StepDate{24, 1, 1, 2004};
  }
  std::vector<double> Days(const std::unique_ptr<GridStack>& s, int col) {
    std::vector<double> q;
    for (int m = 0; m <= s->nlayers(); ++m) q.push_back(s->at(1, col, m));
    return q;
  }

  SubModelHarness h_;
  std::vector<double> landuse_row_, albedo_row_;
  std::unique_ptr<modelobject> host_;
  std::unique_ptr<VegetationParameterGrids> veg_;
  std::unique_ptr<LanduseTable> table_;
  std::vector<GridMatrix*> landuse_layers_;
  int grid_count_ = 0;
  VegetationInputs in_;
  std::size_t mark_ = 0;
  std::vector<std::unique_ptr<GridMatrix>> grids_;
  std::unique_ptr<GridMatrix> soil_[4];
  GridMatrix* g_[4] = {};
  GridMatrix* landuse_ = nullptr;
  GridMatrix* albedo_ = nullptr;
};
}  // namespace

TEST(VegetationKernels, SoilStorageRescaling) {
  struct {
    double c_old, c_new, s, p, cia, sia;
    double want_s, want_p, want_cia, want_sia;
  } cases[] = {
      {100, 150, 0.6, 0.9, 80, 0.5, 0.6 * 100 / 150 + 50 * 0.5 / 150, 1 - 0.1 * 100 / 150, 30, 0.5},  // deepening
      {100, 200, 0.6, 0.9, 80, 0.5, 0.6, 0.95, 0, 1},        // more than the inactive soil holds
      {150, 100, 0.6, 0.9, 30, 0.5, 0.6, 0.85, 80, 0.5625},  // shallowing
      {100, 100, 0.6, 0.9, 80, 0.5, 0.6, 0.9, 80, 0.5},      // no change
      {0, 0, 0.6, 0.9, 80, 0.5, 0.6, 0.9, 80, 0.5},          // no capacity: no 0 / 0
  };
  for (const auto& c : cases) {
    double s = c.s, p = c.p, cia = c.cia, sia = c.sia;
    RescaleSoilStorage(c.c_old, c.c_new, s, p, cia, sia);
    EXPECT_NEAR(s, c.want_s, 1e-12) << c.c_old << " -> " << c.c_new;
    EXPECT_NEAR(p, c.want_p, 1e-12) << c.c_old << " -> " << c.c_new;
    EXPECT_NEAR(cia, c.want_cia, 1e-12) << c.c_old << " -> " << c.c_new;
    EXPECT_NEAR(sia, c.want_sia, 1e-12) << c.c_old << " -> " << c.c_new;
    EXPECT_FALSE(std::isnan(s + p + cia + sia));
  }
}

TEST_F(VegetationFixture, GridsOfTheStartDate) {
  Table(kTable);
  // The forest takes its root depth from a supplied grid.
  table_->entries[2].ParameterFlags &= ~0x40;
  Add("root_depth1", {3, 3, 7, 7, 3, 3});
  ASSERT_EQ(Generate(), 0) << Console();
  EXPECT_EQ(grid_count_, 9);  // 9 L + 1, less the supplied root depth
  EXPECT_EQ(host_->GridExists("root_depth1"), 5);

  // 10 April 2004 is day 101: one day after fix point 2 (day 100), or, for the forest at
  // 600 m, 80 days after fix point 1 moved to day 21 of an interval of 99 days.
  const double n = kVegetationNodata;
  Near(Row("leaf_area_index1"), {2.01, 2.01, 5.01, 4 + 80.0 / 99, n, n}, "LAI");
  Near(Row("root_depth1"), {1.005, 1.005, 7, 7, n, n}, "root depth");
  Near(Row("vegetation_coverage_degree1"), {1, 1, 0.8, 0.8, n, n}, "cover");
  Near(Row("RoughnessLength1"), {0.01, 0.01, 2, 2, n, n}, "roughness");
  Near(Row("SurfaceIntercepResistance1"), {0, 0, 20, 20, n, n}, "interception resistance");
  Near(Row("SurfaceEvaporationResistance"), {100, 100, 200, 200, n, n}, "evaporation resistance");
  Near(Row("albedo"), {0.2 + 0.1 / 100, 0.2 + 0.1 / 100, 0.1, 0.1, 0.5, n}, "albedo");
  // The meadow's start test succeeds on the day of fix point 2 only; the forest has no period.
  Near(Row("VegetationStart1"), {-1, -1, 0, 0, n, n}, "start");
  Near(Row("VegetationStop1"), {-1, -1, -1, -1, n, n}, "stop");
  Near(Row("VegetationDuration1"), {0, 0, 0, 0, n, n}, "duration");

  // The main grids are written; the period grids and the albedo are not.
  for (const char* f : {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                        "SurfaceIntercepResistance1", "SurfaceEvaporationResistance", "RoughnessLength1"})
    EXPECT_TRUE(fs::exists(h_.Path(f))) << f;
  EXPECT_FALSE(fs::exists(h_.Path("VegetationStart1")));
  EXPECT_NE(ReadText(h_.Path("leaf_area_index1")).find("nodata_value"), std::string::npos);
}

// Forest and meadow side by side over altitudes from 380 to 525 m, so that cells of the
// same land use share their corrected fix-point days in runs of ten metres (the forest's
// days move a day per 10 m) and meadow and forest share them at 400 m. Each cell must hold
// what the entry gives for it alone, whichever cells came before it.
class VegetationAltitudeFixture : public VegetationFixture {
 protected:
  static constexpr int kCells = 30;
  VegetationAltitudeFixture() : VegetationFixture(Fill(1), Altitudes(), Ranks(), Fill(0)) {}
  static std::vector<double> Fill(double v) { return std::vector<double>(kCells, v); }
  static std::vector<double> Altitudes() {
    std::vector<double> z;
    for (int c = 0; c < kCells; ++c) z.push_back(380 + 5 * c);
    z[11] = z[12] = 400;
    return z;
  }
  static std::vector<double> Ranks() {
    std::vector<double> r;
    for (int c = 0; c < kCells; ++c) r.push_back(c % 3 == 0 ? 1 : 2);
    r[11] = 1;
    r[12] = 2;
    return r;
  }
};

TEST_F(VegetationAltitudeFixture, EveryCellHoldsItsOwnValues) {
  Table(kTable);
  // The meadow's roughness length is supplied, and so are the start days of some cells.
  table_->entries[1].ParameterFlags &= ~0x80;
  std::vector<double> supplied_z0 = Fill(0.5), supplied_start = Fill(0);
  for (int c : {0, 13, 20}) supplied_start[static_cast<std::size_t>(c)] = 150;
  Add("RoughnessLength1", supplied_z0);
  Add("VegetationStart1", supplied_start);
  in_.start = StepDate{24, 15, 4, 2004};
  ASSERT_EQ(Generate(), 0) << Console();

  const std::vector<double> z = Altitudes(), rank = Ranks();
  std::vector<double> root, lai, cover, rsc, rsi, z0, start, rse, albedo;
  for (int c = 1; c <= kCells; ++c) {
    const std::size_t i = static_cast<std::size_t>(c - 1);
    const LanduseEntry& e = table_->entries[static_cast<std::size_t>(rank[i])];
    const CellAt at{1, c, z[i]};
    const int doy = 106;
    EvaluationStatus s;
    CorrectedDaysScope scope;
    root.push_back(std::max(0.01, e.GetRootDepth(s, doy, 1, at)));
    lai.push_back(std::max(0.0, e.GetLAI(s, doy, 1, at)));
    cover.push_back(std::min(1.0, std::max(0.0, e.GetVegetationCoverage(s, doy, 1, at))));
    rsc.push_back(std::max(0.0, e.GetRsc(s, 15, 4, 2004, 1, at)));
    rsi.push_back(std::max(0.0, e.GetRsInterception(s, 15, 4, 2004, 1, at)));
    z0.push_back(rank[i] == 1 ? 0.5 : std::max(0.01, e.GetRoughnessLength(s, doy, 1, at)));
    start.push_back(supplied_start[i] > 0 ? supplied_start[i] : e.GetVegetationPeriodDay(s, doy, 1, at));
    rse.push_back(std::max(0.0, e.GetRsEvaporation(s, 15, 4, 2004, 1, at)));
    albedo.push_back(e.GetAlbedoForDate(s, 15, 4, 2004, 1, at));
    ASSERT_FALSE(s.failed()) << "cell " << c;
  }
  // The forest's leaf area differs from one run of ten metres to the next.
  EXPECT_NE(lai[1], lai[4]);
  EXPECT_EQ(Row("root_depth1"), root);
  EXPECT_EQ(Row("leaf_area_index1"), lai);
  EXPECT_EQ(Row("vegetation_coverage_degree1"), cover);
  EXPECT_EQ(Row("SurfaceCanopyResistance1"), rsc);
  EXPECT_EQ(Row("SurfaceIntercepResistance1"), rsi);
  EXPECT_EQ(Row("RoughnessLength1"), z0);
  EXPECT_EQ(Row("VegetationStart1"), start);
  EXPECT_EQ(Row("SurfaceEvaporationResistance"), rse);
  EXPECT_EQ(Row("albedo"), albedo);
}

// A cell whose days cannot be corrected stops the set-up with its own position, though
// cells of the same land use before it were evaluated without trouble.
TEST_F(VegetationAltitudeFixture, TheFirstCellBeyondTheYearIsReported) {
  Table(kTable);
  h_.Elevation()[1][17] = 5000;  // the forest's first fix point moves to day 461
  h_.Elevation()[1][26] = 6000;
  EXPECT_EQ(Generate(), 152);
  EXPECT_NE(Console().find("altitude correction resulted in a Julian day of 461 for fix point 1"), std::string::npos)
      << Console();
  EXPECT_NE(Console().find("i=1, j=17"), std::string::npos) << Console();
  EXPECT_EQ(Console().find("j=26"), std::string::npos) << Console();
}

// A cell that asks for nothing its days decide (no parameter of the entry is evaluated,
// its start day is supplied) is not stopped by days that cannot be corrected.
TEST_F(VegetationAltitudeFixture, DaysBeyondTheYearStopOnlyACellThatUsesThem) {
  Table(kTable);
  table_->entries[2].ParameterFlags = 0;
  table_->entries[2].StartVegetationPeriodForBalance = 2;
  table_->entries[2].StopVegetationPeriodForBalance = 3;
  Add("VegetationStart1", Fill(150));
  h_.Elevation()[1][17] = 5000;  // the forest's first fix point moves to day 461
  EXPECT_EQ(Generate(), 0) << Console();
}

TEST_F(VegetationFixture, NoAlbedoGridStopsTheSetUp) {
  Table(kTable);
  h_.pool[host_->GridExists("albedo")].variable_name = "no_albedo";
  EXPECT_EQ(Generate(), 12);
  EXPECT_NE(Console().find("Albedo Grid not found for use within Landuse-Table."), std::string::npos);
}

TEST_F(VegetationFixture, DayEndsOverAYear) {
  Table(kTable);
  in_.start = StepDate{24, 1, 1, 2004};
  ASSERT_EQ(Generate(), 0) << Console();
  SoilGrids();

  // Hourly steps: only hour 24 ends the day; without the soil model's grids the
  // parameters keep their start values, and only the duration is counted.
  const std::vector<double> lai = Row("leaf_area_index1");
  Mark();
  for (int h = 1; h <= 24; ++h) Update(StepDate{h, 5, 3, 2001}, 60, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Console(), "   actual parameters 5.3.2001 24. h\n");
  EXPECT_EQ(Row("leaf_area_index1"), lai);
  Near(Row("VegetationDuration1"), {0, 0, 24, 24, kVegetationNodata, kVegetationNodata}, "duration");

  // The first day of 2004 up to 9 April: the meadow's root zone deepens from 0.5 m on
  // day 1 to 1.0 m on day 100, then to 1.005 m on day 101.
  Days(StepDate{24, 1, 1, 2004}, 100);
  const std::vector<double> root = Row("root_depth1");
  EXPECT_NEAR(root[0], 1.0, 1e-12);
  const double s_before = Pool("soil_storage")[1][1];
  const double c_before = Pool("available_soil_moisture")[1][1];
  const double p_before = (*g_[1])[1][1], cia_before = (*g_[2])[1][1], sia_before = (*g_[3])[1][1];
  Days(StepDate{24, 10, 4, 2004}, 1);
  const double c_new = c_before * 1.005;
  EXPECT_NEAR(Pool("available_soil_moisture")[1][1], c_new, 1e-9);
  EXPECT_NEAR(Pool("soil_storage")[1][1], (s_before * c_before + (c_new - c_before) * sia_before) / c_new, 1e-12);
  EXPECT_NEAR((*g_[1])[1][1], (p_before - 1) * c_before / c_new + 1, 1e-12);
  EXPECT_NEAR((*g_[2])[1][1], cia_before - (c_new - c_before), 1e-9);
  EXPECT_EQ((*g_[0])[1][1], Pool("soil_storage")[1][1]);
  // The meadow cell without capacity keeps everything but the relative storage.
  EXPECT_EQ(Pool("available_soil_moisture")[1][2], 0);
  EXPECT_EQ((*g_[1])[1][2], 0.9);
  EXPECT_EQ((*g_[2])[1][2], 500);
  EXPECT_EQ((*g_[0])[1][2], 0.6);

  // The rest of the year: the meadow's period runs from fix point 2 (day 100) to fix
  // point 3 (day 200); the forest has none and counts every step (its entry has no reset day).
  Days(StepDate{24, 11, 4, 2004}, 265);
  const double n = kVegetationNodata;
  Near(Row("VegetationStart1"), {100, 100, 0, 0, n, n}, "start");
  Near(Row("VegetationStop1"), {200, 200, 0, 0, n, n}, "stop");
  Near(Row("VegetationDuration1"), {100, 100, 24 + 366, 24 + 366, n, n}, "duration");
  for (double v : Row("leaf_area_index1")) EXPECT_FALSE(std::isnan(v));
}

TEST_F(VegetationFixture, DynamicPhenologyOverTheDays) {
  PhenologyTable();
  host_->Context().write_ascii = true;
  host_->Context().write_double = true;
  GridMatrix* t = Add("temperature", {0, 0, 0, 0, 0, 0});
  ASSERT_EQ(Generate(), 0) << Console();
  EXPECT_EQ(grid_count_, 14 + 4);  // 14 L + 4 with a method-5 entry

  // The fix-point days of the start date: the forest's forcing-driven fix points open
  // (-1), the others from the table, moved 20 days at 600 m; the list ends with 0.
  const double n = kVegetationNodata;
  std::unique_ptr<GridStack> start;
  ASSERT_EQ(Run([&] { host_->ReadStackFile(h_.Path("MultipleStartTimes1_Start"), start); }), 0) << Console();
  EXPECT_EQ(Days(start, 1), (std::vector<double>{0, 1, 100, 200, 300, 0}));
  EXPECT_EQ(Days(start, 3), (std::vector<double>{0, 1, -1, -1, 300, 0}));
  EXPECT_EQ(Days(start, 4), (std::vector<double>{0, 21, -1, -1, 320, 0}));
  EXPECT_EQ(Days(start, 5), (std::vector<double>{0, n, n, n, n, 0}));

  SoilGrids();
  const int avg7 = host_->GridExists("TemperatureMOVAVG7");
  StepDate day{24, 1, 1, 2004};
  std::vector<double> meadow_start, forest_days;
  for (int d = 1; d <= 60; ++d, ++day.day) {
    if (day.day > 31) day.day = 1, day.month = 2;
    t->Fill(d <= 3 ? 2.0 * d : 18.4);  // 18.4 degrees above the base: 14.2 forcing units a day
    Update(day, 1440, g_[0], g_[1], g_[2], g_[3]);
    if (d <= 3) {
      EXPECT_EQ((*h_.pool[avg7].data)[1][1], d + 1.0) << "mean of 2, 4, 6";
    }
    meadow_start.push_back(Row("Pheno_start1")[0]);
    forest_days.push_back(veg_->StartTimes(1)->at(1, 3, 2));
  }
  // Reset on day 10, forcing from day 50: 7 days give 99.4, the 8th passes 100 on day 57.
  EXPECT_EQ(meadow_start[8], 0);
  EXPECT_EQ(meadow_start[9], -1);
  EXPECT_EQ(meadow_start[55], -1);
  EXPECT_EQ(meadow_start[56], 57);
  EXPECT_EQ(meadow_start[59], 57);
  // The forest sums 18.4 a day from day 4 on (10 after day 3): 102 > 100 on day 8.
  EXPECT_EQ(forest_days[6], -1);
  EXPECT_EQ(forest_days[7], 8);
  EXPECT_EQ(veg_->StartTimes(1)->at(1, 3, 3), 19);  // 300 passed on day 19
  EXPECT_EQ(Row("TemperatureAVG"), (std::vector<double>{0, 0, 0, 0, 0, 0}));

  // The end of the run writes the lists once more.
  const std::vector<double> last = Days(std::make_unique<GridStack>(*veg_->StartTimes(1)), 3);
  ASSERT_EQ(Run([&] { veg_->WriteEndStack(); }), 0) << Console();
  std::unique_ptr<GridStack> end;
  ASSERT_EQ(Run([&] { host_->ReadStackFile(h_.Path("MultipleStartTimes1_End"), end); }), 0) << Console();
  EXPECT_EQ(Days(end, 3), last);
}

TEST_F(VegetationFixture, MissingOrShortGridsStopWithCode33) {
  struct {
    const char* what;
    const char* message;
  } cases[] = {
      {"MultipleStartTimes1", "MultipleStartTimes1 given in the control file has no stack of 5 layers"},
      {"TemperatureMOVAVG7", "TemperatureMOVAVG7 given in the control file has no stack of 8 layers"},
      {"temperature", "could not find grid with label \"temperature\". \nThis grid must be present"},
      {"soil_storage", "soil_storage not found in memory,\nThese data are needed within defaults"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VegetationFixture::TearDown();
    for (int i = 3; i <= GridPool::kLastUsable; ++i) h_.pool[i] = GridSlot();
    grids_.clear();
    AddLayers();
    veg_->Reset();
    PhenologyTable();
    const std::string what = c.what;
    if (what == "MultipleStartTimes1" || what == "TemperatureMOVAVG7") Add(what, {0, 0, 0, 0, 0, 0});
    if (what != "temperature") Add("temperature", {5, 5, 5, 5, 5, 5});
    SoilGrids(what != "soil_storage");
    int code = Generate();
    if (code == 0) code = Run([&] { Days(StepDate{24, 1, 1, 2004}, 1); });
    EXPECT_EQ(code, 33);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
}

// While the permafrost thaw depth limits the roots of layer 1 (the snow model sets
// root_depth1 to the smaller of the two every step), a constant thaw depth leaves the
// capacity constant day after day, and a thaw depth of 0 divides by nothing.
TEST_F(VegetationFixture, ConstantThawDepthKeepsTheCapacity) {
  Table(kTable);
  in_.start = StepDate{24, 1, 1, 2004};
  ASSERT_EQ(Generate(), 0) << Console();
  SoilGrids();
  const double n = kVegetationNodata;
  Add("ThawCoeffPermaFrost", {0.1, 0.1, 0.1, 0.1, n, 0.1});
  const GridMatrix& thaw = *Add("PermafrostThawDepth", {0.3, 0.3, 0, 0.3, n, 0.3});
  const std::vector<double> capacity = Row("available_soil_moisture");
  GridMatrix& root = Pool("root_depth1");
  StepDate date{24, 1, 1, 2004};
  for (int day = 1; day <= 30; ++day, ++date.day) {
    for (int c = 1; c <= 6; ++c)
      if (root[1][c] != n) root[1][c] = std::min(root[1][c], thaw[1][c]);
    Days(date, 1);
    EXPECT_EQ(Row("available_soil_moisture"), capacity) << "day " << day;
    for (int c : {1, 2, 4, 6}) EXPECT_LE(root[1][c], thaw[1][c]) << "day " << day << " cell " << c;
    EXPECT_EQ(root[1][3], 0.01);  // the floor of every root depth
  }
}
