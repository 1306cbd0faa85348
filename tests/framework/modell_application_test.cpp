// The orders in which the application calls its components: built, flushed by the
// Ctrl-C menu and at the end, tracers freed, deleted and released. Two steps of the
// example basin's week (every model on, five interpolators), with the menu answered 3
// in the first step. The orders that write log lines (construction and delete) are
// also checked against the log, so the recorded order is the order of the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "framework/ctrl_c.h"
#include "framework/modell_application.h"
#include "test_support.h"

using namespace testing_support;

namespace application_order_test {

const fs::path kBasin = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";

struct RunOrders {
  int code = -1;
  std::string console;
  std::vector<std::vector<std::string>> passes;
};

RunOrders RunWeekWithMenuFlush() {
  ScratchDir dir("quilm_application_order");
  for (const auto& entry : fs::directory_iterator(kBasin)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".ctl" || ext == ".asc" || ext == ".txt") &&
        name.find("_console") == std::string::npos)
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  fs::create_directories(dir.path() / "out_week");
  const std::string week = ReadText((dir.path() / "week.ctl").string());
  WriteText((dir.path() / "week.ctl").string(), Replace(week, "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n",
                                                        "[model_time]\n23\n1\n4\n2004\n24\n1\n4\n2004\n"));
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  RunOrders out;
  std::ostringstream console;
  {
    DiagnosticLog log((dir.path() / "d.xml").string(), 4, console);
    std::string control = "week.ctl";
    char prog[] = "quilmrun";
    char* argv[] = {prog, control.data(), nullptr};
    out.code = CodeOf([&] {
      ModellApplication app(log, 2, argv, 1);
      std::istringstream answer("3\n");
      app.SetConsoleInput(answer);
      ctrl_c::state = 1;  // a Ctrl-C before the first step
      EXPECT_EQ(app.run(), 0);
      app.ClearMemory();
      for (int p = 0; p < static_cast<int>(ComponentPass::kCount); ++p)
        out.passes.push_back(app.PassOrder(static_cast<ComponentPass>(p)));
    });
  }
  ctrl_c::state = 0;
  std::error_code ec;
  fs::current_path(before, ec);
  out.console = console.str();
  return out;
}

// The names that follow `marker` on the lines of the log, in their order.
std::vector<std::string> LoggedNames(const std::string& console, const std::string& marker) {
  std::vector<std::string> names;
  std::istringstream in(console);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(marker, 0) == 0) names.push_back(line.substr(marker.size()));
  return names;
}

// The names of `order` that are also in `logged`, in the order of `order`.
std::vector<std::string> Among(const std::vector<std::string>& order, const std::vector<std::string>& logged) {
  std::vector<std::string> kept;
  for (const std::string& name : order)
    if (std::find(logged.begin(), logged.end(), name) != logged.end()) kept.push_back(name);
  return kept;
}

using Names = std::vector<std::string>;
const Names kMeteo = {"temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation"};
const Names kMeteoBackwards = {"global_radiation", "wind_speed", "air_humidity", "precipitation", "temperature"};

Names Join(const Names& a, const Names& b) {
  Names all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

}  // namespace application_order_test

TEST(ApplicationOrder, EveryListCallsTheComponentsInItsOrder) {
  using namespace application_order_test;
  const RunOrders run = RunWeekWithMenuFlush();
  ASSERT_EQ(run.code, 0) << run.console;
  ASSERT_EQ(run.passes.size(), static_cast<std::size_t>(ComponentPass::kCount));

  struct Case {
    ComponentPass pass;
    const char* what;
    Names order;
  };
  const std::vector<Case> cases = {
      {ComponentPass::kConstruction, "construction",
       Join(Join({"defaults"}, kMeteo), {"tracer_ini", "RegionalSuperposition", "precipitation_correction",
                                         "radiation_correction", "evapotranspiration", "snow_model",
                                         "interception_model", "soil_model", "routing_model", "special_output"})},
      {ComponentPass::kMenuFlush, "menu flush",
       Join(kMeteo, {"RegionalSuperposition", "evapotranspiration", "snow_model", "interception_model", "soil_model",
                     "routing_model", "special_output", "defaults"})},
      {ComponentPass::kTeardownFlush, "teardown flush",
       Join(kMeteo, {"evapotranspiration", "snow_model", "interception_model", "soil_model", "routing_model",
                     "RegionalSuperposition", "special_output", "defaults"})},
      {ComponentPass::kFreeTracers, "free tracers", {"snow_model", "interception_model", "soil_model"}},
      {ComponentPass::kDelete, "delete",
       Join(kMeteoBackwards, {"routing_model", "soil_model", "interception_model", "snow_model", "evapotranspiration",
                              "radiation_correction", "RegionalSuperposition", "precipitation_correction", "tracer_ini",
                              "special_output", "defaults"})},
      {ComponentPass::kRelease, "release",
       Join(kMeteoBackwards, {"tracer_ini", "routing_model", "soil_model", "interception_model", "snow_model",
                              "evapotranspiration", "radiation_correction", "RegionalSuperposition",
                              "precipitation_correction", "special_output", "defaults"})},
  };
  for (const Case& c : cases) EXPECT_EQ(run.passes[static_cast<std::size_t>(c.pass)], c.order) << c.what;

  // The components that log their construction and deletion did so in the recorded order.
  const Names built = LoggedNames(run.console, "initializing module ");
  ASSERT_GE(built.size(), 8u) << run.console;
  EXPECT_EQ(Among(run.passes[static_cast<std::size_t>(ComponentPass::kConstruction)], built), built);
  const Names deleted = LoggedNames(run.console, "deleting module ");
  ASSERT_GE(deleted.size(), 10u) << run.console;
  EXPECT_EQ(Among(run.passes[static_cast<std::size_t>(ComponentPass::kDelete)], deleted), deleted);
}
