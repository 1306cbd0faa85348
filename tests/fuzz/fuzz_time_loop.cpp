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
//
// An input is the control file, optionally followed by files of its own, so that the
// state a warm start reads (the storage-content file, the state grids) is mutated as
// well; each begins with a line of its own:
//   %%file NAME                 the lines up to the next "%%" line are the file NAME
//   %%grid NAME ROWS COLUMNS [XLL YLL]    an ASCII grid (cells of 100 m, lower left
//                                         corner 0 0 or as given, nodata -9999)
//   %%double NAME ROWS COLUMNS [XLL YLL]  the same as a binary grid of doubles
//   %%threads N                 the run takes N OpenMP threads (1 to 4)
// A grid's lines hold its cell values in row order; the cells after the last value
// repeat it, so that a short text gives a grid large enough to open the parallel forms
// of reading and writing grids. NAME is a plain file name; a file of the basin of that
// name is replaced. A run that ends normally must leave no value that is not
// a number, nor an infinity, in any file it wrote: statistics, tables, ASCII grids and the
// state as text, binary grids and stacks by their values.
#include <unistd.h>

#include <algorithm>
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

#include <omp.h>

#include "framework/modell_application.h"
#include "fuzz_support.h"

namespace {
namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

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
  for (const auto& [name, text] : BasinFiles()) WriteFile(run / name, text);
}

// The files an input carries (see the head of this file): name and bytes.
struct Attached {
  Files files;
  int threads = 1;
};

bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "." || name == ".." || name.rfind("run.ctl", 0) == 0) return false;
  for (char ch : name)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '-')) return false;
  return true;
}

// A grid of rows x columns from the values of `body` (the last one repeated); binary:
// the 12 header doubles, then the cells. Non-finite values are written as given.
std::string GridBytes(const std::string& body, long rows, long columns, double xll, double yll, bool binary) {
  std::vector<double> values;
  const char* p = body.c_str();
  for (char* end = nullptr; values.size() < (std::size_t{1} << 18); p = end) {
    const double v = std::strtod(p, &end);
    if (end == p) break;
    values.push_back(v);
  }
  if (values.empty()) values.push_back(0);
  const long cells = rows * columns;
  auto at = [&](long k) {
    return values[static_cast<std::size_t>(std::min<long>(k, static_cast<long>(values.size()) - 1))];
  };
  if (binary) {
    std::vector<double> out = {
        static_cast<double>(columns), static_cast<double>(rows), xll, yll, 100, -9999, 0, 0, 0, 0, 0, 0};
    out.resize(12 + static_cast<std::size_t>(cells));
    for (long k = 0; k < cells; ++k) out[12 + static_cast<std::size_t>(k)] = at(k);
    return std::string(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(double));
  }
  // Each value's text once (the tail repeats one of them).
  std::vector<std::string> texts;
  for (double v : values) {
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", v);
    texts.emplace_back(number);
  }
  std::string out = "ncols " + std::to_string(columns) + "\nnrows " + std::to_string(rows) + "\n";
  char number[64];
  std::snprintf(number, sizeof number, "xllcorner %.17g\nyllcorner %.17g\n", xll, yll);
  out += number;
  out += "cellsize 100\nnodata_value -9999\n";
  for (long k = 0; k < cells; ++k) {
    out += texts[static_cast<std::size_t>(std::min<long>(k, static_cast<long>(texts.size()) - 1))];
    out += (k + 1) % columns == 0 ? '\n' : ' ';
  }
  return out;
}

// Splits an input into its control file and the files it carries. A part that cannot be
// taken (a name that is not plain, a grid of more than 2^18 cells) is passed over.
std::string SplitInput(const std::string& input, Attached& attached) {
  std::size_t at = input.find("\n%%");
  const std::string control = input.substr(0, at == std::string::npos ? input.size() : at + 1);
  while (at != std::string::npos) {
    const std::size_t head = at + 1, head_end = std::min(input.find('\n', head), input.size());
    std::istringstream words(input.substr(head, head_end - head));
    std::string kind, name;
    words >> kind >> name;
    at = head_end < input.size() ? input.find("\n%%", head_end) : std::string::npos;
    const std::size_t body_begin = std::min(head_end + 1, input.size());
    const std::string body = input.substr(body_begin, (at == std::string::npos ? input.size() : at + 1) - body_begin);
    if (kind == "%%threads") {
      const int n = std::atoi(name.c_str());
      if (n >= 1 && n <= 4) attached.threads = n;
      continue;
    }
    if (!PlainName(name)) continue;
    if (kind == "%%file") {
      attached.files.emplace_back(name, body);
    } else if (kind == "%%grid" || kind == "%%double") {
      long rows = 0, columns = 0;
      if (!(words >> rows >> columns) || rows < 1 || columns < 1 || rows > (1L << 18) / columns) continue;
      double xll = 0, yll = 0;
      if (!(words >> xll >> yll)) xll = yll = 0;
      attached.files.emplace_back(name, GridBytes(body, rows, columns, xll, yll, kind == "%%double"));
    }
  }
  return control;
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
// control file and its preprocessed copy are the input, the model logs echo it, and a
// file the input carried is its own unless the run wrote it anew; text files are not
// searched when the input itself holds such a word (a name or comment would show up in
// a header).
void RequireFiniteOutputs(const std::string& input, const Files& carried) {
  std::string found;
  const bool search_text = !HoldsNotANumberWord(input, found);
  for (const auto& e : fs::recursive_directory_iterator(fs::current_path())) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.rfind("run.ctl", 0) == 0 || e.path().extension() == ".log") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text(static_cast<std::size_t>(e.file_size()), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    bool own = false;
    for (const auto& [carried_name, bytes] : carried) own = own || (carried_name == name && bytes == text);
    if (own) continue;
    bool binary = false;
    if (!BinaryValuesFinite<double>(text, binary) || (!binary && !BinaryValuesFinite<float>(text, binary)))
      Report(e.path(), "a value that is not finite");
    if (binary || !search_text || text.find('\0') != std::string::npos) continue;
    if (HoldsNotANumberWord(text, found)) Report(e.path(), "\"" + found + "\"");
  }
}
}  // namespace

// The parallel forms of the loops and of the grid passes open at an eighth of the
// program's threshold (QUILM_MIN_PARALLEL_CELLS, unless the environment sets it): from
// 2048 cells of the domain, and for a grid pass from 16384 cells of the rectangle, so
// that a grid of 128 x 128 cells reads and writes its rows in blocks on every thread in
// a fraction of the time a grid of the program's threshold would take. The basin of
// time_loop/ stays far below both.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUILM_MIN_PARALLEL_CELLS", "2048", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!fuzz_support::StaysInPrivateDir(text)) return 0;
  Attached attached;
  const std::string control = SplitInput(text, attached);
  EnterFreshRunDir();
  for (const auto& [name, bytes] : attached.files) WriteFile(fs::current_path() / name, bytes);
  std::string path = (fs::current_path() / "run.ctl").string();
  WriteFile(path, control);
  // The thread count of the replay (OMP_NUM_THREADS) for every input that sets none.
  static const int default_threads = omp_get_max_threads();
  omp_set_num_threads(attached.threads > 1 ? attached.threads : default_threads);

  fuzz_support::QuietLog q;
  std::istringstream no_answer;
  char program[] = "quilmrun";
  char* argv[] = {program, path.data(), nullptr};
  try {
    ModellApplication app(q.log, 2, argv, 1);
    app.SetConsoleInput(no_answer);
    app.run();
    app.ClearMemory();
    RequireFiniteOutputs(text, attached.files);
  } catch (int) {
    // A FATAL message and its code: the expected end of a refused input.
  }
  return 0;
}
