// The storage-content file's values read back to the bit, its non-finite values are
// refused, and a state is put in place only as a whole.
#include <gtest/gtest.h>

#include <cmath>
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
  const double values[] = {6.4228533959362051e-323, std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min() / 3,
                           0.0, -0.0, big, -big, std::numeric_limits<double>::min(), 1.0 / 3};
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
    const double got = r.Number("a value");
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

}  // namespace
