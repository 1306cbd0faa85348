#pragma once
// The writing of finished grid files off the time loop's path. A grid file is opened and
// formatted where it is due, on the main thread, exactly as before: the file is created in
// its turn, a name that cannot be opened is refused at once and the grid may change as
// soon as the call returns. Its bytes then go to two writer threads, which write the files
// while the step goes on: each file whole by one thread, a file that stood before only
// after every file handed over before it. The time loop waits for them at the end of every
// step and reports the first file that could not be written with the message and code the
// writing itself would have given, so a run stops in the same step.
//
// Outside a run's time loop (the set-up, the teardown, a component on its own) no writer
// runs and every file is written before the call returns.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/diagnostic_log.h"

// The bytes of a file image. Grown without first filling what is written over anyway: the
// pages of a new image are touched first by the threads that format it.
class ImageBytes {
 public:
  ImageBytes() = default;
  ImageBytes(ImageBytes&& other) noexcept { *this = std::move(other); }
  ImageBytes& operator=(ImageBytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
    return *this;
  }
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  // n more bytes, their content undefined until written; returns where they begin.
  char* Grow(std::size_t n) {
    Reserve(size_ + n);
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  void Append(const char* p, std::size_t n) {
    if (n > 0) std::memcpy(Grow(n), p, n);
  }
  void Append(const std::string& text) { Append(text.data(), text.size()); }
  // Keeps the first n bytes (n at most the size).
  void Truncate(std::size_t n) { size_ = std::min(n, size_); }
  void Reserve(std::size_t n);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// The bytes that a fully buffered C stream would still hold, unwritten, after a series of
// writes into a file whose buffer is `buffer` bytes (the C library's: the file's block
// size, at most BUFSIZ): they reach the file only when it is closed. A text grid used to
// be written through such a stream, so a disk that fills up in those last bytes is a
// failure to close the file (code 27), in any other a failure to write it (18).
class BufferedTail {
 public:
  explicit BufferedTail(std::size_t buffer) : buffer_(buffer > 0 ? buffer : 1) {}
  // The buffer a C stream takes for the open file.
  static std::size_t StreamBufferOf(int fd);
  void Write(std::size_t n) {
    if (n == 0) return;
    const std::size_t room = started_ ? buffer_ - held_ : 0;
    started_ = true;
    // What fits is kept; more than that empties the buffer, goes out in whole buffers,
    // and its rest is kept.
    held_ = n <= room ? held_ + n : (n - room) % buffer_;
  }
  std::size_t Held() const { return held_; }

 private:
  std::size_t buffer_;
  std::size_t held_ = 0;
  bool started_ = false;
};

// One output file, opened, with the whole of its content. Move-only: it owns the file.
struct OutputFileImage {
  OutputFileImage() = default;
  OutputFileImage(OutputFileImage&& other) noexcept { *this = std::move(other); }
  OutputFileImage& operator=(OutputFileImage&& other) noexcept;
  OutputFileImage(const OutputFileImage&) = delete;
  OutputFileImage& operator=(const OutputFileImage&) = delete;
  ~OutputFileImage() { CloseUnwritten(); }
  void CloseUnwritten();

  std::string path;  // as the messages name it
  DiagnosticLog* log = nullptr;
  int fd = -1;  // owned: closed when the image has been written (or dropped)
  ImageBytes bytes;
  // A binary grid: its header (the first header_bytes) is cleared before the values are
  // written over an older file and written last, so that a file cut short never shows an
  // old header above new values. 0: the bytes are written from the start.
  std::size_t header_bytes = 0;
  // A text file: its last bytes, written as the closing of the file (BufferedTail).
  std::size_t close_tail = 0;
  // No file stood under the path before it was opened for this image.
  bool created = false;
};

enum class OutputFailure { kNone, kWrite, kClose };

// Writes the image into its file: the bytes in large blocks, a regular file cut to their
// length, then closes it. On a failed write a binary file is emptied and a text file cut
// where its writing stopped. The descriptor is closed in every case.
OutputFailure WriteOutputImage(OutputFileImage& image);

// Reports a failure of WriteOutputImage as the grid writers do (code 18 or 27).
[[noreturn]] void ReportOutputFailure(DiagnosticLog& log, const std::string& path, OutputFailure failure);

class GridFileWriter {
 public:
  // The writer of the time loop while it runs, on the thread that runs it; null outside it.
  static GridFileWriter* Active();

  // Starts the writer and makes it the active one; the destructor waits for what was
  // handed over (its failures are not reported any more: an error is on its way out) and
  // stops it.
  class Scope {
   public:
    explicit Scope(std::size_t budget_bytes = kDefaultBudget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    GridFileWriter& writer() { return *writer_; }

   private:
    GridFileWriter* writer_;
    GridFileWriter* before_;
  };

  // The bytes waiting or being written stay below this (a few grids of a large basin);
  // the formatting of the next file waits when they would not.
  static constexpr std::size_t kDefaultBudget = std::size_t{8} << 20;

  // Hands the image over. Waits while the bytes in hand would pass the budget; an image
  // larger than the budget waits until the writer is idle. A file still waiting under
  // the same path is dropped, its content never written: this one replaces it whole.
  void Submit(OutputFileImage image) { SubmitPart(std::move(image), true, true); }
  // A text file handed over in parts while it is formatted, so that only a few of its
  // bytes are in hand at a time: the first part has the open file and the file's first
  // bytes, the parts after it (path and log as the first's, no descriptor) the bytes that
  // follow, and the last one the file's closing tail (close_tail, within its own bytes).
  // The file is written as Submit would write it whole, with the same failures. Nothing
  // else is handed over between a file's first and last part. The parts wait on a budget
  // of kPartBudget (or the writer's, if smaller).
  void SubmitPart(OutputFileImage part, bool first, bool last);
  // About the largest part a formatter hands over (a block of rows of a text grid; a
  // buffer of up to twice this is kept for the parts after it), and the bytes in hand
  // the parts wait on.
  static constexpr std::size_t kPartBytes = std::size_t{1} << 20;
  static constexpr std::size_t kPartBudget = 4 * kPartBytes;
  // Waits until every image handed over is in its file.
  void Wait();
  // Waits, then reports the first failure (FATAL, code) if there was one.
  void Join();
  // Reports the first failure found so far without waiting, if there is one.
  void ReportFailure();
  // A buffer for the next image, emptied, with the capacity of one written before.
  ImageBytes TakeBuffer();

  // Waits for the active writer of this thread, if any: a file is about to be read, and it
  // may be one that was written just now.
  static void WaitForActive();

 private:
  explicit GridFileWriter(std::size_t budget_bytes);
  ~GridFileWriter();
  void Loop();

  // The files are written by a few threads side by side: creating the pages of new files
  // is what limits the writing of a text grid, and it is as slow on each thread.
  static constexpr int kLanes = 2;

  struct Part {
    ImageBytes bytes;
    std::size_t close_tail = 0;
    bool last = true;
  };
  // One file handed over, with the parts not written yet.
  struct Job {
    std::uint64_t order = 0;  // of its hand-over
    OutputFileImage file;     // descriptor, path, log; no bytes
    bool whole = false;       // handed over whole (Submit)
    std::deque<Part> parts;
    bool complete = false;  // its last part handed over
    bool taken = false;     // by a thread that writes it (or drops it)
    bool done = false;
    bool writing = false;  // a part of it, outside the lock
    bool written = false;  // its bytes went to its file (not dropped)
  };
  // The oldest job a thread may take now, or none. A file that stood before it was opened
  // is written once every file handed over before it is written: should one of them fail,
  // it is left as it was. A new file can go at once: a file made only to take one handed
  // over after a failure is removed again.
  Job* NextJob();
  void WriteJob(Job& job, std::unique_lock<std::mutex>& lock);
  void DropJob(Job& job, std::unique_lock<std::mutex>& lock);
  void Finished(Job& job, OutputFailure failure);
  // Every part handed over is written (or dropped).
  bool Idle() const;
  void Keep(ImageBytes bytes);

  std::size_t budget_;
  std::mutex mutex_;
  std::condition_variable wake_writer_, wake_producer_;
  std::deque<std::unique_ptr<Job>> jobs_;  // in hand-over order, until done and all before them too
  std::uint64_t handed_over_ = 0;          // files so far
  // Written images, kept for the next ones: one of any size (a whole grid's), or up to
  // kSpareParts buffers of parts.
  std::vector<ImageBytes> spare_;
  static constexpr std::size_t kSpareParts = 4;
  std::size_t bytes_in_hand_ = 0;  // queued and being written
  bool stopping_ = false;
  // The first file in hand-over order that could not be written: the run stops there, and
  // nothing handed over after it is kept.
  static constexpr std::uint64_t kNoFailure = ~std::uint64_t{0};
  std::uint64_t failed_order_ = kNoFailure;
  OutputFailure failure_ = OutputFailure::kNone;  // until reported
  std::string failed_path_;
  DiagnosticLog* failed_log_ = nullptr;
  std::vector<std::thread> threads_;
};
