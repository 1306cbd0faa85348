// Interoperability of the ASCII grids with GDAL: grids that the program writes open in
// GDAL with the same measures and cells, and grids that gdal_translate writes (padded
// keys, "NODATA_value", long decimals) read in the program with the same values.
// Needs GDAL's Python bindings and gdal_translate (the CI script installs them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

#include "framework/grid_pool.h"
#include "framework/model_object.h"
#include "framework/statistics_table.h"
#include "setup/defltuzr.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// SetUp moves the process into a scratch directory, so the script is found from the source
// directory and not from the current one. The commands put the path between single quotes, so it
// must contain none.
const std::string kScript = std::string(QUILM_SOURCE_DIR) + "/tests/gdal/gdal_grids.py";

// Runs a command, returns its exit code and standard output.
RunResult Shell(const std::string& cmd) {
  // When popen fails, r goes back as it was constructed, without output or exit status from the
  // command.
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // The output is read to its end before pclose, so a command that prints more than a pipe holds
  // can still finish. pclose gives a wait status, not an exit code; a command ended by a signal is
  // reported as -1.
  int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A grid as GDAL (or the program) sees it.
struct GridView {
  int ncols = 0, nrows = 0;
  double xll = 0, yll = 0, cellsize = 0, nodata = 0;
  std::vector<double> cells;  // row by row from the top
};

// Expects ncols, nrows, xll, yll, cellsize and nodata in this order, then the cells, all parted by
// white space. The number of cells is not checked against the measures here; the tests compare
// whole vectors.
GridView Parse(const std::string& text) {
  std::istringstream in(text);
  GridView v;
  std::string nodata;
  in >> v.ncols >> v.nrows >> v.xll >> v.yll >> v.cellsize >> nodata;
  // "None" stands for a file without a nodata value. It becomes NAN, which equals nothing, so an
  // EXPECT_EQ on nodata fails for such a file.
  v.nodata = nodata == "None" ? NAN : std::stod(nodata);
  std::string cell;
  while (in >> cell) v.cells.push_back(std::stod(cell));
  return v;
}

// Error text is joined to the output so that a failure message shows why the script stopped.
GridView GdalView(const std::string& file) {
  RunResult r = Shell("/usr/bin/python3 '" + kScript + "' view '" + file + "' 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return Parse(r.output);
}

class GdalInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check comes before anything is changed: after a skip the test body does not run but
    // TearDown does, and it finds old_cwd_ still empty.
    if (Shell("/usr/bin/python3 '" + kScript + "' check >/dev/null 2>&1").exit_code != 0)
      GTEST_SKIP() << "GDAL's Python bindings or gdal_translate are not installed";
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    log_ = std::make_unique<DiagnosticLog>(dir_ / "diag.xml", 4, console_);
    obj_ = std::make_unique<modelobject>(*log_, "x.ctl", false, false, "", "", nullptr);
    obj_->SetModuleName("gdal_test");
    obj_->Context().pool = &pool_;
  }
  void TearDown() override {
    // The object goes before the log it was made with, and the working directory is restored while
    // dir_ still exists.
    obj_.reset();
    log_.reset();
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
  }
  // Takes rows before columns, while GridGeometry is filled with columns first.
  void Geometry(int nrows, int ncols, double xll, double yll, double cs, double nodata) {
    obj_->Context().geometry = GridGeometry{ncols, nrows, xll, yll, cs, nodata};
  }
  // The program's own reading of a grid file with the current geometry.
  std::vector<double> ProgramCells(const std::string& file) {
    std::unique_ptr<GridMatrix> g;
    try {
      // Fill code 0 leaves nodata cells as they are, which the comparison with GDAL's cells needs.
      // A failed read adds a failure and gives an empty vector, so the caller's comparison fails
      // as well.
      obj_->ReadGridFile(file, g, 0, true, false, 0);
    } catch (int code) {
      ADD_FAILURE() << file << ": code " << code << "\n" << console_.str();
      return {};
    }
    std::vector<double> cells;
    for (int r = 1; r <= obj_->Context().geometry.nrows; ++r)
      for (int c = 1; c <= obj_->Context().geometry.ncols; ++c) cells.push_back((*g)[r][c]);
    return cells;
  }

  // The set-up run over the control text; null, with a failure, when it stops.
  std::unique_ptr<defaultini> SetUpRun(const std::string& control, StatisticsTable& stats, GridPool& pool) {
    // The caller owns stats and pool and must declare them before the returned object, so that
    // they outlive it. Each run writes run.ctl anew.
    WriteText(dir_ / "run.ctl", control);
    auto setup = std::make_unique<defaultini>(*log_, dir_ / "run.ctl", stats, 200, 1, pool);
    try {
      // InitStep is called until it sets done; a stop arrives as a thrown int code.
      for (bool done = false; !done;) setup->InitStep(done);
    } catch (int code) {
      ADD_FAILURE() << "set-up stopped with code " << code << "\n" << console_.str();
      return nullptr;
    }
    return setup;
  }

  ScratchDir dir_;
  fs::path old_cwd_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticLog> log_;
  GridPool pool_;
  std::unique_ptr<modelobject> obj_;
};

TEST_F(GdalInteropTest, ProgramGridsOpenInGdal) {
  struct Case {
    const char* name;
    int nrows, ncols;
    double xll, yll, cellsize, nodata;
    bool masked;
  } cases[] = {
      {"plain.asc", 3, 4, 1000, 2000, 25, -9999, false},
      {"large.asc", 3, 4, 3456789.5, 5678901.25, 89.994067, -9999, false},
      {"masked.asc", 3, 4, 3456789.5, 5678901.25, 89.994067, -9999, true},
      {"odd_nodata.asc", 2, 5, -120.125, 33.0625, 0.0083333333333333332, -1e+30, true},
  };
  for (const Case& c : cases) {
    Geometry(c.nrows, c.ncols, c.xll, c.yll, c.cellsize, c.nodata);
    // Rows count from 1, so element 0 is unused. With 4 columns, row 1 keeps columns 2 to 3, and
    // the span {0, -1} leaves row 2 without any valid column.
    RowRange spans(static_cast<std::size_t>(c.nrows) + 1, RowSpan{1, c.ncols});
    spans[1] = {2, c.ncols - 1};
    spans[2] = {0, -1};
    obj_->Context().row_range = c.masked ? &spans : nullptr;
    GridMatrix g(c.nrows, c.ncols);
    std::vector<double> expected;
    for (int r = 1; r <= c.nrows; ++r)
      for (int col = 1; col <= c.ncols; ++col) {
        // Values need at most six significant digits, such as 101.125 at (1,1) or 205.625 at
        // (2,5), so they survive the text format exactly and can be compared with EXPECT_EQ. The
        // two-row case never reaches row 3, so its nodata cells come from the mask alone.
        g[r][col] = (r == 3 && col == 2) ? c.nodata : r * 100 + col + 0.125 * col;
        const bool outside = c.masked && (col < spans[r].first || col > spans[r].last);
        // Worked out before the write, because the masked writer may clear cells of g itself.
        expected.push_back(outside ? c.nodata : g[r][col]);
      }
    if (c.masked)
      obj_->WriteGridMatrixFile(c.name, g, true, false);
    else
      obj_->WriteGridFile(c.name, g, true, false);

    GridView v = GdalView(dir_ / c.name);
    EXPECT_EQ(v.ncols, c.ncols) << c.name;
    EXPECT_EQ(v.nrows, c.nrows) << c.name;
    EXPECT_EQ(v.xll, c.xll) << c.name;
    EXPECT_NEAR(v.yll, c.yll, 1e-6 * std::fabs(c.yll) + 1e-9) << c.name;  // GDAL keeps the top edge
    EXPECT_EQ(v.cellsize, c.cellsize) << c.name;
    EXPECT_EQ(v.nodata, c.nodata) << c.name;
    EXPECT_EQ(v.cells, expected) << c.name;
    // Closes the circle: the program must read from its own file the same cells as GDAL.
    EXPECT_EQ(v.cells, ProgramCells(c.name)) << c.name;
  }
}

TEST_F(GdalInteropTest, GdalTranslateGridsReadInTheProgram) {
  RunResult made = Shell("/usr/bin/python3 '" + kScript + "' make '" + dir_.path().string() + "' 2>&1");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // The script prints the grid it started from in the form Parse reads, so the values before
  // gdal_translate are known too.
  GridView source = Parse(made.output);
  // Makes sure the file really carries GDAL's spelling of the key, since the program itself writes
  // "nodata_value".
  const std::string header = ReadText(dir_ / "gdal.asc").substr(0, 200);
  EXPECT_NE(header.find("NODATA_value"), std::string::npos) << header;

  // GDAL's own reading of what it wrote sets the model geometry.
  GridView v = GdalView(dir_ / "gdal.asc");
  // Sizes are asserted, not just expected, because they set the model geometry that the following
  // read is checked against.
  ASSERT_EQ(v.ncols, source.ncols);
  ASSERT_EQ(v.nrows, source.nrows);
  EXPECT_EQ(v.xll, source.xll);
  EXPECT_EQ(v.cellsize, source.cellsize);
  EXPECT_EQ(v.nodata, -9999);
  Geometry(v.nrows, v.ncols, v.xll, v.yll, v.cellsize, v.nodata);
  std::vector<double> cells = ProgramCells("gdal.asc");
  // Both readers see the same text, so they must agree exactly. Against the source only a relative
  // 1e-9 is asked, as the decimals in the file may be rounded.
  EXPECT_EQ(cells, v.cells);
  ASSERT_EQ(cells.size(), source.cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k)
    EXPECT_NEAR(cells[k], source.cells[k], 1e-9 * std::fabs(source.cells[k])) << "cell " << k;
}

// Uses the grid's own size, not the model geometry, so a grid of the wrong size shows up as a
// different vector.
std::vector<double> Cells(const GridMatrix& g) {
  std::vector<double> cells;
  for (int r = 1; r <= g.nrows(); ++r)
    for (int c = 1; c <= g.ncols(); ++c) cells.push_back(g.At(r, c));
  return cells;
}

TEST_F(GdalInteropTest, GdalTranslateGridsServeAsZoneElevationAndStandardGrids) {
  RunResult made = Shell("/usr/bin/python3 '" + kScript + "' make '" + dir_.path().string() + "' 2>&1");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  GridView values = GdalView(dir_ / "gdal.asc");
  GridView zones = GdalView(dir_ / "gdal_zones.asc");
  StatisticsTable stats;
  GridPool pool;
  // One file serves as elevation model and as standard grid, so pool slots 2 and 3 must hold the
  // same values, while slot 1 holds the zones.
  const std::unique_ptr<defaultini> run = SetUpRun(
      "[output_interval]\n1\n0\n0\n0\n\n"
      "[zone_grid]\ngdal_zones.asc\n\n[elevation_model]\ngdal.asc\n\n"
      "[standard_grids]\n1\ngdal.asc measured fillcode = 0\n\n"
      "[variable_grids]\n0\n\n" +
          MinimalSections(),
      stats, pool);
  ASSERT_NE(run, nullptr);
  defaultini& setup = *run;
  // The zone grid fixes the model grid.
  EXPECT_EQ(setup.Context().geometry.ncols, zones.ncols);
  EXPECT_EQ(setup.Context().geometry.nrows, zones.nrows);
  EXPECT_EQ(setup.Context().geometry.xll, zones.xll);
  EXPECT_EQ(setup.Context().geometry.yll, zones.yll);
  EXPECT_EQ(setup.Context().geometry.cellsize, zones.cellsize);
  EXPECT_EQ(setup.Context().geometry.nodata, zones.nodata);
  ASSERT_NE(pool[1].data, nullptr);
  EXPECT_EQ(Cells(*pool[1].data), zones.cells);
  ASSERT_NE(pool[2].data, nullptr);
  EXPECT_EQ(Cells(*pool[2].data), values.cells);
  // Asserted because the next line dereferences the data of this slot.
  ASSERT_EQ(pool[3].variable_name, "measured");
  EXPECT_EQ(Cells(*pool[3].data), values.cells);
  setup.DeleteModule();
}

// Header keys in any case, and the centre of the lower left cell in place of its corner:
// the zone grid gives the model the geometry GDAL reads from the same file.
TEST_F(GdalInteropTest, HeaderKeysInAnyCaseAndTheCentreFormReadAsGdalReadsThem) {
  const std::string cells = "1 2 3 -9999 1\n2 2 3 3 1\n";
  const struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"capitals.asc",
       "NCOLS 5\nNROWS 2\nXLLCORNER 3456789.5\nYLLCORNER 5678901.25\nCELLSIZE 89.994067\n"
       "NODATA_VALUE -9999\n"},
      {"centre.asc",
       "ncols 5\nnrows 2\nxllcenter 3456834.4970335\nyllcenter 5678946.2470335\ncellsize 89.994067\n"
       "nodata_value -9999\n"},
      {"centre_capitals.asc",
       "NCols 5\r\nNRows 2\r\nXLLCENTER 1050\r\nYLLCENTER 2050\r\nCellSize 100\r\n"
       "NODATA_value -9999\r\n"},
  };
  // The centre forms are half a cell off the corner: 3456834.4970335 - 89.994067 / 2 = 3456789.5,
  // and 1050 - 100 / 2 = 1000. The last case also has CRLF line ends in its header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir_ / c.name, c.header + cells);
    const GridView gdal = GdalView(dir_ / c.name);
    // Statistics and pool are new for each case, so no grid of an earlier file can satisfy the
    // checks.
    StatisticsTable stats;
    GridPool pool;
    const std::unique_ptr<defaultini> setup =
        SetUpRun(std::string("[output_interval]\n1\n0\n0\n0\n\n[zone_grid]\n") + c.name + "\n\n[elevation_model]\n" +
                     c.name + "\n\n[standard_grids]\n0\n\n[variable_grids]\n0\n\n" + MinimalSections(),
                 stats, pool);
    // SetUpRun has already recorded the failure; the remaining headers are still tried.
    if (!setup) continue;
    const GridGeometry& g = setup->Context().geometry;
    EXPECT_EQ(g.ncols, gdal.ncols);
    EXPECT_EQ(g.nrows, gdal.nrows);
    EXPECT_EQ(g.xll, gdal.xll);
    EXPECT_NEAR(g.yll, gdal.yll, 1e-6 * std::fabs(gdal.yll));  // GDAL keeps the top edge
    EXPECT_EQ(g.cellsize, gdal.cellsize);
    ASSERT_NE(pool[1].data, nullptr);
    EXPECT_EQ(Cells(*pool[1].data), gdal.cells);
    setup->DeleteModule();
  }
}

}  // namespace
