// The water balance of the full-chain example over the year, read from the files the run
// writes, from 1 February (January warms up) to 31 December; in its short form (the
// sanitizer pass) over July, June warming up.
//
// Zone by zone, at the land surface:
//   precipitation + ice melt = real evapotranspiration + runoff + change of storage,
// storage being snow, interception, the root zone (soil_storage x usable field
// capacity, from the month-end grids), the drainage and interflow stores, less the
// saturation deficit, the direct flow on its way to the subbasin outlets and the
// glacier reservoirs (from the storage-content files, see below). The snow statistic of
// a day holds the cover before the day's snow evaporation (the snow model's order of a
// step): the cover at a day's end is the statistic less the day's snow evaporation.
// Precipitation is what reaches the snow model (rain + snow, after the undercatch
// correction); ice melt comes out of the glacier, a store without bounds; runoff is the
// soil model's per subbasin, the glacier subbasin's being the outflow of its
// reservoirs. The zone of the lake (subbasin 2) counts the lake as one of
// its stores: the rain on its cells less their evaporation, from its balance file.
//
// The basin at its outlet:
//   precipitation + ice melt = real evapotranspiration + outlet discharge + what the
//   transfer takes out of the basin + change of snow, interception, soil, glacier
//   reservoirs, channels and the lake of subbasin 2.
// The states at the two ends come from storage-content files: the run's own at 31
// December and that of a run of January alone at 31 January. The channels hold the water
// on its way through their sub-channels (storage elements between the intake and the
// last filled one) and in their linear stores: each of a channel's S sub-channels
// recedes with k / S over periods of 1 / S hour within a day, and holds 1 / S of
// c / (1 - c) times the outflow of the day's last period (in mm an hour), c = exp(-1 h / k),
// so that the cascade holds the k hours of one store whatever S; the glacier
// reservoirs from their outflows (c / (1 - c) times it, c the recession factor of a
// step); the lake its V[m3] column; the direct flow from the water its cells gave to
// the flow-time zones still to arrive and its linear store (c / (1 - c) times its
// outflow).
//
// The channels are the example's as they stand: a main channel and a flood plain with
// storage constants of their own, a flood-plain share that changes with the level, and
// travel times of up to several steps. Each part of a channel is a linear store that
// gives out what it takes in. What the routing does not give back exactly is the
// translation's: a travel time that grows between steps fills the gap before the new
// water with the smaller of the last stored and the first new value, one that shrinks
// overwrites water not yet routed. What that makes or loses grows with the change of the
// water the channels hold: in this basin, whose channels hold 0.39 mm less at the end of
// the year than at the end of January, it loses 0.08 mm (0.03 % of the outlet discharge;
// less than 0.001 mm over July in the short form, the channels' water changing by
// 0.10 mm). The routing closes within 0.05 % of the outlet discharge plus 1.5 % of the
// channels' change of water (with channels too short to delay a step it closes within
// 0.01 mm); read with one store of k per sub-channel, the main channel's two would seem
// to lose 0.04 mm over July, which fails.
// Tolerance: 0.05 mm at the land surface over the eleven months. The fluxes are printed
// with 5 decimals (335 steps x 5 series x 5e-6 mm < 0.01 mm), the storages of the
// statistics with 3 to 5 and the soil grids with 6 significant digits; the zones close
// within 0.006 mm, so that a loss of 0.3 mm in a store fails. At the outlet the routing's
// allowance comes on top (the basin closes to -0.08 mm, its translation's loss).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "full_chain.h"

using namespace testing_support;
using full_chain::ReadStatistic;
using full_chain::Statistic;

namespace {

// The example's three channels with the storage constants [h] of their main channels and
// flood plains.
struct BalanceChannel {
  int slot;
  double k_main, k_flood;
  std::vector<int> catchment;
};
const BalanceChannel kChannels[] = {{2, 8, 20, {2, 3, 4}}, {3, 5, 15, {3, 4}}, {4, 3, 10, {4}}};
const int kSubIntervals = 4;     // the routing's time sub-intervals in year.ctl
const double kGlacierSteps = 1;  // the constants of the ice, firn and snow reservoirs
const double kCellKm2 = 0.25;

double Store(double steps) {
  const double c = std::exp(-1 / steps);
  return c / (1 - c);
}
// The linear store of one of a channel's S sub-channels in daily steps, per mm a day of the
// outflow of the state. The sub-channels share the channel's constant k: each recedes with
// k / S over n = ceil(24 S) equal periods of 24 / n hours (1 / S hour for a whole S), and
// the outflow of the state is that of the day's last period, in mm a day. A store that
// gives out q mm/h at the end of a period of p hours with factor c = exp(-p S / k) holds
// p c / (1 - c) q: with one sub-channel c / (1 - c) times the outflow of the last hour.
double ChannelStore(double k_hours, double subchannels) {
  const double periods = std::ceil(24 * subchannels), hours = 24 / periods;
  const double c = std::exp(-hours * subchannels / k_hours);
  return hours * c / (1 - c) / 24;
}

// The routing section of a storage-content file, line by line.
std::vector<std::string> RoutingLines(const std::string& file) {
  std::istringstream in(file.substr(0, file.find("[soil_model]")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<double> Numbers(const std::string& text) {
  std::istringstream in(text.substr(0, text.find('(')));
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// The water in each channel (mm over the channel's catchment) at the end of the run that
// wrote the file, by slot.
std::map<int, double> ChannelWater(const std::string& file) {
  std::map<int, double> water;
  const std::vector<std::string> lines = RoutingLines(file);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!Has(lines[i], "(tracer/flow index")) continue;
    const int slot = static_cast<int>(Numbers(lines[i])[1]);
    std::vector<double> elements = {0.0};  // from 1
    for (++i; i < lines.size() && !Has(lines[i], "(wqtab"); ++i)
      for (double x : Numbers(lines[i])) elements.push_back(x);
    const BalanceChannel* channel = nullptr;
    for (const BalanceChannel& c : kChannels)
      if (c.slot == slot) channel = &c;
    EXPECT_NE(channel, nullptr) << "slot " << slot;
    if (!channel) continue;
    // Per sub-channel: its outflows, its last filled element and the flood plain's part
    // of its outflows (written at the end of the qvzuq line).
    struct Sub {
      std::vector<double> outflow, flood;
      int last;
    };
    std::vector<Sub> subs;
    for (; i + 1 < lines.size() && Has(lines[i], "].Qaus["); i += 2) {
      const std::vector<double> state = Numbers(lines[i + 1]);
      subs.push_back(
          {Numbers(lines[i]), std::vector<double>(state.begin() + 2, state.end()), static_cast<int>(state[1])});
      EXPECT_EQ(subs.back().flood.size(), subs.back().outflow.size()) << lines[i + 1];
    }
    --i;
    if (subs.empty()) continue;
    const int G = (static_cast<int>(elements.size()) - 1 - kSubIntervals) / static_cast<int>(subs.size());
    const double S = static_cast<double>(subs.size());
    double sum = 0;
    for (std::size_t j = 0; j < subs.size(); ++j) {
      const int base = static_cast<int>(j) * G;
      for (int p = base + kSubIntervals + 1; p <= subs[j].last; ++p) sum += elements[static_cast<std::size_t>(p)];
      for (std::size_t x = 0; x < subs[j].outflow.size() && x < subs[j].flood.size(); ++x)
        sum += ChannelStore(channel->k_main, S) * (subs[j].outflow[x] - subs[j].flood[x]) +
               ChannelStore(channel->k_flood, S) * subs[j].flood[x];
    }
    water[slot] = sum / kSubIntervals;
  }
  return water;
}

// The water of the glacier reservoirs of subbasin `code` (mm over its glacier).
double GlacierWater(const std::string& file, int code) {
  std::istringstream in(file.substr(file.find("[snow_model]")));
  double sum = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    int c = 0;
    double q = 0;
    if (f >> c >> q && c == code && Has(line, "_slr value")) sum += Store(kGlacierSteps) * q;
  }
  return sum;
}

// The direct flow of each subbasin on its way to the outlet at the end of the run that
// wrote the file (mm over the subbasin, by code; `cells` its cells, each of weight 1):
// what its cells gave to the flow-time zones still to arrive, and its linear store
// (c / (1 - c) times its outflow, c = exp(-step / k_ELS_QD), the constant in minutes).
std::map<int, double> DirectFlowInTransit(const std::string& file, const std::map<int, double>& cells) {
  const std::size_t at = file.find("[soil_model]");
  std::istringstream in(file.substr(at, file.find("\n\n", at) - at));
  std::vector<double> k;
  std::map<int, double> water;
  for (std::string line; std::getline(in, line);) {
    if (Has(line, "(k_ELS_QD:")) k = Numbers(line);
    if (!Has(line, "maxzeit)")) continue;
    const std::vector<double> head = Numbers(line);
    const int code = static_cast<int>(head[0]), zones = static_cast<int>(head[1]);
    double& w = water[code];
    for (int j = 1; j <= zones && std::getline(in, line); ++j)
      if (j > 1 && cells.count(code)) w += Numbers(line)[1] / cells.at(code);
    std::getline(in, line);
    EXPECT_TRUE(Has(line, "(QD[")) << line;
    EXPECT_LE(static_cast<std::size_t>(code), k.size());
    if (static_cast<std::size_t>(code) <= k.size())
      w += Store(k[static_cast<std::size_t>(code) - 1] / 1440) * Numbers(line)[0];
  }
  return water;
}

// The value columns of a reservoir or abstraction file, one row per step.
std::vector<std::vector<double>> Table(const std::string& path) {
  std::istringstream in(ReadText(path));
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> v;
    std::istringstream f(line);
    for (double x; f >> x;) v.push_back(x);
    if (v.size() > 4) rows.push_back(std::vector<double>(v.begin() + 4, v.end()));
  }
  return rows;
}

// What the lake gained from above and below from 1 February on (m3): the rain on its cells
// less its evaporation, plus its groundwater exchange. The land statistics count this
// rain and evaporation on the lake cells; the lake's volume holds the difference.
double LakeExchange(const std::vector<std::vector<double>>& lake, std::size_t first) {
  double v = 0;
  for (std::size_t t = first; t < lake.size(); ++t) v += lake[t][18] - lake[t][15] + lake[t][12];
  return v;
}

// The balance's period: a warm-up run of its first month alone (the state at that
// month's end) and a run from the same start to the end of the balance.
struct BalancePeriod {
  std::string warm_time, time;    // [model_time] of the two runs
  std::size_t rows;               // daily rows of the balance run
  std::size_t first;              // the balance's first day (index), after the warm-up month
  const char *before, *after;     // the soil-storage grids at the ends
  double rain, et, runoff, melt;  // each term is at least this (mm)
  double taken, channels;         // as the transfer and the channels' change
  std::size_t reservoir_row;      // a day on which the reservoir gives water out
};
const std::string kYearTime = "[model_time]\n24\n1\n1\n2004\n24\n31\n12\n2004\n";
// The year, January warming up; the short form (the sanitizer pass): June and July, June
// warming up (the glacier melts, the lake fills and the transfer takes water).
const BalancePeriod kYear{"[model_time]\n24\n1\n1\n2004\n24\n31\n1\n2004\n",
                          kYearTime,
                          366,
                          31,
                          "soil_storage_20040131.024",
                          "soil_storage_20041231.024",
                          500,
                          300,
                          100,
                          5,
                          5,
                          0.2,
                          100};
const BalancePeriod kSummer{"[model_time]\n24\n1\n6\n2004\n24\n30\n6\n2004\n",
                            "[model_time]\n24\n1\n6\n2004\n24\n31\n7\n2004\n",
                            61,
                            30,
                            "soil_storage_20040630.024",
                            "soil_storage_20040731.024",
                            40,
                            50,
                            4,
                            2,
                            0.1,
                            0.1,
                            45};

// The two runs in one folder, with the channels of the balance; made once for the tests
// of the suite (and kept for the build: shared_run.h).
class BasinBalance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const BalancePeriod& p = Used();
    const shared_run::Result r = shared_run::Run(
        full_chain::ShortRuns() ? "balance_short" : "balance",
        [&](const fs::path& dir) {
      full_chain::CopyInputs(dir);
      std::string year = Replace(ReadText((dir / "year.ctl").string()), kYearTime, p.time);
      const std::string warm =
          Replace(Replace(year, "$set $outdir = out_year/", "$set $outdir = out_jan/"), p.time, p.warm_time);
      fs::create_directories(dir / "out_jan");
      WriteText((dir / "balance.ctl").string(), year);
      WriteText((dir / "january.ctl").string(), warm);
        },
        {"january.ctl", "balance.ctl"});
    EXPECT_TRUE(r.ok) << r.failure;
    dir_ = new fs::path(r.dir);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static const BalancePeriod& Used() { return full_chain::ShortRuns() ? kSummer : kYear; }
  static std::string In(const std::string& name) { return (*dir_ / name).string(); }
  static std::string Out(const std::string& name) { return In("out_year/" + name); }
  static Statistic Stat(const char* name) { return ReadStatistic(Out(name)); }

  static fs::path* dir_;
};
fs::path* BasinBalance::dir_ = nullptr;

TEST_F(BasinBalance, EveryZoneClosesAtTheLandSurface) {
  const BalancePeriod& p = Used();
  const std::size_t kFirst = p.first, kBefore = p.first - 1, kLast = p.rows - 1;
  const Statistic rain = Stat("rain.stat"), snow = Stat("snow.stat"), etr = Stat("etr.stat"),
                  cover = Stat("storage.stat"), canopy = Stat("si.stat"), evaporated = Stat("snowev.stat");
  const Statistic runoff = Stat("runoff.stat"), ice = Stat("ice.stat"), suz = Stat("suz.stat"), sif = Stat("sif.stat"),
                  sd = Stat("sd.stat");
  for (const Statistic* s : {&rain, &snow, &etr, &cover, &canopy, &evaporated}) {
    ASSERT_EQ(s->weights.size(), 3u);
    ASSERT_EQ(s->rows.size(), p.rows);
  }
  for (const Statistic* s : {&runoff, &ice, &suz, &sif, &sd}) {
    ASSERT_EQ(s->weights.size(), 4u);
    ASSERT_EQ(s->rows.size(), p.rows);
  }
  const std::vector<double> subbasins = full_chain::GridValues(In("subbasins.asc")),
                            capacity = full_chain::GridValues(Out("soil_types.$fk")),
                            sb_before = full_chain::GridValues(Out(p.before)),
                            sb_after = full_chain::GridValues(Out(p.after));
  ASSERT_EQ(subbasins.size(), capacity.size());
  ASSERT_EQ(subbasins.size(), sb_before.size());
  ASSERT_EQ(subbasins.size(), sb_after.size());
  // Root-zone water (mm) over the cells of the subbasins; glacier cells hold none.
  auto root_zone = [&](const std::vector<double>& sb, const std::vector<int>& codes) {
    double s = 0;
    int n = 0;
    for (std::size_t k = 0; k < subbasins.size(); ++k)
      for (int c : codes)
        if (subbasins[k] == c) {
          ++n;
          if (c != 4) s += sb[k] * capacity[k];
        }
    return n ? s / n : 0.0;
  };

  struct Zone {
    const char* name;
    std::vector<int> zone_columns, subbasin_columns, codes;
  } const zones[] = {{"zone 1", {0}, {0}, {1}},
                     {"zone 2", {1}, {1}, {2}},
                     {"zone 3 with the glacier", {2}, {2, 3}, {3, 4}},
                     {"basin", {}, {}, {1, 2, 3, 4}}};
  const auto lake = Table(Out("lake1.txt"));
  ASSERT_EQ(lake.size(), p.rows);
  std::map<int, double> cells;
  for (double c : subbasins) cells[static_cast<int>(c)] += 1;
  const std::string before = ReadText(In("out_jan/storage.txt")), after = ReadText(Out("storage.txt"));
  const std::map<int, double> transit_before = DirectFlowInTransit(before, cells),
                              transit_after = DirectFlowInTransit(after, cells);
  ASSERT_EQ(transit_before.size(), 4u);
  ASSERT_EQ(transit_after.size(), 4u);
  const double glacier = GlacierWater(after, 4) - GlacierWater(before, 4);
  const double lake_m3 = LakeExchange(lake, kFirst);
  for (const Zone& z : zones) {
    double P = 0, ET = 0, R = 0, melt = 0;
    for (std::size_t t = kFirst; t < p.rows; ++t) {
      P += rain.Mean(t, z.zone_columns) + snow.Mean(t, z.zone_columns);
      ET += etr.Mean(t, z.zone_columns);
      R += runoff.Mean(t, z.subbasin_columns);
      melt += ice.Mean(t, z.subbasin_columns);
    }
    auto change = [&](const Statistic& s, const std::vector<int>& columns) {
      return s.Mean(kLast, columns) - s.Mean(kBefore, columns);
    };
    // The lake of subbasin 2 is a store of its zone like the soil.
    double zone_cells = 0;
    for (double c : subbasins)
      for (int code : z.codes) zone_cells += c == code;
    const bool holds_lake = std::find(z.codes.begin(), z.codes.end(), 2) != z.codes.end();
    const double lake_mm = holds_lake ? lake_m3 / (zone_cells * kCellKm2 * 1e3) : 0.0;
    // The snow statistic of a day holds the cover before the day's snow evaporation.
    const double snow_cover = change(cover, z.zone_columns) - change(evaporated, z.zone_columns);
    // The direct flow in transit and the glacier reservoirs (mm over their subbasins).
    double transit = 0;
    for (int code : z.codes)
      transit +=
          (transit_after.at(code) - transit_before.at(code) + (code == 4 ? glacier : 0.0)) * cells[code] / zone_cells;
    const double storage = lake_mm + snow_cover + change(canopy, z.zone_columns) + change(suz, z.subbasin_columns) +
                           change(sif, z.subbasin_columns) - change(sd, z.subbasin_columns) +
                           root_zone(sb_after, z.codes) - root_zone(sb_before, z.codes) + transit;
    const double residual = P + melt - ET - R - storage;
    EXPECT_NEAR(residual, 0.0, 0.05) << z.name << ": precipitation " << P << ", ice melt " << melt
                                     << ", evapotranspiration " << ET << ", runoff " << R << ", storage change "
                                     << storage << " (direct flow and glacier reservoirs " << transit << ")";
    // Every term is at work: a balance of zeros proves nothing.
    EXPECT_GT(P, p.rain) << z.name;
    EXPECT_GT(ET, p.et) << z.name;
    EXPECT_GT(R, p.runoff) << z.name;
    if (z.codes.size() > 1) {
      EXPECT_GT(melt, p.melt) << z.name;
    }
  }
}

TEST_F(BasinBalance, TheBasinClosesAtTheOutlet) {
  const BalancePeriod& p = Used();
  const std::size_t kFirst = p.first, kBefore = p.first - 1, kLast = p.rows - 1;
  const Statistic rain = Stat("rain.stat"), snow = Stat("snow.stat"), etr = Stat("etr.stat"),
                  cover = Stat("storage.stat"), canopy = Stat("si.stat"), ice = Stat("ice.stat"),
                  evaporated = Stat("snowev.stat"), suz = Stat("suz.stat"), sif = Stat("sif.stat"),
                  sd = Stat("sd.stat"), routed = Stat("routed.stat"), runoff = Stat("runoff.stat");
  ASSERT_EQ(routed.rows.size(), p.rows);
  const std::vector<double> subbasins = full_chain::GridValues(In("subbasins.asc")),
                            capacity = full_chain::GridValues(Out("soil_types.$fk")),
                            sb_before = full_chain::GridValues(Out(p.before)),
                            sb_after = full_chain::GridValues(Out(p.after));
  std::map<int, double> cells;
  double root_before = 0, root_after = 0, n = 0;
  for (std::size_t k = 0; k < subbasins.size(); ++k) {
    if (subbasins[k] < 1) continue;
    ++n;
    cells[static_cast<int>(subbasins[k])] += 1;
    if (subbasins[k] != 4) {
      root_before += sb_before[k] * capacity[k];
      root_after += sb_after[k] * capacity[k];
    }
  }
  const double basin_km2 = n * kCellKm2, m3_to_mm = 1 / (basin_km2 * 1e3);

  double P = 0, ET = 0, melt = 0, outlet = 0, R = 0;
  for (std::size_t t = kFirst; t < p.rows; ++t) {
    P += rain.Mean(t) + snow.Mean(t);
    ET += etr.Mean(t);
    melt += ice.Mean(t);
    outlet += routed.rows[t][0];
    R += runoff.Mean(t);
  }
  const auto transfer = Table(Out("transfer1.txt")), reservoir = Table(Out("lake1.txt"));
  ASSERT_EQ(transfer.size(), p.rows);
  ASSERT_EQ(reservoir.size(), p.rows);
  double taken = 0;
  for (std::size_t t = kFirst; t < p.rows; ++t) taken += transfer[t][0] * 86400 * m3_to_mm;
  const double held = (reservoir[kLast][2] - reservoir[kBefore][2]) * m3_to_mm;
  const double on_lake = LakeExchange(reservoir, kFirst) * m3_to_mm;

  const std::string before = ReadText(In("out_jan/storage.txt")), after = ReadText(Out("storage.txt"));
  const std::map<int, double> in_before = ChannelWater(before), in_after = ChannelWater(after);
  ASSERT_EQ(in_before.size(), 3u);
  ASSERT_EQ(in_after.size(), 3u);
  double channels = 0;
  for (const BalanceChannel& c : kChannels) {
    double share = 0;
    for (int code : c.catchment) share += cells[code] / n;
    channels += (in_after.at(c.slot) - in_before.at(c.slot)) * share;
  }
  const double glacier = (GlacierWater(after, 4) - GlacierWater(before, 4)) * cells[4] / n;

  auto change = [&](const Statistic& s) { return s.Mean(kLast) - s.Mean(kBefore); };
  double transit = 0;
  const std::map<int, double> transit_before = DirectFlowInTransit(before, cells),
                              transit_after = DirectFlowInTransit(after, cells);
  for (const auto& [code, water] : transit_after) transit += (water - transit_before.at(code)) * cells[code] / n;
  // The snow statistic of a day holds the cover before the day's snow evaporation.
  const double soil = change(cover) - change(evaporated) + change(canopy) + change(suz) + change(sif) - change(sd) +
                      (root_after - root_before) / n + transit;
  const double residual = P + melt - ET - outlet - taken - soil - glacier - channels - held;
  EXPECT_NEAR(residual, 0.0, 0.05 + 5e-4 * outlet + 0.015 * std::abs(channels))
      << "precipitation " << P << ", ice melt " << melt << ", evapotranspiration " << ET << ", outlet " << outlet
      << ", transfer " << taken << ", change of snow, "
      << "interception and soil " << soil << ", glacier reservoirs " << glacier << ", channels " << channels
      << ", lake " << held;
  // The routing alone: what the soil model gives it leaves at the outlet, by the transfer
  // or stays in the channels and the reservoir, but for the translation's gaps and
  // overwrites.
  EXPECT_NEAR(R + on_lake - outlet - taken - channels - held, 0.0, 5e-4 * outlet + 0.015 * std::abs(channels))
      << "runoff " << R << ", rain on the lake less its evaporation " << on_lake << ", outlet " << outlet
      << ", transfer " << taken << ", channels " << channels << ", lake " << held;
  // Each element is at work.
  EXPECT_GT(taken, p.taken);
  EXPECT_GT(std::abs(channels), p.channels);
  EXPECT_GT(reservoir[p.reservoir_row][8], 0);
}

// The lake's cells hold the lake's water: all that reaches them goes to the lake, and
// they evaporate from their ponds alone, once. Over the run the evaporation of each lake
// cell (less what its canopy and its snow gave off before the water reached the lake)
// is what the lake's balance takes from its volume, and none comes from the soil under
// it, which the soil model keeps full and no balance counts.
TEST_F(BasinBalance, TheLakeCellsEvaporateOnlyTheirPonds) {
  const std::vector<double> lake_codes = full_chain::GridValues(In("lake_codes.asc")),
                            total = full_chain::GridValues(Out("etr.sum")),
                            canopy = full_chain::GridValues(Out("ei.sum")),
                            snow = full_chain::GridValues(Out("snowev.sum")),
                            soil = full_chain::GridValues(Out("evar.sum"));
  for (const std::vector<double>* g : {&total, &canopy, &snow, &soil}) ASSERT_EQ(g->size(), lake_codes.size());
  double from_ponds = 0;  // mm x cells
  int cells = 0;
  for (std::size_t k = 0; k < lake_codes.size(); ++k) {
    if (!(lake_codes[k] > 0)) continue;
    ++cells;
    EXPECT_EQ(soil[k], 0) << "lake cell " << k;
    from_ponds += total[k] - canopy[k] - snow[k];
  }
  ASSERT_EQ(cells, 4);
  double lake = 0;  // m3
  for (const std::vector<double>& row : Table(Out("lake1.txt"))) lake += row[15];
  const double pond_m3 = from_ponds * kCellKm2 * 1e3;
  EXPECT_GT(lake, 1e5);
  EXPECT_NEAR(pond_m3, lake, 1e-4 * lake)
      << "evaporation of the lake cells from their ponds " << pond_m3 << " m3, the lake's " << lake << " m3";
}

}  // namespace
