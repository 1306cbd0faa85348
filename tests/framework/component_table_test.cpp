// Every process component of the run built in the application's order, from one table:
// switched off (its section's flow control parameter 0, the tracer set-up's count 0) it
// takes no slot of the pool, and DeleteModule leaves the pool as it found it. The one
// grid registered also when off is the radiation correction's night temperature of
// steps above 720 minutes. Switched on without a grid it requires, a component stops
// with code 33 naming the grid (the special output requires none: a point of a grid
// not in the pool is written as missing). On a basin just large enough to open the
// parallel regions, one and four threads give every grid, bit for bit, the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "energy_snow/component_rig.h"
#include "energy_snow/etpetr.h"
#include "energy_snow/expokorr.h"
#include "energy_snow/snow_rig.h"
#include "energy_snow/snowmod.h"
#include "framework/cell_loop.h"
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
  // The loop starts at slot 1, while the vector starts at 0, so slot i stands at index i - 1. A
  // test that edits an expected list has to make the same shift.
  std::vector<std::string> names;
  for (int i = 1; i <= GridPool::kLastUsable; ++i) names.push_back(pool[i].variable_name);
  return names;
}

// A row of the switched-off test. The section name serves three ends: it makes the control text,
// picks the parameters and labels a failure. Building is put off into a function because the
// harness, with the log, settings and pool the constructor needs, is made anew for each row.
struct Component {
  const char* section;
  std::function<std::unique_ptr<modelobject>(SubModelHarness&)> make;
};

// Maker for the classes whose constructor takes the log, the statistics, the first usable
// statistics code range and the parameters of one section. Classes with another constructor write
// their own lambda in the tables below.
template <typename T>
Component Common(const char* section) {
  // The lambda keeps the pointer, not a copy of the text, so the section name has to outlive the
  // returned row. The string literals passed here do.
  return {section, [section](SubModelHarness& h) -> std::unique_ptr<modelobject> {
            return std::make_unique<T>(h.log(), h.statistics(), StatisticsTable::kUsable, h.Params(section));
          }};
}

// A soil table of the one soil type 1.
SoilTable OneSoilType() {
  SoilTable soil;
  soil.entries.resize(2);
  soil.entries[0].code = 1;
  // Assigning the new entry replaces the whole element, so the two values set after it would be
  // lost if they came first. The type stands at index 1, the code that the tests write into every
  // cell of soil_types.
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
// Used only behind kSoilSection, since the infiltration model is built on the soil model and needs
// both sections in one control text. The soil section ends with an empty line, so the two can
// simply be joined.
const std::string kInfiltrationSection = "[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0.2\n";

}  // namespace

// Each component gets a fresh harness and the slot names are compared twice: right after
// construction, which shows that nothing was registered, and after DeleteModule, which shows that
// it freed no slot belonging to someone else. The second check alone would miss a grid that is
// registered and then removed again.
TEST(Components, SwitchedOffTakesNoSlotAndDeleteLeavesThePool) {
  const Component components[] = {
      Common<RegionalSuperposition>("RegionalSuperposition"),
      {"precipitation_correction",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         // One interpolator entry that is null: the correction is built with no interpolator
         // behind it.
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
         // The tracer set-up is given the path of the control file instead of the parameters of a
         // section. The 0 that switches the other components off is read here as the number of
         // tracers.
         return std::make_unique<tracer_ini_class>(h.log(), h.settings.control_path, false, false, "", "", nullptr);
       }},
  };
  for (const Component& c : components) {
    SCOPED_TRACE(c.section);
    // The infiltration model is built on the soil model: both sections are off.
    const std::string soil = std::string(c.section) == "infiltration_model" ? "[soil_model]\n0\n60\n\n" : "";
    // The first value is the switch, the second the time step in minutes. With 60 the radiation
    // correction stays below its limit of 720 minutes and so registers no night temperature; the
    // test after this one takes 1440 to get the opposite.
    SubModelHarness h(3, 4, soil + "[" + c.section + "]\n0\n60\n\n");
    // Taken after the harness is built, so that grids the harness registers itself count as
    // already present.
    const std::vector<std::string> before = SlotNames(h.pool);
    std::unique_ptr<modelobject> m;
    // ASSERT and not EXPECT: if construction stops with a code, m stays null and the calls below
    // would dereference it. The price is that the remaining rows are not run after such a failure.
    ASSERT_EQ(CodeOf([&] { m = c.make(h); }), 0) << h.Log();
    EXPECT_EQ(SlotNames(h.pool), before);
    m->DeleteModule();
    EXPECT_EQ(SlotNames(h.pool), before);
  }
}

// The exception to the rule of the test above: a step of 1440 minutes is over 720, so one slot is
// taken although the switch is 0. The whole list of names is compared, so a second grid, or the
// right grid in another slot, fails as well.
TEST(Components, SwitchedOffRadiationCorrectionStillHoldsTheNightTemperatureOfLongSteps) {
  SubModelHarness h(3, 4, "[radiation_correction]\n0\n1440\n\n");
  // Registered before the names are copied, so it belongs to both the expected and the earlier
  // list and cannot be mistaken for something the component added.
  h.Grid("temperature");
  std::vector<std::string> expected = SlotNames(h.pool);
  const std::vector<std::string> before = expected;
  // LowestFreeSlot has to be asked before the component is built, because the component then fills
  // that slot. The result counts from 1 and the vector from 0: if slot 3 is the lowest free one,
  // the name goes to expected[2].
  expected[static_cast<std::size_t>(h.pool.LowestFreeSlot()) - 1] = "temperature_night";
  std::unique_ptr<expokorrklasse> m;
  ASSERT_EQ(h.Construct(m, h.log(), h.statistics(), StatisticsTable::kUsable, h.Params("radiation_correction")), 0)
      << h.Log();
  EXPECT_EQ(SlotNames(h.pool), expected);
  m->DeleteModule();
  EXPECT_EQ(SlotNames(h.pool), before);
}

// Two things are checked for each row: the code 33, and a log line with the name of the grid. The
// code alone would not do, since any other absent grid could give it too.
TEST(Components, ARequiredGridThatIsMissingStopsWithCode33NamingIt) {
  struct Case {
    const char* section;
    // The whole control text, not just the component's own section: the infiltration and routing
    // rows need further sections beside it.
    std::string text;
    std::vector<const char*> present;  // the grids registered before
    // A row may leave out more grids than this one, but only this name is looked for in the log.
    // It therefore has to be the grid at which the constructor stops, and the grids it asks for
    // earlier belong in present. A change in the order of a constructor's lookups can make a row
    // fail.
    const char* missing;
    std::function<std::unique_ptr<modelobject>(SubModelHarness&)> make;
  };
  const Case cases[] = {
      {"temperature",
       "[temperature]\n",
       {"RelCellArea"},
       "CoordX",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         // The section of this row has a heading and no values, so the row also expects the
         // coordinate grid to be looked for before any value of the section is missed.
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
      {"precipitation_correction",
       "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n0.09\n",
       {},
       "precipitation",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         return std::make_unique<precicorrclass>(h.log(), std::vector<meteointerpol*>(1, nullptr),
                                                 h.Params("precipitation_correction"));
       }},
      {"radiation_correction",
       "[radiation_correction]\n1\n60\n1\ntcorr.asc\n0\n2.0\nfactor.asc\n0\nshadow.asc\n0\n0\n1\n",
       {},
       "slope_aspect",
       Common<expokorrklasse>("radiation_correction").make},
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
      {"infiltration_model",
       kSoilSection + kInfiltrationSection,
       {"zonegrid_soilmodel", "RelCellArea", "hydraulic_conductivity", "topographic_faktor", "soil_storage",
        "available_soil_moisture", "root_depth1", "soil_types", "precipitation", "flow_times"},
       "fillable_porosity",
       [](SubModelHarness& h) -> std::unique_ptr<modelobject> {
         // Static because the settings take only a pointer to the table, which must still be valid
         // when this lambda has returned.
         static const SoilTable soil = OneSoilType();
         h.settings.soil_table = &soil;
         // The soil table has to be in the settings by now, since building the infiltration model
         // builds on the soil model with its soil types.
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
         // This maker runs after the loop at the end of the test has filled the present grids with
         // 1, so the codes written here are not overwritten. Column 4 is the last of the 3 x 4
         // harness; the rest stays with the other subbasin, and the routing text lets subbasin 1
         // drain to 2.
         for (int r = 1; r <= 3; ++r) h.Zones()[r][4] = 2;  // the outlet's subbasin
         h.Finish();
         return Common<abflussmodellklasse>("routing_model").make(h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    SubModelHarness h(3, 4, c.text);
    // The value 1 suits quantities and codes alike: it is a valid zone code, and as a soil type it
    // is the single type of the table.
    for (const char* g : c.present) h.Grid(g).Fill(1);
    std::unique_ptr<modelobject> m;
    // EXPECT is enough, as m is not used afterwards. The log is then still searched when the code
    // is wrong, and the other rows still run.
    EXPECT_EQ(CodeOf([&] { m = c.make(h); }), 33) << h.Log();
    EXPECT_NE(h.Log().find(std::string(c.missing) + " not found in memory"), std::string::npos) << h.Log();
  }
}

namespace {

// An input grid of a component, refreshed before every step: base + spread * (0 .. 1) in
// `levels` even steps, in a pattern that differs from row to row, column to column and
// step to step.
struct Input {
  // A spread of 0 gives a constant grid, as codes such as soil_types need. For {temperature, -5,
  // 20} the 11 levels are -5, -3, ... 15. With 2 levels only base and base + spread occur, which
  // gives whole region codes 1 and 2. The divisor is levels - 1, so levels must be at least 2.
  std::string name;
  double base, spread;
  int levels = 11;
};

// A row of the thread comparison. The members with defaults come last, so a row can end after its
// maker. Without a step of its own the component must be a teilmodellklasse, because it is then
// cast to that class and its RunTimeStep called; other classes, or those whose step takes several
// calls, bring their own function.
struct ThreadedComponent {
  const char* section;
  std::string text;
  std::vector<Input> inputs;
  std::function<std::unique_ptr<modelobject>(component_rig::Rig&)> make;
  // One step of the component (empty: RunTimeStep).
  std::function<void(modelobject&, const StepDate&)> step = nullptr;
  // The files it writes that are compared too.
  std::vector<std::string> files = {};
};

// The same as Common, but for the rig of the component tests in place of the sub-model harness.
template <typename T>
std::function<std::unique_ptr<modelobject>(component_rig::Rig&)> Stepped(const char* section) {
  return [section](component_rig::Rig& r) -> std::unique_ptr<modelobject> {
    return std::make_unique<T>(r.log(), r.statistics(), StatisticsTable::kUsable, r.Params(section));
  };
}

// The subbasin runoff the routing row hands to the routing model.
SubbasinRunoff& RoutingInflow() {
  // The maker and the step function of the routing row capture nothing and share the runoff
  // through this one static object. The model keeps reading it through the pointer it was given,
  // so it must outlive the model.
  static SubbasinRunoff runoff;
  return runoff;
}

// Every grid of the pool (stack layers too) as its bits, by variable name.
std::vector<std::pair<std::string, std::vector<std::uint64_t>>> PoolBits(const GridPool& pool) {
  // Bits are compared in place of numbers because == on doubles takes 0.0 and -0.0 for equal and a
  // NaN for unequal to itself. The entries follow the slot order, so the lists of two runs can be
  // compared index by index.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> bits;
  auto add = [&](const std::string& name, const double* v, std::size_t n) {
    std::vector<std::uint64_t> b(n);
    std::memcpy(b.data(), v, n * sizeof(double));
    bits.emplace_back(name, std::move(b));
  };
  for (int i = 1; i <= GridPool::kLastUsable; ++i) {
    const GridSlot& s = pool[i];
    if (s.data) add(s.variable_name, s.data->data(), s.data->size());
    // A slot can contribute its grid, its stack or both, under the same name. An empty stack is
    // passed over, since it has no cell (0, 0) to start from.
    if (s.stack && !s.stack->empty()) {
      GridStack& st = *s.stack;
      // The layers are read as one block from cell (0, 0), with index 0 counted in each dimension.
      // For 128 rows, 128 columns and 2 layers that is 129 * 129 * 3 = 49923 values. The cast on
      // the first factor makes the product a size_t.
      add(s.variable_name, st.cell(0, 0),
          static_cast<std::size_t>(st.nrows() + 1) * (st.ncols() + 1) * (st.nlayers() + 1));
    }
  }
  return bits;
}

// Shared by the soil and the infiltration rows, as the second builds on the soil model. Zone, root
// depth and soil type have spread 0 and so stay at 1, the only code of the soil table; the other
// grids vary from cell to cell.
const std::vector<Input> kSoilInputs = {
    {"zonegrid_soilmodel", 1, 0}, {"RelCellArea", 0.5, 0.5},  {"hydraulic_conductivity", 1e-7, 1e-6},
    {"topographic_faktor", 3, 5}, {"soil_storage", 0.3, 0.5}, {"available_soil_moisture", 150, 100},
    {"root_depth1", 1, 0},        {"soil_types", 1, 0},       {"fillable_porosity", 0.1, 0.2},
    {"precipitation", 0, 10},     {"flow_times", 0, 250000}};

const std::string kEvapotranspirationSection =
    "[evapotranspiration]\n1\n60\n1\n0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2\n"
    "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n1.0\netp\n13\netp.stat 2001\netr\n0\netr.stat 0\n"
    "evap\n13\nevap.stat 2001\nevar\n0\nevar.stat 0\nsnowev\n0\nsnowev.stat 0\neip\n13\neip.stat 2001\n"
    "rgex.stat 2001\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n5000\n6 6 6 6 6 6 6 6 6 6 6 6\n"
    "0.6 0.0\n\n";

// Three hourly steps of the component on a basin of 128 x 128 cells (two zones, one
// cell outside), its inputs changed before each: every grid of the pool afterwards and
// the files of the component's row.
std::vector<std::pair<std::string, std::vector<std::uint64_t>>> RunThreeSteps(const ThreadedComponent& c, int threads) {
  // Must agree with the 128 x 128 that the test passes to ParallelWorthIt; on a smaller basin here
  // that check would no longer speak for the runs.
  constexpr int kSize = 128;
  // A named object, so the thread number lasts until the function returns and covers construction,
  // all steps and DeleteModule.
  const ThreadCount thread_count(threads);
  // A new rig for each call: the run with four threads starts from the same state as the run with
  // one, with nothing left over in the pool.
  component_rig::Rig r(c.section, kSize, kSize);
  // Some components write tables into the working directory.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(r.Path(""));
  // Restores the working directory on every way out, including the early return when construction
  // fails. As it is declared after the rig, it is destroyed first, and the process has left the
  // rig's directory before the rig goes.
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{cwd};
  static const SoilTable soil = OneSoilType();
  r.settings.soil_table = &soil;
  // Writes all inputs of the row anew, so whatever a component changed in them during a step does
  // not reach the next one. The routing row has no inputs and varies its inflow in its own step
  // function.
  auto refresh = [&](int step) {
    for (std::size_t k = 0; k < c.inputs.size(); ++k) {
      const Input& in = c.inputs[k];
      GridMatrix& g = r.Add(in.name, 0);
      // Cells outside the basin keep their nodata value. Example: temperature of the snow row
      // (base -3, spread 6, k = 4) at cell (1, 1) in step 1: 7 + 3 + 5 + 4 = 19, 19 % 11 = 8, so
      // -3 + 6 * 8 / 10 = 1.8. The pattern depends on position and step alone, never on the thread
      // number.
      for (int i = 1; i <= kSize; ++i)
        for (int j = 1; j <= kSize; ++j)
          if (g[i][j] != component_rig::kNodata)
            g[i][j] =
                in.base + in.spread * ((i * 7 + j * 3 + step * 5 + static_cast<int>(k)) % in.levels) / (in.levels - 1);
    }
  };
  // The inputs have to be in the pool before the component is built, because constructors stop
  // with code 33 when a required grid is absent.
  refresh(0);
  r.Control(c.text);
  std::unique_ptr<modelobject> m;
  // The ASSERT macros of GoogleTest need a function returning void, hence EXPECT followed by a
  // return of an empty list. The failure is already recorded at that point, and the test goes on
  // with the next component.
  EXPECT_EQ(CodeOf([&] { m = c.make(r); }), 0) << r.Log();
  if (!m) return {};
  for (int step = 1; step <= 3; ++step) {
    refresh(step);
    // Hours 11, 12 and 13 of one day. The station table of the temperature row has a record for
    // just these hours, and the routing row derives its inflow from them.
    const StepDate date{10 + step, 12, 6, 2005};
    auto run = [&] { c.step ? c.step(*m, date) : dynamic_cast<teilmodellklasse&>(*m).RunTimeStep(date); };
    EXPECT_EQ(CodeOf(run), 0) << r.Log();
  }
  m->DeleteModule();
  auto bits = PoolBits(r.pool);
  for (const std::string& f : c.files) {
    const std::string text = ReadText(r.Path(f));
    // Without this check a file left empty in both runs would pass as equal.
    EXPECT_FALSE(text.empty()) << f;
    // One element for each character, so that a file fits the same list as the grids and goes
    // through the same comparison.
    std::vector<std::uint64_t> b(text.begin(), text.end());
    bits.emplace_back(f, std::move(b));
  }
  return bits;
}

}  // namespace

// A basin of as many cells as open the parallel regions: every grid of the pool after
// three steps is the same, bit for bit, for one and for four threads.
TEST(Components, OneAndFourThreadsGiveTheSameGrids) {
  // If this many cells did not open the parallel regions, both runs would be serial and their
  // agreement would say nothing about threads.
  ASSERT_TRUE(ParallelWorthIt(128L * 128));
  const ThreadedComponent components[] =
      {
          {"snow_model",
           component_rig::SnowControl(component_rig::SnowValues{1, 1, 0, 3, 60, 0}),
           {{"zonegrid_soilmodel", 1, 0},
            {"albedo", 0.3, 0},
            {"landuse1", 1, 0},
            {"precipitation", 0, 4},
            {"temperature", -3, 6},
            {"temperature_night", -5, 3},
            {"wind_speed", 1, 3}},
           Stepped<schneemodellklasse>("snow_model")},
          {"interception_model",
           "[interception_model]\n1\n60\n1\nthrough.asc\n1\nthrough.sta 2001\nei.asc\n1\nei.sta 2001\nsi.asc\n1\n"
           "si.sta 2001\n0.5\n0\n\n[soil_model]\n0\n60\n",
           {{"landuse1", 1, 0},
            {"leaf_area_index1", 0, 4},
            {"vegetation_coverage_degree1", 0.5, 0.5},
            {"pot_transpiration0", 0, 0.3},
            {"pot_transpiration1", 0, 0.3},
            {"potential_InterceptionEvap0", 0, 0.5},
            {"potential_InterceptionEvap1", 0, 0.5},
            {"real_transpiration0", 0, 0},
            {"real_transpiration1", 0, 0},
            {"precipitation", 0, 5}},
           Stepped<interzeptionsmodellklasse>("interception_model")},
          {"soil_model", kSoilSection, kSoilInputs, Stepped<bodenmodellklasse>("soil_model")},
          {"infiltration_model", kSoilSection + kInfiltrationSection, kSoilInputs,
           Stepped<infiltrationsmodellklasse>("infiltration_model")},
          {"evapotranspiration",
           kEvapotranspirationSection,
           {{"temperature", 5, 15},
            {"global_radiation", 0, 500},
            {"air_humidity", 40, 50},
            {"landuse1", 1, 0},
            {"albedo", 0.2, 0.1},
            {"soil_storage", 50, 100},
            {"available_soil_moisture", 150, 100},
            {"leaf_area_index1", 1, 3},
            {"vegetation_coverage_degree1", 0.5, 0.5},
            {"root_depth1", 1, 0},
            {"wind_speed", 1, 3},
            {"SurfaceCanopyResistance1", 50, 100},
            {"SurfaceIntercepResistance1", 10, 40},
            {"RoughnessLength1", 0.05, 0.5},
            {"SurfaceEvaporationResistance", 100, 200}},
           [](component_rig::Rig& r) -> std::unique_ptr<modelobject> {
             auto m = std::make_unique<verdunstungsmodellklasse>(r.log(), r.statistics(), StatisticsTable::kUsable,
                                                                 r.Params("evapotranspiration"));
             m->FetchSoilGrids();  // the soil model's storage, as the run gives it once the soil model is built
             return m;
           },
           [](modelobject& m, const StepDate& date) {
    // One step is two calls here, the potential part and then the real part, so this row cannot
    // rely on the default RunTimeStep.
    auto& e = static_cast<verdunstungsmodellklasse&>(m);
    e.RunPotentialEvapotranspiration(date);
    e.RunRealEvapotranspiration(date);
           }},
          {"radiation_correction",
           "[radiation_correction]\n1\n60\n1\ntcorr.asc\n0\n2.0\nfactor.asc\n0\nshadow.asc\n0\n0\n1\n",
           {{"slope_aspect", 0, 6.28}, {"slope_angle", 0, 0.5}, {"temperature", -5, 20}, {"global_radiation", 0, 600}},
           Stepped<expokorrklasse>("radiation_correction")},
          {"RegionalSuperposition",
           "[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n  entityinputgrid = humidity;\n"
           "  regions = 1 2;\n  weights = 0.7 0.2;\n  entityinputgrid = temperature;\n  regions = 1 2;\n"
           "  weights = 0.3 0.8;\n  outputgrid = mix.asc; writecode = 0;\n  outputtable = mix.stat; statcode = 0;\n}\n",
           {{"humidity", 20, 70},
            {"temperature", -5, 20},
            {"regression_regions", 1, 1, 2},
            {"regression_weights1", 1, 0}},
           [](component_rig::Rig& r) -> std::unique_ptr<modelobject> {
             // Codes 1 and 2 map to themselves; they are the two values the regression_regions
             // input takes with base 1, spread 1 and 2 levels. The map is static because the
             // settings hold only its address, and it must be in place before the component is
             // built. In each region the weights of the two grids add up to 1: 0.7 + 0.3 and 0.2 +
             // 0.8.
             static const ZoneCodeMap regions = {0, 1, 2};
             r.settings.region_count = 2;
             r.settings.largest_region_code = 2;
             r.settings.region_code_map = &regions;
             return Stepped<RegionalSuperposition>("RegionalSuperposition")(r);
           }},
          // Inverse distances from three stations over the basin's map coordinates.
          {"temperature",
           "",
           {{"RelCellArea", 0.5, 0.5}},
           [](component_rig::Rig& r) -> std::unique_ptr<modelobject> {
             // The control text has to name the station file, whose path is known only once the
             // rig exists. So the row leaves its text empty and the maker writes both, replacing
             // the empty control text set before.
             const std::string stations = r.Path("stations.txt");
             WriteText(stations,
                       "t\nYY MM DD HH 500 600 700\nYY MM DD HH 0 3000 9000\nYY MM DD HH 0 11000 2500\n"
                       "YY MM DD HH a b c\n2005 6 12 11 1 4 7\n2005 6 12 12 2 5 3\n2005 6 12 13 3 -1 6\n");
             r.Control("[temperature]\n1\n" + stations +
                       "\nnone\ntemp\n0\n1\ntemp.stat 0\n9999\n2\n0.5\n100000\n0\n1\n-1000\n-1000\n1000\n1000\n0\n");
             // The coordinates are no inputs of the row: they need real positions and not the
             // changing pattern, and they must stay the same through all steps.
             GridMatrix& x = r.Add("CoordX", 0);
             GridMatrix& y = r.Add("CoordY", 0);
             for (int i = 1; i <= x.nrows(); ++i)
               for (int j = 1; j <= x.ncols(); ++j) {
                 // Cells are 100 apart. Column 1 lies at x = 0 and column 128 at 12700; y falls
                 // with the row number, from 12700 in row 1 to 0 in row 128.
                 x[i][j] = (j - 1) * 100.0;
                 y[i][j] = (x.nrows() - i) * 100.0;
               }
             // The free slot is asked for after both coordinate grids are registered, so neither
             // of them holds it. Start and end span the same three hours as the steps.
             return std::make_unique<meteointerpol>(r.log(), r.statistics(), StatisticsTable::kUsable,
                                                    r.Params("temperature"), "temperature", StepDate{11, 12, 6, 2005},
                                                    StepDate{13, 12, 6, 2005}, r.pool.LowestFreeSlot());
           },
           [](modelobject& m, const StepDate& date) {
    // The order matters: the step's values are interpolated and written to the grid first, and
    // only then does the reader move on to the next record. Reading first would put the first step
    // on the record of hour 12.
    auto& ip = static_cast<meteointerpol&>(m);
    ip.InterpolateTimeStep(date);
    ip.WriteResultGrid();
    ip.ReadNextTimeStep();
           }},
                          // Runoff of two subbasins through a channel.
      {"routing_model",
       "[output_interval]\n1\n0\n0\n0\n\n[routing_model]\n1\n60\n1 1000 10 1\nqstat.txt 2001\nobs.txt\n0\n0\n"
       "TG 1 (AE=1, AF=1) OL 2 (k=2, kf=2, Bm=10, Bf=100, Dm=10, Mm=30, Mf=10, I=0.0004, L=1000, A=1)\n\n",
       {},
       [](component_rig::Rig& r) -> std::unique_ptr<modelobject> {
         SubbasinRunoff& runoff = RoutingInflow();
         // Set back to zero for each run, since the static object still holds the last inflow of
         // the run before. Index 0 of the inner vector stays unused: subbasins 1 and 2 are found
         // at their own codes.
         runoff.assign(1, std::vector<double>(3, 0.0));
         SubModelParams p = r.Params("routing_model");
         auto m = std::make_unique<abflussmodellklasse>(r.log(), r.statistics(), StatisticsTable::kUsable, p);
         // The source and InitRouting come before the first step, which already reads the runoff.
         m->SetDischargeSource(&runoff);
         m->InitRouting();
         return m;
       },
       [](modelobject& m, const StepDate& date) {
    auto& routing = static_cast<abflussmodellklasse&>(m);
    SubbasinRunoff& runoff = RoutingInflow();
    // Gives 2, 3 and 4 for hours 11, 12 and 13, so the channel sees a changing inflow, while
    // subbasin 2 stays at 1.5.
    runoff[0][1] = static_cast<double>(date.hour) - 9;
    runoff[0][2] = 1.5;
    routing.RunTimeStep(date);
       },
       {"qstat.txt"}},
      // The temperature of three cells, one of them outside the domain.
      {"special_output",
       "[special_output]\n1\n60\nnumfiles = 1;\n{\nfilename = points.txt;\nheader = cells;\nentity = {\n"
       "ID = temperature; Symbol = T;\nXcoords = 150, 5050, 12750;\nYcoords = 150, 9050, 50;\n}\n}\n",
       {{"temperature", -5, 20}},
       Stepped<SpecialOutputClass>("special_output"),
       [](modelobject& m, const StepDate& date) {
    auto& out = static_cast<SpecialOutputClass&>(m);
    out.RunTimeStep(date);
    // The text file is what this row is compared by, so the lines of each step are flushed out for
    // the later read.
    out.FlushFiles();
       },
       {"points.txt"}},
      // On the pool's grids alone (no interpolator given).
      {"precipitation_correction",
       "[precipitation_correction]\n1\n0.5\n1.1\n0.02\n1.3\n0.09\n",
       {{"precipitation", 0, 10}, {"temperature", -5, 10}, {"wind_speed", 0, 6}},
       [](component_rig::Rig& r) -> std::unique_ptr<modelobject> {
         return std::make_unique<precicorrclass>(r.log(), std::vector<meteointerpol*>(1, nullptr),
                                                 r.Params("precipitation_correction"));
       },
       [](modelobject& m, const StepDate&) { static_cast<precicorrclass&>(m).CorrectPrecipitationGrid(); }},
      };
  for (const ThreadedComponent& c : components) {
    SCOPED_TRACE(c.section);
    const auto one = RunThreeSteps(c, 1);
    const auto four = RunThreeSteps(c, 4);
    // The loop indexes both lists with one counter, so unequal lengths have to end the test here.
    ASSERT_EQ(one.size(), four.size());
    for (std::size_t k = 0; k < one.size(); ++k) {
      EXPECT_EQ(one[k].first, four[k].first);
      // Compared inside EXPECT_TRUE so that a failure prints the name of the grid or file and not
      // two long lists of bit patterns.
      EXPECT_TRUE(one[k].second == four[k].second) << one[k].first << " differs";
    }
  }
}
