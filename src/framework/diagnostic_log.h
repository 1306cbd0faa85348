#pragma once
// The one message sink of a run: every item is echoed to the console and the
// messages are written, filtered by level, as entries of an XML diagnostics file.
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Namespace and schema location of the published PI diagnostics schema
// ("pi_diag.xsd") that forecasting platforms read.
struct PiDiagnosticsSchema {
  static constexpr const char* kNamespace = "http://www.wldelft.org/fews/PI";
  static constexpr const char* kSchemaLocation = "http://fews.wldelft.org/schemas/version1.0/pi-schemas/pi_diag.xsd";
  static constexpr const char* kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
};

// Field width item: sets the width of the next output, console and file alike.
struct FieldWidth {
  int width;
};
inline FieldWidth Width(int w) { return FieldWidth{w}; }

class DiagnosticLog {
 public:
  static constexpr const char* kDefaultFileName = "Quilm_Diag.xml";
  static constexpr const char* kEndMarker = "[end-entry]";

  // Checks that the file (empty name: the default name) can be opened and begins its
  // text; throws 320 when no file can be. The text is held in memory until the run's
  // inputs are known (ReleaseHeldText), so that a name that leads to an input is refused
  // before a byte of it is written.
  DiagnosticLog(const std::string& file_name, int threshold, std::ostream& console = std::cout);
  ~DiagnosticLog();
  DiagnosticLog(const DiagnosticLog&) = delete;
  DiagnosticLog& operator=(const DiagnosticLog&) = delete;

  DiagnosticLog& operator<<(const char* text);         // text item
  DiagnosticLog& operator<<(const std::string& text);  // string item (never ends a message)
  DiagnosticLog& operator<<(char c);
  DiagnosticLog& operator<<(int v);
  DiagnosticLog& operator<<(unsigned int v);
  DiagnosticLog& operator<<(long v);
  DiagnosticLog& operator<<(unsigned long v);
  DiagnosticLog& operator<<(long long v);
  DiagnosticLog& operator<<(unsigned long long v);
  DiagnosticLog& operator<<(float v);
  DiagnosticLog& operator<<(double v);
  DiagnosticLog& operator<<(const void* p);
  DiagnosticLog& operator<<(FieldWidth w);

  // Writes what the file holds so far into it, from now on every entry as it comes: the
  // file is opened emptied, unless it is an input of the run under another name (a link),
  // which is said on the console and the default name taken instead. False, with the
  // console told, when no file can be written (the messages go on to the console).
  // Called once the run has recorded its inputs; Close calls it for a run that stopped
  // before. A later call checks only that the file has not become an input of the run.
  bool ReleaseHeldText();
  // Writes the tail of the file and closes it.
  void Close();

  const std::string& FileName() const { return file_name_; }
  int Threshold() const { return threshold_; }

  // The messages of levels FATAL, ERROR and WARNING since the last summary, counted by
  // kind: a kind is the first line of a message that says something, its numbers aside
  // (so the same warning for another station, date or cell is the same kind).
  struct MessageKind {
    int level = 2;
    std::string first_line;  // as the first message of the kind said it
    long count = 0;
  };
  const std::vector<MessageKind>& MessageKinds() const { return kinds_; }
  long MessageCount(int level) const;
  // A run (one control file) has ended: its messages are counted apart from the next run's
  // (the messages after the last run's end are not counted).
  void EndRunTally(const std::string& control_file);
  // Writes to the console alone, after everything else the program prints: for each run,
  // how many warnings (and FATAL or ERROR messages) it logged, the first line of each kind
  // with its count, and where the whole messages are. The diagnostics file is left as it is.
  void ReportRunSummaries();

 private:
  void ProcessText(const std::string& item);
  template <typename T>
  void BeginItem(const T& value);
  void OpenItemEntry();
  bool FileUsable() const { return (holding_ || disk_.is_open()) && file_.good(); }
  // Whether a file can be written under the name (nothing is emptied): a FIFO, a
  // directory or a device under it is refused at once rather than waited on.
  bool CanOpenFile() const;
  // Opens the file emptied, unless it is refused (an input of the run, or no file to
  // write); false with the console told why.
  bool OpenFile();
  void WriteFile(const std::string& s);
  void ApplyWidth(std::ostream& os, bool file_side);
  void ReportWriteFailure();
  // The console text of a message of level 0 to 2 is collected while its entry is open
  // and counted by its kind when the entry closes.
  void FinishTally();
  void Tally(const std::string& text) {
    if (tallying_) tally_text_ += text;
  }

  int process_ = 0;
  // What the entries are written to: the held text, then the file.
  std::ostream file_{nullptr};
  std::stringbuf held_;
  std::ofstream disk_;
  bool holding_ = false;
  std::ostream& console_;
  bool entry_closed_ = true;
  bool suppressed_ = false;
  int level_ = 0;
  std::string pending_;
  std::string file_name_;
  int threshold_ = 4;
  int width_console_ = 0;
  int width_file_ = 0;
  bool closed_ = false;
  bool write_failure_reported_ = false;
  bool tallying_ = false;
  int tally_level_ = 2;
  std::string tally_text_;
  std::vector<MessageKind> kinds_;
  std::map<std::string, std::size_t> kind_index_;
  struct RunTally {
    std::string control_file;
    std::vector<MessageKind> kinds;
  };
  std::vector<RunTally> runs_;
};

// The line by which a message is counted: its first line with a letter in it (a line of
// dashes around the word Warning is a frame, not what is said), trimmed; empty when it
// has none.
std::string MessageFirstLine(const std::string& text);

// Level of a message prefix ("FATAL: " 0 ... "SKIP: " 5), or -1 without a prefix.
int MessageLevel(const std::string& text, std::size_t* prefix_length = nullptr);
// The escaping of a text for the description attribute of the diagnostics file.
std::string EscapeDiagnosticText(const std::string& text);
// Local time as YYYY-MM-DDTHH:MM:SS.
std::string LocalTimeStamp();
