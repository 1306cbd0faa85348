/*
 * Gathers the state a keeper holds in memory as byte strings paired with piece names.
 */
#include "framework/state_keeper.h"

#include "framework/cell_loop.h"

std::vector<std::pair<std::string, std::string>> StateKeeper::HeldState(bool read_only) {
  std::vector<std::pair<std::string, std::string>> held;
  for (const StatePiece& p : StatePieces()) {
    if (read_only && !p.read) continue;
    // `held` wins over `grid`; a piece with neither gets empty bytes.
    held.emplace_back(p.name, p.held ? p.held() : p.grid ? HeldGrid(*p.grid) : std::string());
  }
  return held;
}

std::string StateKeeper::ZoneCellBytes(const ComponentContext& run, const GridMatrix* zone, const GridMatrix& g) {
  std::string bytes;
  const double nodata = run.geometry.nodata;
  ForEachRow(*run.row_range, run.geometry.nrows, run.geometry.ncols, [&](int i, int first, int last) {
    // No cell index is stored, so results compare only under the same zone and row spans.
    for (int j = first; j <= last; ++j)
      if (!zone || (*zone)[i][j] != nodata) bytes.append(reinterpret_cast<const char*>(&g[i][j]), sizeof(double));
  });
  return bytes;
}

std::string StateKeeper::SectionAsWritten(const std::function<void()>& write) {
  // Diverts section writers to memory while it lives; `write` must close its writers, since Close
  // hands over their text.
  StorageSectionWriter::Capture capture;
  write();
  return capture.Text();
}
