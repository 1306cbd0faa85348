#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "test_support.h"

using namespace testing_support;

namespace {

// A standard grid with write code 8 is written as "<output name>.filled" as soon as the
// set-up registers it: a binary float grid (the default format) whose header carries
// the statistics of the 2 x 2 elevation values 500, 510, 520, 530.
TEST(OutputEngineRun, FilledGridIsWrittenAtRegistration) {
  ScratchDir dir;
  const std::string data = QUILM_TEST_DATA;
  std::string control = MinimalSections();
  const std::string from = "[standard_grids]\n1\n";
  const std::size_t at = control.find(from);
  ASSERT_NE(at, std::string::npos);
  control.replace(at, from.size(),
                  "[standard_grids]\n2\n" + data + "/minimal_dem.asc depth fillcode=0 writecode=8 outname=depth.asc\n");
  WriteText(dir / "run.ctl", control);
  const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const std::string bytes = ReadText(dir / "depth.asc.filled");
  ASSERT_EQ(bytes.size(), 48u + 4u * 4);
  float v[16];
  std::memcpy(v, bytes.data(), sizeof v);
  const float expected[] = {2, 2, 0, 0, 100, -9999, 4, 500, 530, 2060, 515};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(v[k], expected[k]) << "header value " << k + 1;
  EXPECT_NEAR(v[11], std::sqrt(500.0 / 3), 1e-4);  // (sum of squares - sum^2 / 4) / 3
  const float cells[] = {500, 510, 520, 530};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(v[12 + k], cells[k]);
}

}  // namespace
