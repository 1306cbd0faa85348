/*
 * Runs the program on small generated control files and checks how its parameter tables are read
 * and how grid codes are matched against them. Control swaps the empty tables of the minimal
 * control text for valid or damaged ones, and TablesControl goes further and writes small grids
 * whose cells hold codes from those tables. Each run is judged by its exit code and by fragments
 * of its printed output. A test keeps one scratch folder and overwrites run.ctl before every run,
 * so the runs within it must stay sequential.
 */
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

// Covers both forms of an entry: type 10 on a single line, type 20 as a block in braces. In the
// block JulDays lists four days, and each of the lists after it has four values, one per day.
const std::string kLanduse =
    "[landuse_table]\n2  land-use types\n"
    "10 meadow 0.2 80 80 80 70 60 50 50 50 60 70 80 80 90 120 240 300 1 2 3 1 0.01 0.02 0.03 0.01 "
    "0.5 0.6 0.7 0.5 0.1 0.2 0.3 0.1\n"
    "20 forest method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 100 200 300;\n"
    "  Albedo = 0.1 0.1 0.1 0.1; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = 1 1 1 1;\n"
    "  VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 1 1 1; AltDep = 0.1 0.1 0.1 0.1;\n"
    "}\n\n";
// Single-line soil types, which the program counts as having 0 layers when it compares them with a
// layered type.
const std::string kSoilLines = "[soil_table]\n2\n3 loam 25 35 0.00001 300\n4 sand 10 30 0.0002 100\n\n";
// The two numbers after "layers" add up: 2 and 3 make the 5 layers named in the mismatch message
// expected further down.
const std::string kSoilBlock =
    "[soil_table]\n1\n5 layered MultipleHorizons method {\n layers = 2 3; ksat = 1e-5 2e-5; theta_sat = 0.45;\n"
    " theta_res = 0.05; alpha = 5; Par_n = 2; thickness = 0.5; k_recession = 0.5;\n}\n\n";
// The layer codes refer to land-use types 20 and 10 of the table above. The -9999 fills the unused
// second layer of type 2, since every type must list the same number of layers; dropping it ends
// the run with code 111.
const std::string kMultilayer =
    "[multilayer_landuse]\n2\n1 mixed { Landuse_Layers = 20, 10; k_extinct = 0.5; }\n"
    "2 grass { Landuse_Layers = 10, -9999; }\n\n";

// The searched texts must match the empty tables of the minimal control text exactly, blank line
// included. An empty landuse or soil argument removes that section altogether, while extra goes in
// front of everything else.
std::string Control(const std::string& landuse, const std::string& soil, const std::string& extra) {
  std::string s = Replace(MinimalSections(), "[landuse_table]\n0\n\n", landuse);
  return extra + Replace(s, "[soil_table]\n0\n\n", soil);
}
}  // namespace

TEST(ParameterTablesRun, TablesAreReadDuringTheSetUp) {
  ScratchDir dir;
  for (const auto& soil : {kSoilLines, kSoilBlock}) {
    WriteText(dir / "run.ctl", Control(kLanduse, soil, kMultilayer));
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(Has(r.output, "FATAL")) << r.output;
    EXPECT_TRUE(Has(r.output, "generateMultiLayerParameterGrids...\n...ok\n")) << r.output;
  }
  // Every entry given is read, and no more: a count one higher than the entries makes
  // the set-up look for the entry after the last one given, in each of the tables.
  struct {
    // Each case raises one count from 2 to 3 and leaves the other tables valid. The 3 in the
    // expected messages is the position of the absent entry, not a code that was read: the soil
    // table does have a code 3, but that entry is complete.
    std::string landuse, soil, multilayer, message;
  } more[] = {
      {Replace(kLanduse, "2  land-use types", "3  land-use types"), kSoilLines, kMultilayer,
       "landuse table code 3: some values could not be read"},
      {kLanduse, Replace(kSoilLines, "[soil_table]\n2\n", "[soil_table]\n3\n"), kMultilayer,
       "Soil table code 3: some values could not be read"},
      {kLanduse, kSoilLines, Replace(kMultilayer, "[multilayer_landuse]\n2\n", "[multilayer_landuse]\n3\n"),
       "(here: multilayer-landuse type 3: "},
  };
  for (const auto& c : more) {
    WriteText(dir / "run.ctl", Control(c.landuse, c.soil, c.multilayer));
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_NE(r.exit_code, 0) << c.message;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
  }
}

TEST(ParameterTablesRun, TableErrorsEndTheRun) {
  struct {
    // An empty landuse or soil text stands for a missing section, an empty multilayer text for a
    // table that is simply not used. The other cases cut an entry short, mix layer counts (5
    // against 0, 1 against 2) or drop an equals sign.
    std::string landuse, soil, multilayer;
    int code;
    std::string message;
  } cases[] = {
      {"", kSoilLines, "", 17, "error in control file, [landuse_table]; (EOF)not found!\n"},
      {kLanduse, "", "", 17, "error in control file, [soil_table]; (EOF)not found!\n"},
      {"[landuse_table]\n1\n10 meadow 0.2\n\n", kSoilLines, "", 29,
       "landuse table code 10: some values could not be read\n10 meadow 0.2\n"},
      {kLanduse, "[soil_table]\n1\n3 loam 25\n\n", "", 29, "Soil table code 3: some values could not be read\n"},
      {kLanduse, Replace(kSoilBlock, "1\n5 layered", "2\n3 loam 25 35 0.00001 300\n5 layered"), "", 30,
       "(here: soil type 5: 5 layers, but soil type 3: 0 layers)\n"},
      {kLanduse, kSoilLines, Replace(kMultilayer, "10, -9999", "10"), 111,
       "(here: multilayer-landuse type 2: 1 layers, but multilayer-landuse type 1: 2 layers)\n"},
      {kLanduse, kSoilLines, Replace(kMultilayer, "k_extinct = 0.5", "k_extinct 0.5"), 110,
       "multilayer_landuse_table code 1: some parameters could not be read\n"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    std::string control = Control(kLanduse, kSoilLines, c.multilayer);
    if (c.landuse != kLanduse) control = Replace(control, kLanduse, c.landuse);
    if (c.soil != kSoilLines) control = Replace(control, kSoilLines, c.soil);
    WriteText(dir / "run.ctl", control);
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << c.message << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
    EXPECT_TRUE(Has(r.output, "Program aborted with exit code " + std::to_string(c.code))) << r.output;
  }
}

namespace {
std::string TablesGrid(const std::string& rows) {
  return "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" + rows;
}

// A 3 x 2 basin whose last cell lies outside the domain, with "landuse" and
// "soil_types" grids and the tables of the tests above.
std::string TablesControl(const ScratchDir& dir, const std::string& landuse_rows, const std::string& soil_rows,
                          const std::string& multilayer) {
  WriteText(dir / "zones.asc", TablesGrid("1 1 1\n1 1 -9999\n"));
  WriteText(dir / "dem.asc", TablesGrid("500 510 520\n530 540 -9999\n"));
  WriteText(dir / "landuse.asc", TablesGrid(landuse_rows));
  WriteText(dir / "soil.asc", TablesGrid(soil_rows));
  const std::string data = QUILM_TEST_DATA;
  // The soil codes are 3 and 5 here, so that neither equals its position in the table and a
  // replacement by position shows in the output.
  std::string s =
      Control(kLanduse, "[soil_table]\n2\n3 loam 25 35 0.00001 300\n5 sand 10 30 0.0002 100\n\n", multilayer);
  // The line break in the searched text matters: it picks the line that ends with the path and
  // leaves the standard grid line, where a space follows the path, for the last replacement.
  s = Replace(s, data + "/minimal_zones.asc\n", "zones.asc\n");
  s = Replace(s, data + "/minimal_dem.asc\n", "dem.asc\n");
  return Replace(s, "1\n" + data + "/minimal_zones.asc regression_regions 0\n",
                 "4\nzones.asc regression_regions 0\nlanduse.asc landuse 0\nsoil.asc soil_types 0\n"
                 "zones.asc albedo 0\n");
}
}  // namespace

TEST(ParameterTablesRun, GridCodesAreCheckedAgainstTheTables) {
  ScratchDir dir;
  // 10.5 has the code 10; the 40 outside the domain is not checked.
  WriteText(dir / "run.ctl", TablesControl(dir, "20 10 20\n10.5 20 40\n", "5 3 5\n3 5 -9999\n", ""));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Codes give way to their position in the table: 10 is the first land-use type and becomes 1, 20
  // is the second and becomes 2.
  EXPECT_TRUE(Has(r.output,
                  "1.: checking codes in land use grid\n2.:replacing codes in land use grid landuse\n"
                  "10 replaced by 1 ...\n20 replaced by 2 ...\n"))
      << r.output;
  EXPECT_TRUE(Has(r.output,
                  "check_SOIL_Codes...\n1.: checking soil type codes\n2.:replacing soil type codes "
                  "soil_types\n3 replaced by 1 ...\n5 replaced by 2 ...\n...ok\n"))
      << r.output;

  // With a multilayer table the grid holds multilayer types 1 and 2, and the replacement moves to
  // their layer codes. It goes through the land-use table in order, so 10 is replaced in both
  // types before 20 is replaced in type 1; the -9999 filler yields no message.
  WriteText(dir / "run.ctl", TablesControl(dir, "1 2 1\n2 2 -9999\n", "5 3 5\n3 5 -9999\n", kMultilayer));
  r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output,
                  "2.:replacing codes in land use grid landuse\n"
                  "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 10 to 1\n"
                  "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 10 to 1\n"
                  "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 20 to 2\n"))
      << r.output;
}

TEST(ParameterTablesRun, CodeErrorsEndTheRun) {
  const std::string rule(71, '-');
  const std::string soil = "5 3 5\n3 5 -9999\n";
  struct {
    // In turn: a land-use code absent from its table, a grid code absent from the multilayer
    // table, a filler as first layer, a layer code (77) absent from the land-use table, and a soil
    // code absent from its table. Each offending grid code lies inside the domain, where cells are
    // checked.
    std::string landuse, soil, multilayer;
    int code;
    std::string message;
  } cases[] = {
      {"20 10 20\n10 40 -9999\n", soil, "", 31,
       "\n" + rule +
           "\nland use 40 in grid landuse (landuse)\nis not present in the land use table in the control "
           "file \n" +
           rule + "\n\n"},
      {"1 2 3\n1 1 -9999\n", soil, kMultilayer, 311,
       "land use 3 in grid landuse (landuse)\nis not present in the multilayer-landuse-table in the control file \n"},
      {"1 2 1\n1 1 -9999\n", soil, Replace(kMultilayer, "10, -9999", "-9999, 10"), 312,
       "Here, line 2 contains -9999 as first layer code.\n"},
      {"1 2 1\n1 1 -9999\n", soil, Replace(kMultilayer, "20, 10", "20, 77"), 312,
       "Error: not all layer codes from landuse 1 from MultiLayer_Landuse-Table\nare present in the landuse-table in "
       "the control file: Here, code 77 is missing.\n"},
      {"20 10 20\n10 20 -9999\n", "5 3 5\n3 4 -9999\n", "", 32,
       "\n" + rule + "\nsoil type 4 in grid soil_types (soil_types)\nis not present in the control file \n" + rule},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    WriteText(dir / "run.ctl", TablesControl(dir, c.landuse, c.soil, c.multilayer));
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    // 311 and 312 would reach a shell as 55 and 56, the codes of other causes.
    const int status = c.code == 311 ? 116 : c.code == 312 ? 117 : c.code;
    EXPECT_EQ(r.exit_code, status) << c.message << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
    // The printed line keeps the program's own code and adds the exit status only where the two
    // differ: 311 gives "exit code 311 (exit status 116)", 31 gives just "exit code 31".
    const std::string closing = "Program aborted with exit code " + std::to_string(c.code) +
                                (status != c.code ? " (exit status " + std::to_string(status) + ")\n" : "\n");
    EXPECT_TRUE(Has(r.output, closing)) << r.output;
  }
}
