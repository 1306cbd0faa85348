// Writes and reads back a 4000 x 4000 grid as ASCII, binary double and binary float
// grid files and prints the seconds and MB/s of each (MB of the file on disk).
//   grid_io [folder] [size] [keep]   (keep: leave the files for a comparison)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/model_object.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double FileMB(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : "";
  const int n = argc > 2 ? std::stoi(argv[2]) : 4000;
  const bool keep = argc > 3 && std::string(argv[3]) == "keep";
  std::ostringstream quiet;
  DiagnosticLog log(folder + "grid_io_diag.xml", 0, quiet);
  modelobject obj(log, "bench.ctl", false, false, "", "", nullptr);
  obj.SetModuleName("grid_io");
  obj.ncols_ = n;
  obj.nrows_ = n;
  obj.xll_ = 3456789.5;
  obj.yll_ = 5479523.8043589052;
  obj.cellsize_ = 89.994067;
  obj.nodata_ = -9999;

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
