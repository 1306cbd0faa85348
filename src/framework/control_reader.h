#pragma once
// The conventions of reading a component's control file: sections found by their header
// word, positional values each at the start of its line with the rest of the line a
// comment, and the control-file error (code 17) that names the value's label and the
// component when a value is missing or cannot be read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/control_file.h"
#include "framework/diagnostic_log.h"

// The place of the file's last scanned item as a message adds it after its own text:
// "\n  line N of FILE: \"the line\"", with the word there when the line holds more.
std::string PlaceText(const ControlFile::Place& place);
inline std::string PlaceText(const ControlFile& f) { return PlaceText(f.LastItemPlace()); }
// For a section that is not found: the section header of `f` closest to `name` (letter
// case aside), or the headers it has when none comes close.
std::string MissingSectionText(const ControlFile& f, const std::string& name);

class ControlReader {
 public:
  // Longest word or line part of the control file.
  static constexpr std::size_t kMaxWord = 1199;

  // `module_name` (read at each message) names the component in the errors.
  ControlReader(DiagnosticLog& log, const std::string& module_name) : log_(log), module_name_(module_name) {}
  ControlReader(const ControlReader&) = delete;
  ControlReader& operator=(const ControlReader&) = delete;

  // "FATAL: error in control file, " + label + "; " + place + "not found!", code 17.
  [[noreturn]] void ControlFileError(const std::string& label, const std::string& place);
  // The same, naming where in `f` the value was read (its last scanned item).
  [[noreturn]] void ControlFileError(const std::string& label, const std::string& place, const ControlFile& f);
  // The message of ControlFileError alone; the caller goes on.
  void LogControlFileError(const std::string& label, const std::string& place);

  // Positional values: the value, then the rest of its line is a comment.
  int ReadValue(ControlFile& f, int& target, const std::string& label);
  int ReadValue(ControlFile& f, std::int64_t& target, const std::string& label);
  int ReadValue(ControlFile& f, double& target, const std::string& label);
  int ReadValue(ControlFile& f, std::string& target, const std::string& label, std::size_t max_length = kMaxWord);
  // Two values on one line (a name and a code, two numbers, ...).
  template <typename A, typename B>
  int ReadTwoValues(ControlFile& f, A& a, B& b, const std::string& label);
  // The value alone, without reporting a failed read and without skipping the line.
  int ScanValue(ControlFile& f, int& target) { return f.ScanInt(target); }
  int ScanValue(ControlFile& f, std::int64_t& target) { return f.ScanInt64(target); }
  int ScanValue(ControlFile& f, double& target) { return f.ScanDouble(target); }
  int ScanValue(ControlFile& f, std::string& target, std::size_t max_length = kMaxWord);
  // The rest of the current line (skipped as a comment); kept in the line buffer.
  void SkipLine(ControlFile& f) { line_buffer_ = f.RestOfLine(); }
  void ClearLine() { line_buffer_.clear(); }

  // Positions the file after the header line `name` (with its brackets); a missing
  // section returns false, or is the control-file error with "(EOF)" when `report` is set.
  bool FindSection(ControlFile& f, const std::string& name, bool report);
  // The first two values of a sub-model section [name]: its flow control parameter and
  // its time interval in minutes. Positions the file after "[name]" and reads both
  // ("flow control parameter for [name]", "time interval for [name]": a bad value is the
  // control-file error, code 17); a missing section returns false, with FindSection's
  // report when `report` is set.
  struct SectionHeader {
    int control_parameter = 0;
    double time_interval = 0;
  };
  bool ReadSectionHeader(ControlFile& f, const std::string& name, bool report, SectionHeader& header);

  // A value that cannot be read: the next word of the file logged, then the control-file
  // error with the label and the component.
  [[noreturn]] void ReportBadValue(ControlFile& f, const std::string& label);
  [[noreturn]] void RefuseLongWord(const std::string& label, const std::string& word, std::size_t max_length);

 private:
  DiagnosticLog& log_;
  const std::string& module_name_;
  std::string line_buffer_;
};

template <typename A, typename B>
int ControlReader::ReadTwoValues(ControlFile& f, A& a, B& b, const std::string& label) {
  int n = 0;
  if (ScanValue(f, a) == 1) {
    n = 1;
    if (ScanValue(f, b) == 1) n = 2;
  }
  if (n != 2) ControlFileError(label, module_name_, f);
  SkipLine(f);
  return n;
}
