#include "framework/storage_content_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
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
// Test builds only: the run is killed at a named point of the commit, given as
// QUILM_TEST_STATE_KILL=point or point:k (the k-th file of that step, from 1).
// QUILM_TEST_KILL_BEFORE_STATE_RENAME=1 kills it when its state is complete, before
// anything of the commit has happened.
void KillPoint(const char* point, int k = 0) {
  const char* before = std::getenv("QUILM_TEST_KILL_BEFORE_STATE_RENAME");
  if (before && *before == '1' && std::strcmp(point, "begin") == 0) std::raise(SIGKILL);
  const char* v = std::getenv("QUILM_TEST_STATE_KILL");
  if (!v) return;
  const std::string want = v;
  const std::string here = k > 0 ? std::string(point) + ":" + std::to_string(k) : std::string(point);
  if (want == here) std::raise(SIGKILL);
}
// QUILM_TEST_STATE_FAIL=rename:k makes the k-th rename of the commit fail (EIO).
bool FailsHere(const char* point, int k) {
  const char* v = std::getenv("QUILM_TEST_STATE_FAIL");
  return v && std::string(v) == std::string(point) + ":" + std::to_string(k);
}
#else
void KillPoint(const char*, int = 0) {}
bool FailsHere(const char*, int) { return false; }
#endif

// rename(2), or the failure a test build injects.
int RenameOrInjected(const std::string& from, const std::string& to, int k) {
  if (FailsHere("rename", k)) {
    errno = EIO;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

bool& StagingFlag() {
  static bool staging = false;
  return staging;
}

// The folder of a directory prefix as PrefixPath uses it (plain concatenation): the part
// up to its last '/', "" for the working directory.
std::string FolderOf(const std::string& prefix) {
  const std::size_t slash = prefix.rfind('/');
  return slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
}
std::string FolderName(const std::string& folder) { return folder.empty() ? std::string("./") : folder; }

// The folder whose record the next Commit writes (set by OpenFolders), and the locks held.
struct OpenState {
  bool known = false;
  std::string record_folder;
  struct Lock {
    int fd;
    std::string file;  // empty when the folder itself is locked
  };
  std::vector<Lock> locks;
};
OpenState& Open() {
  static OpenState s;
  return s;
}

// Flushes a file or a folder to disk; false with errno when it cannot be.
bool SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// The folders of the paths, each once.
std::vector<std::string> FoldersOf(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& p : paths) {
    const std::string f = FolderName(FolderOf(p));
    if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
  }
  return folders;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A state path as the record names it: relative to the record's folder when it lies
// under it, else absolute.
std::string RecordedName(const std::string& folder, const std::string& path) {
  if (!folder.empty() && path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  if (folder.empty() && !path.empty() && path[0] != '/') return path;
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(path, ec).string();
  return ec ? path : abs;
}
std::string PathOfRecorded(const std::string& folder, const std::string& name) {
  return !name.empty() && name[0] == '/' ? name : folder + name;
}

constexpr const char* kRecordHead = "quilmrun state commit";

// Writes the record: its head, the number of files, one name a line, "end".
bool WriteRecord(const std::string& path, const std::string& folder, const std::vector<std::string>& staged) {
  std::string text = std::string(kRecordHead) + "\n" + std::to_string(staged.size()) + "\n";
  for (const std::string& p : staged) text += RecordedName(folder, p) + "\n";
  text += "end\n";
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !ok) {
    errno = ok ? errno : saved;
    return false;
  }
  return true;
}

// The file names of a record; false when it is not a whole record.
bool ReadRecord(const std::string& path, const std::string& folder, std::vector<std::string>& files) {
  std::FILE* f = OpenRegularFile(path);
  if (!f) return false;
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  std::fclose(f);
  if (!line.empty() || lines.size() < 3 || lines.front() != kRecordHead || lines.back() != "end") return false;
  char* end = nullptr;
  const unsigned long n = std::strtoul(lines[1].c_str(), &end, 10);
  if (end == lines[1].c_str() || *end != '\0' || n != lines.size() - 3) return false;
  for (std::size_t k = 2; k + 1 < lines.size(); ++k) {
    if (lines[k].empty()) return false;
    files.push_back(PathOfRecorded(folder, lines[k]));
  }
  return true;
}

std::string JoinNames(const std::vector<std::string>& names, std::size_t from) {
  std::string s;
  for (std::size_t k = from; k < names.size(); ++k) s += (k > from ? ", " : "") + names[k];
  return s;
}

// Locks a state folder for the run: its lock file, or the folder itself when no lock
// file can be made in it (a read-only folder). A folder that does not exist is not locked.
// The lock file is removed when the run ends: a run that locked a file another run has
// just removed finds that the name no longer leads to its file and tries again.
void LockFolder(DiagnosticLog& log, const std::string& folder) {
  const std::string lock = folder + StateFiles::kLockName;
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool own_file = true;
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      own_file = false;
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int saved = errno;
      ::close(fd);
      if (saved == EWOULDBLOCK)
        Fatal(log, StateFiles::kLockedCode, "FATAL: another run holds the state folder ", folder, " (lock file ", lock,
              "): two runs cannot read or write one state at the same time");
      LogEntry(log, "WARNING: the state folder ", folder, " cannot be locked: ", std::strerror(saved));
      return;
    }
    struct stat held {
    }, named{};
    if (own_file && (::fstat(fd, &held) != 0 || ::lstat(lock.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
                     held.st_ino != named.st_ino)) {
      ::close(fd);
      continue;
    }
    Open().locks.push_back({fd, own_file ? lock : std::string()});
    return;
  }
}

// Completes the commit an earlier run left in the folder, or removes its stray staged files.
void RecoverFolder(DiagnosticLog& log, const std::string& prefix) {
  const std::string folder = FolderName(prefix);
  const std::string record = folder + StateFiles::kRecordName;
  if (!Exists(record)) {
    // No decided commit: whatever is staged here belongs to a run that did not finish.
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> stray;
    const std::string suffix = StateFiles::kSuffix;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        stray.push_back(folder + name);
    }
    ::closedir(d);
    std::sort(stray.begin(), stray.end());
    for (const std::string& p : stray) {
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (::unlink(p.c_str()) == 0)
        LogEntry(log, "INFO: removed ", p, ", left by a run that did not finish writing its state");
    }
    return;
  }
  std::vector<std::string> files;
  if (!ReadRecord(record, prefix, files))
    Fatal(log, StateFiles::kUnfinishedCode, "FATAL: the commit record ", record,
          " of an unfinished state commit cannot be read: the state in ", folder,
          " may be a mix of two runs; restore it from a copy");
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string staged = files[k] + StateFiles::kSuffix;
    if (Exists(staged)) {
      if (::rename(staged.c_str(), files[k].c_str()) != 0) {
        const int saved = errno;
        std::vector<std::string> left;
        for (std::size_t j = k; j < files.size(); ++j)
          if (Exists(files[j] + StateFiles::kSuffix)) left.push_back(files[j]);
        Fatal(log, StateFiles::kUnfinishedCode, "FATAL: the state commit recorded in ", record,
              " cannot be completed: ", staged, " cannot be renamed to ", files[k], " (", std::strerror(saved),
              "); the state files still to be put in place are ", JoinNames(left, 0));
      }
      KillPoint("rollforward", static_cast<int>(k) + 1);
    } else if (!Exists(files[k])) {
      Fatal(log, StateFiles::kUnfinishedCode, "FATAL: the state commit recorded in ", record,
            " cannot be completed: the state file ", files[k], " is missing and so is ", staged);
    }
  }
  for (const std::string& f : FoldersOf(files)) SyncPath(f, true);
  ::unlink(record.c_str());
  SyncPath(folder, true);
  LogEntry(log, "INFO: completed the state commit an earlier run left in ", folder, " (", files.size(),
           " state files in place)");
}
}  // namespace

void StateFiles::BeginRun() {
  StagedPaths().clear();
  StagingFlag() = true;
}

bool StateFiles::Staging() { return StagingFlag(); }

void StateFiles::OpenFolders(DiagnosticLog& log, const std::string& input_directory,
                             const std::string& output_directory) {
  CloseFolders();
  static const bool release_at_exit = std::atexit(CloseFolders) == 0;
  (void)release_at_exit;
  OpenState& open = Open();
  open.known = true;
  open.record_folder = FolderOf(output_directory);
  // Each folder once (the same folder under two names is one folder: one lock).
  std::vector<std::string> prefixes;
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const std::string& dir : {output_directory, input_directory}) {
    const std::string prefix = FolderOf(dir);
    struct stat st {};
    if (::stat(FolderName(prefix).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    prefixes.push_back(prefix);
  }
  for (const std::string& p : prefixes) LockFolder(log, FolderName(p));
  for (const std::string& p : prefixes) RecoverFolder(log, p);
}

void StateFiles::CloseFolders() {
  OpenState& open = Open();
  // The file goes while it is still locked: no other run can hold it in between.
  for (const OpenState::Lock& l : open.locks) {
    if (!l.file.empty()) ::unlink(l.file.c_str());
    ::close(l.fd);
  }
  open.locks.clear();
  open.known = false;
  open.record_folder.clear();
}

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
  auto keep_earlier = [&](const std::string& why) {
    for (const std::string& p : staged) std::remove((p + kSuffix).c_str());
    LogEntry(log, "ERROR: ", why, ": the state files of the earlier run are kept");
    FailedFlag() = true;
    return false;
  };
  if (StorageContentFile::WriteFailed()) {
    if (staged.empty()) return false;
    return keep_earlier("the state of the run could not be written completely");
  }
  if (staged.empty()) return true;
  KillPoint("begin");
  // 1. Every staged file on disk.
  for (std::size_t k = 0; k < staged.size(); ++k) {
    if (!SyncPath(staged[k] + kSuffix, false))
      return keep_earlier("the state file " + staged[k] + kSuffix +
                          " cannot be flushed to disk: " + std::strerror(errno));
    KillPoint("fsync", static_cast<int>(k) + 1);
  }
  // 2. The record: once its name is in place the new state is decided.
  const std::string folder = Open().known ? Open().record_folder : FolderOf(staged.front());
  const std::string record = FolderName(folder) + kRecordName;
  const std::string record_staged = record + kSuffix;
  if (!WriteRecord(record_staged, folder, staged)) {
    const std::string why = std::strerror(errno);
    ::unlink(record_staged.c_str());
    return keep_earlier("the commit record " + record_staged + " cannot be written: " + why);
  }
  KillPoint("record-written");
  if (::rename(record_staged.c_str(), record.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(record_staged.c_str());
    return keep_earlier("the commit record " + record + " cannot be put in place: " + why);
  }
  KillPoint("record-renamed");
  if (!SyncPath(FolderName(folder), true)) {
    // The record may not survive a power loss; the earlier state must not either way.
    const std::string why = std::strerror(errno);
    ::unlink(record.c_str());
    return keep_earlier("the folder " + FolderName(folder) + " of the commit record cannot be flushed: " + why);
  }
  KillPoint("record-synced");
  // 3. The renames. A failure stops them: the record keeps the rest for the next run.
  for (std::size_t k = 0; k < staged.size(); ++k) {
    const std::string& p = staged[k];
    if (RenameOrInjected(p + kSuffix, p, static_cast<int>(k) + 1) != 0) {
      LogEntry(log, "ERROR: the state file ", p, " cannot be put in place: ", std::strerror(errno));
      LogEntry(log, "ERROR: the state in ", FolderName(folder), " is half committed: ", staged.size() - k, " of its ",
               staged.size(), " files are still to be put in place (", JoinNames(staged, k), "); the commit record ",
               record, " lets the next run using the folder complete it");
      FailedFlag() = true;
      return false;
    }
    KillPoint("rename", static_cast<int>(k) + 1);
  }
  // 4. The renames on disk, then the record removed.
  bool synced = true;
  for (const std::string& f : FoldersOf(staged)) synced = SyncPath(f, true) && synced;
  KillPoint("renamed");
  if (!synced) {
    // The record stays: the next run finds every file in place and removes it.
    LogEntry(log, "WARNING: the folders of the state cannot be flushed to disk: the commit record ", record,
             " is left for the next run");
    return true;
  }
  ::unlink(record.c_str());
  KillPoint("record-removed");
  SyncPath(FolderName(folder), true);
  return true;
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
  Fatal(log_, ExitCode::kSnowStorageFile, "FATAL: error reading the storage content file ", path_, ": ", problem, " ",
        what, " in the section [", section_, "] at line ", LineNumber());
}

double StorageSectionReader::Number(const char* what, double limit) {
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
  // A finite value of absurd size would overflow in the first steps of the warm run.
  if (!(std::fabs(v) <= limit))
    Fatal(log_, ExitCode::kSnowStorageFile, "FATAL: error reading the storage content file ", path_, ": the value ", v,
          " for ", what, " in the section [", section_, "] at line ", LineNumber(), " is beyond ", limit,
          " in magnitude");
  column_ += static_cast<std::size_t>(end - start);
  return v;
}

double StorageSectionReader::Amount(const char* what, double limit) {
  const double v = Number(what, limit);
  if (v < 0) {
    // Number has moved past the word: find its column again for the message.
    std::size_t start = column_;
    const std::string& l = lines_[line_];
    while (start > 0 && l[start - 1] != ' ' && l[start - 1] != '\t') --start;
    Fatal(log_, ExitCode::kSnowStorageFile, "FATAL: error reading the storage content file ", path_, ": the value ", v,
          " for ", what, " in the section [", section_, "] at line ", LineNumber(), ", column ", start + 1,
          " is negative: a store cannot hold less than nothing");
  }
  return v;
}

int StorageSectionReader::Integer(const char* what) {
  const double v = Number(what, std::numeric_limits<double>::infinity());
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
