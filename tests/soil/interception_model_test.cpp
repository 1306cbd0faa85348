// The interception model on a hand-made pool: one and two layers over wet and dry steps,
// glacier cells, the input it takes and the time interval it shares with the soil model.
#include <gtest/gtest.h>

#include "energy_snow/component_rig.h"
#include "soil/interzep.h"

using namespace component_rig;

namespace {

std::string InterceptionControl(int method, const std::string& soil_model = "[soil_model]\n0\n1440\n") {
  return "[interception_model]\n1\n1440\n" + std::to_string(method) +
         "\nthrough.asc\n1\nthrough.sta 2001\nei.asc\n1\nei.sta 2001\nsi.asc\n1\nsi.sta 2001\n0.5\n0\n\n" + soil_model;
}

// The grids of the set-up (land use, vegetation) and of evapotranspiration, per layer.
struct InterceptionRig : Rig {
  explicit InterceptionRig(int layers, int size = 0) : Rig("interception_model", size ? size : 2, size ? size : 3) {
    if (layers > 1) UseLayers("1\n1 mixed { Landuse_Layers = 10, 20; }\n");
    for (int k = 1; k <= layers; ++k) {
      Add("landuse" + std::to_string(k), k);
      Add("leaf_area_index" + std::to_string(k), 2);
      Add("vegetation_coverage_degree" + std::to_string(k), 0.8);
    }
    for (int k = 0; k <= layers; ++k) {
      Add("pot_transpiration" + std::to_string(k), 0.2);
      Add("potential_InterceptionEvap" + std::to_string(k), 0.5);
      Add("real_transpiration" + std::to_string(k), 0);
    }
    Add("precipitation", 5);
  }
  std::unique_ptr<interzeptionsmodellklasse> Make(int method, const std::string& soil = "[soil_model]\n0\n1440\n") {
    return Rig::Make<interzeptionsmodellklasse>(InterceptionControl(method, soil));
  }
  double Layer(const std::string& base, int k, int i, int j) { return Grid(base + std::to_string(k)).At(i, j); }
};

// One layer, capacity 0.3 mm per LAI (rank 1) or, for the land use without one (rank 2,
// cell (1, 3)), 0.5 mm per LAI; LAI 2, cover 0.8, 5 mm of precipitation, then a dry step.
// Cell (2, 1) is 40 % glacier, cell (2, 2) all glacier.
TEST(InterceptionModel, OneLayerOverAWetAndADryStep) {
  InterceptionRig r(1);
  r.Grid("landuse1")[1][3] = 2;
  GridMatrix& glacier = r.Add("GlacierizedCells", 0);
  glacier[2][1] = 0.4;
  glacier[2][2] = 1;
  auto m = r.Make(1);
  EXPECT_TRUE(Has(r.Log(), "file interzep, compiled at "));
  struct Expect {
    int i, j;
    double throughfall, storage, evaporation;
  };
  // Wet: (1 - 0.8) 5 + (4 - C) spills; 0.2 mm evaporate.
  const Expect wet[] = {{1, 1, 4.4, 0.4, 0.2}, {1, 3, 4.0, 0.8, 0.2}, {2, 1, 4.4, 0.4, 0.2}, {2, 2, 0, 0, 0}};
  // Dry: no water; another 0.2 mm evaporate from the store.
  const Expect dry[] = {{1, 1, 0, 0.2, 0.2}, {1, 3, 0, 0.6, 0.2}, {2, 1, 0, 0.2, 0.2}, {2, 2, 0, 0, 0}};
  for (int step = 0; step < 2; ++step) {
    r.Grid("precipitation").Fill(step == 0 ? 5 : 0);
    for (int k : {0, 1}) r.Grid("pot_transpiration" + std::to_string(k)).Fill(0.2);
    m->RunTimeStep(StepDate{24, 1 + step, 6, 2005});
    for (const Expect& e : step == 0 ? wet : dry)
      for (int k : {0, 1}) {
        EXPECT_NEAR(r.Layer("throughfall", k, e.i, e.j), e.throughfall, 1e-12) << step << e.i << e.j << k;
        EXPECT_NEAR(r.Layer("interception_storage", k, e.i, e.j), e.storage, 1e-12) << step << e.i << e.j << k;
        EXPECT_NEAR(r.Layer("interception_evaporation", k, e.i, e.j), e.evaporation, 1e-12) << step << e.i << e.j;
        const double left = e.i == 2 && e.j == 2 ? 0.2 : 0.0;  // the glacier cell keeps its potential
        EXPECT_NEAR(r.Layer("pot_transpiration", k, e.i, e.j), left, 1e-12) << step << e.i << e.j << k;
      }
    EXPECT_EQ(r.Layer("throughfall", 0, 2, 3), kNodata);
    EXPECT_EQ(r.Layer("interception_evaporation", 1, 2, 3), kNodata);
  }
  // Zone 2 after the dry step: (2, 1) counts 0.6 of its storage, the glacier share 0.4 + 1.
  const double* storage = r.Published("interception_model_submodel:interception_storage_in_mm_layer_0_");
  EXPECT_NEAR(storage[2], 0.6 * 0.2 / 2.0, 1e-12);
  EXPECT_NEAR(storage[1], (0.2 + 0.2 + 0.6) / 3.0, 1e-12);
  m->FlushStatistics();
  m->DeleteModule();
  EXPECT_TRUE(fs::exists(r.Path("through.sta")));
  EXPECT_TRUE(fs::exists(r.Path("through_Layer_1.sta")));
  EXPECT_TRUE(fs::exists(r.Path("si_Layer_1.asc")));
}

// Two layers: capacity 0.6 mm (0.3 x LAI 2) with cover 0.5 above, 1.0 mm (0.5 x LAI 2)
// with cover 1 below; 4 mm of precipitation; potential transpiration 0.1 and 0.3 mm in
// the layers, 0.4 mm in the cell.
TEST(InterceptionModel, TwoLayersShareTheWaterAndThePotentialTranspiration) {
  InterceptionRig r(2);
  r.Grid("vegetation_coverage_degree1").Fill(0.5);
  r.Grid("vegetation_coverage_degree2").Fill(1);
  r.Grid("precipitation").Fill(4);
  r.Grid("pot_transpiration0").Fill(0.4);
  r.Grid("pot_transpiration1").Fill(0.1);
  r.Grid("pot_transpiration2").Fill(0.3);
  r.Grid("landuse1")[1][2] = kNodata;  // no upper layer in this cell
  auto m = r.Make(1);
  m->RunTimeStep(StepDate{24, 1, 6, 2005});
  struct Expect {
    const char* grid;
    int k;
    double full, no_upper;
  } const expected[] = {
      {"throughfall", 1, 3.4, 4.0},
      {"throughfall", 2, 2.4, 3.0},
      {"throughfall", 0, 2.4, 3.0},
      {"interception_storage", 1, 0.5, 0},
      {"interception_storage", 2, 0.7, 0.7},
      {"interception_storage", 0, 1.2, 0.7},
      {"interception_evaporation", 0, 0.4, 0.3},
      {"pot_transpiration", 0, 0, 0.1},
      {"pot_transpiration", 1, 0, 0.1},
      {"pot_transpiration", 2, 0, 0},
  };
  for (const Expect& e : expected) {
    EXPECT_NEAR(r.Layer(e.grid, e.k, 1, 1), e.full, 1e-12) << e.grid << e.k;
    EXPECT_NEAR(r.Layer(e.grid, e.k, 1, 2), e.no_upper, 1e-12) << e.grid << e.k;
  }
  m->DeleteModule();
}

TEST(InterceptionModel, TakesTheSnowCoverOutflowWhenThereIsOne) {
  InterceptionRig r(1);
  r.Grid("vegetation_coverage_degree1").Fill(0);
  r.Add("snowcover_outflow", 1.5);
  auto m = r.Make(1);
  m->RunTimeStep(StepDate{24, 1, 6, 2005});
  EXPECT_DOUBLE_EQ(r.Layer("throughfall", 0, 1, 1), 1.5);
  m->DeleteModule();
}

TEST(InterceptionModel, StepsLikeTheSoilModel) {
  InterceptionRig r(1);
  EXPECT_EQ(CodeOf([&] { r.Make(1, "[soil_model]\n1\n60\n"); }), 17);
  EXPECT_TRUE(Has(r.Log(), "interception_model steps by 1440 minutes, but soil_model by 60 minutes")) << r.Log();
  // A soil model that is off, or none at all, sets no interval.
  for (const char* soil : {"[soil_model]\n0\n60\n", ""}) {
    InterceptionRig q(1);
    EXPECT_EQ(CodeOf([&] { q.Make(1, soil)->DeleteModule(); }), 0) << soil;
  }
}

TEST(InterceptionModel, RefusesMissingInputsAndAFullPool) {
  {
    InterceptionRig r(1);
    r.pool[r.NextSlot() - 1].variable_name = "rain";  // no precipitation, no snow outflow
    EXPECT_EQ(CodeOf([&] { r.Make(1); }), 33);
  }
  {
    InterceptionRig r(1);
    while (r.NextSlot() != 0) r.Add("filler" + std::to_string(r.NextSlot()), 0);
    EXPECT_EQ(CodeOf([&] { r.Make(1); }), 12);
  }
}

// Two layers on a basin large enough for the row loop to run in parallel: the grids and
// statistics of a wet and a dry step are the same for one and for four threads.
TEST(InterceptionModel, TheSameResultsForAnyThreadCount) {
  std::vector<std::vector<double>> results[2];
  for (int run = 0; run < 2; ++run) {
    Threads threads(run == 0 ? 1 : 4);
    InterceptionRig r(2, 130);
    auto m = r.Make(2);
    for (int step = 0; step < 2; ++step) {
      for (int i = 1; i <= 130; ++i)
        for (int j = 1; j <= 130; ++j) {
          r.Grid("precipitation")[i][j] = step == 0 ? (i * 7 + j * 3) % 11 * 0.5 : 0;
          r.Grid("leaf_area_index1")[i][j] = (i + j) % 5;
          r.Grid("potential_InterceptionEvap1")[i][j] = 0.01 * (i % 13);
        }
      m->RunTimeStep(StepDate{24, 1 + step, 6, 2005});
    }
    results[run] = r.Snapshot({"throughfall0", "throughfall2", "interception_storage0", "interception_evaporation1",
                               "pot_transpiration0", "pot_transpiration2"},
                              "interception_model_submodel:interception_storage_in_mm_layer_0_");
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_GT(results[0].back()[2], 0);
}

}  // namespace
