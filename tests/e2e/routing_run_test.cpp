// Runs of the binary with the routing model switched on.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace testing_support;

namespace {

std::string WithRouting(const std::string& after_offset) {
  return Replace(MinimalSections(), "[routing_model]\n0\n1440\n\n",
                 "[routing_model]\n1\n1440\n1 1000 10 1\nqstat.txt 2001\nobs.txt\n0\n0\n" + after_offset);
}

// Without the soil model there is no runoff to route; the routing descriptions are read
// (and checked against the soil model's subbasins, of which there are none) first.
TEST(RoutingRun, SetUpFailuresOfTheBinary) {
  struct Case {
    std::string control;
    int exit_code;
    const char* message;
  } cases[] = {
      {WithRouting("\n"), 43, "No valid discharges for discharge routing!"},
      {WithRouting("TG 1 (AE=1, AF=1)\n\n"), 41, "there is no subbasin with code 1"},
      {Replace(MinimalSections(), "[routing_model]\n0\n1440\n\n", "[routing_model]\n1\n1440\n1 1000 10 1\n"), 17,
       "name of the Qstatfiles for "},
      {MinimalSections(), 0, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteText(dir / "run.ctl", c.control);
    const RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << r.output;
  }
}

}  // namespace
