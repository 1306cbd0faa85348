/*
 * Routes the water of one routing subbasin to its outlet. In each step the flow of every channel
 * (tributary, summed tributaries or inflow) passes through its chain of sub-channels and is added,
 * with an area factor, to the subbasin's own runoff; abstractions and reservoirs then change the
 * result. Descriptions exchange water through the shared flow arrays, indexed by slot, and areas
 * through the shared area table, so upstream descriptions must be handled first. The channel
 * parameters and area weights have to be set before SetFlowArrays, which in turn must precede
 * InitChannelStorages and RouteTimeStep.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "framework/fatal.h"
#include "framework/regular_file.h"
#include "routing/observed_discharge.h"

// The log and the area table are kept by reference and must outlive the object. CalcAreaWeights
// later writes into that table, so it is shared state rather than a private copy.
routingclass::routingclass(DiagnosticLog& log, const RoutingDescription& d, int subbasin_count, double dt, int K,
                           SubbasinAreaTable& areas)
    : log_(log),
      number_(d.number),
      tg_code_(d.tg_code),
      tg_index_(d.tg_index),
      subbasin_count_(subbasin_count),
      dt_(dt),
      K_(K),
      area_(d.area),
      area_factor_(d.area_factor),
      areas_(areas) {
  // Channels count from 1 and element 0 stays unused, which leaves weights_[0] for the subbasin
  // itself.
  channels_.resize(d.channels.size() + 1);
  for (const ChannelElement& c : d.channels) {
    if (c.kind == ChannelKind::kTributary) ++n_ol_;
    if (c.kind == ChannelKind::kSumTributary) ++n_sum_;
  }
  // Inflows get no weight. A channel number can index weights_ directly only because the inflows
  // come last in the description, after the tributaries and SUMTRIB channels.
  weights_.assign(static_cast<std::size_t>(n_ol_ + n_sum_) + 1, 0.0);
  weights_[0] = areas_.rel[static_cast<std::size_t>(tg_index_)];
  local_.assign(static_cast<std::size_t>(K) + 1, 0.0);
}

// A constant inflow keeps its value from the description, an external one takes what opening its
// series returns, and the other modes start at 0. SetFlowArrays turns this constant into the
// starting flow of the inflow's slot.
void routingclass::SetInflowMode(int i, const ChannelElement& spec, const StepDate& start) {
  Channel& c = channels_[static_cast<std::size_t>(i)];
  c.mode = spec.mode;
  c.constant = spec.mode == InflowMode::kConstant ? spec.constant : 0.0;
  if (!std::isfinite(c.constant))
    Fatal(log_, ExitCode::kInflowCode, "FATAL: routing description ", number_, " (TG ", tg_code_,
          "): the constant inflow ", c.constant, " m3/s of inflow ZL ", spec.code, " is no finite number");
  if (spec.mode != InflowMode::kExtern) return;
  // The series object exists for external inflows alone, and ReadExternalInflows recognises them
  // by it. The difference i - n_ol_ - n_sum_ is the position among the inflows: with 2 tributaries
  // and 1 SUMTRIB channel, channel 5 is inflow 2.
  c.series = std::make_unique<ExternInflow>();
  c.constant =
      c.series->Open(log_, spec.inflow_file, spec.start_row, spec.column, i - n_ol_ - n_sum_, spec.code, start);
}

// Discharges are converted to mm over the inflow channel's own catchment area, the unit in which
// the channel is routed. Only the step value in current is set here, whereas RouteTimeStep reads
// per_interval, so the value has to reach the intervals before the step is routed.
void routingclass::ReadExternalInflows(const StepDate& date) {
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    Channel& c = channels_[i];
    if (!c.series) continue;
    const double m3s = c.series->Read(log_, date);
    const double mm = M3sToMm(m3s, c.values.area, dt_);
    if (!std::isfinite(mm))
      Fatal(log_, ExitCode::kInflowCode, "FATAL: routing description ", number_, " (TG ", tg_code_, "): the inflow ZL ",
            c.code, " of ", date.day, ".", date.month, ".", date.year, " ", date.hour, ":00 is ", m3s, " m3/s (", mm,
            " mm per step): no finite discharge");
    flows_->current[static_cast<std::size_t>(c.slot)] = mm;
  }
}

// Builds the level table of channel i and allocates its sub-channel states, after refusing values
// that would make either unusable. The returned count leaves out the K_ extra elements that
// SetFlowArrays adds for the intervals of a step.
std::int64_t routingclass::SetChannelParams(int i, const ChannelElement& spec, const LevelTableSettings& settings) {
  Channel& c = channels_[static_cast<std::size_t>(i)];
  c.kind = spec.kind;
  c.code = spec.code;
  c.member_codes = spec.members;
  c.slot = spec.slot;
  c.member_slots = spec.member_slots;
  c.values = ChannelValuesWithDefaults(spec.values);
  const char* const kinds[3] = {"tributary", "SUMTRIB channel", "inflow"};
  const char* kind = kinds[static_cast<int>(spec.kind)];
  // A value beyond the doubles (1e999) would make tables and conversions infinite; a
  // storage constant whose recession factor rounds to 1 would keep all the water.
  const double* raw = spec.values;
  for (int v = 0; v < 10; ++v)
    if (std::isinf(raw[v]))
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing description ", number_, " (TG ", tg_code_, "): value ",
            v + 1, " of the ", kind, " ", c.code, " is ", raw[v], ": the channel values must be finite numbers");
  // The factors of the channel as one sub-channel: those of more sub-channels are
  // smaller, so a channel that passes here gives its water out whatever its count.
  const RetentionFactors whole = RetentionFactorsOf(c.values.k_main, c.values.k_flood, dt_, 1);
  const std::pair<double, double> constants[2] = {{c.values.k_main, whole.main}, {c.values.k_flood, whole.flood}};
  // The negated comparison also refuses a factor that is NaN, which a plain test for factor >= 1
  // would let through.
  for (const auto& [k, factor] : constants)
    if (!(factor < 1))
      Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing description ", number_, " (TG ", tg_code_,
            "): the storage constant ", k, " h of the ", kind, " ", c.code,
            " is too large: its channel would never give its water out");
  c.table = BuildLevelDischargeTable(c.values, settings);
  if (!c.table.finite_velocities)
    Fatal(log_, ExitCode::kRoutingSettings, "FATAL: routing description ", number_, " (TG ", tg_code_, "): the ", kind,
          " ", c.code,
          " has no finite travel time at some discharge level (a mean velocity of 0, or a channel too long).\n"
          "Check its widths, depth, Manning-Strickler coefficients, slope and length.");
  // Both counts are compared in their wide types, before the cast to int and before memory is
  // allocated. A very long channel is thus refused with a message and cannot overflow the cast.
  if (c.table.subchannels > kMaxChannelElements ||
      c.table.storage_elements > static_cast<std::int64_t>(kMaxChannelElements))
    Fatal(
        log_, ExitCode::kFlowTableTooLarge, "FATAL: routing description ", number_, " (TG ", tg_code_, "): the ", kind,
        " ", c.code, " would need more than ", kMaxChannelElements,
        " sub-channels or storage elements.\nCheck its length, velocity values and the number of time sub-intervals.");
  // The sub-channels share the channel's storage constants.
  c.factors = RetentionFactorsOf(c.values.k_main, c.values.k_flood, dt_, c.table.subchannels);
  const int S = static_cast<int>(c.table.subchannels);
  c.sub.assign(static_cast<std::size_t>(S) + 1, SubChannelState{});
  // Outflows lie in one block with K_ + 2 values per row, and row j belongs to sub-channel j. With
  // K_ = 4 the row of sub-channel 2 starts at 12, so its outflow[1..4] are the elements 13 to 16.
  c.Qaus.assign(static_cast<std::size_t>(S + 2) * static_cast<std::size_t>(K_ + 2), 0.0);
  c.Qaus_flood.assign(c.Qaus.size(), 0.0);
  for (int j = 1; j <= S; ++j) {
    // These pointers refer into Qaus and Qaus_flood. Resizing either vector later, or copying the
    // channel, would leave them pointing at the old storage.
    c.sub[static_cast<std::size_t>(j)].outflow = &c.Qaus[static_cast<std::size_t>(j) * (K_ + 2)];
    c.sub[static_cast<std::size_t>(j)].flood_outflow = &c.Qaus_flood[static_cast<std::size_t>(j) * (K_ + 2)];
  }
  c.flow.assign(static_cast<std::size_t>(K_) + 1, 0.0);
  return c.table.storage_elements;
}

// Creates the abstractions and reservoirs in reading order. The positions say where each element's
// parameters begin in the description text, and reservoir_positions runs parallel to reservoirs.
void routingclass::SetElements(const RoutingDescription& d, const StepDate& start, const std::string& output_directory,
                               const LakeGrids* lake) {
  for (const AbstractionElement& e : d.abstractions) {
    abstractions_.push_back(std::make_unique<AL_class>(log_, e.number, ReferenceArea(), dt_, output_directory));
    abstractions_.back()->ReadParameters(d.text, e.position, start);
    // Mode 8 abstractions are listed a second time because the reservoir balance handles them. The
    // list does not own them; the pointers stay valid while abstractions_ grows, since that vector
    // holds unique_ptrs.
    if (abstractions_.back()->Mode() == 8) from_reservoir_.push_back(abstractions_.back().get());
  }
  for (std::size_t r = 0; r < d.reservoirs.size(); ++r) {
    reservoirs_.push_back(std::make_unique<SP_class>(log_, d.reservoirs[r], dt_, output_directory));
    SP_class& sp = *reservoirs_.back();
    sp.ReadParameters(d.text, d.reservoir_positions[r]);
    // The lake grids, where there are any, are handed over before InitLake.
    if (lake) sp.SetLake(*lake, tg_index_, tg_code_);
    sp.InitLake();
    sp.CreateOutputFile();
    sp.InitState();
  }
}

void routingclass::ReadElementRules(const std::string& control_text) {
  for (const auto& r : reservoirs_) r->ReadRules(control_text);
  for (const auto& a : abstractions_) a->ReadRules(control_text);
}

void routingclass::FlushBuffers(int flag) {
  for (const auto& r : reservoirs_) r->FlushBuffer(flag);
  for (const auto& a : abstractions_) a->FlushBuffer(flag);
}

// Returns the first abstraction with this number, or null if the description has none. The object
// stays owned by this description.
AL_class* routingclass::FindAbstraction(int number) const {
  for (const auto& a : abstractions_)
    if (a->Number() == number) return a.get();
  return nullptr;
}

// The abstracted water [m3/s] becomes the flow of the intern inflow it feeds, taken up
// (and converted to mm) by the description that owns that inflow's channel.
void routingclass::FeedInflow(const AL_class& a, double m3s) {
  // A negative slot means that the abstraction is not linked to an inflow slot; the check keeps it
  // from becoming a huge index in the cast.
  if (!a.FeedsInflow() || a.InflowSlot() < 0) return;
  const auto slot = static_cast<std::size_t>(a.InflowSlot());
  for (int k = 1; k <= K_; ++k) flows_->per_interval[static_cast<std::size_t>(k)][slot] = m3s;
  flows_->current[slot] = m3s;
}

// Works on the routed outlet flow in mm over the reference area: first the abstractions other than
// mode 8, then the reservoirs in series. Output rows are stored only for dates with a month of at
// least 1; other steps still compute the flows.
void routingclass::AbstractAndStore(const StepDate& date) {
  const auto tg = static_cast<std::size_t>(tg_index_);
  const double ref = ReferenceArea();
  const bool real_step = date.month >= 1;
  double W = 0;
  // Without a reservoir the abstractions draw on the step's mean flow, otherwise on the last
  // reservoir's content spread over one step. With dt_ = 60 minutes, 36000 m3 count as 36000 / 60
  // / 60 = 10 m3/s, then converted to mm.
  double available =
      reservoirs_.empty() ? flows_->current[tg] : M3sToMm(reservoirs_.back()->Volume() / dt_ / 60, ref, dt_);
  for (const auto& a : abstractions_) {
    if (a->Mode() == 8) continue;
    const double x = a->CalcAbstraction(*flows_, W, available, date);
    const double water = MmToM3s(x, ref, dt_);
    if (real_step) a->StoreOutputRow(date, water);
    // The same depth is taken from the mean and from each interval, so the mean remains the
    // average of the intervals: with 4 and 6 mm and x = 1, they become 3 and 5 and the mean falls
    // from 5 to 4. With reservoirs the water is charged to the last reservoir below instead.
    if (reservoirs_.empty()) {
      flows_->current[tg] -= x;
      for (int k = 1; k <= K_; ++k) flows_->per_interval[static_cast<std::size_t>(k)][tg] -= x;
    }
    FeedInflow(*a, water);
  }
  for (std::size_t r = 0; r < reservoirs_.size(); ++r) {
    SP_class& sp = *reservoirs_[r];
    const double inflow = MmToM3s(flows_->current[tg], ref, dt_);
    const bool last = r + 1 == reservoirs_.size();
    // The abstracted sum W becomes a volume in m3 and is charged to the last reservoir alone, the
    // one whose content set the available water. At 2 m3/s and dt_ = 60 this is 60 * 60 * 2 = 7200
    // m3.
    const double taken = last && real_step ? 60 * dt_ * MmToM3s(W, ref, dt_) : 0.0;
    sp.CalcWaterBalance(from_reservoir_, *flows_, inflow, taken, date);
    for (AL_class* a : from_reservoir_) {
      FeedInflow(*a, a->Rate());
      if (real_step) a->StoreOutputRow(date, a->Rate());
    }
    // The outflow replaces the outlet flow and is thereby the inflow of the next reservoir in the
    // loop. It is a single value per step, so the intervals lose their differences and become
    // equal.
    const double q = M3sToMm(sp.Outflow(), ref, dt_);
    flows_->current[tg] = q;
    for (int k = 1; k <= K_; ++k) flows_->per_interval[static_cast<std::size_t>(k)][tg] = q;
    if (real_step) sp.StoreOutputRow(date);
  }
}

// Carries a running maximum: passing the result of one description on to the next gives the
// largest count of them all.
std::int64_t routingclass::GetMaxStorageElements(std::int64_t current) const {
  for (std::size_t i = 1; i < channels_.size(); ++i) current = std::max(current, channels_[i].table.storage_elements);
  return current;
}

// Reads the first row of each table, the lowest discharge level. The cap of 1e9 keeps the cast to
// int in range, and the cast drops fractions, so 7.9 h count as 7.
int routingclass::LongestTravelHours() const {
  int longest = 0;
  for (std::size_t i = 1; i < channels_.size(); ++i)
    longest = std::max(longest, static_cast<int>(std::min(channels_[i].table.rows[1].travel, 1e9)));
  return longest;
}

// Turns relative areas into shares of the subbasin's total. With an own area of 0.1, a tributary
// of 0.3 and a factor of 1, s is 0.4 and the weights are 0.25 and 0.75.
void routingclass::CalcAreaWeights() {
  const auto rel = [&](int index) { return areas_.rel[static_cast<std::size_t>(index)]; };
  const int C = static_cast<int>(channels_.size()) - 1;
  double s = weights_[0] = rel(tg_index_);
  for (int c = 1; c <= C; ++c) {
    const Channel& ch = channels_[static_cast<std::size_t>(c)];
    if (ch.kind != ChannelKind::kTributary) continue;
    // A tributary that names the routing subbasin itself gets weight 0, because its area is
    // already in weights_[0] and would otherwise count twice.
    weights_[static_cast<std::size_t>(c)] = ch.slot == tg_index_ ? 0.0 : rel(ch.slot);
    s += weights_[static_cast<std::size_t>(c)];
  }
  for (int c = 1; c <= C; ++c) {
    const Channel& ch = channels_[static_cast<std::size_t>(c)];
    if (ch.kind != ChannelKind::kSumTributary) continue;
    double w = rel(ch.slot);
    for (int m : ch.member_slots) w += rel(m);
    weights_[static_cast<std::size_t>(c)] = w;
    s += w;
  }
  // A routing subbasin without area has no weights (rather than divisions by zero).
  for (double& w : weights_) w = s > 0 ? w / s * area_factor_ : 0.0;
  // From here on the entry holds the area including the tributaries, which is what a description
  // further downstream must read. Hence upstream descriptions come first, and a second call would
  // start from this sum as if it were the subbasin's own area.
  areas_.rel[static_cast<std::size_t>(tg_index_)] = s;
  areas_.factor[static_cast<std::size_t>(tg_index_)] = area_factor_;
  // The grid area replaces the one from the control file even when they differ by less than the
  // 0.001 km2 that triggers the message. With rel[0] = 200 and s = 0.4, area_ becomes 80 km2. If
  // rel[0] is 0, the control file's area stays.
  if (areas_.rel[0] > 0) {
    const double z = areas_.rel[0] * s;
    if (area_ < z - 0.001 || area_ > z + 0.001)
      LogEntry(log_, "INFO: Basin ", tg_code_, ": area in contr.file: ", area_, " <-> zone-grid ", z,
               " (adjusted to the latter)");
    area_ = z;
  }
}

namespace {
// The format must contain exactly one conversion for a double. Text longer than the buffer is cut
// off, not written past its end.
void AppendF(std::string& out, const char* format, double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, v);
  out += buf;
}
// The parameter type widens int arguments to long long, so each format passed here has to use
// %lld.
void AppendI(std::string& out, const char* format, long long v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, v);
  out += buf;
}
}  // namespace

// Writes one text file per channel. Inflow files are named by the inflow number, the others by the
// flow slot, padded to three digits: slot 7 gives wq_table.007, while the heading inside shows the
// subbasin code.
void routingclass::WriteWQTables() const {
  const int C = static_cast<int>(channels_.size()) - 1;
  for (int i = 1; i <= C; ++i) {
    const Channel& c = channels_[static_cast<std::size_t>(i)];
    const LevelDischargeTable& t = c.table;
    char name[64];
    std::string text;
    if (c.kind == ChannelKind::kInflow) {
      std::snprintf(name, sizeof name, "wq_tabZL.%.3d", c.code);
      AppendI(text, "waterlevel-discharge-table for the channel of inflow %lld", c.code);
    } else if (c.kind == ChannelKind::kTributary || c.member_codes.empty()) {
      std::snprintf(name, sizeof name, "wq_table.%.3d", c.slot);
      AppendI(text,
              c.kind == ChannelKind::kTributary ? "waterlevel-discharge-table for the channel of subbasin %lld"
                                                : "waterlevel-discharge-table for the channel of subbasins %lld",
              c.code);
    } else {
      std::snprintf(name, sizeof name, "wq_table.%.3d", c.slot);
      AppendI(text, "waterlevel-discharge-table for the channel of subbasins %lld", c.code);
      // The last member is joined with "and": code 2 with members 3, 4 and 5 reads "2, 3, 4 and
      // 5".
      for (std::size_t m = 0; m + 1 < c.member_codes.size(); ++m) AppendI(text, ", %lld", c.member_codes[m]);
      AppendI(text, " and %lld", c.member_codes.back());
    }
    AppendI(text, " to the outlet of subbasin %lld\n", tg_code_);
    text += "input parameters from the control file:\n" + std::string(42, '-') + "\n";
    const ChannelValues& v = c.values;
    AppendF(text, "storage constant mean channel [h] : %7.2f\n", v.k_main);
    AppendF(text, "storage constant flood plain [h]  : %7.2f\n", v.k_flood);
    AppendF(text, "width of the mean channel [m]     : %7.2f\n", v.width_main);
    AppendF(text, "width of flood plains  [m]        : %7.2f\n", v.width_flood);
    AppendF(text, "depth of mean channel  [m]        : %7.2f\n", v.depth_main);
    AppendF(text, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", v.manning_main);
    AppendF(text, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", v.manning_flood);
    // The channel values hold the square root of the slope, so it is squared again for the table.
    AppendF(text, "slope angle            [1/1]      : %7.4f\n", v.root_slope * v.root_slope);
    AppendF(text, "channel length         [m]        : %7.1f\n", v.length);
    AppendF(text, "catchment area         [km^2]     : %7.2f\n", v.area);
    AppendF(text, "min. spec. discharge   [l/s/km^2] : %7.1f\n", t.qmin);
    AppendF(text, "max. spec. discharge   [l/s/km^2] : %7.1f\n", t.rows[static_cast<std::size_t>(t.levels)].specific);
    AppendF(text, "intervals for w-q-table[-]        : %7.0f\n", t.intervals + 1);
    AppendI(text, "sub-intervals (time)   [-]        : %7lld  \n", K_);
    AppendF(text, "number of sub-channels            : %7.0f\n", t.subchannels);
    AppendI(text, "total number of storage elements  : %7lld  \n", static_cast<long long>(t.storage_elements + K_));
    const std::string rule(79, '-');
    text += rule + "\n";
    text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
    text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
    text += rule + "\n";
    for (int l = 1; l <= t.levels; ++l) {
      const LevelRow& r = t.rows[static_cast<std::size_t>(l)];
      char row[256];
      // The last column is the main channel's share, as its title says.
      std::snprintf(row, sizeof row, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", l,
                    r.depth_mm, r.specific, r.discharge, r.dm, r.df, r.v, r.vm, r.vf, r.travel, r.delay,
                    1 - r.flood_share);
      text += row;
    }
    // The routing does not read the file back, but a run that says it cannot write one of
    // its files does not end as a good run: the FIFO, folder or full disk stops it.
    std::FILE* f = OpenOutputFile(name, OutputMode::kTruncate);
    // A refusal because the target is one of the run's inputs ends with its own exit code, so it
    // is tested before the general failure to open.
    if (!f && OutputRefusedAsInput())
      Fatal(log_, ExitCode::kWriteIntoInput, "FATAL: error opening file ", name, OutputRefusal());
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a failed write, since fclose stands before the && ok. Its
    // result counts too, because buffered text may reach a full disk only at closing.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok)
      Fatal(log_, ExitCode::kOutputFileOpen, "FATAL: error opening file ", name, " (check user rights or disk space)",
            OutputRefusal());
  }
}

// Returns the observed flow in mm per step, or -1 where there is none and the caller keeps the
// simulated flow. Slots above subbasin_count_ belong to inflows and have no column.
double routingclass::ObservedInflow(int slot) const {
  if (!observed_.window || !observed_.window->IsOpen() || slot < 1 || slot > subbasin_count_) return -1;
  const int column = (*observed_.column)[static_cast<std::size_t>(slot)];
  if (column <= 0) return -1;
  const double o = observed_.window->Value(ObservedDischargeWindow::kLagZero, column);
  // The negated test treats NaN like a negative gap value.
  if (!(o >= 0)) return -1;
  const double area = observed_.m3s_area ? (*observed_.m3s_area)[static_cast<std::size_t>(slot)] : 0.0;
  // Without a positive area the observation is taken as being in mm already.
  return area > 0 ? M3sToMm(o, area, dt_) : o;
}

void routingclass::SetFlowArrays(FlowArrays& flows, const ObservedInflows& observed) {
  // Only the address is kept, so the arrays must outlive this object.
  flows_ = &flows;
  observed_ = observed;
  const int C = static_cast<int>(channels_.size()) - 1;
  // The starting flows of the inflows are entered first because prepare fills the storage elements
  // from current.
  for (int i = 1; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    if (c.kind == ChannelKind::kInflow)
      flows.current[static_cast<std::size_t>(c.slot)] = M3sToMm(c.constant, c.values.area, dt_);
  }
  const auto prepare = [&](const Channel& c, int slot, int code) {
    std::vector<double>& e = flows.storage[static_cast<std::size_t>(slot)];
    e.assign(static_cast<std::size_t>(c.table.storage_elements + K_) + 1, 0.0);
    double q = flows.current[static_cast<std::size_t>(slot)];
    const double o = c.kind == ChannelKind::kInflow ? -1 : ObservedInflow(slot);
    if (o >= 0) q = o;
    RefuseDischarge(q, c.kind == ChannelKind::kInflow ? "inflow ZL" : "subbasin", code, nullptr);
    // Filling each element with the same flow starts the channel in a steady state. Element 0 is
    // left out, as the elements count from 1.
    std::fill(e.begin() + 1, e.end(), q);
    // The channel keeps this pointer as c.O, so the slot's storage vector may be overwritten later
    // but not resized.
    return e.data();
  };
  RefuseDischarge(flows.current[static_cast<std::size_t>(tg_index_)], "subbasin", tg_code_, nullptr);
  for (int i = 1; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    for (std::size_t m = 0; m < c.member_slots.size(); ++m) prepare(c, c.member_slots[m], c.member_codes[m]);
    c.O = prepare(c, c.slot, c.code);
  }
  // SUMTRIB weights of the step: relative area over area factor of each source.
  for (int i = 1; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    if (c.kind != ChannelKind::kSumTributary) continue;
    c.source_weights.clear();
    // Dividing by the area factor takes out the scaling already contained in the source's flow.
    // Sources with area 0.2 and factor 1, and area 0.3 and factor 2, weigh 0.2 and 0.15, together
    // 0.35.
    c.source_weights.push_back(areas_.rel[static_cast<std::size_t>(c.slot)] /
                               areas_.factor[static_cast<std::size_t>(c.slot)]);
    for (int m : c.member_slots)
      c.source_weights.push_back(areas_.rel[static_cast<std::size_t>(m)] / areas_.factor[static_cast<std::size_t>(m)]);
    c.sum_weight = 0;
    for (double w : c.source_weights) c.sum_weight += w;
  }
}

// Gives each sub-channel the state of a channel that has long carried the current flow, with
// outflow equal to inflow.
void routingclass::InitChannelStorages() {
  const int C = static_cast<int>(channels_.size()) - 1;
  for (int i = 1; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    const double q = flows_->current[static_cast<std::size_t>(c.slot)];
    const int level = DischargeLevel(c.table, dt_, q);
    const int G = K_ + c.table.max_delay;
    const int S = static_cast<int>(c.table.subchannels);
    for (int j = 1; j <= S; ++j) {
      SubChannelState& st = c.sub[static_cast<std::size_t>(j)];
      // The share that goes with the stored outflow: a steady flow then stays steady.
      const double share = c.table.rows[static_cast<std::size_t>(level)].flood_share;
      for (int k = 1; k <= K_; ++k) {
        st.outflow[k] = q;
        st.flood_outflow[k] = share * q;
      }
      st.previous_share = share;
      // Each sub-channel owns a segment of G elements. With K_ = 4, a largest delay of 6 and a
      // delay of 3, G is 10 and sub-channel 2 starts at 4 + 10 + 3 = 17, inside its segment from
      // 10 to 20.
      st.last_filled = K_ + (j - 1) * G + c.table.rows[static_cast<std::size_t>(level)].delay;
    }
  }
}

// Routes one step. The outlet flow is gathered in local_, starting with the subbasin's own
// weighted runoff, and replaces that runoff in the flow arrays only once the channels are done.
void routingclass::RouteTimeStep(const StepDate& date) {
  std::vector<std::vector<double>>& per = flows_->per_interval;
  const auto tg = static_cast<std::size_t>(tg_index_);
  for (int k = 1; k <= K_; ++k)
    local_[static_cast<std::size_t>(k)] = weights_[0] * per[static_cast<std::size_t>(k)][tg];
  const int C = static_cast<int>(channels_.size()) - 1;
  for (int i = 1; i <= C; ++i) {
    Channel& c = channels_[static_cast<std::size_t>(i)];
    const auto E = static_cast<std::size_t>(c.slot);
    if (c.kind == ChannelKind::kSumTributary && c.sum_weight > 0) {
      for (int k = 1; k <= K_; ++k) {
        std::vector<double>& row = per[static_cast<std::size_t>(k)];
        double sum = c.source_weights[0] * row[E];
        for (std::size_t m = 0; m < c.member_slots.size(); ++m)
          sum += c.source_weights[m + 1] * row[static_cast<std::size_t>(c.member_slots[m])];
        // The weighted mean overwrites the flow in the channel's own slot. Weights 1 and 3 with
        // flows 4 and 8 mm give (4 + 24) / 4 = 7 mm.
        row[E] = sum / c.sum_weight;
      }
    }
    // An intern inflow arrives in m3/s from the abstraction that feeds it.
    if (c.kind == ChannelKind::kInflow && c.mode == InflowMode::kIntern)
      for (int k = 1; k <= K_; ++k) {
        std::vector<double>& row = per[static_cast<std::size_t>(k)];
        // The conversion is done in place, so the slot must receive fresh m3/s before the next
        // step; otherwise mm would be converted again.
        row[E] = M3sToMm(row[E], c.values.area, dt_);
      }
    double* flow = c.flow.data();
    const double observed = c.kind == ChannelKind::kInflow ? -1 : ObservedInflow(c.slot);
    // An observed discharge takes the place of the simulated flow in every interval, for a SUMTRIB
    // channel also that of the mean just formed.
    for (int k = 1; k <= K_; ++k) flow[k] = observed >= 0 ? observed : per[static_cast<std::size_t>(k)][E];
    // The highest-numbered sub-channel lies furthest upstream. Input and output share one buffer,
    // so each sub-channel's outflow is the inflow of the next, and after j = 1 the buffer holds
    // the channel's outflow.
    for (int j = static_cast<int>(c.table.subchannels); j >= 1; --j)
      RouteSubChannel(c.table, dt_, K_, j - 1, c.factors, c.O, c.sub[static_cast<std::size_t>(j)], flow, flow);
    // Converts mm over the source's area into mm over the routing subbasin. For an inflow over 10
    // km2 into 50 km2 with factor 1, h is 0.2 and 5 mm add 1 mm. For the other kinds the sources'
    // own area factors are divided out.
    double h = 0;
    if (c.kind == ChannelKind::kInflow)
      h = c.values.area * area_factor_ / area_;
    else if (c.kind == ChannelKind::kSumTributary)
      h = areas_.rel[tg] > 0 ? area_factor_ / areas_.rel[tg] * c.sum_weight : 0.0;
    else
      h = weights_[static_cast<std::size_t>(i)] / areas_.factor[E];
    for (int k = 1; k <= K_; ++k) local_[static_cast<std::size_t>(k)] += h * flow[k];
  }
  double total = 0;
  for (int k = 1; k <= K_; ++k) total += local_[static_cast<std::size_t>(k)];
  // A NaN or infinite interval leaves the sum non-finite, so one test covers the step. It must
  // come before the next loop, which overwrites the subbasin's own runoff that RefuseStepInputs
  // still examines.
  if (!std::isfinite(total)) RefuseStepInputs(date, total);
  for (int k = 1; k <= K_; ++k) per[static_cast<std::size_t>(k)][tg] = local_[static_cast<std::size_t>(k)];
  flows_->current[tg] = total / K_;
  if (!abstractions_.empty() || !reservoirs_.empty()) AbstractAndStore(date);
}

// Does nothing for a finite flow, so callers can use it as a plain check. A null date selects the
// message for the start of the routing.
void routingclass::RefuseDischarge(double q, const char* what, int code, const StepDate* date) const {
  if (std::isfinite(q)) return;
  if (date)
    Fatal(log_, ExitCode::kNoDischarge, "FATAL: routing description ", number_, " (TG ", tg_code_,
          "): the discharge of ", what, " ", code, " on ", date->day, ".", date->month, ".", date->year, " ",
          date->hour, ":00 is ", q, " mm per step: no finite discharge can be routed");
  Fatal(log_, ExitCode::kNoDischarge, "FATAL: routing description ", number_, " (TG ", tg_code_, "): the discharge of ",
        what, " ", code, " at the start of the routing is ", q, " mm per step: no finite discharge can be routed");
}

// The step's outflow is no finite number: names the first input of the description that
// is none (the subbasin's own runoff, then the channels' inflows), else the outflow.
void routingclass::RefuseStepInputs(const StepDate& date, double total) const {
  const std::vector<std::vector<double>>& per = flows_->per_interval;
  for (int k = 1; k <= K_; ++k)
    RefuseDischarge(per[static_cast<std::size_t>(k)][static_cast<std::size_t>(tg_index_)], "subbasin", tg_code_, &date);
  // A SUMTRIB slot already holds the weighted mean here, so a non-finite member flow is reported
  // under the channel's code, not the member's.
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    const Channel& c = channels_[i];
    for (int k = 1; k <= K_; ++k)
      RefuseDischarge(per[static_cast<std::size_t>(k)][static_cast<std::size_t>(c.slot)],
                      c.kind == ChannelKind::kInflow ? "inflow ZL" : "subbasin", c.code, &date);
  }
  // Reached when the inputs checked above are finite and the flow became non-finite during the
  // routing.
  Fatal(log_, ExitCode::kNoDischarge, "FATAL: routing description ", number_, " (TG ", tg_code_,
        "): the routed discharge on ", date.day, ".", date.month, ".", date.year, " ", date.hour, ":00 is ", total,
        " mm per step: no finite discharge");
}

// Only writes the log line and frees nothing itself. Inflows appear twice: as a fixed note among
// the channels, then with their numbers in a list of their own.
void routingclass::LogRelease() const {
  log_ << " free memory TG " << tg_code_;
  int inflows = 0;
  for (std::size_t i = 1; i < channels_.size(); ++i) {
    const Channel& c = channels_[i];
    if (c.kind == ChannelKind::kInflow) {
      log_ << ", (only ZL's)";
      ++inflows;
      continue;
    }
    log_ << ", OL " << static_cast<int>(i) << " (Subb. " << c.code;
    for (int m : c.member_codes) log_ << ", " << m;
    log_ << ")";
  }
  if (inflows > 0) {
    log_ << ", --> ZLs...";
    for (std::size_t i = 1; i < channels_.size(); ++i)
      if (channels_[i].kind == ChannelKind::kInflow) log_ << " " << channels_[i].code << ",";
  }
  if (!abstractions_.empty()) {
    log_ << ", --> ALs...";
    for (const auto& a : abstractions_) log_ << " " << a->Number() << ",";
  }
  if (!reservoirs_.empty()) {
    // Reservoirs by their position in the description.
    log_ << ", --> SPs...";
    for (std::size_t r = 1; r <= reservoirs_.size(); ++r) log_ << " " << static_cast<int>(r) << " ";
  }
  log_ << " Rest..."
       << " ok" << DiagnosticLog::kEndMarker;
}
