/*
 * Lets a component find, create, register, write and release the grids it shares with the rest of
 * the run through the pool. RequireGrid, RequireAnyGrid and OptionalGrid look a grid up by name
 * and note its use in the pool's dataflow. The Provide methods pick a free slot, make or take a
 * matrix and pass it to Register, which keeps ownership in provided_ and queues the slot in
 * write_list_. WriteProvidedGrids later walks that queue, and ReleaseProvidedGrids frees the slots
 * before it destroys the matrices, so pointers to them must not be used after that. The remaining
 * methods build statistics objects and end the run when a grid holds values the models cannot
 * start from.
 */
#include "framework/component_grids.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid_output_engine.h"
#include "framework/model_object.h"
#include "framework/storage_content_file.h"

namespace {
// A grid registered in the pool without data (a stack, or a slot kept for a grid that
// was never made) cannot be read as one: FATAL, code 33, naming the grid and, for a
// look-up of the first of several, the names tried.
[[noreturn]] void NoDataError(DiagnosticLog& log, const std::string& module, const std::string& name, int slot,
                              const std::vector<std::string>& tried) {
  // Stays empty when a single name was tried, so the message then carries no list of names.
  std::string among;
  if (tried.size() > 1) {
    among = " (the first found of ";
    for (std::size_t i = 0; i < tried.size(); ++i) {
      // The last name gets " or " before it and the middle ones a comma, so three names read "a, b
      // or c" and two read "a or b".
      if (i > 0) among += (i + 1 == tried.size()) ? " or " : ", ";
      among += tried[i];
    }
    among += ")";
  }
  Fatal(log, ExitCode::kGridNotInMemory, "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n", name,
        among, " is registered in memory (grid ", slot, ") without a grid of data,\nThese data are needed within ",
        module, " \n-----------------------------------------------------------\n");
}

// A run without a pool and a slot without data end in the same FATAL, so the reference returned is
// never made from a null pointer.
GridMatrix& SlotGrid(DiagnosticLog& log, GridPool* pool, int slot, const char* what) {
  GridMatrix* g = pool ? (*pool)[slot].data : nullptr;
  if (!g) Fatal(log, ExitCode::kGridNotInMemory, "FATAL: ", what, " not found in memory (grid slot ", slot, ")");
  return *g;
}
}  // namespace

GridMatrix& ComponentGrids::ZoneGrid() const {
  return SlotGrid(owner_.log(), owner_.Context().pool, kZoneGridSlot, "the zone grid");
}
GridMatrix& ComponentGrids::ElevationModel() const {
  return SlotGrid(owner_.log(), owner_.Context().pool, kElevationSlot, "the elevation model");
}
// Unlike ZoneGrid and ElevationModel, these two give null when the pool or the grid is missing, so
// the caller has to test the result.
GridMatrix* ComponentGrids::OptionalZoneGrid() const { return GridInSlot(kZoneGridSlot); }
GridMatrix* ComponentGrids::OptionalElevationModel() const { return GridInSlot(kElevationSlot); }

// Needs a pool in the context. The use is noted only after the data pointer has been checked, so
// the dataflow holds no required grid that could not be delivered.
GridMatrix& ComponentGrids::RequireGrid(const std::string& name) {
  const int slot = owner_.GridIndex(name);
  GridMatrix* g = (*owner_.Context().pool)[slot].data;
  if (!g) NoDataError(owner_.log(), owner_.ModuleName(), name, slot, {name});
  owner_.Context().pool->dataflow.Add(owner_.ModuleName(), name, GridUse::kRequired);
  return *g;
}

// The names are alternatives for one grid. Message and dataflow take the name from the slot found,
// not from the arguments, so the record shows which of them the component really got.
GridMatrix& ComponentGrids::RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c) {
  const int slot = owner_.GridIndexOfAny3(a, b, c);
  GridSlot& s = (*owner_.Context().pool)[slot];
  if (!s.data) NoDataError(owner_.log(), owner_.ModuleName(), s.variable_name, slot, {a, b, c});
  owner_.Context().pool->dataflow.Add(owner_.ModuleName(), s.variable_name, GridUse::kRequired);
  return *s.data;
}

GridMatrix& ComponentGrids::RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c,
                                           const std::string& d) {
  const int slot = owner_.GridIndexOfAny4(a, b, c, d);
  GridSlot& s = (*owner_.Context().pool)[slot];
  if (!s.data) NoDataError(owner_.log(), owner_.ModuleName(), s.variable_name, slot, {a, b, c, d});
  owner_.Context().pool->dataflow.Add(owner_.ModuleName(), s.variable_name, GridUse::kRequired);
  return *s.data;
}

// Never ends the run over a missing grid: an unknown name (slot 0) and a slot registered without
// data both give null. The dataflow notes the absence too, as kOptionalAbsent.
GridMatrix* ComponentGrids::OptionalGrid(const std::string& name) const {
  const int slot = owner_.GridExists(name);
  GridMatrix* g = slot ? (*owner_.Context().pool)[slot].data : nullptr;
  if (owner_.Context().pool)
    owner_.Context().pool->dataflow.Add(owner_.ModuleName(), name, g ? GridUse::kOptional : GridUse::kOptionalAbsent);
  return g;
}

// The common end of the Provide methods: it takes ownership, registers the slot, notes the grid as
// provided and queues it for writing. The order of provided_ is the order of registration, which
// ReleaseProvidedGrids walks backwards.
ProvidedGrid ComponentGrids::Register(int slot, const GridOutput& out, std::unique_ptr<GridMatrix> grid,
                                      GridStack* stack, int layer_count) {
  ProvidedGridRecord r;
  r.owned = std::move(grid);
  r.slot = slot;
  // Taken after the move, from the new owner. It points at the matrix itself, so it stays valid
  // when the record moves into provided_ and when that vector grows.
  GridMatrix* g = r.owned.get();
  owner_.RegisterGrid(slot, out.file, g, stack, layer_count, out.variable, out.writecode);
  if (owner_.Context().pool) owner_.Context().pool->dataflow.Add(owner_.ModuleName(), out.variable, GridUse::kProvided);
  provided_.push_back(std::move(r));
  // The flag remembers whether the slot carries a stack, because WriteProvidedGrids writes stacks
  // and single grids by different calls.
  write_list_.push_back(WrittenGrid{slot, stack != nullptr});
  return ProvidedGrid{g, slot};
}

// Does nothing for any other fill rule, so the matrix then keeps the values it was made with. A
// domain given by the rule replaces the zone grid, and without one the zone grid must be in
// memory, or ZoneGrid ends the run.
void ComponentGrids::Fill(GridMatrix& g, const ProvideRule& rule) {
  if (rule.fill == GridFill::kNodataOutside)
    FillByDomain(g, rule.domain ? *rule.domain : owner_.Grids().ZoneGrid(), owner_.Context().geometry.nodata,
                 rule.inside);
}

// A grid that holds nodata outside the zone area is held over the area's row spans only
// (as is one its maker asks so of): every pass of the models reaches it through those
// spans, and the files show nodata beyond them.
std::unique_ptr<GridMatrix> ComponentGrids::NewGrid(const ProvideRule& rule) {
  const ComponentContext& run = owner_.Context();
  // A domain grid held over the spans is nodata beyond them too, when that is its outside.
  const bool domain_in_spans = !rule.domain || rule.domain == OptionalZoneGrid() ||
                               (rule.domain->HeldOverSpans() && rule.domain->Outside() == run.geometry.nodata);
  // Another domain grid that is held in full may have cells outside the zone area's spans. A
  // matrix held over the spans has no place for values there, so this rule alone does not choose
  // one in that case.
  const bool nodata_outside = rule.fill == GridFill::kNodataOutside && domain_in_spans;
  // Without a row range there are no spans to hold, so the matrix is full whatever the rule says.
  // With one, rule.over_spans is enough by itself, regardless of fill and domain.
  const bool over_spans = run.row_range && (rule.over_spans || nodata_outside);
  if (over_spans) return owner_.spanned_matrix(run.geometry.nrows, run.geometry.ncols, run.row_range);
  return owner_.matrix(run.geometry.nrows, run.geometry.ncols);
}

// The slot is looked for first, so a full pool ends the run before a matrix is allocated. The
// result points at the matrix now owned by provided_, so a fill after registration reaches the
// same cells the pool slot was registered with.
ProvidedGrid ComponentGrids::Provide(const GridOutput& out, const ProvideRule& rule) {
  const int slot = FreeSlot(rule);
  std::unique_ptr<GridMatrix> g = NewGrid(rule);
  if (!rule.fill_after_registration) Fill(*g, rule);
  const ProvidedGrid p = Register(slot, out, std::move(g), nullptr, 1);
  if (rule.fill_after_registration) Fill(*p, rule);
  return p;
}

// Takes the caller's matrix with the values it has: the rule's fill and span settings are not
// applied, and only its texts for a full pool are used.
ProvidedGrid ComponentGrids::Provide(const GridOutput& out, std::unique_ptr<GridMatrix> grid, const ProvideRule& rule) {
  return Register(FreeSlot(rule), out, std::move(grid), nullptr, 1);
}

// Only the total is owned here. The stack is passed on by address and stays with its owner, and
// its layer count is registered with the slot.
ProvidedGrid ComponentGrids::ProvideStack(const GridOutput& out, std::unique_ptr<GridMatrix> total, GridStack& stack,
                                          const ProvideRule& rule) {
  return Register(FreeSlot(rule), out, std::move(total), &stack, stack.nlayers());
}

std::vector<ProvidedGrid> ComponentGrids::ProvideConsecutive(const std::vector<GridOutput>& outs,
                                                             const ProvideRule& rule) {
  // Only the run that begins at the lowest free slot is tried. With three grids and slot 5 the
  // lowest free one, slots 6 and 7 must be free as well; if 6 is taken the run ends, even if 10 to
  // 12 are free.
  const int first = owner_.Context().pool ? owner_.Context().pool->LowestFreeSlot() : 0;
  const int count = static_cast<int>(outs.size());
  // The bound is tested before the loop, so the loop neither indexes past the last usable slot nor
  // touches a missing pool, for which first is 0.
  bool room = first != 0 && first + count - 1 <= GridPool::kLastUsable;
  for (int k = 1; room && k < count; ++k) room = (*owner_.Context().pool)[first + k].IsFree();
  if (!room) Fatal(owner_.log(), ExitCode::kNoFreeGrid, rule.no_slot_text, GridPool::kReportedMax, rule.no_slot_tail);
  std::vector<ProvidedGrid> made;
  made.reserve(outs.size());
  // Slots follow the order of outs: element k gets slot first + k, so a caller can reach a grid by
  // its offset from the first.
  for (int k = 0; k < count; ++k) {
    std::unique_ptr<GridMatrix> g = NewGrid(rule);
    if (!rule.fill_after_registration) Fill(*g, rule);
    made.push_back(Register(first + k, outs[static_cast<std::size_t>(k)], std::move(g), nullptr, 1));
  }
  // With a late fill, all grids of the group are registered before the first one is filled.
  if (rule.fill_after_registration)
    for (const ProvidedGrid& p : made) Fill(*p, rule);
  return made;
}

// Slots count from 1, as 0 stands for "no slot" throughout this class. Without a pool the count is
// 0.
int ComponentGrids::FreeSlotCount() const {
  const GridPool* pool = owner_.Context().pool;
  int free = 0;
  for (int i = 1; pool && i <= GridPool::kLastUsable; ++i) free += (*pool)[i].IsFree() ? 1 : 0;
  return free;
}

// Null means that there is no pool, not that the slot is empty. The index is not checked, so it
// must be one the pool has.
const GridSlot* ComponentGrids::PoolSlot(int slot) const {
  const GridPool* pool = owner_.Context().pool;
  return pool ? &(*pool)[slot] : nullptr;
}

namespace {
// The name getters return references, so they need an object that outlives the call when there is
// no pool to refer into.
const std::string kNoName;
}  // namespace

GridMatrix* ComponentGrids::GridInSlot(int slot) const {
  const GridSlot* s = PoolSlot(slot);
  return s ? s->data : nullptr;
}

const std::string& ComponentGrids::SlotFileName(int slot) const {
  const GridSlot* s = PoolSlot(slot);
  return s ? s->file_name : kNoName;
}

const std::string& ComponentGrids::SlotVariableName(int slot) const {
  const GridSlot* s = PoolSlot(slot);
  return s ? s->variable_name : kNoName;
}

GridStack* ComponentGrids::StackInSlot(int slot) const {
  const GridSlot* s = PoolSlot(slot);
  return s ? s->stack : nullptr;
}

// Prefers the file the grid was read from and falls back on the slot's own file name when none is
// noted, so that messages point to the input file where it is known.
const std::string& ComponentGrids::SlotSourceFile(int slot) const {
  const GridSlot* s = PoolSlot(slot);
  if (!s) return kNoName;
  return s->read_from.empty() ? s->file_name : s->read_from;
}

// A missing pool is treated like a full one, and both end the run with the rule's texts. Callers
// can therefore use the result without testing it for 0.
int ComponentGrids::FreeSlot(const ProvideRule& rule) const {
  const int slot = owner_.Context().pool ? owner_.Context().pool->LowestFreeSlot() : 0;
  if (slot == 0)
    Fatal(owner_.log(), ExitCode::kNoFreeGrid, rule.no_slot_text, GridPool::kReportedMax, rule.no_slot_tail);
  return slot;
}

GridSlot& ComponentGrids::DefineSlot(int slot) { return (*owner_.Context().pool)[slot]; }

// For a slot whose variable name is already set: that identifier serves as both file and variable
// name. The grid must not be null, as the result is dereferenced, and it is queued for writing
// like other registered grids, but with a layer count of 0.
GridMatrix& ComponentGrids::ProvideDefinition(int slot, int writecode, std::unique_ptr<GridMatrix> grid) {
  // A copy: registering writes the file name into the slot the identifier is read from.
  const std::string id = DefineSlot(slot).variable_name;
  return *Register(slot, GridOutput{id, id, writecode}, std::move(grid), nullptr, 0);
}

// Bypasses Register: only the data pointer of the slot is set, its names stay as they are and the
// grid does not enter the write list. KeepGrid notes no slot for it, so ReleaseProvidedGrids finds
// the slot by its data pointer.
GridMatrix& ComponentGrids::SupplyDefinition(int slot, std::unique_ptr<GridMatrix> grid) {
  GridMatrix& g = KeepGrid(std::move(grid));
  GridSlot& s = DefineSlot(slot);
  s.data = &g;
  owner_.Context().pool->dataflow.Add(owner_.ModuleName(), s.variable_name, GridUse::kProvided);
  return g;
}

// Reads only into a matrix this component owns, handing the reader the owning pointer itself. For
// null or for a grid of another owner it returns false and reads nothing.
bool ComponentGrids::RereadOwnGrid(const GridMatrix* grid, const std::string& file, int fillcode) {
  std::unique_ptr<GridMatrix>* owned = OwnedGrid(grid);
  if (!owned) return false;
  owner_.ReadGridFile(file, *owned, fillcode, false, true, 0.0);
  return true;
}

// The scan does not stop at the first match, so the highest slot of that name decides. If that
// slot has no data the result is null, even when a lower slot of the same name has a grid.
GridMatrix* ComponentGrids::LastGridNamed(const std::string& variable) const {
  const GridPool* pool = owner_.Context().pool;
  GridMatrix* found = nullptr;
  for (int i = 1; pool && i <= GridPool::kLastUsable; ++i)
    if ((*pool)[i].variable_name == variable) found = (*pool)[i].data;
  return found;
}

// Gives the lowest slot that holds this matrix, or 0 if there is none. The test for null matters,
// since a null grid would otherwise match the first slot without data.
int ComponentGrids::SlotHolding(const GridMatrix* grid) const {
  const GridPool* pool = owner_.Context().pool;
  for (int i = 1; pool && grid && i <= GridPool::kLastUsable; ++i)
    if ((*pool)[i].data == grid) return i;
  return 0;
}

// Changes the variable name only and leaves the file name alone. The dataflow gets a further entry
// under the new name, and a slot outside the usable range is ignored.
void ComponentGrids::RenameProvidedGrid(int slot, const std::string& variable) {
  GridPool* pool = owner_.Context().pool;
  if (!pool || slot < 1 || slot > GridPool::kLastUsable) return;
  (*pool)[slot].variable_name = variable;
  pool->dataflow.Add(owner_.ModuleName(), variable, GridUse::kProvided);
}

// Replaces the whole list, so a grid missing from order is no longer written, though it stays
// owned and is released as usual. With slots 3, 4 and 5 queued and an order of 5, 4, the files are
// written for 5 and then 4, and none for 3.
void ComponentGrids::SetWriteOrder(const std::vector<ProvidedGrid>& order) {
  std::vector<WrittenGrid> list;
  list.reserve(order.size());
  for (const ProvidedGrid& p : order) {
    bool stack = false;
    // ProvidedGrid is not asked whether it is a stack; the flag is carried over from the old list.
    // A slot that was not queued before is taken as a single grid.
    for (const WrittenGrid& w : write_list_)
      if (w.slot == p.slot) stack = w.stack;
    list.push_back(WrittenGrid{p.slot, stack});
  }
  write_list_ = std::move(list);
}

// Ownership without a slot: the matrix lives until ReleaseProvidedGrids. The reference is to the
// matrix and not to the record, so it survives later growth of provided_.
GridMatrix& ComponentGrids::KeepGrid(std::unique_ptr<GridMatrix> grid) {
  ProvidedGridRecord r;
  r.owned = std::move(grid);
  provided_.push_back(std::move(r));
  return *provided_.back().owned;
}

// The result points into provided_, so it must be used before another grid is added, which may
// move the records. Null is turned away first because a record may own no matrix and would match
// it.
std::unique_ptr<GridMatrix>* ComponentGrids::OwnedGrid(const GridMatrix* grid) {
  if (!grid) return nullptr;
  for (ProvidedGridRecord& r : provided_)
    if (r.owned.get() == grid) return &r.owned;
  return nullptr;
}

// Stacks are left out because the list feeds AccumulateAhead, which is given single grids only.
std::vector<int> ComponentGrids::WrittenGridSlots() const {
  std::vector<int> slots;
  slots.reserve(write_list_.size());
  for (const WrittenGrid& w : write_list_)
    if (w.slot != 0 && !w.stack) slots.push_back(w.slot);
  return slots;
}

// Files come in the order of write_list_, which is the order of registration unless SetWriteOrder
// has replaced it.
void ComponentGrids::WriteProvidedGrids() {
  // The accumulators of all the grids first, in one visit of the rows instead of one per
  // grid (what the component's loop has summed already is left out).
  owner_.OutputEngine().AccumulateAhead(WrittenGridSlots());
  for (const WrittenGrid& w : write_list_) {
    if (w.slot == 0) continue;
    if (w.stack)
      owner_.WriteOutputStack(w.slot);
    else
      owner_.WriteOutputGrid(w.slot);
  }
}

void ComponentGrids::ReleaseProvidedGrids() {
  // Last in, first out, so the pool is left as it was before the component; then any
  // other slot that still holds one of its grids (registered by the component itself).
  for (auto it = provided_.rbegin(); it != provided_.rend(); ++it)
    if (it->slot != 0) owner_.ReleaseGrid(it->slot);
  // Slots filled through SupplyDefinition are caught here. OwnedGrid gives null for a slot without
  // data, so empty slots and grids of other owners are passed over.
  if (owner_.Context().pool)
    for (int i = 1; i <= GridPool::kLastUsable; ++i)
      if (OwnedGrid((*owner_.Context().pool)[i].data)) owner_.ReleaseGrid(i);
  // Must come last: the scan above compares slots with the owned matrices, and clearing destroys
  // them, so the slots have to be released while the matrices still exist.
  provided_.clear();
  write_list_.clear();
}

// The statistic is built and its header written before the set receives it, so a failure in
// NewStatistic leaves the set without a new entry.
zonalstatistic& ComponentGrids::AddStatistic(StatisticsSet& set, const ZoneTable& zones, int zone_count,
                                             const std::string& file, int statcode, int decimals,
                                             const std::string& title, bool ends_with_set, const std::string* module) {
  return set.Keep(NewStatistic(zones, zone_count, file, statcode, decimals, title, set.Table(), set.Usable(), module),
                  ends_with_set);
}

std::unique_ptr<zonalstatistic> ComponentGrids::NewStatistic(const ZoneTable& zones, int zone_count,
                                                             const std::string& file, int statcode, int decimals,
                                                             const std::string& title, StatisticsTable& table,
                                                             int usable, const std::string* module) {
  int error = 0;
  auto st = std::make_unique<zonalstatistic>(error, owner_.log(), owner_.CellWeights(), owner_.Context().geometry.nrows,
                                             owner_.Context().geometry.ncols, zones, zone_count, statcode, decimals,
                                             file, owner_.Context().output_directory, owner_.OutputListCount(),
                                             owner_.OutputList());
  // The constructor reports failure through its first argument. The code is thrown as a plain int,
  // so a handler has to catch int, and the header is not written.
  if (error != 0) throw error;
  // A module name given by the caller takes the place of the owner's in the header; null means the
  // owner's.
  st->WriteHeader(module ? *module : owner_.ModuleName(), title, table, usable);
  return st;
}

std::unique_ptr<routstatistic> ComponentGrids::NewRoutingStatistic(const ZoneTable& zones, int zone_count,
                                                                   const std::string& file, int statcode, int decimals,
                                                                   const std::string& title,
                                                                   const std::vector<double>& header_values,
                                                                   StatisticsTable& table, int usable,
                                                                   const std::string& unit_note) {
  int error = 0;
  // No cell weights are passed, and the grid size is given as 1 by 1 instead of the run's rows and
  // columns.
  auto st = std::make_unique<routstatistic>(error, owner_.log(), nullptr, 1, 1, zones, zone_count, statcode, decimals,
                                            file, owner_.Context().output_directory, owner_.OutputListCount(),
                                            owner_.OutputList(), header_values);
  if (error != 0) throw error;
  // Set before WriteHeader, so that the note is in place when the header is written.
  st->SetUnitNote(unit_note);
  st->WriteHeader(owner_.ModuleName(), title, table, usable);
  return st;
}

// Short form for the run's own zones; the zone table of the context must be set, as it is
// dereferenced here.
zonalstatistic& ComponentGrids::AddStatistic(StatisticsSet& set, const std::string& file, int statcode, int decimals,
                                             const std::string& title, bool ends_with_set) {
  const ZoneSet& zones = owner_.Context().zones;
  return AddStatistic(set, *zones.table, zones.count, file, statcode, decimals, title, ends_with_set);
}

// One bound for the state values of the grids and of the storage-content file.
static_assert(ComponentGrids::kLargestStateValue == StorageSectionReader::kLargestValue);

namespace {
// A cell of a state grid a warm run may start from: a finite number of at most
// kLargestStateValue in magnitude, or the nodata value (which may lie beyond the bound);
// the state of a store, not below 0 either.
bool UsableStateCell(double v, double nodata, bool store) {
  if (v == nodata) return true;
  // NaN fails the comparison and infinity exceeds the bound, so neither needs a test of its own. A
  // value of -0.5 passes for a plain state and is refused for a store.
  return std::fabs(v) <= ComponentGrids::kLargestStateValue && !(store && v < 0);
}

// The FATAL of an unusable state cell (code 22); layer -1 for a grid.
[[noreturn]] void RefuseUnusableStateCell(DiagnosticLog& log, const std::string& file, double v, int i, int j,
                                          int layer) {
  const std::string where =
      MessageText("in row ", i, ", column ", j, layer >= 0 ? MessageText(", layer ", layer) : std::string());
  if (!std::isfinite(v))
    Fatal(log, ExitCode::kGridValues, "FATAL: the state grid ", file, " holds no finite number (", v, ") ", where);
  // Within the bound, the only ground for refusal left is a negative store. A negative store
  // beyond the bound gets the message on magnitude below instead.
  if (std::fabs(v) <= ComponentGrids::kLargestStateValue)
    Fatal(log, ExitCode::kGridValues, "FATAL: the state grid ", file, " holds ", v, " ", where,
          ": the store it holds cannot be negative");
  Fatal(log, ExitCode::kGridValues, "FATAL: the state grid ", file, " holds ", v, " ", where,
        ": a state value must be at most ", ComponentGrids::kLargestStateValue, " in magnitude");
}

// Every cell of the zone grid's domain, in row, column and layer order (layers 0..last;
// a grid has last -1 and is read as its layer -1).
template <typename ValueAt>
void RefuseUnusableCells(DiagnosticLog& log, const GridMatrix& zone, const GridGeometry& geo, const std::string& file,
                         int last_layer, bool store, ValueAt value_at) {
  // A grid passes -1 as last layer, so the layer loop runs once with k = -1, the value that also
  // keeps the layer out of the message. A stack with last layer 3 is read at 0, 1, 2 and 3.
  const int first_layer = last_layer < 0 ? -1 : 0;
  // Rows and columns count from 1. The zone test sits in the condition of the layer loop, so a
  // cell outside the domain is never read, and the first unusable cell ends the run.
  for (int i = 1; i <= geo.nrows; ++i)
    for (int j = 1; j <= geo.ncols; ++j)
      for (int k = first_layer; zone[i][j] != geo.nodata && k <= last_layer; ++k)
        if (!UsableStateCell(value_at(i, j, k), geo.nodata, store))
          RefuseUnusableStateCell(log, file, value_at(i, j, k), i, j, k);
}
}  // namespace

// The zone grid must be in memory for all four of these checks, since ZoneGrid ends the run
// without it. This one accepts negative values.
void ComponentGrids::RefuseUnusableStateCells(const GridMatrix& grid, const std::string& file) const {
  RefuseUnusableCells(owner_.log(), ZoneGrid(), owner_.Context().geometry, file, -1, false,
                      [&](int i, int j, int) { return grid[i][j]; });
}

// nlayers() is passed as the last index and not as a count, so layer 0 is checked in addition to
// layers 1 to nlayers().
void ComponentGrids::RefuseUnusableStateCells(const GridStack& stack, const std::string& file) const {
  RefuseUnusableCells(owner_.log(), ZoneGrid(), owner_.Context().geometry, file, stack.nlayers(), false,
                      [&](int i, int j, int k) { return stack.at(i, j, k); });
}

// As for a state grid, but a negative value is refused too, unless it is the nodata value.
void ComponentGrids::RefuseUnusableStoreCells(const GridMatrix& grid, const std::string& file) const {
  RefuseUnusableCells(owner_.log(), ZoneGrid(), owner_.Context().geometry, file, -1, true,
                      [&](int i, int j, int) { return grid[i][j]; });
}

void ComponentGrids::RefuseUnusableStoreCells(const GridStack& stack, const std::string& file) const {
  RefuseUnusableCells(owner_.log(), ZoneGrid(), owner_.Context().geometry, file, stack.nlayers(), true,
                      [&](int i, int j, int k) { return stack.at(i, j, k); });
}

std::string FirstZoneCellText(int row, int col) {
  return MessageText("the first such cell of the zone area is in row ", row, ", column ", col);
}

// Counts the nodata cells inside the zone area before it ends the run, so the message gives the
// full extent. An empty used means that every zone cell counts; without a zone grid nothing is
// checked.
void ComponentGrids::RefuseNodataCells(const GridMatrix& grid, const std::function<bool(int, int)>& used) const {
  const GridMatrix* zone = OptionalZoneGrid();
  if (!zone) return;
  const GridGeometry& geo = owner_.Context().geometry;
  // The smallest of the three sizes keeps the loops inside both matrices if their dimensions
  // differ.
  const int rows = std::min({geo.nrows, zone->nrows(), grid.nrows()});
  const int cols = std::min({geo.ncols, zone->ncols(), grid.ncols()});
  long count = 0;
  int first_row = 0, first_col = 0;
  // Through At: a grid held over the zone area's spans holds every zone cell.
  for (int i = 1; i <= rows; ++i) {
    const double* z = (*zone)[i];
    for (int j = 1; j <= cols; ++j) {
      if (!InDomain(z, j, geo.nodata) || (used && !used(i, j))) continue;
      if (grid.At(i, j) != geo.nodata) continue;
      // Only the first hit stores its position while the count goes on: hits at row 2, column 5
      // and row 3, column 1 give a count of 2 and the position 2, 5.
      if (count++ == 0) {
        first_row = i;
        first_col = j;
      }
    }
  }
  if (count == 0) return;
  const int slot = SlotHolding(&grid);
  const GridSlot* s = PoolSlot(slot);
  Fatal(owner_.log(), ExitCode::kGridValues, "FATAL: the grid ", s ? s->variable_name : std::string("?"), " (file ",
        SlotSourceFile(slot), ") holds the nodata value ", geo.nodata, " in ", count, count == 1 ? " cell" : " cells",
        " of the zone area", used ? " where it is used" : "", ", which its fillcode ", s ? s->fillcode : 0,
        " leaves unfilled (fillcode 1 fills them from their neighbours, 2 with one value), so ", owner_.ModuleName(),
        " would read the nodata value as a number;\n", FirstZoneCellText(first_row, first_col));
}
