/*
 * Runs a modelobject against small control files written into a scratch directory, and checks what
 * it reads, which integer codes it throws and what it prints on the console. Fixture writes the
 * text, sets name, pool and geometry, and opens the file; reads then move forward through that one
 * file, so the order of calls within a test matters. Console text accumulates over a test, which
 * lets a message be checked after its code was caught. Further tests cover dates, paths, the model
 * log, grid registration and allocation.
 */
#include "framework/model_object.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

using namespace testing_support;

namespace {
// A model object over a control file text, with the console captured.
struct Fixture {
  // Members are built in this order: log takes dir and console, and obj takes log, so neither may
  // move above what it uses.
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log;
  GridPool pool;
  modelobject obj;
  explicit Fixture(const std::string& control_text)
      : log(dir / "d.xml", 4, console), obj(log, dir / "c.ctl", false, false, "", "", nullptr) {
    // The text must be on disk before OpenControlFile below; obj was constructed while the file
    // did not exist yet.
    WriteText(dir / "c.ctl", control_text);
    obj.SetModuleName("soil_model");
    obj.Context().pool = &pool;
    // Columns come first here but rows first in GridMatrix, so this fits the GridMatrix g(2, 3)
    // registered below.
    obj.Context().geometry = GridGeometry{3, 2, 0, 0, 0, 0};
    obj.OpenControlFile();
  }
  // Turns a thrown int into a return value, with 0 for a normal return; exceptions of other types
  // pass through.
  template <typename F>
  int Code(F f) {
    try {
      f();
    } catch (int c) {
      return c;
    }
    return 0;
  }
};
}  // namespace

TEST(ModelObject, FindSection) {
  // The first line holds [a] behind other text and must not match; the second matches despite its
  // leading blanks, so the next value is 1.
  Fixture f("x [a]\n   [a] comment\n1\n[b]\n2\n[b]\n3\n");
  EXPECT_TRUE(f.obj.FindSection("[a]", true));
  int v = 0;
  f.obj.ReadValue(f.obj.Control(), v, "v");
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(f.obj.FindSection("[b]", true));  // the first of two
  f.obj.ReadValue(f.obj.Control(), v, "v");
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(f.obj.FindSection("[c]", false));
  // Has to precede the mandatory search, since the console keeps everything written so far.
  EXPECT_EQ(f.console.str().find("FATAL"), std::string::npos);
  EXPECT_EQ(f.Code([&] { f.obj.FindSection("[c]", true); }), 17);
  EXPECT_NE(f.console.str().find("error in control file, [c]; (EOF)not found!\n"), std::string::npos);
}

TEST(ModelObject, ReadValue) {
  // Each single-value read takes the first field and drops the rest of its line, and blank lines
  // are skipped: 12, then 2.5e1 = 25, then "word". The pair comes from one line, and "xyz" is left
  // to fail as an integer.
  Fixture f("[s]\n12 a comment\n  \n\n 2.5e1 x\nword rest\n1 2\nxyz\n");
  f.obj.FindSection("[s]", true);
  ControlFile& c = f.obj.Control();
  int i = 0;
  double d = 0;
  std::string w;
  f.obj.ReadValue(c, i, "i");
  EXPECT_EQ(i, 12);
  f.obj.ReadValue(c, d, "d");
  EXPECT_EQ(d, 25.0);
  f.obj.ReadValue(c, w, "w");
  EXPECT_EQ(w, "word");
  int a = 0, b = 0;
  f.obj.ReadTwoValues(c, a, b, "two");
  EXPECT_EQ(a + b, 3);
  EXPECT_EQ(f.Code([&] { f.obj.ReadValue(c, i, "flow control parameter for "); }), 17);
  EXPECT_NE(f.console.str().find("--> In .\n  Next line in Quilm control file: \nxyz\n"
                                 "error in control file, flow control parameter for ; soil_modelnot found!\n"),
            std::string::npos)
      << f.console.str();
}

TEST(ModelObject, RefusesOverlongWordsAndSkipsLongComments) {
  const std::string long_comment(5000, 'c');
  // Length matters only for the value: 5000 characters of comment after the 7 are skipped, but a
  // word of 1300 is refused with 17.
  Fixture f("[s]\n7 " + long_comment + "\n" + std::string(1300, 'w') + "\n");
  f.obj.FindSection("[s]", true);
  int i = 0;
  f.obj.ReadValue(f.obj.Control(), i, "i");
  EXPECT_EQ(i, 7);
  std::string w;
  EXPECT_EQ(f.Code([&] { f.obj.ReadValue(f.obj.Control(), w, "name"); }), 17);
}

TEST(ModelObject, DatesInterpolationAndPaths) {
  // Hour 24 of 31 December and hour 0 of 1 January are the same moment, yet their codes differ by
  // 226, so a difference of codes is no count of hours.
  EXPECT_EQ(DateCode(2013, 12, 31, 24), 187309774);
  EXPECT_EQ(DateCode(2014, 1, 1, 0), 187310000);
  Fixture f("");
  EXPECT_EQ(f.obj.Interpolate(0, 10, 10, 20, 5), 15);
  // Both points lie at 3, where the slope would divide by zero; the first point's value, 7, is
  // returned.
  EXPECT_EQ(f.obj.Interpolate(3, 7, 3, 9, 5), 7);
  std::string n = "a.grd";
  f.obj.PrefixPath("out/", n);
  EXPECT_EQ(n, "out/a.grd");
  for (std::string abs : {"/data/a.grd", "~/a.grd"}) {
    std::string m = abs;
    f.obj.PrefixPath("out/", m);
    EXPECT_EQ(m, abs);
  }
  n = "a.grd";
  f.obj.PrefixPath("", n);
  EXPECT_EQ(n, "a.grd");
  // The joined path would have at least 1190 + 20 = 1210 characters, which is refused with 17.
  std::string too_long(1190, 'x');
  EXPECT_EQ(f.Code([&] { f.obj.PrefixPath(std::string(20, 'd'), too_long); }), 17);
}

TEST(ModelObject, ModelLogAppendsTwoLineEntries) {
  Fixture f("");
  const auto cwd = fs::current_path();
  // WriteModellLog is given no directory and writes to the current one, so the test moves into the
  // scratch directory and back.
  fs::current_path(f.dir.path());
  f.obj.WriteModellLog("first");
  f.obj.WriteModellLog("second");
  fs::current_path(cwd);
  std::istringstream in(ReadText(f.dir / "modell_0.log"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 24u);
  EXPECT_EQ(lines[1], ": first");
  EXPECT_EQ(lines[3], ": second");
}

TEST(GridPool, RegistrationAndLookup) {
  Fixture f("");
  GridMatrix g(2, 3);
  // The digits choose the accumulators: in 1111 the tens give a sum, the hundreds a minimum and
  // the thousands a vegetation-period grid. In 320 below, hundreds digit 3 gives both minimum and
  // maximum.
  f.obj.RegisterGrid(1, "a.asc", &g, nullptr, 1, "a", 1111);
  const GridSlot& s = f.pool[1];
  EXPECT_TRUE(s.sum_grid && s.min_grid && !s.max_grid && s.vegper_grid);
  EXPECT_EQ(s.units_digit, 1);
  EXPECT_EQ(s.step_counter, 0);
  f.obj.RegisterGrid(2, "b.asc", &g, nullptr, 1, "b", 320);
  EXPECT_TRUE(f.pool[2].sum_grid && f.pool[2].min_grid && f.pool[2].max_grid);
  f.obj.RegisterGrid(5, "e.asc", &g, nullptr, 1, "e", 0);
  EXPECT_EQ(f.obj.GridIndex("b"), 2);
  // The order of the arguments decides, not that of the slots: "b" in slot 2 wins over "a" in slot
  // 1.
  EXPECT_EQ(f.obj.GridIndexOfAny3("x", "b", "a"), 2);
  EXPECT_EQ(f.Code([&] { f.obj.GridIndex("e"); }), 33);  // the search ends at free slot 3
  EXPECT_NE(f.console.str().find("e not found in memory,\nThese data are needed within soil_model"), std::string::npos);
  EXPECT_EQ(f.Code([&] { f.obj.GridIndexOfAny3("x", "y", "z"); }), 33);
  EXPECT_NE(f.console.str().find("Wether x, y or z \nwhere found in memory,"), std::string::npos);
  EXPECT_EQ(f.Code([&] { f.obj.RegisterGrid(1000, "c", &g, nullptr, 1, "c", 0); }), 12);
  f.obj.ReleaseGrid(2);
  EXPECT_TRUE(f.pool[2].IsFree());
  EXPECT_FALSE(f.pool[2].sum_grid);
  EXPECT_EQ(f.obj.GridExists("a"), 1);
}

TEST(MemoryHandling, Log2CeilAndRowLimit) {
  // The smallest whole n with 2^n >= x, but not below 0: 9 lies between 8 and 16 and gives 4,
  // while 0.5 gives 0 instead of -1.
  struct {
    double x, n;
  } cases[] = {{1, 0}, {0.5, 0}, {8, 3}, {9, 4}, {1024, 10}, {1025, 11}};
  for (auto c : cases) EXPECT_EQ(memory_handling::log2_ceil(c.x), c.n) << c.x;
  Fixture f("");
  // The sizes are the highest valid indices, so row 0 and column 0 exist as well, and the cells
  // start at zero.
  auto g = f.obj.grid_matrix(10, 100);
  EXPECT_EQ((*g)[10][100], 0.0);
  EXPECT_EQ((*g)[0][0], 0.0);
  int code = 0;
  try {
    f.obj.grid_matrix(1, 268435000);
  } catch (int c) {
    code = c;
  }
  EXPECT_EQ(code, 1);
  EXPECT_NE(f.console.str().find("too long grid rows"), std::string::npos);
}

// A control-file error names the line of the file the user wrote and the line as read;
// a number takes its whole field.
TEST(ModelObject, ControlFileErrorsNameTheirLine) {
  const std::string text = "[s]\n1.\n 2.5e1 x\n-3\n0,02\n2.5x\n[t]\n[u_v]\n";
  Fixture f(text);
  const std::string path = f.dir / "c.ctl";
  f.obj.FindSection("[s]", true);
  ControlFile& c = f.obj.Control();
  double d = 0;
  for (double expected : {1.0, 25.0, -3.0}) {
    f.obj.ReadValue(c, d, "d");
    EXPECT_EQ(d, expected);
  }
  for (const char* bad : {"0,02", "2.5x"}) {
    EXPECT_EQ(f.Code([&] { f.obj.ReadValue(c, d, "m"); }), 17);
    // Drops what the failed read left of its line, so that the next read starts on the following
    // one.
    c.RestOfLine();
    EXPECT_TRUE(Has(f.console.str(), "m; soil_modelnot found!\n  line " + std::to_string(bad[1] == ',' ? 5 : 6) +
                                         " of " + path + ": \"" + bad + "\"\n"))
        << f.console.str();
  }
  f.obj.FindSection("[u_v]", true);
  EXPECT_EQ(f.Code([&] { f.obj.ReadValue(c, d, "last"); }), 17);
  EXPECT_TRUE(Has(f.console.str(),
                  "last; soil_modelnot found!\n  the end of the file, after line 8 of " + path + ": \"[u_v]\"\n"));
  // A missing section: its closest header, or every header when none is close.
  EXPECT_EQ(f.Code([&] { f.obj.FindSection("[U_w]", true); }), 17);
  EXPECT_TRUE(Has(f.console.str(), "[U_w]; (EOF)not found!\n  no line of " + path +
                                       " begins with [U_w]; the closest section header is [u_v] in line 8\n"));
  EXPECT_EQ(f.Code([&] { f.obj.FindSection("[soil_model]", true); }), 17);
  EXPECT_TRUE(Has(f.console.str(), "begins with [soil_model]; its section headers are [s] [t] [u_v]\n"));

  // In a copy of a control file the lines are those of the file the copy was made from.
  WriteText(f.dir / "copy.ctl_0.$$$", "[s]\n7 x\n");
  RecordControlCopy(f.dir / "copy.ctl_0.$$$", "copy.ctl", {4, 9});
  ControlFile copy;
  ASSERT_TRUE(copy.Open(f.dir / "copy.ctl_0.$$$"));
  std::string w;
  copy.ScanWord(w, 100, nullptr);
  copy.ScanWord(w, 100, nullptr);
  const ControlFile::Place place = copy.LastItemPlace();
  EXPECT_EQ(place.file, "copy.ctl");
  EXPECT_EQ(place.line, 9);
  EXPECT_EQ(PlaceText(place), "\n  line 9 of copy.ctl: \"7 x\" (at \"7\")");
}
