// The soil model's state through the real binary: subbasins that hold glacier and soil
// cells, the capillary fault, storage-content files of the older layout and with any
// finite number, non-finite state, the state written as a whole at the end of a run,
// and hostile numbers in the soil input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <memory>
#include <sstream>
#include <thread>

#include "network_basin.h"
#include "soil_basin.h"

using namespace testing_support;
using namespace soil_basin;

namespace {

// The basin of soil_basin.h with glacier on the second cell of subbasin 1 (cells 1 1 2 /
// 2 3 3), `days` days without any input.
std::string GlacierBasin(const ScratchDir& dir, int days) {
  std::string control = WriteBasin(dir, "0\n", std::vector<double>(static_cast<std::size_t>(days), 0.0));
  WriteText(dir / "ice.asc", kHead + "-9999 1 -9999\n-9999 -9999 -9999\n");
  return Replace(control, "[standard_grids]\n7\n", "[standard_grids]\n8\nice.asc ice_firn fillcode = 0\n");
}

// Column k (subbasin k + 1) of every row of a statistics file.
std::vector<double> Column(const std::string& path, std::size_t k) {
  std::vector<double> v;
  for (const auto& row : StatisticRows(path)) v.push_back(row.at(k));
  return v;
}

// Without input the base flow of a subbasin with glacier and soil cells recedes as that
// of a soil-only one does, and its water closes: what its soil cells held at the end of
// day 1, less what they hold at the end, is what left them as interflow and base flow.
TEST(SoilState, GlacierAndSoilInOneSubbasin) {
  ScratchDir dir("quilm_soilglacier");
  const RunResult r = RunBasin(dir, GlacierBasin(dir, 10));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (std::size_t k : {0u, 1u}) {
    const auto qb = Column(dir / "qb.stat", k);
    ASSERT_EQ(qb.size(), 10u);
    for (std::size_t d = 1; d < qb.size(); ++d) EXPECT_LT(qb[d], qb[d - 1]) << "subbasin " << k + 1 << " day " << d;
  }
  // The soil cells' water per soil area: available soil moisture 250 mm. The statistics
  // of SB, SUZ and SIF take every cell with weight 1, the glacier cell with SB 1 and 0.
  const double nFK = 250;
  auto water = [&](std::size_t k, std::size_t d, double soil_cells, double glacier_cells) {
    const double n = soil_cells + glacier_cells;
    const double sb = (Column(dir / "sb.stat", k)[d] * n - glacier_cells) / soil_cells;
    const double suz = Column(dir / "suz.stat", k)[d] * n / soil_cells;
    const double sif = Column(dir / "sif.stat", k)[d] * n / soil_cells;
    return nFK * sb + suz + sif - Column(dir / "sd.stat", k)[d];
  };
  struct {
    std::size_t k;
    double soil, glacier, share;
  } const subbasins[] = {{0, 1, 1, 0.5}, {1, 2, 0, 1}};
  for (const auto& s : subbasins) {
    const auto qi = Column(dir / "qi.stat", s.k);  // interflow and base flow
    const auto qg = Column(dir / "qg.stat", s.k);
    double out = 0;
    for (std::size_t d = 1; d < qi.size(); ++d) {
      out += qi[d];
      // The runoff of the subbasin is the soil part for its share without glacier.
      EXPECT_NEAR(qg[d], s.share * qi[d], 2e-5) << "subbasin " << s.k + 1;
    }
    EXPECT_GT(out, 1) << "subbasin " << s.k + 1;
    EXPECT_NEAR(water(s.k, 0, s.soil, s.glacier) - water(s.k, 9, s.soil, s.glacier), out, 6e-3)
        << "subbasin " << s.k + 1;
  }
}

// Three days of rain with every state grid written at the end of the run, under
// `folder` (the state files) beside the other outputs; `read` is the start mode.
std::string StateBasin(const ScratchDir& dir, const std::string& folder, int read, double rain = 10) {
  std::string control = WriteBasin(dir, "0\n", {rain, 0, rain / 2});
  for (const char* g : {"sd", "suz", "sif", "sbia", "nfkia", "ssp"})
    control = Replace(control, "\n" + std::string(g) + ".asc\n" + (g == std::string("sd") ? "1" : "0") + "\n",
                      "\n" + folder + g + ".asc\n3\n");
  control = Replace(control, "0 read storage\nstorage.txt\n",
                    std::to_string(read) + " read storage\n" + folder + "storage.txt\n");
  return control;
}

const char* const kStateFiles[] = {"storage.txt", "sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"};

std::vector<std::string> StateOf(const std::string& folder) {
  std::vector<std::string> v;
  for (const char* f : kStateFiles) v.push_back(ReadText(folder + "/" + f));
  return v;
}

bool NoStagedFiles(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().string().find(".partial") != std::string::npos) return false;
  return true;
}

// A subnormal, a zero and the largest value a state may hold: the warm start reads every
// such value the writer gives. A value or a state-grid cell that is no finite number
// stops it (absurd finite values: WarmStart.AbsurdStateValuesAreRefused).
TEST(SoilState, EveryFiniteStateReadsBackAndNoOtherDoes) {
  ScratchDir dir("quilm_soilfinite");
  ASSERT_EQ(RunBasin(dir, StateBasin(dir, "", 0)).exit_code, 0);
  const std::string stored = ReadText(dir / "storage.txt");
  const std::size_t qd = stored.find("(QD[1])");
  ASSERT_NE(qd, std::string::npos) << stored;
  const std::size_t at = stored.rfind('\n', qd) + 1;
  const std::string warm = StateBasin(dir, "", 1);
  for (const char* v : {"6.4228533959362051e-323", "-0", "1e12"}) {
    WriteText(dir / "storage.txt", stored.substr(0, at) + v + " " + stored.substr(qd));
    const RunResult r = RunBasin(dir, warm);
    EXPECT_EQ(r.exit_code, 0) << v << "\n" << r.output;
  }
  WriteText(dir / "storage.txt", stored.substr(0, at) + "nan " + stored.substr(qd));
  RunResult r = RunBasin(dir, warm);
  EXPECT_EQ(r.exit_code, 71) << r.output;
  EXPECT_TRUE(Has(r.output, "no finite number for QD in the section [soil_model]")) << r.output;

  WriteText(dir / "storage.txt", stored);
  const std::string sd = ReadText(dir / "sd.asc");
  for (const char* grid : {"sd.asc", "sif.asc"}) {
    const std::string text = ReadText(dir / grid);
    const std::size_t last = text.rfind('\t');
    WriteText(dir / grid, text.substr(0, last + 1) + "nan\n");
    r = RunBasin(dir, warm);
    EXPECT_EQ(r.exit_code, 22) << grid << "\n" << r.output;
    EXPECT_TRUE(
        Has(r.output, std::string("the state grid ") + grid + " holds no finite number (nan) in row 2, column 3"))
        << r.output;
    WriteText(dir / grid, text);
  }
}

// A store holds nothing at the least: a negative cell of a storage grid stops the warm
// start, naming the file, row and column; the deficit may be negative (a saturated
// cell), and so may the saturated partition, which the run itself writes below 0.
TEST(SoilState, NegativeStoresAreRefusedAndANegativeDeficitIsNot) {
  ScratchDir dir("quilm_soilnegative");
  ASSERT_EQ(RunBasin(dir, StateBasin(dir, "", 0)).exit_code, 0);
  const std::string warm = StateBasin(dir, "", 1);
  for (const char* grid : {"suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc", "sd.asc"}) {
    const std::string text = ReadText(dir / grid);
    const std::size_t last = text.rfind('\t');
    const bool deficit = grid == std::string("sd.asc") || grid == std::string("ssp.asc");
    WriteText(dir / grid, text.substr(0, last + 1) + (deficit ? "-5\n" : "-9.99e11\n"));
    const RunResult r = RunBasin(dir, warm);
    if (deficit) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
    } else {
      EXPECT_EQ(r.exit_code, 22) << grid << "\n" << r.output;
      EXPECT_TRUE(Has(r.output, std::string("the state grid ") + grid +
                                    " holds -9.99e+11 in row 2, column 3: the store it holds cannot be negative"))
          << r.output;
    }
    WriteText(dir / grid, text);
  }
}

// The same in the storage-content file: a -1 for a flow-time zone's count, direct flow in
// transit, share or weight, or for the direct flow or the delayed base flow stops the
// warm start with 71, naming the file, line and column; a mean deficit below 0 is taken.
TEST(SoilState, NegativeStoredAmountsAreRefusedAndANegativeMeanDeficitIsNot) {
  ScratchDir dir("quilm_soilnegativefile");
  ASSERT_EQ(RunBasin(dir, StateBasin(dir, "", 0)).exit_code, 0);
  const std::string stored = ReadText(dir / "storage.txt");
  const std::string warm = StateBasin(dir, "", 1);
  const struct {
    const char* line;  // the text that marks the line
    std::size_t word;  // the value on it (from 0)
    const char* what;  // "" for a value that may be below 0
  } cases[] = {
      {"(zoneFZT", 0, "a flow-time zone field"},
      {"(zoneFZT", 1, "a flow-time zone field"},
      {"(zoneFZT", 3, "a flow-time zone field"},
      {"(zoneFZT", 4, "a flow-time zone field"},
      {"(QD[2])", 0, "QD"},
      {"(SD[3] and QBB[3])", 1, "QBB"},
      {"(SD[3] and QBB[3])", 0, ""},
  };
  for (const auto& c : cases) {
    // The line of the case, its value `word` replaced by -1: where it starts.
    std::istringstream in(stored);
    std::string text;
    int line_number = 0, at_line = 0;
    std::size_t column = 0;
    for (std::string line; std::getline(in, line);) {
      ++line_number;
      if (at_line == 0 && Has(line, c.line)) {
        at_line = line_number;
        std::size_t start = line.find_first_not_of(" \t");
        for (std::size_t k = 0; k < c.word; ++k)
          start = line.find_first_not_of(" \t", line.find_first_of(" \t", start));
        column = start + 1;
        line.replace(start, line.find_first_of(" \t(", start) - start, "-1");
      }
      text += line + "\n";
    }
    ASSERT_GT(at_line, 0) << c.line;
    WriteText(dir / "storage.txt", text);
    const RunResult r = RunBasin(dir, warm);
    if (*c.what == '\0') {
      EXPECT_EQ(r.exit_code, 0) << c.line << "\n" << r.output;
    } else {
      EXPECT_EQ(r.exit_code, 71) << c.what << "\n" << r.output;
      EXPECT_TRUE(Has(r.output, "storage.txt: the value -1 for " + std::string(c.what) +
                                    " in the section [soil_model] at line " + std::to_string(at_line) + ", column " +
                                    std::to_string(column) + " is negative"))
          << c.what << "\n"
          << text << r.output;
    }
  }
}

// A file of the older layout (no mean deficit and delayed base flow line) is read; both
// are then those of the set-up.
TEST(SoilState, StorageFilesOfTheOlderLayout) {
  ScratchDir dir("quilm_soillayout");
  ASSERT_EQ(RunBasin(dir, StateBasin(dir, "", 0)).exit_code, 0);
  std::string stored = ReadText(dir / "storage.txt");
  std::string older;
  std::istringstream in(stored);
  for (std::string line; std::getline(in, line);)
    if (!Has(line, "(SD[")) older += line + "\n";
  ASSERT_NE(older, stored);
  WriteText(dir / "storage.txt", older);
  const RunResult r = RunBasin(dir, StateBasin(dir, "", 1));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(ReadText(dir / "storage.txt"), "(SD[3] and QBB[3])"));
}

// A kill after the state is complete but before it is in place, and a full disk, leave
// the state of the earlier run, whole; a warm start from it gives what a warm start from
// an untouched copy gives.
void ExpectEarlierStateKept(const ScratchDir& dir, const ScratchDir& copy, const std::string& folder,
                            const std::vector<std::string>& before, const char* what) {
  EXPECT_EQ(StateOf(dir / folder), before) << what;
  EXPECT_TRUE(NoStagedFiles(dir / folder)) << what;
  const RunResult a = RunBasin(dir, StateBasin(dir, folder, 1));
  const RunResult b = RunBasin(copy, StateBasin(copy, folder, 1));
  ASSERT_EQ(a.exit_code, 0) << what << "\n" << a.output;
  ASSERT_EQ(b.exit_code, 0) << what << "\n" << b.output;
  EXPECT_EQ(ReadText(dir / "qg.stat"), ReadText(copy / "qg.stat")) << what;
  EXPECT_EQ(StateOf(dir / folder), StateOf(copy / folder)) << what;
}

TEST(SoilState, AKilledRunKeepsTheEarlierState) {
  ScratchDir dir("quilm_soilkill"), copy("quilm_soilkill");
  std::filesystem::create_directory(dir / "state");
  std::filesystem::create_directory(copy / "state");
  for (const ScratchDir* d : {&dir, &copy}) ASSERT_EQ(RunBasin(*d, StateBasin(*d, "state/", 0)).exit_code, 0);
  const auto before = StateOf(dir / "state");
  WriteText(dir / "run.ctl", StateBasin(dir, "state/", 0, 30));
  const RunResult killed =
      RunQuilm(dir.path().string(), {"run.ctl"}, "", "QUILM_TEST_KILL_BEFORE_STATE_RENAME=1", QUILMRUN_FAULTS_PATH);
  EXPECT_EQ(killed.exit_code, 128 + 9) << killed.output;
  EXPECT_EQ(StateOf(dir / "state"), before);
  for (const auto& e : std::filesystem::directory_iterator(dir / "state"))
    if (e.path().extension() == ".partial") std::filesystem::remove(e.path());
  ExpectEarlierStateKept(dir, copy, "state/", before, "killed");
}

// The state folder on a small tmpfs, filled up before the second run: once with no room
// at all (a state grid cannot be written), once with room for the grids alone (the
// storage-content file cannot be written, code 73).
TEST(SoilState, AFullDiskKeepsTheEarlierState) {
  struct Case {
    const char* what;
    long pages_left;
    int code;
  } const cases[] = {{"no room", 0, 27}, {"room for the grids", 6, 73}};
  for (const Case& c : cases) {
    ScratchDir dir("quilm_soilfull"), copy("quilm_soilfull");
    std::filesystem::create_directory(dir / "full");
    std::filesystem::create_directory(copy / "full");
    if (mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << "): the full-disk case is not run";
    struct Unmount {
      std::string path;
      ~Unmount() { umount(path.c_str()); }
    } unmount{dir / "full"};
    for (const ScratchDir* d : {&dir, &copy}) ASSERT_EQ(RunBasin(*d, StateBasin(*d, "full/", 0)).exit_code, 0);
    const auto before = StateOf(dir / "full");
    // Fill the disk but for `pages_left` pages.
    struct statvfs fs {};
    ASSERT_EQ(statvfs((dir / "full").c_str(), &fs), 0);
    const long pages = static_cast<long>(fs.f_bavail) - c.pages_left;
    {
      std::ofstream filler(dir / "full/filler", std::ios::binary);
      const std::string page(fs.f_bsize, 'x');
      for (long k = 0; k < pages; ++k) filler << page;
    }
    const RunResult r = RunBasin(dir, StateBasin(dir, "full/", 0, 30));
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    std::filesystem::remove(dir / "full/filler");
    ExpectEarlierStateKept(dir, copy, "full/", before, c.what);
  }
}

// Hostile numbers in the soil input: each stops the run at set-up with a FATAL naming the
// value and where it is, or runs to the end with finite outputs only; never a crash.
TEST(SoilState, HostileNumbersInTheSoilInput) {
  struct Case {
    std::string what, from, to;
    int code;
    std::string message;
  };
  std::vector<Case> cases;
  const struct {
    const char* row;   // the row's text in the basin's section
    const char* name;  // the parameter in the message
  } rows[] = {{"0.05 0.05 m", "m"},         {"1e-7 1e-7 Tkorr", "Tkorr"}, {"1 1 Kkorr", "Kkorr"},
              {"10 10 k_QD", "k_ELS_QD"},   {"20 20 SHmax", "SD_QI_lim"}, {"50 50 k_QI", "k_ELS_QI"},
              {"5 5 SUZini", "SUZini"},     {"0.5 0.5 SDini", "SDini"},   {"10 10 Pgrenz", "Pgrenz"},
              {"0.5 0.5 Rrueck", "Rrueck"}, {"0.2 0.2 QDsnow", "QDsnow"}};
  for (const auto& row : rows) {
    const std::string text = row.row;
    const std::string label = text.substr(text.rfind(' '));
    for (const char* v : {"nan", "inf", "1e308", "-1e308"})
      cases.push_back({std::string(row.name) + " " + v, text, text.substr(0, text.find(' ')) + " " + v + label, 69,
                       "the soil parameter " + std::string(row.name) + " of subbasin 3 in "});
  }
  for (const char* v : {"nan", "inf", "1e308"})
    cases.push_back({std::string("topographic index ") + v, "7 9 3\n", std::string("7 9 ") + v + "\n", 69,
                     std::string("(topographic_faktor) holds ") + (v == std::string("1e308") ? "1e+308" : v) +
                         " in row 2, column 3"});
  cases.push_back({"soil storage nan", "sb.asc soil_storage fillcode = 0",
                   "sb.asc soil_storage fillcode = 0 readcode = 0 "
                   "defaultValue = nan",
                   69, "(soil_storage) holds nan in row 1, column 1"});
  for (const char* v : {"inf", "1e308"})
    cases.push_back({std::string("flow time ") + v, "86401 86400 200000\n", std::string("86401 ") + v + " 200000\n", 62,
                     "in row 2, column 2 of subbasin 3"});
  // Every case in a folder of its own; the runs go eight at a time.
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::string> controls;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<ScratchDir>("quilm_soilhostile"));
    const ScratchDir& dir = *dirs.back();
    std::string control = WriteBasin(dir, "0\n", {10, 0, 5});
    // The grids are files of the basin; the others are lines of the control file.
    bool in_grid = false;
    for (const char* grid : {"topo.asc", "ft.asc"}) {
      const std::string text = ReadText(dir / grid);
      if (Has(text, c.from)) {
        WriteText(dir / grid, Replace(text, c.from, c.to));
        in_grid = true;
      }
    }
    if (!in_grid) {
      ASSERT_TRUE(Has(control, c.from)) << c.what;
      control = Replace(control, c.from, c.to);
    }
    controls.push_back(control);
  }
  std::vector<RunResult> results(cases.size());
  for (std::size_t first = 0; first < cases.size(); first += 8) {
    std::vector<std::thread> runs;
    for (std::size_t k = first; k < std::min(first + 8, cases.size()); ++k)
      runs.emplace_back([&, k] { results[k] = RunBasin(*dirs[k], controls[k]); });
    for (std::thread& t : runs) t.join();
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const RunResult& r = results[k];
    EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.message)) << c.what << "\n" << r.output;
  }
}

// A lake cell's ponding storage that is no finite number, or a huge one, stops the set-up
// before the lake's volume is formed from it.
TEST(SoilState, HostilePondingOfALakeCell) {
  const std::string lake = "TG 1 (AE=0.06, AF=1) OL 2" + network_basin::Channel() +
                           " SP 1 (file = lake1.txt V0 = 7 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 86400)\nTG 2 (AE=0.04, "
                           "AF=1) OL 3" +
                           network_basin::Channel();
  for (const char* v : {"inf", "1e308", "nan"}) {
    ScratchDir dir("quilm_soilpond");
    network_basin::LakeCells cells;
    cells.readgrids = 1;
    cells.ponding = std::string("1500 ") + v + " 0\n0 0 0\n";
    RunResult r;
    network_basin::Outlet(
        dir, network_basin::LakeBasin(dir, 2, lake, "[abstraction_rule_reservoir_1]\n2\n0 0\n1e5 0.1\n\n\n\n", cells),
        &r);
    EXPECT_EQ(r.exit_code, 69) << v << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "(ponding_storage_top) holds")) << v << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "in row 1, column 2")) << v << "\n" << r.output;
  }
}

}  // namespace
