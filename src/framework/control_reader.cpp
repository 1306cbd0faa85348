/*
 * Finds sections in a ControlFile, reads labelled values from them and reports what does not fit
 * together with its place in the file. ReadSectionHeader goes through FindSection, which leaves
 * the file just behind the header line, and then reads two values in file order. A failed
 * ReadValue passes through ReportBadValue to ControlFileError, whose message gets its place from
 * PlaceText. That chain depends on the failed scan having left the position at the offending word.
 */
#include "framework/control_reader.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "framework/fatal.h"

std::string PlaceText(const ControlFile::Place& place) {
  if (place.line == 0) return "\n  " + (place.file.empty() ? std::string("the text") : place.file) + " holds no line";
  std::string where = "line " + std::to_string(place.line) + (place.file.empty() ? "" : " of " + place.file);
  std::string text =
      "\n  " + (place.at_end ? "the end of the file, after " + where : where) + ": \"" + place.text + "\"";
  const std::size_t first = place.text.find_first_not_of(" \t");
  const std::size_t last = place.text.find_last_not_of(" \t");
  // The word is quoted separately only when the line holds more than it: for "12x  steps" the text
  // ends in (at "12x"), for a line of just "12x" it does not.
  const bool whole_line = first != std::string::npos && place.text.compare(first, last - first + 1, place.item) == 0;
  if (!place.item.empty() && !whole_line) text += " (at \"" + place.item + "\")";
  return text;
}

namespace {
// Letters, digits and marks to change, add or remove to turn one name into the other,
// upper and lower case counted as the same letter.
std::size_t NameDistance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is kept and overwritten: row[j] is the distance from the
  // letters of a taken so far to the first j of b, and diagonal saves the value of the previous
  // row at j - 1. "[Soil]" and "[soils]" are 1 apart.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}
}  // namespace

std::string MissingSectionText(const ControlFile& f, const std::string& name) {
  const std::vector<ControlFile::SectionHeader> headers = f.SectionHeaders();
  const std::string file = f.PlaceAt(0).file;
  std::string text = "\n  no line of " + (file.empty() ? std::string("the text") : file) + " begins with " + name;
  const ControlFile::SectionHeader* closest = nullptr;
  std::size_t best = 0;
  for (const ControlFile::SectionHeader& h : headers) {
    const std::size_t d = NameDistance(h.name, name);
    if (!closest || d < best) {
      closest = &h;
      best = d;
    }
  }
  // A header counts as close within 2 changes, or a sixth of the name's length if that is more: 24
  // characters allow 4. Among equal distances the first in the file is kept.
  if (closest && best <= std::max<std::size_t>(2, name.size() / 6))
    return text + "; the closest section header is " + closest->name + " in line " +
           std::to_string(closest->place.line);
  if (headers.empty()) return text + "; it holds no section header";
  text += "; its section headers are";
  for (const ControlFile::SectionHeader& h : headers) text += " " + h.name;
  return text;
}

void ControlReader::ControlFileError(const std::string& label, const std::string& place) {
  LogControlFileError(label, place);
  throw static_cast<int>(ExitCode::kControlFile);
}

void ControlReader::ControlFileError(const std::string& label, const std::string& place, const ControlFile& f) {
  Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", label, "; ", place, "not found!", PlaceText(f));
}

void ControlReader::LogControlFileError(const std::string& label, const std::string& place) {
  LogEntry(log_, "FATAL: error in control file, ", label, "; ", place, "not found!");
}

// The search starts at the top on each call, so sections may be read in an order other than the
// file's. Only the first word of a line is compared, case and brackets included, and a word over
// kMaxWord on the way is refused even before the section is reached.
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
    if (report)
      Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", name, "; ", "(EOF)", "not found!",
            MissingSectionText(f, name));
    return false;
  }
  return true;
}

void ControlReader::RefuseLongWord(const std::string& label, const std::string& word, std::size_t max_length) {
  Fatal(log_, ExitCode::kControlFile, "FATAL: error in control file, ", label, "; ", module_name_, ": the word \"",
        word.substr(0, 60), "...\" is longer than ", static_cast<int>(max_length), " characters");
}

// Scanning the failed item again as a word logs it and leaves the item mark on it, so the place in
// the final message is that of the bad value. At the end of the file there is no word to log.
void ControlReader::ReportBadValue(ControlFile& f, const std::string& label) {
  LogEntry(log_, "--> In .", "\n", "  Next line in Quilm control file: ");
  std::string word;
  bool too_long = false;
  if (f.ScanWord(word, 999, &too_long) == 1) {
    if (too_long) word = word.substr(0, 999);
    log_ << word;
  }
  log_ << DiagnosticLog::kEndMarker;
  ControlFileError(label, module_name_, f);
}

int ControlReader::ReadValue(ControlFile& f, int& target, const std::string& label) {
  // The line is skipped only after a good scan, since ReportBadValue needs the position still at
  // the item.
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

// Unlike ReadValue this returns the scan's result, kEof included, and stays on the line, so a
// caller can take several words from it.
int ControlReader::ScanValue(ControlFile& f, std::string& target, std::size_t max_length) {
  bool too_long = false;
  int r = f.ScanWord(target, max_length, &too_long);
  if (too_long) RefuseLongWord("word", target, max_length);
  return r;
}

// With report off, a missing section gives false and leaves header untouched, but a bad value
// behind a section that was found is still reported.
bool ControlReader::ReadSectionHeader(ControlFile& f, const std::string& name, bool report, SectionHeader& header) {
  const std::string section = "[" + name + "]";
  if (!FindSection(f, section, report)) return false;
  ReadValue(f, header.control_parameter, "flow control parameter for " + section);
  ReadValue(f, header.time_interval, "time interval for " + section);
  return true;
}
