// A grid that cannot be written in the time loop (/dev/full, a full disk) stops the run in
// the step that wrote it, with the writer's message and code, as a grid written in its
// turn does: whether it is the first grid of the step, whose failure is met while the
// step goes on, or the last, met when the step ends. The grids written before it in the
// step hold what a sound run writes; those after it, and every later step, are not made.
#include <gtest/gtest.h>

#include "full_chain.h"

using namespace testing_support;

namespace {

// Two days of the example's week, every hour; the grids named write at day ends.
std::string TwoDays(const std::string& week) {
  std::string c =
      Replace(week, "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n", "[model_time]\n1\n1\n4\n2004\n24\n2\n4\n2004\n");
  c = Replace(c, "\ntemperature\n3 ", "\nTEMPERATURE\n5 ");
  c = Replace(c, "\nprecipitation\n10 ", "\nPRECIPITATION\n5 ");
  c = Replace(c, "\netp\n10\n", "\netp\n5\n");
  c = Replace(c, "\nevar\n10\n", "\nEVAR\n5\n");
  return c;
}

std::string Named(std::string control, const std::string& name, const std::string& as, const char* code) {
  return Replace(control, "\n" + name + "\n5", "\n" + as + "\n" + code);
}

RunResult RunCase(const ScratchDir& dir, const std::string& control) {
  WriteText(dir / "case.ctl", control);
  const ThreadCountOfRuns threads("4");
  return RunQuilm(dir.path().string(), {"case.ctl"});
}

TEST(GridWriteFailure, StopsTheStepThatWroteIt) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir("quilm_gridfail");
  full_chain::CopyInputs(dir.path());
  const std::string week = TwoDays(ReadText(dir / "week.ctl"));
  struct Case {
    const char* what;
    std::string control;
    std::vector<std::string> kept;     // written before the failing grid: as in the sound run
    std::vector<std::string> missing;  // after it, or later
  } const cases[] = {
      {"the first grid of the step",
       Named(week, "TEMPERATURE", "/dev/full", "4"),
       {},
       {"PRECIPITATION_20040401.024", "etp_20040401.024", "EVAR_20040401.024", "etp_20040402.024", "storage.txt"}},
      {"the last grid of the step",
       Named(week, "EVAR", "/dev/full", "4"),
       {"TEMPERATURE_20040401.024", "PRECIPITATION_20040401.024", "etp_20040401.024"},
       {"TEMPERATURE_20040402.024", "etp_20040402.024", "storage.txt"}},
      {"a binary grid",
       Replace(Named(week, "PRECIPITATION", "/dev/full", "4"), "WriteAsciiGrids = 1", "WriteAsciiGrids = 0"),
       {"TEMPERATURE_20040401.024"},
       {"etp_20040401.024", "EVAR_20040401.024", "TEMPERATURE_20040402.024"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(dir / "out_week")) fs::remove_all(e.path());
    const RunResult r = RunCase(dir, c.control);
    EXPECT_EQ(r.exit_code, 18) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    EXPECT_EQ(CountInMessages(r.output, "write error /dev/full ! (18)"), 1);
    const std::size_t at = r.output.find("write error /dev/full ! (18)");
    EXPECT_NE(r.output.find("Exception in Modellapplication::run() caught!", at), std::string::npos);
    EXPECT_NE(r.output.find("Program aborted with exit code 18", at), std::string::npos);
    const auto written = full_chain::Files(dir.path() / "out_week");
    for (const std::string& name : c.missing) EXPECT_EQ(written.count(name), 0u) << name;
    if (c.kept.empty()) continue;
    ScratchDir sound("quilm_gridfail_sound");
    full_chain::CopyInputs(sound.path());
    std::string control = c.control;
    for (std::size_t p; (p = control.find("/dev/full")) != std::string::npos;) control.replace(p, 9, "FAILED");
    ASSERT_EQ(RunCase(sound, control).exit_code, 0);
    const auto expected = full_chain::Files(sound.path() / "out_week");
    for (const std::string& name : c.kept) {
      ASSERT_EQ(expected.count(name), 1u) << name;
      ASSERT_EQ(written.count(name), 1u) << name;
      EXPECT_TRUE(written.at(name) == expected.at(name)) << name;
    }
  }
}

}  // namespace
