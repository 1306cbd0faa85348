// Common mistakes in a basin adapted from the example: each message says what was
// wrong and where, after its own text: the line of the control file the user wrote (not
// of its preprocessed copy, which lacks the comments and symbol definitions) and the
// line read, the section header closest to one not found, every grid measure in full,
// the cell of a code the tables lack, the path of a file that cannot be opened.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "framework/diagnostic_log.h"
#include "full_chain.h"

using namespace testing_support;

namespace {

// Splits at newlines, so the entry at index i is line i + 1 of the text. Empty lines keep their
// entry, which holds the numbering in step with the file, while a newline at the very end adds
// none. Empty text gives an empty list.
std::vector<std::string> MessageCaseLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reverses MessageCaseLines: a text that ends with a newline comes back unchanged after a split
// and a join, and one without gains it.
std::string MessageCaseJoin(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The number (from 1) of the line `offset` lines after the one that is `header`.
int LineAfterHeader(const std::string& text, const std::string& header, int offset) {
  const std::vector<std::string> lines = MessageCaseLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == header) return static_cast<int>(i) + 1 + offset;
  // ADD_FAILURE marks the test as failed but does not leave the function, so 0, which is no line
  // number, goes back to the caller.
  ADD_FAILURE() << "no line " << header;
  return 0;
}

// The number (from 1) of the first line after `header` that begins with `start`.
int LineStartingWith(const std::string& text, const std::string& header, const std::string& start) {
  const std::vector<std::string> lines = MessageCaseLines(text);
  bool in_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Once the header is met the flag stays true: the search does not stop at the end of the
    // section but runs on through later ones, so `start` has to be distinctive enough to hit the
    // wanted line first.
    in_section = in_section || lines[i] == header;
    if (in_section && lines[i].compare(0, start.size(), start) == 0) return static_cast<int>(i) + 1;
  }
  ADD_FAILURE() << "no line " << start << " after " << header;
  return 0;
}

// Replaces one line, counted from 1, and keeps the number of lines, so line numbers taken from the
// original text stay valid for the result. The number has to be that of an existing line.
std::string WithLine(const std::string& text, int number, const std::string& line) {
  std::vector<std::string> lines = MessageCaseLines(text);
  lines[static_cast<std::size_t>(number - 1)] = line;
  return MessageCaseJoin(lines);
}

// Removes one line, counted from 1. Each line after it moves up by one: what stood in line number
// + 1 is then found in line number.
std::string WithoutLine(const std::string& text, int number) {
  std::vector<std::string> lines = MessageCaseLines(text);
  lines.erase(lines.begin() + (number - 1));
  return MessageCaseJoin(lines);
}

}  // namespace

// Takes the line numbers from the unchanged year.ctl, builds one control text with a single
// mistake per case, and runs the cases one after the other in the same folder. The expected
// messages are put together from those numbers, so lines may move in year.ctl without the texts
// having to be edited.
TEST(MessagePlace, EachMistakeIsNamedWhereItIs) {
  ScratchDir dir("quilm_place");
  full_chain::CopyInputs(dir.path());
  // Some messages quote the working folder as an absolute path. Resolving symbolic links first
  // keeps a linked temporary folder from making the expected text differ from the printed one.
  const std::string folder = fs::canonical(dir.path()).string();
  const std::string year = ReadText(dir / "year.ctl");
  ASSERT_TRUE(Has(year, "$set $outdir")) << "the copy of year.ctl drops lines: its numbers differ from the file's";

  // [snow_model]: the 15th and 16th values are ALBsnow_min 0.4 and ALBsnow_max 0.9.
  const int albedo_min = LineAfterHeader(year, "[snow_model]", 15);
  const int albedo_max = albedo_min + 1;
  // Guards the offset of 15 used above: if the section gains or loses a line, the test stops here
  // instead of failing later with puzzling line numbers.
  ASSERT_EQ(MessageCaseLines(year)[static_cast<std::size_t>(albedo_max - 1)], "0.9");
  // Used as an index from 0, albedo_max points to the line after 0.9. When 0.9 is deleted this
  // line takes over its number, and it is the one the message has to quote.
  const std::string after_albedo = MessageCaseLines(year)[static_cast<std::size_t>(albedo_max)];
  const int m_line = LineStartingWith(year, "[soil_model]", "0.03 0.04");
  const int count_line = LineAfterHeader(year, "[standard_grids]", 1);
  const int variable_grids = LineAfterHeader(year, "[variable_grids]", 0);
  const int soil_header = LineAfterHeader(year, "[soil_model]", 0);

  // Land use: a grid 5 m east of the zones, and one with a nodata cell inside them.
  const std::string landuse = ReadText(dir / "landuse.asc");
  std::vector<std::string> grid = MessageCaseLines(landuse);
  ASSERT_EQ(grid[2].compare(0, 9, "xllcorner"), 0);
  const double xll = std::stod(grid[2].substr(9));
  std::ostringstream shifted;
  // 17 significant digits carry a double through text without loss, so the shifted corner is
  // written in full, as 263816.21976832964, which the expected message compares digit by digit.
  shifted.precision(17);
  shifted << "xllcorner " << xll + 5;
  grid[2] = shifted.str();
  WriteText(dir / "landuse_east.asc", MessageCaseJoin(grid));
  const std::vector<std::string> zones = MessageCaseLines(ReadText(dir / "zones.asc"));
  // Counted from 1, as in the message. Six header lines come first, so row 1 is at index 6 and row
  // 61 at index 5 + 61 = 66.
  const int row = 61;  // a row of the zone area
  std::vector<std::string> zone_row, landuse_row;
  {
    std::istringstream z(zones[5 + row]), l(MessageCaseLines(landuse)[5 + row]);
    for (std::string v; z >> v;) zone_row.push_back(v);
    for (std::string v; l >> v;) landuse_row.push_back(v);
  }
  std::size_t col = 0;
  while (zone_row[col] == "-9999") ++col;
  // Goes three cells on from the first zone cell of the row, and the check below makes sure that
  // this cell still belongs to a zone. The index counts from 0, hence the col + 1 in the expected
  // message.
  col += 3;
  ASSERT_NE(zone_row[col], "-9999");
  landuse_row[col] = "-9999";
  grid = MessageCaseLines(landuse);
  // Only this row is rebuilt from its values, each followed by a blank; the other lines of the
  // grid stay as they were.
  grid[static_cast<std::size_t>(5 + row)].clear();
  for (const std::string& v : landuse_row) grid[static_cast<std::size_t>(5 + row)] += v + " ";
  WriteText(dir / "landuse_gap.asc", MessageCaseJoin(grid));

  const std::string at = " of case.ctl: \"";
  struct Case {
    const char* what;
    std::string control;
    int code;
    // Each text has to occur in the output. The last one is also looked up in the diagnostics file
    // as the FATAL entry, so the order matters and the list must not be empty.
    std::vector<std::string> messages;
  } const cases[] = {
      {"a deleted line in [snow_model]",
       WithoutLine(year, albedo_max),
       17,
       {"ALBsnow_max fuer snow_model; snow_modelnot found!\n  line " + std::to_string(albedo_max) + at + after_albedo +
        "\"\n"}},
      {"a decimal comma for a value",
       WithLine(year, albedo_min, "0,4"),
       17,
       {"Next line in Quilm control file: \n0,4\n",
        "ALBsnow_min fuer snow_model; snow_modelnot found!\n  line " + std::to_string(albedo_min) + at + "0,4\"\n"}},
      {"a decimal comma for m",
       WithLine(year, m_line, "0,03 0.04"),
       10,
       {"error reading m[1] for soil_model\n",
        "\n  line " + std::to_string(m_line) + at + "0,03 0.04\" (at \"0,03\")\n"}},
      {"a negative m",
       WithLine(year, m_line, "0.03 -0.04"),
       1,
       {"recession parameter m for subbasin 4 is negative! (-0.04)\n  line " + std::to_string(m_line) + at +
        "0.03 -0.04\" (at \"-0.04\")\n"}},
      {"a typo in a section header",
       Replace(year, "[soil_model]\n", "[soil_modle]\n"),
       17,
       {"[soil_model]; (EOF)not found!\n  no line of case.ctl begins with [soil_model]; the closest section header "
        "is [soil_modle] in line " +
        std::to_string(soil_header) + "\n"}},
      {"a comment right after a section header, which cuts its bracket",
       Replace(year, "[soil_model]\n", "[soil_model]# the soil\n"),
       17,
       {"no line of case.ctl begins with [soil_model]; the closest section header is [soil_model in line " +
        std::to_string(soil_header) + "\n"}},
      {"a grid 5 m off",
       Replace(year, "\nlanduse.asc landuse", "\nlanduse_east.asc landuse"),
       24,
       {"landuse_east.asc has not the specified grid measures (in defaults)!\n",
        "\n  the measures of the model grid and of landuse_east.asc:\n  ncols 120 120\n  nrows 171 171\n"
        "  xllcorner 263811.21976832964 263816.21976832964 differ (compared as 263811 and 263816)\n"
        "  yllcorner 5479523.804358905 5479523.804358905\n  cellsize 500 500\n  nodata_value -9999 -9999\n"}},
      {"a nodata land-use cell",
       Replace(year, "\nlanduse.asc landuse", "\nlanduse_gap.asc landuse"),
       116,  // code 311
       {"land use -9999 in grid ", "\nthe first such cell of the zone area is in row " + std::to_string(row) +
                                       ", column " + std::to_string(col + 1) + "\n"}},
      {"a grid in a folder that does not exist",
       Replace(year, "\nlanduse.asc landuse", "\ngrids/landuse.asc landuse"),
       21,
       {"still error opening grids/landuse.asc - no retry.\n  from the working folder " + folder + ": " + folder +
        "/grids/landuse.asc: no such folder: " + folder + "/grids\n"}},
      {"a count of standard grids one more than its lines",
       WithLine(year, count_line, "13 # number of standard grids"),
       17,
       {"standard grid 13 of [standard_grids]; defaults: the section [variable_grids] begins where its line should "
        "stand\n  line " +
            std::to_string(variable_grids) + at + "[variable_grids]\"\n",
        "\nthe count of standard grids may be wrong: it says 13 grids, but the section lists 12\n  line " +
            std::to_string(count_line) + at}},
      {"an output folder that does not exist",
       Replace(year, "$set $outdir = out_year/", "$set $outdir = out_nowhere/"),
       26,
       {"error creating out_nowhere/zones.$rca for writing in text mode. (the folder out_nowhere does not exist: make "
        "it before the run)\n"}},
  };
  // Each case overwrites case.ctl, while the altered land-use grids written above stay in the
  // folder for the cases that name them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteText(dir / "case.ctl", c.control);
    const RunResult r = RunQuilm(dir.path().string(), {"case.ctl"});
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    for (const std::string& m : c.messages) EXPECT_TRUE(Has(r.output, m)) << m << "\n---\n" << r.output;
    // The last text is of the FATAL entry, which the diagnostics file holds too (a
    // message's last line ends its entry there).
    const std::string diagnostics = ReadText(dir / "Quilm_Diag.xml");
    const std::string& fatal = c.messages.back();
    const std::string entry = fatal.back() == '\n' ? fatal.substr(0, fatal.size() - 1) : fatal;
    // The expected text is escaped in the same way as the text in the diagnostics file before it
    // is looked up. This position hides the outer `at`, which is the text fragment.
    const std::size_t at = diagnostics.find(EscapeDiagnosticText(entry));
    // Has to be an ASSERT: with npos the backward searches below would start at the end of the
    // file and judge an unrelated entry.
    ASSERT_NE(at, std::string::npos) << fatal << "\n---\n" << diagnostics;
    // Both searches go backwards from the message. They meet at the same position only if the
    // nearest entry start is one of level 0; with a level 1 entry at 500 and the last level 0
    // entry at 200 they would differ.
    EXPECT_EQ(diagnostics.rfind("<line level=\"0\"", at), diagnostics.rfind("<line ", at)) << diagnostics;
  }

  // Here the control file itself is absent, so there is no line to quote and the message gives the
  // full path that was tried.
  const RunResult missing = RunQuilm(dir.path().string(), {"nothere.ctl"});
  EXPECT_EQ(missing.exit_code, 28);
  EXPECT_TRUE(Has(missing.output, "error opening nothere.ctl\n  from the working folder " + folder + ": " + folder +
                                      "/nothere.ctl: no such file\n"))
      << missing.output;
}
