#pragma once
// Bounds of the numbers that the routing reads, converts and sums: far beyond any river,
// lake or basin, and far enough from the limits of a double that no conversion between
// mm and m3/s, no sub-step sum and no balance overflows. Values beyond them are refused
// where they are read.
constexpr double kMaxDischarge = 1e12;  // m3/s: inflows, abstractions, rule-table rates
constexpr double kMaxVolume = 1e15;     // m3: reservoir volumes and rule-table keys
constexpr double kMaxArea = 1e9;        // km2
constexpr double kMinArea = 1e-6;       // km2, of an area that is not 0
constexpr double kMinAreaFactor = 1e-6, kMaxAreaFactor = 1e6;
// The sub-steps of one reservoir step (time step / dTmin) are bounded by
// kMaxReleaseSubsteps (reservoir_kernels.h).
