/*
 * Runs the special output module from control file text to finished text files, and tests its text
 * parsing helpers on their own. Basin supplies what the module works on: a temporary folder, a
 * pool of small grids and a log that writes to a string. Its Make writes a section to disk and
 * constructs the module, which parses it, checks the points and opens the files. RunTimeStep then
 * adds rows to a buffer, and a full buffer or FlushFiles moves them to disk, so a test must flush
 * before it compares the last rows.
 */
#include "framework/special_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "framework/special_output_text.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A 4 x 3 grid of 100 m cells with its lower left corner at (0, 0), holding a zone grid,
// "temperature", "MPIRegions" (cell row 1, column 1 outside the region) and a stack of
// two layers "soil_moisture".
struct Basin {
  // Members are destroyed in reverse order, so the log goes before the console stream and the
  // folder it was built on. The pool is given the addresses of the grids here, so a Basin has to
  // stay in place and outlive the module made from it.
  ScratchDir dir;
  GridPool pool;
  StatisticsTable statistics;
  RunSettings settings;
  GridMatrix zones{3, 4};
  GridMatrix temperature{3, 4};
  GridMatrix mpi{3, 4};
  GridStack moisture{3, 4, 2};
  std::ostringstream console;
  std::unique_ptr<DiagnosticLog> log;

  Basin() {
    log = std::make_unique<DiagnosticLog>(dir / "diag.xml", 4, console);
    mpi[1][1] = -9999;
    moisture.at(3, 2, 1) = 1.5;
    moisture.at(3, 2, 2) = 2.5;
    Register(1, "zones", &zones);
    Register(2, "temperature", &temperature);
    Register(3, "MPIRegions", &mpi);
    // A stack has no single grid to offer: data stays null, and the stack pointer and layer count
    // are set on the slot instead.
    Register(4, "soil_moisture", nullptr);
    pool[4].stack = &moisture;
    pool[4].layer_count = 2;
  }
  void Register(int slot, const char* name, GridMatrix* data) {
    pool[slot].variable_name = name;
    pool[slot].data = data;
  }
  void SetTemperature(double step) {
    // Each value spells out its origin: tens for the step, units for the row, tenths for the
    // column. 13.4 is step 1, row 3, column 4, so a wrong cell in an output file can be read off
    // the number.
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) temperature[r][c] = step * 10 + r + c / 10.0;
  }
  // Constructs the module from a [special_output] section body; code gets a thrown code.
  std::unique_ptr<SpecialOutputClass> Make(const std::string& section, int& code) {
    // The file has to be on disk before the module is constructed, since faults in the section
    // already surface during construction.
    WriteText(dir / "run.ctl", "[special_output]\n" + section);
    settings.control_path = dir / "run.ctl";
    settings.geometry = GridGeometry{4, 3, 0, 0, 100, -9999};
    settings.default_output_directory = dir.path().string() + "/";
    SubModelParams p(settings, "special_output", &pool);
    code = 0;
    try {
      // Only a thrown int becomes a code with a null result; an exception of another type leaves
      // Make and fails the test.
      return std::make_unique<SpecialOutputClass>(*log, statistics, StatisticsTable::kUsable, p);
    } catch (int c) {
      code = c;
    }
    return nullptr;
  }
};

// The second block mixes commas and tabs between coordinates, puts several keys on one line, and
// names a grid, rainfall, that the pool lacks. That is no error: its points are still written.
const char* kTwoFiles =
    "1\n1440\n"
    "numfiles = 2;\n"
    // Opening line with all its keys and its closing brace: the block still goes on.
    "{ filename = one.txt; header = h; entity = { ID = temperature; Symbol = S; Xcoords = 400; Ycoords = 299; } }\n"
    "}\n"
    "{\n"
    "filename = points.txt;\n"
    "header = stations two;\n"
    "entity = {\n"
    "ID = temperature; Symbol = T;\n"
    "Xcoords = 400,50\t250;\n"
    "Ycoords = 0, 250, 150;\n"
    "}\n"
    "entity = {\n"
    "ID = rainfall; Symbol = U;\n"
    "Xcoords = 50, 150; Ycoords = 250, 150;\n"
    "}\n"
    "entity = {\n"
    "ID = soil_moisture; Symbol = W;\n"
    "Xcoords = 150, 150; Ycoords = 50, 50; Level = 1, 2;\n"
    "}\n"
    "}\n";

}  // namespace

TEST(SpecialOutput, WritesHeaderAndOneRowPerStep) {
  Basin b;
  int code = 0;
  auto so = b.Make(kTwoFiles, code);
  ASSERT_EQ(code, 0) << b.console.str();
  ASSERT_EQ(so->Files().size(), 2u);
  // Three temperature points, two of rainfall and two of soil_moisture; the same cell at two
  // levels counts twice.
  EXPECT_EQ(so->Files()[1]->PointCount(), 7);
  for (int day = 1; day <= 2; ++day) {
    b.SetTemperature(day);
    so->RunTimeStep(24, day, 1, 2004);
  }
  // The first line names each point by symbol, column and row, plus the level if it has one; the
  // third repeats it with the coordinates as given. Rows count from the top: x = 400, y = 0 is
  // column 4, row 3, and x = 50, y = 250 is column 1, row 1.
  const std::string head =
      "YY\tMM\tDD\tHH\tT/4/3\tT/1/1\tT/3/2\tU/1/1\tU/2/2\tW/2/3/1\tW/2/3/2\n"
      "stations\n"
      "YY\tMM\tDD\tHH\tT/400/0\tT/50/250\tT/250/150\tU/50/250\tU/150/150\tW/150/50/1\tW/150/50/2\n";
  EXPECT_EQ(ReadText(b.dir / "points.txt"), head) << "rows stay in the buffer until it is full or flushed";
  so->FlushFiles();
  // Right and bottom edges are inside; the cell outside the region and the grid that is
  // not in the pool give -9999; levels pick stack layers.
  EXPECT_EQ(ReadText(b.dir / "points.txt"), head +
                                                "2004\t1\t1\t24\t13.4\t-9999\t12.3\t-9999\t-9999\t1.5\t2.5\n"
                                                "2004\t1\t2\t24\t23.4\t-9999\t22.3\t-9999\t-9999\t1.5\t2.5\n");
  // With y = 299, just below the top edge at 300, the point falls in row 1, so day 1 gives 10 + 1
  // + 0.4 = 11.4.
  EXPECT_EQ(ReadText(b.dir / "one.txt"),
            "YY\tMM\tDD\tHH\tS/4/1\nh\nYY\tMM\tDD\tHH\tS/400/299\n2004\t1\t1\t24\t11.4\n2004\t1\t2\t24\t21.4\n");
  EXPECT_NE(b.console.str().find("file teilmod, compiled at "), std::string::npos);
  so->DeleteModule();
  EXPECT_TRUE(so->Files().empty());
}

TEST(SpecialOutput, FullBufferIsAppendedAtOnce) {
  Basin b;
  int code = 0;
  auto so = b.Make(
      "1\n1440\nnumfiles = 1;\n{\nfilename = ten.txt; header = x;\nentity = {ID = temperature; "
      "Symbol = T;\nXcoords = 50,50,50,50,50,50,50,50,50,50;\nYcoords = 50,50,50,50,50,50,50,50,50,50;"
      "\n}\n}\n",
      code);
  ASSERT_EQ(code, 0) << b.console.str();
  const SpecialOutputFile& f = *so->Files()[0];
  // A row of 10 points is reckoned at 120 bytes, and 2097152 / 120 = 17476.27 is rounded down to
  // whole rows.
  ASSERT_EQ(f.Capacity(), 17476u);  // 2097152 / (11 * 8 + 32)
  auto lines = [&] {
    std::string t = ReadText(f.Path());
    return std::count(t.begin(), t.end(), '\n');
  };
  // Starting at 1 makes 17475 steps, one short of the capacity, so the file still holds just its
  // three header lines. The next step fills the buffer and writes it without a flush.
  for (int i = 1; i < 17476; ++i) so->RunTimeStep(i % 24, 1, 1, 2004);
  EXPECT_EQ(lines(), 3);
  so->RunTimeStep(0, 2, 1, 2004);
  EXPECT_EQ(lines(), 3 + 17476);
  // The bytes reported are 17476 rows of 112 bytes, less than the 120 a row that set the capacity.
  EXPECT_NE(b.console.str().find("(1957312 of 2097152 buffer-bytes)"), std::string::npos);
  so->RunTimeStep(1, 2, 1, 2004);
  so->FlushFiles();
  // The row added after the automatic write is the only one left to flush; a buffer that was not
  // emptied would write the earlier rows twice.
  EXPECT_EQ(lines(), 3 + 17477);
}

// A leading 0 or a file count of 0 leaves the module without files. Construction still succeeds,
// and stepping and flushing remain valid calls.
TEST(SpecialOutput, OffSectionsWriteNothing) {
  for (const char* section :
       {"0\n1440\nnumfiles = 1;\n{\nfilename = a.txt; header = h;\n}\n", "1\n1440\nnumfiles = 0;\n"}) {
    Basin b;
    int code = 0;
    auto so = b.Make(section, code);
    ASSERT_EQ(code, 0) << b.console.str();
    so->RunTimeStep(24, 1, 1, 2004);
    so->FlushFiles();
    EXPECT_TRUE(so->Files().empty());
    EXPECT_FALSE(std::filesystem::exists(b.dir / "a.txt"));
  }
}

// Valid x runs from above 0 up to and including 400, valid y from 0 up to but not including 300,
// so each point on an inner cell border belongs to one cell. In the case with two bad points, the
// x of point 1 is reported before the y of point 0: all columns are checked first.
TEST(SpecialOutput, FaultySectionsStopWithTheirCode) {
  auto block = [](const std::string& entity, const std::string& file = "filename = p.txt; header = h;") {
    return "1\n1440\nnumfiles = 1;\n{\n" + file + "\nentity = {\n" + entity + "\n}\n}\n";
  };
  const std::string e = "Error in section [special_output]: ";
  struct Case {
    const char* what;
    std::string section;
    int code;
    std::string message;
  } cases[] = {
      {"two X, three Y", block("ID = temperature; Symbol = T; Xcoords = 50, 150; Ycoords = 50, 50, 50;"), 1006,
       e + "count of X coordinates dos not match the number of Y coordinates for entity temperature\n"},
      {"three points, two levels",
       block("ID = temperature; Symbol = T; Xcoords = 50,50,50; Ycoords = 50,50,50; Level = 1, 2;"), 1007,
       e + "number of levels dos not match the number of X and Y coordinates for entity temperature. EIther each "
           "point has a level or none has.\n"},
      {"x on the left edge", block("ID = temperature; Symbol = T; Xcoords = 50, 0; Ycoords = 50, 50;"), 1008,
       e + "x-coordinate 0, defined as point 1 for entity temperature, is located outside the actual grid.\n"},
      {"y on the top edge", block("ID = temperature; Symbol = T; Xcoords = 50; Ycoords = 300;"), 1008,
       e + "y-coordinate 300, defined as point 0 for entity temperature, is located outside the actual grid.\n"},
      {"columns are tested before rows", block("ID = t; Symbol = T; Xcoords = 50, 900; Ycoords = 900, 50;"), 1008,
       e + "x-coordinate 900, defined as point 1"},
      {"file in a folder that does not exist", block("ID = t; Symbol = T;", "filename = no/such/p.txt; header = h;"),
       1007, "error opening file for special output of file\n"},
      {"no ID", block("Symbol = T;"), 104, e + "an entity has no"},
      {"no header", block("ID = t; Symbol = T;", "filename = p.txt;"), 104, e + "a block has no \"header"},
      {"coordinate that is no number", block("ID = t; Symbol = T; Xcoords = 50, 1e; Ycoords = 50, 50;"), 104,
       "\"1e\" in Xcoords of entity t is not a number"},
      {"control file ends inside a block", "1\n1440\nnumfiles = 1;\n{\nfilename = p.txt;\n", 104,
       e + "the control file ends inside the block of output file 1"},
      {"no numfiles line", "1\n1440\n", 104, "numfiles"},
      {"line longer than 1199 characters", block("ID = t; Symbol = " + std::string(1200, 's') + ";"), 17,
       "a line is longer than 1199 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Basin for each case keeps the console empty at the start, so a message from an earlier
    // case cannot satisfy the search.
    Basin b;
    int code = 0;
    b.Make(c.section, code);
    EXPECT_EQ(code, c.code);
    EXPECT_NE(b.console.str().find(c.message), std::string::npos) << b.console.str();
  }
}

TEST(SpecialOutputText, KeysListsAndEntities) {
  using namespace special_output_text;
  std::string v;
  // Single values take the first occurrence, lists the last; a key is found inside other words.
  ASSERT_TRUE(FindValue("a = 1; Xcoords = 2; Xcoords = 3, 4", "Xcoords", Occurrence::last, v));
  // The value runs from the equals sign to the next semicolon or the end of the text, with its
  // leading blank kept.
  EXPECT_EQ(v, " 3, 4");
  ASSERT_TRUE(FindValue("myID = x; ID = y;", "ID", Occurrence::first, v));
  // The match is inside myID, so a control file key that ends in another key's name and stands
  // before it supplies that key's value.
  EXPECT_EQ(FirstWord(v), "x");
  EXPECT_FALSE(FindValue("ID y;", "ID", Occurrence::first, v));
  std::vector<double> reals;
  std::string bad;
  ASSERT_TRUE(ParseReals(" 1.5, 2.5;3\t,,4", reals, bad));
  // Blanks, tabs, commas and semicolons all separate numbers, and a run of them counts as one:
  // nothing is stored for the gap between 3 and 4.
  EXPECT_EQ(reals, (std::vector<double>{1.5, 2.5, 3, 4}));

  std::string rest = "{\nfilename = f;\nentity = {\nID = a;\n}\nentity = {\nID = b;\n}\n}\n", entity;
  bool broken = false;
  ASSERT_TRUE(NextEntity(rest, entity, broken));
  // The text returned starts at the first opening brace left, here the block's own, so the first
  // entity carries the filename line with it. Each call also removes what it returned from rest,
  // which is how the second call reaches b.
  EXPECT_EQ(entity, "{\nfilename = f;\nentity = {\nID = a;\n}");
  ASSERT_TRUE(NextEntity(rest, entity, broken));
  EXPECT_EQ(entity, "{\nID = b;\n}");
  EXPECT_FALSE(NextEntity(rest, entity, broken));
  rest = "entity = ID = a;";
  ASSERT_TRUE(NextEntity(rest, entity, broken));
  // An entity without braces still returns true, so a caller has to test broken as well as the
  // result.
  EXPECT_TRUE(broken);
}
