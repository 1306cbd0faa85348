// The example basin of the README runs to the end, and everything it writes (grids,
// the preprocessed control file, the console and the diagnostics file) is byte for
// byte what tests/data/golden/basin holds. Lines that carry the build or run time are
// left out of the text outputs.
//
// The run is made with 1 and with 4 OpenMP threads: both must give the same bytes.
//
// When the example changes on purpose, regenerate the files with
//   tests/data/golden/regenerate.sh [build folder]
// (it runs this test with QUILM_UPDATE_GOLDEN=1) and review the diff before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "test_support.h"

using namespace testing_support;

namespace {

const fs::path kExample = fs::path(QUILM_SOURCE_DIR) / "examples" / "basin";
const fs::path kGolden = fs::path(QUILM_SOURCE_DIR) / "tests" / "data" / "golden" / "basin";

// Whether a file of the example folder is something a run of it wrote (after
// run_example.sh the folder holds its outputs too).
bool IsRunOutput(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string ext = p.extension().string();
  return ext == ".$$$" || ext == ".xml" || name == "modell.log" || name.rfind("wq_table", 0) == 0 ||
         name.rfind("wq_tabZL", 0) == 0 || name.rfind("W_V_Table_", 0) == 0 ||
         (name.size() > 12 && name.substr(name.size() - 12) == "_console.txt");
}

// The example's input files (its top-level files; its folders hold outputs only) copied
// into the run folder, with an empty output folder. Returns their names.
std::set<std::string> CopyExample(const fs::path& to) {
  std::set<std::string> inputs;
  for (const auto& entry : fs::directory_iterator(kExample)) {
    if (!entry.is_regular_file() || IsRunOutput(entry.path())) continue;
    fs::copy_file(entry.path(), to / entry.path().filename());
    inputs.insert(entry.path().filename().string());
  }
  fs::create_directories(to / "out");
  return inputs;
}

// Text without the lines that hold the build date or the wall-clock time.
std::string WithoutTimeLines(const std::string& text) {
  std::string out;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    e = e == std::string::npos ? text.size() : e + 1;
    const std::string line = text.substr(p, e - p);
    if (!Has(line, "compiled at") && !Has(line, " start at ") && !Has(line, " finished at ")) out += line;
    p = e;
  }
  return out;
}

// Every file of the run folder that is not one of the example's inputs, by relative
// path, with the text outputs filtered.
std::map<std::string, std::string> RunOutputs(const fs::path& dir, const std::set<std::string>& inputs,
                                              const std::string& console) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), dir).generic_string();
    if (inputs.count(rel)) continue;
    if (rel == ".stdin") continue;
    std::string bytes = ReadText(entry.path().string());
    if (entry.path().extension() == ".xml") bytes = WithoutTimeLines(bytes);
    files[rel] = bytes;
  }
  files["console.txt"] = WithoutTimeLines(console);
  return files;
}

}  // namespace

// The outputs of one run of the example with the given OpenMP thread count (its grids
// are large enough for the set-up's whole-grid loops to run in parallel).
std::map<std::string, std::string> RunExample(const char* threads) {
  ScratchDir dir("quilm_example");
  const std::set<std::string> inputs = CopyExample(dir.path());
  RunResult r;
  {
    const ThreadCountOfRuns thread_count(threads);
    r = RunQuilm(dir.path().string(), {"basin.ctl"});
  }
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "exitcode 0\n"));
  return RunOutputs(dir.path(), inputs, r.output);
}

TEST(ExampleBasin, OutputsMatchTheGoldenFiles) {
  if (std::getenv("QUILM_UPDATE_GOLDEN")) {
    fs::remove_all(kGolden);
    for (const auto& [rel, bytes] : RunExample("1")) {
      fs::create_directories((kGolden / rel).parent_path());
      WriteText((kGolden / rel).string(), bytes);
    }
    GTEST_SKIP() << "golden files written to " << kGolden;
  }

  std::set<std::string> golden;
  for (const auto& entry : fs::recursive_directory_iterator(kGolden))
    if (entry.is_regular_file()) golden.insert(fs::relative(entry.path(), kGolden).generic_string());
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("OMP_NUM_THREADS=") + threads);
    const std::map<std::string, std::string> outputs = RunExample(threads);
    std::set<std::string> written;
    for (const auto& kv : outputs) written.insert(kv.first);
    EXPECT_EQ(written, golden) << "the run writes other files than the golden set";
    for (const auto& [rel, bytes] : outputs) {
      if (!golden.count(rel)) continue;
      const std::string expected = ReadText((kGolden / rel).string());
      if (bytes == expected) continue;
      const auto mismatch = std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end());
      ADD_FAILURE() << rel << " differs from the golden file at byte " << (mismatch.first - bytes.begin()) << " ("
                    << bytes.size() << " bytes written, " << expected.size() << " expected)";
    }
  }
}
