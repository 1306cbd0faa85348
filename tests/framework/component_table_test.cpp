// Every process component of the run built in the application's order, from one table:
// switched off (its section's flow control parameter 0, the tracer set-up's count 0) it
// takes no slot of the pool, and DeleteModule leaves the pool as it found it. The one
// grid registered also when off is the radiation correction's night temperature of
// steps above 720 minutes. Switched on without a grid it requires, a component stops
// with code 33 naming the grid (the special output requires none: a point of a grid
// not in the pool is written as missing).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "energy_snow/etpetr.h"
#include "energy_snow/expokorr.h"
#include "energy_snow/snowmod.h"
#include "framework/special_output.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regional_superposition.h"
#include "routing/abfluss.h"
#include "setup/tracer_ini.h"
#include "soil/bodenmod.h"
#include "soil/infilt.h"
#include "soil/interzep.h"
#include "submodel_harness.h"
#include "tables/parameter_tables.h"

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

// A soil table of the one soil type 1.
SoilTable OneSoilType() {
  SoilTable soil;
  soil.entries.resize(2);
  soil.entries[0].code = 1;
  soil.entries[1] = SoilTypeEntry(1);
  soil.entries[1].capacity_difference = 0.1;
  soil.entries[1].suction = 300;
  return soil;
}

// A soil model of two layers with its outputs unwritten.
const std::string kSoilSection =
    "[soil_model]\n1\n60\n2\nsd.asc\n0\nsuz.asc\n0\nsif.asc\n0\nsbia.asc\n0\nnfkia.asc\n0\nssp.asc\n0\n"
    "qd.asc\n0\nqi.asc\n0\npeak.asc\nqd.stat 0\nqi.stat 0\nqb.stat 0\nqbb.stat 0\nqg.stat 0\nsb.stat 0\n"
    "suz.stat 0\nsif.stat 0\nsd.stat 0\n"
    "1 3\n0.02 0.04\n1e-6 1e-6\n1 1\n2 4\n10 20\n10 20\n50 50\n0.1 0.1\n0 0\n2 2\n0.2 0.3\n1 1\n0.5 0.5\n"
    "0.2 0.2\n0\nstorage.txt\n\n";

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
      {"substance_transport",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         return std::make_unique<tracer_ini_class>(h.log(), h.settings.control_path, false, false, "", "", nullptr);
       }},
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

TEST(Components, ARequiredGridThatIsMissingStopsWithCode33NamingIt) {
  struct Case {
    const char* section;
    std::string text;
    std::vector<const char*> present;  // the grids registered before
    const char* missing;
    std::function<std::unique_ptr<modelobject>(SubModelHarness&)> make;
  };
  const Case cases[] = {
      {"temperature", "[temperature]\n", {"RelCellArea"}, "CoordX",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         return std::make_unique<meteointerpol>(h.log(), h.statistics(), StatisticsTable::kUsable,
                                                h.Params("temperature"), "temperature", h.settings.start,
                                                h.settings.end, 0);
       }},
      {"RegionalSuperposition",
       "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n  entityinputgrid = humidity;\n"
       "  regions = ;\n  weights = ;\n  outputgrid = mix.asc; writecode = 0;\n  outputtable = mix.stat;"
       " statcode = 0;\n}\n",
       {},
       "humidity",
       Common<RegionalSuperposition>("RegionalSuperposition").make},
      {"precipitation_correction", "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n0.09\n", {}, "precipitation",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         return std::make_unique<precicorrclass>(h.log(), std::vector<meteointerpol*>(1, nullptr),
                                                 h.Params("precipitation_correction"));
       }},
      {"radiation_correction",
       "[radiation_correction]\n1\n60\n1\ntcorr.asc\n0\n2.0\nfactor.asc\n0\nshadow.asc\n0\n0\n1\n", {},
       "slope_aspect", Common<expokorrklasse>("radiation_correction").make},
      {"interception_model",
       "[interception_model]\n1\n1440\n1\nthrough.asc\n1\nthrough.sta 2001\nei.asc\n1\nei.sta 2001\nsi.asc\n1\n"
       "si.sta 2001\n0.5\n0\n\n",
       {},
       "landuse1",
       Common<interzeptionsmodellklasse>("interception_model").make},
      {"evapotranspiration",
       "[evapotranspiration]\n1\n60\n1\n0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2\n"
       "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\netp\n13\netp.stat 2001\netr\n0\netr.stat 0\n"
       "evap\n13\nevap.stat 2001\nevar\n0\nevar.stat 0\nsnowev\n0\nsnowev.stat 0\neip\n13\neip.stat 2001\n"
       "rgex.stat 2001\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n5000\n6 6 6 6 6 6 6 6 6 6 6 6\n"
       "0.6 0.0\n\n",
       {"global_radiation", "air_humidity"},
       "temperature",
       Common<verdunstungsmodellklasse>("evapotranspiration").make},
      {"snow_model",
       "[snow_model]\n1\n60\n3\n1\n3\n0\n0.1\n0.5\n3\n2\n0.5\n0.01\n2\n6\n0.4\n0.9\n"
       "rain\n13\nrain.stat 2001\nsnow\n13\nsnow.stat 2001\ndays\n13\ndays.stat 2001\nage\n13\nage.stat 2001\n"
       "albedo.stat 2001\noutflow\n13\noutflow.stat 2001\nmelt\n13\nmelt.stat 2001\nsolid\n13\nliquid\n13\n"
       "storage.stat 2001\ntotal\n13\n0\n\n",
       {},
       "zonegrid_soilmodel",
       Common<schneemodellklasse>("snow_model").make},
      {"soil_model",
       "[soil_model]\n1\n60\n2\nsd.asc\n1\nsuz.asc\n1\nsif.asc\n1\nsbia.asc\n1\nnfkia.asc\n1\nssp.asc\n1\n"
       "qd.asc\n1\nqi.asc\n1\npeak.asc\nqd.stat 2001\nqi.stat 2001\nqb.stat 2001\nqbb.stat 2001\nqg.stat 2001\n"
       "sb.stat 2001\nsuz.stat 2001\nsif.stat 2001\nsd.stat 2001\n"
       "1 3\n0.02 0.04\n1e-6 1e-6\n1 1\n2 4\n10 20\n10 20\n50 50\n0.1 0.1\n0 0\n2 2\n0.2 0.3\n1 1\n0.5 0.5\n"
       "0.2 0.2\n0\nstorage.txt\n\n",
       {"zonegrid_soilmodel"},
       "hydraulic_conductivity",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         return std::make_unique<bodenmodellklasse>(h.log(), h.statistics(), StatisticsTable::kUsable,
                                                    h.Params("soil_model"));
       }},
      // Built on a soil model that has every grid it needs.
      {"infiltration_model", kSoilSection + "[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0.2\n",
       {"zonegrid_soilmodel", "RelCellArea", "hydraulic_conductivity", "topographic_faktor", "soil_storage",
        "available_soil_moisture", "root_depth1", "soil_types", "precipitation", "flow_times"},
       "fillable_porosity",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         static const SoilTable soil = OneSoilType();
         h.settings.soil_table = &soil;
         return Common<infiltrationsmodellklasse>("infiltration_model").make(h);
       }},
      // A lake (lake modelling on, a lake grid) whose reservoir finds no maximum ponding storage.
      {"routing_model",
       "[output_interval]\n1\n0\n0\n0\n\n[routing_model]\n1\n1440\n1 1000 10 1\nqstat.txt 2001\nobs.txt\n0\n0\n"
       "TG 1 (AE=1, AF=1) OL 2 (k=2, kf=2, Bm=10, Bf=100, Dm=10, Mm=30, Mf=10, I=0.0004, L=1000, A=1)"
       " SP 1 (file = lake1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\n\n"
       "[lake_model]\n1\n1\n0.08\n0.001\n0\n\n",
       {"zonegrid_soilmodel", "lake_codes", "ponding_storage_top"},
       "max_ponding_storage",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         for (int r = 1; r <= 3; ++r) h.Zones()[r][4] = 2;  // the outlet's subbasin
         h.Finish();
         return Common<abflussmodellklasse>("routing_model").make(h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    SubModelHarness h(3, 4, c.text);
    for (const char* g : c.present) h.Grid(g).Fill(1);
    std::unique_ptr<modelobject> m;
    EXPECT_EQ(CodeOf([&] { m = c.make(h); }), 33) << h.Log();
    EXPECT_NE(h.Log().find(std::string(c.missing) + " not found in memory"), std::string::npos) << h.Log();
  }
}
