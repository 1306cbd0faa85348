#include "framework/storage_content_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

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
// Sections closed since the teardown began (a point a test form of the program ends a
// run at: in the middle of writing the file).
int& SectionsClosed() {
  static int closed = 0;
  return closed;
}
}  // namespace

void StorageContentFile::BeginTeardown() {
  WrittenPaths().clear();
  FailedFlag() = false;
  SectionsClosed() = 0;
}

bool StorageContentFile::WriteFailed() { return FailedFlag(); }

namespace {
// The final paths of the staged files, in the order they were first written.
std::vector<std::string>& StagedPaths() {
  static std::vector<std::string> paths;
  return paths;
}
// Their names in the commit record, in the same order.
std::vector<std::string>& StagedNames() {
  static std::vector<std::string> names;
  return names;
}
// State files outside the output folder, which the record cannot name: each is written
// under its staged name beside its final one and renamed into place on its own once the
// new state is decided, so that it is whole old or whole new.
std::vector<std::string>& OutsidePaths() {
  static std::vector<std::string> paths;
  return paths;
}

StateFiles::FaultHooks& Hooks() {
  static StateFiles::FaultHooks hooks;
  return hooks;
}
void KillPoint(const char* point, int k = 0) {
  if (Hooks().at) Hooks().at(point, k);
}
// rename(2), or the failure a test form of the program injects.
int RenameOrInjected(const std::string& from, const std::string& to, int k) {
  if (Hooks().fails && Hooks().fails("rename", k)) {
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
std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};
FolderId IdOf(const std::string& folder) {
  struct stat st {};
  if (::stat(FolderName(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, true};
}
std::string RealFolder(const std::string& folder);

// The folder whose record the next Commit writes (set by OpenFolders or by the first
// staged file), the locks held, and the dates the state's end is told by.
struct OpenState {
  bool known = false;
  std::string record_folder;
  std::string record_real;  // its real path
  struct Lock {
    int fd;
    std::string file;  // empty when the folder itself is locked
    bool shared;
  };
  std::vector<Lock> locks;
  StepDate last{}, before_last{};
  int steps = 0;
  std::string read_from;        // the storage-content file of a warm start
  std::string storage_written;  // the storage-content file this run writes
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

constexpr const char* kRecordHead = "quilmrun state commit";

// Writes `text` to a new file of this run and flushes it to disk.
bool WriteSynced(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = n == 0 ? EIO : errno;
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

// Writes the record: its head, the number of files, one name a line, "end".
bool WriteRecord(const std::string& path, const std::vector<std::string>& names) {
  std::string text = std::string(kRecordHead) + "\n" + std::to_string(names.size()) + "\n";
  for (const std::string& n : names) text += n + "\n";
  text += "end\n";
  return WriteSynced(path, text);
}

// The real path of a folder ("" for the working directory); empty when it has none.
std::string RealFolder(const std::string& folder) {
  char* real = ::realpath(FolderName(folder).c_str(), nullptr);
  if (!real) return {};
  std::string r = real;
  std::free(real);
  return r;
}

// Whether the real folder `inner` is `outer` or lies within it.
bool FolderWithin(const std::string& inner, const std::string& outer) {
  if (inner.empty() || outer.empty()) return false;
  if (outer == "/") return true;
  return inner == outer ||
         (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

// A name a record may hold: a path relative to the record's folder made of plain names
// (no empty, "." or ".." part), none of the program's own files of the transaction.
bool PlainName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  const std::string record_staged = std::string(StateFiles::kRecordName) + StateFiles::kSuffix;
  if (name == StateFiles::kRecordName || name == StateFiles::kLockName || name == record_staged) return false;
  for (std::size_t from = 0;;) {
    const std::size_t slash = name.find('/', from);
    const std::string part = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    from = slash + 1;
  }
}

// The name of `path` in a record kept in the real folder `record_real`: its path from
// there; empty when it does not lie within that folder.
std::string RecordedName(const std::string& record_real, const std::string& path) {
  const std::string real = RealFolder(FolderOf(path));
  if (!FolderWithin(real, record_real)) return {};
  const std::string base = BaseOf(path);
  if (real == record_real) return base;
  return real.substr(record_real == "/" ? 1 : record_real.size() + 1) + "/" + base;
}

// The entries of a record, as written; false when it is not a whole record.
bool ReadRecord(const std::string& path, std::vector<std::string>& names) {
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
  names.assign(lines.begin() + 2, lines.end() - 1);
  return true;
}

std::string JoinNames(const std::vector<std::string>& names, std::size_t from) {
  std::string s;
  for (std::size_t k = from; k < names.size(); ++k) s += (k > from ? ", " : "") + names[k];
  return s;
}

// Whether the folder holds anything an earlier run left of a commit: its record, or a
// staged file.
bool HasLeftovers(const std::string& folder) {
  if (Exists(folder + StateFiles::kRecordName)) return true;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  const std::string suffix = StateFiles::kSuffix;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

[[noreturn]] void FolderHeld(DiagnosticLog& log, const std::string& folder, const std::string& lock) {
  Fatal(log, StateFiles::kLockedCode, "FATAL: another run holds the state folder ", folder, " (lock file ", lock,
        "): a run that writes its state into a folder excludes every other run of it");
}

void RecoverFolder(DiagnosticLog& log, const std::string& prefix);

// Locks a state folder for the run: its lock file, or the folder itself when no lock
// file can be made in it (a read-only folder). A folder that does not exist is not locked.
// A folder the run only reads is held shared, after what an earlier run left in it is
// settled under an exclusive lock; while another run settles it, or only reads it, a
// shared lock is waited for two seconds. The lock file is removed by the last run
// that holds it (it takes the lock exclusively to do so): a run that locked a file
// another run has just removed finds that the name no longer leads to its file and tries
// again.
void LockFolder(DiagnosticLog& log, const std::string& prefix, bool shared) {
  const std::string folder = FolderName(prefix);
  const std::string lock = folder + StateFiles::kLockName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const auto wait_or_fail = [&] {
    if (!shared || std::chrono::steady_clock::now() > deadline) FolderHeld(log, folder, lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  for (int attempt = 0; attempt < 1000; ++attempt) {
    bool own_file = true;
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
      own_file = false;
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return;
    const auto same_file = [&] {
      struct stat held {
      }, named{};
      return !own_file || (::fstat(fd, &held) == 0 && ::lstat(lock.c_str(), &named) == 0 &&
                           held.st_dev == named.st_dev && held.st_ino == named.st_ino);
    };
    const bool settle = !shared || HasLeftovers(folder);
    if (::flock(fd, (settle ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      const int saved = errno;
      ::close(fd);
      if (saved == EWOULDBLOCK) {
        wait_or_fail();
        continue;
      }
      LogEntry(log, "WARNING: the state folder ", folder, " cannot be locked: ", std::strerror(saved));
      return;
    }
    // A writer may have left something between the look and the lock: settle it first.
    if (!same_file() || (!settle && HasLeftovers(folder))) {
      ::close(fd);
      continue;
    }
    std::vector<OpenState::Lock>& locks = Open().locks;
    locks.push_back({fd, own_file ? lock : std::string(), shared});
    if (settle) RecoverFolder(log, prefix);
    // From the exclusive lock to the shared one: another run may take the folder in
    // between, which a writer is then told as above.
    if (settle && shared && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
      locks.pop_back();
      ::close(fd);
      wait_or_fail();
      continue;
    }
    return;
  }
  FolderHeld(log, folder, lock);
}

// Completes the commit an earlier run left in the folder, or removes its stray staged files.
void RecoverFolder(DiagnosticLog& log, const std::string& prefix) {
  const std::string folder = FolderName(prefix);
  const std::string record = folder + StateFiles::kRecordName;
  struct stat st {};
  if (::lstat(record.c_str(), &st) != 0) {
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
      struct stat s {};
      if (::lstat(p.c_str(), &s) != 0 || S_ISDIR(s.st_mode)) continue;
      if (::unlink(p.c_str()) == 0)
        LogEntry(log, "INFO: removed ", p, ", left by a run that did not finish writing its state");
    }
    return;
  }
  if (!S_ISREG(st.st_mode))
    Fatal(log, StateFiles::kUnfinishedCode, "FATAL: ", record, " is ", S_ISDIR(st.st_mode) ? "a directory" : "no file",
          ", not a commit record of this program: no state commit was left unfinished in ", folder,
          ", and the state there is as the last run left it; the name is the program's own: remove what stands "
          "under it");
  std::vector<std::string> names;
  if (!ReadRecord(record, names))
    Fatal(log, StateFiles::kUnfinishedCode, "FATAL: the commit record ", record,
          " of an unfinished state commit cannot be read: the state in ", folder,
          " may be a mix of two runs; restore it from a copy");
  // A record names files of its own folder only (or of the real folders within it, by
  // the real path this program records), each staged as a file of its own: one that
  // names anything else, a way through a link (which may lead anywhere, into the inputs
  // among others) or a staged name that is a link, a folder or a device, was not written
  // by this program, and nothing of it is done. (A link under the final name is
  // replaced, as the commit replaces it, never written through.)
  const auto within_real_folders = [&](const std::string& name) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      struct stat s {};
      if (::lstat((folder + name.substr(0, slash)).c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return false;
    }
    return true;
  };
  const auto staged_file_or_none = [](const std::string& path) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) != 0 || S_ISREG(s.st_mode);
  };
  for (const std::string& name : names) {
    if (!PlainName(name) || !within_real_folders(name) || !staged_file_or_none(folder + name + StateFiles::kSuffix))
      Fatal(log, StateFiles::kUnfinishedCode, "FATAL: the commit record ", record, " names the entry \"", name,
            "\", which is not the name of a file of the folder of the record (", folder,
            "): this program records none such, so nothing of the record is done; check the state in ", folder,
            " and remove the record");
  }
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(folder + name);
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

// Days from 1 January 1970 to the date of the Gregorian calendar (any year).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
bool HasStepDate(const StepDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.hour >= 0 && d.hour <= 24 &&
         d.year > -1000000 && d.year < 1000000;
}
std::int64_t MinutesOf(const StepDate& d) { return (DaysFromCivil(d.year, d.month, d.day) * 24 + d.hour) * 60; }
std::string StepDateText(const StepDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + ". h";
}

constexpr const char* kEndHead = "quilmrun state end";

// The text of the end-date file: the date of the run's last step and the length of that
// step (0 when the run made one step), or "none" for a run without dated steps.
std::string EndText() {
  const OpenState& o = Open();
  std::string text = std::string(kEndHead) + "\n";
  if (o.steps == 0 || !HasStepDate(o.last)) return text + "none\n";
  const std::int64_t step = StateFiles::LastStepMinutes();
  text += "last step " + std::to_string(o.last.year) + " " + std::to_string(o.last.month) + " " +
          std::to_string(o.last.day) + " " + std::to_string(o.last.hour) + " (year month day hour)\n";
  text += "step " + std::to_string(step > 0 ? step : 0) + " minutes\n";
  return text;
}

// Renames every staged file outside the output folder into place, then flushes their
// folders; a file that cannot be renamed keeps the earlier run's state (reported, and the
// run's exit code made non-zero).
bool PutOutsideInPlace(DiagnosticLog& log, const std::vector<std::string>& outside) {
  bool all = true;
  for (std::size_t k = 0; k < outside.size(); ++k) {
    const std::string& p = outside[k];
    const std::string staged = p + StateFiles::kSuffix;
    if (::rename(staged.c_str(), p.c_str()) != 0) {
      LogEntry(log, "ERROR: the state file ", p, " cannot be put in place: ", std::strerror(errno),
               "; it keeps the state of the earlier run");
      std::remove(staged.c_str());
      FailedFlag() = true;
      all = false;
      continue;
    }
    KillPoint("outside-renamed", static_cast<int>(k) + 1);
  }
  for (const std::string& f : FoldersOf(outside)) SyncPath(f, true);
  return all;
}
}  // namespace

void StateFiles::BeginRun() {
  StagedPaths().clear();
  StagedNames().clear();
  OutsidePaths().clear();
  StagingFlag() = true;
  OpenState& o = Open();
  // The folders of the run are those it opens (or that of its first staged file).
  o.known = false;
  o.record_folder.clear();
  o.record_real.clear();
  o.steps = 0;
  o.read_from.clear();
  o.storage_written.clear();
}

bool StateFiles::Staging() { return StagingFlag(); }

void StateFiles::SetFaultHooks(const FaultHooks& hooks) { Hooks() = hooks; }

void StateFiles::OpenFolders(DiagnosticLog& log, const std::string& input_directory,
                             const std::string& output_directory) {
  CloseFolders();
  static const bool release_at_exit = std::atexit(CloseFolders) == 0;
  (void)release_at_exit;
  OpenState& open = Open();
  open.known = true;
  open.record_folder = FolderOf(output_directory);
  open.record_real = RealFolder(open.record_folder);
  // Each folder once (the same folder under two names is one folder: one lock, held
  // exclusively when the run writes its state into it).
  struct Folder {
    std::string prefix;
    bool shared;
  };
  std::vector<Folder> folders;
  std::vector<std::pair<dev_t, ino_t>> seen;
  // Without an initial-state directory the run reads no state, only its inputs from the
  // working folder: a folder it only reads is no state folder, and nothing in it is
  // locked, removed or renamed.
  std::vector<const std::string*> dirs = {&output_directory};
  if (!input_directory.empty()) dirs.push_back(&input_directory);
  for (const std::string* dir : dirs) {
    const std::string prefix = FolderOf(*dir);
    const FolderId id = IdOf(prefix);
    if (!id.known) continue;
    if (std::find(seen.begin(), seen.end(), std::make_pair(id.dev, id.ino)) != seen.end()) continue;
    seen.emplace_back(id.dev, id.ino);
    folders.push_back({prefix, dir == &input_directory});
  }
  for (const Folder& f : folders) LockFolder(log, f.prefix, f.shared);
}

void StateFiles::CloseFolders() {
  OpenState& open = Open();
  // The file goes while it is locked exclusively: no other run can hold it in between. A
  // run that only read the folder removes it when no other run holds it any more.
  for (const OpenState::Lock& l : open.locks) {
    if (!l.file.empty() && (!l.shared || ::flock(l.fd, LOCK_EX | LOCK_NB) == 0)) ::unlink(l.file.c_str());
    ::close(l.fd);
  }
  open.locks.clear();
  open.known = false;
  open.record_folder.clear();
  open.record_real.clear();
}

std::string StateFiles::Stage(const std::string& path) {
  if (!StagingFlag()) return path;
  // Only a regular file is replaced by renaming: a device or a pipe named as the state
  // file is written as it stands.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path;
  OpenState& open = Open();
  if (!open.known) {
    open.known = true;
    open.record_folder = FolderOf(path);
    open.record_real = RealFolder(open.record_folder);
  }
  // The record names files within its own folder only: a state file elsewhere is staged
  // beside its final name all the same and renamed into place by itself.
  const std::string name = RecordedName(open.record_real, path);
  if (name.empty() || !PlainName(name)) {
    std::vector<std::string>& outside = OutsidePaths();
    if (std::find(outside.begin(), outside.end(), path) == outside.end()) outside.push_back(path);
    return path + kSuffix;
  }
  std::vector<std::string>& staged = StagedPaths();
  if (std::find(staged.begin(), staged.end(), path) == staged.end()) {
    staged.push_back(path);
    StagedNames().push_back(name);
  }
  return path + kSuffix;
}

bool StateFiles::Commit(DiagnosticLog& log) {
  StagingFlag() = false;
  std::vector<std::string> staged, names, outside;
  staged.swap(StagedPaths());
  names.swap(StagedNames());
  outside.swap(OutsidePaths());
  const std::string folder = Open().record_folder;
  for (const std::string& p : outside)
    LogEntry(log, "WARNING: the state file ", p, " lies outside the state folder ", FolderName(folder),
             ": it is replaced whole by a rename of its own, not in the state's transaction (a kill during the "
             "commit may leave it of the earlier run beside the new state of the folder)");
  const auto remove_outside = [&] {
    for (const std::string& p : outside) std::remove((p + kSuffix).c_str());
  };
  auto keep_earlier = [&](const std::string& why) {
    for (const std::string& p : staged) std::remove((p + kSuffix).c_str());
    remove_outside();
    LogEntry(log, "ERROR: ", why, ": the state files of the earlier run are kept");
    FailedFlag() = true;
    return false;
  };
  if (StorageContentFile::WriteFailed()) {
    if (staged.empty()) {
      remove_outside();
      return false;
    }
    return keep_earlier("the state of the run could not be written completely");
  }
  // The end date of the state goes with it, beside the storage-content file, where a warm
  // start looks for it: for a storage-content file outside the folder, staged beside it and
  // renamed into place right after it.
  const auto storage_outside = std::find(outside.begin(), outside.end(), Open().storage_written);
  const bool end_outside = storage_outside != outside.end();
  if (end_outside) {
    const std::string end_file = FolderName(FolderOf(*storage_outside)) + kEndName;
    if (!WriteSynced(end_file + kSuffix, EndText())) {
      const std::string why = std::strerror(errno);
      return keep_earlier("the end date of the state " + end_file + kSuffix + " cannot be written: " + why);
    }
    outside.insert(storage_outside + 1, end_file);
  }
  // A file outside the folder is flushed before its rename, so that the name never leads
  // to a file the disk has not got whole.
  for (const std::string& p : outside)
    if (!SyncPath(p + kSuffix, false))
      return keep_earlier("the state file " + p + kSuffix + " cannot be flushed to disk: " + std::strerror(errno));
  if (staged.empty()) return PutOutsideInPlace(log, outside);
  KillPoint("begin");
  if (!end_outside) {
    std::string end_file = FolderName(folder) + kEndName, end_name = kEndName;
    const auto storage = std::find(staged.begin(), staged.end(), Open().storage_written);
    if (storage != staged.end()) {
      end_file = FolderName(FolderOf(*storage)) + kEndName;
      end_name = FolderOf(names[static_cast<std::size_t>(storage - staged.begin())]) + kEndName;
    }
    if (!WriteSynced(end_file + kSuffix, EndText())) {
      const std::string why = std::strerror(errno);
      return keep_earlier("the end date of the state " + end_file + kSuffix + " cannot be written: " + why);
    }
    staged.push_back(end_file);
    names.push_back(end_name);
  }
  // 1. Every staged file on disk.
  for (std::size_t k = 0; k < staged.size(); ++k) {
    if (!SyncPath(staged[k] + kSuffix, false))
      return keep_earlier("the state file " + staged[k] + kSuffix +
                          " cannot be flushed to disk: " + std::strerror(errno));
    KillPoint("fsync", static_cast<int>(k) + 1);
  }
  // Their names too, so that a record that survives a power loss finds them.
  for (const std::string& f : FoldersOf(staged))
    if (!SyncPath(f, true))
      return keep_earlier("the folder " + f + " cannot be flushed to disk: " + std::strerror(errno));
  // 2. The record: once its name is in place the new state is decided.
  const std::string record = FolderName(folder) + kRecordName;
  const std::string record_staged = record + kSuffix;
  if (!WriteRecord(record_staged, names)) {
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
  // The new state is decided: the files outside the folder follow it (a kill from here
  // to their renames leaves them whole and of the earlier run).
  const bool outside_in_place = PutOutsideInPlace(log, outside);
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
  std::string unsynced, why;
  for (const std::string& f : FoldersOf(staged))
    if (!SyncPath(f, true) && unsynced.empty()) {
      unsynced = f;
      why = std::strerror(errno);
    }
  KillPoint("renamed");
  if (!unsynced.empty()) {
    // The record stays: after a power loss the next run renames again what the disk lost,
    // else it finds every file in place and removes the record.
    LogEntry(log, "WARNING: the folder ", unsynced, " of the state cannot be flushed to disk (", why,
             "): the new state is in place, and the commit record ", record,
             " is left for the next run, which completes the state should a power loss undo a rename");
    return outside_in_place;
  }
  ::unlink(record.c_str());
  KillPoint("record-removed");
  SyncPath(FolderName(folder), true);
  return outside_in_place;
}

void StateFiles::Discard() {
  StagingFlag() = false;
  std::vector<std::string> staged;
  staged.swap(StagedPaths());
  StagedNames().clear();
  std::vector<std::string> outside;
  outside.swap(OutsidePaths());
  for (const std::string& p : staged) std::remove((p + kSuffix).c_str());
  for (const std::string& p : outside) std::remove((p + kSuffix).c_str());
}

void StateFiles::NoteStep(const StepDate& date) {
  OpenState& o = Open();
  o.before_last = o.last;
  o.last = date;
  ++o.steps;
  KillPoint("step", o.steps);
}

bool StateFiles::LastStep(StepDate& date) {
  const OpenState& o = Open();
  if (o.steps == 0 || !HasStepDate(o.last)) return false;
  date = o.last;
  return true;
}

std::int64_t StateFiles::LastStepMinutes() {
  const OpenState& o = Open();
  if (o.steps < 2 || !HasStepDate(o.last) || !HasStepDate(o.before_last)) return 0;
  return std::max<std::int64_t>(0, MinutesOf(o.last) - MinutesOf(o.before_last));
}

bool StateFiles::StepFollows(const StepDate& end, std::int64_t step, const StepDate& first) {
  if (!HasStepDate(end) || !HasStepDate(first)) return false;
  const std::int64_t gap = MinutesOf(first) - MinutesOf(end);
  return step > 0 ? gap == step : gap > 0 && gap <= 24 * 60;
}

void StateFiles::NoteStateRead(const std::string& path) {
  if (StagingFlag() && Open().read_from.empty()) Open().read_from = path;
}

StateFiles::EndKept StateFiles::EndOfState(const std::string& storage_path, StepDate& end, long long& step,
                                           std::string* why) {
  const std::string path = FolderName(FolderOf(storage_path)) + kEndName;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return EndKept::kNone;  // a state kept by hand, or by an earlier version
  // Only a regular file is opened: a FIFO under the name would wait for a writer for ever.
  std::FILE* f = OpenRegularFile(path);
  if (!f) {
    const int saved = errno;
    if (why)
      *why = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? " (it is no regular file)"
                                                                    : " (" + std::string(std::strerror(saved)) + ")";
    return EndKept::kUnreadable;
  }
  char head[64] = {}, line[256] = {};
  long long year = 0, month = 0, day = 0, hour = 0;
  step = -1;
  const bool read = std::fgets(head, sizeof head, f) && std::string(head) == std::string(kEndHead) + "\n" &&
                    std::fgets(line, sizeof line, f);
  const bool none = read && std::string(line) == "none\n";
  const bool dated = read && !none &&
                     std::sscanf(line, "last step %lld %lld %lld %lld", &year, &month, &day, &hour) == 4 &&
                     std::fscanf(f, "step %lld minutes", &step) == 1;
  std::fclose(f);
  if (none) return EndKept::kNone;
  end = StepDate{hour, day, month, year};
  return dated && HasStepDate(end) && step >= 0 ? EndKept::kDated : EndKept::kUnreadable;
}

void StateFiles::CheckStateFollows(DiagnosticLog& log, const StepDate& first) {
  const OpenState& o = Open();
  if (o.read_from.empty() || !HasStepDate(first)) return;
  const std::string path = FolderName(FolderOf(o.read_from)) + kEndName;
  StepDate end;
  long long step = -1;
  std::string why;
  const EndKept kept = EndOfState(o.read_from, end, step, &why);
  if (kept == EndKept::kNone) return;
  if (kept == EndKept::kUnreadable) {
    LogEntry(log, "WARNING: the end date of the state ", path, " cannot be read", why,
             ": the start of this run is not compared with it");
    return;
  }
  if (!StepFollows(end, step, first))
    LogEntry(log, "WARNING: the state read from ", o.read_from, " is that of the end of ", StepDateText(end),
             " (as kept in ", path, "), but the first step of this run is ", StepDateText(first),
             ", which does not follow it: the run starts from that state all the same (a spin-up state reused on "
             "purpose); a run repeated after a late kill starts from the state its killed run left");
}

namespace {
StorageSectionWriter::Capture*& ActiveCapture() {
  static StorageSectionWriter::Capture* capture = nullptr;
  return capture;
}
}  // namespace

StorageSectionWriter::Capture::Capture() : outer_(ActiveCapture()) { ActiveCapture() = this; }
StorageSectionWriter::Capture::~Capture() { ActiveCapture() = outer_; }
bool StorageSectionWriter::Capturing() { return ActiveCapture() != nullptr; }

StorageSectionWriter::StorageSectionWriter(const std::string& path, bool storage_content) {
  if (Capturing()) {
    file_ = open_memstream(&captured_, &captured_size_);
    return;
  }
  std::vector<std::string>& written = WrittenPaths();
  const bool first = std::find(written.begin(), written.end(), path) == written.end();
  const std::string staged = StateFiles::Stage(path);
  if (storage_content && Open().storage_written.empty()) Open().storage_written = path;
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
  std::free(captured_);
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

void StorageSectionWriter::Bytes(const void* data, std::size_t size) {
  if (file_ && size > 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

bool StorageSectionWriter::Close() {
  if (Capturing()) {
    if (file_ && std::fclose(file_) == 0 && captured_) ActiveCapture()->text_.append(captured_, captured_size_);
    file_ = nullptr;
    return true;
  }
  bool ok = file_ != nullptr && !failed_;
  if (file_) {
    if (std::fflush(file_) != 0 || std::ferror(file_)) ok = false;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
  }
  if (!ok) FailedFlag() = true;
  KillPoint("section", ++SectionsClosed());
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
  StateFiles::NoteStateRead(path_);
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
  Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", path_, ": ", problem,
        " ", what, " in the section [", section_, "] at line ", LineNumber());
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
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", path_, ": the value ",
          v, " for ", what, " in the section [", section_, "] at line ", LineNumber(), " is beyond ", limit,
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
    Fatal(log_, ExitCode::kStorageFileContent, "FATAL: error reading the storage content file ", path_, ": the value ",
          v, " for ", what, " in the section [", section_, "] at line ", LineNumber(), ", column ", start + 1,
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
