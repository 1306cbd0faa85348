/*
 * Reads the entries of a control-file table as a count followed by single lines or braced blocks.
 * All calls move one shared file position, so they must follow the order of the text.
 * CompleteBlock fetches its lines through NextLine and so applies the same length limit; an
 * overlong line or name ends in Fatal.
 */
#include "tables/table_section.h"

#include <sstream>

#include "framework/fatal.h"

namespace {
constexpr std::size_t kMaxSectionName = 199;
}

bool TableSection::ReadCount(int& n, std::string& text) {
  const std::size_t start = file_.Position();
  if (file_.ScanInt(n) != 1) {
    // ScanInt may have moved ahead, so the position is restored for text to show the line from its
    // start.
    file_.SetPosition(start);
    file_.SkipSpace();
    text = file_.RestOfLine();
    return false;
  }
  file_.RestOfLine();
  if (n < 0) n = 0;
  return true;
}

bool TableSection::NextLine(std::string& line) {
  if (!file_.ReadLine(line)) return false;
  if (line.size() > max_line_)
    Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", section_, ": a line is longer than ",
          static_cast<int>(max_line_), " characters: ", line.substr(0, 60), "...");
  return true;
}

bool TableSection::CompleteBlock(std::string& text) {
  std::string line;
  while (text.find('}') == std::string::npos) {
    if (!NextLine(line)) return false;
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') return false;
    text += line;
    text += '\n';
  }
  return true;
}

void TableSection::CheckName(const std::string& name) const {
  if (name.size() > kMaxSectionName)
    Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", section_, ": the name \"", name.substr(0, 60),
          "...\" is longer than 199 characters");
}

bool FirstTwoWords(const std::string& text, std::string& first, std::string& second) {
  std::istringstream in(text);
  first.clear();
  second.clear();
  return static_cast<bool>(in >> first >> second);
}
