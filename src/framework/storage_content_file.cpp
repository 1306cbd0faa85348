#include "framework/storage_content_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "framework/fatal.h"
#include "framework/regular_file.h"

namespace {
// Paths written since the teardown began; the first writer of a path creates it anew.
std::vector<std::string>& WrittenPaths() {
  static std::vector<std::string> paths;
  return paths;
}
bool& FailedFlag() {
  static bool failed = false;
  return failed;
}
}  // namespace

void StorageContentFile::BeginTeardown() {
  WrittenPaths().clear();
  FailedFlag() = false;
}

bool StorageContentFile::WriteFailed() { return FailedFlag(); }

namespace {
// The final paths of the staged files, in the order they were first written.
std::vector<std::string>& StagedPaths() {
  static std::vector<std::string> paths;
  return paths;
}

#ifdef QUILM_STATE_FAULT_HOOK
// Test builds only: a run killed when its state is complete but not yet in place.
void KillBeforeRenameIfAsked() {
  const char* v = std::getenv("QUILM_TEST_KILL_BEFORE_STATE_RENAME");
  if (v && *v == '1') std::raise(SIGKILL);
}
#else
void KillBeforeRenameIfAsked() {}
#endif

bool& StagingFlag() {
  static bool staging = false;
  return staging;
}
}  // namespace

void StateFiles::BeginRun() {
  StagedPaths().clear();
  StagingFlag() = true;
}

bool StateFiles::Staging() { return StagingFlag(); }

std::string StateFiles::Stage(const std::string& path) {
  if (!StagingFlag()) return path;
  // Only a regular file is replaced by renaming: a device or a pipe named as the state
  // file is written as it stands.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path;
  std::vector<std::string>& staged = StagedPaths();
  if (std::find(staged.begin(), staged.end(), path) == staged.end()) staged.push_back(path);
  return path + kSuffix;
}

bool StateFiles::Commit(DiagnosticLog& log) {
  StagingFlag() = false;
  std::vector<std::string> staged;
  staged.swap(StagedPaths());
  if (StorageContentFile::WriteFailed()) {
    for (const std::string& p : staged) std::remove((p + kSuffix).c_str());
    if (!staged.empty())
      LogEntry(log, "ERROR: the state of the run could not be written completely: the state files of the earlier "
                    "run are kept");
    return false;
  }
  KillBeforeRenameIfAsked();
  bool ok = true;
  for (const std::string& p : staged)
    if (std::rename((p + kSuffix).c_str(), p.c_str()) != 0) {
      LogEntry(log, "ERROR: the state file ", p, " cannot be put in place: ", std::strerror(errno));
      std::remove((p + kSuffix).c_str());
      ok = false;
    }
  if (!ok) FailedFlag() = true;
  return ok;
}

void StateFiles::Discard() {
  StagingFlag() = false;
  std::vector<std::string> staged;
  staged.swap(StagedPaths());
  for (const std::string& p : staged) std::remove((p + kSuffix).c_str());
}

StorageSectionWriter::StorageSectionWriter(const std::string& path) {
  std::vector<std::string>& written = WrittenPaths();
  const bool first = std::find(written.begin(), written.end(), path) == written.end();
  const std::string staged = StateFiles::Stage(path);
  // The staged file is made new by the first section (a leftover or a link under its
  // name is removed, never written through); the final name itself is written only
  // outside a run, or refused when it is no regular file.
  const OutputMode mode = staged != path ? OutputMode::kFresh : OutputMode::kTruncate;
  file_ = OpenOutputFile(staged, first ? mode : OutputMode::kAppend);
  refusal_ = OutputRefusal();
  if (file_ && first) written.push_back(path);
  if (!file_) FailedFlag() = true;
}

StorageSectionWriter::~StorageSectionWriter() {
  if (file_) std::fclose(file_);
}

void StorageSectionWriter::Value(double v, const char* separator) {
  // 17 significant digits read back to the same double.
  if (file_ && std::fprintf(file_, "%.17g%s", v, separator) < 0) failed_ = true;
}

void StorageSectionWriter::Integer(long long v, const char* separator) {
  if (file_ && std::fprintf(file_, "%lld%s", v, separator) < 0) failed_ = true;
}

void StorageSectionWriter::Text(const std::string& text) {
  if (file_ && std::fputs(text.c_str(), file_) < 0) failed_ = true;
}

bool StorageSectionWriter::Close() {
  bool ok = file_ != nullptr && !failed_;
  if (file_) {
    if (std::fflush(file_) != 0 || std::ferror(file_)) ok = false;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
  }
  if (!ok) FailedFlag() = true;
  return ok;
}

StorageSectionReader::StorageSectionReader(DiagnosticLog& log, std::string path, std::string section)
    : log_(log), path_(std::move(path)), section_(std::move(section)) {}

bool StorageSectionReader::Open() {
  // A FIFO named as the state would wait for a writer for ever: only a regular file is read.
  if (!IsRegularFile(path_)) return false;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  RecordInput(path_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
  return true;
}

bool StorageSectionReader::FindSection() {
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].find(section_) != std::string::npos) {
      line_ = i + 1;
      column_ = 0;
      return true;
    }
  return false;
}

bool StorageSectionReader::NextWord() {
  while (line_ < lines_.size()) {
    const std::string& l = lines_[line_];
    if (column_ == 0 && !l.empty() && l[0] == '[') return false;  // the next section
    while (column_ < l.size() && (l[column_] == ' ' || l[column_] == '\t')) ++column_;
    if (column_ < l.size()) return true;
    ++line_;
    column_ = 0;
  }
  return false;
}

void StorageSectionReader::Fail(const char* problem, const char* what) const {
  Fatal(log_, 71, "FATAL: error reading the storage content file ", path_, ": ", problem, " ", what,
        " in the section [", section_, "] at line ", LineNumber());
}

double StorageSectionReader::Number(const char* what) {
  if (!NextWord()) Fail("the section ends before", what);
  const char* start = lines_[line_].c_str() + column_;
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  const bool separated = *end == '\0' || *end == ' ' || *end == '\t' || *end == '(';
  // strtod sets ERANGE for a subnormal as well (a value the writer produces after a long
  // dry spell): only a result that is no finite number is refused. "nan", "inf" and an
  // overflow to infinity would carry on into every step of the warm run.
  if (end == start || !separated) Fail("no readable number for", what);
  if (!std::isfinite(v)) Fail("no finite number for", what);
  column_ += static_cast<std::size_t>(end - start);
  return v;
}

int StorageSectionReader::Integer(const char* what) {
  const double v = Number(what);
  if (!(std::fabs(v) <= std::numeric_limits<int>::max()) || v != std::trunc(v)) Fail("no whole number for", what);
  return static_cast<int>(v);
}

void StorageSectionReader::SkipRestOfLine() {
  if (line_ < lines_.size()) {
    ++line_;
    column_ = 0;
  }
}

bool StorageSectionReader::NextLineHas(const std::string& text) {
  return NextWord() && lines_[line_].find(text) != std::string::npos;
}

bool StorageSectionReader::NumberFollowsOnLine() const {
  if (line_ >= lines_.size()) return false;
  const std::string& l = lines_[line_];
  std::size_t k = column_;
  while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
  if (k >= l.size() || l[k] == '(') return false;
  char* end = nullptr;
  std::strtod(l.c_str() + k, &end);
  return end != l.c_str() + k;
}
