// The grids a component reads from and provides to the grid pool.
#include <string>

#include "framework/model_object.h"

GridMatrix& modelobject::RequireGrid(const std::string& name) {
  const int slot = GridIndex(name);
  GridMatrix* g = (*pool_)[slot].data;
  if (!g) GridIndex("");  // a slot without data is no grid: the same FATAL as a missing name
  pool_->dataflow.Add(module_name_, name, GridUse::kRequired);
  return *g;
}

GridMatrix* modelobject::OptionalGrid(const std::string& name) const {
  const int slot = GridExists(name);
  GridMatrix* g = slot ? (*pool_)[slot].data : nullptr;
  if (pool_) pool_->dataflow.Add(module_name_, name, g ? GridUse::kOptional : GridUse::kOptionalAbsent);
  return g;
}

int modelobject::TakeFreeSlot() { return TakeFreeSlot("FATAL: no free grid in memory,(max. ", ")!"); }

int modelobject::TakeFreeSlot(const char* text, const char* tail) {
  const int slot = pool_ ? pool_->LowestFreeSlot() : 0;
  if (slot == 0) Fatal(log_, 12, text, GridPool::kReportedMax, tail);
  return slot;
}

GridMatrix& modelobject::ProvideGrid(const std::string& variable, const std::string& file_name, int writecode) {
  return ProvideGridIn(TakeFreeSlot(), variable, file_name, writecode, matrix(nrows_, ncols_));
}

GridMatrix& modelobject::ProvideGridIn(int slot, const std::string& variable, const std::string& file_name,
                                       int writecode, std::unique_ptr<GridMatrix> grid, int layer_count) {
  ProvidedGridRecord r;
  r.owned = std::move(grid);
  r.variable = variable;
  r.slot = slot;
  GridMatrix& g = *r.owned;
  RegisterGrid(r.slot, file_name, &g, nullptr, layer_count, variable, writecode);
  if (pool_) pool_->dataflow.Add(module_name_, variable, GridUse::kProvided);
  provided_.push_back(std::move(r));
  return g;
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

int modelobject::ProvideExistingGrid(const std::string& variable, const std::string& file_name, int writecode,
                                     GridMatrix& grid) {
  ProvidedGridRecord r;
  r.variable = variable;
  r.slot = TakeFreeSlot();
  RegisterGrid(r.slot, file_name, &grid, nullptr, 1, variable, writecode);
  pool_->dataflow.Add(module_name_, variable, GridUse::kProvided);
  provided_.push_back(std::move(r));
  return provided_.back().slot;
}

int modelobject::ProvidedSlot(const std::string& variable) const {
  for (const ProvidedGridRecord& r : provided_)
    if (r.variable == variable) return r.slot;
  return 0;
}

void modelobject::ReleaseProvidedGrids() {
  // Last in, first out, so the pool is left as it was before the component; then any
  // other slot that still holds one of its grids (registered by the component itself).
  for (auto it = provided_.rbegin(); it != provided_.rend(); ++it)
    if (it->slot != 0) ReleaseGrid(it->slot);
  if (pool_)
    for (int i = 1; i <= GridPool::kLastUsable; ++i)
      if (OwnedGrid((*pool_)[i].data)) ReleaseGrid(i);
  provided_.clear();
}

namespace {
GridMatrix& SlotGrid(DiagnosticLog& log, GridPool* pool, int slot, const char* what) {
  GridMatrix* g = pool ? (*pool)[slot].data : nullptr;
  if (!g) Fatal(log, 33, "FATAL: ", what, " not found in memory (grid slot ", slot, ")");
  return *g;
}
}  // namespace

GridMatrix& modelobject::ZoneGrid() { return SlotGrid(log_, pool_, kZoneGridSlot, "the zone grid"); }
GridMatrix& modelobject::ElevationModel() { return SlotGrid(log_, pool_, kElevationSlot, "the elevation model"); }
