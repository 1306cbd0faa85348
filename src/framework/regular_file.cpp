#include "framework/regular_file.h"

#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "framework/grid_file_writer.h"

namespace {

// An input as it was read: the file, and the name it was read under (the folder and the
// last part of the path).
struct InputFile {
  dev_t dev;
  ino_t ino;
  dev_t folder_dev;
  ino_t folder_ino;
  std::string base;
  std::string path;
};

std::mutex& InputsMutex() {
  static std::mutex m;
  return m;
}
// Keyed by the inode: a folder of many inputs is looked up at no cost per output.
std::unordered_multimap<ino_t, InputFile>& Inputs() {
  static std::unordered_multimap<ino_t, InputFile> inputs;
  return inputs;
}

// The folder of a path and its last part; false when the folder cannot be looked at.
bool NameOf(const std::string& path, struct stat& folder, std::string& base) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base = slash == std::string::npos ? path : path.substr(slash + 1);
  return ::stat(dir.c_str(), &folder) == 0;
}

void RecordIn(const struct stat& folder, const std::string& base, const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(InputsMutex());
  auto& inputs = Inputs();
  const auto same = inputs.equal_range(st.st_ino);
  for (auto it = same.first; it != same.second; ++it) {
    const InputFile& f = it->second;
    if (f.dev == st.st_dev && f.folder_dev == folder.st_dev && f.folder_ino == folder.st_ino && f.base == base) return;
  }
  inputs.emplace(st.st_ino, InputFile{st.st_dev, st.st_ino, folder.st_dev, folder.st_ino, base, path});
}

void Record(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return;
  struct stat folder {};
  std::string base;
  if (NameOf(path, folder, base)) RecordIn(folder, base, path, st);
}

// The input that the file `st` under the name `path` would write through into: the same
// file read, or found in the input folder, under another name (a symbolic or a hard
// link). A file written under the very name it was read by (a state grid a warm run read
// and writes again) is no such input, unless it has another name among the inputs too.
// Empty when there is none.
std::string InputOf(const std::string& path, const struct stat& st) {
  struct stat folder {};
  std::string base;
  const bool named = NameOf(path, folder, base);
  std::lock_guard<std::mutex> lock(InputsMutex());
  const auto same = Inputs().equal_range(st.st_ino);
  for (auto it = same.first; it != same.second; ++it) {
    const InputFile& f = it->second;
    if (f.dev != st.st_dev) continue;
    if (named && f.folder_dev == folder.st_dev && f.folder_ino == folder.st_ino && f.base == base) continue;
    // An input removed since it was read may have handed its inode on to a new file.
    struct stat now {};
    if (::stat(f.path.c_str(), &now) == 0 && now.st_dev == f.dev && now.st_ino == f.ino) return f.path;
  }
  return {};
}

thread_local std::string refusal;
thread_local bool refused_as_input = false;

const char* KindOf(mode_t m) {
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISDIR(m)) return "a directory";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

// What may stand under an output's name besides a regular file: a character device
// (/dev/null, /dev/full) takes what is written at once. A FIFO would wait for a reader,
// a directory or a block device is no file to write an output into.
bool Writable(mode_t m) { return S_ISREG(m) || S_ISCHR(m); }

int RefuseKind(mode_t m) {
  refusal = std::string(" (it is ") + KindOf(m) + ", not a regular file)";
  errno = EINVAL;
  return -1;
}

int RefuseInput(const std::string& input) {
  refusal = " (it is the same file as the input " + input + " of this run, which it would overwrite)";
  refused_as_input = true;
  errno = EINVAL;
  return -1;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* OpenRegularFile(const std::string& path) {
  // A grid written in this step may still be on its way into its file.
  GridFileWriter::WaitForActive();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  Record(path, st);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

void RecordInput(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) Record(path, st);
}

void RecordInputFolder(const std::string& folder) {
  const std::string dir = folder.empty() ? "." : folder;
  struct stat at {};
  if (::stat(dir.c_str(), &at) != 0 || !S_ISDIR(at.st_mode)) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = folder.empty() ? "" : folder.back() == '/' ? folder : folder + "/";
  while (const dirent* e = ::readdir(d)) {
    const std::string base = e->d_name;
    if (base == "." || base == "..") continue;
    struct stat st {};
    // stat, not lstat: a link in the folder stands for the file it leads to.
    if (::stat((prefix + base).c_str(), &st) == 0) RecordIn(at, base, prefix + base, st);
  }
  ::closedir(d);
}

void RecordInputDescriptor(const std::string& path, int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0) Record(path, st);
}

std::string InputSameAs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return InputOf(path, st);
}

void ForgetInputs() {
  std::lock_guard<std::mutex> lock(InputsMutex());
  Inputs().clear();
}

int OpenOutputDescriptor(const std::string& path, OutputMode mode) {
  refusal.clear();
  refused_as_input = false;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  if (mode == OutputMode::kFresh) {
    // A leftover of an earlier run, or a link put under the name, is removed, not
    // written through: the file made is new and this run's own.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return RefuseKind(st.st_mode);
    }
    flags |= O_EXCL | O_NOFOLLOW;
  } else {
    // What stands under the name is looked at before it is opened: a device is never
    // opened, an input never emptied.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!Writable(st.st_mode)) return RefuseKind(st.st_mode);
      const std::string input = InputOf(path, st);
      if (!input.empty()) return RefuseInput(input);
    }
    if (mode == OutputMode::kAppend) flags |= O_APPEND;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int e = errno;
    // The commonest cause, an output folder not made yet, is said in so many words.
    if (e == ENOENT || e == ENOTDIR) {
      const std::size_t slash = path.find_last_of('/');
      const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
      struct stat st {};
      if (::stat(folder.c_str(), &st) != 0)
        refusal = " (the folder " + folder + " does not exist: make it before the run)";
      else if (!S_ISDIR(st.st_mode))
        refusal = " (" + folder + " is no folder)";
    }
    errno = e;
    return -1;
  }
  // The name may have changed between the look and the opening: the open file decides.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (!Writable(st.st_mode)) {
    ::close(fd);
    return RefuseKind(st.st_mode);
  }
  const std::string input = InputOf(path, st);
  if (!input.empty()) {
    ::close(fd);
    return RefuseInput(input);
  }
  if (mode == OutputMode::kTruncate && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  const int now = fcntl(fd, F_GETFL);
  if (now >= 0) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

std::FILE* OpenOutputFile(const std::string& path, OutputMode mode) {
  const int fd = OpenOutputDescriptor(path, mode);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, mode == OutputMode::kAppend ? "ab" : "wb");
  if (!f) ::close(fd);
  return f;
}

const std::string& OutputRefusal() { return refusal; }
bool OutputRefusedAsInput() { return refused_as_input; }
