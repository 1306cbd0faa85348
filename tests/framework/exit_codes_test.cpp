// The table of exit codes against the sources: every literal code a Fatal, a latched row
// error, a failed evaluation or a bare throw stops the run with is in the table, and the
// table lists no code that nothing uses (apart from the ones kept for later).
#include "framework/exit_codes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<int> CodesUsedInSources() {
  // Fatal(log, N or ExitCode::k..., ...), latch.Set(row, column, N, ...), status.Fail(N), throw N;
  const std::regex fatal(R"(Fatal\(\s*\*?[\w.\->()]+\s*,\s*(\d+)\s*,)");
  const std::regex latched(R"(\.Set\([^;,]*,[^;,]*,\s*(\d+)\s*,)");
  const std::regex failed(R"(\bFail\(\s*(\d+)\s*[,)])");
  const std::regex thrown(R"(\bthrow\s+(\d+)\s*;)");
  // The named codes: k...Code constants (not the largest zone code) and the soil model's.
  const std::regex named(R"(constexpr int k(?!Max)\w+Code = (\d+);|)"
                         R"(constexpr int k(?:BadTravelTime|NoSoilCapacity|NoSubbasinWeight|UnusableNumber) = (\d+);)");
  // ExitCode::kName, by the table's numbers.
  const std::regex by_enum(R"(ExitCode::(k\w+))");
  const std::map<std::string, int> numbers = {
#define QUILM_EXIT_CODE_PAIR(name, number) {#name, number},
      QUILM_EXIT_CODES(QUILM_EXIT_CODE_PAIR)
#undef QUILM_EXIT_CODE_PAIR
  };
  std::set<int> codes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QUILM_SOURCE_DIR) + "/src")) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    if (entry.path().filename() == "exit_codes.h") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (const std::regex* r : {&fatal, &latched, &failed, &thrown, &named})
      for (std::sregex_iterator m(s.begin(), s.end(), *r), end; m != end; ++m)
        for (std::size_t g = 1; g < m->size(); ++g)
          if ((*m)[g].matched) codes.insert(std::stoi((*m)[g].str()));
    for (std::sregex_iterator m(s.begin(), s.end(), by_enum), end; m != end; ++m) {
      const auto n = numbers.find((*m)[1].str());
      if (n != numbers.end()) codes.insert(n->second);
    }
  }
  return codes;
}

TEST(ExitCodes, TheTableHoldsEveryCodeOfTheSourcesAndNoOther) {
  std::set<int> table;
  for (ExitCode c : kAllExitCodes) table.insert(static_cast<int>(c));
  const std::set<int> used = CodesUsedInSources();
  ASSERT_GT(used.size(), 50u) << "the scan of the sources found almost nothing";
  // Kept for the state transactions, not thrown yet.
  const std::set<int> kept = {75, 76, 77};
  for (int code : used) EXPECT_EQ(table.count(code), 1u) << "code " << code << " is used but not in exit_codes.h";
  for (int code : table) {
    const bool expected = used.count(code) || kept.count(code);
    EXPECT_TRUE(expected) << "code " << code << " is in exit_codes.h but unused";
  }
}

// A shell reads only the low byte of a status: each code above 255 whose low byte is the
// code of another cause ends the process with a status of its own, below 128 and used by
// no code of the table; every other code keeps its number (cut by the system above 255).
TEST(ExitCodes, CodesAShellWouldMistakeHaveStatusesOfTheirOwn) {
  const std::map<int, int> own = {{300, 112}, {301, 113}, {302, 114}, {303, 115}, {311, 116}, {312, 117}, {320, 118}};
  std::set<int> table;
  for (ExitCode c : kAllExitCodes) table.insert(static_cast<int>(c));
  for (ExitCode c : kAllExitCodes) {
    const int code = static_cast<int>(c);
    const auto o = own.find(code);
    if (o != own.end()) {
      EXPECT_EQ(ExitStatus(code), o->second) << code;
      EXPECT_EQ(table.count(o->second), 0u) << code;
    } else {
      EXPECT_EQ(ExitStatus(code), code % 256) << code;
      // Only the codes of the special output, whose cut falls on no code, stay cut.
      if (code > 255) {
        EXPECT_EQ(table.count(code % 256), 0u) << code << " reaches a shell as another cause's code";
      }
    }
  }
  EXPECT_EQ(std::size(kOwnExitStatuses), own.size());
  EXPECT_EQ(static_cast<int>(ExitCode::kStoppedBySignal), 96);
  EXPECT_EQ(static_cast<int>(ExitCode::kSumNamesRepeat), 92);
}

}  // namespace

namespace {

// The rows "| code | status | cause |" of the exit-code table of the user guide.
std::map<int, int> ExitCodesOfTheUserGuide() {
  std::ifstream in(std::string(QUILM_SOURCE_DIR) + "/docs/your_own_basin.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::size_t section = s.find("## 6. Exit codes");
  std::map<int, int> rows;
  if (section == std::string::npos) return rows;
  const std::string table = s.substr(section);
  const std::regex row(R"(\n\| (\d+) \| (\d+) \| [^|\n]+ \|)");
  for (std::sregex_iterator m(table.begin(), table.end(), row), end; m != end; ++m)
    rows[std::stoi((*m)[1].str())] = std::stoi((*m)[2].str());
  return rows;
}

TEST(ExitCodes, TheUserGuideListsEveryCodeWithTheStatusAShellSees) {
  const std::map<int, int> guide = ExitCodesOfTheUserGuide();
  ASSERT_FALSE(guide.empty()) << "docs/your_own_basin.md has no exit-code table";
  for (ExitCode c : kAllExitCodes) {
    const int code = static_cast<int>(c);
    const auto row = guide.find(code);
    if (row == guide.end()) {
      ADD_FAILURE() << "code " << code << " of exit_codes.h is missing from the user guide";
      continue;
    }
    EXPECT_EQ(row->second, ExitStatus(code)) << "the status of code " << code;
  }
  for (const auto& [code, status] : guide) {
    bool known = false;
    for (ExitCode c : kAllExitCodes) known = known || static_cast<int>(c) == code;
    EXPECT_TRUE(known) << "the user guide lists code " << code << ", which exit_codes.h does not have";
  }
}

}  // namespace
