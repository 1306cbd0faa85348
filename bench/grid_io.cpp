// Writes and reads back a 4000 x 4000 grid as ASCII, binary double and binary float
// grid files and prints the seconds and MB/s of each (MB of the file on disk).
//   grid_io [folder] [size] [keep]   (keep: leave the files for a comparison)
//   grid_io --read FILE              times the read of one grid file: "read <seconds> s"
//   grid_io --from-chars FILE        the floor to compare with: the file read whole and
//                                    its values parsed by a bare from_chars loop
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_files.h"

#include "framework/model_object.h"
#include "bench_basin.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double FileMB(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// The geometry of the file's own header, so that any grid passes the measures check.
bool TakeGeometry(const std::string& path, modelobject& obj) {
  std::FILE* f = OpenRegularFile(path);
  if (!f) return false;
  GridFileHeader h;
  const GridFileFormat format = RecognizeGridFormat(f);
  AsciiNumberReader reader(f);
  const bool ok = format != GridFileFormat::kUnknown && ReadGridHeader(f, format, &reader, h) == 0;
  std::fclose(f);
  obj.Context().geometry = GridGeometry{static_cast<int>(h[GridFileHeader::kNcols]),
                                        static_cast<int>(h[GridFileHeader::kNrows]),
                                        h[GridFileHeader::kXll],
                                        h[GridFileHeader::kYll],
                                        h[GridFileHeader::kCellsize],
                                        h[GridFileHeader::kNodata]};
  return ok;
}

int ReadOne(modelobject& obj, const std::string& path) {
  if (!TakeGeometry(path, obj)) {
    std::fprintf(stderr, "cannot read the header of %s\n", path.c_str());
    return 22;
  }
  std::unique_ptr<GridMatrix> grid;
  const auto t0 = std::chrono::steady_clock::now();
  obj.ReadGridFile(path, grid, 0, true, false, 0);
  std::printf("read %.3f s\n", Seconds(t0));
  return 0;
}

// Reads the file whole into a buffer of its size and parses every value after the six
// header lines with from_chars into storage of ncols x nrows values: no checks, no
// refills, the least any reader of this text can do.
int FromChars(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  struct stat st {};
  if (!f || fstat(fileno(f), &st) != 0) return 21;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const std::size_t got = std::fread(&text[0], 1, text.size(), f);
  std::fclose(f);
  if (got != text.size()) return 22;
  const char* p = text.data();
  const char* end = p + text.size();
  double header[6] = {0, 0, 0, 0, 0, 0};
  for (double& h : header) {
    while (p < end && *p != ' ' && *p != '\t') ++p;  // the keyword
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    p = std::from_chars(p, end, h).ptr;
  }
  std::vector<double> values(static_cast<std::size_t>(header[0] * header[1]));
  std::size_t n = 0;
  while (p < end && n < values.size()) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    const auto r = std::from_chars(p, end, values[n++]);
    if (r.ec != std::errc()) return 22;
    p = r.ptr;
  }
  std::printf("from_chars %.3f s (%zu values)\n", Seconds(t0), n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::StartAsQuilmrun(argv);
  if (argc == 3 && (std::string(argv[1]) == "--read" || std::string(argv[1]) == "--from-chars")) {
    if (std::string(argv[1]) == "--from-chars") return FromChars(argv[2]);
    std::ostringstream quiet;
    DiagnosticLog log("grid_io_diag.xml", 0, quiet);
    modelobject obj(log, "bench.ctl", false, false, "", "", nullptr);
    obj.SetModuleName("grid_io");
    try {
      return ReadOne(obj, argv[2]);
    } catch (int code) {
      std::cerr << "failed with code " << code << "\n" << quiet.str();
      return code;
    }
  }
  const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : "";
  const int n = argc > 2 ? std::stoi(argv[2]) : 4000;
  const bool keep = argc > 3 && std::string(argv[3]) == "keep";
  std::ostringstream quiet;
  DiagnosticLog log(folder + "grid_io_diag.xml", 0, quiet);
  modelobject obj(log, "bench.ctl", false, false, "", "", nullptr);
  obj.SetModuleName("grid_io");
  obj.Context().geometry = GridGeometry{n, n, 3456789.5, 5479523.8043589052, 89.994067, -9999};

  GridMatrix grid(n, n);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) grid[r][c] = (r * 7 + c * 13) % 1000 * 0.37 + 250.0;

  struct Case {
    const char* name;
    bool ascii, doubles;
  } cases[] = {{"ascii", true, false}, {"double", false, true}, {"float", false, false}};
  try {
    for (const Case& c : cases) {
      const std::string path = folder + "grid_io." + c.name;
      auto t0 = std::chrono::steady_clock::now();
      obj.WriteGridFile(path, grid, c.ascii, c.doubles);
      const double write_s = Seconds(t0);
      const double mb = FileMB(path);
      std::unique_ptr<GridMatrix> back;
      t0 = std::chrono::steady_clock::now();
      obj.ReadGridFile(path, back, 0, true, false, 0);
      const double read_s = Seconds(t0);
      std::printf("%-6s %8.1f MB  write %7.3f s %8.1f MB/s   read %7.3f s %8.1f MB/s\n", c.name, mb, write_s,
                  mb / write_s, read_s, mb / read_s);
      if (!keep) std::remove(path.c_str());
    }
  } catch (int code) {
    std::cerr << "failed with code " << code << "\n" << quiet.str();
    return code;
  }
  return 0;
}
