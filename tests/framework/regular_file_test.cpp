// Opening outputs: what stands under an output's name decides whether it is opened, at
// once and without waiting on a FIFO, and an input read before is never written through.
#include "framework/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "test_support.h"

using namespace testing_support;

namespace {

const OutputMode kEveryMode[] = {OutputMode::kTruncate, OutputMode::kAppend, OutputMode::kInPlace};

// Writes the text through the mode's file; false when it was not opened.
bool WriteThrough(const std::string& path, OutputMode mode, const std::string& text) {
  std::FILE* f = OpenOutputFile(path, mode);
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

TEST(OutputFiles, WhatIsNoFileIsRefusedAtOnce) {
  ForgetInputs();
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    const char* refusal;
  } const cases[] = {{"fifo", " (it is a FIFO, not a regular file)"},
                     {"folder", " (it is a directory, not a regular file)"}};
  for (const Case& c : cases)
    for (OutputMode mode : kEveryMode) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(OpenOutputDescriptor(dir / c.name, mode), -1) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      EXPECT_EQ(OutputRefusal(), c.refusal);
      EXPECT_FALSE(OutputRefusedAsInput());
    }
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);  // left as it was
  // A device that takes what is written, and a file made new, are opened.
  EXPECT_TRUE(WriteThrough("/dev/null", OutputMode::kTruncate, "x"));
  EXPECT_TRUE(WriteThrough(dir / "new", OutputMode::kTruncate, "abc"));
  EXPECT_TRUE(OutputRefusal().empty());
  EXPECT_TRUE(WriteThrough(dir / "new", OutputMode::kAppend, "de"));
  EXPECT_EQ(ReadText(dir / "new"), "abcde");
  EXPECT_TRUE(WriteThrough(dir / "new", OutputMode::kTruncate, "f"));
  EXPECT_EQ(ReadText(dir / "new"), "f");
}

TEST(OutputFiles, AnInputIsNeverWrittenThroughALink) {
  ForgetInputs();
  ScratchDir dir;
  WriteText(dir / "input.asc", "the input");
  std::FILE* in = OpenRegularFile(dir / "input.asc");
  ASSERT_NE(in, nullptr);
  std::fclose(in);
  fs::create_symlink(dir / "input.asc", dir / "symlink");
  fs::create_hard_link(dir / "input.asc", dir / "hardlink");
  fs::create_directory(dir / "sub");
  fs::create_symlink("../input.asc", dir.path() / "sub" / "relative");
  for (const char* name : {"symlink", "hardlink", "sub/relative"})
    for (OutputMode mode : kEveryMode) {
      EXPECT_FALSE(WriteThrough(dir / name, mode, "over")) << name;
      EXPECT_TRUE(OutputRefusedAsInput());
      EXPECT_TRUE(Has(OutputRefusal(), "same file as the input " + (dir / "input.asc"))) << OutputRefusal();
      EXPECT_EQ(InputSameAs(dir / name), dir / "input.asc");
    }
  EXPECT_EQ(ReadText(dir / "input.asc"), "the input");
  // The name it was read by is the file itself, written again on purpose (a state grid).
  EXPECT_TRUE(InputSameAs(dir / "input.asc").empty());
  EXPECT_TRUE(WriteThrough(dir / "input.asc", OutputMode::kTruncate, "new state"));
  EXPECT_EQ(ReadText(dir / "input.asc"), "new state");
  // A file linked to what is no input is written as before.
  WriteText(dir / "other", "other");
  fs::create_symlink(dir / "other", dir / "to_other");
  EXPECT_TRUE(WriteThrough(dir / "to_other", OutputMode::kTruncate, "written"));
  EXPECT_EQ(ReadText(dir / "other"), "written");
  // Forgotten inputs guard nothing.
  ForgetInputs();
  EXPECT_TRUE(InputSameAs(dir / "hardlink").empty());
}

// A temporary is made new: a leftover under its name, a link to an input or a FIFO,
// is removed and never written through.
TEST(OutputFiles, AFreshFileReplacesWhateverStandsUnderItsName) {
  ForgetInputs();
  ScratchDir dir;
  WriteText(dir / "input.asc", "the input");
  std::FILE* in = OpenRegularFile(dir / "input.asc");
  ASSERT_NE(in, nullptr);
  std::fclose(in);
  fs::create_symlink(dir / "input.asc", dir / "a.partial");
  fs::create_hard_link(dir / "input.asc", dir / "b.partial");
  ASSERT_EQ(mkfifo((dir / "c.partial").c_str(), 0666), 0);
  fs::create_symlink(dir / "nowhere", dir / "d.partial");
  WriteText(dir / "e.partial", "an older run's");
  for (const char* name : {"a.partial", "b.partial", "c.partial", "d.partial", "e.partial", "f.partial"}) {
    EXPECT_TRUE(WriteThrough(dir / name, OutputMode::kFresh, name)) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
    EXPECT_EQ(fs::hard_link_count(dir / name), 1u) << name;
    EXPECT_EQ(ReadText(dir / name), name);
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(ReadText(dir / "input.asc"), "the input");
  // A folder under the name is not removed.
  fs::create_directory(dir / "g.partial");
  EXPECT_EQ(OpenOutputDescriptor(dir / "g.partial", OutputMode::kFresh), -1);
  EXPECT_EQ(OutputRefusal(), " (it is a directory, not a regular file)");
}

}  // namespace
