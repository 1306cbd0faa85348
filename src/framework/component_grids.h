#pragma once
// The grids a component reads from and provides to the grid pool, the order in which
// it writes them, and the zonal statistics it keeps. Every grid is resolved once, at
// construction, so that a step looks nothing up by name; each reading and providing
// verb adds its line to the pool's dataflow record.
#include <memory>
#include <string>
#include <vector>

#include "framework/grid.h"
#include "framework/statistics_table.h"
#include "framework/zonal_statistics.h"

class modelobject;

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
  // A grid this component registered answers to `variable` from now on (recorded as provided).
  void RenameProvidedGrid(int slot, const std::string& variable);
  void SetWriteOrder(const std::vector<ProvidedGrid>& order);
  // The output engine's call for every grid of the write list, in its order (a stack
  // through WriteOutputStack).
  void WriteProvidedGrids();
  // The slots of the write list written as grids (not as stacks), in its order.
  std::vector<int> WrittenGridSlots() const;
  // Frees the slots of the provided grids and the grids themselves (from DeleteModule).
  void ReleaseProvidedGrids();
  // A grid the component owns from now on, registered by ProvideGridIn or by the
  // caller; every slot that holds it is released by ReleaseProvidedGrids.
  GridMatrix& KeepGrid(std::unique_ptr<GridMatrix> grid);
  // Registers an owned grid in the given slot (from TakeFreeSlot) under `variable`.
  // layer_count is the slot's layer count (1 for a model grid; the set-up's own grids
  // have 0).
  GridMatrix& ProvideGridIn(int slot, const std::string& variable, const std::string& file_name, int writecode,
                            std::unique_ptr<GridMatrix> grid, int layer_count = 1);
  // The holder of the owned grid at this address (to read a file into it), or none.
  std::unique_ptr<GridMatrix>* OwnedGrid(const GridMatrix* grid);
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
  // it for the observed runoff.
  std::unique_ptr<routstatistic> NewRoutingStatistic(const ZoneTable& zones, int zone_count, const std::string& file,
                                                     int statcode, int decimals, const std::string& title,
                                                     const std::vector<double>& header_values, StatisticsTable& table,
                                                     int usable);
  zonalstatistic& AddStatistic(StatisticsSet& set, const ZoneTable& zones, int zone_count, const std::string& file,
                               int statcode, int decimals, const std::string& title, bool ends_with_set = true,
                               const std::string* module = nullptr);
  zonalstatistic& AddStatistic(StatisticsSet& set, const std::string& file, int statcode, int decimals,
                               const std::string& title, bool ends_with_set = true);

  // Lowest free checked slot 1..999; none: "FATAL: no free grid in memory,(max. 1000)!"
  // and code 12. The second form writes `text`, the pool size and `tail` instead.
  int TakeFreeSlot();
  int TakeFreeSlot(const char* text, const char* tail);

 private:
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

  modelobject& owner_;
  std::vector<ProvidedGridRecord> provided_;
  std::vector<WrittenGrid> write_list_;
};
