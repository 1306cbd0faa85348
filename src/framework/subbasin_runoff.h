#pragma once
// Per-subbasin runoff of the current step in mm: one array per substance (index 0 the
// water), entries 0..number of subbasins. Owned and filled by the soil model; the snow
// model stores the runoff of its glacier subbasins into it before the soil model fills
// the others; the routing reads it.
#include <vector>

using SubbasinRunoff = std::vector<std::vector<double>>;
