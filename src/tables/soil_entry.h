#pragma once
// One soil type of [soil_table]: a one-line entry (code, name and four values) or a
// layered profile of the "MultipleHorizons" block, with per-layer van Genuchten
// parameters, depth-reduced conductivity and retention tables.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class DiagnosticLog;
class KeyValueBlock;

// The suctions of the retention and conductivity tables, elements 1..30 (element 0
// unused), in the unit of 1/alpha.
extern const std::array<double, 31> kRetentionSuctions;

// Relative saturation of van Genuchten at suction s.
double RelativeSaturation(double alpha, double n, double m, double s);
// Relative conductivity of Mualem at relative saturation se.
double RelativeConductivity(double se, double m, double tau);

struct SoilTypeEntry {
  static constexpr int kTableSize = 30;
  // The most layers a profile may have (the sum over its horizons).
  static constexpr long long kMaxSoilLayers = 1000;

  SoilTypeEntry() = default;
  explicit SoilTypeEntry(int code) : code(code) {}

  void ReadOneLine(DiagnosticLog& log, const std::string& line, int variant);
  void ReadBlock(DiagnosticLog& log, const std::string& text);
  // The four tables of layer j (0..L).
  void BuildRetentionTables(int layer);

  // Capacity difference in the unit the soil models use.
  double GetCapacityDifference() const { return capacity_difference; }

  std::string name;
  std::int32_t code = 0;  // entry 0: the number of entries
  double FCap = 25;
  double mSB = 35;
  double capacity_difference = 0;  // (mSB - FCap) * 0.01
  double ksat_topmodel = 0.00001;
  double suction = 300;
  std::int32_t table_size1 = 30;
  std::int32_t table_size2 = 30;
  std::int32_t layer_count = 0;         // L; 0 for a one-line entry
  std::int32_t horizon_count = 0;       // H
  std::vector<int> layers_per_horizon;  // [0..H], element 0 = L
  // Per layer 0..L, 31 elements each.
  std::vector<std::array<double, 31>> water_content;
  std::vector<std::array<double, 31>> conductivity;
  std::vector<std::array<double, 31>> water_content2;
  std::vector<std::array<double, 31>> suctions;
  // Per layer 0..L; element 0 repeats layer 1.
  std::vector<double> ksat;
  std::vector<double> thickness;  // m
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> Par_n;
  std::vector<double> Par_m;
  std::vector<double> alpha;
  std::vector<double> Par_tau;
  std::vector<double> k_recession;
  double maxratio = 1000;
  double EvapMaxDepth = 0;
  double PMacroThresh = 1000.0 / 3600000.0;  // read in mm/h, stored in m/s (read / 3 600 000)
  double MacroCapacity = 0;                  // stored as PMacroThresh
  double MacroDepth = 1;
  double CapacityRedu = 1;
  // sand, silt, clay, stones1..4
  std::array<double, 7> GrainSizeDist{{0.3333, 0.3333, 0.3334, 0, 0, 0, 0}};
  std::array<double, 11> SU_PAR{};  // SU_PAR00..SU_PAR10
  std::vector<double> DryHeatCapacity;
  std::vector<double> DryDensity;
  std::vector<double> DryThermalConduct;
  double KMinFrozenSoil = -1;
  double LogKMinFrozenSoil = -20;

 private:
  void ReadBlockKeys(DiagnosticLog& log, const KeyValueBlock& block);
  void ReadHorizonValues(const KeyValueBlock& block, const char* key, std::vector<double>& list, bool required,
                         double fallback);
  void ReadGrainSizeDistribution(DiagnosticLog& log, const KeyValueBlock& block);
  void ReduceConductivityWithDepth();
};
