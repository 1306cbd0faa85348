/*
 * Reads the external coupling section of a control file and checks the settings kept, the code
 * thrown and the message printed. ReadCoupling writes the text to a scratch folder, calls the
 * section's reader directly and returns copies that outlive the set-up object. The faulty sections
 * are made by changing one fragment of the full section. The last test runs the whole program
 * instead, to see that the thrown code becomes its exit code.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "setup/defltuzr.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// A code of 0 means that nothing was thrown.
struct Outcome {
  int code = 0;
  CouplingSettings settings;
  std::string console;
};

// Reads the coupling section of a control file made of the given text.
Outcome ReadCoupling(const std::string& text) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", text);
  std::ostringstream console;
  Outcome out;
  {
    // The log and the set-up end with this inner block, before the console text is copied; the
    // console is declared outside because the log writes to it.
    DiagnosticLog log(dir / "diag.xml", 4, console);
    StatisticsTable statistics;
    GridPool pool;
    defaultini setup(log, dir / "run.ctl", statistics, StatisticsTable::kUsable, 1, pool);
    try {
      setup.GetCouplingParameters();
    } catch (int code) {
      out.code = code;
    }
    // Copied after a throw as well, so the settings then hold whatever the reader had stored by
    // that point.
    out.settings = setup.Coupling();
  }
  out.console = console.str();
  return out;
}

// The values stand in the order in which they are read, with each count ahead of its entries. The
// tests below replace fragments of this text, so a change of wording here must be repeated there.
const char* kFull =
    "[ExternalCoupling]\n"
    "1  coupling mode\n"
    "sema.txt\n"
    "250\n"
    "D daily grids\n"
    "60\n"
    "2 grids to read\n"
    "gw_in.grd gwlevel 1 0 q_in.grd inflow -1 2 both on one line\n"
    "1\n"
    "out.grd\n"
    "recharge 1001\n"
    "1 statistics\n"
    "rech.stat recharge 2001\n"
    "notify.txt\n"
    "ready\n";

}  // namespace

TEST(CouplingSettings, FullSectionIsKept) {
  Outcome o = ReadCoupling(kFull);
  ASSERT_EQ(o.code, 0) << o.console;
  const CouplingSettings& c = o.settings;
  EXPECT_EQ(c.coupling_mode, 1);
  EXPECT_EQ(c.semaphore_file, "sema.txt");
  EXPECT_EQ(c.wait_interval, 250);
  // Just the first letter of the line "D daily grids" is kept.
  EXPECT_EQ(c.grid_mode, 'D');
  EXPECT_EQ(c.external_time_step, 60);
  ASSERT_EQ(c.grids_to_read.size(), 2u);
  // The second entry begins in the middle of a line, right after the rename code 0 of the first,
  // so entries are split by words and not by lines.
  EXPECT_EQ(c.grids_to_read[1].grid_name, "q_in.grd");
  EXPECT_EQ(c.grids_to_read[1].entity_name, "inflow");
  EXPECT_EQ(c.grids_to_read[1].fill_code, -1);
  EXPECT_EQ(c.grids_to_read[1].rename_code, 2);
  // An entry may run over lines; only its last line carries a comment.
  ASSERT_EQ(c.grids_to_write.size(), 1u);
  EXPECT_EQ(c.grids_to_write[0].entity_name, "recharge");
  // The write code is kept as text, unlike the fill and rename codes, and its length is limited:
  // the faulty case below uses 50 digits, one more than allowed.
  EXPECT_EQ(c.grids_to_write[0].write_code, "1001");
  ASSERT_EQ(c.stats_to_write.size(), 1u);
  EXPECT_EQ(c.stats_to_write[0].name, "rech.stat");
  EXPECT_EQ(c.notify_semaphore_file, "notify.txt");
  EXPECT_EQ(c.notify_semaphore_content, "ready");
}

TEST(CouplingSettings, OffAndFaultySections) {
  auto with = [](const std::string& from, const std::string& to) { return Replace(kFull, from, to); };
  const std::string reason =
      "defaults\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block\n";
  // Code 10 goes with values that cannot be read, such as a letter line with a leading blank or an
  // entry cut short; code 17 goes with an overlong write code and a missing notify content.
  struct Case {
    const char* what;
    std::string text;
    int code;
    std::string message;
  } cases[] = {
      {"no section", "[model_time]\n1\n", 0, ""},
      {"mode 0 ends the section", "[ExternalCoupling]\n0\nnothing of this is read\n", 0, ""},
      {"letter line starting with a blank", with("D daily", " D daily"), 10,
       "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external gw table "
       "grid " +
           reason},
      {"fill code not a number", with("inflow -1", "inflow x"), 10,
       "-----------------error------------\nerror reading external (read) grid name/entity/fill code/rename code " +
           reason},
      {"stat entry cut short", with("rech.stat recharge 2001\nnotify.txt\nready\n", "rech.stat"), 10,
       "error reading external (write) Statfile name/entity/writecode" + reason},
      {"write code longer than 49", with("recharge 1001", "recharge " + std::string(50, '1')), 17,
       "is longer than 49 characters"},
      {"section ends before the notify content", with("ready\n", ""), 17,
       "semaphore Content for informing the external model "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = ReadCoupling(c.text);
    EXPECT_EQ(o.code, c.code) << o.console;
    // A missing section and an explicit mode 0 give the same result.
    if (c.code == 0) {
      EXPECT_EQ(o.settings.coupling_mode, 0);
    }
    EXPECT_NE(o.console.find(c.message), std::string::npos) << o.console;
  }
}

TEST(CouplingSettings, RunsWithModeZeroAndStopsOnAWrongLetter) {
  ScratchDir dir;
  WriteText(dir / "off.ctl", MinimalSections() + "[ExternalCoupling]\n0\n");
  RunResult off = RunQuilm(dir.path().string(), {"off.ctl"});
  EXPECT_EQ(off.exit_code, 0) << off.output;

  // The X stands where the grid mode letter belongs; the lines around it are well formed, so the
  // letter alone causes the stop.
  WriteText(dir / "bad.ctl", MinimalSections() + "[ExternalCoupling]\n1\nsema.txt\n100\nX\n60\n0\n0\n0\nn.txt\nok\n");
  RunResult bad = RunQuilm(dir.path().string(), {"bad.ctl"});
  EXPECT_EQ(bad.exit_code, 10);
  // The step's name comes directly before the error, which shows that the earlier steps of the
  // full set-up had passed.
  EXPECT_NE(bad.output.find("GetCouplingParameters...\n-----------------error------------\nerror reading Coupling "
                            "Mode (I, H, D, M or Y) for external gw table grid defaults\npossible reason: "
                            "parameter missing or a linefeed \nbefore the end of the parameter block\n"),
            std::string::npos)
      << bad.output;
  EXPECT_NE(bad.output.find("Program aborted with exit code 10"), std::string::npos);
}
