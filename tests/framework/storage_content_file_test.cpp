// The storage-content file's values read back to the bit, its non-finite values are
// refused, and a state is put in place only as a whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "framework/storage_content_file.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Every finite double the writer can produce, subnormals and signed zeros included.
TEST(StorageContentFile, EveryFiniteValueReadsBackToTheBit) {
  ScratchDir dir("quilm_storagefile");
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  const double big = std::numeric_limits<double>::max();
  const double values[] = {6.4228533959362051e-323,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min() / 3,
                           0.0,
                           -0.0,
                           big,
                           -big,
                           std::numeric_limits<double>::min(),
                           1.0 / 3};
  const std::string path = dir / "state.txt";
  StateFiles::BeginRun();
  StorageContentFile::BeginTeardown();
  {
    StorageSectionWriter w(path);
    w.Text("[soil_model]\n");
    for (double v : values) w.Value(v);
    w.Text("(values)\n\n");
    ASSERT_TRUE(w.Close());
  }
  // Nothing is in place before the state is committed.
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(StateFiles::Commit(log));
  EXPECT_FALSE(std::filesystem::exists(path + StateFiles::kSuffix));
  StorageSectionReader r(log, path, "soil_model");
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.FindSection());
  for (double v : values) {
    // Beyond the bound of a state value as well, when the reader allows it.
    const double got = r.Number("a value", std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0) << v << " read as " << got;
  }
}

// "nan", "inf" and a number beyond the largest double stop the warm start (code 71).
TEST(StorageContentFile, NonFiniteValuesAreRefused) {
  ScratchDir dir("quilm_storagefile");
  for (const char* text : {"nan", "-nan", "inf", "-Infinity", "1e309", "-2e400"}) {
    std::ostringstream console;
    DiagnosticLog log{dir / "diag.xml", 4, console};
    WriteText(dir / "state.txt", std::string("[soil_model]\n1 ") + text + " (QD[1])\n");
    StorageSectionReader r(log, dir / "state.txt", "soil_model");
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.FindSection());
    EXPECT_EQ(r.Number("a count"), 1);
    EXPECT_EQ(CodeOf([&] { r.Number("QD"); }), 71) << text;
    EXPECT_TRUE(Has(console.str(), "no finite number for QD in the section [soil_model] at line 2")) << text << "\n"
                                                                                                     << console.str();
  }
}

// The content of a store is 0 at the least: a negative one stops the warm start (code
// 71) naming its line and column; zero, -0 and a subnormal are read.
TEST(StorageContentFile, NegativeStoreContentsAreRefused) {
  ScratchDir dir("quilm_storagefile");
  const struct {
    const char* text;
    const char* refusal;  // empty: read
  } cases[] = {{"0", ""},
               {"-0", ""},
               {"4.9e-324", ""},
               {"-9.99e11",
                "the value -9.99e+11 for a storage element in the section [routing_model] at line 2, "
                "column 6 is negative"},
               {"-4.9e-324", "at line 2, column 6 is negative"}};
  for (const auto& c : cases) {
    std::ostringstream console;
    DiagnosticLog log{dir / "diag.xml", 4, console};
    WriteText(dir / "state.txt", std::string("[routing_model]\n1  2 ") + c.text + " (storage)\n");
    StorageSectionReader r(log, dir / "state.txt", "routing_model");
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.FindSection());
    EXPECT_EQ(r.Integer("a count"), 1);
    EXPECT_EQ(r.Amount("a first element"), 2);
    if (*c.refusal == '\0') {
      EXPECT_EQ(r.Amount("a storage element"), std::strtod(c.text, nullptr)) << c.text;
      continue;
    }
    EXPECT_EQ(CodeOf([&] { r.Amount("a storage element"); }), 71) << c.text;
    EXPECT_TRUE(Has(console.str(), c.refusal)) << c.text << "\n" << console.str();
  }
}

// A finite value beyond the bound of its kind (1e12, volumes 1e15) stops the warm start
// (code 71) naming the value; the bound itself is read.
TEST(StorageContentFile, ValuesBeyondTheirBoundAreRefused) {
  ScratchDir dir("quilm_storagefile");
  const double volume = StorageSectionReader::kLargestVolume;
  const struct {
    const char* text;
    bool is_volume;
    const char* refusal;  // empty: read
  } cases[] = {{"1e12", false, ""},
               {"-1e12", false, ""},
               {"2e12", false, "the value 2e+12 for QD in the section [soil_model] at line 2 is beyond 1e+12"},
               {"-1e308", false, "the value -1e+308 for QD in the section [soil_model] at line 2 is beyond 1e+12"},
               {"1e15", true, ""},
               {"3e15", true, "the value 3e+15 for QD in the section [soil_model] at line 2 is beyond 1e+15"},
               {"1e300", true, "the value 1e+300 for QD in the section [soil_model] at line 2 is beyond 1e+15"}};
  for (const auto& c : cases) {
    std::ostringstream console;
    DiagnosticLog log{dir / "diag.xml", 4, console};
    WriteText(dir / "state.txt", std::string("[soil_model]\n1 ") + c.text + " (QD[1])\n");
    StorageSectionReader r(log, dir / "state.txt", "soil_model");
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.FindSection());
    EXPECT_EQ(r.Integer("a count"), 1);
    const auto read = [&] { return c.is_volume ? r.Number("QD", volume) : r.Number("QD"); };
    if (*c.refusal == '\0') {
      EXPECT_EQ(read(), std::strtod(c.text, nullptr)) << c.text;
      continue;
    }
    EXPECT_EQ(CodeOf([&] { read(); }), 71) << c.text;
    EXPECT_TRUE(Has(console.str(), c.refusal)) << c.text << "\n" << console.str();
  }
}

// A failed write keeps the earlier state: the staged files are removed, none is renamed.
TEST(StorageContentFile, AFailedStateKeepsTheEarlierOne) {
  ScratchDir dir("quilm_storagefile");
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  WriteText(dir / "state.txt", "old\n");
  WriteText(dir / "grid.asc", "old grid\n");
  StateFiles::BeginRun();
  StorageContentFile::BeginTeardown();
  WriteText(StateFiles::Stage(dir / "grid.asc"), "new grid\n");
  {
    StorageSectionWriter w(dir / "state.txt");
    w.Text("[soil_model]\n");
    ASSERT_TRUE(w.Close());
  }
  StorageSectionWriter failing(dir / "no_such_folder/state.txt");
  EXPECT_FALSE(failing.Close());
  EXPECT_FALSE(StateFiles::Commit(log));
  EXPECT_EQ(ReadText(dir / "state.txt"), "old\n");
  EXPECT_EQ(ReadText(dir / "grid.asc"), "old grid\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "grid.asc.partial"));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.txt.partial"));
  EXPECT_TRUE(Has(console.str(), "the state files of the earlier run are kept")) << console.str();
}

// A commit record that cannot be trusted, or one whose file is gone with its staged copy,
// stops the start (code 76) and is kept; an intact record is completed: what is still
// staged is renamed, what was renamed before stays, and the record goes. Without a
// record, stray staged files are removed and the state beside them stays.
TEST(StorageContentFile, TheStartSettlesWhatAnEarlierCommitLeft) {
  struct Case {
    const char* what;
    std::string record;
    int code;
    const char* message;
  } const cases[] = {
      {"torn record", "quilmrun state commit\n2\ngrid.asc\n", 76, "cannot be read"},
      {"count that does not match", "quilmrun state commit\n3\ngrid.asc\nstate.txt\nend\n", 76, "cannot be read"},
      {"file and staged copy gone", "quilmrun state commit\n2\ngrid.asc\ngone.asc\nend\n", 76, "the state file "},
      {"intact record", "quilmrun state commit\n2\ngrid.asc\nstate.txt\nend\n", 0, "completed the state commit"},
      {"no record", "", 0, "removed "},
  };
  for (const Case& c : cases) {
    ScratchDir dir("quilm_storagefile");
    std::ostringstream console;
    DiagnosticLog log{dir / "diag.xml", 4, console};
    const std::string folder = dir.path().string() + "/";
    WriteText(dir / "grid.asc", "new grid\n");  // renamed before the earlier run stopped
    WriteText(dir / "state.txt", "old\n");
    WriteText(dir / "state.txt.partial", "new\n");
    if (!c.record.empty()) WriteText(dir / StateFiles::kRecordName, c.record);
    EXPECT_EQ(CodeOf([&] { StateFiles::OpenFolders(log, folder, folder); }), c.code) << c.what;
    StateFiles::CloseFolders();
    EXPECT_TRUE(Has(console.str(), c.message)) << c.what << "\n" << console.str();
    EXPECT_EQ(std::filesystem::exists(dir / StateFiles::kRecordName), c.code != 0) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / StateFiles::kLockName)) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(ReadText(dir / "state.txt.partial"), "new\n") << c.what;
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "state.txt.partial")) << c.what;
    EXPECT_EQ(ReadText(dir / "state.txt"), c.record.empty() ? "old\n" : "new\n") << c.what;
    EXPECT_EQ(ReadText(dir / "grid.asc"), "new grid\n") << c.what;
  }
}

// A record names the files of its own folder only: one that names anything else
// (an absolute path, a way out of the folder, a link out of it or back into it, a file
// staged as a link, the program's own files) is refused naming the entry, and nothing of
// it is done, here or where the entry points.
// A directory under the record's name is no half commit, and is not told as one.
TEST(StorageContentFile, ARecordReachesOnlyItsOwnFolder) {
  ScratchDir outside("quilm_storagefile");
  WriteText(outside / "x.asc", "outside\n");
  WriteText(outside / "x.asc.partial", "staged outside\n");
  const std::string out = outside.path().string();
  const std::string entries[] = {out + "/x.asc",
                                 "../" + outside.path().filename().string() + "/x.asc",
                                 "link/x.asc",
                                 "here/sub/x.asc",
                                 "staged_link.asc",
                                 "sub/../state.txt",
                                 "./state.txt",
                                 ".",
                                 "..",
                                 ".quilmrun.lock",
                                 ".quilmrun_state_commit",
                                 ""};
  for (const std::string& entry : entries) {
    ScratchDir dir("quilm_storagefile");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory_symlink(outside.path(), dir / "link");
    WriteText(dir / "sub/x.asc", "old\n");
    WriteText(dir / "sub/x.asc.partial", "new\n");
    std::filesystem::create_directory_symlink(".", dir / "here");
    std::filesystem::create_symlink(outside / "x.asc", dir / "staged_link.asc.partial");
    WriteText(dir / "state.txt", "old\n");
    WriteText(dir / "state.txt.partial", "new\n");
    WriteText(dir / StateFiles::kRecordName, "quilmrun state commit\n2\nstate.txt\n" + entry + "\nend\n");
    std::ostringstream console;
    DiagnosticLog log{dir / "diag.xml", 4, console};
    const std::string folder = dir.path().string() + "/";
    EXPECT_EQ(CodeOf([&] { StateFiles::OpenFolders(log, folder, folder); }), 76) << entry;
    StateFiles::CloseFolders();
    EXPECT_TRUE(Has(console.str(), "names the entry \"" + entry + "\"")) << entry << "\n" << console.str();
    EXPECT_EQ(ReadText(dir / "state.txt"), "old\n") << entry;
    EXPECT_EQ(ReadText(dir / "sub/x.asc"), "old\n") << entry;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "staged_link.asc.partial")) << entry;
    EXPECT_TRUE(std::filesystem::exists(dir / StateFiles::kRecordName)) << entry;
    EXPECT_EQ(ReadText(outside / "x.asc"), "outside\n") << entry;
    EXPECT_EQ(ReadText(outside / "x.asc.partial"), "staged outside\n") << entry;
  }
  ScratchDir dir("quilm_storagefile");
  std::filesystem::create_directory(dir / StateFiles::kRecordName);
  WriteText(dir / "state.txt", "old\n");
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  const std::string folder = dir.path().string() + "/";
  EXPECT_EQ(CodeOf([&] { StateFiles::OpenFolders(log, folder, folder); }), 76);
  StateFiles::CloseFolders();
  EXPECT_TRUE(Has(console.str(),
                  "is a directory, not a commit record of this program: no state commit was left "
                  "unfinished"))
      << console.str();
  EXPECT_FALSE(Has(console.str(), "may be a mix of two runs")) << console.str();
  EXPECT_EQ(ReadText(dir / "state.txt"), "old\n");
}

// A state file outside the output folder is staged beside its final name and renamed
// into place by itself, outside the transaction, and said so (a discarded run leaves it
// as it was); the record names the files of the folder by their plain names, with the
// end date of the state beside them.
TEST(StorageContentFile, TheRecordNamesPlainNamesOfItsFolder) {
  ScratchDir dir("quilm_storagefile");
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directory(dir / "elsewhere");
  std::ostringstream console;
  DiagnosticLog log{dir / "diag.xml", 4, console};
  const std::string out = dir.path().string() + "/out/";
  const std::string far = dir / "elsewhere/far.asc";
  WriteText(far, "old\n");
  for (bool discarded : {true, false}) {
    StateFiles::BeginRun();
    StateFiles::OpenFolders(log, out, out);
    StorageContentFile::BeginTeardown();
    WriteText(StateFiles::Stage(out + "grid.asc"), "grid\n");
    ASSERT_EQ(StateFiles::Stage(far), far + StateFiles::kSuffix);
    WriteText(far + StateFiles::kSuffix, "far\n");
    EXPECT_EQ(ReadText(far), "old\n");
    StateFiles::NoteStep(StepDate{24, 30, 1, 2004});
    StateFiles::NoteStep(StepDate{24, 31, 1, 2004});
    if (discarded)
      StateFiles::Discard();
    else
      ASSERT_TRUE(StateFiles::Commit(log));
    StateFiles::CloseFolders();
    EXPECT_EQ(ReadText(far), discarded ? "old\n" : "far\n");
    EXPECT_FALSE(std::filesystem::exists(far + StateFiles::kSuffix));
  }
  EXPECT_EQ(ReadText(out + "grid.asc"), "grid\n");
  EXPECT_EQ(ReadText(out + StateFiles::kEndName),
            "quilmrun state end\nlast step 2004 1 31 24 (year month day hour)\nstep 1440 minutes\n");
  EXPECT_TRUE(Has(console.str(), "elsewhere/far.asc lies outside the state folder")) << console.str();
  EXPECT_FALSE(std::filesystem::exists(out + StateFiles::kRecordName));
}

}  // namespace
