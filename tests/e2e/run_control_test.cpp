/*
 * Starts the simulation binary on small control files in scratch folders and checks three things a
 * caller sees: the exit code, the console text and the files left behind. The tests take the
 * control text from MinimalSections() or BasinControl(), often damage one section with Replace(),
 * write it and hand its name to RunQuilm(). A test has its own ScratchDir but may run the binary
 * several times in it, so files of an earlier run are still there unless the test removes them,
 * and the order of steps matters.
 */
#include <gtest/gtest.h>

#include <regex>

#include "meteo_basin.h"
#include "test_support.h"

using namespace testing_support;

TEST(RunControl, MinimalBasinRunsToTheEnd) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", MinimalSections());
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "end of simulation reached successfully!\n"));
  EXPECT_TRUE(Has(r.output, "now removing modules...o.k.\n\nthe end.\nexitcode 0\no.k.\n\nthe end.\n"));
  // The run's copy of the control file is its own; at its end it stands under the name
  // the outputs give it, and no other copy is left.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(Has(e.path().filename().string(), ".$$$") && e.path().filename() != "run.ctl_0.$$$") << e.path();
  EXPECT_TRUE(fs::is_regular_file(dir / "run.ctl_0.$$$"));
}

// The statistics header names the copy of the control file as the run read it (its
// symbols replaced): at the end of every run the copy stands under that name, the last
// run's copy in place of an earlier one, beside no copy of the run's own. A folder under
// the name is told, and the run goes on.
TEST(RunControl, TheControlFileAsReadStandsUnderTheNameTheOutputsGive) {
  ScratchDir dir;
  WriteText(dir / "stations.txt",
            meteo_basin::StationFile({{500, 0, 0}, {600, 300, 0}, {700, 0, 250}},
                                     "2004 1 1 24 1 2 3\n2004 1 2 24 2 3 4\n2004 1 3 24 3 4 5\n"));
  meteo_basin::Interpolator ip;
  // The statistics entry holds a symbol instead of a file name. The $set line put before the
  // control text in each pass of the loop gives it its value, so the copy can only show the real
  // name if it was written after the symbols were replaced.
  ip.statistics = "$stat 2001";
  const std::string control = meteo_basin::BasinControl(dir, {ip});
  const std::string copy = dir / "run.ctl_0.$$$";
  // Both passes use the same folder and the same control file name, but another value of $stat. In
  // the second pass the copy must contain "again.stat 2001", which a copy left over from the first
  // pass would not.
  for (const char* stat : {"temp.stat", "again.stat"}) {
    WriteText(dir / "run.ctl", "$set $stat = " + std::string(stat) + "\n" + control);
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    // An ASSERT leaves the test here, since the checks below read files that only a completed run
    // leaves.
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Has(ReadText(dir / stat), "control file run.ctl_0.$$$,")) << ReadText(dir / stat);
    ASSERT_TRUE(fs::is_regular_file(copy)) << stat;
    EXPECT_TRUE(Has(ReadText(copy), "\n" + std::string(stat) + " 2001\n")) << stat;
    // The short pattern covers both $set and $stat, so neither the definition nor a use of the
    // symbol may remain in the copy.
    EXPECT_FALSE(Has(ReadText(copy), "$s")) << stat;
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(Has(e.path().filename().string(), ".$$$") && e.path().string() != copy) << e.path();
  }
  // The regular file has to go first, as a folder cannot be created under a name that is taken.
  // The run then meets a folder where its copy should stand, with run.ctl still as the second pass
  // wrote it.
  fs::remove(copy);
  fs::create_directory(copy);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "cannot be put in place as run.ctl_0.$$$")) << r.output;
  EXPECT_TRUE(fs::is_directory(copy));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(Has(e.path().filename().string(), ".$$$") && e.path().string() != copy) << e.path();
}

TEST(RunControl, CommandLine) {
  ScratchDir dir;
  RunResult none = RunQuilm(dir.path().string(), {});
  EXPECT_EQ(none.exit_code, 2);
  // The usage names both options; asked for with -h or --help it is all the program does.
  const std::string usage =
      "usage: quilmrun <1.cntrl-file> [<2.cntrl-file> ... [n.cntrl-file]]\n"
      "options (anywhere among the control files):\n"
      "  -diaglevel:LEVEL  the highest level the diagnostics file receives: FATAL, ERROR, WARNING, INFO\n";
  EXPECT_TRUE(Has(none.output, "\n" + usage)) << none.output;
  EXPECT_TRUE(Has(none.output, "\n  -diagfile:FILE    the diagnostics file"));
  EXPECT_TRUE(Has(none.output,
                  "the exit code is that of the last run\n\n"
                  "exceptions in ModellApplication::init() caught!\n"
                  "Execption 2 caught at top level!\nProgram aborted with exit code 2\n"))
      << none.output;
  // The call without arguments may have left a diagnostics file. Removing it lets the check after
  // the loop show that the help calls create none; fs::remove accepts a file that does not exist.
  fs::remove(dir / "Quilm_Diag.xml");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--help"}, {"-diaglevel:INFO", "missing.ctl", "--help"}}) {
    RunResult help = RunQuilm(dir.path().string(), args);
    EXPECT_EQ(help.exit_code, 0) << args.back();
    // The output must begin with the usage, not just contain it as after the call without
    // arguments. An output shorter than the usage compares unequal and fails the check without an
    // exception.
    EXPECT_EQ(help.output.compare(0, usage.size(), usage), 0) << help.output;
    EXPECT_TRUE(Has(help.output, "\n  -diagfile:FILE")) << help.output;
    EXPECT_FALSE(Has(help.output, "error opening")) << help.output;
  }
  EXPECT_FALSE(fs::exists(dir / "Quilm_Diag.xml"));

  // An option without a control file ends with code 0, while an entirely empty command line ends
  // with 2.
  RunResult options = RunQuilm(dir.path().string(), {"-diaglevel:INFO"});
  EXPECT_EQ(options.exit_code, 0);
  EXPECT_TRUE(Has(options.output, "exitcode 0\no.k.\n\nthe end.\n"));

  RunResult missing = RunQuilm(dir.path().string(), {"nothing.ctl"});
  EXPECT_EQ(missing.exit_code, 28);
  EXPECT_TRUE(Has(missing.output, "error opening nothing.ctl\n"));

  // A later option replaces an earlier one, which then names a control file.
  RunResult twice = RunQuilm(dir.path().string(), {"-diaglevel:INFO", "-diaglevel:ERROR"});
  EXPECT_EQ(twice.exit_code, 28);
  EXPECT_TRUE(Has(twice.output, "error opening -diaglevel:INFO\n"));
}

TEST(RunControl, ControlFileErrors) {
  ScratchDir dir;
  // With the header renamed, the search for the section runs to the end of the file, hence the
  // (EOF) in the message.
  WriteText(dir / "nosec.ctl", Replace(MinimalSections(), "[radiation_correction]", "[radiation]"));
  RunResult r = RunQuilm(dir.path().string(), {"nosec.ctl"});
  EXPECT_EQ(r.exit_code, 17);
  EXPECT_TRUE(Has(r.output, "error in control file, [radiation_correction]; (EOF)not found!\n")) << r.output;

  WriteText(dir / "bad.ctl", Replace(MinimalSections(), "[snow_model]\n0\n", "[snow_model]\noff\n"));
  r = RunQuilm(dir.path().string(), {"bad.ctl"});
  EXPECT_EQ(r.exit_code, 17);
  EXPECT_TRUE(Has(r.output,
                  "--> In .\n  Next line in Quilm control file: \noff\n"
                  "error in control file, flow control parameter for [snow_model]; snow_modelnot found!\n"))
      << r.output;

  WriteText(dir / "sym.ctl", "$undefined\n" + MinimalSections());
  EXPECT_EQ(RunQuilm(dir.path().string(), {"sym.ctl"}).exit_code, 17);

  // A module whose time step is shorter than min_to_int_end, though switched off.
  WriteText(dir / "shift.ctl",
            Replace(Replace(MinimalSections(), "[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n1\n0\n0\n1440\n"),
                    "[snow_model]\n0\n1440\n", "[snow_model]\n0\n60\n"));
  // The inner Replace raises the last value of [output_interval] from 0 to 1440, the outer one
  // lowers the step of the snow model from 1440 to 60. As 60 is less than 1440 the run stops with
  // 63, even though the module's switch is still 0.
  r = RunQuilm(dir.path().string(), {"shift.ctl"});
  EXPECT_EQ(r.exit_code, 63);
  EXPECT_TRUE(Has(r.output, "the time step 60 minutes as given in the section for the module snow_model"));
}

TEST(RunControl, SeveralControlFilesRunInTurn) {
  ScratchDir dir;
  WriteText(dir / "a.ctl", MinimalSections());
  WriteText(dir / "b.ctl", MinimalSections());
  RunResult r = RunQuilm(dir.path().string(), {"a.ctl", "b.ctl"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Has(r.output, "compiling symbols in control file a.ctl"));
  EXPECT_TRUE(Has(r.output, "compiling symbols in control file b.ctl"));
  // The first failure ends the program: the second file is not started.
  r = RunQuilm(dir.path().string(), {"missing.ctl", "a.ctl"});
  EXPECT_EQ(r.exit_code, 28);
  // The name missing.ctl does not itself contain "a.ctl", so a match could only come from the
  // second file.
  EXPECT_FALSE(Has(r.output, "a.ctl"));
}

TEST(RunControl, DiagnosticsFile) {
  ScratchDir dir;
  // The bad value consists of characters that XML reserves, so the expected text below also pins
  // their escaping: <a&b> becomes &lt;a&amp;b&gt;, and the quotes around it &quot;.
  WriteText(dir / "bad.ctl", Replace(MinimalSections(), "[snow_model]\n0\n", "[snow_model]\n<a&b>\n"));
  RunResult r = RunQuilm(dir.path().string(), {"-diaglevel:warning", "-diagfile:diag.xml", "bad.ctl"});
  EXPECT_EQ(r.exit_code, 17);
  // The start and finish lines carry clock times. Each is reduced to T so that the whole file can
  // be compared exactly.
  std::string xml =
      std::regex_replace(ReadText(dir / "diag.xml"), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"), "T");
  EXPECT_EQ(xml,
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.org/fews/PI\" \n"
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
            "xsi:schemaLocation=\"http://www.wldelft.org/fews/PI "
            "http://fews.wldelft.org/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
            "\t<line level=\"3\" description= \"Quilm start at T\"/>\n"
            "\t<line level=\"0\" description= \"error in control file, flow control parameter for [snow_model]; "
            "snow_modelnot found!;  line 72 of bad.ctl: &quot;&lt;a&amp;b&gt;&quot;\"/>\n"
            "\t<line level=\"0\" description= \"exceptions in ModellApplication::init() caught!\"/>\n"
            "\t<line level=\"0\" description= \"Execption 17 caught at top level!\"/>\n"
            "\t<line level=\"0\" description= \"Program aborted with exit code 17\"/>\n"
            "\t<line level=\"3\" description= \"Quilm finished at T\"/>\n"
            "</Diag>\n");

  // An empty file name means the default file; an unusable one ends with 320, seen as 118.
  r = RunQuilm(dir.path().string(), {"-diagfile:"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Has(r.output, "Warning"));
  EXPECT_TRUE(fs::exists(dir / "Quilm_Diag.xml"));
  fs::remove(dir / "Quilm_Diag.xml");
  // A folder under the default name makes the fallback fail too. The message checked last names
  // Quilm_Diag.xml and not the path given, which shows that the default was tried after it.
  fs::create_directory(dir / "Quilm_Diag.xml");
  r = RunQuilm(dir.path().string(), {"-diagfile:no/such/dir/d.xml"});
  // An exit status keeps only eight bits, so 320 passed on unchanged would arrive as 320 - 256 =
  // 64. The program reports 118 instead and prints both numbers.
  EXPECT_EQ(r.exit_code, 118);
  EXPECT_TRUE(Has(r.output, "Program aborted with exit code 320 (exit status 118)"));
  EXPECT_TRUE(Has(r.output, "Error opening diagnostics output file Quilm_Diag.xml"));
}
