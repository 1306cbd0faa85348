// Fuzzes the time loop: the set-up and the steps of the whole chain over a control file
// (interpolation, regional superposition, the soil model, the routing model with its
// descriptions, reservoirs, lakes, inflows and abstractions, the outputs and the state
// written at the end). The basin's files (time_loop/: grids of 3 x 2 cells, station
// data of three days, a regression file, a grid list, time series and a storage-content
// file) are read once; every input runs in a fresh copy of
// them, so that what one run writes (outputs, the storage-content file, derived grids)
// never reaches the next. The station data end after three days, and with them the run.
// Inputs naming other folders are passed over, so that nothing is read or written
// outside the private folder. A run that ends normally must leave no value that is not
// a number, nor an infinity, in any file it wrote: statistics, tables, ASCII grids and the
// state as text, binary grids and stacks by their values.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Whether a word of a text file is a value printed from a NaN or an infinity.
bool NotANumberWord(std::string w) {
  for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.erase(0, 1);
  return w == "nan" || w == "inf" || w == "infinity" || w.rfind("nan(", 0) == 0;
}

// The values of a binary grid or stack (its header included) when the file is one: its
// sixth header value is the nodata marker of binary files, -9999.
template <typename Value>
bool BinaryValuesFinite(const std::string& bytes, bool& recognised) {
  constexpr std::size_t header = 12 * sizeof(Value);
  if (bytes.size() < header || (bytes.size() - header) % sizeof(Value) != 0) return true;
  Value nodata;
  std::memcpy(&nodata, bytes.data() + 5 * sizeof(Value), sizeof(Value));
  if (nodata != static_cast<Value>(-9999)) return true;
  recognised = true;
  for (std::size_t at = 0; at < bytes.size(); at += sizeof(Value)) {
    Value v;
    std::memcpy(&v, bytes.data() + at, sizeof(Value));
    if (!std::isfinite(v)) return false;
  }
  return true;
}

[[noreturn]] void Report(const fs::path& file, const std::string& what) {
  std::fprintf(stderr, "fuzz_time_loop: %s holds %s\n", file.c_str(), what.c_str());
  std::abort();
}

// Whether one of the words of a text is such a word.
bool HoldsNotANumberWord(const std::string& text, std::string& found) {
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char ch = i < text.size() ? text[i] : ' ';
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == ';' || ch == ',') {
      if (NotANumberWord(word)) {
        found = word;
        return true;
      }
      word.clear();
    } else {
      word += ch;
    }
  }
  return false;
}

// Stops the fuzzer at the first file of the run folder that holds such a value. The
// control file and its preprocessed copy are the input, the model logs echo it; and text
// files are not searched when the input itself holds such a word (a name or comment
// would show up in a header).
void RequireFiniteOutputs(const std::string& input) {
  std::string found;
  const bool search_text = !HoldsNotANumberWord(input, found);
  for (const auto& e : fs::recursive_directory_iterator(fs::current_path())) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.rfind("run.ctl", 0) == 0 || e.path().extension() == ".log") continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool binary = false;
    if (!BinaryValuesFinite<double>(text, binary) || (!binary && !BinaryValuesFinite<float>(text, binary)))
      Report(e.path(), "a value that is not finite");
    if (binary || !search_text || text.find('\0') != std::string::npos) continue;
    if (HoldsNotANumberWord(text, found)) Report(e.path(), "\"" + found + "\"");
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
    RequireFiniteOutputs(text);
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
