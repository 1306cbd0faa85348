#include "framework/grid_file_writer.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "framework/fatal.h"

namespace {

// One write call takes at most this much: a whole grid of a large basin in a few calls.
constexpr std::size_t kImageWriteBlock = std::size_t{8} << 20;

// Of the thread that runs the time loop: the one that writes and reads its grids.
thread_local GridFileWriter* active_writer = nullptr;

// Writes all n bytes at the file position (offset < 0) or at the offset; `done` counts
// what was written. false on an error or a write that takes nothing.
bool WriteImagePart(int fd, const char* p, std::size_t n, long long offset, std::size_t& done) {
  done = 0;
  while (done < n) {
    const std::size_t chunk = std::min(n - done, kImageWriteBlock);
    const ssize_t w = offset < 0
                          ? ::write(fd, p + done, chunk)
                          : ::pwrite(fd, p + done, chunk, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// The writing of one text file whose bytes come in parts, in their order: the parts are
// written one after the other, the last one ends the file. After a failed write nothing
// more is written; the file ends where its writing stopped.
class TextFileWriting {
 public:
  explicit TextFileWriting(int fd) : fd_(fd) {
    struct stat st {};
    regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    old_size_ = regular_ ? static_cast<long long>(st.st_size) : 0;
  }
  // A part before the last.
  void Part(const ImageBytes& bytes) { Write(bytes.data(), bytes.size()); }
  // The last part, whose last `close_tail` bytes are what the closing writes: closes the
  // file, which then holds the bytes written (cut to them).
  OutputFailure End(const ImageBytes& bytes, std::size_t close_tail) {
    const std::size_t size = bytes.size();
    const std::size_t tail = std::min(close_tail, size);
    Write(bytes.data(), size - tail);
    const bool ok = ok_;
    bool tail_ok = true;
    if (ok) {
      Write(bytes.data() + (size - tail), tail);
      tail_ok = ok_;
    }
    // The file ends where its writing ended (an older file is written over in place).
    if (regular_ && (!ok || !tail_ok || old_size_ > static_cast<long long>(offered_))) {
      const bool cut = ::ftruncate(fd_, static_cast<off_t>(written_)) == 0;
      tail_ok = tail_ok && cut;
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!ok) return OutputFailure::kWrite;
    return closed && tail_ok ? OutputFailure::kNone : OutputFailure::kClose;
  }

 private:
  void Write(const char* p, std::size_t n) {
    offered_ += n;
    if (!ok_) return;
    std::size_t done = 0;
    ok_ = WriteImagePart(fd_, p, n, -1, done);
    written_ += done;
  }

  int fd_;
  bool regular_ = false;
  long long old_size_ = 0;
  bool ok_ = true;
  std::size_t offered_ = 0;  // the bytes of the file so far
  std::size_t written_ = 0;  // of them, those in the file
};

}  // namespace

void ImageBytes::Reserve(std::size_t n) {
  if (n <= capacity_) return;
  const std::size_t grown = std::max(n, capacity_ + capacity_ / 2);
  std::unique_ptr<char[]> more(new char[grown]);
  if (size_ > 0) std::memcpy(more.get(), data_.get(), size_);
  data_ = std::move(more);
  capacity_ = grown;
}

std::size_t BufferedTail::StreamBufferOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_blksize > 0 && st.st_blksize < BUFSIZ)
    return static_cast<std::size_t>(st.st_blksize);
  return BUFSIZ;
}

OutputFileImage& OutputFileImage::operator=(OutputFileImage&& other) noexcept {
  if (this != &other) {
    CloseUnwritten();
    path = std::move(other.path);
    log = other.log;
    fd = other.fd;
    other.fd = -1;
    bytes = std::move(other.bytes);
    header_bytes = other.header_bytes;
    close_tail = other.close_tail;
    created = other.created;
  }
  return *this;
}

void OutputFileImage::CloseUnwritten() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

OutputFailure WriteOutputImage(OutputFileImage& image) {
  const int fd = image.fd;
  image.fd = -1;
  if (image.header_bytes == 0) return TextFileWriting(fd).End(image.bytes, image.close_tail);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const long long old_size = regular ? static_cast<long long>(st.st_size) : 0;
  const std::size_t size = image.bytes.size();
  const char* data = image.bytes.data();
  std::size_t done = 0;
  bool ok = true;
  const std::size_t header = std::min(image.header_bytes, size);
  if (regular && old_size > 0) {
    // An older file is written over in place: its header is cleared first and its tail
    // cut, so that a file cut short by a crash holds no header at all.
    if (old_size > static_cast<long long>(size)) ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    static const char zeros[128] = {};
    const std::size_t clear = std::min({header, sizeof zeros, static_cast<std::size_t>(old_size)});
    ok = ok && WriteImagePart(fd, zeros, clear, 0, done);
  }
  ok = ok && WriteImagePart(fd, data + header, size - header, static_cast<long long>(header), done);
  ok = ok && WriteImagePart(fd, data, header, 0, done);
  // Old values among the new ones: nothing of a file that failed part of the way is kept.
  if (!ok) static_cast<void>(::ftruncate(fd, 0));
  const bool closed = ::close(fd) == 0;
  if (!ok) return OutputFailure::kWrite;
  return closed ? OutputFailure::kNone : OutputFailure::kClose;
}

void ReportOutputFailure(DiagnosticLog& log, const std::string& path, OutputFailure failure) {
  if (failure == OutputFailure::kClose) Fatal(log, ExitCode::kGridWriteClose, "FATAL: error closing ", path);
  Fatal(log, ExitCode::kWrite, "FATAL: write error ", path, " ! (", static_cast<int>(ExitCode::kWrite), ")");
}

// ---------------------------------------------------------------- the writer threads

GridFileWriter* GridFileWriter::Active() { return active_writer; }

void GridFileWriter::WaitForActive() {
  if (GridFileWriter* w = Active()) w->Wait();
}

GridFileWriter::Scope::Scope(std::size_t budget_bytes)
    : writer_(new GridFileWriter(budget_bytes)), before_(active_writer) {
  active_writer = writer_;
}

GridFileWriter::Scope::~Scope() {
  active_writer = before_;
  delete writer_;
}

GridFileWriter::GridFileWriter(std::size_t budget_bytes) : budget_(std::max<std::size_t>(budget_bytes, 1)) {
  // Signals go to the threads of the model, as before: the writers take none, so a Ctrl-C
  // is never handled on one and no write of theirs is interrupted.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    for (int k = 0; k < kLanes; ++k) threads_.emplace_back([this] { Loop(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_writer_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

GridFileWriter::~GridFileWriter() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_all();
  for (std::thread& t : threads_) t.join();
}

GridFileWriter::Job* GridFileWriter::NextJob() {
  bool all_before_written = true;  // every job before the one looked at is done
  for (const std::unique_ptr<Job>& j : jobs_) {
    if (!j->taken && (j->file.created || all_before_written || j->order > failed_order_)) return j.get();
    all_before_written = all_before_written && j->done;
  }
  return nullptr;
}

void GridFileWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    wake_writer_.wait(lock, [&] {
      job = NextJob();
      return job || (stopping_ && jobs_.empty());
    });
    if (!job) return;  // stopping, and everything handed over is written
    job->taken = true;
    // After a failure the run stops where it was written in its turn: the files after it
    // are left as they were.
    if (job->order > failed_order_)
      DropJob(*job, lock);
    else
      WriteJob(*job, lock);
    job->done = true;
    while (!jobs_.empty() && jobs_.front()->done) jobs_.pop_front();
    wake_writer_.notify_all();
    wake_producer_.notify_all();
  }
}

// The job's parts in order as they come, into its file.
void GridFileWriter::WriteJob(Job& job, std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<TextFileWriting> text;
  OutputFailure failure = OutputFailure::kNone;
  for (;;) {
    wake_writer_.wait(lock, [&] { return !job.parts.empty() || stopping_; });
    // Stopping with the rest of the file never handed over (an error on its way out): the
    // file ends where its writing stopped.
    if (job.parts.empty()) break;
    Part part = std::move(job.parts.front());
    job.parts.pop_front();
    job.writing = true;
    lock.unlock();
    if (job.whole) {
      job.file.bytes = std::move(part.bytes);
      failure = WriteOutputImage(job.file);
      part.bytes = std::move(job.file.bytes);
    } else {
      if (!text) text = std::make_unique<TextFileWriting>(job.file.fd);
      if (!part.last) {
        text->Part(part.bytes);
      } else {
        failure = text->End(part.bytes, part.close_tail);
        job.file.fd = -1;  // closed by End
      }
    }
    if (part.last) job.file.CloseUnwritten();
    lock.lock();
    job.writing = false;
    bytes_in_hand_ -= part.bytes.size();
    Keep(std::move(part.bytes));
    wake_producer_.notify_all();
    if (part.last) break;
  }
  text.reset();
  job.file.CloseUnwritten();
  job.written = true;
  Finished(job, failure);
}

// The parts of a job handed over after a failure, never written; a file made only to take
// them is removed again.
void GridFileWriter::DropJob(Job& job, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    wake_writer_.wait(lock, [&] { return !job.parts.empty() || stopping_; });
    if (job.parts.empty()) break;
    Part part = std::move(job.parts.front());
    job.parts.pop_front();
    bytes_in_hand_ -= part.bytes.size();
    Keep(std::move(part.bytes));
    wake_producer_.notify_all();
    if (part.last) break;
  }
  job.file.CloseUnwritten();
  if (job.file.created) ::unlink(job.file.path.c_str());
}

void GridFileWriter::Finished(Job& job, OutputFailure failure) {
  if (failure != OutputFailure::kNone && job.order < failed_order_) {
    failed_order_ = job.order;
    failure_ = failure;
    failed_path_ = job.file.path;
    failed_log_ = job.file.log;
    // New files handed over after it and written already were made only to take them.
    for (const std::unique_ptr<Job>& j : jobs_)
      if (j->order > job.order && j->done && j->written && j->file.created) ::unlink(j->file.path.c_str());
  }
  // A new file written beside an earlier one that failed meanwhile.
  if (job.order > failed_order_ && job.file.created) ::unlink(job.file.path.c_str());
}

// Kept warm for the next images: a new one would be faulted in again page by page.
void GridFileWriter::Keep(ImageBytes bytes) {
  if (bytes.capacity() == 0) return;
  const bool part = bytes.capacity() <= 2 * kPartBytes;
  std::size_t parts = 0;
  for (const ImageBytes& b : spare_) parts += b.capacity() <= 2 * kPartBytes ? 1 : 0;
  if (part ? parts < kSpareParts : spare_.size() == parts) spare_.push_back(std::move(bytes));
}

void GridFileWriter::SubmitPart(OutputFileImage part, bool first, bool last) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A file still waiting under this path (none of it taken yet) would be written over
  // whole by this one: it goes with all its parts, its file closed unwritten.
  if (first) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      Job& j = **it;
      if (j.taken || j.file.path != part.path) continue;
      for (Part& p : j.parts) {
        bytes_in_hand_ -= p.bytes.size();
        Keep(std::move(p.bytes));
      }
      jobs_.erase(it);
      wake_producer_.notify_all();
      wake_writer_.notify_all();
      break;
    }
  }
  const std::size_t size = part.bytes.size();
  const std::size_t budget = first && last ? budget_ : std::min(budget_, kPartBudget);
  wake_producer_.wait(lock, [&] { return bytes_in_hand_ == 0 || bytes_in_hand_ + size <= budget; });
  bytes_in_hand_ += size;
  if (first) {
    auto job = std::make_unique<Job>();
    job->order = handed_over_++;
    job->whole = last;
    job->file = std::move(part);
    jobs_.push_back(std::move(job));
  }
  Job& job = *jobs_.back();
  Part p;
  p.bytes = first ? std::move(job.file.bytes) : std::move(part.bytes);
  p.close_tail = first ? job.file.close_tail : part.close_tail;
  p.last = last;
  job.parts.push_back(std::move(p));
  job.complete = last;
  lock.unlock();
  wake_writer_.notify_all();
}

bool GridFileWriter::Idle() const {
  for (const std::unique_ptr<Job>& j : jobs_) {
    // What has come of a file whose rest is still to come is written.
    const bool rest_to_come = j == jobs_.back() && !j->complete && j->parts.empty() && !j->writing;
    if (!j->done && !rest_to_come) return false;
  }
  return true;
}

void GridFileWriter::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_producer_.wait(lock, [&] { return Idle(); });
}

void GridFileWriter::Join() {
  Wait();
  ReportFailure();
}

void GridFileWriter::ReportFailure() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_ == OutputFailure::kNone) return;
  // Only once every file handed over before it is written: one of them could still fail.
  if (!jobs_.empty() && jobs_.front()->order < failed_order_) return;
  const OutputFailure failure = failure_;
  const std::string path = failed_path_;
  DiagnosticLog* log = failed_log_;
  failure_ = OutputFailure::kNone;  // reported once; later files stay unwritten
  lock.unlock();
  if (log) ReportOutputFailure(*log, path, failure);
  throw static_cast<int>(failure == OutputFailure::kClose ? ExitCode::kGridWriteClose : ExitCode::kWrite);
}

ImageBytes GridFileWriter::TakeBuffer() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (spare_.empty()) return ImageBytes();
  ImageBytes b = std::move(spare_.back());
  spare_.pop_back();
  b.clear();
  return b;
}
