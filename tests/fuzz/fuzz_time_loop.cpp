// Fuzzes the time loop: the set-up and the steps of the whole chain over a control file
// (interpolation, regional superposition, the soil model, the routing model with its
// descriptions, reservoirs, lakes, inflows and abstractions, the outputs and the state
// written at the end). The basin's files (time_loop/: grids of 3 x 2 cells, station
// data of three days, a regression file, a grid list, time series and a storage-content
// file) are read once; every input runs in a fresh copy of
// them, so that what one run writes (outputs, the storage-content file, derived grids)
// never reaches the next. The station data end after three days, and with them the run.
// Inputs naming other folders are passed over, so that nothing is read or written
// outside the private folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/modell_application.h"
#include "fuzz_support.h"

namespace {
namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

const Files& BasinFiles() {
  static const Files files = [] {
    Files out;
    for (const auto& e : fs::directory_iterator(QUILM_FUZZ_DIR "/time_loop")) {
      std::ifstream in(e.path(), std::ios::binary);
      out.emplace_back(e.path().filename().string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    if (out.empty()) std::abort();
    return out;
  }();
  return files;
}

// A fresh run folder with the basin's files; the working folder afterwards.
void EnterFreshRunDir() {
  const fs::path run = fuzz_support::PrivateDir::Path() / "run";
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directory(run);
  if (chdir(run.c_str()) != 0) std::abort();
  for (const auto& [name, text] : BasinFiles()) {
    std::ofstream f(run / name, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!fuzz_support::StaysInPrivateDir(text)) return 0;
  EnterFreshRunDir();
  std::string path = (fs::current_path() / "run.ctl").string();
  fuzz_support::WriteBytes(path, data, size);

  fuzz_support::QuietLog q;
  std::istringstream no_answer;
  char program[] = "quilmrun";
  char* argv[] = {program, path.data(), nullptr};
  try {
    ModellApplication app(q.log, 2, argv, 1);
    app.SetConsoleInput(no_answer);
    app.run();
    app.ClearMemory();
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
