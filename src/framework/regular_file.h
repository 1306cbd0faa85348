#pragma once
// Opening input and output files without blocking on what is not a regular file, and
// the inputs of a run, which no output may be written through into.
#include <cstdio>
#include <string>

// Opens a file for reading only when it is a regular file: a FIFO, a device or a
// directory gives nullptr (errno EINVAL) without blocking on it. The file is recorded
// as an input of the run (RecordInput).
std::FILE* OpenRegularFile(const std::string& path);
// Whether the path names a regular file (asked without opening it, so a FIFO never blocks).
bool IsRegularFile(const std::string& path);

// The inputs of the run: every file read is recorded by its device and inode and the name
// it was read under, so that an output name that leads to one of them under another name
// (a symbolic or hard link) is refused before anything is written; a file written again
// under the name it was read by (a state grid of a warm start) is not. Safe to call from
// several threads.
void RecordInput(const std::string& path);
void RecordInputDescriptor(const std::string& path, int fd);
// Records every file of the folder the run reads its grids and its state from (empty:
// the working folder), before any output is opened: an output opened before the input
// it leads to is read (a statistics file linked to a state grid) is refused as well.
void RecordInputFolder(const std::string& folder);
// The recorded input that `path` would write through into (the same file, links followed,
// under another name), empty when none.
std::string InputSameAs(const std::string& path);
// Forgets every recorded input (a test, or a new run in the same process).
void ForgetInputs();

enum class OutputMode {
  kTruncate,  // created or emptied ("w")
  kAppend,    // created or appended to ("a")
  kInPlace,   // created or opened as it is, the writer empties or cuts it itself
  kFresh,     // a temporary of this run: whatever stands under the name (a leftover, a
              // link) is removed first and the file created new, never through a link
};

// Opens an output file: only a regular file, a character device (/dev/null) or a name
// where none stands is opened, and never one that is an input of the run. A FIFO, a
// directory or a block device is refused at once, without waiting for a reader. -1 when refused or not opened;
// OutputRefusal() then tells why when it was refused.
int OpenOutputDescriptor(const std::string& path, OutputMode mode);
std::FILE* OpenOutputFile(const std::string& path, OutputMode mode);
// Why the last OpenOutput* call of this thread refused its file, as text to append to the
// writer's message (" (... )"); empty when the file was opened or the system refused it.
const std::string& OutputRefusal();
// Whether the last OpenOutput* call of this thread refused its file as an input of the run.
bool OutputRefusedAsInput();
