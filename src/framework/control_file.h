#pragma once
// In-memory reader of a control file with the conversions of the positional
// value readers: a number or a word after white space (blank lines included),
// then the rest of the line as a comment.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The whole text of a regular file (a UTF-8 byte-order mark at its start left out);
// false when it is no regular file (FIFO, device, directory), cannot be opened, a read
// fails or a line is longer than kMaxControlLineBytes.
constexpr std::size_t kMaxControlLineBytes = std::size_t{1} << 20;
bool ReadRegularTextFile(const std::string& path, std::string& text);

// Where the lines of a preprocessed copy of a control file come from: the control file
// the user wrote and, for every line of the copy, the number of its line there. A
// ControlFile opened under the copy's name names these in its places.
void RecordControlCopy(const std::string& copy_path, const std::string& source_path, std::vector<long> source_lines);

// The preprocessed copy of a control file belongs to the run that writes it: "NAME_ID.$$$"
// beside the control file, ID being the process id, so that runs of one control file
// side by side each read their own. What a run writes into its outputs names the copy as
// "NAME_0.$$$", the same in every run (ControlCopyShownName), the name under which the
// run puts its copy at its end.
std::string ControlCopyName(const std::string& control_path);
std::string ControlCopyShownName(const std::string& copy_path);

class ControlFile {
 public:
  // A place in the file as the user knows it: the control file written (the copy's
  // source, or this file), the number of the line there and the line as read.
  struct Place {
    std::string file;
    long line = 0;        // 0: the text has no lines
    std::string text;     // the line, without its line end
    std::string item;     // the word that starts at the place
    bool at_end = false;  // the place is the end of the file (line: its last line)
  };
  struct SectionHeader {
    std::string name;  // with its brackets
    Place place;
  };
  // What RecordControlCopy keeps of a copy.
  struct CopyOrigin {
    std::string source_path;
    std::vector<long> source_lines;
  };

  // Result of a conversion, as scanf counts it.
  static constexpr int kEof = -1;

  bool Open(const std::string& path);
  void Close() {
    open_ = false;
    text_.clear();
    pos_ = 0;
  }
  bool IsOpen() const { return open_; }
  void Rewind() {
    pos_ = 0;
    item_ = 0;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  const std::string& Path() const { return path_; }

  // scanf-like conversions: 1 on success, 0 on a mismatch (nothing consumed but
  // leading white space), kEof at the end of the file.
  int ScanInt(int& v);
  int ScanInt64(std::int64_t& v);
  int ScanDouble(double& v);
  // A white-space delimited word (0 when it holds a NUL byte); sets *too_long (and reads the whole word) when it
  // exceeds max_length characters.
  int ScanWord(std::string& word, std::size_t max_length, bool* too_long);
  // The rest of the current line without its line end; moves past the line end.
  std::string RestOfLine();
  // The next whole line without its line end; false at the end of the file.
  bool ReadLine(std::string& line);
  void SkipSpace();
  // The place of the last value or word scanned, or of the scan that failed.
  Place LastItemPlace() const { return PlaceAt(item_); }
  Place PlaceAt(std::size_t pos) const;
  // Every line whose first word begins with a square bracket.
  std::vector<SectionHeader> SectionHeaders() const;

  std::size_t Position() const { return pos_; }
  void SetPosition(std::size_t p) { pos_ = p; }
  // For readers that take the text directly (tests, fuzzers).
  void SetText(const std::string& text) {
    text_ = text;
    pos_ = 0;
    item_ = 0;
    open_ = true;
    origin_.reset();
    path_.clear();
  }

 private:
  bool FieldEndsAt(std::size_t p) const;
  // Skips white space and marks the start of the item scanned next.
  void StartItem();
  std::string path_;
  std::string text_;
  std::size_t pos_ = 0;
  std::size_t item_ = 0;  // where the last scan started (after white space)
  std::shared_ptr<const CopyOrigin> origin_;
  bool open_ = false;
};
