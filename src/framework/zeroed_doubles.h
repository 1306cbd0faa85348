#pragma once
// Blocks of zero-filled doubles, the storage of every grid and stack, and the count of
// their bytes the benchmarks read.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <utility>

#include <omp.h>

namespace grid_size {
// (a + 1) * (b + 1) [* (c + 1)] values in size_t; false when a dimension is negative
// or the product (in bytes of doubles) does not fit. A header of INT_MAX must not wrap.
inline bool Values(std::size_t& out, int a, int b, int c = 0) {
  if (a < 0 || b < 0 || c < 0) return false;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max() / sizeof(double);
  const std::size_t x = static_cast<std::size_t>(a) + 1, y = static_cast<std::size_t>(b) + 1,
                    z = static_cast<std::size_t>(c) + 1;
  if (x > kMax / y) return false;
  const std::size_t xy = x * y;
  if (xy > kMax / z) return false;
  out = xy * z;
  return true;
}
// The values of a grid or stack, or std::bad_alloc when they cannot exist.
inline std::size_t ValuesOrThrow(int a, int b, int c = 0) {
  std::size_t n = 0;
  if (!Values(n, a, b, c)) throw std::bad_alloc();
  return n;
}
}  // namespace grid_size

// Bytes of grid and stack values held now and at most so far in this process, for the
// benchmarks that compare them with the memory the process takes.
namespace grid_memory {
inline std::atomic<std::size_t> held{0};
inline std::atomic<std::size_t> peak{0};
inline void Take(std::size_t values) {
  const std::size_t now = held.fetch_add(values * sizeof(double)) + values * sizeof(double);
  std::size_t top = peak.load();
  while (now > top && !peak.compare_exchange_weak(top, now)) {
  }
}
inline void Give(std::size_t values) { held.fetch_sub(values * sizeof(double)); }
}  // namespace grid_memory

// Contiguous doubles allocated zero-filled. A large block is mapped straight from the
// operating system as zero pages (no fill after the allocation), asking for huge pages,
// so that a grid of millions of cells takes a few hundred page faults instead of tens of
// thousands; its pages are then faulted in at once by all threads (FaultIn). A small
// block comes from calloc.
class ZeroedDoubles {
 public:
  ZeroedDoubles() = default;
  explicit ZeroedDoubles(std::size_t n) : size_(n) {
    if (n == 0) return;
    Allocate();
    if (!mapped_) {
      data_ = static_cast<double*>(std::calloc(n, sizeof(double)));
      if (!data_) throw std::bad_alloc();
    }
    grid_memory::Take(n);
  }
  ZeroedDoubles(const ZeroedDoubles& other) : size_(other.size_) {
    if (size_ == 0) return;
    Allocate(true);
    if (!mapped_) {
      data_ = static_cast<double*>(std::malloc(size_ * sizeof(double)));
      if (!data_) throw std::bad_alloc();
    }
    grid_memory::Take(size_);
    if (mapped_)
      FaultIn(data_, size_ * sizeof(double), other.data_);
    else
      std::memcpy(data_, other.data_, size_ * sizeof(double));
  }
  ZeroedDoubles(ZeroedDoubles&& other) noexcept
      : data_(other.data_), size_(other.size_), mapped_(other.mapped_), colour_(other.colour_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapped_ = false;
    other.colour_ = 0;
  }
  ZeroedDoubles& operator=(ZeroedDoubles other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    std::swap(colour_, other.colour_);
    return *this;
  }
  ~ZeroedDoubles() {
    if (!data_) return;
    grid_memory::Give(size_);
    if (mapped_)
      ::munmap(reinterpret_cast<char*>(data_) - colour_, MappedBytes(colour_ + size_ * sizeof(double)));
    else
      std::free(data_);
  }

  double* data() { return data_; }
  const double* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double& operator[](std::size_t i) { return data_[i]; }
  double operator[](std::size_t i) const { return data_[i]; }

 private:
  // Blocks of at least this many bytes are mapped (several huge pages).
  static constexpr std::size_t kMappedBytes = std::size_t{8} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kSmallPage = 4096;
  static constexpr std::size_t kLine = 64;
  // Mapped blocks start on a huge page, so without a shift the same cell of every grid
  // would sit at the same address modulo 2 MB and fall into the same set of every cache
  // level: a pass over twenty grids would evict its own lines. Successive blocks start
  // 37 lines further on, modulo 1024 lines, which sends them to different sets of the
  // first and second level (and so of the third).
  static std::size_t NextColour() {
    static std::atomic<std::size_t> blocks{0};
    return (blocks.fetch_add(1, std::memory_order_relaxed) * 37 % 1024) * kLine;
  }

  // The first write to every page of a fresh mapping (a zero, or the bytes of `from`
  // when given), the huge pages shared out among the threads, each thread a run of whole
  // ones. Filled by the loop that first writes it, a grid would be faulted in row by row
  // by whichever threads get the rows, several at once in the same huge page: the kernel
  // clears a huge page before it looks whether another thread has mapped one there in
  // the meantime, so each of them clears one, and clearing memory the machine has not
  // used lately is slow. Inside a parallel region the calling thread does it all.
  static void FaultIn(void* block, std::size_t bytes, const void* from = nullptr) {
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block), end = begin + bytes;
    const std::uintptr_t first = begin / kHugePage;
    const long frames = static_cast<long>((end - 1) / kHugePage - first + 1);
#pragma omp parallel for schedule(static) if (frames > 1 && !omp_in_parallel())
    for (long k = 0; k < frames; ++k) {
      const std::uintptr_t frame = (first + static_cast<std::uintptr_t>(k)) * kHugePage;
      const std::size_t lo = std::max(begin, frame) - begin, hi = std::min(end, frame + kHugePage) - begin;
      if (from) {
        std::memcpy(static_cast<char*>(block) + lo, static_cast<const char*>(from) + lo, hi - lo);
      } else {
        volatile char* const bytes_of = static_cast<char*>(block);
        for (std::size_t at = lo; at < hi; at += kSmallPage) bytes_of[at] = 0;
      }
    }
  }
  // A mapped block spans whole huge pages, so that its first and last are huge as well.
  static std::size_t MappedBytes(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
  // Maps a large block of zero pages from a huge-page boundary, its values starting the
  // block's colour further on (NextColour); leaves data_ null (calloc's turn) for a small
  // one or when the mapping is refused. A mapping for a copy is faulted in by the copy.
  void Allocate(bool for_copy = false) {
    const std::size_t bytes = size_ * sizeof(double);
    if (bytes < kMappedBytes) return;
    const std::size_t colour = NextColour();
    const std::size_t length = MappedBytes(colour + bytes);
    void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    // The slack before the boundary and after the block goes back at once.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (at + kHugePage - 1) / kHugePage * kHugePage;
    if (start > at) ::munmap(p, start - at);
    ::munmap(reinterpret_cast<void*>(start + length), at + kHugePage - start);
    p = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
    ::madvise(p, length, MADV_HUGEPAGE);  // a hint: refused, the block holds normal pages
#endif
    data_ = reinterpret_cast<double*>(static_cast<char*>(p) + colour);
    mapped_ = true;
    colour_ = colour;
    if (!for_copy) FaultIn(data_, bytes);
  }
  double* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::size_t colour_ = 0;  // bytes of a mapped block before data_
};
