#pragma once
// In-memory reader of a control file with the conversions of the positional
// value readers: a number or a word after white space (blank lines included),
// then the rest of the line as a comment.
#include <cstddef>
#include <cstdint>
#include <string>

// The whole text of a regular file (a UTF-8 byte-order mark at its start left out);
// false when it is no regular file (FIFO, device, directory), cannot be opened, a read
// fails or a line is longer than kMaxControlLineBytes.
constexpr std::size_t kMaxControlLineBytes = std::size_t{1} << 20;
bool ReadRegularTextFile(const std::string& path, std::string& text);

// The preprocessed copy of a control file belongs to the run that writes it: "NAME_ID.$$$"
// beside the control file, ID being the process id, so that runs of one control file
// side by side each read their own. What a run writes into its outputs names the copy as
// "NAME_0.$$$", the same in every run (ControlCopyShownName).
std::string ControlCopyName(const std::string& control_path);
std::string ControlCopyShownName(const std::string& copy_path);

class ControlFile {
 public:
  // Result of a conversion, as scanf counts it.
  static constexpr int kEof = -1;

  bool Open(const std::string& path);
  void Close() {
    open_ = false;
    text_.clear();
    pos_ = 0;
  }
  bool IsOpen() const { return open_; }
  void Rewind() { pos_ = 0; }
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

  std::size_t Position() const { return pos_; }
  void SetPosition(std::size_t p) { pos_ = p; }
  // For readers that take the text directly (tests, fuzzers).
  void SetText(const std::string& text) {
    text_ = text;
    pos_ = 0;
    open_ = true;
  }

 private:
  bool FieldEndsAt(std::size_t p) const;
  std::string path_;
  std::string text_;
  std::size_t pos_ = 0;
  bool open_ = false;
};
