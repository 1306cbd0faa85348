/*
 * Runs the real program on control files written into a scratch folder and checks the
 * special-output text file it leaves, its exit code and its console text. Each test appends its
 * own section body to a minimal control text, writes the result as run.ctl and starts the run. Two
 * tests compare the whole output file byte for byte; the last expects the run to abort with a
 * given code and message.
 */
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {
std::string WithSpecialOutput(const std::string& body) {
  return MinimalSections() + "[special_output]\n1\n1440\n" + body;
}
}  // namespace

// Points of a standard grid: two inside the region and one on a cell whose zone is nodata.
TEST(SpecialOutputRun, PointsOfAStandardGrid) {
  ScratchDir dir;
  // Both grids share this header, so their cells line up: two by two cells of 100, covering 0 to
  // 200 on each axis.
  const std::string head = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
  WriteText(dir / "zones.asc", head + "1 1\n-9999 1\n");
  WriteText(dir / "snow.asc", head + "10.5 20.25\n30 40\n");
  std::string ctl = WithSpecialOutput(
      "numfiles = 1;\n{\nfilename = snow_points.txt;\nheader = snow;\nentity = {\nID = snow_depth; Symbol = SD;\n"
      "Xcoords = 150, 50, 200;\nYcoords = 150, 50, 0;\n}\n}\n");
  const std::string zone_line = std::string(QUILM_TEST_DATA) + "/minimal_zones.asc";
  // If the path were not in the control text, find would give npos and replace would throw, so the
  // test cannot quietly run on the original zones.
  ctl.replace(ctl.find(zone_line), zone_line.size(), dir / "zones.asc");
  const std::string standard = "[standard_grids]\n1\n";
  // The count goes from 1 to 2 with the new entry directly behind it; its name snow_depth is the
  // ID the section asks for.
  ctl.replace(ctl.find(standard), standard.size(), "[standard_grids]\n2\n" + (dir / "snow.asc") + " snow_depth 0\n");
  WriteText(dir / "run.ctl", ctl);
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Labels give column/row, rows counted from the top: 150/150 is 2/1 with 20.25. Point 50/50 is
  // 1/2, where snow holds 30 but the zone is nodata, hence -9999. The corner 200/0 still counts as
  // cell 2/2.
  EXPECT_EQ(ReadText(dir / "snow_points.txt"),
            "YY\tMM\tDD\tHH\tSD/2/1\tSD/1/2\tSD/2/2\nsnow\nYY\tMM\tDD\tHH\tSD/150/150\tSD/50/50\tSD/200/0\n"
            "-9999\t-9999\t-9999\t-9999\t20.25\t-9999\t40\n");
}

// Without meteorological stations the run makes one step, dated -9999.
TEST(SpecialOutputRun, FileWithoutPointsGetsHeaderAndDateRows) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", WithSpecialOutput("numfiles = 1;\n{\nfilename = dates.txt;\nheader = run one;\n"
                                               "entity = {\nID = temperature; Symbol = T;\n}\n}\n"));
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // An entity without coordinates adds no column, and of the header "run one" only the first word
  // is expected.
  EXPECT_EQ(ReadText(dir / "dates.txt"), "YY\tMM\tDD\tHH\nrun\nYY\tMM\tDD\tHH\n-9999\t-9999\t-9999\t-9999\n");
  EXPECT_NE(r.output.find("file teilmod, compiled at "), std::string::npos);
}

TEST(SpecialOutputRun, BadPointsAndPathsStopTheRun) {
  struct Case {
    const char* what;
    std::string body;
    int code;
    std::string message;
  } cases[] = {
      {"point outside the grid",
       "numfiles = 1;\n{\nfilename = p.txt; header = h;\nentity = {\nID = t; Symbol = T; Xcoords = 250; Ycoords = "
       "5;\n}\n}\n",
       1008,
       "Error in section [special_output]: x-coordinate 250, defined as point 0 for entity t, is located outside "
       "the actual grid.\n"},
      // The name is used as given: nothing in it is expanded or run.
      {"file that cannot be created",
       "numfiles = 1;\n{\nfilename = x/`id>ran`/p.txt; header = h;\nentity = {\nID = t; Symbol = T;\n}\n}\n", 1007,
       "error opening file for special output of file\nx/`id>ran`/p.txt\n-> check file name, disk space or user "
       "rights (the folder x/`id>ran` does not exist: make it before the run)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteText(dir / "run.ctl", WithSpecialOutput(c.body));
    RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    // 1008 arrives as 240 and 1007 as 239, so the full code is looked for in the output text.
    EXPECT_EQ(r.exit_code, c.code % 256) << r.output;  // the system keeps the low byte
    EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(c.code)), std::string::npos);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // A shell expanding the backticks in the file name would have created this file.
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  }
}
