#pragma once
// The storage-content file of a run: the state a run leaves at its end so that a later
// run can start from it (a warm start). One text file with one section per sub-model
// (routing first, then the soil model, the snow model, the evapotranspiration and the
// radiation correction); each model finds and reads its own section at the start
// (teilmodellklasse::ReadState), and writes it at the end (WriteState). The soil
// model's section names the file and the start mode; the other models get both from
// it at set-up. It lives in framework/ because the snow and routing models may not
// include soil/.
//
// The rules of the file as a whole are here, shared by the writers: the first
// section written in a teardown creates the file anew (a later warm start never reads
// a stale section of an earlier run), every later one appends; every value is written
// so that it reads back to the same double; a failed write is reported and makes the
// run's exit code non-zero; a number that cannot be read, or a section that ends
// before its values do, stops the warm start naming the section and the line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnostic_log.h"
#include "framework/step_date.h"

struct StorageContentFile {
  // The default name when none was handed over (written in the default output directory).
  static constexpr const char* kDefaultName = "storage.ftz";
  // Exit code of a run whose state could not be written completely.
  static constexpr int kWriteFailedCode = 73;

  // "name of the storage content file " of the soil model's section; empty when the
  // soil model is off. Read from the initial-state directory, written into the default
  // output directory (modelobject::PrefixPath).
  std::string file_name;
  // "read control parameter for storage grids for " of the soil model's section; the
  // routing model reads its section for every mode except 0, 2 and 4.
  int start_mode = 0;

  bool Named() const { return !file_name.empty(); }
  // Whether the routing model reads its section at the start of the run.
  bool RoutingReadsItsSection() const { return start_mode != 0 && start_mode != 2 && start_mode != 4; }

  // The teardown of a run begins: no file has been written yet, no write has failed.
  static void BeginTeardown();
  // Whether a section could not be written since the teardown began.
  static bool WriteFailed();
};

// The state a run leaves at its end (the grids of its last step and the storage-content
// file) is written under temporary names beside the final ones and put in place as one
// transaction, so that a folder holds either the whole state of the earlier run or the
// whole new one, never a mix and never a truncated file:
//   1. every staged file is complete and flushed to disk (fsync), with the end date of
//      the state beside them (kEndName);
//   2. a commit record naming every file of the new state is written beside them, under
//      a temporary name, flushed, renamed into place and its folder flushed: from here
//      on the new state is decided;
//   3. the staged files are renamed into place and their folders flushed;
//   4. the record is removed and its folder flushed.
// The record names its files by their plain names in its own folder (the run's output
// folder), or by their real paths from there (never through a link); a state file the
// control file puts elsewhere is staged beside its final name as well and renamed into
// place on its own once the new state is decided (step 2), a storage-content file there
// followed by the end date beside it: it is whole old or whole new,
// though a kill before its rename leaves it of the earlier run beside the new state of
// the folder. A run that reads or writes a state folder first locks it (OpenFolders) and
// finishes what an earlier run left: with a record it renames what is still staged (roll
// forward), without one it removes stray staged files, so the earlier state stands.
// A crash, a kill or a full disk at any moment thus leaves the earlier state, or a
// record from which the next run completes the new one.
class StateFiles {
 public:
  // A run begins: from now on its state files are staged, up to its Commit or Discard.
  // Outside a run (a component on its own) files are written in place.
  static void BeginRun();
  static bool Staging();
  // The folders a run reads its state from and writes its state to (the run's initial
  // state and output directories, each a prefix as PrefixPath takes it), locked for the
  // length of the run: the output folder exclusively, a folder the run only reads shared
  // with other runs that only read it (FATAL, code 75, when another run holds it against
  // that). An unfinished commit found in either is completed (FATAL, code 76, when it
  // cannot be) or its stray staged files are removed, under an exclusive lock. An empty
  // initial-state directory (a run that names none) is no state folder: the working
  // folder it stands for holds the inputs, which the run only reads. Called before the
  // run reads any of its files.
  static void OpenFolders(DiagnosticLog& log, const std::string& input_directory, const std::string& output_directory);
  // Releases the folders' locks (the end of the run).
  static void CloseFolders();
  // The temporary name under which `path` (with its directory) is written; the path is
  // put in place by the next Commit. Outside a run, and for a path that names no regular
  // file (a device), the path itself.
  static std::string Stage(const std::string& path);
  // Puts every staged file in place as described above when no state write failed (else
  // removes them and keeps the earlier state); false when the new state is not in place:
  // the earlier state was kept, or a rename failed and the record is left for the next
  // run to complete. Reports to `log`.
  static bool Commit(DiagnosticLog& log);
  // Removes the staged files of a run that did not end (its earlier state stays).
  static void Discard();

  // The date of every step of the run, in order: the last one is the end of the state the
  // run leaves, kept with it by Commit together with the length of the last step.
  static void NoteStep(const StepDate& date);
  // The last step of the run so far (false before its first dated step) and its length
  // in minutes (0 when the run made one step): the end of the state it leaves.
  static bool LastStep(StepDate& date);
  static std::int64_t LastStepMinutes();
  // Whether `first` is the step after the end `end` of a state whose last step was `step`
  // minutes long (0: unknown, any step of up to a day follows).
  static bool StepFollows(const StepDate& end, std::int64_t step, const StepDate& first);
  // The run reads its state from the storage-content file `path` (a warm start).
  static void NoteStateRead(const std::string& path);
  // The first step of the run: a warm start whose first step does not follow the end of
  // the state it read (as kept beside that state) is told with a WARNING naming both
  // dates; the run goes on (a spin-up state may be reused on purpose).
  static void CheckStateFollows(DiagnosticLog& log, const StepDate& first);
  // The end of the state whose storage-content file is `storage_path`, as kept beside it
  // (with the length of its last step in minutes): none for a state kept by hand or by an
  // earlier version, or for one of a run that made no step.
  enum class EndKept { kNone, kUnreadable, kDated };
  // `why`, when given, says why a file under the name cannot be read.
  static EndKept EndOfState(const std::string& storage_path, StepDate& end, long long& step,
                            std::string* why = nullptr);

  // Test forms of the program only: a point of the commit at which a test ends the run
  // (`at`, the k-th file of that step from 1, 0 for a step of its own; also "step" with
  // k the number of the time step just made), and a rename it makes fail (`fails`). The
  // program users build sets none.
  struct FaultHooks {
    void (*at)(const char* point, int k) = nullptr;
    bool (*fails)(const char* point, int k) = nullptr;
  };
  static void SetFaultHooks(const FaultHooks& hooks);

  static constexpr const char* kSuffix = ".partial";
  // The commit record, the lock file and the end date of the state, in the state folder.
  static constexpr const char* kRecordName = ".quilmrun_state_commit";
  static constexpr const char* kLockName = ".quilmrun.lock";
  static constexpr const char* kEndName = ".quilmrun_state_end";
  // Exit codes: the folder is held by another run; an unfinished commit cannot be completed.
  static constexpr int kLockedCode = 75;
  static constexpr int kUnfinishedCode = 76;
};

// One section being written. The file is created anew for the first section of the
// teardown and appended to for every later one, under its staged name (StateFiles).
class StorageSectionWriter {
 public:
  // `storage_content`: the file is the storage-content file (the state's end date goes
  // beside the first one written), not another file of the state written through the
  // same rules.
  explicit StorageSectionWriter(const std::string& path, bool storage_content = true);
  ~StorageSectionWriter();
  StorageSectionWriter(const StorageSectionWriter&) = delete;
  StorageSectionWriter& operator=(const StorageSectionWriter&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // Why the file was refused (a FIFO, a directory...), as text to append to a message;
  // empty when it was opened or the system refused it.
  const std::string& Refusal() const { return refusal_; }
  // A value that reads back to the same double, then `separator`.
  void Value(double v, const char* separator = " ");
  void Integer(long long v, const char* separator = " ");
  void Text(const std::string& text);
  // Bytes as they are (a binary state file written through the same rules).
  void Bytes(const void* data, std::size_t size);
  // Closes the file; false when anything could not be written (the failure is also
  // remembered for the exit code). A writer that never opened marks the failure too.
  bool Close();

  // While a capture lives, every section written goes into its text in place of the file
  // (no file is opened, staged or created, no failure is remembered): what a model holds
  // of its state, as its own writer would write it.
  class Capture {
   public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    const std::string& Text() const { return text_; }

   private:
    friend class StorageSectionWriter;
    std::string text_;
    Capture* outer_;
  };
  static bool Capturing();

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string refusal_;
  char* captured_ = nullptr;  // the buffer of a captured section
  std::size_t captured_size_ = 0;
};

// One section being read: free-format numbers across line breaks, the text after the
// numbers of a line skipped on request. The section ends at the next line that begins
// with '[' or at the end of the file.
class StorageSectionReader {
 public:
  StorageSectionReader(DiagnosticLog& log, std::string path, std::string section);
  // Reads the file; false when it cannot be opened.
  bool Open();
  // Moves behind the first line that contains the section word; false when none does.
  bool FindSection();
  // The largest magnitude of a state value that is not a volume (discharges, storages and
  // sums in mm, shares, counts), and of a volume in m3: far beyond any basin, and far
  // enough from the limits of a double that no step of a warm run overflows from it.
  static constexpr double kLargestValue = 1e12;
  static constexpr double kLargestVolume = 1e15;
  // The next number of the section; FATAL (code 71) when the section has ended, the next
  // word is not a number or its magnitude is beyond `limit`. `what` names the value in
  // the message.
  double Number(const char* what, double limit = kLargestValue);
  // The same for the content of a store, which cannot be negative (FATAL, code 71,
  // naming the line and column).
  double Amount(const char* what, double limit = kLargestValue);
  int Integer(const char* what);
  // Skips what is left of the current line.
  void SkipRestOfLine();
  // Whether the line of the next value of the section contains `text` (nothing is read).
  // Lets a reader take values that an older layout of the file does not carry.
  bool NextLineHas(const std::string& text);
  // Whether a number follows on the current line before its comment (nothing is read).
  bool NumberFollowsOnLine() const;
  // File line (1-based) of the next value, for messages.
  int LineNumber() const { return static_cast<int>(line_) + 1; }
  const std::string& Path() const { return path_; }

 private:
  bool NextWord();  // positions at the next word of the section; false at its end
  [[noreturn]] void Fail(const char* problem, const char* what) const;

  DiagnosticLog& log_;
  std::string path_, section_;
  std::vector<std::string> lines_;
  std::size_t line_ = 0, column_ = 0;
};
