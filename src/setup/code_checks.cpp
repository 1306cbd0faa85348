// The codes of "landuse" and "soil_types" against the parameter tables, their
// replacement by table ranks, and the land-use layer grids of a multilayer table.
#include <algorithm>
#include <climits>
#include <unordered_map>

#include "framework/cell_loop.h"
#include "setup/defltuzr.h"

namespace {
const std::string kRule(71, '-');

// Code of a cell: its value truncated toward zero; false for a value that is no code.
bool CellCode(double v, int& code) {
  if (!(v > static_cast<double>(INT_MIN) - 1.0 && v < static_cast<double>(INT_MAX) + 1.0)) return false;
  code = static_cast<int>(v);
  return true;
}

// Table code -> rank; dense when the codes span a small range.
class CodeRanks {
 public:
  // codes[1..n]; a code that several entries share ends with the rank the
  // entry-by-entry replacement would give it.
  explicit CodeRanks(const std::vector<int>& codes) {
    for (std::size_t i = 1; i < codes.size(); ++i) {
      const int c = codes[i];
      const int rank = static_cast<int>(i);
      if (c != rank)
        ranks_[c] = rank;
      else
        ranks_.emplace(c, rank);
    }
    if (ranks_.empty()) return;
    long long lo = LLONG_MAX, hi = LLONG_MIN;
    for (const auto& [c, r] : ranks_) {
      lo = std::min<long long>(lo, c);
      hi = std::max<long long>(hi, c);
    }
    if (hi - lo < (1 << 20)) {
      low_ = lo;
      dense_.assign(static_cast<std::size_t>(hi - lo + 1), 0);
      for (const auto& [c, r] : ranks_) dense_[static_cast<std::size_t>(c - lo)] = r;
    }
  }
  // The rank of the code, 0 when the table lacks it.
  int RankOf(int code) const {
    if (!dense_.empty()) {
      const long long d = static_cast<long long>(code) - low_;
      return d < 0 || d >= static_cast<long long>(dense_.size()) ? 0 : dense_[static_cast<std::size_t>(d)];
    }
    auto it = ranks_.find(code);
    return it == ranks_.end() ? 0 : it->second;
  }

 private:
  std::unordered_map<int, int> ranks_;
  std::vector<int> dense_;
  long long low_ = 0;
};
}  // namespace

template <typename Missing>
void defaultini::RenumberCodeGrid(int slot, const std::vector<int>& codes, const char* first_line,
                                  const char* second_line, Missing missing) {
  const std::string& grid_file = Grids().SlotFileName(slot);
  GridMatrix& g = *Grids().GridInSlot(slot);
  const GridMatrix* zone = Grids().OptionalZoneGrid();
  const int rows = std::min(run_.geometry.nrows, g.nrows());
  const int cols = std::min(run_.geometry.ncols, g.ncols());
  const CodeRanks ranks(codes);

  LogEntry(log_, first_line);
  const int zrows = zone ? std::min(rows, zone->nrows()) : 0;
  const int zcols = zone ? std::min(cols, zone->ncols()) : 0;
  // One pass over the rows in parallel: every cell whose code is a table code gets its
  // rank, domain or not, and the first domain cell of each row whose code the table
  // lacks (0: none) is noted; such a cell keeps its value. The first of them in row
  // order is reported after the pass, as a check before the replacement would.
  std::vector<int> first_missing(static_cast<std::size_t>(std::max(rows, 0)) + 1, 0);
  ErrorLatch latch;
  ForEveryRowParallel(log_, rows, cols, latch, [&](int r) {
    const double* z = r <= zrows ? (*zone)[r] : nullptr;
    double* v = g[r];
    int missing_at = 0;
    for (int c = 1; c <= cols; ++c) {
      int code = 0;
      const int rank = CellCode(v[c], code) ? ranks.RankOf(code) : 0;
      if (rank != 0) {
        v[c] = rank;
      } else if (missing_at == 0 && z && c <= zcols && InDomain(z, c, run_.geometry.nodata)) {
        missing_at = c;
      }
    }
    first_missing[static_cast<std::size_t>(r)] = missing_at;
  });
  for (int r = 1; r <= rows; ++r)
    if (const int c = first_missing[static_cast<std::size_t>(r)]) missing(g[r][c], r, c);
  LogEntry(log_, second_line, grid_file);
  for (std::size_t i = 1; i < codes.size(); ++i)
    if (codes[i] != static_cast<int>(i)) LogEntry(log_, codes[i], " replaced by ", static_cast<int>(i), " ...");
}

void defaultini::CheckLanduseCodes(int slot) {
  if (slot == 0) return;
  const std::string& grid_file = Grids().SlotFileName(slot);
  const std::string& grid_variable = Grids().SlotVariableName(slot);
  std::vector<int> landuse_codes(1, 0);
  if (landuse_table_)
    for (std::size_t i = 1; i < landuse_table_->entries.size(); ++i)
      landuse_codes.push_back(landuse_table_->entries[i].Code);
  const char* first = "1.: checking codes in land use grid";
  const char* second = "2.:replacing codes in land use grid ";

  if (!multilayer_table_) {
    RenumberCodeGrid(slot, landuse_codes, first, second, [&](double value, int row, int col) {
      Fatal(log_, ExitCode::kLanduseCode, ("FATAL: \n" + kRule + "\nland use ").c_str(), value, " in grid ", grid_file,
            " (", grid_variable,
            (")\nis not present in the land use table in the control file \n" + kRule + "\n\n").c_str(),
            FirstZoneCellText(row, col));
    });
    return;
  }

  auto& multi = multilayer_table_->entries;
  std::vector<int> multi_codes(1, 0);
  for (std::size_t e = 1; e < multi.size(); ++e) multi_codes.push_back(multi[e].code);
  RenumberCodeGrid(slot, multi_codes, first, second, [&](double value, int row, int col) {
    Fatal(log_, ExitCode::kLayerCode, ("FATAL: \n" + kRule + "\nland use ").c_str(), value, " in grid ", grid_file,
          " (", grid_variable,
          (")\nis not present in the multilayer-landuse-table in the control file \n" + kRule + "\n\n").c_str(),
          FirstZoneCellText(row, col));
  });

  // Layer codes: every non-empty one must be a land-use code; layer 1 must not be empty.
  const CodeRanks landuse_ranks(landuse_codes);
  for (std::size_t e = 1; e < multi.size(); ++e) {
    const MultilayerLanduseEntry& m = multi[e];
    if (m.FirstLayerEmpty(run_.geometry.nodata))
      Fatal(log_, ExitCode::kLayerCodes,
            ("FATAL: \n\n" + kRule +
             "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
             "larger):\nHere, line ")
                .c_str(),
            static_cast<int>(e), " contains ", m.layer_codes.size() > 1 ? m.layer_codes[1] : -9999,
            (" as first layer code.\n" + kRule + "\n\n").c_str());
    for (int k = 1; k <= m.layer_count; ++k) {
      // the codes as read: a grid checked again during the run finds ranks in layer_codes
      const int code = m.layer_codes_as_read[static_cast<std::size_t>(k)];
      if (code > run_.geometry.nodata && landuse_ranks.RankOf(code) == 0)
        Fatal(log_, ExitCode::kLayerCodes, ("FATAL: \n" + kRule + "\nError: not all layer codes from landuse ").c_str(),
              m.code,
              " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, code ", code,
              (" is missing.\n" + kRule + "\n\n").c_str());
    }
  }
  // Layer codes become land-use ranks, compared with the codes as read.
  for (std::size_t i = 1; i < landuse_codes.size(); ++i) {
    const int c = landuse_codes[i];
    const int rank = static_cast<int>(i);
    if (c == rank) continue;
    for (std::size_t e = 1; e < multi.size(); ++e) {
      MultilayerLanduseEntry& m = multi[e];
      for (int k = 1; k <= m.layer_count; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        if (m.layer_codes_as_read[kk] != c || !(m.layer_codes_as_read[kk] > run_.geometry.nodata)) continue;
        m.layer_codes[kk] = rank;
        LogEntry(log_, "Code replacement in MultiLayer-Landuse ", static_cast<int>(e), ": changed Layer-Code #", k,
                 " from ", c, " to ", rank);
      }
    }
  }
}

void defaultini::check_SOIL_Codes(int slot) {
  if (slot != 0) CheckSoilCodes(slot);
}

void defaultini::CheckSoilCodes(int slot) {
  const std::string& grid_file = Grids().SlotFileName(slot);
  const std::string& grid_variable = Grids().SlotVariableName(slot);
  std::vector<int> soil_codes(1, 0);
  if (soil_table_)
    for (std::size_t i = 1; i < soil_table_->entries.size(); ++i) soil_codes.push_back(soil_table_->entries[i].code);
  RenumberCodeGrid(slot, soil_codes, "1.: checking soil type codes", "2.:replacing soil type codes ",
                   [&](double value, int row, int col) {
    Fatal(log_, ExitCode::kSoilCode, ("FATAL: \n" + kRule + "\n").c_str(), "soil type ", value, " in grid ", grid_file,
          " (", grid_variable, ")\n", "is not present in the control file \n", (kRule + "\n\n").c_str(),
          FirstZoneCellText(row, col));
  });
  soil_types_grid_ = Grids().GridInSlot(slot);
}

void defaultini::MakeLanduseLayerGrids() {
  const int layers = multilayer_table_ ? multilayer_table_->LayerCount() : 1;
  landuse_layers_.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  GridMatrix* const landuse = Grids().OptionalGrid("landuse");
  if (!landuse) return;
  const GridMatrix& lu = *landuse;
  landuse_layers_[0] = landuse;
  const GridMatrix* zone = Grids().OptionalZoneGrid();
  const auto& multi = multilayer_table_->entries;
  ProvideRule rule;
  rule.no_slot_text = "FATAL: no free grid found in memory (at position ";
  rule.no_slot_tail = ")\n";
  for (int k = 1; k <= layers; ++k) {
    const std::string name = "landuse" + std::to_string(k);
    GridMatrix& g =
        *Grids().Provide(GridOutput{name, name, 0}, grid_matrix(run_.geometry.nrows, run_.geometry.ncols), rule);
    landuse_layers_[static_cast<std::size_t>(k)] = &g;
    ++setup_grid_count_;
    const int rows = std::min({run_.geometry.nrows, g.nrows(), lu.nrows()});
    const int cols = std::min({run_.geometry.ncols, g.ncols(), lu.ncols()});
    ErrorLatch latch;
    ForEveryRowParallel(log_, rows, cols, latch, [&](int r) {
      const double* z = zone && r <= zone->nrows() ? (*zone)[r] : nullptr;
      const double* e = lu[r];
      double* out = g[r];
      for (int c = 1; c <= cols; ++c) {
        const bool domain = z && c <= zone->ncols() && InDomain(z, c, run_.geometry.nodata);
        if (!domain) {
          out[c] = run_.geometry.nodata;
          continue;
        }
        int rank = 0;
        const bool known = CellCode(e[c], rank) && rank >= 1 && rank < static_cast<int>(multi.size());
        const MultilayerLanduseEntry* m = known ? &multi[static_cast<std::size_t>(rank)] : nullptr;
        out[c] = m && k <= m->layer_count ? m->layer_codes[static_cast<std::size_t>(k)] : -9999.0;
      }
    });
  }
}

void defaultini::SetUpLanduseLayers() {
  const int slot = GridExists("landuse");
  CheckLanduseCodes(slot);
  if (slot == 0) {
    landuse_layers_.clear();
    landuse_layer_count_ = 0;
  } else if (!multilayer_table_) {
    // One layer: the grid itself, which from now on answers to "landuse1".
    landuse_layers_.assign(2, Grids().OptionalGrid("landuse"));
    Grids().RenameProvidedGrid(slot, "landuse1");
    landuse_layer_count_ = 1;
  } else {
    MakeLanduseLayerGrids();
    landuse_layer_count_ = multilayer_table_->LayerCount();
  }
}
