// The soil and infiltration steps give the same numbers for any thread count: the cell
// pass runs rows in parallel, the sums are formed afterwards in row order.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "soil/infilt.h"
#include "submodel_harness.h"
#include "tables/parameter_tables.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr int kRows = 130, kCols = 130;  // above the size from which rows run in parallel

// Values are appended in a fixed order, so the same index in two outcomes means the same step and
// subbasin, or the same grid and cell.
struct Outcome {
  std::vector<double> runoff;
  std::vector<double> cells;
};

Outcome RunWithThreads(int threads) {
  SubModelHarness h(kRows, kCols, "", 100);
  char buf[4096];
  const std::string old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
  // Has to come before the model is built, because the model writes its log to the working folder.
  EXPECT_EQ(chdir(h.Path("").c_str()), 0);
  SoilTable soil;
  soil.entries.resize(2);
  soil.entries[0].code = 1;
  soil.entries[1] = SoilTypeEntry(1);
  soil.entries[1].capacity_difference = 0.1;
  soil.entries[1].suction = 300;
  h.settings.soil_table = &soil;
  GridMatrix& zones = h.Grid("zonegrid_soilmodel");
  GridMatrix& weights = h.Grid("RelCellArea");
  for (const char* name : {"hydraulic_conductivity", "topographic_faktor", "soil_storage", "available_soil_moisture",
                           "root_depth1", "soil_types", "fillable_porosity", "precipitation", "flow_times"})
    h.Grid(name);
  for (int i = 1; i <= kRows; ++i)
    for (int j = 1; j <= kCols; ++j) {
      // Gives codes 1 to 5, e.g. row 1, column 1: 10 % 5 = 0, so 1. The code changes from column
      // to column, so each subbasin's sum takes cells from every row.
      zones[i][j] = 1 + (i * 7 + j * 3) % 5;
      // Unequal weights from 0.5 to 0.86 make the rounding of a sum depend on the order of its
      // terms.
      weights[i][j] = 0.5 + 0.01 * ((i + 2 * j) % 37);
      h.Grid("hydraulic_conductivity")[i][j] = 1e-7 * (1 + (i * j) % 9);
      h.Grid("topographic_faktor")[i][j] = 5 + std::sin(i * 0.3) * 2 + std::cos(j * 0.2);
      h.Grid("soil_storage")[i][j] = 0.3 + 0.005 * ((i + j) % 100);
      h.Grid("available_soil_moisture")[i][j] = 150 + (i % 11) * 10;
      h.Grid("root_depth1")[i][j] = 1;
      h.Grid("soil_types")[i][j] = 1;
      // Travel times of 0 to 69 hours in seconds; with the 60-minute step they spread the direct
      // flow over many time zones.
      h.Grid("flow_times")[i][j] = 3600.0 * ((i + j) % 70);
    }
  // Only codes 1 and 5 are listed, so subbasins 2 to 4 copy the values of subbasin 1.
  std::string table = "1 5\n";
  for (const char* row : {"0.03 0.06", "1e-6 1e-7", "1 0.5", "2 5", "20 10", "30 60", "100 100", "0.1 0.1", "0 0",
                          "5 2", "0.3 0.6", "5 8", "0.5 0.7", "0.2 0.2"})
    table += std::string(row) + "\n";
  WriteText(h.Path("run.ctl"),
            "[soil_model]\n1\n60\n2\nsd.asc\n0\nsuz.asc\n0\nsif.asc\n0\nsbia.asc\n0\nnfkia.asc\n0\nssp.asc\n0\n"
            "qd.asc\n0\nqi.asc\n0\npeak.asc\nqd.stat 0\nqi.stat 0\nqb.stat 0\nqbb.stat 0\nqg.stat 0\nsb.stat 0\n"
            "suz.stat 0\nsif.stat 0\nsd.stat 0\n" +
                table + "0\nstorage.txt\n\n[infiltration_model]\n1\n60\ninfex.asc\n0\ninfex.stat 0\nsat.asc\n0\n0.2\n");
  const ThreadCount thread_count(threads);
  Outcome o;
  {
    // The inner block destroys the model while its grids, the soil table and the working folder
    // are still in place.
    infiltrationsmodellklasse model(h.log(), h.statistics(), StatisticsTable::kUsable, h.Params("infiltration_model"));
    GridMatrix& p = h.Grid("precipitation");
    for (int step = 1; step <= 6; ++step) {
      // Three wet steps of 2 to 14 mm, varying by cell and step, then three dry ones, so recession
      // is compared too.
      for (int i = 1; i <= kRows; ++i)
        for (int j = 1; j <= kCols; ++j) p[i][j] = step < 4 ? 2.0 + ((i * j + step) % 13) : 0.0;
      model.RunTimeStep(StepDate{step, 1, 1, 2004});
      const SubbasinRunoff& r = *model.GetDischargeArrays();
      o.runoff.insert(o.runoff.end(), r[0].begin(), r[0].end());
    }
    // Read after the last step only; earlier differences still show through the storages carried
    // from step to step.
    for (const char* name : {"saturation_deficite", "soil_storage", "infiltration_excess", "directflow"}) {
      const GridMatrix* g = model.Grids().OptionalGrid(name);
      o.cells.insert(o.cells.end(), g->data(), g->data() + g->size());
    }
    model.DeleteModule();
  }
  EXPECT_EQ(chdir(old_cwd.c_str()), 0);
  return o;
}

TEST(SoilThreads, SameResultsForOneAndFourThreads) {
  const Outcome one = RunWithThreads(1);
  const Outcome four = RunWithThreads(4);
  ASSERT_EQ(one.runoff.size(), four.runoff.size());
  // Exact equality, with no tolerance: floating-point addition is not associative, so sums formed
  // in thread order could differ in the last bits.
  for (std::size_t k = 0; k < one.runoff.size(); ++k) EXPECT_EQ(one.runoff[k], four.runoff[k]) << k;
  EXPECT_TRUE(one.cells == four.cells);
  // Guards against two runs that agree only because neither produced runoff.
  double total = 0;
  for (double v : one.runoff) total += v;
  EXPECT_GT(total, 0);
}

}  // namespace
