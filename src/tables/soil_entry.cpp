/*
 * Builds a soil type either from a single line of six items or from a block with horizons. For a
 * block, the layer counts come first, the horizon values are then spread over the layers, and from
 * these the retention and conductivity tables are computed with the van Genuchten and Mualem
 * formulas. Helpers report bad input by throwing BlockFailure, which ReadBlock turns into the
 * fatal message for the entry. The reduction of conductivity with depth follows once the block has
 * been read without failure.
 */
#include "tables/soil_entry.h"

#include <cmath>
#include <new>
#include <sstream>

#include "framework/fatal.h"
#include "framework/key_value_block.h"
#include "tables/table_section.h"

// The first two suctions are both 0: table slot 0 is filled directly with the saturated values,
// while slot 1 is computed from the curve at zero suction.
const std::array<double, 31> kRetentionSuctions{{0,    0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                                 0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                                                 3.45, 6.9, 20,     35,    50,    75,    100,   125,  150}};

// At s = 0 and a positive n the result is 1, saturation. With alpha * s = 1 it is 0.5 to the power
// m, about 0.707 for m = 0.5.
double RelativeSaturation(double alpha, double n, double m, double s) {
  return std::pow(1.0 / (1.0 + std::pow(alpha * s, n)), m);
}

double RelativeConductivity(double se, double m, double tau) {
  const double inner = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
  return std::pow(se, tau) * inner * inner;
}

namespace {
constexpr std::size_t kMaxName = 199;
// Converts one value of the block; failures end the entry with the general message.
double ReadScalar(const KeyValueBlock& block, const char* key, double fallback, bool* found = nullptr) {
  return BlockReader(block).NumberOr(key, fallback, found);
}
}  // namespace

void SoilTypeEntry::ReadOneLine(DiagnosticLog& log, const std::string& line, int /*variant*/) {
  std::istringstream in(line);
  std::string items[6];
  int count = 0;
  while (count < 6 && in >> items[count]) ++count;
  // Values go into locals first, so the entry is changed only after the whole line has been
  // accepted. Starting from the present code gives the failure message a number even when the line
  // holds no items.
  int read_code = code;
  double values[4] = {0, 0, 0, 0};
  bool ok = count == 6 && ItemAsInteger(items[0], read_code);
  for (int i = 0; ok && i < 4; ++i) ok = ItemAsNumber(items[i + 2], values[i]);
  if (!ok) {
    // With fewer than six items the test above stopped before reading the code, so it is read here
    // for the message.
    if (count > 0) ItemAsInteger(items[0], read_code);
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: Soil table code ", read_code, ": some values could not be read\n",
          line + "\n");
  }
  if (items[1].size() > kMaxName)
    Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, [soil_table]: the name \"",
          items[1].substr(0, 60), "...\" is longer than 199 characters");
  code = read_code;
  name = items[1];
  FCap = values[0];
  mSB = values[1];
  ksat_topmodel = values[2];
  suction = values[3];
  capacity_difference = (mSB - FCap) * 0.01;
}

void SoilTypeEntry::ReadBlock(DiagnosticLog& log, const std::string& text) {
  if (text.find("MultipleHorizons") == std::string::npos)
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: soil table definition method unknown ", text);
  // Built outside the try block so that the handlers can still quote the block's text.
  KeyValueBlock block(text);
  try {
    std::string first, second;
    if (!FirstTwoWords(text, first, second) || !ItemAsInteger(first, code)) throw BlockFailure{};
    if (second.size() > kMaxName)
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, [soil_table]: the name \"",
            second.substr(0, 60), "...\" is longer than 199 characters");
    name = second;
    if (!block.HasBrace()) throw BlockFailure{};
    ReadBlockKeys(log, block);
  } catch (const BlockFailure&) {
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: Soil table code ", code, ": some values could not be read\n",
          block.BlockText());
  } catch (const std::bad_alloc&) {
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: Soil table code ", code, ": some values could not be read\n",
          block.BlockText());
  }
  // Runs once, after ksat is filled, because it multiplies the values in place; a second call
  // would reduce them again. The conductivity tables are relative and do not depend on it.
  if (horizon_count > 0) ReduceConductivityWithDepth();
}

void SoilTypeEntry::ReadBlockKeys(DiagnosticLog& log, const KeyValueBlock& block) {
  // Horizons and their layer counts.
  std::string v;
  // This key must be read before the others: the horizon and layer counts found here size the
  // later lists and map horizon values to layers. "3, 5" gives two horizons, 8 layers and
  // layers_per_horizon = {8, 3, 5}.
  if (!BlockReader(block).Find("layers", v, true)) throw BlockFailure{};
  std::vector<std::string> items = ListItems(v);
  if (items.empty()) throw BlockFailure{};
  horizon_count = static_cast<int>(items.size());
  layers_per_horizon.assign(items.size() + 1, 0);
  // The wider type keeps the sum from overflowing before the limit is tested, even if a single
  // count is close to the largest int.
  long long total = 0;
  for (std::size_t h = 1; h <= items.size(); ++h) {
    int n = 0;
    if (!ItemAsInteger(items[h - 1], n) || n < 1) throw BlockFailure{};
    layers_per_horizon[h] = n;
    total += n;
    // Every layer costs about 1 KB of tables here and a grid per layer in the soil
    // model: a limit far above any real profile keeps a two-line entry from taking
    // gigabytes and minutes.
    if (total > kMaxSoilLayers) throw BlockFailure{};
  }
  layer_count = static_cast<int>(total);
  layers_per_horizon[0] = layer_count;

  ReadHorizonValues(block, "ksat", ksat, true, 0);
  ReadHorizonValues(block, "theta_sat", theta_sat, true, 0);
  ReadHorizonValues(block, "theta_res", theta_res, true, 0);
  ReadHorizonValues(block, "alpha", alpha, true, 0);
  ReadHorizonValues(block, "Par_n", Par_n, true, 0);
  ReadHorizonValues(block, "thickness", thickness, true, 0);
  // The default is the thickness of the top layer, so thickness has to be read first.
  EvapMaxDepth = ReadScalar(block, "EvapMaxDepth", thickness[1]);

  ReadGrainSizeDistribution(log, block);
  for (std::size_t i = 0; i < SU_PAR.size(); ++i) {
    // The key has two digits: 7 gives "SU_PAR07" and 12 gives "SU_PAR12".
    const std::string key = (i < 10 ? "SU_PAR0" : "SU_PAR") + std::to_string(i);
    SU_PAR[i] = ReadScalar(block, key.c_str(), 0);
  }
  ReadHorizonValues(block, "Par_tau", Par_tau, false, 0.5);
  ReadHorizonValues(block, "k_recession", k_recession, false, 1);
  PMacroThresh = ReadScalar(block, "PMacroThresh", 1000);
  MacroCapacity = ReadScalar(block, "MacroCapacity", 0);
  CapacityRedu = ReadScalar(block, "CapacityRedu", 1);
  MacroDepth = ReadScalar(block, "MacroDepth", 1);
  ReadHorizonValues(block, "DryHeatCapacity", DryHeatCapacity, false, -1);
  ReadHorizonValues(block, "DryDensity", DryDensity, false, -1);
  ReadHorizonValues(block, "DryThermalConduct", DryThermalConduct, false, -1);
  bool given = false;
  KMinFrozenSoil = ReadScalar(block, "KMinFrozenSoil", -1, &given);
  // The flag separates an absent key (-20) from a given value of 0 or less, which has no logarithm
  // and gets -27.631, about the logarithm of 1e-12.
  LogKMinFrozenSoil = !given ? -20 : (KMinFrozenSoil > 0 ? std::log(KMinFrozenSoil) : -27.631);
  // The division comes after the defaults are applied, so it covers them too: a threshold of 1000
  // becomes about 0.000278.
  PMacroThresh /= 3600000.0;
  MacroCapacity /= 3600000.0;
  maxratio = ReadScalar(block, "maxratio", 1000);
  FCap = ReadScalar(block, "FCap", 25);
  mSB = ReadScalar(block, "mSB", 35);
  ksat_topmodel = ReadScalar(block, "ksat_topmodel", 0.00001);
  suction = ReadScalar(block, "suction", 300);
  capacity_difference = (mSB - FCap) * 0.01;
  if (block.Has("Par_m")) {
    ReadHorizonValues(block, "Par_m", Par_m, true, 0);
  } else {
    // Without the key, m follows from n as 1 - 1/n, so n = 2 gives 0.5 and n = 1.25 gives 0.2. A
    // zero n is caught to avoid dividing by it. This must be done before the tables are built, as
    // they use Par_m.
    Par_m.assign(Par_n.size(), 0.0);
    for (std::size_t j = 0; j < Par_n.size(); ++j) Par_m[j] = Par_n[j] == 0 ? 0.0 : 1.0 - 1.0 / Par_n[j];
  }

  table_size1 = kTableSize;
  table_size2 = kTableSize;
  // One more than the number of layers, since slot 0 repeats the parameters of layer 1 and gets
  // tables as well.
  const std::size_t layers = static_cast<std::size_t>(layer_count) + 1;
  water_content.assign(layers, {});
  conductivity.assign(layers, {});
  water_content2.assign(layers, {});
  suctions.assign(layers, {});
  for (int j = 0; j <= layer_count; ++j) BuildRetentionTables(j);
  // Parameters outside the range of the retention curve (a negative alpha, say)
  // would leave undefined values in the tables.
  for (std::size_t j = 0; j < layers; ++j)
    for (int i = 0; i <= kTableSize; ++i)
      if (!std::isfinite(water_content[j][static_cast<std::size_t>(i)]) ||
          !std::isfinite(conductivity[j][static_cast<std::size_t>(i)]))
        throw BlockFailure{};
}

// A per-horizon key, taken at its last occurrence: one value per horizon, the last
// value serving the horizons after it; every layer gets its horizon's value.
void SoilTypeEntry::ReadHorizonValues(const KeyValueBlock& block, const char* key, std::vector<double>& list,
                                      bool required, double fallback) {
  std::string value;
  const bool found = BlockReader(block).Find(key, value, true);
  // Fills the layers with the fallback before the lookup, so an optional key that is absent needs
  // no further work. A key that is present but has an empty list fails even if it is optional.
  list.assign(static_cast<std::size_t>(layer_count) + 1, fallback);
  if (!found) {
    if (required) throw BlockFailure{};
    return;
  }
  std::vector<std::string> values = ListItems(value);
  if (values.empty()) throw BlockFailure{};
  // Declared outside the loop so that the last value read carries on to later horizons. With
  // horizons of 2, 1 and 2 layers, "5, 7" gives 5, 5, 7, 7, 7 for layers 1 to 5. Values beyond the
  // number of horizons are not looked at.
  double x = 0;
  std::size_t layer = 1;
  for (int h = 1; h <= horizon_count; ++h) {
    if (static_cast<std::size_t>(h) <= values.size() && !ItemAsNumber(values[static_cast<std::size_t>(h - 1)], x))
      throw BlockFailure{};
    for (int j = 0; j < layers_per_horizon[static_cast<std::size_t>(h)]; ++j) list[layer++] = x;
  }
  list[0] = list[1];
}

// Sand, silt, clay and four stone fractions: sand above 0, none below 0, summing to 1.
void SoilTypeEntry::ReadGrainSizeDistribution(DiagnosticLog& log, const KeyValueBlock& block) {
  std::string v;
  // The key is optional and its absence leaves the fractions as they were. Too few items fail the
  // block, while extra ones are ignored and do not enter the sum.
  if (BlockReader(block).Find("GrainSizeDist", v)) {
    std::vector<std::string> fractions = ListItems(v);
    if (fractions.size() < GrainSizeDist.size()) throw BlockFailure{};
    double sum = 0;
    for (std::size_t i = 0; i < GrainSizeDist.size(); ++i) {
      if (!ItemAsNumber(fractions[i], GrainSizeDist[i])) throw BlockFailure{};
      sum += GrainSizeDist[i];
    }
    // Logs the specific reason, then throws, so the general message from ReadBlock follows it in
    // the log.
    auto grain_failure = [&](const char* text) {
      LogEntry(log, text, code, "\n", block.BlockText());
      throw BlockFailure{};
    };
    // Written as a negated comparison so that a value that is not a number fails too.
    if (!(GrainSizeDist[0] > 0))
      grain_failure("FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: ");
    for (std::size_t i = 1; i < GrainSizeDist.size(); ++i)
      if (GrainSizeDist[i] < 0)
        grain_failure(
            "FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: ");
    // The tolerance allows for rounded input: three thirds written as 0.33333 pass with a sum of
    // 0.99999, but as 0.333 they fail with 0.999.
    if (std::fabs(sum - 1.0) > 0.0001)
      grain_failure(
          "FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil "
          "type: ");
  }
}

void SoilTypeEntry::BuildRetentionTables(int layer) {
  const std::size_t j = static_cast<std::size_t>(layer);
  const double ts = theta_sat[j], tr = theta_res[j];
  auto& wc = water_content[j];
  auto& k = conductivity[j];
  suctions[j] = kRetentionSuctions;
  // The curve fills just the inner slots; the first and last are set below to the limits of the
  // water content, with a conductivity of 0 at both ends.
  for (std::size_t i = 1; i < static_cast<std::size_t>(kTableSize); ++i) {
    const double se = RelativeSaturation(alpha[j], Par_n[j], Par_m[j], kRetentionSuctions[i]);
    // Scales between the residual and the saturated content: 0.05 and 0.45 with se = 0.5 give
    // 0.25.
    wc[i] = tr + (ts - tr) * se;
    k[i] = RelativeConductivity(se, Par_m[j], Par_tau[j]);
  }
  wc[0] = ts;
  wc[static_cast<std::size_t>(kTableSize)] = tr;
  k[0] = 0;
  k[static_cast<std::size_t>(kTableSize)] = 0;
  water_content2[j] = wc;
}

void SoilTypeEntry::ReduceConductivityWithDepth() {
  // Depths in m; u below the top of the horizon, z below the soil surface, both to the
  // middle of the layer. Below 2 m the conductivity is left as read.
  std::size_t j = 1;
  double z_top = 0;
  for (int h = 1; h <= horizon_count; ++h) {
    // u starts again at 0 in each horizon while z and j run on through the profile. With a
    // recession of 0.5 and layers of 0.1 m, the first two layers of a horizon are multiplied by
    // about 0.966 (u = 0.05) and 0.901 (u = 0.15). The default recession of 1 changes nothing.
    double u_top = 0;
    for (int l = 0; l < layers_per_horizon[static_cast<std::size_t>(h)]; ++l, ++j) {
      const double u = u_top + thickness[j] / 2;
      const double z = z_top + thickness[j] / 2;
      // Leaves both loops at the first layer whose middle is deeper than 2 m, so the layers after
      // it are not visited either.
      if (z > 2) return;
      ksat[j] *= std::pow(k_recession[j], u);
      u_top += thickness[j];
      z_top += thickness[j];
    }
  }
}
