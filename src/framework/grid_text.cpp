// ASCII grid values formatted in parallel blocks and written in row order.
#include "framework/grid_text.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid_files.h"

char* RepeatedValueText::Write(char* at, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (!known_ || bits != bits_) {
    length_ = static_cast<std::size_t>(WriteG(text_, v) - text_);
    bits_ = bits;
    known_ = true;
  }
  // A value's text is short ("%g" takes at most 13 characters): a copy of a fixed 16 bytes
  // is two moves, where a copy of its own length is a call for every cell. The bytes past
  // the text lie in the room the caller gives: what follows writes over them, or the row
  // is cut to its text.
  if (length_ <= kShortCopy)
    std::memcpy(at, text_, kShortCopy);
  else
    std::memcpy(at, text_, length_);
  return at + length_;
}

namespace {
// About this many cells in a block: large enough that handing out a block costs nothing
// against formatting it, small enough that every thread gets many.
constexpr long kCellsPerTextBlock = 32768;

// The rows' text appended to `out`: each row written in place into room for its longest
// text, then cut to what it took.
void AppendRows(ImageBytes& out, GridMatrix& grid, int first, int last, int ncols,
                const std::function<void(int)>& before_row) {
  RepeatedValueText text;
  const std::size_t row_room = static_cast<std::size_t>(ncols) * (kGText + 1);
  std::vector<double> scratch(grid.HeldOverSpans() ? static_cast<std::size_t>(ncols) + 1 : 0);
  for (int r = first; r <= last; ++r) {
    if (before_row) before_row(r);
    const double* row = grid.WholeRow(r, scratch.data());
    const std::size_t start = out.size();
    char* const begin = out.Grow(row_room);
    char* p = begin;
    for (int c = 1; c <= ncols; ++c) {
      p = text.Write(p, row[c]);
      *p++ = c < ncols ? '\t' : '\n';
    }
    out.Truncate(start + static_cast<std::size_t>(p - begin));
  }
}

// The calling thread's ring of buffers for the text of a grid's blocks, kept from grid to
// grid: a fresh one for every block is memory taken from the system and faulted in page
// by page, by all threads at once.
std::vector<ImageBytes>& BlockTexts(int slots) {
  thread_local std::vector<ImageBytes> texts;
  if (texts.size() < static_cast<std::size_t>(slots)) texts.resize(static_cast<std::size_t>(slots));
  return texts;
}

bool WriteText(std::FILE* f, const ImageBytes& text) {
  return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

// The rows in blocks, each formatted by one thread into a ring of buffers; `take`
// receives the blocks in row order, one call at a time on whichever thread finds the next
// block formatted, and stops at its first false. A block waits for its buffer only while
// the block as many places before it is not handed over. (An ordered part instead made
// every block wait for the wake-up of the thread holding the one before it: with
// sleeping threads, longer than the formatting itself.)
template <typename Take>
bool FormatAsciiGridRows(GridMatrix& grid, int nrows, int ncols, long domain_cells,
                         const std::function<void(int)>& before_row, Take&& take) {
  if (nrows < 1 || ncols < 1) return true;
  // A lower threshold for parallel regions (the tests' 0) makes smaller blocks too, down
  // to a row each.
  const long block_cells = std::min(kCellsPerTextBlock, MinCellsForParallel());
  const int rows_per_block = static_cast<int>(std::max<long>(1, block_cells / ncols));
  const int blocks = (nrows + rows_per_block - 1) / rows_per_block;
  if (blocks < 2 || !ParallelWorthIt(domain_cells)) {
    ImageBytes all;
    AppendRows(all, grid, 1, nrows, ncols, before_row);
    return take(all);
  }
  // Two buffers a thread and two more. A thread whose next block's buffer is not handed
  // over yet (a block before it still in a slower thread's hands) sleeps; with one buffer
  // a thread, those sleeps took about a third of the formatting's time at 8 threads.
  const int slots = std::min(blocks, 2 * std::max(1, omp_get_max_threads()) + 2);
  std::vector<ImageBytes>& texts = BlockTexts(slots);
  enum : int { kWaiting, kFormatted, kHandedOver };
  std::unique_ptr<std::atomic<int>[]> state(new std::atomic<int>[static_cast<std::size_t>(blocks)]);
  for (int b = 0; b < blocks; ++b) state[static_cast<std::size_t>(b)].store(kWaiting);
  std::atomic<bool> handing_over{false};
  std::atomic<int> next{0};  // the next block to hand over
  bool ok = true;            // changed only while handing over
  // A thread whose buffer is still to be handed over sleeps until it is: the hand-over
  // may wait for the file writer, and the threads would only take the processors it needs.
  std::mutex handed_mutex;
  std::condition_variable handed_over;
  std::atomic<int> sleeping{0};
  const auto ready = [&] {
    const int n = next.load();
    return n < blocks && state[static_cast<std::size_t>(n)].load() == kFormatted;
  };
  // Hands over the blocks formatted in order, unless another thread does; looks again
  // after letting go, so that a block formatted meanwhile is never left behind.
  const auto hand_over = [&] {
    while (ready()) {
      if (handing_over.exchange(true)) return;
      for (int n = next.load(); n < blocks && state[static_cast<std::size_t>(n)].load() == kFormatted; ++n) {
        if (ok) ok = take(texts[static_cast<std::size_t>(n % slots)]);
        state[static_cast<std::size_t>(n)].store(kHandedOver);
        next.store(n + 1);
        if (sleeping.load() > 0) {
          std::lock_guard<std::mutex> lock(handed_mutex);
          handed_over.notify_all();
        }
      }
      handing_over.store(false);
    }
  };
  // Why no thread waits for ever: the blocks are claimed in rising order, one at a time
  // from the loop's counter (the monotonic modifier keeps a runtime from handing a thread
  // a later block first, as the default for dynamic chunks would allow), so while a thread
  // holds block b every block before b is claimed. Take the lowest block L not handed
  // over yet: every block before it is, so the buffer of L (that of L - slots) is free and
  // its thread does not sleep. L is claimed (a thread that sleeps holds a later block) or
  // is the next one a free thread claims. Its thread formats it, which waits for nothing,
  // and hands it over, or the thread in hand_over then does, as next stands at L. So L is
  // handed over, then the next lowest, and every sleeper's block before it in turn.
#pragma omp parallel for schedule(monotonic : dynamic, 1)
  for (int b = 0; b < blocks; ++b) {
    if (b >= slots) {
      std::atomic<int>& before = state[static_cast<std::size_t>(b - slots)];
      hand_over();
      if (before.load() != kHandedOver) {
        // Whoever holds the hand-over, or the thread that formats the next block, hands
        // it over: a formatted block never waits for a thread that sleeps here.
        std::unique_lock<std::mutex> lock(handed_mutex);
        sleeping.fetch_add(1);
        handed_over.wait(lock, [&] { return before.load() == kHandedOver; });
        sleeping.fetch_sub(1);
      }
    }
    ImageBytes& out = texts[static_cast<std::size_t>(b % slots)];
    out.clear();
    AppendRows(out, grid, 1 + b * rows_per_block, std::min(nrows, (b + 1) * rows_per_block), ncols, before_row);
    state[static_cast<std::size_t>(b)].store(kFormatted);
    hand_over();
  }
  hand_over();
  return ok;
}
}  // namespace

bool WriteAsciiGridRows(std::FILE* f, GridMatrix& grid, int nrows, int ncols, long domain_cells,
                        const std::function<void(int)>& before_row) {
  return FormatAsciiGridRows(grid, nrows, ncols, domain_cells, before_row,
                             [&](ImageBytes& text) { return WriteText(f, text); });
}

void TakeAsciiGridRows(GridMatrix& grid, int nrows, int ncols, long domain_cells,
                       const std::function<void(int)>& before_row, const std::function<void(ImageBytes&)>& take) {
  FormatAsciiGridRows(grid, nrows, ncols, domain_cells, before_row, [&](ImageBytes& text) {
    take(text);
    return true;
  });
}

void AppendAsciiGridRows(ImageBytes& out, BufferedTail& tail, GridMatrix& grid, int nrows, int ncols, long domain_cells,
                         const std::function<void(int)>& before_row) {
  TakeAsciiGridRows(grid, nrows, ncols, domain_cells, before_row, [&](ImageBytes& text) {
    out.Append(text.data(), text.size());
    tail.Write(text.size());
  });
}
