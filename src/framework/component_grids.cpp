// The grids a component reads from and provides to the grid pool.
#include <string>

#include "framework/model_object.h"

GridMatrix& modelobject::RequireGrid(const std::string& name) {
  const int slot = GridIndex(name);
  GridMatrix* g = (*pool_)[slot].data;
  if (!g) GridIndex("");  // a slot without data is no grid: the same FATAL as a missing name
  return *g;
}

GridMatrix* modelobject::OptionalGrid(const std::string& name) const {
  const int slot = GridExists(name);
  return slot ? (*pool_)[slot].data : nullptr;
}

int modelobject::TakeFreeSlot() {
  const int slot = pool_ ? pool_->LowestFreeSlot() : 0;
  if (slot == 0) Fatal(log_, 12, "FATAL: no free grid in memory,(max. ", GridPool::kReportedMax, ")!");
  return slot;
}

GridMatrix& modelobject::ProvideGrid(const std::string& variable, const std::string& file_name, int writecode) {
  ProvidedGridRecord r;
  r.owned = matrix(nrows_, ncols_);
  r.variable = variable;
  GridMatrix& g = *r.owned;
  r.slot = TakeFreeSlot();
  RegisterGrid(r.slot, file_name, &g, nullptr, 1, variable, writecode);
  provided_.push_back(std::move(r));
  return g;
}

int modelobject::ProvideExistingGrid(const std::string& variable, const std::string& file_name, int writecode,
                                     GridMatrix& grid) {
  ProvidedGridRecord r;
  r.variable = variable;
  r.slot = TakeFreeSlot();
  RegisterGrid(r.slot, file_name, &grid, nullptr, 1, variable, writecode);
  provided_.push_back(std::move(r));
  return provided_.back().slot;
}

int modelobject::ProvidedSlot(const std::string& variable) const {
  for (const ProvidedGridRecord& r : provided_)
    if (r.variable == variable) return r.slot;
  return 0;
}

void modelobject::WriteProvidedGrids() {
  for (const ProvidedGridRecord& r : provided_) WriteOutputGrid(r.slot);
}

void modelobject::ReleaseProvidedGrids() {
  // Last in, first out, so the pool is left as it was before the component.
  for (auto it = provided_.rbegin(); it != provided_.rend(); ++it) ReleaseGrid(it->slot);
  provided_.clear();
}

namespace {
GridMatrix& SlotGrid(DiagnosticLog& log, GridPool* pool, int slot, const char* what) {
  GridMatrix* g = pool ? (*pool)[slot].data : nullptr;
  if (!g) Fatal(log, 33, "FATAL: ", what, " not found in memory (grid slot ", slot, ")");
  return *g;
}
}  // namespace

GridMatrix& modelobject::ZoneGrid() { return SlotGrid(log_, pool_, 1, "the zone grid"); }
GridMatrix& modelobject::ElevationModel() { return SlotGrid(log_, pool_, 2, "the elevation model"); }
