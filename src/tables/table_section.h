#pragma once
// Line reading shared by the table sections: a count after the section line, then
// exactly that many entries, each one line or a block of lines ending with "}".
#include <cstddef>
#include <string>

#include "framework/control_file.h"
#include "framework/diagnostic_log.h"

class TableSection {
 public:
  // section: the header as the messages name it; max_line: the longest line accepted.
  TableSection(DiagnosticLog& log, ControlFile& file, const char* section, std::size_t max_line)
      : log_(log), file_(file), section_(section), max_line_(max_line) {}

  // The count on the line after the section line (blank lines skipped), the rest of
  // its line skipped; a negative count reads as 0. false when no integer stands there;
  // text then holds the line found.
  bool ReadCount(int& n, std::string& text);
  // The next line without its line end; false at the end of the file.
  bool NextLine(std::string& line);
  // Appends lines, each with its line end, until text contains "}". false at the end
  // of the file or at a line that starts the next section ("[...").
  bool CompleteBlock(std::string& text);
  // Refuses a name longer than 199 characters (code 17).
  void CheckName(const std::string& name) const;

 private:
  DiagnosticLog& log_;
  ControlFile& file_;
  const char* section_;
  std::size_t max_line_;
};

// The first two white-space separated words of a text.
bool FirstTwoWords(const std::string& text, std::string& first, std::string& second);
