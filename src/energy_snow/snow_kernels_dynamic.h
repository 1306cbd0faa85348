#pragma once
// The arithmetic of the dynamic glacier: the firn column of a cell, the glacier records
// with their elevation bands, the volume-area relation and the spreading of a change of
// area over the cells of a band. No pool, no log, no files. A band refers to its cells
// through pointers into the grids of glacierized fractions and glacier codes, which the
// caller owns.
#include <cstddef>
#include <vector>

// Melts q mm from the firn layers of a cell, youngest (layer 1) first; a layer holding
// nodata counts as empty. layers[0] becomes the total of layers 1..L. Returns the melt
// that found no firn (it melts ice).
double MeltFirnColumn(double* layers, int L, double q, double nodata);

// The firn column after a year: every layer one older (the oldest is lost), the year's
// snow the youngest layer; layers[0] the total.
void ShiftFirnColumn(double* layers, int L, double snow);

struct ElevationBand {
  double lower = 0, upper = 0, width = 0;
  std::vector<double*> fraction;  // the cells' glacierized fractions
  std::vector<double*> code;      // their glacier codes
  std::vector<int> fixed;         // 1: cannot change in the current direction
  int CellCount() const { return static_cast<int>(fraction.size()); }
  void Clear() {
    fraction.clear();
    code.clear();
    fixed.clear();
  }
};

struct GlacierRecord {
  int code = 0;
  double cellsize = 100;  // m
  long cells = 0;
  double area = 0;    // km2
  double volume = 0;  // 10^6 m3
  double previous_area = 0;
  double previous_volume = 0;
  double va_coefficient = 28.5;
  double va_exponent = 1.36;
  double min_elevation = 10000;
  double max_elevation = -10000;
  int band_count = 1;
  double cells_to_add = 0;  // negative: cells to remove
  double remainder = 0;
  long changeable = 0;
  int band0_extra_weight = 0;
  std::vector<ElevationBand> bands;  // lowest first

  // Forgets the counted cells, the area and the elevation range.
  void ResetCount() {
    cells = 0;
    area = 0;
    min_elevation = 10000;
    max_elevation = -10000;
  }
  // band_count bands of equal width over the elevation range, empty.
  void BuildElevationBands();
  void ClearBands();
  // Adds the cell to the first band that takes its elevation; false when none does.
  bool AddCellToBand(double* fraction, double* code, double elevation);
  // Cells that can change towards n (n > 0: fraction below 1; n < 0: above 0), per band;
  // sets the fixed flags. Returns their count.
  long CountChangeable(double n, std::vector<long>* per_band = nullptr);
  // n / W, W the band-weighted count of changeable cells (band i weighs N - i, band 0
  // more by the extra weight); 0 when W is 0.
  double FractionPerIteration(double n, double* weight_sum = nullptr);
  // One sweep over the bands: band i is given the share N - i times, band 0 as often
  // more per unit of its extra weight. Returns the change not placed; *failures counts
  // the band sweeps that left more than 1e-5 after their fifth pass.
  double SpreadOverBands(double share, int* failures = nullptr);
};

// Glacier volume (10^6 m3) from the area (km2) and back; the area at least 0.01 km2 and
// the volume at least 0.0543 10^6 m3.
constexpr double kMinGlacierArea = 0.01;
constexpr double kMinGlacierVolume = 0.0543;
double GlacierVolume(double area, double coefficient, double exponent);
double GlacierArea(double volume, double coefficient, double exponent);

// Spreads the change x per cell over the free cells of a band (at most 5 passes): a cell
// driven below 0 leaves the glacier (fraction 0, code -9999), one driven above 1 is full.
// Returns the change that could not be placed; sets *failed when more than 1e-5 is left
// after the fifth pass.
double SpreadChange(ElevationBand& band, double x, bool* failed = nullptr);
