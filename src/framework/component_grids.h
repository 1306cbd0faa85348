#pragma once
// The grids a component reads from and provides to the grid pool, the order in which
// it writes them, and the zonal statistics it keeps. Every grid is resolved once, at
// construction, so that a step looks nothing up by name; each reading and providing
// verb adds its line to the pool's dataflow record.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/grid.h"
#include "framework/grid_pool.h"
#include "framework/statistics_table.h"
#include "framework/zonal_statistics.h"

class modelobject;

// Where the first refused cell of a grid lies, as the set-up's checks of the zone area
// name it.
std::string FirstZoneCellText(int row, int col);

// A provided grid: the grid and its slot, resolved once at set-up.
struct ProvidedGrid {
  GridMatrix* grid = nullptr;
  int slot = 0;
  GridMatrix& operator*() const { return *grid; }
  GridMatrix* operator->() const { return grid; }
  explicit operator bool() const { return grid != nullptr; }
};
// The pool entry of a provided grid: its variable name, output file and write code.
struct GridOutput {
  std::string variable;
  std::string file;
  int writecode = 0;
};
// How a new grid starts: every cell 0, or 0 (`inside`) on the cells of `domain` and
// nodata where `domain` holds nodata.
enum class GridFill { kZero, kNodataOutside };
// The message when no slot is free ("text" pool size "tail", code 12), the fill rule
// and its domain (none: the zone grid).
struct ProvideRule {
  const char* no_slot_text = "FATAL: no free grid in memory,(max. ";
  const char* no_slot_tail = ")!";
  GridFill fill = GridFill::kZero;
  const GridMatrix* domain = nullptr;
  double inside = 0.0;
  // Filled once registered: a write code that writes at registration (units digit 8)
  // then writes the grid still 0 everywhere.
  bool fill_after_registration = false;
  // Held over the zone area's row spans (GridMatrix): a grid that every pass reaches
  // through them. Every grid filled with nodata outside the zone grid's cells is.
  bool over_spans = false;
};

class ComponentGrids {
 public:
  // The owner's pool, geometry, module name, cell weights, output list and pool
  // operations are used at each call.
  explicit ComponentGrids(modelobject& owner) : owner_(owner) {}
  ComponentGrids(const ComponentGrids&) = delete;
  ComponentGrids& operator=(const ComponentGrids&) = delete;

  // The data of a registered grid; a missing one is GridIndex's FATAL and code 33, one
  // registered without data a FATAL naming it (code 33).
  GridMatrix& RequireGrid(const std::string& name);
  // The data of the first of several grids found in the pool (GridIndexOfAny3/4, with
  // their FATAL and code 33 when none is there). A grid found without data stops the run
  // with a FATAL that names it and the names tried (code 33).
  GridMatrix& RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c);
  GridMatrix& RequireAnyGrid(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
  // The data of a registered grid, or none.
  GridMatrix* OptionalGrid(const std::string& name) const;
  // A new model-sized grid owned by this component, filled by the rule and registered in
  // the lowest free slot; it joins the end of the write list.
  ProvidedGrid Provide(const GridOutput& out, const ProvideRule& rule = {});
  // The same for a grid already made (read from its file): registered as it is.
  ProvidedGrid Provide(const GridOutput& out, std::unique_ptr<GridMatrix> grid, const ProvideRule& rule = {});
  // A stack whose layer-0 grid `total` the component owns from now on: written as a
  // stack (WriteOutputStack) in its place of the write list.
  ProvidedGrid ProvideStack(const GridOutput& out, std::unique_ptr<GridMatrix> total, GridStack& stack,
                            const ProvideRule& rule = {});
  // New grids in consecutive slots, from the lowest free one; the rule's message when
  // that slot and the ones after it are not all free.
  std::vector<ProvidedGrid> ProvideConsecutive(const std::vector<GridOutput>& outs, const ProvideRule& rule = {});
  // The grids WriteProvidedGrids writes, in this order, instead of the order provided.
  // Slot 1 holds the zone grid of the run, slot 2 the elevation model (the set-up reads
  // them there first). A slot not loaded yet is a FATAL naming it (code 33); the
  // Optional forms give none instead (also without a pool).
  static constexpr int kZoneGridSlot = 1;
  static constexpr int kElevationSlot = 2;
  GridMatrix& ZoneGrid() const;
  GridMatrix& ElevationModel() const;
  GridMatrix* OptionalZoneGrid() const;
  GridMatrix* OptionalElevationModel() const;
  // A state grid (or stack) read for a warm start: a cell of the domain (the zone
  // grid's) that holds no finite number, or one beyond kLargestStateValue in magnitude
  // (other than the nodata value), stops the run (code 22), naming the file, the value,
  // the row and the column. The bound is that of the storage-content file's values
  // (StorageSectionReader).
  static constexpr double kLargestStateValue = 1e12;
  void RefuseUnusableStateCells(const GridMatrix& grid, const std::string& file) const;
  void RefuseUnusableStateCells(const GridStack& stack, const std::string& file) const;
  // The same for the state of a store, which cannot hold less than nothing: a negative
  // cell of the domain is refused as well (code 22), naming the file, row and column.
  void RefuseUnusableStoreCells(const GridMatrix& grid, const std::string& file) const;
  void RefuseUnusableStoreCells(const GridStack& stack, const std::string& file) const;
  // A grid the component reads as a number at every cell of the zone area (or at those
  // of them where `used(row, column)` holds): a cell there that holds the nodata value,
  // left so by its fillcode, would enter the model as a number. Such cells stop the run
  // (code 22) with one FATAL naming the grid, its file, its fillcode, the number of such
  // cells and the first one's row and column.
  void RefuseNodataCells(const GridMatrix& grid, const std::function<bool(int, int)>& used = nullptr) const;
  // The number of free slots (Provide and its forms take from them).
  int FreeSlotCount() const;
  // What a slot holds, by its number (an empty slot: no grid and an empty name):
  // the grid, the file it was read from or is written to, and the first slot 1..999
  // holding a given grid (0 for none).
  GridMatrix* GridInSlot(int slot) const;
  const std::string& SlotFileName(int slot) const;
  const std::string& SlotVariableName(int slot) const;
  int SlotHolding(const GridMatrix* grid) const;
  // The grid of the highest slot 1..999 named `variable`, searching every slot (past free
  // ones, unlike GridExists), or none.
  GridMatrix* LastGridNamed(const std::string& variable) const;
  // The stack registered with the grid of a slot, or none.
  GridStack* StackInSlot(int slot) const;
  // The file a slot's grid was read from: the set-up's record of it when it has one
  // (a standard grid registered under its identifier), else the slot's file name.
  const std::string& SlotSourceFile(int slot) const;
  // A grid this component registered answers to `variable` from now on (recorded as provided).
  void RenameProvidedGrid(int slot, const std::string& variable);
  // The lowest free slot, for a grid the component registers itself (RegisterGrid);
  // none: the rule's message with the pool size and code 12. Nothing is taken: the
  // slot stays free until it is registered.
  int FreeSlot(const ProvideRule& rule = {}) const;

  // ---- Definitions: what the set-up reads about its grids before any of them exist
  // (file, identifier, fill, read and write codes, periodic re-reading, statistics),
  // kept in the slot each grid will take: the zone grid in slot 1, the elevation model
  // in slot 2, the standard grids after them, the variable grids in free slots.
  // The definition in a slot, to fill in or to change.
  GridSlot& DefineSlot(int slot);
  // Calls f(slot, definition) for the slots first..last in turn; an f that returns a
  // bool stops the walk with false.
  template <typename F>
  void ForEachDefinition(int first, int last, F&& f);
  // The grid of a defined slot: registered under the definition's identifier (which
  // also becomes its file name), with the write code and layer count 0, owned by this
  // component and written in its place of the write list.
  GridMatrix& ProvideDefinition(int slot, int writecode, std::unique_ptr<GridMatrix> grid);
  // The data of a slot that is defined (or registered without data) arrive: the grid,
  // owned by this component from now on, becomes the slot's data, and the grid is
  // recorded as provided.
  GridMatrix& SupplyDefinition(int slot, std::unique_ptr<GridMatrix> grid);
  // Reads `file` into a grid this component owns, in place (the slot and every reader
  // keep the same grid; ReadGridFile without allocation). False when the grid is not
  // one of its own.
  bool RereadOwnGrid(const GridMatrix* grid, const std::string& file, int fillcode);
  void SetWriteOrder(const std::vector<ProvidedGrid>& order);
  // The output engine's call for every grid of the write list, in its order (a stack
  // through WriteOutputStack).
  void WriteProvidedGrids();
  // The slots of the write list written as grids (not as stacks), in its order.
  std::vector<int> WrittenGridSlots() const;
  // Frees the slots of the provided grids and the grids themselves (from DeleteModule).
  void ReleaseProvidedGrids();
  // Statistics of a component.
  // A zonal statistic of `zones` (zone_count of them; the component's own in the short
  // form) with the component's cell weights, output directory and output list, its
  // header of the module name and `title` written and published in the set's table; the
  // set keeps it. A statistic that cannot be made is thrown as its error code.
  // The same statistic for a component that runs it by itself, published in the first
  // `usable` entries of `table`; `module` names it instead of the component's module name.
  std::unique_ptr<zonalstatistic> NewStatistic(const ZoneTable& zones, int zone_count, const std::string& file,
                                               int statcode, int decimals, const std::string& title,
                                               StatisticsTable& table, int usable, const std::string* module = nullptr);
  // The routed discharge of every subbasin: a sum per zone without cell weights, the
  // third header line of header_values (one per zone); published with the entry after
  // it for the observed runoff. unit_note follows the title on the second header line.
  std::unique_ptr<routstatistic> NewRoutingStatistic(const ZoneTable& zones, int zone_count, const std::string& file,
                                                     int statcode, int decimals, const std::string& title,
                                                     const std::vector<double>& header_values, StatisticsTable& table,
                                                     int usable, const std::string& unit_note = "");
  zonalstatistic& AddStatistic(StatisticsSet& set, const ZoneTable& zones, int zone_count, const std::string& file,
                               int statcode, int decimals, const std::string& title, bool ends_with_set = true,
                               const std::string* module = nullptr);
  zonalstatistic& AddStatistic(StatisticsSet& set, const std::string& file, int statcode, int decimals,
                               const std::string& title, bool ends_with_set = true);

 private:
  // A grid the component owns from now on, registered by the caller (SupplyDefinition);
  // every slot that holds it is released by ReleaseProvidedGrids.
  GridMatrix& KeepGrid(std::unique_ptr<GridMatrix> grid);
  // The holder of the owned grid at this address (to read a file into it), or none.
  std::unique_ptr<GridMatrix>* OwnedGrid(const GridMatrix* grid);

  struct ProvidedGridRecord {
    std::unique_ptr<GridMatrix> owned;
    int slot = 0;  // 0 for a grid kept by KeepGrid, which the caller registers
  };
  struct WrittenGrid {
    int slot = 0;
    bool stack = false;
  };
  ProvidedGrid Register(int slot, const GridOutput& out, std::unique_ptr<GridMatrix> grid, GridStack* stack,
                        int layer_count);
  void Fill(GridMatrix& g, const ProvideRule& rule);
  std::unique_ptr<GridMatrix> NewGrid(const ProvideRule& rule);
  // The pool's slot, or none without a pool.
  const GridSlot* PoolSlot(int slot) const;

  modelobject& owner_;
  std::vector<ProvidedGridRecord> provided_;
  std::vector<WrittenGrid> write_list_;
};

template <typename F>
void ComponentGrids::ForEachDefinition(int first, int last, F&& f) {
  for (int i = first; i <= last; ++i) {
    if constexpr (std::is_same_v<decltype(f(i, DefineSlot(i))), bool>) {
      if (!f(i, DefineSlot(i))) return;
    } else {
      f(i, DefineSlot(i));
    }
  }
}
