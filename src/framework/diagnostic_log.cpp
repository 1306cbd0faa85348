/*
 * Turns a stream of message items into two outputs, plain text on the console and XML entries in
 * the diagnostics file. A leading prefix such as "WARNING: " opens a new entry and sets its level.
 * Items that follow join that entry until the end marker or the next prefix, and text arriving
 * with no entry open starts one of level 4. File text collects in memory until ReleaseHeldText
 * swaps the stream's buffer for the disk file. Messages of level 0 to 2 are also gathered and
 * counted by kind, run by run, for the closing console summary. Close writes the tail and must
 * come last.
 */
#include "framework/diagnostic_log.h"
#include "framework/exit_codes.h"

#include <cctype>
#include <ctime>
#include <iomanip>
#include <sstream>

#include <unistd.h>

#include "framework/regular_file.h"

namespace {
struct Prefix {
  const char* text;
  int level;
};
// Order in which the file side tests the prefixes.
constexpr Prefix kFilePrefixes[] = {{"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2},
                                    {"INFO: ", 3},  {"DEBUG: ", 4}, {"SKIP: ", 5}};
// Order in which the console strips them.
constexpr Prefix kConsolePrefixes[] = {{"SKIP: ", 5},    {"DEBUG: ", 4}, {"INFO: ", 3},
                                       {"WARNING: ", 2}, {"ERROR: ", 1}, {"FATAL: ", 0}};
// Searching backwards from position 0 tests the start alone, so a long text is not scanned for a
// prefix further in.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
}  // namespace

// The prefix must stand at the very start, in capitals, with its colon and space: "WARNING: low"
// gives level 2 and a prefix length of 9, while " WARNING: low" gives -1 and 0.
int MessageLevel(const std::string& text, std::size_t* prefix_length) {
  for (const auto& p : kFilePrefixes) {
    if (StartsWith(text, p.text)) {
      if (prefix_length) *prefix_length = std::char_traits<char>::length(p.text);
      return p.level;
    }
  }
  if (prefix_length) *prefix_length = 0;
  return -1;
}

// Works in two passes, first the replacements character by character, so that the '&' of a new
// entity is not escaped again, then the dashes. "a<b", a line break and "c-----d" come out as
// "a&lt;b;c--d". Each call sees one item only, so a run of dashes split over two items is not
// joined.
std::string EscapeDiagnosticText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      // An XML parser turns a raw line break inside an attribute into a space; the semicolon keeps
      // the line boundary visible.
      case '\n':
        out += ';';
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  // Every run of three or more dashes becomes two (XML comments forbid "--" runs
  // and the platform reading the file chokes on long dashed lines).
  std::string collapsed;
  collapsed.reserve(out.size());
  std::size_t run = 0;
  for (char c : out) {
    if (c == '-') {
      if (++run <= 2) collapsed += c;
    } else {
      run = 0;
      collapsed += c;
    }
  }
  return collapsed;
}

// localtime_r fills the caller's own struct rather than a shared static one. The stamp takes 19
// characters and its terminator, well within the buffer.
std::string LocalTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

bool DiagnosticLog::CanOpenFile() const {
  const int fd = OpenOutputDescriptor(file_name_, OutputMode::kInPlace);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool DiagnosticLog::OpenFile() {
  const int fd = OpenOutputDescriptor(file_name_, OutputMode::kTruncate);
  if (fd < 0) {
    console_ << "\n ----- Warning -----\n error opening diagnostics output file " << file_name_ << OutputRefusal()
             << "\n"
             << std::flush;
    return false;
  }
  ::close(fd);
  disk_.open(file_name_, std::ios::out | std::ios::trunc);
  return disk_.is_open();
}

// A name that cannot be opened is replaced by the default name. If that fails too the constructor
// throws, and since the object was never completed its destructor, and with it Close, does not
// run.
DiagnosticLog::DiagnosticLog(const std::string& file_name, int threshold, std::ostream& console)
    : console_(console), file_name_(file_name), threshold_(threshold) {
  if (file_name_.empty()) file_name_ = kDefaultFileName;
  if (!CanOpenFile()) {
    console_ << "\n ----- Warning -----\n error opening diagnostics output file " << file_name_ << "\n" << std::flush;
    console_ << "\nusing default name Quilm_Diag.xml in actual working directory\n -------------------\n\n"
             << "\n"
             << std::flush;
    file_name_ = kDefaultFileName;
    if (!CanOpenFile()) {
      console_ << "Error opening diagnostics output file " << file_name_ << "\n" << std::flush;
      throw static_cast<int>(ExitCode::kDiagnosticsFile);
    }
  }
  // The stream starts without a buffer and is therefore in a failed state; attaching the held
  // buffer also clears that state. Both this and holding_ are needed before FileUsable lets the
  // head through.
  holding_ = true;
  file_.rdbuf(&held_);
  std::ostringstream head;
  head << "<?xml version='1.0' encoding='UTF-8'?>\n"
       << "<Diag version=\"1.2\" xmlns=\"" << PiDiagnosticsSchema::kNamespace << "\" \n"
       << "xmlns:xsi=\"" << PiDiagnosticsSchema::kXsiNamespace << "\" \n"
       << "xsi:schemaLocation=\"" << PiDiagnosticsSchema::kNamespace << " " << PiDiagnosticsSchema::kSchemaLocation
       << "\">\n"
       << "\t<line level=\"3\" description= \"Quilm start at " << LocalTimeStamp() << "\"/>\n";
  WriteFile(head.str());
}

bool DiagnosticLog::ReleaseHeldText() {
  if (process_ != 0) return true;
  if (!holding_) {
    // The file is written already: a later run must not read it as one of its inputs.
    if (!disk_.is_open() || InputSameAs(file_name_).empty()) return true;
    console_ << "\n ----- Warning -----\n diagnostics output file " << file_name_ << " is the input "
             << InputSameAs(file_name_) << " of this run\n"
             << std::flush;
    return false;
  }
  // From here FileUsable depends on the disk file being open. The held text is copied out before
  // the buffer is emptied.
  holding_ = false;
  const std::string text = held_.str();
  held_.str(std::string());
  bool opened = OpenFile();
  if (!opened && file_name_ != kDefaultFileName) {
    console_ << "\nusing default name Quilm_Diag.xml in actual working directory\n -------------------\n\n"
             << "\n"
             << std::flush;
    // The member itself changes, so FileName and the run summaries name the file that is really
    // written.
    file_name_ = kDefaultFileName;
    opened = OpenFile();
  }
  if (!opened) {
    console_ << "Error opening diagnostics output file " << file_name_ << "\n" << std::flush;
    // A stream without a buffer is in a failed state, so FileUsable stays false and later items
    // reach the console only.
    file_.rdbuf(nullptr);
    return false;
  }
  // The state is read before the swap because rdbuf clears it; afterwards a failure while the text
  // was held would no longer show.
  const bool ok = file_.good();
  file_.rdbuf(disk_.rdbuf());
  file_.clear();
  if (ok) file_ << text;
  file_.flush();
  ReportWriteFailure();
  return true;
}

// A file that takes no more text (a full device) is said once on the console; the
// messages go on to the console.
void DiagnosticLog::ReportWriteFailure() {
  if (write_failure_reported_ || file_.good()) return;
  write_failure_reported_ = true;
  console_ << "\n ----- Warning -----\n error writing diagnostics output file " << file_name_
           << " (device full?): the messages from here on are on the console only\n -------------------\n"
           << std::flush;
}

DiagnosticLog::~DiagnosticLog() { Close(); }

// Goes past ApplyWidth, so an entry's opening markup does not use up a width meant for the next
// value.
void DiagnosticLog::WriteFile(const std::string& s) {
  if (process_ != 0 || !FileUsable()) return;
  file_ << s;
}

// A width serves one output and is then reset. Console and file keep separate counts because an
// item may reach one and not the other.
void DiagnosticLog::ApplyWidth(std::ostream& os, bool file_side) {
  int& w = file_side ? width_file_ : width_console_;
  if (w > 0) {
    os << std::setw(w);
    w = 0;
  }
}

// The console gets the text without its prefix and marker, the file side gets the whole item. A
// null pointer counts as empty text.
DiagnosticLog& DiagnosticLog::operator<<(const char* text_c) {
  std::string item = text_c ? text_c : "";
  // Console side.
  std::string shown = item;
  bool end_item = false;
  if (shown.find(kEndMarker) != std::string::npos) {
    end_item = true;
    // The marker is 11 characters long and is cut from the end, so it has to be the last thing in
    // the item.
    shown.erase(shown.size() - 11);
  }
  for (const auto& p : kConsolePrefixes) {
    if (StartsWith(shown, p.text)) {
      shown.erase(0, std::char_traits<char>::length(p.text));
      break;
    }
  }
  if (!shown.empty() && process_ == 0) {
    ApplyWidth(console_, false);
    console_ << shown;
  }
  // File side.
  ProcessText(item);
  // Has to follow ProcessText, which closes the count of the previous message when this item
  // carries a prefix. The other way round, the new text would be added to the old message.
  Tally(shown);
  if (end_item) {
    FinishTally();
    if (process_ == 0) console_ << "\n" << std::flush;
    if (!suppressed_ && FileUsable()) {
      file_ << "\n";
      // Flushing at each closed entry puts it in the file even if the process later ends abruptly.
      file_.flush();
      ReportWriteFailure();
    }
    entry_closed_ = true;
    suppressed_ = false;
  }
  return *this;
}

// Unlike the overload for character pointers, this one shows a prefix on the console as it stands.
// The tally receives it too, and MessageFirstLine strips it there.
DiagnosticLog& DiagnosticLog::operator<<(const std::string& text) {
  if (process_ == 0) {
    ApplyWidth(console_, false);
    console_ << text;
  }
  ProcessText(text);
  Tally(text);
  return *this;
}

void DiagnosticLog::ProcessText(const std::string& item) {
  std::size_t prefix_len = 0;
  int lvl = MessageLevel(item, &prefix_len);
  std::string rest = item;
  if (lvl >= 0) {
    FinishTally();
    tallying_ = lvl <= 2;
    tally_level_ = lvl;
    // A message that begins while another is open closes that one first. A suppressed entry never
    // had its opening written, so it gets no closing either.
    if (!entry_closed_ && !suppressed_ && FileUsable()) {
      file_ << "\"/>\n";
      file_.flush();
    }
    level_ = lvl;
    rest.erase(0, prefix_len);
    // A higher number is less severe: with a threshold of 2 a WARNING (2) is written and an INFO
    // (3) is dropped. The entry counts as open in both cases, so its later items share its fate.
    suppressed_ = level_ > threshold_;
    if (!suppressed_) WriteFile("\t<line level=\"" + std::to_string(level_) + "\" description= \"");
    entry_closed_ = false;
  } else if (entry_closed_) {
    level_ = 4;
    suppressed_ = level_ > threshold_;
    if (!suppressed_) WriteFile("\t<line level=\"4\" description= \"");
    entry_closed_ = false;
  } else {
    suppressed_ = level_ > threshold_;
  }
  std::string esc = EscapeDiagnosticText(rest);
  // Done after the escaping, which would otherwise turn the closing quote and bracket into
  // entities.
  if (esc.find(kEndMarker) != std::string::npos) esc.replace(esc.size() - 11, 11, "\"/>");
  pending_ = esc;
  if (!suppressed_ && FileUsable() && process_ == 0) {
    ApplyWidth(file_, true);
    file_ << pending_;
  }
}

// An item that is not text continues the open entry, or opens one of level 4.
void DiagnosticLog::OpenItemEntry() {
  if (entry_closed_) {
    level_ = 4;
    suppressed_ = threshold_ < 4;
    if (!suppressed_) WriteFile("\t<line level=\"4\" description= \"");
    entry_closed_ = false;
  } else {
    suppressed_ = level_ > threshold_;
  }
}

template <typename T>
void DiagnosticLog::BeginItem(const T& value) {
  OpenItemEntry();
  if (tallying_) {
    // A stream of its own makes the text for the tally, leaving the pending widths for the console
    // and the file.
    std::ostringstream text;
    text << value;
    tally_text_ += text.str();
  }
  if (process_ == 0) {
    ApplyWidth(console_, false);
    console_ << value;
  }
  if (!suppressed_ && FileUsable() && process_ == 0) {
    ApplyWidth(file_, true);
    file_ << value;
  }
}

DiagnosticLog& DiagnosticLog::operator<<(char c) {
  BeginItem(c);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(int v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(unsigned int v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(long v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(unsigned long v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(long long v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(unsigned long long v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(float v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(double v) {
  BeginItem(v);
  return *this;
}
DiagnosticLog& DiagnosticLog::operator<<(const void* p) {
  BeginItem(p);
  return *this;
}

DiagnosticLog& DiagnosticLog::operator<<(FieldWidth w) {
  OpenItemEntry();
  width_console_ = w.width;
  // In a suppressed entry no value would use the file width, and it would stay behind to pad the
  // first item of a later entry.
  if (!suppressed_) width_file_ = w.width;
  return *this;
}

// Takes the lines one by one, drops a prefix and the surrounding blanks, and returns the first
// that says something. For an empty line, "----- Warning -----" and "error opening x" it returns
// "error opening x", because the letters of the frame spell just "warning".
std::string MessageFirstLine(const std::string& text) {
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    std::size_t prefix = 0;
    if (MessageLevel(line, &prefix) >= 0) line.erase(0, prefix);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) {
      line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
      std::string letters;
      for (char c : line)
        if (std::isalpha(static_cast<unsigned char>(c))) letters += static_cast<char>(std::tolower(c));
      // A frame such as "----- Warning -----" says nothing of its own.
      if (!letters.empty() && letters != "warning" && letters != "error") return line;
    }
    begin = end + 1;
  }
  return std::string();
}

// Does nothing when no message is being collected, so it can be called at each point where one
// might end.
void DiagnosticLog::FinishTally() {
  if (!tallying_) return;
  tallying_ = false;
  std::string line = MessageFirstLine(tally_text_);
  tally_text_.clear();
  if (line.empty()) line = "(a message without text)";
  // The kind: the line with every number as one mark, and its level.
  std::string key = std::to_string(tally_level_) + ":";
  bool in_number = false;
  for (char c : line) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    // A dot, sign or 'e' belongs to a number only after a digit. "station 12.5 at 3" at level 2
    // gets the key "2:station # at #", and a date like 2020-01-02 becomes a single '#'. A leading
    // minus stays, so -3 and 3 make different kinds.
    if (digit || (in_number && (c == '.' || c == 'e' || c == '-' || c == '+'))) {
      if (!in_number) key += '#';
      in_number = true;
    } else {
      in_number = false;
      key += c;
    }
  }
  auto found = kind_index_.find(key);
  if (found == kind_index_.end()) {
    // The index holds positions in kinds_, so the two must be cleared together and kinds_ must not
    // be reordered.
    kind_index_.emplace(key, kinds_.size());
    kinds_.push_back(MessageKind{tally_level_, line, 1});
  } else {
    ++kinds_[found->second].count;
  }
}

// A message still being collected is not included until FinishTally runs, and levels above 2 give
// 0.
long DiagnosticLog::MessageCount(int level) const {
  long n = 0;
  for (const auto& k : kinds_)
    if (k.level == level) n += k.count;
  return n;
}

void DiagnosticLog::EndRunTally(const std::string& control_file) {
  FinishTally();
  // A run that stops in its end is ended once.
  if (kinds_.empty() && !runs_.empty() && runs_.back().control_file == control_file) return;
  runs_.push_back(RunTally{control_file, std::move(kinds_)});
  kinds_.clear();
  kind_index_.clear();
}

void DiagnosticLog::ReportRunSummaries() {
  FinishTally();
  // What comes after the last run (the program's own closing lines) is no run's.
  if (runs_.empty()) EndRunTally(std::string());
  if (process_ != 0) return;
  static constexpr const char* kWord[] = {"FATAL", "ERROR", "WARNING"};
  constexpr std::size_t kMostKinds = 20;
  for (const RunTally& run : runs_) {
    long warnings = 0, errors = 0;
    // Levels 0 and 1 add up as errors. No other level than these and 2 is tallied, so the rest are
    // warnings.
    for (const auto& k : run.kinds) (k.level == 2 ? warnings : errors) += k.count;
    console_ << "\n" << std::string(76, '=') << "\n";
    console_ << (run.control_file.empty() ? std::string("the run") : "the run of " + run.control_file);
    if (warnings == 0 && errors == 0) {
      console_ << " logged no warning; its messages are in " << file_name_ << "\n";
    } else {
      console_ << " logged " << warnings << (warnings == 1 ? " warning" : " warnings");
      if (errors > 0) console_ << " and " << errors << " FATAL or ERROR message" << (errors == 1 ? "" : "s");
      console_ << "; the first of each kind (every message in full in " << file_name_ << "):\n";
      // FATAL and ERROR first, then warnings, each kind in the order it first came.
      std::size_t shown = 0, left = 0;
      for (int level = 0; level <= 2; ++level) {
        for (const auto& k : run.kinds) {
          if (k.level != level) continue;
          // The limit is on the kinds listed, not on the totals above: of 23 kinds, 20 are printed
          // and the last line says 3 more.
          if (shown == kMostKinds) {
            ++left;
            continue;
          }
          ++shown;
          console_ << "  " << kWord[level] << " (" << k.count << "x): " << k.first_line << "\n";
        }
      }
      if (left > 0) console_ << "  ... and " << left << " kinds more\n";
    }
    console_ << std::string(76, '=') << "\n";
  }
  console_ << std::flush;
  runs_.clear();
  kinds_.clear();
  kind_index_.clear();
}

void DiagnosticLog::Close() {
  if (closed_) return;
  // Set first, so that the destructor does nothing after an explicit Close and the tail is written
  // once.
  closed_ = true;
  FinishTally();
  // A run that stopped early still has its text in memory; it has to reach the disk before the
  // tail is added.
  ReleaseHeldText();
  if (FileUsable()) {
    if (!entry_closed_ && !suppressed_) file_ << "\"/>\n";
    file_ << "\t<line level=\"3\" description= \"Quilm finished at " << LocalTimeStamp() << "\"/>\n";
    file_ << "</Diag>\n";
    file_.flush();
    ReportWriteFailure();
  }
  if (disk_.is_open()) {
    disk_.close();
    // Closing writes out what is still buffered and can fail. The two streams share a buffer but
    // not their error state, so the failure is carried over for ReportWriteFailure to see.
    if (disk_.fail()) file_.setstate(std::ios::failbit);
    ReportWriteFailure();
  }
  console_.flush();
}
