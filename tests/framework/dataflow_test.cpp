// The grids the example basin's components read and provide, as the pool records them
// through RequireGrid, OptionalGrid and the Provide calls, are the committed table
// tests/data/dataflow/week.txt (the week of the whole chain, week.ctl, every model on;
// the table of src/README.md is drawn from it).
//
// A component that binds another grid, or a hand-over the application adds, changes
// the table on purpose: rewrite it with
//   QUILM_UPDATE_DATAFLOW=1 build/tests/test_framework --gtest_filter=Dataflow.*
// and bring the README's table in line.
#include <gtest/gtest.h>

#include "framework/control_file.h"
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "framework/modell_application.h"
#include "framework/regular_file.h"
#include "test_support.h"

using namespace testing_support;

namespace {

const fs::path kExample = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";
const fs::path kTable = fs::path(QUILM_SOURCE_DIR) / "tests" / "data" / "dataflow" / "week.txt";

// The current folder for the life of the object.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() {
    std::error_code ec;
    fs::current_path(before_, ec);
  }

 private:
  fs::path before_;
};

// The table after the last two steps of the week's first day: components bind their
// grids when they are built, a few in their first step, the vegetation update of the
// set-up at the end of a day (and the whole week adds nothing to it). `from` and `to`
// change the control file further.
std::string ExampleTable(const std::string& from = "", const std::string& to = "") {
  ScratchDir dir("quilm_dataflow");
  for (const auto& entry : fs::directory_iterator(kExample)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() &&
        (entry.path().extension() == ".ctl" || entry.path().extension() == ".asc" ||
         entry.path().extension() == ".txt") &&
        name.find("_console") == std::string::npos)
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  fs::create_directories(dir.path() / "out_week");
  const std::string week = ReadText((dir.path() / "week.ctl").string());
  WriteText((dir.path() / "week.ctl").string(), Replace(week, "[model_time]\n1\n1\n4\n2004\n24\n7\n4\n2004\n",
                                                        "[model_time]\n23\n1\n4\n2004\n24\n1\n4\n2004\n"));
  if (!from.empty()) {
    const std::string edited = ReadText((dir.path() / "week.ctl").string());
    EXPECT_NE(edited.find(from), std::string::npos) << from;
    WriteText((dir.path() / "week.ctl").string(), Replace(edited, from, to));
  }
  InFolder in(dir.path());
  // A file of an earlier run in this process, recorded as its input: this run's outputs
  // are checked against this run's own inputs only (an output in its place, or with its
  // freed inode number, is no input of this run).
  WriteText("earlier_run.ctl", "an earlier run's compiled control file\n");
  RecordInput("earlier_run.ctl");
  fs::create_hard_link("earlier_run.ctl", ControlCopyName("week.ctl"));
  std::ostringstream console;
  DiagnosticLog log((dir.path() / "d.xml").string(), 4, console);
  std::string control = "week.ctl";
  char prog[] = "quilmrun";
  char* argv[] = {prog, control.data(), nullptr};
  std::string table;
  const int code = CodeOf([&] {
    ModellApplication app(log, 2, argv, 1);
    EXPECT_EQ(app.run(), 0);
    table = app.Dataflow().Table();
    app.ClearMemory();
  });
  EXPECT_EQ(code, 0) << console.str();
  return table;
}

}  // namespace

TEST(Dataflow, ExampleBasinTableIsTheCommittedOne) {
  const std::string table = ExampleTable();
  ASSERT_FALSE(table.empty());
  if (std::getenv("QUILM_UPDATE_DATAFLOW")) {
    WriteText(kTable.string(), table);
    GTEST_SKIP() << "table written to " << kTable;
  }
  EXPECT_EQ(table, ReadText(kTable.string())) << "the grids the components bind changed; see the head of this file";
}

// A hand-over is recorded only where the receiver keeps it: with the radiation correction
// off there is no correction grid to hand, and evapotranspiration and snow read none.
TEST(Dataflow, AHandOverIsRecordedOnlyWhenSomethingIsHanded) {
  const std::string on = ExampleTable();
  EXPECT_NE(on.find("evapotranspiration\tradiation_correction\tin, handed over\n"), std::string::npos);
  EXPECT_NE(on.find("snow_model\tradiation_correction\tin, handed over\n"), std::string::npos);
  const std::string off = ExampleTable("[radiation_correction]\n1 ", "[radiation_correction]\n0 ");
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(off.find("radiation_correction\tin, handed over"), std::string::npos) << off;
  // The rest of the wiring is unchanged by it.
  EXPECT_NE(off.find("evapotranspiration\tsnowstorage_solid\tin, handed over\n"), std::string::npos);
  EXPECT_NE(off.find("routing_model\tsubbasin_runoff\tin, handed over\n"), std::string::npos);
}
