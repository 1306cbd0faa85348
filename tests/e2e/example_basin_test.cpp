// The example basin of the README runs to the end.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

TEST(ExampleBasin, RunsToTheEnd) {
  ScratchDir dir("quilm_example");
  const fs::path example = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";
  for (const auto& entry : fs::directory_iterator(example))
    if (entry.is_regular_file() && entry.path().extension() != ".$$$" && entry.path().extension() != ".xml")
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  fs::create_directory(dir.path() / "out");
  RunResult r = RunQuilm(dir.path().string(), {"basin.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("exitcode 0\n"), std::string::npos);
}
