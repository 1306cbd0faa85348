#pragma once
// Shared pieces of the fuzz harnesses: a private temporary folder for the files a
// harness writes, a console that swallows everything, and a diagnostics log per input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "framework/diagnostic_log.h"

namespace fuzz_support {

// Discards every character (the console echo of the log is not under test).
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A folder under the system's temporary folder, made once per process and removed at exit.
class PrivateDir {
 public:
  static const std::filesystem::path& Path() {
    static PrivateDir dir;
    return dir.path_;
  }
  ~PrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  PrivateDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quilm_fuzz_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  std::filesystem::path path_;
};

inline std::string PathOf(const std::string& name) { return (PrivateDir::Path() / name).string(); }

inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void WriteText(const char* name, const std::string& text) {
  WriteBytes(PathOf(name), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// An input whose first line drives the harness: that line (without its '\n') and the rest.
struct HeadAndText {
  std::string head, text;
};
inline HeadAndText SplitFirstLine(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  if (nl == std::string::npos) return {input, std::string()};
  return {input.substr(0, nl), input.substr(nl + 1)};
}

// A 3 x 3 ASCII grid of 1 km cells with the given rows.
inline std::string Ascii3x3(const char* rows) {
  return std::string("ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n") + rows;
}

// A control text that may name files outside the private folder (or hide a NUL,
// which the readers refuse anyway) is passed over: nothing is read or written elsewhere.
inline bool StaysInPrivateDir(const std::string& text) {
  return text.find('/') == std::string::npos && text.find('~') == std::string::npos &&
         text.find("..") == std::string::npos && text.find('\0') == std::string::npos;
}

// Relative names resolve in the private folder (and the model log goes there).
inline void EnterPrivateDir() {
  static const bool ready = chdir(PrivateDir::Path().c_str()) == 0;
  if (!ready) std::abort();
}

// One log per input; its XML file is rewritten for every input. QUILM_FUZZ_VERBOSE=1
// shows the messages (to see why an input is refused).
struct QuietLog {
  NullBuffer sink;
  std::ostream console{std::getenv("QUILM_FUZZ_VERBOSE") ? std::cerr.rdbuf() : &sink};
  DiagnosticLog log{PathOf("diag.xml"), 4, console};
};

}  // namespace fuzz_support
