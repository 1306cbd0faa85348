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

// ---------------------------------------------------------------- the writer thread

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
  // Signals go to the threads of the model, as before: the writer takes none, so a Ctrl-C
  // is never handled on it and no write of it is interrupted.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

GridFileWriter::~GridFileWriter() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  thread_.join();
}

void GridFileWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  OutputFileImage file;                   // the file of the parts being written (no bytes)
  std::unique_ptr<TextFileWriting> text;  // its writing, while its parts come
  bool write = false;                     // whether it is written at all
  for (;;) {
    wake_writer_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything handed over is written
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // After a failure the run stops where it was written in its turn: the files after it
    // are left as they were, and a file made only to take one of them is removed again.
    if (q.first) write = !stopped_writing_;
    lock.unlock();
    ImageBytes bytes = std::move(q.image.bytes);
    OutputFailure failure = OutputFailure::kNone;
    if (q.first) {
      text.reset();
      file = std::move(q.image);  // its descriptor, path and log
      if (write && !q.last) text = std::make_unique<TextFileWriting>(file.fd);
    }
    if (write && q.first && q.last) {
      file.bytes = std::move(bytes);
      failure = WriteOutputImage(file);
      bytes = std::move(file.bytes);
    } else if (write && text) {
      if (!q.last) {
        text->Part(bytes);
      } else {
        failure = text->End(bytes, q.image.close_tail);
        file.fd = -1;  // closed by End
      }
    }
    if (q.last) {
      text.reset();
      file.CloseUnwritten();
      if (!write && file.created) ::unlink(file.path.c_str());
    }
    lock.lock();
    busy_ = false;
    bytes_in_hand_ -= bytes.size();
    if (failure != OutputFailure::kNone && !stopped_writing_) {
      stopped_writing_ = true;
      failure_ = failure;
      failed_path_ = file.path;
      failed_log_ = file.log;
    }
    Keep(std::move(bytes));
    wake_producer_.notify_all();
  }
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
  // A file still waiting under this path (none of it written yet) would be written over
  // whole by this one: all its parts go.
  if (first) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!it->first || it->image.path != part.path) continue;
      bool end = false;
      while (!end && it != queue_.end()) {
        end = it->last;
        bytes_in_hand_ -= it->image.bytes.size();
        Keep(std::move(it->image.bytes));
        it = queue_.erase(it);  // closes its file, unwritten
      }
      wake_producer_.notify_all();
      break;
    }
  }
  const std::size_t size = part.bytes.size();
  const std::size_t budget = first && last ? budget_ : std::min(budget_, kPartBudget);
  wake_producer_.wait(lock, [&] { return bytes_in_hand_ == 0 || bytes_in_hand_ + size <= budget; });
  bytes_in_hand_ += size;
  queue_.push_back(Queued{std::move(part), first, last});
  lock.unlock();
  wake_writer_.notify_one();
}

void GridFileWriter::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_producer_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void GridFileWriter::Join() {
  Wait();
  ReportFailure();
}

void GridFileWriter::ReportFailure() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure_ == OutputFailure::kNone) return;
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
