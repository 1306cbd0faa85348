#include "setup/symbols.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "framework/open_failure.h"
#include "framework/control_file.h"
#include "framework/fatal.h"
#include "framework/regular_file.h"

namespace {
const char* const kSymbolRule = "\n-----------------------------------------------------------";

bool ContainsNanOrInf(const std::string& v) {
  for (const char* s : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (v.find(s) != std::string::npos) return true;
  return false;
}

bool IsNumber(const std::string& v) {
  if (v.empty()) return false;
  const char* start = v.c_str();
  char* end = nullptr;
  std::strtod(start, &end);
  return end != start && *end == '\0';
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Splits the file into lines (without their line ends); a last line without a line end counts.
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadRegularTextFile(path, text)) return false;
  for (std::size_t p = 0; p < text.size();) {
    std::size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(p, nl - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    p = nl + 1;
  }
  return true;
}

[[noreturn]] void RefuseLong(DiagnosticLog& log, const char* what, long line_number, const std::string& text,
                             std::size_t limit) {
  Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, ", what, " at line ", line_number,
        " is longer than ", static_cast<int>(limit), " characters: ", text.substr(0, 80), "...");
}
}  // namespace

std::string PreprocessedName(const std::string& control_path) { return ControlCopyName(control_path); }

namespace {
// The copy of this process's run, locked (flock) while the run lasts.
struct HeldCopy {
  std::string path;
  int fd = -1;
};
HeldCopy& HeldControlCopy() {
  static HeldCopy held;
  return held;
}

// Removes the copy `path` when no run holds it (a run that was killed); false when one does.
bool RemoveUnheldCopy(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != ELOOP || ::unlink(path.c_str()) == 0;  // a link under the name: only the link goes
  struct stat held {
  }, named{};
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino)
    removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

// The copies of the control file that runs which did not end left beside it ("NAME_ID.$$$").
void RemoveStaleCopies(DiagnosticLog& log, const std::string& control_path) {
  const std::size_t slash = control_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : control_path.substr(0, slash + 1);
  const std::string stem = (slash == std::string::npos ? control_path : control_path.substr(slash + 1)) + "_";
  const std::string tail = ".$$$";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // A copy being made ("NAME_ID.$$$~") belongs to a run that is gone when no process has its id.
    const bool making = !name.empty() && name.back() == '~';
    const std::string copy = making ? name.substr(0, name.size() - 1) : name;
    if (copy.size() <= stem.size() + tail.size() || copy.compare(0, stem.size(), stem) != 0 ||
        copy.compare(copy.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string id = copy.substr(stem.size(), copy.size() - stem.size() - tail.size());
    // Digits only, and never 0: "NAME_0.$$$" is the copy the last run that ended put in place.
    if (id == "0" || id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (making && (::kill(static_cast<pid_t>(std::stol(id)), 0) == 0 || errno != ESRCH)) continue;
    names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = slash == std::string::npos ? name : folder + name;
    const bool making = name.back() == '~';
    if (path != HeldControlCopy().path && (making ? ::unlink(path.c_str()) == 0 : RemoveUnheldCopy(path)))
      LogEntry(log, "INFO: removed ", path, ", the control-file copy of a run that did not end");
  }
}

// Writes `text` to the whole file; false when it cannot be.
bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the run's copy: written and locked under a name no run sweeps ("...$$$~"), then
// linked under its own name, which thus never shows a copy that no run holds. -1 when it
// cannot be made (errno tells why), -2 when its text cannot be written.
int CreateCopy(const std::string& path, const std::string& text) {
  const std::string made = path + "~";
  ::unlink(made.c_str());  // only a killed run of this process id can have left it
  const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const auto fail = [&](int code) {
    const int saved = errno;
    ::unlink(made.c_str());
    ::close(fd);
    errno = saved;
    return code;
  };
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(-1);
  if (!WriteAll(fd, text)) return fail(-2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::link(made.c_str(), path.c_str()) == 0) {
      ::unlink(made.c_str());
      return fd;
    }
    // A copy under this run's name is one a killed run of the same process id left, unless a
    // run elsewhere (another machine sharing the folder) holds it.
    if (errno != EEXIST || !RemoveUnheldCopy(path)) return fail(-1);
  }
  return fail(-1);
}
}  // namespace

void RemoveControlCopy() {
  HeldCopy& held = HeldControlCopy();
  if (held.fd < 0) return;
  ::unlink(held.path.c_str());
  ::close(held.fd);
  held.fd = -1;
  held.path.clear();
}

void PublishControlCopy(DiagnosticLog& log) {
  HeldCopy& held = HeldControlCopy();
  if (held.fd < 0) return;
  // One rename: a reader finds the copy of one run or of another, never a part of one,
  // and a link or a file under the name is replaced, never written through.
  const std::string shown = ControlCopyShownName(held.path);
  if (shown != held.path && ::rename(held.path.c_str(), shown.c_str()) != 0) {
    const int saved = errno;
    LogEntry(log, "WARNING: the copy of the control file as the run read it, ", held.path,
             ", cannot be put in place as ", shown, " (", std::strerror(saved),
             "), the name its statistics files give it");
    ::unlink(held.path.c_str());
  }
  ::close(held.fd);
  held.fd = -1;
  held.path.clear();
}

std::string& SubstituteSymbols(DiagnosticLog& log, std::string& line, long line_number, const SymbolTable& table,
                               std::size_t count) {
  std::size_t hash = line.find('#');
  if (hash != std::string::npos && hash > 0) line.erase(hash - 1);
  if (line.find("$set") != std::string::npos) return line;
  // A line of at most 1199 characters holds at most 600 references, and a value never
  // holds a defined reference, unless a value hides one behind "$set" (which is not
  // expanded): then a reference can expand to itself for ever. Bound the substitutions.
  std::size_t substitutions = 0;
  for (;;) {
    std::size_t dollar = line.find('$');
    if (dollar == std::string::npos) break;
    std::size_t end = dollar;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    std::string word = line.substr(dollar, end - dollar);
    std::size_t cut = word.find("//");
    if (cut != std::string::npos) word.erase(cut);
    cut = word.find(';');
    if (cut != std::string::npos) word.erase(cut);
    const SymbolEntry* match = nullptr;
    for (std::size_t i = 0; i < count && i < table.size(); ++i) {
      if (table[i].name == word) {
        match = &table[i];
        break;
      }
    }
    if (!match) {
      Fatal(log, ExitCode::kControlFile, "FATAL: \n-----------------------------------------------------------",
            "\npossible error in control file!\n", "undefined symbol at line ", line_number, ":\n", line,
            "\n\n-----------------------------------------------------------\n");
    }
    if (++substitutions > kMaxPreprocessedLine)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, the symbols at line ", line_number,
            " expand without end (a symbol that contains itself): ", line.substr(0, 80), "...");
    std::size_t at = line.find(match->name);
    line.replace(at, match->name.size(), match->value);
    if (line.size() > kMaxPreprocessedLine + 1)
      RefuseLong(log, "the line after symbol substitution", line_number, line, kMaxPreprocessedLine);
  }
  for (std::size_t p; (p = line.find("//")) != std::string::npos;) line.erase(p, 2);
  return line;
}

std::string CompileSymbols(DiagnosticLog& log, const std::string& control_path) {
  LogEntry(log, "compiling symbols in control file ", control_path);
  const std::string out_name = PreprocessedName(control_path);
  if (out_name.size() > 1200)
    Fatal(log, ExitCode::kControlFile,
          "FATAL: error in control file, name of the preprocessed control file longer than 1200 characters");
  std::vector<std::string> lines;
  if (!ReadLines(control_path, lines))
    Fatal(log, ExitCode::kFileMissing, "FATAL: error opening ", control_path, OpenFailureText(control_path));

  // First pass: the definitions.
  SymbolTable table;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const long number = static_cast<long>(i + 1);
    if ((!line.empty() && line[0] == '#') || line.find("$set") == std::string::npos) continue;
    std::vector<std::string> w = Words(line);
    if (w.size() < 4)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, symbol definition at line ", number,
            " must read '$set $name = value': ", line);
    if (w[0].size() > 99 || w[2].size() > 99) RefuseLong(log, "a word of the symbol definition", number, line, 99);
    if (w[1].size() > kMaxSymbolText) RefuseLong(log, "the symbol name", number, w[1], kMaxSymbolText);
    if (table.size() >= kMaxSymbols)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, more than 1999 symbol definitions (line ",
            number, ")");
    SymbolEntry entry{w[1], w[3]};
    const std::size_t earlier = table.size();
    SubstituteSymbols(log, entry.value, number, table, earlier);
    if (entry.value.size() > kMaxSymbolText) RefuseLong(log, "the symbol value", number, entry.value, kMaxSymbolText);
    if (!ContainsNanOrInf(entry.value) && !IsNumber(entry.value)) {
      for (std::size_t k = 0; k < earlier; ++k) {
        if (table[k].value != entry.value) continue;
        LogEntry(log, "INFO: \n------------------------ WARNING --------------------------",
                 "\npossible error in control file!\n", "content of symbol ", table[k].name, " is the same as symbol ",
                 entry.name, ", \n (which is: ", entry.value, ").\n", "this may lead to collusions!",
                 kSymbolRule + std::string("\n"));
      }
    }
    table.push_back(std::move(entry));
  }

  // Second pass: the copy.
  std::string text;
  std::vector<long> source_lines;  // the control file's line of every line of the copy
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const long number = static_cast<long>(i + 1);
    std::string line = " " + lines[i];
    SubstituteSymbols(log, line, number, table, table.size());
    // A comment in the first column cuts the leading blank too and leaves nothing to
    // write; any other line keeps at least that blank ('5#x' becomes an empty line).
    if (line.empty()) continue;
    line.erase(0, 1);
    if (line.size() > kMaxPreprocessedLine) RefuseLong(log, "the line", number, line, kMaxPreprocessedLine);
    if (!line.empty() && line[0] == '$') continue;  // definitions in the first column
    text += line;
    text += '\n';
    source_lines.push_back(number);
  }
  RemoveControlCopy();
  static const bool removed_at_exit = std::atexit(RemoveControlCopy) == 0;
  (void)removed_at_exit;
  RemoveStaleCopies(log, control_path);
  const int fd = CreateCopy(out_name, text);
  if (fd == -2) Fatal(log, ExitCode::kControlFileClose, "FATAL: error closing ", out_name);
  if (fd < 0) Fatal(log, ExitCode::kFileMissing, "FATAL: error opening ", out_name, ": ", std::strerror(errno));
  HeldControlCopy() = HeldCopy{out_name, fd};
  RecordControlCopy(out_name, control_path, std::move(source_lines));
  return out_name;
}
