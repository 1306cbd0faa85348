#pragma once
// Which component reads which grid of the pool and which one provides it: every
// RequireGrid, RequireAnyGrid, OptionalGrid, Provide, ProvideStack, ProvideConsecutive,
// ProvideDefinition and SupplyDefinition call of a component adds its line once, in the
// order of the first call. A grid registered past these verbs (RegisterGrid, GridIndex,
// GridExists) leaves no line, nor does a grid reached by its slot (the zone grid and
// the elevation model through ZoneGrid and ElevationModel). What the application hands
// from one component to another (a grid by a setter, the soil model's subbasin arrays,
// a value) adds its lines where the application wires them. The run writes none of it;
// the code map's table of grids and the test that keeps that table true read it
// through the application.
#include <string>
#include <vector>

enum class GridUse {
  kRequired,        // RequireGrid or RequireAnyGrid: the component cannot run without it
  kOptional,        // OptionalGrid, and the grid was there
  kOptionalAbsent,  // OptionalGrid, and no grid of that name was registered
  kProvided,        // Provide, ProvideStack, ProvideConsecutive, ProvideDefinition or SupplyDefinition
  kHandedIn,        // handed to the component by the application, not looked up
  kHandedOut,       // handed by the component to others through the application, outside the pool
};

struct DataflowEntry {
  std::string component;  // the component's module name
  std::string grid;       // the variable name in the pool (or what is handed over outside it)
  GridUse use = GridUse::kRequired;
};

class DataflowRecord {
 public:
  // Adds the line unless it is there already (a component may ask again each step).
  void Add(const std::string& component, const std::string& grid, GridUse use) {
#pragma omp critical(quilm_dataflow_record)
    {
      bool known = false;
      for (const DataflowEntry& e : entries_)
        if (e.use == use && e.grid == grid && e.component == component) known = true;
      if (!known) entries_.push_back(DataflowEntry{component, grid, use});
    }
  }
  // A grid of the pool the application hands to `to`; the grid's provider has its own line.
  void AddHandedGrid(const std::string& to, const std::string& grid) { Add(to, grid, GridUse::kHandedIn); }
  // Data outside the pool (`what` names them) the application hands from one component to another.
  void AddHandedData(const std::string& from, const std::string& to, const std::string& what) {
    Add(from, what, GridUse::kHandedOut);
    Add(to, what, GridUse::kHandedIn);
  }
  const std::vector<DataflowEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  // "in", "in, optional", "in, optional, absent", "out", "in, handed over" or "out, handed over".
  static const char* UseName(GridUse use) {
    switch (use) {
      case GridUse::kRequired:
        return "in";
      case GridUse::kOptional:
        return "in, optional";
      case GridUse::kOptionalAbsent:
        return "in, optional, absent";
      case GridUse::kProvided:
        return "out";
      case GridUse::kHandedIn:
        return "in, handed over";
      case GridUse::kHandedOut:
        return "out, handed over";
    }
    return "";
  }
  // One line per entry, "component<TAB>grid<TAB>use", in the order recorded.
  std::string Table() const {
    std::string out;
    for (const DataflowEntry& e : entries_) out += e.component + '\t' + e.grid + '\t' + UseName(e.use) + '\n';
    return out;
  }

 private:
  std::vector<DataflowEntry> entries_;
};
