#pragma once
// The land-use, soil and multilayer land-use tables of the control file.

struct LanduseTable {};
struct SoilTable {};
struct MultilayerLanduseTable {};
