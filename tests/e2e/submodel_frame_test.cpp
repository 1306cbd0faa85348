#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

// A module interval shorter than the shift of the data stamps stops the run with 63,
// also for a switched-off module; a shift of exactly one daily interval passes.
TEST(SubModelFrame, IntervalShorterThanStampShiftStopsWith63) {
  const std::string shifted =
      Replace(MinimalSections(), "[output_interval]\n1\n0\n0\n0\n", "[output_interval]\n1\n0\n0\n1440\n");
  struct Case {
    std::string control;
    int exit_code;
  } cases[] = {
      {Replace(shifted, "[radiation_correction]\n0\n1440\n", "[radiation_correction]\n0\n60\n"), 63},
      {shifted, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteText(dir / "run.ctl", c.control);
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    if (c.exit_code == 63) {
      EXPECT_NE(r.output.find("the time step 60 minutes as given in the section for the module radiation_correction"),
                std::string::npos)
          << r.output;
    }
  }
}

}  // namespace
