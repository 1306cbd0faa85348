/*
 * Streams messages into a DiagnosticLog and compares both of its outputs, the XML diagnostics file
 * and the echo on a console stream, with expected text. A message is built from several pieces and
 * ends at "[end-entry]", at the next prefixed piece or when the log is destroyed. The exact file
 * comparisons therefore read the file only after the log's block has ended, when the closing lines
 * are written. Expected file text is framed by kHead and kTail, with the time stamps normalised
 * away.
 */
#include "framework/diagnostic_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "test_support.h"

using namespace testing_support;

namespace {
// The file with its two time stamps replaced by T.
std::string Normalised(const std::string& text) {
  // A stamp such as 2004-04-01T23:00:00 is replaced whole, wherever it stands in the text, so
  // expected texts hold a bare T there.
  return std::regex_replace(text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"), "T");
}

// The start line has level 3 but is expected under a threshold of 2 as well: the threshold does
// not apply to the frame.
const char* kHead =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.org/fews/PI\" \n"
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
    "xsi:schemaLocation=\"http://www.wldelft.org/fews/PI "
    "http://fews.wldelft.org/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
    "\t<line level=\"3\" description= \"Quilm start at T\"/>\n";
const char* kTail =
    "\t<line level=\"3\" description= \"Quilm finished at T\"/>\n"
    "</Diag>\n";
}  // namespace

// The prefix sets the level in the file (FATAL 0, ERROR 1, WARNING 2, INFO 3, none 4) and is cut
// from both outputs.
TEST(DiagnosticLog, EntriesEscapingAndConsoleEcho) {
  ScratchDir dir;
  std::ostringstream console;
  {
    DiagnosticLog log(dir / "d.xml", 4, console);
    log << "INFO: a<b & c"
        << "[end-entry]";
    // In the file the line break becomes a semicolon and the quotes and > become entities; the
    // console gets the text unchanged.
    log << "WARNING: line one\nline two 'q' \"d\" >"
        << "[end-entry]";
    // The run of twelve dashes shrinks to two in the file, while the console keeps all twelve.
    log << "ERROR: " << std::string(12, '-') << " x"
        << "[end-entry]";
    log << 42 << " apples"
        << "[end-entry]";
    // The width holds for the next piece only: "ab" gets four leading spaces, the bar none.
    log << Width(6) << "ab"
        << "|"
        << "[end-entry]";
    log << "SKIP: console only"
        << "[end-entry]";
    log << "FATAL: count " << 3 << " and " << 2.5 << "[end-entry]";
    // The destructor still runs after this, and the comparison expects the closing lines just
    // once.
    log.Close();
  }
  EXPECT_EQ(Normalised(ReadText(dir / "d.xml")),
            std::string(kHead) +
                "\t<line level=\"3\" description= \"a&lt;b &amp; c\"/>\n"
                "\t<line level=\"2\" description= \"line one;line two &apos;q&apos; &quot;d&quot; &gt;\"/>\n"
                "\t<line level=\"1\" description= \"-- x\"/>\n"
                "\t<line level=\"4\" description= \"42 apples\"/>\n"
                "\t<line level=\"4\" description= \"    ab|\"/>\n"
                "\t<line level=\"0\" description= \"count 3 and 2.5\"/>\n" +
                kTail);
  EXPECT_EQ(console.str(),
            "a<b & c\nline one\nline two 'q' \"d\" >\n------------ x\n42 apples\n    ab|\nconsole only\n"
            "count 3 and 2.5\n");
}

TEST(DiagnosticLog, ThresholdFiltersTheFileOnly) {
  ScratchDir dir;
  std::ostringstream console;
  {
    // Levels 0 to 2 reach the file; INFO, DEBUG and unprefixed entries, the lone number included,
    // show on the console only.
    DiagnosticLog log(dir / "d.xml", 2, console);
    for (const char* m : {"FATAL: f", "ERROR: e", "WARNING: w", "INFO: i", "DEBUG: d", "plain"})
      log << m << "[end-entry]";
    log << 7 << "[end-entry]";
  }
  EXPECT_EQ(Normalised(ReadText(dir / "d.xml")), std::string(kHead) +
                                                     "\t<line level=\"0\" description= \"f\"/>\n"
                                                     "\t<line level=\"1\" description= \"e\"/>\n"
                                                     "\t<line level=\"2\" description= \"w\"/>\n" +
                                                     kTail);
  EXPECT_EQ(console.str(), "f\ne\nw\ni\nd\nplain\n7\n");
}

TEST(DiagnosticLog, UnclosedMessages) {
  ScratchDir dir;
  std::ostringstream console;
  {
    DiagnosticLog log(dir / "d.xml", 4, console);
    log << "INFO: first";  // not closed
    log << "WARNING: second"
        << "[end-entry]";  // a prefix closes the open entry
    log << "INFO: third";
    log << " continued"
        << "[end-entry]";       // no prefix: the same entry
    log << "DEBUG: left open";  // closed at the end
  }
  EXPECT_EQ(Normalised(ReadText(dir / "d.xml")), std::string(kHead) +
                                                     "\t<line level=\"3\" description= \"first\"/>\n"
                                                     "\t<line level=\"2\" description= \"second\"/>\n"
                                                     "\t<line level=\"3\" description= \"third continued\"/>\n"
                                                     "\t<line level=\"4\" description= \"left open\"/>\n" +
                                                     kTail);
}

TEST(DiagnosticLog, FallsBackToTheDefaultNameAndFailsWith320) {
  ScratchDir dir;
  std::ostringstream console;
  // The fallback name is relative, so the test moves into the scratch folder and must move back,
  // as the working folder is shared by the whole process.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    DiagnosticLog log(dir / "missing/d.xml", 4, console);
    EXPECT_EQ(log.FileName(), "Quilm_Diag.xml");
  }
  EXPECT_TRUE(fs::exists(dir / "Quilm_Diag.xml"));
  EXPECT_NE(console.str().find(" error opening diagnostics output file " + (dir / "missing/d.xml")), std::string::npos);
  // A folder named like the default file: no file can be opened at all.
  fs::remove(dir / "Quilm_Diag.xml");
  fs::create_directory(dir / "Quilm_Diag.xml");
  // Stays 0 if the constructor does not throw, which fails the check for 320.
  int code = 0;
  try {
    DiagnosticLog log(dir / "missing/d.xml", 4, console);
  } catch (int c) {
    code = c;
  }
  fs::current_path(cwd);
  EXPECT_EQ(code, 320);
  EXPECT_NE(console.str().find("Error opening diagnostics output file Quilm_Diag.xml\n"), std::string::npos);
}

// The console's closing summary counts warnings by kind (numbers aside), gives the first
// line of each with its count, and leaves the diagnostics file as it was.
TEST(DiagnosticLog, RunSummaryCountsMessagesByKind) {
  ScratchDir dir;
  std::ostringstream console;
  DiagnosticLog log(dir / "d.xml", 4, console);
  log << "WARNING: station " << 3 << " is out of radius"
      << "[end-entry]";
  log << "INFO: not counted"
      << "[end-entry]";
  // Joins the kind of station 3, since numbers are ignored and only the first line decides.
  log << "WARNING: station 17 is out of radius\nsecond line"
      << "[end-entry]";
  // The kind is named by the first line with real content: the empty line and the dashed title are
  // passed over and the blanks trimmed.
  log << "WARNING: \n----- Warning -----\n  an observed series in another unit?  "
      << "[end-entry]";
  log << "ERROR: state not saved"
      << "[end-entry]";
  // A message that is closed by the next one, without an end marker.
  log << "WARNING: 2.5 mm clipped";
  log << "INFO: next"
      << "[end-entry]";
  const auto kinds = log.MessageKinds();
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds[0].first_line, "station 3 is out of radius");
  EXPECT_EQ(kinds[0].count, 2);
  EXPECT_EQ(kinds[1].first_line, "an observed series in another unit?");
  // Kinds stand here in order of first appearance, so the error comes third; the printed summary
  // puts it first.
  EXPECT_EQ(kinds[2].level, 1);
  EXPECT_EQ(kinds[3].first_line, "2.5 mm clipped");
  // Counts messages, not kinds: two for the stations, one for the series, one for the clipping.
  EXPECT_EQ(log.MessageCount(2), 4);
  // Marks the console's end, so that the search for the summary's rule skips everything echoed
  // earlier.
  const std::size_t before = console.str().size();
  log.EndRunTally("year.ctl");
  log << "WARNING: after the run, not counted"
      << "[end-entry]";
  log.ReportRunSummaries();
  const std::string summary = console.str().substr(console.str().find("=====", before));
  EXPECT_NE(summary.find("the run of year.ctl logged 4 warnings and 1 FATAL or ERROR message; the first of each "
                         "kind (every message in full in " +
                         (dir / "d.xml") +
                         "):\n  ERROR (1x): state not saved\n  WARNING (2x): station 3 is "
                         "out of radius\n  WARNING (1x): an observed series in another unit?\n"),
            std::string::npos)
      << summary;
  // The late warning is echoed before the rule, so the cut-out summary would hold it only if it
  // had been counted.
  EXPECT_EQ(summary.find("after the run"), std::string::npos) << summary;
  // The next run counts anew; the file holds no line of the summary.
  log.EndRunTally("b.ctl");
  // The late warning was logged between the two tallies, yet b.ctl reports none: it belongs to
  // neither run.
  log.ReportRunSummaries();
  EXPECT_NE(console.str().find("the run of b.ctl logged no warning"), std::string::npos);
  log.Close();
  EXPECT_EQ(ReadText(dir / "d.xml").find("logged no warning"), std::string::npos);
}
