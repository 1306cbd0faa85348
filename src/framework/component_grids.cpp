// The grids a component reads from and provides to the grid pool.
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/model_object.h"
#include "framework/storage_content_file.h"

#include <cmath>

namespace {
// A grid registered in the pool without data (a stack, or a slot kept for a grid that
// was never made) cannot be read as one: FATAL, code 33, naming the grid and, for a
// look-up of the first of several, the names tried.
[[noreturn]] void NoDataError(DiagnosticLog& log, const std::string& module, const std::string& name, int slot,
                              const std::vector<std::string>& tried) {
  std::string among;
  if (tried.size() > 1) {
    among = " (the first found of ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
      if (i > 0) among += (i + 1 == tried.size()) ? " or " : ", ";
      among += tried[i];
    }
    among += ")";
  }
  Fatal(log, 33, "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n", name, among,
        " is registered in memory (grid ", slot, ") without a grid of data,\nThese data are needed within ", module,
        " \n-----------------------------------------------------------\n");
}
}  // namespace

GridMatrix& modelobject::RequireGrid(const std::string& name) {
  const int slot = GridIndex(name);
  GridMatrix* g = (*run_.pool)[slot].data;
  if (!g) NoDataError(log_, module_name_, name, slot, {name});
  run_.pool->dataflow.Add(module_name_, name, GridUse::kRequired);
  return *g;
}

GridMatrix& modelobject::RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c) {
  const int slot = GridIndexOfAny3(a, b, c);
  GridSlot& s = (*run_.pool)[slot];
  if (!s.data) NoDataError(log_, module_name_, s.variable_name, slot, {a, b, c});
  run_.pool->dataflow.Add(module_name_, s.variable_name, GridUse::kRequired);
  return *s.data;
}

GridMatrix& modelobject::RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c,
                                        const std::string& d) {
  const int slot = GridIndexOfAny4(a, b, c, d);
  GridSlot& s = (*run_.pool)[slot];
  if (!s.data) NoDataError(log_, module_name_, s.variable_name, slot, {a, b, c, d});
  run_.pool->dataflow.Add(module_name_, s.variable_name, GridUse::kRequired);
  return *s.data;
}

GridMatrix* modelobject::OptionalGrid(const std::string& name) const {
  const int slot = GridExists(name);
  GridMatrix* g = slot ? (*run_.pool)[slot].data : nullptr;
  if (run_.pool) run_.pool->dataflow.Add(module_name_, name, g ? GridUse::kOptional : GridUse::kOptionalAbsent);
  return g;
}

int modelobject::TakeFreeSlot() { return TakeFreeSlot("FATAL: no free grid in memory,(max. ", ")!"); }

int modelobject::TakeFreeSlot(const char* text, const char* tail) {
  const int slot = run_.pool ? run_.pool->LowestFreeSlot() : 0;
  if (slot == 0) Fatal(log_, 12, text, GridPool::kReportedMax, tail);
  return slot;
}

GridMatrix& modelobject::ProvideGridIn(int slot, const std::string& variable, const std::string& file_name,
                                       int writecode, std::unique_ptr<GridMatrix> grid, int layer_count) {
  ProvidedGridRecord r;
  r.owned = std::move(grid);
  r.slot = slot;
  GridMatrix& g = *r.owned;
  RegisterGrid(r.slot, file_name, &g, nullptr, layer_count, variable, writecode);
  if (run_.pool) run_.pool->dataflow.Add(module_name_, variable, GridUse::kProvided);
  provided_.push_back(std::move(r));
  write_list_.push_back(WrittenGrid{slot, false});
  return g;
}

ProvidedGrid modelobject::Register(int slot, const GridOutput& out, std::unique_ptr<GridMatrix> grid,
                                                GridStack* stack, int layer_count) {
  ProvidedGridRecord r;
  r.owned = std::move(grid);
  r.slot = slot;
  GridMatrix* g = r.owned.get();
  RegisterGrid(slot, out.file, g, stack, layer_count, out.variable, out.writecode);
  if (run_.pool) run_.pool->dataflow.Add(module_name_, out.variable, GridUse::kProvided);
  provided_.push_back(std::move(r));
  write_list_.push_back(WrittenGrid{slot, stack != nullptr});
  return ProvidedGrid{g, slot};
}

void modelobject::Fill(GridMatrix& g, const ProvideRule& rule) {
  if (rule.fill == GridFill::kNodataOutside) FillByDomain(g, rule.domain ? *rule.domain : ZoneGrid(), run_.geometry.nodata, rule.inside);
}

ProvidedGrid modelobject::Provide(const GridOutput& out, const ProvideRule& rule) {
  const int slot = TakeFreeSlot(rule.no_slot_text, rule.no_slot_tail);
  std::unique_ptr<GridMatrix> g = matrix(run_.geometry.nrows, run_.geometry.ncols);
  if (!rule.fill_after_registration) Fill(*g, rule);
  const ProvidedGrid p = Register(slot, out, std::move(g), nullptr, 1);
  if (rule.fill_after_registration) Fill(*p, rule);
  return p;
}

ProvidedGrid modelobject::Provide(const GridOutput& out, std::unique_ptr<GridMatrix> grid,
                                               const ProvideRule& rule) {
  return Register(TakeFreeSlot(rule.no_slot_text, rule.no_slot_tail), out, std::move(grid), nullptr, 1);
}

ProvidedGrid modelobject::ProvideStack(const GridOutput& out, std::unique_ptr<GridMatrix> total,
                                                    GridStack& stack, const ProvideRule& rule) {
  return Register(TakeFreeSlot(rule.no_slot_text, rule.no_slot_tail), out, std::move(total), &stack,
                  stack.nlayers());
}

std::vector<ProvidedGrid> modelobject::ProvideConsecutive(const std::vector<GridOutput>& outs,
                                                                       const ProvideRule& rule) {
  const int first = run_.pool ? run_.pool->LowestFreeSlot() : 0;
  const int count = static_cast<int>(outs.size());
  bool room = first != 0 && first + count - 1 <= GridPool::kLastUsable;
  for (int k = 1; room && k < count; ++k) room = (*run_.pool)[first + k].IsFree();
  if (!room) Fatal(log_, 12, rule.no_slot_text, GridPool::kReportedMax, rule.no_slot_tail);
  std::vector<ProvidedGrid> made;
  made.reserve(outs.size());
  for (int k = 0; k < count; ++k) {
    std::unique_ptr<GridMatrix> g = matrix(run_.geometry.nrows, run_.geometry.ncols);
    if (!rule.fill_after_registration) Fill(*g, rule);
    made.push_back(Register(first + k, outs[static_cast<std::size_t>(k)], std::move(g), nullptr, 1));
  }
  if (rule.fill_after_registration)
    for (const ProvidedGrid& p : made) Fill(*p, rule);
  return made;
}

int modelobject::FreeSlotCount() const {
  int free = 0;
  for (int i = 1; run_.pool && i <= GridPool::kLastUsable; ++i) free += (*run_.pool)[i].IsFree() ? 1 : 0;
  return free;
}

void modelobject::RenameProvidedGrid(int slot, const std::string& variable) {
  if (!run_.pool || slot < 1 || slot > GridPool::kLastUsable) return;
  (*run_.pool)[slot].variable_name = variable;
  run_.pool->dataflow.Add(module_name_, variable, GridUse::kProvided);
}

void modelobject::SetWriteOrder(const std::vector<ProvidedGrid>& order) {
  std::vector<WrittenGrid> list;
  list.reserve(order.size());
  for (const ProvidedGrid& p : order) {
    bool stack = false;
    for (const WrittenGrid& w : write_list_)
      if (w.slot == p.slot) stack = w.stack;
    list.push_back(WrittenGrid{p.slot, stack});
  }
  write_list_ = std::move(list);
}

GridMatrix& modelobject::KeepGrid(std::unique_ptr<GridMatrix> grid) {
  ProvidedGridRecord r;
  r.owned = std::move(grid);
  provided_.push_back(std::move(r));
  return *provided_.back().owned;
}

std::unique_ptr<GridMatrix>* modelobject::OwnedGrid(const GridMatrix* grid) {
  if (!grid) return nullptr;
  for (ProvidedGridRecord& r : provided_)
    if (r.owned.get() == grid) return &r.owned;
  return nullptr;
}

void modelobject::WriteProvidedGrids() {
  for (const WrittenGrid& w : write_list_) {
    if (w.slot == 0) continue;
    if (w.stack)
      WriteOutputStack(w.slot);
    else
      WriteOutputGrid(w.slot);
  }
}

void modelobject::ReleaseProvidedGrids() {
  // Last in, first out, so the pool is left as it was before the component; then any
  // other slot that still holds one of its grids (registered by the component itself).
  for (auto it = provided_.rbegin(); it != provided_.rend(); ++it)
    if (it->slot != 0) ReleaseGrid(it->slot);
  if (run_.pool)
    for (int i = 1; i <= GridPool::kLastUsable; ++i)
      if (OwnedGrid((*run_.pool)[i].data)) ReleaseGrid(i);
  provided_.clear();
  write_list_.clear();
}

zonalstatistic& modelobject::AddStatistic(StatisticsSet& set, const ZoneTable& zones, int zone_count,
                                          const std::string& file, int statcode, int decimals,
                                          const std::string& title, bool ends_with_set,
                                          const std::string* module) {
  return set.Keep(NewStatistic(zones, zone_count, file, statcode, decimals, title, set.Table(), set.Usable(), module),
                  ends_with_set);
}

std::unique_ptr<zonalstatistic> modelobject::NewStatistic(const ZoneTable& zones, int zone_count,
                                                          const std::string& file, int statcode, int decimals,
                                                          const std::string& title, StatisticsTable& table,
                                                          int usable, const std::string* module) {
  int error = 0;
  auto st = std::make_unique<zonalstatistic>(error, log_, rel_cell_area_, run_.geometry.nrows, run_.geometry.ncols, zones, zone_count, statcode,
                                             decimals, file, run_.output_directory, output_list_count_, output_list_);
  if (error != 0) throw error;
  st->WriteHeader(module ? *module : module_name_, title, table, usable);
  return st;
}

std::unique_ptr<routstatistic> modelobject::NewRoutingStatistic(const ZoneTable& zones, int zone_count,
                                                                const std::string& file, int statcode, int decimals,
                                                                const std::string& title,
                                                                const std::vector<double>& header_values,
                                                                StatisticsTable& table, int usable) {
  int error = 0;
  auto st = std::make_unique<routstatistic>(error, log_, nullptr, 1, 1, zones, zone_count, statcode, decimals, file,
                                            run_.output_directory, output_list_count_, output_list_, header_values);
  if (error != 0) throw error;
  st->WriteHeader(module_name_, title, table, usable);
  return st;
}

namespace {
GridMatrix& SlotGrid(DiagnosticLog& log, GridPool* pool, int slot, const char* what) {
  GridMatrix* g = pool ? (*pool)[slot].data : nullptr;
  if (!g) Fatal(log, 33, "FATAL: ", what, " not found in memory (grid slot ", slot, ")");
  return *g;
}
}  // namespace

GridMatrix& modelobject::ZoneGrid() { return SlotGrid(log_, run_.pool, kZoneGridSlot, "the zone grid"); }
GridMatrix& modelobject::ElevationModel() { return SlotGrid(log_, run_.pool, kElevationSlot, "the elevation model"); }

// One bound for the state values of the grids and of the storage-content file.
static_assert(modelobject::kLargestStateValue == StorageSectionReader::kLargestValue);

namespace {
// A cell of a state grid a warm run may start from: a finite number of at most
// kLargestStateValue in magnitude, or the nodata value (which may lie beyond the bound).
bool UsableStateCell(double v, double nodata) { return std::fabs(v) <= modelobject::kLargestStateValue || v == nodata; }
}  // namespace

void modelobject::RefuseUnusableStateCell(const std::string& file, double v, int i, int j, int layer) {
  const std::string where =
      MessageText("in row ", i, ", column ", j, layer >= 0 ? MessageText(", layer ", layer) : std::string());
  if (!std::isfinite(v)) Fatal(log_, 22, "FATAL: the state grid ", file, " holds no finite number (", v, ") ", where);
  Fatal(log_, 22, "FATAL: the state grid ", file, " holds ", v, " ", where, ": a state value must be at most ",
        kLargestStateValue, " in magnitude");
}

void modelobject::RefuseUnusableStateCells(const GridMatrix& grid, const std::string& file) {
  const GridMatrix& zone = ZoneGrid();
  const double nodata = run_.geometry.nodata;
  for (int i = 1; i <= run_.geometry.nrows; ++i)
    for (int j = 1; j <= run_.geometry.ncols; ++j)
      if (zone[i][j] != nodata && !UsableStateCell(grid[i][j], nodata))
        RefuseUnusableStateCell(file, grid[i][j], i, j, -1);
}

void modelobject::RefuseUnusableStateCells(const GridStack& stack, const std::string& file) {
  const GridMatrix& zone = ZoneGrid();
  const double nodata = run_.geometry.nodata;
  for (int i = 1; i <= run_.geometry.nrows; ++i)
    for (int j = 1; j <= run_.geometry.ncols; ++j)
      for (int k = 0; zone[i][j] != nodata && k <= stack.nlayers(); ++k)
        if (!UsableStateCell(stack.at(i, j, k), nodata)) RefuseUnusableStateCell(file, stack.at(i, j, k), i, j, k);
}
