// Every process component of the run built in the application's order (the
// interpolators and the tracer set-up aside), from one table: switched off (its
// section's flow control parameter 0) it takes no slot of the pool, and DeleteModule
// leaves the pool as it found it. The one grid registered also when off is the
// radiation correction's night temperature of steps above 720 minutes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "energy_snow/etpetr.h"
#include "energy_snow/expokorr.h"
#include "energy_snow/snowmod.h"
#include "framework/special_output.h"
#include "meteo/precicorrclass.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "soil/infilt.h"
#include "soil/interzep.h"
#include "submodel_harness.h"

using namespace testing_support;

namespace {

// The variable names of the pool's slots, in slot order ("" for a free slot).
std::vector<std::string> SlotNames(const GridPool& pool) {
  std::vector<std::string> names;
  for (int i = 1; i <= GridPool::kLastUsable; ++i) names.push_back(pool[i].variable_name);
  return names;
}

struct Component {
  const char* section;
  std::function<std::unique_ptr<modelobject>(SubModelHarness&)> make;
};

template <typename T>
Component Common(const char* section) {
  return {section, [section](SubModelHarness& h) -> std::unique_ptr<modelobject> {
            return std::make_unique<T>(h.log(), h.statistics(), StatisticsTable::kUsable, h.Params(section));
          }};
}

}  // namespace

TEST(Components, SwitchedOffTakesNoSlotAndDeleteLeavesThePool) {
  const Component components[] = {
      Common<RegionalSuperposition>("RegionalSuperposition"),
      {"precipitation_correction",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         return std::make_unique<precicorrclass>(h.log(), std::vector<meteointerpol*>(1, nullptr),
                                                 h.Params("precipitation_correction"));
       }},
      Common<expokorrklasse>("radiation_correction"),
      Common<verdunstungsmodellklasse>("evapotranspiration"),
      Common<schneemodellklasse>("snow_model"),
      Common<interzeptionsmodellklasse>("interception_model"),
      Common<infiltrationsmodellklasse>("infiltration_model"),
      Common<abflussmodellklasse>("routing_model"),
      Common<SpecialOutputClass>("special_output"),
  };
  for (const Component& c : components) {
    SCOPED_TRACE(c.section);
    // The infiltration model is built on the soil model: both sections are off.
    const std::string soil = std::string(c.section) == "infiltration_model" ? "[soil_model]\n0\n60\n\n" : "";
    SubModelHarness h(3, 4, soil + "[" + c.section + "]\n0\n60\n\n");
    const std::vector<std::string> before = SlotNames(h.pool);
    std::unique_ptr<modelobject> m;
    ASSERT_EQ(CodeOf([&] { m = c.make(h); }), 0) << h.Log();
    EXPECT_EQ(SlotNames(h.pool), before);
    m->DeleteModule();
    EXPECT_EQ(SlotNames(h.pool), before);
  }
}

TEST(Components, SwitchedOffRadiationCorrectionStillHoldsTheNightTemperatureOfLongSteps) {
  SubModelHarness h(3, 4, "[radiation_correction]\n0\n1440\n\n");
  h.Grid("temperature");
  std::vector<std::string> expected = SlotNames(h.pool);
  const std::vector<std::string> before = expected;
  expected[static_cast<std::size_t>(h.pool.LowestFreeSlot()) - 1] = "temperature_night";
  std::unique_ptr<expokorrklasse> m;
  ASSERT_EQ(h.Construct(m, h.log(), h.statistics(), StatisticsTable::kUsable, h.Params("radiation_correction")), 0)
      << h.Log();
  EXPECT_EQ(SlotNames(h.pool), expected);
  m->DeleteModule();
  EXPECT_EQ(SlotNames(h.pool), before);
}
