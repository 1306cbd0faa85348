// Fuzzes the end date kept beside a state (".quilmrun_state_end"), which a warm start
// compares with its first step. The first line of the input says what stands under the
// name (0 the file, 1 a folder, 2 a FIFO, 3 a link to /dev/null) and the first step of the
// run (hour day month year); the rest is the file. A run must neither stop nor wait on
// what it finds there: the date is compared, or a WARNING says it cannot be.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/regular_file.h"
#include "framework/storage_content_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const auto [head, text] = fuzz_support::SplitFirstLine(data, size);
  long long kind = 0, hour = 24, day = 1, month = 1, year = 2004;
  std::sscanf(head.c_str(), "%lld %lld %lld %lld %lld", &kind, &hour, &day, &month, &year);

  const std::string end = fuzz_support::PathOf(StateFiles::kEndName);
  std::error_code ec;
  std::filesystem::remove_all(end, ec);
  switch (kind & 3) {
    case 0:
      fuzz_support::WriteText(StateFiles::kEndName, text);
      break;
    case 1:
      std::filesystem::create_directory(end, ec);
      break;
    case 2:
      ::mkfifo(end.c_str(), 0644);
      break;
    default:
      std::filesystem::create_symlink("/dev/null", end, ec);
      break;
  }
  fuzz_support::QuietLog q;
  try {
    StateFiles::BeginRun();
    StateFiles::NoteStateRead(fuzz_support::PathOf("storage.ftz"));
    StateFiles::CheckStateFollows(q.log, StepDate{hour, day, month, year});
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  StateFiles::Discard();
  ForgetInputs();
  return 0;
}
