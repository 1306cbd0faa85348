// Numbers the routing cannot route, through the binary: each stops the run with the code
// of the element or value it came from and names the value, where it would otherwise
// crash (a discharge that is no number looks its level up out of the table), release
// nothing for ever (a sub-step count beyond the integers) or write infinite or wrong
// numbers.
#include <gtest/gtest.h>

#include "network_basin.h"

using namespace network_basin;

namespace {

// The leading newline puts subbasin 2's description on a line of its own. This constant has to
// stand before kNumbersNetwork, because globals of one file are initialised in the order of their
// definition.
const std::string kNumbersUpstream = "\nTG 2 (AE=0.04, AF=1) OL 3" + Channel();
const std::string kNumbersNetwork = "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + kNumbersUpstream;
// The cases swap "V0 = 5000" and "dTmin = 86400" by text, so the spelling here has to match
// theirs. A dTmin of 86400 s equals the time step, the longest interval the expected message
// allows.
const std::string kReservoir = " SP 1 (file = res1.txt V0 = 5000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)";
const std::string kNumbersRule = "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n\n\n\n";

// The elements go in before the newline that opens subbasin 2's description, so they belong to the
// outlet, subbasin 1.
std::string NumbersOutlet1(const std::string& elements) {
  return "TG 1 (AE=0.06, AF=1) OL 2" + Channel() + elements + kNumbersUpstream;
}

TEST(RoutingNumbersRun, ValuesThatCannotBeRoutedAreRefused) {
  struct Case {
    const char* what;
    std::string network, rules;
    int code;
    const char* message;
    // The change also serves the flow control cases, which turn the 1 under [routing_model] into 3
    // or -1. An empty soil_from leaves the control file as it is.
    std::string soil_from = "", soil_to = "";  // a change of the control file (the soil model's section)
    bool lake = false;
    // Used only when lake is true. The first grid holds the lake numbers, the second the DEM. In
    // the case of the too deep lake, the DEM plus the third grid gives one level in both lake
    // cells, 100 + 3 = 103 and -20000 + 20103 = 103, which is 20103 m above the lowest DEM and so
    // beyond the 10000 m limit.
    LakeCells cells = {};
  } cases[] = {
      {"a constant inflow that is no number", NumbersOutlet1(" ZL 1 (mode = constant nan)" + Channel()), "", 42,
       "the constant inflow nan m3/s of inflow 1 must be a number of at most 1e+12 m3/s"},
      {"a soil state that is no number (it would reach routing as a NaN runoff)", kNumbersNetwork, "", 69,
       "the soil parameter SDini of subbasin 1 in run.ctl_", "0.5 0.5 SDini", "nan nan SDini"},
      {"a sub-step count beyond the integers", NumbersOutlet1(Replace(kReservoir, "dTmin = 86400", "dTmin = 1e-300")),
       kNumbersRule, 35,
       "the minimum release interval dTmin = 1e-300 s must be greater than 0, not longer than the time step of 86400 s "
       "and at least 1/1e+06 of it"},
      {"an initial volume that is no number", NumbersOutlet1(Replace(kReservoir, "V0 = 5000", "V0 = nan")),
       kNumbersRule, 35, "the initial volume V0 = nan m3 must be a number from 0 to 1e+15 m3"},
      {"a channel value beyond the doubles",
       "TG 1 (AE=0.06, AF=1) OL 2" + Replace(Channel(), "Bm=10", "Bm=1e999") + kNumbersUpstream, "", 84,
       "value 3 of the tributary 2 is inf: the channel values must be finite numbers"},
      {"a storage constant that keeps all the water",
       "TG 1 (AE=0.06, AF=1) OL 2" + Replace(Channel(), "kf=0.01", "kf=1e300") + kNumbersUpstream, "", 84,
       "the storage constant 1e+300 h of the tributary 2 is too large"},
      {"a lake cell whose number has no SP element",
       NumbersOutlet1(kReservoir),
       kNumbersRule,
       91,
       "the cell at row 1, col 2 of the grid lake_codes holds the lake number 2, which no SP element",
       "",
       "",
       true,
       {"1 2 0\n0 0 0\n", "100 100 700\n800 900 1000\n", "3 3 0\n0 0 0\n"}},
      {"a lake cell whose number is no number",
       NumbersOutlet1(kReservoir),
       kNumbersRule,
       91,
       "the cell at row 1, col 2 of the grid lake_codes holds the lake number nan, which no SP element",
       "",
       "",
       true,
       {"1 nan 0\n0 0 0\n", "100 100 700\n800 900 1000\n", "3 3 0\n0 0 0\n"}},
      {"a lake cell whose number is not whole",
       NumbersOutlet1(kReservoir),
       kNumbersRule,
       91,
       "the cell at row 2, col 1 of the grid lake_codes holds the lake number 1.5, which no SP element",
       "",
       "",
       true,
       {"1 1 0\n1.5 0 0\n", "100 100 700\n800 900 1000\n", "3 3 0\n0 0 0\n"}},
      {"a routing flow control parameter that means nothing", kNumbersNetwork, "", 17,
       "the flow control parameter 3 of [routing_model] must be 0 (off), 1 (on) or 2 (on with observed inflows)",
       "[routing_model]\n1\n", "[routing_model]\n3\n"},
      {"a negative routing flow control parameter", kNumbersNetwork, "", 17,
       "the flow control parameter -1 of [routing_model] must be 0 (off), 1 (on) or 2", "[routing_model]\n1\n",
       "[routing_model]\n-1\n"},
      {"a lake cell whose DEM is no number",
       NumbersOutlet1(kReservoir),
       kNumbersRule,
       213,
       "Value at row 1, col 2 is nan",
       "",
       "",
       true,
       {"1 1 0\n0 0 0\n", "100 nan 700\n800 900 1000\n"}},
      {"a lake deeper than any lake",
       NumbersOutlet1(kReservoir),
       kNumbersRule,
       213,
       "lies more than 10000 m above its lowest DEM",
       "",
       "",
       true,
       {"1 1 0\n0 0 0\n", "100 -20000 700\n800 900 1000\n", "3 20103 0\n0 0 0\n"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    std::string control = c.lake ? LakeBasin(dir, 2, c.network, c.rules, c.cells) : Basin(dir, 2, c.network, c.rules);
    // This works on the finished control text, since these values lie outside the network and
    // rules strings handed to Basin.
    if (!c.soil_from.empty()) control = Replace(control, c.soil_from, c.soil_to);
    RunResult r;
    Outlet(dir, control, &r);
    // An exit status keeps only eight bits. The largest code here, 213, still fits and comes
    // through unchanged.
    EXPECT_EQ(r.exit_code, c.code % 256) << c.what << "\n" << r.output;
    // Several cases share a code, such as 35 for both dTmin and V0, so only the message shows that
    // the intended check stopped the run.
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }
}

}  // namespace
