#include "framework/control_reader.h"

#include "framework/fatal.h"

void ControlReader::ControlFileError(const std::string& label, const std::string& place) {
  LogControlFileError(label, place);
  throw static_cast<int>(ExitCode::kControlFile);
}

void ControlReader::LogControlFileError(const std::string& label, const std::string& place) {
  LogEntry(log_, "FATAL: error in control file, ", label, "; ", place, "not found!");
}

bool ControlReader::FindSection(ControlFile& f, const std::string& name, bool report) {
  f.Rewind();
  std::string word;
  while (word != name) {
    bool too_long = false;
    if (f.ScanWord(word, kMaxWord, &too_long) != 1) break;
    if (too_long) RefuseLongWord(name, word, kMaxWord);
    f.RestOfLine();
  }
  if (word != name) {
    if (report) ControlFileError(name, "(EOF)");
    return false;
  }
  return true;
}

void ControlReader::RefuseLongWord(const std::string& label, const std::string& word, std::size_t max_length) {
  Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", label, "; ", module_name_, ": the word \"",
        word.substr(0, 60), "...\" is longer than ", static_cast<int>(max_length), " characters");
}

void ControlReader::ReportBadValue(ControlFile& f, const std::string& label) {
  LogEntry(log_, "--> In .", "\n", "  Next line in Quilm control file: ");
  std::string word;
  bool too_long = false;
  if (f.ScanWord(word, 999, &too_long) == 1) {
    if (too_long) word = word.substr(0, 999);
    log_ << word;
  }
  log_ << DiagnosticLog::kEndMarker;
  ControlFileError(label, module_name_);
}

int ControlReader::ReadValue(ControlFile& f, int& target, const std::string& label) {
  if (f.ScanInt(target) != 1) ReportBadValue(f, label);
  SkipLine(f);
  return 1;
}

int ControlReader::ReadValue(ControlFile& f, std::int64_t& target, const std::string& label) {
  if (f.ScanInt64(target) != 1) ReportBadValue(f, label);
  SkipLine(f);
  return 1;
}

int ControlReader::ReadValue(ControlFile& f, double& target, const std::string& label) {
  if (f.ScanDouble(target) != 1) ReportBadValue(f, label);
  SkipLine(f);
  return 1;
}

int ControlReader::ReadValue(ControlFile& f, std::string& target, const std::string& label, std::size_t max_length) {
  bool too_long = false;
  if (f.ScanWord(target, max_length, &too_long) != 1) ReportBadValue(f, label);
  if (too_long) RefuseLongWord(label, target, max_length);
  SkipLine(f);
  return 1;
}

int ControlReader::ScanValue(ControlFile& f, std::string& target, std::size_t max_length) {
  bool too_long = false;
  int r = f.ScanWord(target, max_length, &too_long);
  if (too_long) RefuseLongWord("word", target, max_length);
  return r;
}

bool ControlReader::ReadSectionHeader(ControlFile& f, const std::string& name, bool report, SectionHeader& header) {
  const std::string section = "[" + name + "]";
  if (!FindSection(f, section, report)) return false;
  ReadValue(f, header.control_parameter, "flow control parameter for " + section);
  ReadValue(f, header.time_interval, "time interval for " + section);
  return true;
}
