#pragma once
// The arithmetic of the layered interception store of one cell: capacity, filling,
// throughfall and interception evaporation, and the potential transpiration that is
// left. Plain numbers in and out: no pool, no log, no files, no throws. Water amounts
// are mm per time step, storages mm.

// How interception evaporation is limited.
enum class InterceptionMethod : int {
  kByTranspiration = 1,            // by the potential transpiration of the layer
  kByInterceptionEvaporation = 2,  // by the potential interception evaporation
};

// Storage capacity of a layer: the land use's capacity per unit of leaf area index
// when the table gives one (0 or more), else the section's depth per unit of LAI.
double InterceptionCapacity(double intercep_cap, double leaf_area_index, double depth_per_lai);

// One layer of a cell in this step.
struct InterceptionLayer {
  bool has_landuse = true;
  double capacity = 0;
  double cover = 0;                  // vegetation coverage degree 0..1
  double pot_interception_evap = 0;  // method 2
};

// What a layer keeps: its storage, and its potential transpiration, which the
// evaporation from the leaves reduces.
struct InterceptionLayerState {
  double storage = 0;
  double pot_transpiration = 0;
};

// The totals of the cell (layer 0), built up from the top layer down.
struct InterceptionColumn {
  double water = 0;  // what reaches the next layer; at the start the input of the cell
  double storage = 0;
  double evaporation = 0;
  double throughfall = 0;
  double pot_transpiration = 0;  // of layer 0
};

struct InterceptionLayerResult {
  double throughfall = 0;
  double evaporation = 0;
};

// Fills the layer from column.water, lets it evaporate by the method (any other method
// than 1 and 2: no evaporation), passes the rest down and adds the layer to the column.
// A layer without land use holds nothing and passes all water on, its former storage
// too. reduce_column_transpiration: take the evaporation also from the column's
// potential transpiration (several layers).
InterceptionLayerResult InterceptionLayerStep(int method, const InterceptionLayer& layer, InterceptionLayerState& state,
                                              InterceptionColumn& column, bool reduce_column_transpiration);
