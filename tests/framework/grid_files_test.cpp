// Grid and stack files: formats byte for byte, recognition, measures, retries,
// nodata filling and the statistics in a binary header; the same files and failures when
// the time loop's writer writes them.
#include "framework/grid_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "framework/grid_file_writer.h"
#include "framework/model_object.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A model object with a small geometry, a zone grid in pool slot 1 and its messages captured.
class GridFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());  // the nodata filling appends to modell_0.log here
    log_ = std::make_unique<DiagnosticLog>(dir_ / "diag.xml", 4, console_);
    obj_ = std::make_unique<modelobject>(*log_, "x.ctl", false, false, "", "", nullptr);
    obj_->SetModuleName("tester");
    obj_->Context().pool = &pool_;
    Geometry(3, 4, 1000.0, 2000.0, 25.0, -9999.0);
  }
  void TearDown() override {
    obj_.reset();
    log_.reset();
    fs::current_path(old_cwd_);
  }
  void Geometry(int nrows, int ncols, double xll, double yll, double cs, double nodata) {
    obj_->Context().geometry = GridGeometry{ncols, nrows, xll, yll, cs, nodata};
  }
  void SetZone(const GridMatrix& z) {
    zone_ = z;
    pool_[1].data = &zone_;
    pool_[1].file_name = "zones.asc";
    pool_[1].variable_name = "zones";
  }
  // The code thrown by f, or 0.
  template <typename F>
  int CodeOf(F f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }
  std::unique_ptr<GridMatrix> Read(const std::string& path, int fillcode = 0, double def = 0) {
    std::unique_ptr<GridMatrix> g;
    obj_->ReadGridFile(path, g, fillcode, true, true, def);
    return g;
  }
  GridMatrix Counting() {
    GridMatrix g(obj_->Context().geometry.nrows, obj_->Context().geometry.ncols);
    for (int r = 1; r <= g.nrows(); ++r)
      for (int c = 1; c <= g.ncols(); ++c) g[r][c] = 10 * r + c + 0.5;
    return g;
  }
  // The console shows messages without their level prefix.
  std::string Console() const { return console_.str(); }

  ScratchDir dir_{"quilm_gridfiles"};
  fs::path old_cwd_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticLog> log_;
  std::unique_ptr<modelobject> obj_;
  GridPool pool_;
  GridMatrix zone_;
};

void WriteBinary(const std::string& path, const std::vector<double>& header, const std::vector<double>& values,
                 bool doubles) {
  std::ofstream f(path, std::ios::binary);
  for (double v : header) {
    if (doubles)
      f.write(reinterpret_cast<const char*>(&v), 8);
    else {
      float s = static_cast<float>(v);
      f.write(reinterpret_cast<const char*>(&s), 4);
    }
  }
  for (double v : values) {
    if (doubles)
      f.write(reinterpret_cast<const char*>(&v), 8);
    else {
      float s = static_cast<float>(v);
      f.write(reinterpret_cast<const char*>(&s), 4);
    }
  }
}

std::vector<double> ReadDoubles(const std::string& path) {
  std::string s = ReadText(path);
  std::vector<double> v(s.size() / 8);
  std::memcpy(v.data(), s.data(), v.size() * 8);
  return v;
}

}  // namespace

TEST(AsciiNumberReaderTest, AcceptsWhatScanfAccepts) {
  struct Case {
    const char* text;
    std::vector<double> values;  // read until the first failure
  } cases[] = {
      {"1.5 -2e3\t+.5\n7", {1.5, -2000, 0.5, 7}},
      {"1.5abc", {1.5}},  // the number stops at 'a', the next read fails
      {"1e+ 5", {}},      // an incomplete exponent is consumed and fails
      {"- 5", {}},
      {"0x1p3 inf -9999", {8, INFINITY, -9999}},
      {"0x", {}},  // not 0: a hex prefix without digits fails
      {"   \n", {}},
      {"3.", {3}},
      {"1e400", {HUGE_VAL}},
  };
  for (const Case& c : cases) {
    std::FILE* f = std::tmpfile();
    std::fputs(c.text, f);
    std::rewind(f);
    AsciiNumberReader reader(f, 8);  // a tiny buffer makes numbers straddle refills
    std::vector<double> got;
    double v;
    while (reader.Next(v)) got.push_back(v);
    std::fclose(f);
    EXPECT_EQ(got, c.values) << c.text;
  }
}

TEST(AsciiNumberReaderTest, TokenLongerThanTheBufferIsNeverCut) {
  // An 8-byte buffer holds a number of up to 7 characters and the one after it.
  struct Case {
    const char* text;
    std::vector<double> values;
    bool too_long;
  } cases[] = {
      {"1 1234567 2", {1, 1234567, 2}, false},
      {"1 123456789 2", {1}, true},  // not 12345678 and 9
      {"0000000000370", {}, true},   // not 0 and 370
      {"-0.00000001 5", {}, true},
      {"inf 0x1p33333 7", {INFINITY}, true},  // the exact path refuses as well
  };
  for (const Case& c : cases) {
    std::FILE* f = std::tmpfile();
    std::fputs(c.text, f);
    std::rewind(f);
    AsciiNumberReader reader(f, 8);
    std::vector<double> got;
    double v;
    while (reader.Next(v)) got.push_back(v);
    EXPECT_EQ(reader.TokenTooLong(), c.too_long) << c.text;
    std::fclose(f);
    EXPECT_EQ(got, c.values) << c.text;
  }
}

TEST(GridStatisticsTest, WeightedCountsAndSpread) {
  GridStatistics s;
  s.Reset(-9999);
  for (double v : {-9999.0, -9998.5, 2.0, 4.0, 6.0}) s.Add(v, 1.0);  // the first two do not count
  auto r = s.Get();
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.min, 2);
  EXPECT_EQ(r.max, 6);
  EXPECT_EQ(r.sum, 12);
  EXPECT_EQ(r.mean, 4);
  EXPECT_DOUBLE_EQ(r.std, 2.0);
  s.Reset(-9999);
  s.Add(5, 1);
  s.Add(7, 1);
  EXPECT_EQ(s.Get().std, -9999);  // two cells of weight 1: no spread
  s.Reset(-9999);
  EXPECT_EQ(s.Get().mean, -9999);
  s.Add(3, 0.5);  // positive values with small weights: the true minimum
  s.Add(1, 0.5);
  EXPECT_EQ(s.Get().min, 1);
  EXPECT_EQ(s.Get().mean, 2);
}

TEST(FillSearchTest, TriangleBelowTheHole) {
  // The radius-1 region of (3,3) is (2,3), then (3,2..4), then (4,1..5) clipped to 2..4;
  // (2,2) is only reached with radius 2.
  GridMatrix g(5, 5);
  g.Fill(-9999);
  struct Case {
    int row, col;
    double value;
    double expected;
  } cases[] = {{2, 2, 1, 1}, {4, 4, 2, 2}, {3, 4, 3, 3}};
  double v = 0;
  EXPECT_FALSE(FindFillSource(g, 3, 3, -9999, v));
  for (const Case& c : cases) {
    g.Fill(-9999);
    g[c.row][c.col] = c.value;
    ASSERT_TRUE(FindFillSource(g, 3, 3, -9999, v));
    EXPECT_EQ(v, c.expected);
  }
  g.Fill(-9999);
  g[2][2] = 1;
  g[4][4] = 2;
  FindFillSource(g, 3, 3, -9999, v);
  EXPECT_EQ(v, 2);  // (4,4) lies in the radius-1 triangle, (2,2) does not
}

TEST_F(GridFileTest, AsciiBytesAndExactHeaderReals) {
  Geometry(2, 3, 3456789.5, 100.0, 89.994067, -9999.0);
  GridMatrix g(2, 3);
  double vals[] = {1, 2.5, -9999, 0.1234567, 1e-7, 42};
  for (int k = 0; k < 6; ++k) g[1 + k / 3][1 + k % 3] = vals[k];
  obj_->WriteGridFile("a.asc", g, true, false);
  EXPECT_EQ(ReadText(dir_ / "a.asc"),
            "ncols\t3\nnrows\t2\nxllcorner\t3456789.5\nyllcorner\t100\ncellsize\t89.994067\nnodata_value\t-9999\n"
            "1\t2.5\t-9999\n0.123457\t1e-07\t42\n");
  auto back = Read("a.asc");  // what the program writes passes its own measures check
  EXPECT_EQ((*back)[2][1], 0.123457);
  EXPECT_EQ((*back)[1][3], -9999);
}

TEST_F(GridFileTest, EveryWrittenFormatPassesItsOwnMeasuresCheck) {
  // Geometry that neither "%g" nor a float holds exactly.
  Geometry(2, 3, 3456789.5, 5479523.8043589052, 89.994067, -9999.0);
  GridMatrix g(2, 3);
  g.Fill(1.25);
  GridStack s(2, 3, 1);
  struct Case {
    bool ascii, doubles;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    GridMatrix copy = g;
    obj_->WriteGridFile("g.out", copy, c.ascii, c.doubles);
    EXPECT_EQ(CodeOf([&] { Read("g.out"); }), 0) << c.ascii << c.doubles << Console();
    if (c.ascii) continue;
    obj_->WriteStackFile("s.out", s, 1, c.doubles);
    std::unique_ptr<GridStack> back;
    EXPECT_EQ(CodeOf([&] { obj_->ReadStackFile("s.out", back); }), 0) << c.doubles << Console();
  }
}

TEST_F(GridFileTest, BinaryRoundTripsAndHeaderStatistics) {
  GridMatrix g = Counting();
  g[1][1] = -9999;
  for (bool doubles : {true, false}) {
    const std::string name = doubles ? "d.bin" : "f.bin";
    GridMatrix copy = g;
    obj_->WriteGridFile(name, copy, false, doubles);
    EXPECT_EQ(fs::file_size(dir_ / name), doubles ? 96u + 8 * 12 : 48u + 4 * 12);
    auto back = Read(name);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) EXPECT_EQ((*back)[r][c], doubles ? g[r][c] : static_cast<float>(g[r][c]));
  }
  // 11 counted cells 12.5..34.5 without 11.5
  std::vector<double> h = ReadDoubles(dir_ / "d.bin");
  double sum = 0, sq = 0;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      if (g[r][c] > -9998) sum += g[r][c], sq += g[r][c] * g[r][c];
  EXPECT_EQ(std::vector<double>(h.begin(), h.begin() + 6), (std::vector<double>{4, 3, 1000, 2000, 25, -9999}));
  EXPECT_EQ(h[6], 11);
  EXPECT_EQ(h[7], 12.5);
  EXPECT_EQ(h[8], 34.5);
  EXPECT_EQ(h[9], sum);
  EXPECT_EQ(h[10], sum / 11);
  EXPECT_DOUBLE_EQ(h[11], std::sqrt((sq - sum * sum / 11) / 10));
}

TEST_F(GridFileTest, MaskedWriteClearsCellsOutsideRowSpans) {
  RowRange rr(4);
  rr[1] = {2, 3};
  rr[2] = {0, -1};
  rr[3] = {1, 4};
  obj_->Context().row_range = &rr;
  GridMatrix g = Counting();
  obj_->WriteGridMatrixFile("m.asc", g, true, false);
  EXPECT_EQ(ReadText(dir_ / "m.asc").substr(ReadText(dir_ / "m.asc").find("-9999\n") + 6),
            "-9999\t12.5\t13.5\t-9999\n-9999\t-9999\t-9999\t-9999\n31.5\t32.5\t33.5\t34.5\n");
  GridMatrix plain = Counting();
  obj_->WriteGridFile("p.bin", plain, false, true);
  std::vector<double> h = ReadDoubles(dir_ / "p.bin");
  EXPECT_EQ(h[6], 6);           // only cells inside the spans count
  EXPECT_EQ(h[12 + 0], 11.5);   // but cells outside are written as they are
  EXPECT_EQ(h[12 + 4], -9999);  // a row without valid columns becomes nodata
}

TEST_F(GridFileTest, FormatRecognitionAndMeasures) {
  const std::string ascii_body =
      "\t3\nnrows 3\nxllcorner 1000.7\nyllcorner 2000\ncellsize 25\nnodata_value -9999\n"
      "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  WriteText(dir_ / "ok.asc", "ncols 4" + ascii_body.substr(2));
  // Keys in any case, and the centre of the lower left cell in place of its corner.
  const std::string values = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
  WriteText(dir_ / "caps.asc",
            "NCOLS 4\nNROWS 3\nXLLCORNER 1000\nYLLCORNER 2000\nCELLSIZE 25\nNODATA_VALUE -9999\n" + values);
  WriteText(
      dir_ / "centre.asc",
      "\xEF\xBB\xBFNCols 4\nnrows 3\nXLLCENTER 1012.5\nyllcenter 2012.5\ncellsize 25\nnodata_value -9999\n" + values);
  WriteText(dir_ / "centre_as_corner.asc",
            "ncols 4\nnrows 3\nxllcorner 1012.5\nyllcorner 2012.5\ncellsize 25\nnodata_value -9999\n" + values);
  std::vector<double> hdr{4, 3, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 0};
  std::vector<double> vals(12, 1.0);
  WriteBinary(dir_ / "dbl.bin", hdr, vals, true);
  WriteBinary(dir_ / "flt.bin", hdr, vals, false);
  auto with = [&](int field, double v) {
    auto h = hdr;
    h[static_cast<std::size_t>(field)] = v;
    return h;
  };
  WriteBinary(dir_ / "odd.bin", with(5, -9999.0001), vals, true);
  WriteBinary(dir_ / "cell.bin", with(4, 25.000001), vals, true);
  WriteBinary(dir_ / "nd_low.bin", hdr, vals, true);
  WriteBinary(dir_ / "short.bin", hdr, std::vector<double>(11, 1.0), true);
  WriteText(dir_ / "bad.asc",
            "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value -9999\n1 2 x");
  WriteText(dir_ / "badhdr.asc", "ncols 4\nnrows three\n");
  struct Case {
    const char* file;
    int code;
  } cases[] = {{"ok.asc", 0},     {"caps.asc", 0}, {"centre.asc", 0}, {"centre_as_corner.asc", 24},
               {"dbl.bin", 0},    {"flt.bin", 0},  {"odd.bin", 22},   {"cell.bin", 24},
               {"short.bin", 22}, {"bad.asc", 22}, {"badhdr.asc", 22}};
  for (const Case& c : cases) EXPECT_EQ(CodeOf([&] { Read(c.file); }), c.code) << c.file;
  EXPECT_NE(Console().find("error reading ascii grid bad.asc in ASCII-Format in row 1, col 3"), std::string::npos);
  EXPECT_NE(Console().find("error reading ascii value #2 from badhdr.asc"), std::string::npos);
  EXPECT_NE(Console().find("cell.bin has not the specified grid measures (in tester)!\n"), std::string::npos);

  // the file's nodata may lie below the model's, not above
  GridGeometry geometry = obj_->Context().geometry;
  geometry.nodata = -9999.0;
  obj_->Context().geometry = geometry;
  WriteText(dir_ / "nd1.asc", "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value -9999.5\n" +
                                  std::string(24, ' ') + "1 1 1 1 1 1 1 1 1 1 1 1\n");
  WriteText(dir_ / "nd2.asc",
            "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value -9998\n"
            "1 1 1 1 1 1 1 1 1 1 1 1\n");
  EXPECT_EQ(CodeOf([&] { Read("nd1.asc"); }), 0);
  EXPECT_EQ(CodeOf([&] { Read("nd2.asc"); }), 24);
}

TEST_F(GridFileTest, WritersReportFilesTheyCannotCreate) {
  GridMatrix g = Counting();
  GridStack s(3, 4, 1);
  EXPECT_EQ(CodeOf([&] { obj_->WriteGridFile("no/such/dir/a.asc", g, true, false); }), 26);
  EXPECT_NE(Console().find("error creating no/such/dir/a.asc for writing in text mode."), std::string::npos);
  EXPECT_EQ(CodeOf([&] { obj_->WriteGridMatrixFile("no/such/dir/a.bin", g, false, true); }), 26);
  EXPECT_NE(Console().find("error creating no/such/dir/a.bin for writing in binary mode."), std::string::npos);
  EXPECT_EQ(CodeOf([&] { obj_->WriteStackFile("no/such/dir/s.bin", s, 1, true); }), 26);
  obj_->Context().input_directory = "";
  obj_->Context().output_directory = "out/";  // writers prefix the output directory, readers the input directory
  fs::create_directory(dir_ / "out");
  obj_->WriteGridFile("a.asc", g, true, false);
  EXPECT_TRUE(fs::exists(dir_ / "out/a.asc"));
  obj_->Context().input_directory = "out/";
  obj_->Context().output_directory = "out/";
  EXPECT_EQ(CodeOf([&] { Read("a.asc"); }), 0);
}

TEST_F(GridFileTest, MissingFileIsRetriedFiveTimes) {
  EXPECT_EQ(CodeOf([&] { Read("nowhere.asc"); }), 21);
  const std::string out = Console();
  for (int n = 5; n >= 1; --n)
    EXPECT_NE(
        out.find("error opening nowhere.asc. Will try again in 200ms... (retriesleft = " + std::to_string(n) + ")"),
        std::string::npos);
  EXPECT_NE(out.find("still error opening nowhere.asc - no retry."), std::string::npos);
}

TEST_F(GridFileTest, NodataFilling) {
  GridMatrix zone(3, 4);
  zone.Fill(1);
  zone[1][4] = -9999;  // outside the zone area
  SetZone(zone);
  // file nodata -9999.5 marks the holes; (2,2) and (3,1) lie inside, (1,4) outside
  const std::string head = "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\ncellsize 25\nnodata_value -9999.5\n";
  WriteText(dir_ / "h.asc", head + "1 2 3 -9999.5\n5 -9999.5 7 8\n-9999.5 10 11 12\n");
  auto g = Read("h.asc", 1);
  EXPECT_EQ((*g)[2][2], 2);  // the apex (1,2) of the radius-1 triangle
  EXPECT_EQ((*g)[3][1], 5);
  EXPECT_EQ((*g)[1][4], -9999);
  EXPECT_NE(Console().find("y: 2 x: 2in h.asc: -9999 replaced by 2"), std::string::npos);
  EXPECT_NE(Console().find("In h.asc: 2 nodata values replaced!"), std::string::npos);
  EXPECT_EQ(ReadText(dir_ / "modell_0.log"),
            "y: 2 x: 2  in h.asc -9999.000000 replaced by 2.000000!\n"
            "y: 3 x: 1  in h.asc -9999.000000 replaced by 5.000000!\n"
            "in h.asc: 2 nodata values replaced!\n\n");

  g = Read("h.asc", 2, 77);
  EXPECT_EQ((*g)[2][2], 77);
  EXPECT_EQ((*g)[3][1], 77);

  // holes only where the zone grid has nodata: nothing is masked or logged
  fs::remove(dir_ / "modell_0.log");
  WriteText(dir_ / "o.asc", head + "1 2 3 -9999.5\n5 6 7 8\n9 10 11 12\n");
  g = Read("o.asc", 1);
  EXPECT_EQ((*g)[1][4], -9999);
  EXPECT_EQ(ReadText(dir_ / "modell_0.log"), "");
  // no hole at all: a value outside the zone area stays as read
  WriteText(dir_ / "n.asc", head + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
  g = Read("n.asc", 1);
  EXPECT_EQ((*g)[1][4], 4);

  // a hole with no valid cell within radius 50
  WriteText(dir_ / "big.asc", head + "-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n-9999 -9999 -9999 -9999\n");
  EXPECT_EQ(CodeOf([&] { Read("big.asc", 1); }), 25);
  EXPECT_NE(Console().find("In big.asc is a too big hole at x/y = 1/1!"), std::string::npos);
  EXPECT_NE(ReadText(dir_ / "modell_0.log").find("In big.asc is a too big hole at x/y = 1/1\n!\n"), std::string::npos);
}

TEST_F(GridFileTest, StacksRoundTripAndRefuseBadLayerCounts) {
  GridStack s(3, 4, 3);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      for (int k = 0; k <= 3; ++k) s.at(r, c, k) = 100 * r + 10 * c + k;
  obj_->WriteStackFile("s.bin", s, 3, true);
  obj_->WriteStackFile("sf.bin", s, 3, false);
  EXPECT_EQ(fs::file_size(dir_ / "s.bin"), 96u + 8 * 12 * 4);
  EXPECT_EQ(fs::file_size(dir_ / "sf.bin"), 48u + 4 * 12 * 4);
  std::vector<double> h = ReadDoubles(dir_ / "s.bin");
  EXPECT_EQ(std::vector<double>(h.begin() + 6, h.begin() + 12), (std::vector<double>{0, 0, 0, 0, 0, 3}));
  for (const char* name : {"s.bin", "sf.bin"}) {
    std::unique_ptr<GridStack> back;
    EXPECT_EQ(obj_->ReadStackFile(name, back), 3);
    EXPECT_EQ(back->at(3, 4, 3), 343);
    EXPECT_EQ(back->at(1, 2, 0), 120);
  }
  // header layer counts that do not fit the file
  std::vector<double> hdr{4, 3, 1000, 2000, 25, -9999, 0, 0, 0, 0, 0, 3};
  std::vector<double> body(12 * 4, 1.0);
  for (double layers : {4.0, -1.0, 1e12, std::nan("")}) {
    hdr[11] = layers;
    WriteBinary(dir_ / "x.bin", hdr, body, true);
    std::unique_ptr<GridStack> back;
    EXPECT_EQ(CodeOf([&] { obj_->ReadStackFile("x.bin", back); }), 22) << layers;
    EXPECT_FALSE(back);
  }
  hdr[11] = 3;
  hdr[2] = 1000.5;  // stacks compare the corner exactly
  WriteBinary(dir_ / "y.bin", hdr, body, true);
  std::unique_ptr<GridStack> back;
  EXPECT_EQ(CodeOf([&] { obj_->ReadStackFile("y.bin", back); }), 24);
  EXPECT_EQ(CodeOf([&] { obj_->ReadStackFile("none.bin", back); }), 21);
}

// The pieces a C stream of a 4096-byte buffer still holds: 100 fit; 100000 more fill it
// (3996), and of the 96004 after them 23 buffers go out, 1796 stay; 4096 - 1796 = 2300
// fit exactly and stay too; the next byte empties the full buffer and stays alone.
TEST(BufferedTailTest, WhatAStreamHoldsUntilItIsClosed) {
  BufferedTail t(4096);
  EXPECT_EQ(t.Held(), 0u);
  t.Write(0);
  EXPECT_EQ(t.Held(), 0u);
  t.Write(100);
  EXPECT_EQ(t.Held(), 100u);
  t.Write(100000);
  EXPECT_EQ(t.Held(), 1796u);
  t.Write(2300);
  EXPECT_EQ(t.Held(), 4096u);
  t.Write(1);
  EXPECT_EQ(t.Held(), 1u);
  BufferedTail first(4096);  // a first write of whole buffers leaves nothing behind
  first.Write(8192);
  EXPECT_EQ(first.Held(), 0u);
}

// Written by the writer of the time loop, every file holds the bytes written in the call
// itself: ASCII, masked, binary doubles and floats, a name written twice in a row (the
// second wins), an older and longer file written over; a read right after sees it whole.
// The large grid's text files (about 3 MB each) are handed over in parts.
TEST_F(GridFileTest, TheTimeLoopsWriterWritesTheSameBytes) {
  struct Size {
    int rows, cols;
    std::size_t old_file;  // the bytes of the older file "long.asc" is written over
  } const sizes[] = {{70, 90, 200000}, {700, 500, 8u << 20}};
  for (const Size& z : sizes) {
    SCOPED_TRACE(z.rows);
    Geometry(z.rows, z.cols, 1000.0, 2000.0, 25.0, -9999.0);
    GridMatrix a = Counting(), b = Counting();
    b[3][4] = -9999.0;
    b[z.rows][z.cols] = 1e-7;
    const std::string tag = std::to_string(z.rows);
    auto write_all = [&](const std::string& dir) {
      fs::create_directories(dir_ / dir);
      WriteText(dir_ / (dir + "/long.asc"), std::string(z.old_file, 'x'));
      GridMatrix m = a;
      obj_->WriteGridFile(dir + "/a.asc", a, true, false);
      obj_->WriteGridMatrixFile(dir + "/m.asc", m, true, false);
      obj_->WriteGridFile(dir + "/d.bin", a, false, true);
      obj_->WriteGridFile(dir + "/f.bin", b, false, false);
      obj_->WriteGridFile(dir + "/twice.asc", a, true, false);
      obj_->WriteGridFile(dir + "/twice.asc", b, true, false);
      obj_->WriteGridFile(dir + "/long.asc", b, true, false);
    };
    write_all("now" + tag);
    {
      GridFileWriter::Scope writer(64 << 10);  // a budget of a few of the small files
      write_all("later" + tag);
      std::unique_ptr<GridMatrix> back = Read("later" + tag + "/f.bin");
      EXPECT_EQ((*back)[3][4], -9999.0);
      writer.writer().Join();
    }
    for (const char* name : {"a.asc", "m.asc", "d.bin", "f.bin", "twice.asc", "long.asc"})
      EXPECT_EQ(ReadText(dir_ / ("later" + tag + "/" + name)), ReadText(dir_ / ("now" + tag + "/" + name))) << name;
  }
}

// A file that cannot be written ends the run with the message and code of writing it in
// its turn: a text grid that fits the stream's buffer fails as it is closed (27), a larger
// one and a binary one as they are written (18). With the writer the failure is reported
// by the next write or at the end of the step at the latest, once, and the files handed
// over after it are not made, or left as they were.
TEST_F(GridFileTest, TheTimeLoopsWriterReportsAFailureAsItsOwnWriting) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    int rows, cols;
    bool ascii;
    int code;
    const char* message;
  } const cases[] = {
      {3, 4, true, 27, "error closing /dev/full"},
      {60, 100, true, 18, "write error /dev/full ! (18)"},
      {700, 500, true, 18, "write error /dev/full ! (18)"},  // handed over in parts
      {3, 4, false, 18, "write error /dev/full ! (18)"},
  };
  for (const Case& c : cases) {
    Geometry(c.rows, c.cols, 1000.0, 2000.0, 25.0, -9999.0);
    GridMatrix g = Counting();
    console_.str("");
    EXPECT_EQ(CodeOf([&] { obj_->WriteGridFile("/dev/full", g, c.ascii, true); }), c.code) << c.rows;
    const std::string alone = Console();
    EXPECT_NE(alone.find(c.message), std::string::npos) << alone;

    console_.str("");
    int code = 0, reports = 0;
    WriteText(dir_ / "kept.asc", "an older file");
    {
      GridFileWriter::Scope writer;
      for (const char* name : {"/dev/full", "after1.asc", "kept.asc", "after2.asc"}) {
        const int k = CodeOf([&] { obj_->WriteGridFile(name, g, c.ascii, true); });
        if (k != 0) code = k, ++reports;
        if (k != 0) break;
      }
      if (code == 0) {
        code = CodeOf([&] { writer.writer().Join(); });
        if (code != 0) ++reports;
      }
      EXPECT_EQ(CodeOf([&] { writer.writer().Join(); }), 0) << "reported once";
    }
    EXPECT_EQ(code, c.code) << c.rows;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(Console(), alone);
    EXPECT_FALSE(fs::exists(dir_ / "after1.asc"));
    EXPECT_FALSE(fs::exists(dir_ / "after2.asc"));
    EXPECT_EQ(ReadText(dir_ / "kept.asc"), "an older file");
  }
}
