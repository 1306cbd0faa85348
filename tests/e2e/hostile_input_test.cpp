// Hostile input: files that are no files, numbers that do not fit, names that hide a
// NUL, a diagnostics file that is an input. Each ends with its FATAL message and code
// (or reads correctly); nothing blocks, aborts or grows without bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>

#include "test_support.h"

using namespace testing_support;

// The sanitizers' shadow memory cannot live under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILM_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILM_UNDER_SANITIZER 1
#endif
#endif

namespace {

const std::string kHeader = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";

// The minimal basin with its zone grid read from zones.asc in the run's folder.
std::string LocalZones(const std::string& sections = MinimalSections()) {
  return Replace(sections, "[zone_grid]\n" + std::string(QUILM_TEST_DATA) + "/minimal_zones.asc",
                 "[zone_grid]\nzones.asc");
}

// The standard grid of the minimal basin read from std.asc in the run's folder.
std::string LocalStandardGrid() {
  return Replace(LocalZones(), std::string(QUILM_TEST_DATA) + "/minimal_zones.asc regression_regions",
                 "std.asc regression_regions");
}

// Runs quilmrun under an address-space limit of about 4 GB (as a memory-limited
// machine would), so that no test depends on how much memory this one has.
RunResult RunLimited(const std::string& dir, const std::vector<std::string>& args) {
#if defined(QUILM_UNDER_SANITIZER)
  return RunQuilm(dir, args);
#else
  std::string cmd = "cd '" + dir + "' && ulimit -v 4000000 && '" + std::string(QUILMRUN_PATH) + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = p ? pclose(p) : -1;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
#endif
}

}  // namespace

TEST(HostileInput, EachCaseEndsWithItsMessageAndCode) {
  const std::string ones = kHeader + "1 1\n1 1\n";
  const std::string long_token = std::string(1 << 20, '0') + "370";  // longer than the reader's buffer
  struct Case {
    const char* what;
    std::string control, zones, standard;
    std::function<void(const ScratchDir&)> prepare;  // special files
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {"control file is /dev/zero", "", "", "", nullptr, {"/dev/zero"}, 28, "error opening /dev/zero"},
      {"control file is a directory",
       "",
       "",
       "",
       [](const ScratchDir& d) { fs::create_directory(d / "dir.ctl"); },
       {"dir.ctl"},
       28,
       "error opening dir.ctl"},
      {"control file is a FIFO",
       "",
       "",
       "",
       [](const ScratchDir& d) { mkfifo((d / "fifo.ctl").c_str(), 0600); },
       {"fifo.ctl"},
       28,
       "error opening fifo.ctl"},
      {"control file of one line of 2 MiB",
       "",
       "",
       "",
       [](const ScratchDir& d) { WriteText(d / "line.ctl", std::string(2 << 20, '\0')); },
       {"line.ctl"},
       28,
       "error opening line.ctl"},
      {"zone grid is a FIFO",
       LocalZones(),
       "",
       "",
       [](const ScratchDir& d) { mkfifo((d / "zones.asc").c_str(), 0600); },
       {"run.ctl"},
       21,
       "error opening zones.asc"},
      {"standard grid is a FIFO",
       LocalStandardGrid(),
       ones,
       "",
       [](const ScratchDir& d) { mkfifo((d / "std.asc").c_str(), 0600); },
       {"run.ctl"},
       21,
       "still error opening std.asc - no retry."},
      {"2147483647 variable grids",
       Replace(LocalZones(), "[variable_grids]\n0\n", "[variable_grids]\n2147483647\n"),
       ones,
       "",
       nullptr,
       {"run.ctl"},
       12,
       "no free grid found in memory (an Position 1000)"},
      {"zone value longer than the buffer",
       LocalZones(),
       kHeader + "1 " + long_token + "\n1 1\n",
       "",
       nullptr,
       {"run.ctl"},
       22,
       "error reading grid zones.asc\nrow 1, column 2: the value is longer"},
      {"grid value longer than the buffer",
       LocalStandardGrid(),
       ones,
       kHeader + "1 " + long_token + "\n1 1\n",
       nullptr,
       {"run.ctl"},
       22,
       "error reading ascii grid std.asc in ASCII-Format in row 1, col 2\n"
       "the value is longer than 1048576 characters"},
      {"NODATA_value nan",
       LocalZones(),
       Replace(ones, "nodata_value -9999", "NODATA_value nan"),
       "",
       nullptr,
       {"run.ctl"},
       22,
       "error reading zones.asc"},
      {"ncols 3.9",
       LocalZones(),
       Replace(ones, "ncols 2", "ncols 2.9"),
       "",
       nullptr,
       {"run.ctl"},
       22,
       "error reading zones.asc"},
      {"grid header nrows 1.5",
       LocalStandardGrid(),
       ones,
       Replace(ones, "nrows 2", "nrows 2.5"),
       nullptr,
       {"run.ctl"},
       22,
       "error reading ascii value #2 from std.asc"},
      {"hour 1e309",
       Replace(LocalZones(), "[model_time]\n24\n", "[model_time]\n1e309\n"),
       ones,
       "",
       nullptr,
       {"run.ctl"},
       17,
       "error in control file"},
      {"NUL inside a file name",
       Replace(LocalZones(), "[zone_grid]\nzones.asc", std::string("[zone_grid]\nzones.asc\0x", 23)),
       ones,
       "",
       nullptr,
       {"run.ctl"},
       17,
       "error in control file"},
      {"diagnostics file is the control file",
       LocalZones(),
       ones,
       "",
       nullptr,
       {"-diagfile:./run.ctl", "run.ctl"},
       118,  // 320, with a status of its own
       "Error opening diagnostics output file ./run.ctl: it is the control file run.ctl"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("quilm_hostile");
    if (!c.control.empty()) WriteText(dir / "run.ctl", c.control);
    if (!c.zones.empty()) WriteText(dir / "zones.asc", c.zones);
    if (!c.standard.empty()) WriteText(dir / "std.asc", c.standard);
    if (c.prepare) c.prepare(dir);
    const RunResult r = RunLimited(dir.path().string(), c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output.substr(0, 3000);
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output.substr(0, 3000);
    if (!c.control.empty()) {
      EXPECT_EQ(ReadText(dir / "run.ctl"), c.control) << c.what;
    }
  }
}

TEST(HostileInput, ReadCorrectly) {
  // A byte-order mark before the control file and before an ASCII grid is skipped,
  // and a long number that fits the buffer is read whole.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string padded = std::string(100000, '0') + "1";
  ScratchDir dir("quilm_hostile");
  WriteText(dir / "run.ctl", bom + LocalStandardGrid());
  WriteText(dir / "zones.asc", bom + kHeader + "1 1\n" + padded + " 1\n");
  WriteText(dir / "std.asc", bom + kHeader + "1 1\n1 " + padded + "\n");
  RunResult r = RunQuilm(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;

  // A diagnostics file that takes no text (a full device) is said on the console; the run goes on.
  r = RunQuilm(dir.path().string(), {"-diagfile:/dev/full", "run.ctl"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "error writing diagnostics output file /dev/full")) << r.output;
}

TEST(HostileInput, GridLargerThanTheMemory) {
  // A binary zone grid of 1 x 2147483647 cells in a sparse file passes the size check;
  // its rows cannot be held and are refused with the allocator's message.
#if defined(QUILM_UNDER_SANITIZER)
  GTEST_SKIP() << "no address-space limit under a sanitizer";
#endif
  ScratchDir dir("quilm_hostile");
  const double header[12] = {1, INT_MAX, 0, 0, 100, -9999, 0, 0, 0, 0, 0, 0};
  {
    std::ofstream f(dir / "zones.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  ASSERT_EQ(truncate((dir / "zones.bin").c_str(), 96 + 8LL * INT_MAX), 0);
  WriteText(dir / "run.ctl", Replace(LocalZones(), "[zone_grid]\nzones.asc", "[zone_grid]\nzones.bin"));
  const RunResult r = RunLimited(dir.path().string(), {"run.ctl"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "memory allocation error 2 in matrix()")) << r.output;
}
