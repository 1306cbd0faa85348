/*
 * Fills, drains and evaporates the interception store of one layer and hands the remaining water
 * to the next. The caller goes through the layers from the top down with one InterceptionColumn,
 * whose water is the output of the layer before and whose storage and evaporation are running
 * sums.
 */
#include "soil/interception_kernels.h"

#include <algorithm>

double InterceptionCapacity(double intercep_cap, double leaf_area_index, double depth_per_lai) {
  return intercep_cap >= 0 ? intercep_cap * leaf_area_index : leaf_area_index * depth_per_lai;
}

InterceptionLayerResult InterceptionLayerStep(int method, const InterceptionLayer& layer, InterceptionLayerState& state,
                                              InterceptionColumn& column, bool reduce_column_transpiration) {
  InterceptionLayerResult r;
  const double P = column.water;
  if (!layer.has_landuse) {
    r.throughfall = P + state.storage;
    state.storage = 0;
  } else {
    r.throughfall = (1.0 - layer.cover) * P;
    // P 5, cover 0.8, capacity 3 and an empty store: 1 falls through, 4 are caught, 1 of them
    // spills over, so the throughfall is 2 and the storage 3.
    state.storage += layer.cover * P;
    if (state.storage > layer.capacity) {
      r.throughfall += state.storage - layer.capacity;
      state.storage = layer.capacity;
    }
    double taken = 0;  // from the potential transpiration
    if (method == static_cast<int>(InterceptionMethod::kByTranspiration)) {
      r.evaporation = std::min(state.storage, state.pot_transpiration);
      taken = r.evaporation;
    } else if (method == static_cast<int>(InterceptionMethod::kByInterceptionEvaporation)) {
      r.evaporation = std::min(state.storage, layer.pot_interception_evap);
      // Evaporation may exceed the potential transpiration here, so only what the potential can
      // give is taken and a potential of 0 or more does not turn negative.
      taken = std::min(state.pot_transpiration, r.evaporation);
    }
    state.pot_transpiration -= taken;
    if (reduce_column_transpiration) column.pot_transpiration -= taken;
    state.storage -= r.evaporation;
  }
  column.evaporation += r.evaporation;
  column.throughfall = r.throughfall;
  column.storage += state.storage;
  column.water = r.throughfall;
  return r;
}
