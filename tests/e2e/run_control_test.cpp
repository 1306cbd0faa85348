#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

TEST(RunControl, MinimalBasinRunsToTheEnd) {
  ScratchDir dir;
  WriteText(dir / "run.ctl", MinimalSections());
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("exitcode 0\n"), std::string::npos);
}
