/*
 * Checks how the set-up turns the land use and soil codes in grid cells into ranks, the 1-based
 * positions of those codes in their tables. A test registers the zone grid first, adds the grids
 * to be checked, fills the tables directly and calls the set-up through Run, which turns a thrown
 * integer into a return value. Cells, pool slots and console text are compared afterwards. Several
 * tests name a grid by its literal slot number, so the order in which grids are added matters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "setup/defltuzr.h"
#include "test_support.h"

using namespace testing_support;

namespace {
constexpr double kNodata = -9999;
const std::string kRule(71, '-');

// The using-declarations make these members public here, so a test can fill the tables and start
// the checks without parsing a control file.
class SetupUnderTest : public defaultini {
 public:
  using defaultini::defaultini;
  using defaultini::landuse_table_;
  using defaultini::multilayer_table_;
  using defaultini::setup_grid_count_;
  using defaultini::SetUpLanduseLayers;
  using defaultini::soil_table_;
};

// A set-up object with a pool holding a one-row zone grid (nodata in the cells whose
// zone value is nodata) and the grids a test registers.
class CodeCheckFixture : public ::testing::Test {
 protected:
  CodeCheckFixture() : log_(dir_ / "diag.xml", 4, console_), setup_(log_, "x.ctl", stats_, 200, 1, pool_) {}

  // Call this before AddGrid: the zone grid then takes the first free slot and the next grids land
  // in slots 2 and 3, the numbers the tests pass on. The geometry gets one row and as many columns
  // as there are zone values.
  void SetZones(const std::vector<double>& zones) {
    setup_.Context().geometry = GridGeometry{static_cast<int>(zones.size()), 1, 0, 0, 0, kNodata};
    AddGrid("zones", zones);
  }
  GridMatrix* AddGrid(const std::string& name, const std::vector<double>& row) {
    auto g = std::make_unique<GridMatrix>(1, static_cast<int>(row.size()));
    // Matrix rows and columns count from 1, so row[0] goes to column 1.
    for (std::size_t c = 0; c < row.size(); ++c) (*g)[1][c + 1] = row[c];
    const int slot = pool_.LowestFreeSlot();
    // The set-up receives a bare pointer while grids_ keeps the ownership, so the matrix stays
    // valid for as long as the fixture does.
    setup_.RegisterGrid(slot, name + ".asc", g.get(), nullptr, 1, name, 0);
    grids_.push_back(std::move(g));
    return grids_.back().get();
  }
  static std::vector<double> Row(const GridMatrix* g) {
    const double* r = (*g)[1];
    return std::vector<double>(r + 1, r + 1 + g->ncols());
  }
  void Landuse(std::initializer_list<int> codes) {
    setup_.landuse_table_ = std::make_unique<LanduseTable>();
    // Entry 0 holds the number of codes, which makes the index of a code its rank: {10, 20, 30} is
    // stored as 3, 10, 20, 30 and code 20 has rank 2.
    setup_.landuse_table_->entries.emplace_back(static_cast<int>(codes.size()));
    for (int c : codes) setup_.landuse_table_->entries.emplace_back(c);
  }
  void Soil(std::initializer_list<int> codes) {
    setup_.soil_table_ = std::make_unique<SoilTable>();
    setup_.soil_table_->entries.emplace_back(static_cast<int>(codes.size()));
    for (int c : codes) setup_.soil_table_->entries.emplace_back(c);
  }
  // Multilayer entries as "code: layer codes"; an empty list is a line without layers.
  void Multilayer(const std::vector<std::pair<int, std::vector<int>>>& entries) {
    auto t = std::make_unique<MultilayerLanduseTable>();
    t->entries.emplace_back(static_cast<int>(entries.size()));
    for (const auto& [code, layers] : entries) {
      MultilayerLanduseEntry& e = t->entries.emplace_back(code);
      if (layers.empty()) continue;
      // Layer codes are laid out like the tables, with their count in front: the layers {30, 20}
      // become {2, 30, 20}. The copy as read lets a test see that replacement changes layer_codes
      // alone.
      e.layer_codes.assign(1, static_cast<int>(layers.size()));
      e.layer_codes.insert(e.layer_codes.end(), layers.begin(), layers.end());
      e.layer_codes_as_read = e.layer_codes;
      e.layer_count = static_cast<int>(layers.size());
      e.layers_given = true;
    }
    setup_.multilayer_table_ = std::move(t);
  }
  // Runs f; the thrown code (0 without) and the console output since the last call.
  template <typename F>
  int Run(F f) {
    console_.str("");
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  std::string Console() const { return console_.str(); }

  // Members are constructed in this order whatever the initializer list says: log_ needs dir_ and
  // console_, and setup_ needs log_, stats_ and pool_. Moving setup_ up would hand it objects not
  // yet constructed.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagnosticLog log_;
  StatisticsTable stats_;
  GridPool pool_;
  SetupUnderTest setup_;
  std::vector<std::unique_ptr<GridMatrix>> grids_;
};
}  // namespace

TEST_F(CodeCheckFixture, LanduseCodesBecomeRanks) {
  SetZones({1, 1, kNodata, 1, kNodata});
  // The last cell lies outside the domain, but its 20 is a code of the table and still becomes 2.
  // Replacement therefore covers the whole row, while an unknown code outside the domain, the 40,
  // does not stop the set-up.
  GridMatrix* lu = AddGrid("landuse", {30, 10, 40, 20.7, 20});
  Landuse({10, 20, 30});
  ASSERT_EQ(Run([&] { setup_.SetUpLanduseLayers(); }), 0) << Console();
  // The domain cell 20.7 has the code 20; the non-domain 40 is no code and stays.
  EXPECT_EQ(Row(lu), (std::vector<double>{3, 1, 40, 2, 2}));
  EXPECT_EQ(Console(),
            "1.: checking codes in land use grid\n2.:replacing codes in land use grid landuse.asc\n"
            "10 replaced by 1 ...\n20 replaced by 2 ...\n30 replaced by 3 ...\n");
  // Without a multilayer table the grid is the only layer and answers to "landuse1".
  EXPECT_EQ(setup_.GridExists("landuse"), 0);
  // GridExists gives the slot number, or 0 for an unknown name; the land use grid sits in slot 2
  // behind the zones.
  EXPECT_EQ(setup_.GridExists("landuse1"), 2);
  EXPECT_EQ(setup_.LanduseLayerCount(), 1);
  // Element 0 is the land use grid itself and the layers follow from 1, so with a single layer the
  // same pointer appears twice.
  EXPECT_EQ(setup_.LanduseLayers(), (std::vector<GridMatrix*>{lu, lu}));
}

TEST_F(CodeCheckFixture, ReplacementReadsTheCodesAsGiven) {
  SetZones({1, 1, 1});
  // The table {2, 1} swaps the two codes. Replacing them in place one after the other would turn 2
  // into 1 and then each 1 into 2, ending with 2, 2, 2 instead of 1, 2, 1.
  GridMatrix* lu = AddGrid("landuse", {2, 1, 2});
  Landuse({2, 1});
  ASSERT_EQ(Run([&] { setup_.CheckLanduseCodes(2); }), 0);
  EXPECT_EQ(Row(lu), (std::vector<double>{1, 2, 1}));

  // Here each code equals its rank, so the cells keep their values and no "replaced by" line
  // follows the two headings.
  Landuse({1, 2, 3});
  ASSERT_EQ(Run([&] { setup_.CheckLanduseCodes(2); }), 0);
  EXPECT_EQ(Row(lu), (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(Console(), "1.: checking codes in land use grid\n2.:replacing codes in land use grid landuse.asc\n");
}

TEST_F(CodeCheckFixture, MissingCodesStopTheSetUp) {
  SetZones({1, kNodata, 1});
  // The 40 in column 2 is outside the domain and is passed over, so the first cell reported is
  // column 3, with its value 40.5 printed uncut.
  AddGrid("landuse", {10, 40, 40.5});
  AddGrid("soil_types", {3, 3, 7});
  Landuse({10});
  EXPECT_EQ(Run([&] { setup_.CheckLanduseCodes(2); }), 31);
  EXPECT_EQ(Console(), "1.: checking codes in land use grid\n\n" + kRule +
                           "\nland use 40.5 in grid landuse.asc (landuse)\nis not present in the land use table in "
                           "the control file \n" +
                           kRule + "\n\nthe first such cell of the zone area is in row 1, column 3\n");
  // An empty table has no code for any cell, so the check ends with the same code 31.
  Landuse({});
  EXPECT_EQ(Run([&] { setup_.CheckLanduseCodes(2); }), 31);

  Soil({3, 5});
  EXPECT_EQ(Run([&] { setup_.check_SOIL_Codes(3); }), 32);
  EXPECT_TRUE(Console().find("\n" + kRule +
                             "\nsoil type 7 in grid soil_types.asc (soil_types)\nis not present in "
                             "the control file \n" +
                             kRule + "\n\nthe first such cell of the zone area is in row 1, column 3\n") !=
              std::string::npos)
      << Console();
}

TEST_F(CodeCheckFixture, SoilCodesBecomeRanks) {
  SetZones({1, 1, kNodata});
  GridMatrix* soil = AddGrid("soil_types", {5, 3, kNodata});
  Soil({3, 5});
  // Slot 0 is what GridExists gives for a missing grid; the soil check then returns without output
  // or error.
  ASSERT_EQ(Run([&] { setup_.check_SOIL_Codes(0); }), 0);
  EXPECT_EQ(Console(), "");
  ASSERT_EQ(Run([&] { setup_.check_SOIL_Codes(setup_.GridExists("soil_types")); }), 0);
  EXPECT_EQ(Row(soil), (std::vector<double>{2, 1, kNodata}));
  EXPECT_EQ(setup_.SoilTypesGrid(), soil);
  EXPECT_EQ(Console(),
            "1.: checking soil type codes\n2.:replacing soil type codes soil_types.asc\n3 replaced by 1 ...\n"
            "5 replaced by 2 ...\n");
}

TEST_F(CodeCheckFixture, MultilayerCodesAndLayerGrids) {
  SetZones({1, 1, kNodata});
  GridMatrix* lu = AddGrid("landuse", {200, 100, 200});
  Landuse({10, 20, 30});
  // Entry 100 has rank 1 and entry 200 rank 2. The first cell, 200, has the layers 30 and 20,
  // whose land use ranks 3 and 2 go to landuse1 and landuse2; the second cell keeps -9999 in
  // landuse2 because its entry has no second layer code.
  Multilayer({{100, {10, -9999}}, {200, {30, 20}}});
  // Taken after the test's own grids are registered, so the difference counts just the two layer
  // grids.
  const int grids_before = setup_.setup_grid_count_;
  ASSERT_EQ(Run([&] { setup_.SetUpLanduseLayers(); }), 0) << Console();
  EXPECT_EQ(Row(lu), (std::vector<double>{2, 1, 2}));
  EXPECT_EQ(setup_.GridExists("landuse"), 2);
  ASSERT_EQ(setup_.GridExists("landuse1"), 3);
  ASSERT_EQ(setup_.GridExists("landuse2"), 4);
  EXPECT_EQ(Row(pool_[3].data), (std::vector<double>{3, 1, kNodata}));
  EXPECT_EQ(Row(pool_[4].data), (std::vector<double>{2, -9999, kNodata}));
  EXPECT_EQ(pool_[3].file_name, "landuse1");
  EXPECT_EQ(setup_.setup_grid_count_, grids_before + 2);
  EXPECT_EQ(setup_.LanduseLayerCount(), 2);
  EXPECT_EQ(setup_.LanduseLayers(), (std::vector<GridMatrix*>{lu, pool_[3].data, pool_[4].data}));
  EXPECT_EQ(setup_.Multilayer()->entries[2].layer_codes, (std::vector<int>{2, 3, 2}));
  EXPECT_EQ(setup_.Multilayer()->entries[2].layer_codes_as_read, (std::vector<int>{2, 30, 20}));
  // Layer messages follow the order of the land use table, not that of the layers: 10, 20, then
  // 30, which is why layer code #2 of entry 2 is reported before #1.
  EXPECT_EQ(Console(),
            "1.: checking codes in land use grid\n2.:replacing codes in land use grid landuse.asc\n"
            "100 replaced by 1 ...\n200 replaced by 2 ...\n"
            "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 10 to 1\n"
            "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #2 from 20 to 2\n"
            "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 30 to 3\n");
}

TEST_F(CodeCheckFixture, MultilayerFailures) {
  SetZones({1, 1});
  AddGrid("landuse", {100, 100});
  Landuse({10, 20});
  // Code 312 reports a fault inside the multilayer table, 311 a grid code that the table lacks.
  // The entry without layers shows that an unset first layer code is read as -9999.
  struct {
    std::vector<std::pair<int, std::vector<int>>> entries;
    int code;
    std::string message;
  } cases[] = {
      {{{100, {-9999, 10}}},
       312,
       "\n\n" + kRule +
           "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
           "larger):\nHere, line 1 contains -9999 as first layer code.\n" +
           kRule + "\n\n"},
      {{{100, {10, 20}}, {300, {}}}, 312, "Here, line 2 contains -9999 as first layer code.\n"},
      {{{100, {10, 77}}},
       312,
       "\n" + kRule +
           "\nError: not all layer codes from landuse 100 from MultiLayer_Landuse-Table\nare present in the "
           "landuse-table in the control file: Here, code 77 is missing.\n" +
           kRule + "\n\n"},
      {{{101, {10}}},
       311,
       "land use 100 in grid landuse.asc (landuse)\nis not present in the multilayer-landuse-table in the control "
       "file \n"},
  };
  for (const auto& c : cases) {
    // A case may already have replaced codes by ranks before it failed, so both cells go back to
    // 100 along with the new table.
    Multilayer(c.entries);
    (*pool_[2].data)[1][1] = (*pool_[2].data)[1][2] = 100;
    EXPECT_EQ(Run([&] { setup_.CheckLanduseCodes(2); }), c.code) << c.message;
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
}
