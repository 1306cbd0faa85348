// The soil model driven step by step on a hand-made grid pool: three subbasins of a
// 2 x 3 basin with unequal cell weights, dry recession, flow-time zones and the water
// balance of a wet spell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "framework/grid_pool.h"
#include "framework/output_tasks.h"
#include "soil/infilt.h"
#include "tables/parameter_tables.h"
#include "submodel_harness.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Row 1: subbasins 1 1 2, row 2: 2 3 3. Weights 1 3 1 / 1 2 2.
struct Rig {
  SubModelHarness h{2, 3, "", 100};
  std::string old_cwd;
  SoilTable soil;

  // The table rows after the code row, one line each (14 rows).
  std::string table =
      "1 3\n0.05 0.05\n1e-7 1e-7\n1 1\n0 0\n20 20\n50 50\n100 100\n0.1 0.1\n0 0\n0 0\n0.5 0.5\n"
      "10 10\n0.5 0.5\n0.2 0.2\n";
  std::string infiltration = "0\n";
  std::string more_sections;

  Rig() {
    // "modell.log" is written to the working folder.
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    if (chdir(h.Path("").c_str()) != 0) ADD_FAILURE() << "chdir";
    h.settings.soil_table = &soil;
    soil.entries.resize(2);
    soil.entries[0].code = 1;
    soil.entries[1] = SoilTypeEntry(1);
    soil.entries[1].FCap = 25;
    soil.entries[1].mSB = 35;
    soil.entries[1].capacity_difference = 0.1;
    soil.entries[1].suction = 300;
    Set(h.Zones(), {1, 1, 2, 2, 3, 3});
    h.Finish();
    Add("RelCellArea", {1, 3, 1, 1, 2, 2});
    Add("zonegrid_soilmodel", {1, 1, 2, 2, 3, 3});
    Add("hydraulic_conductivity", {1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6});
    Add("topographic_faktor", {6, 8, 5, 7, 9, 3});
    Add("soil_storage", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    Add("available_soil_moisture", {250, 250, 250, 250, 250, 250});
    Add("root_depth1", {1, 1, 1, 1, 1, 1});
    Add("soil_types", {1, 1, 1, 1, 1, 1});
    Add("fillable_porosity", {0, 0, 0, 0, 0, 0});
    Add("precipitation", {0, 0, 0, 0, 0, 0});
  }
  ~Rig() {
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  static void Set(GridMatrix& g, const std::vector<double>& v) {
    for (int k = 0; k < 6; ++k) g[1 + k / 3][1 + k % 3] = v[static_cast<std::size_t>(k)];
  }
  GridMatrix& Add(const std::string& name, const std::vector<double>& v) {
    GridMatrix& g = h.Grid(name);
    Set(g, v);
    return g;
  }
  // A grid of the pool by its variable name (the rig's own or one the model provides).
  GridMatrix& operator[](const std::string& name) {
    for (int i = 1; i < GridPool::kLastUsable; ++i)
      if (h.pool[i].variable_name == name) return *h.pool[i].data;
    ADD_FAILURE() << "no grid " << name;
    return h.Zones();
  }
  void Set(const std::string& name, const std::vector<double>& v) { Set((*this)[name], v); }
  bool Has(const std::string& name) const {
    for (int i = 1; i < GridPool::kLastUsable; ++i)
      if (h.pool[i].variable_name == name) return true;
    return false;
  }
  std::string Text(const std::string& file) const { return ReadText(h.Path(file)); }
  std::unique_ptr<infiltrationsmodellklasse> Make() {
    WriteText(h.Path("run.ctl"),
              "[soil_model]\n1\n1440\n1\nsd.asc\n0\nsuz.asc\n0\nsif.asc\n0\nsbia.asc\n0\nnfkia.asc\n0\nssp.asc\n0\n"
              "qd.asc\n0\nqi.asc\n0\npeak.asc\nqd.stat 2001\nqi.stat 2001\nqb.stat 2001\nqbb.stat 2001\n"
              "qg.stat 2001\nsb.stat 2001\nsuz.stat 2001\nsif.stat 2001\nsd.stat 2001\n" +
                  table + "0\nstorage.txt\n\n[infiltration_model]\n" + infiltration + "\n" + more_sections);
    return std::make_unique<infiltrationsmodellklasse>(h.log(), h.statistics(), StatisticsTable::kUsable,
                                                       h.Params("infiltration_model"));
  }
};

StepDate Day(int d) { return StepDate{24, d, 1, 2004}; }

// Dry steps: the mean topographic index is weighted by the cell areas, the base flow
// recedes from Q0 exp(-SD/m) and the deficit grows by the base flow (hand-computed).
TEST(SoilModel, DryRecessionAndDeficits) {
  Rig r;
  auto soil = r.Make();
  EXPECT_DOUBLE_EQ(soil->MeanLambda(1), 7.5);  // (6 * 1 + 8 * 3) / 4, not the plain mean 7
  EXPECT_DOUBLE_EQ(soil->MeanLambda(2), 6.0);
  EXPECT_NEAR(soil->Q0(1), 4.778648958077283, 1e-12);
  EXPECT_NEAR(soil->State(1).SD, 125, 1e-12);  // SDini 0.5 of 250 mm
  // The converted topographic index: (lambda - mean) * m.
  EXPECT_NEAR(r["topographic_faktor"][1][1], -75, 1e-12);
  EXPECT_NEAR(r["topographic_faktor"][1][2], 25, 1e-12);
  // K from m/s to mm per day.
  EXPECT_NEAR(r["hydraulic_conductivity"][1][1], 1e-6 * 60000 * 1440, 1e-9);

  const double qb1[3] = {0.3922553931478692, 0.38919014659476564, 0.38617252670575};
  const double sd1[3] = {125.39225539314786, 125.78144553974263, 126.16761806644838};
  const double qb2[3] = {1.7579667082519659, 1.697231726543282, 1.6405866529787234};
  const double sd2[3] = {126.75796670825197, 128.45519843479525, 130.09578508777398};
  SubbasinRunoff* runoff = soil->GetDischargeArrays();
  ASSERT_NE(runoff, nullptr);
  for (int t = 0; t < 3; ++t) {
    const double before = soil->State(1).SD;
    soil->RunTimeStep(Day(t + 1));
    EXPECT_NEAR(soil->State(1).QB, qb1[t], 1e-12) << t;
    EXPECT_NEAR(soil->State(1).SD, sd1[t], 1e-10) << t;
    EXPECT_NEAR(soil->State(2).QB, qb2[t], 1e-12) << t;
    EXPECT_NEAR(soil->State(2).SD, sd2[t], 1e-10) << t;
    EXPECT_NEAR((*runoff)[0][1], qb1[t], 1e-12) << t;  // no input: base flow only
    // The cell deficit of the step: the subbasin mean before it minus the offset.
    EXPECT_NEAR(r["saturation_deficite"][1][1], before + 75, 1e-10) << t;
  }
  soil->DeleteModule();
  // Statistic rows: the deficit of subbasin 1 after the first step, 5 decimals.
  EXPECT_TRUE(Has(r.Text("sd.stat"), "2004\t 1\t 1\t24\t125.39226\t126.75797\t189.25797")) << r.Text("sd.stat");
}

// A saturated subbasin without storage capacity passes its input straight to direct
// flow; cells of travel times 0, one step and a second, and two steps and a second
// reach the outlet in steps 1, 2 and 3, each with its share of the subbasin area.
TEST(SoilModel, FlowTimeZonesReleaseInTheirSteps) {
  Rig r;
  // SHmax 0, Pgrenz 0, Tkorr 0 and an initial deficit of 0: direct flow only.
  r.table = "1 3\n0.05 0.05\n0 0\n1 1\n0 0\n0 0\n50 50\n100 100\n0 0\n0 0\n0 0\n0 0\n0 0\n0.5 0.5\n0 0\n";
  r.Set("topographic_faktor", {6, 6, 6, 6, 6, 6});
  r.Set("soil_storage", {1, 1, 1, 1, 1, 1});
  GridMatrix& t = r.Add("flow_times", {0, 60, 86400, 86401, 0, 172801});
  auto soil = r.Make();
  EXPECT_EQ(t[1][1], 1);
  EXPECT_EQ(t[1][3], 1);  // exactly one step
  EXPECT_EQ(t[2][1], 2);
  EXPECT_EQ(t[2][3], 3);
  ASSERT_EQ(soil->MaxZones(3), 3);
  EXPECT_EQ(soil->FlowTimeZones(3)[1].rel, 0.5);
  EXPECT_EQ(soil->FlowTimeZones(3)[2].rel, 0);
  EXPECT_TRUE(Has(r.Text("modell.log"), "TG\t   3\t(  3\tZonen):\t0.500\t0.000\t0.500\n"));

  r.Set("precipitation", {10, 10, 10, 10, 10, 10});
  const double e = std::exp(-1440.0 / 60.0);  // k_ELS_QD 0 becomes one hour
  // Subbasin 2: zone 1 (weight 1) and zone 2 (weight 1); subbasin 3: zones 1 and 3 (weights 2 and 2).
  const double expected2[4] = {5 * (1 - e), 5 * (1 - e) + e * 5 * (1 - e), 0, 0};
  const double expected3[4] = {5 * (1 - e), e * 5 * (1 - e), 5 * (1 - e) + e * e * 5 * (1 - e), 0};
  for (int step = 0; step < 4; ++step) {
    soil->RunTimeStep(Day(step + 1));
    r.Set("precipitation", {0, 0, 0, 0, 0, 0});
    EXPECT_NEAR((*soil->GetDischargeArrays())[0][2], expected2[step], 1e-9) << step;
    EXPECT_NEAR((*soil->GetDischargeArrays())[0][3], expected3[step], 1e-9) << step;
  }
}

// A lake cell holds no soil water: what falls on it goes to the lake.
bool IsLakeCell(Rig& r, int i, int j) { return r.Has("lake_codes") && r["lake_codes"][i][j] > 0; }

// Subbasin water of the step, mm over its area: soil, drainage and interflow storages,
// minus the deficit, plus the direct flow in transit and in its linear storage.
double SubbasinWater(Rig& r, const infiltrationsmodellklasse& soil, int sub) {
  const double dt = 1440;
  double w = 0, sum = 0;
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) {
      if (r["zonegrid_soilmodel"][i][j] != sub) continue;
      const double a = r["RelCellArea"][i][j];
      w += a;
      if (IsLakeCell(r, i, j)) continue;
      sum += a * (r["soil_storage"][i][j] * r["available_soil_moisture"][i][j] + r["unsaturated_zone_storage"][i][j] +
                  r["interflow_storage"][i][j]);
    }
  const ZoneTable& zones = soil.FlowTimeZones(sub);
  double transit = 0;
  for (int j = 2; j <= soil.MaxZones(sub); ++j) transit += zones[static_cast<std::size_t>(j)].sx;
  const double e = std::exp(-dt / soil.Parameters(sub).k_ELS_QD);
  return sum / w - soil.State(sub).SD + transit / w + e / (1 - e) * soil.State(sub).QD;
}

// A wet spell then dry days, without and with infiltration excess (a conductivity of
// 1e-9 m/s), and with a lake cell, on a high topographic index, in subbasin 3: per
// subbasin, input on its soil = direct flow + interflow + base flow + change of storage,
// to rounding.
TEST(SoilModel, WetSpellWaterBalance) {
  const char* const without = "0\n";
  const struct {
    const char* infiltration;
    bool lake;
  } cases[] = {{without, false}, {"1\n1440\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0.25\n", false}, {without, true}};
  for (const auto& c : cases) {
    const char* infiltration = c.infiltration;
    Rig r;
    if (c.lake) {
      const double no = -9999;
      r.Add("lake_codes", {no, no, no, no, no, 1});
      r.Add("ponding_storage_top", {0, 0, 0, 0, 0, 0});
      r.Add("max_ponding_storage", {0, 0, 0, 0, 0, 1});
      r.more_sections = "[lake_model]\n1\n1\n";
    }
    r.table =
        "1 3\n0.05 0.05\n1e-7 1e-7\n1 1\n2 2\n20 20\n50 50\n100 100\n0.1 0.1\n0 0\n5 5\n0.8 0.8\n5 5\n"
        "0.5 0.5\n0.2 0.2\n";
    r.infiltration = infiltration;
    r.Set("hydraulic_conductivity", {1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9});
    r.Add("flow_times", {0, 90000, 200000, 3600, 86400, 100000});
    if (c.lake) r.Set("topographic_faktor", {4, 5, 6, 5, 6, 12});
    auto soil = r.Make();
    double start[4], input[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0}, excess = 0;
    const double area[4] = {0, 4, 2, 4};  // the weights of the subbasins' cells
    for (int s = 1; s <= 3; ++s) start[s] = SubbasinWater(r, *soil, s);
    const double rain[8] = {20, 35, 10, 40, 0, 0, 0, 0};
    for (int step = 0; step < 8; ++step) {
      const double p = rain[step];
      r.Set("precipitation", {p, p * 0.5, p, p, p * 2, p});
      for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
          if (!IsLakeCell(r, i, j))
            input[static_cast<int>(r["zonegrid_soilmodel"][i][j])] += r["RelCellArea"][i][j] * r["precipitation"][i][j];
      soil->RunTimeStep(Day(step + 1));
      for (int s = 1; s <= 3; ++s) out[s] += (*soil->GetDischargeArrays())[0][static_cast<std::size_t>(s)];
      if (soil->InfiltrationControlParameter() == 1) excess += r["infiltration_excess"][2][2];
    }
    for (int s = 1; s <= 3; ++s) {
      EXPECT_NEAR(input[s] / area[s], out[s] + SubbasinWater(r, *soil, s) - start[s], 1e-9)
          << "subbasin " << s << ", infiltration " << infiltration << ", lake " << c.lake;
      EXPECT_GT(out[s], 1) << s;
    }
    if (soil->InfiltrationControlParameter() == 1) {
      EXPECT_GT(excess, 10);
      // The fillable pores of the last step: (1 - SUZ/SD) dp + (1 - SB) nFK 0.001 / root depth.
      const double sd = r["saturation_deficite"][1][1], suz = r["unsaturated_zone_storage"][1][1];
      EXPECT_GT(r["fillable_porosity"][1][1], 0);
      EXPECT_LE(r["fillable_porosity"][1][1], (1 - suz / sd) * 0.1 + 0.25 + 1e-12);
    }
  }
}

// Cells all glacier ("ice_firn" 1 or more) and lake cells (lake code above 0) carry no
// soil water; a subbasin the snow model gives a glacier share adds the soil part, for
// the share of the soil the soil model keeps (1 of the 2 cells of subbasin 2), to the
// glacier part the snow model stored.
TEST(SoilModel, GlacierAndLakeCells) {
  Rig r;
  const double no = -9999;
  r.Add("ice_firn", {no, no, 1, no, no, no});  // a cell all glacier
  r.Add("lake_codes", {no, -1, no, no, 3, no});
  r.Add("ponding_storage_top", {0, 0, 0, 0, 0, 0});
  GridMatrix& ponding = r.Add("max_ponding_storage", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
  r.more_sections = "[lake_model]\n1\n1\n";
  auto soil = r.Make();
  EXPECT_NEAR(ponding[1][1], 100, 1e-12);  // m to mm
  SubbasinRunoff& runoff = *soil->GetDischargeArrays();
  soil->SetGlacierShares({0, 0, 0.5, 0});
  runoff[0][2] = 7.5;  // as the snow model leaves it for its glacier subbasin
  runoff[0][3] = 7.5;  // a subbasin without glacier: overwritten
  r.Set("precipitation", {10, 10, 10, 10, 10, 10});
  soil->RunTimeStep(Day(1));
  for (int k : {2, 3}) {
    const SubbasinState& s = soil->State(k);
    const double part = s.QD + s.QI + s.QB + s.QBB;
    EXPECT_GT(s.QB, 0) << k;
    EXPECT_DOUBLE_EQ(runoff[0][static_cast<std::size_t>(k)], k == 2 ? 7.5 + 0.5 * part : part) << k;
  }
  for (auto [i, j] : {std::pair<int, int>{1, 3}, {2, 2}}) {
    EXPECT_EQ(r["soil_storage"][i][j], 1) << i << j;
    EXPECT_EQ(r["saturation_deficite"][i][j], 0) << i << j;
    EXPECT_EQ(r["unsaturated_zone_storage"][i][j], 0) << i << j;
    EXPECT_EQ(r["interflow_storage"][i][j], 0) << i << j;
    EXPECT_EQ(r["directflow"][i][j], 0) << i << j;
    EXPECT_EQ(r["saturated_soil_partition"][i][j], 1) << i << j;
  }
  EXPECT_LT(r["soil_storage"][1][2], 1);  // a negative lake code is no lake
}

// The drainage and interflow store statistics of a wet step: per subbasin the stores'
// mean over the soil, a cell weighed by its area and its share without glacier, the
// glacier part adding 0 with the rest of the area (cells without glacier, a quarter and
// a half glacier, and one all glacier).
TEST(SoilModel, StoreStatisticsWeighTheGlacierPartsOfCells) {
  Rig r;
  const double no = -9999;
  const std::vector<double> shares = {0, 0.25, 1, 0, 0.5, 0};
  r.Add("ice_firn", {no, 0.25, 1, no, 0.5, no});
  r.table =  // that of the wet spell
      "1 3\n0.05 0.05\n1e-7 1e-7\n1 1\n2 2\n20 20\n50 50\n100 100\n0.1 0.1\n0 0\n5 5\n0.8 0.8\n5 5\n"
      "0.5 0.5\n0.2 0.2\n";
  r.Set("hydraulic_conductivity", {1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9});
  r.Set("precipitation", {40, 80, 40, 60, 30, 50});
  auto soil = r.Make();
  soil->RunTimeStep(Day(1));
  soil->RunTimeStep(Day(2));
  const std::vector<double> area = {1, 3, 1, 1, 2, 2}, zone = {1, 1, 2, 2, 3, 3};
  for (auto [file, grid] : {std::pair<const char*, const char*>{"suz.stat", "unsaturated_zone_storage"},
                            {"sif.stat", "interflow_storage"}}) {
    const GridMatrix& g = r[grid];
    double sum[4] = {}, weight[4] = {};
    for (int k = 0; k < 6; ++k) {
      const std::size_t z = static_cast<std::size_t>(zone[static_cast<std::size_t>(k)]);
      const double a = area[static_cast<std::size_t>(k)], share = shares[static_cast<std::size_t>(k)];
      sum[z] += a * (1 - share) * g[1 + k / 3][1 + k % 3];
      weight[z] += a;
    }
    char row[256];
    std::snprintf(row, sizeof row, "2004\t 1\t 2\t24\t%.5f\t%.5f\t%.5f\t%.5f", sum[1] / weight[1], sum[2] / weight[2],
                  sum[3] / weight[3], (sum[1] + sum[2] + sum[3]) / (weight[1] + weight[2] + weight[3]));
    soil->FlushStatistics();
    EXPECT_TRUE(Has(r.Text(file), row)) << file << ": " << row << "\n" << r.Text(file);
    EXPECT_GT(sum[1] + sum[2] + sum[3], 0) << file;  // a wet step fills the stores
  }
  soil->DeleteModule();
}

// The soil statistics end their step once the stores' deferred sums are handed over and
// the subbasins' values are added, whatever the order of those parts: stepped alone (each
// batch handed over at once) or with the output tasks deferred to a join at the end of
// each step, as the time loop runs it, every statistics file holds the same line for
// every step, the stores' among them.
TEST(SoilModel, StatisticsEndTheirStepAfterTheStoresDeferredSums) {
  const char* files[] = {"qd.stat", "qg.stat", "sb.stat", "suz.stat", "sif.stat", "sd.stat"};
  std::string texts[2];
  for (int deferred = 0; deferred <= 1; ++deferred) {
    Rig r;
    r.table =  // that of the wet spell
        "1 3\n0.05 0.05\n1e-7 1e-7\n1 1\n2 2\n20 20\n50 50\n100 100\n0.1 0.1\n0 0\n5 5\n0.8 0.8\n5 5\n"
        "0.5 0.5\n0.2 0.2\n";
    r.Set("hydraulic_conductivity", {1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9});
    auto soil = r.Make();
    for (int day = 1; day <= 3; ++day) {
      r.Set("precipitation", {40.0 * day, 80, 40, 60, 30, 50});
      std::optional<OutputTasks::Scope> step;
      if (deferred) step.emplace();
      soil->RunTimeStep(Day(day));
    }
    soil->FlushStatistics();
    for (const char* f : files) {
      const std::string text = r.Text(f);
      for (int day = 1; day <= 3; ++day)
        EXPECT_TRUE(Has(text, "2004\t 1\t " + std::to_string(day) + "\t24\t")) << f << " day " << day << "\n" << text;
      texts[deferred] += text;
    }
    soil->DeleteModule();
  }
  EXPECT_EQ(texts[1], texts[0]);
}

// The infiltration's excess statistic and grid file show the excess of a lake cell as the
// infiltration made it, as for any other cell (the lake plays no part in it); the soil
// then sets it to 0, since the lake takes that water.
TEST(SoilModel, InfiltrationOutputsShowALakeCellsExcessBeforeTheSoilClearsIt) {
  const double no = -9999;
  std::string text[2];
  for (int lake = 0; lake <= 1; ++lake) {
    Rig r;
    r.infiltration = "1\n1440\ninfex.asc\n1\ninfex.stat 2001\nsat.asc\n0\n0.2\n";
    r.Add("lake_codes", {no, no, no, no, lake ? 3.0 : no, no});
    r.Add("ponding_storage_top", {0, 0, 0, 0, 0, 0});
    r.Add("max_ponding_storage", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1});
    r.Add("hydraulic_conductivity", {1e-9, 1e-9, 1e-9, 1e-9, 1e-9, 1e-9});
    r.more_sections = "[lake_model]\n1\n1\n";
    auto soil = r.Make();
    r.Set("precipitation", {80, 80, 80, 80, 80, 80});
    soil->RunTimeStep(Day(1));
    const GridMatrix& excess = r["infiltration_excess"];
    EXPECT_GT(excess[2][1], 0) << lake;
    if (lake)
      EXPECT_EQ(excess[2][2], 0);
    else
      EXPECT_GT(excess[2][2], 0);
    soil->FlushStatistics();
    text[lake] = r.Text("infex.stat") + r.Text("infex.asc");
    soil->DeleteModule();
  }
  EXPECT_EQ(text[0], text[1]);
}

// Lake initialization method 2 lowers the elevation model at lake cells by their pond
// capacity (m); method 1 and cells that are no lake keep their elevation.
TEST(SoilModel, LakeMethodTwoLowersTheElevationModel) {
  const double no = -9999;
  for (int method : {1, 2}) {
    Rig r;
    Rig::Set(r.h.Elevation(), {500, 500, 500, 500, 500, 500});
    r.Add("lake_codes", {no, -1, 2, no, 3, no});
    r.Add("ponding_storage_top", {0, 0, 0, 0, 0, 0});
    r.Add("max_ponding_storage", {0.1, 0.1, 0.25, 0.1, 0.5, 0.1});
    r.more_sections = "[lake_model]\n1\n" + std::to_string(method) + "\n";
    auto soil = r.Make();
    const GridMatrix& dem = r.h.Elevation();
    const double lowered[2][3] = {{500, 500, method == 2 ? 499.75 : 500}, {500, method == 2 ? 499.5 : 500, 500}};
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_DOUBLE_EQ(dem[i][j], lowered[i - 1][j - 1]) << method << " " << i << j;
  }
}

// The parameter rows after a code row, `values` numbers each; m takes `m_row`.
std::string TableRows(const std::string& m_row, int values) {
  const char* rows[13] = {"1e-7", "1", "0", "20", "50", "100", "0.1", "0", "0", "0.5", "10", "0.5", "0.2"};
  std::string t = m_row + "\n";
  for (const char* row : rows) {
    for (int k = 0; k < values; ++k) t += std::string(k ? " " : "") + row;
    t += "\n";
  }
  return t;
}

// Subbasins between two listed codes copy the converted values of the one before; a
// code row that starts above the smallest code still gives the smallest its own values.
TEST(SoilModel, SubbasinTableCopyRule) {
  struct Case {
    const char* codes;
    const char* m_row;
    int values;
    double m1, m2, m3;
  } cases[] = {
      {"1 3", "0.05 0.07", 2, 50, 50, 70},
      {"3", "0.05 0.07", 2, 50, 50, 70},
      {"2 3", "0.05 0.06 0.07", 3, 50, 60, 70},
  };
  for (const Case& c : cases) {
    Rig r;
    r.table = std::string(c.codes) + "\n" + TableRows(c.m_row, c.values);
    auto soil = r.Make();
    EXPECT_DOUBLE_EQ(soil->Parameters(1).m, c.m1) << c.codes;
    EXPECT_DOUBLE_EQ(soil->Parameters(2).m, c.m2) << c.codes;
    EXPECT_DOUBLE_EQ(soil->Parameters(3).m, c.m3) << c.codes;
    // Converted values: k_ELS_QI 50 h -> exp(-1440 / 3000), k_ELS_QD 0 -> 60 minutes,
    // Pgrenz 10 * 24^0.6, alpha 0.1 * 24.
    EXPECT_NEAR(soil->Parameters(2).k_ELS_QI, std::exp(-1440.0 / 3000.0), 1e-15) << c.codes;
    EXPECT_DOUBLE_EQ(soil->Parameters(2).k_ELS_QD, 60) << c.codes;
    EXPECT_NEAR(soil->Parameters(2).Pgrenz, 10 * std::pow(24.0, 0.6), 1e-12) << c.codes;
    EXPECT_NEAR(soil->Parameters(2).alpha, 0.1 * 24, 1e-12) << c.codes;
  }
}

// Set-up failures found on the class: codes and the words of their messages.
TEST(SoilModel, SetUpFailures) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> change;
    int code;
    const char* message;
  } cases[] =
      {
          {"m of 0", [](Rig& r) { r.table = Replace(r.table, "0.05 0.05", "0.05 0"); }, 1,
           "recession parameter m for subbasin 3 is negative! (0)"},
          {"unknown code", [](Rig& r) { r.table = Replace(r.table, "1 3\n", "1 4\n"); }, 10,
           "error! there is no code 4"},
          {"not a number", [](Rig& r) { r.table = Replace(r.table, "20 20\n", "20 x\n"); }, 10,
           "error reading SHmax[3]"},
          {"nodata travel time",
           [](Rig& r) {
    r.Add("flow_times", {0, 60, -9999, 0, 0, 0});
           },
           62, "has no valid travel time (-9999) in row 1, column 3"},
          {"negative travel time",
           [](Rig& r) {
    r.Add("flow_times", {0, 60, 0, 0, -5, 0});
           },
           62, "row 2, column 2"},
    {"first zone empty",
     [](Rig& r) {
    r.Add("flow_times", {90000, 90000, 0, 0, 0, 0});
     },
     61, "the first time zone of subbasin 1 has no cells"},
      {"no field capacity",
       [](Rig& r) {
    r.Set("available_soil_moisture", {250, 250, 250, 0, 250, 250});
       },
       67, "the available soil moisture (nFK) is 0 in row 2, column 1"},
      {"no weight",
       [](Rig& r) {
    r.Set("RelCellArea", {1, 3, 0, 0, 2, 2});
       },
       68, "the cells of subbasin 2 have no weight"},
      {"interval of the infiltration",
       [](Rig& r) { r.infiltration = "1\n60\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0.1\n"; }, 17,
       "differs from the time interval for soil_model"},
      };
  for (const Case& c : cases) {
    Rig r;
    c.change(r);
    EXPECT_EQ(CodeOf([&] { r.Make(); }), c.code) << c.what;
    EXPECT_TRUE(Has(r.h.Log(), c.message)) << c.what << "\n" << r.h.Log();
  }
}

}  // namespace
