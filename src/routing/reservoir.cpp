#include "routing/reservoir.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "framework/fatal.h"
#include "routing/abstraction.h"
#include "routing/routingclass.h"

namespace {

const char* const kHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig["
    "mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]"
    "\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

// Position after the next key at or after pos and the next "=" after it, or npos.
std::size_t ValuePosition(const std::string& text, std::size_t pos, const char* key) {
  const std::size_t k = text.find(key, pos);
  if (k == std::string::npos) return k;
  const std::size_t eq = text.find('=', k + std::char_traits<char>::length(key));
  return eq == std::string::npos ? eq : eq + 1;
}

}  // namespace

SP_class::SP_class(DiagnosticLog& log, int number, double dt, std::string output_directory)
    : log_(log), number_(number), dt_(dt), output_directory_(std::move(output_directory)) {}

void SP_class::ReadParameters(const std::string& text, std::size_t pos) {
  // A key found only before the reading position counts as missing.
  const auto require = [&](const char* key, const char* shown) {
    const std::size_t p = ValuePosition(text, pos, key);
    if (p == std::string::npos)
      Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_, ": no \"", shown, "\" found!");
    return p;
  };
  pos = require("file", "file =");
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  const std::size_t end = std::min(text.size(), text.find_first_of(" \t\r\n", pos));
  const std::string file = text.substr(pos, end - pos);
  if (file.empty() || file.size() > 1200)
    Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_, ": no \"file =\" found!");
  pos = end;
  pos = require("V0", "V0 =");
  char* stop = nullptr;
  volume_ = std::strtod(text.c_str() + pos, &stop);
  if (stop == text.c_str() + pos)
    Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_, ": no \"V0 =\" found!");
  if (!(volume_ >= 0 && volume_ <= kMaxVolume))
    Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_, ": the initial volume V0 = ", volume_,
          " m3 must be a number from 0 to ", kMaxVolume, " m3");
  pos = static_cast<std::size_t>(stop - text.c_str());
  pos = require("C0", "C0 =");
  // Nine initial concentrations follow; no substance is transported, so they are only read.
  const char* s = text.c_str() + pos;
  for (int k = 0; k < 9; ++k) {
    std::strtod(s, &stop);
    if (stop == s) break;
    s = stop;
  }
  pos = static_cast<std::size_t>(s - text.c_str());
  const std::size_t d = ValuePosition(text, pos, "dTmin");
  if (d != std::string::npos) dTmin_ = std::strtod(text.c_str() + d, nullptr);
  // The step is computed in time step / dTmin sub-steps: a tiny dTmin would be a loop
  // without end.
  if (!(dTmin_ > 0) || dTmin_ > 60 * dt_ || !(60 * dt_ / dTmin_ <= kMaxReleaseSubsteps))
    Fatal(log_, ExitCode::kReservoirParameter, "FATAL: for reservoir ", number_,
          ": the minimum release interval dTmin = ", dTmin_,
          " s must be greater than 0, not longer than the time step of ", 60 * dt_, " s and at least 1/",
          kMaxReleaseSubsteps, " of it");
  previous_volume_ = volume_;
  output_.Configure(PrefixPath(output_directory_, file), 30, 35 * 8);
}

void SP_class::ReadRules(const std::string& control_text) {
  const std::string name = "[abstraction_rule_reservoir_" + std::to_string(number_) + "]";
  std::vector<std::string> lines;
  if (!SectionLines(control_text, name, lines))
    Fatal(log_, ExitCode::kRoutingSection, "FATAL: section ", name, " not found in control file");
  double bad = 0;
  const RuleTableProblem p = ParseRuleTable(lines, false, rules_, &bad);
  if (p != RuleTableProblem::kOk)
    Fatal(log_, ExitCode::kRoutingSection, "FATAL: error in section ", name, ": ", RuleTableProblemText(p),
          RuleTableBadValue(p, bad));
  // The initial outflow: no inflow, no abstraction, the window closed (month 0).
  static const FlowArrays kNoFlows;
  outflow_ = CalcOutflow({}, kNoFlows, StepDate{}, 0.0);
}

void SP_class::CreateOutputFile() {
  const std::string head = kHeader;
  if (!output_.Create(head + "\nreservoir_" + std::to_string(number_) + "\n" + head + "\n"))
    Fatal(log_, ExitCode::kTimeSeriesOpen, "FATAL: error opening ", output_.Name(), " for reservoir ", number_);
}

double SP_class::CalcOutflow(const std::vector<AL_class*>& from_reservoir, const FlowArrays& flows,
                             const StepDate& date, double inflow) const {
  OutflowStep s;
  s.inflow = inflow;
  s.dTmin = dTmin_;
  s.period = RulePeriod(rules_, static_cast<int>(date.day), static_cast<int>(date.month));
  s.window_open = ReleaseWindowOpen(rules_, s.period, static_cast<int>(date.year), static_cast<int>(date.month),
                                    static_cast<int>(date.day), static_cast<int>(date.hour));
  s.lake = lake_ != nullptr;
  s.spill_level = spill_level_;
  const double top = rules_.key[static_cast<std::size_t>(rules_.n)];
  const int m = std::min(ReleaseSubsteps(dt_, dTmin_), static_cast<int>(kMaxReleaseSubsteps));
  std::vector<double> taken(from_reservoir.size(), 0.0);
  double W = volume_, sum = 0;
  for (int step = 1; step <= m; ++step) {
    W += inflow * dTmin_;
    // The level matters only to a lake above its rule table (the spill rule).
    const double level = s.lake && W > top ? LevelFromVolume(W) : 0.0;
    double Q = SubStepOutflow(rules_, s, W, level);
    W -= Q * dTmin_;
    if (W < 0) {  // the sub-step releases what is there
      Q += W / dTmin_;
      W = 0;
    }
    sum += std::max(Q, 0.0) / m;
    for (std::size_t i = 0; i < from_reservoir.size(); ++i) {
      double x = from_reservoir[i]->ReservoirRuleAbstraction(W, flows, date) * dTmin_;
      W -= x;
      if (W < 0) {
        x += W;
        W = 0;
      }
      taken[i] = std::max(taken[i], 0.0) + x;
    }
  }
  for (std::size_t i = 0; i < from_reservoir.size(); ++i) from_reservoir[i]->SetRate(taken[i] / (60 * dt_));
  return sum;
}

void SP_class::CalcWaterBalance(const std::vector<AL_class*>& from_reservoir, const FlowArrays& flows, double inflow,
                                double abstraction_volume, const StepDate& date) {
  const double u = 60 * dt_;
  for (auto& term : balance_) term[0] = term[1] = term[2] = 0;
  area_ = 0;
  balance_[kQin][0] = inflow * u;
  double X = abstraction_volume;
  const bool real_step = date.year >= 1;
  previous_volume_ = volume_;
  double V = volume_;
  // A lake takes its volume from the ponds of its cells, which the evapotranspiration
  // changed, and adds the rain and groundwater of the step before it releases anything:
  // the water is in the lake when the rule looks at it. The initialisation runs change
  // nothing of the lake.
  if (lake_ && real_step) V = LakeInputs();
  V = std::max(0.0, V - balance_[kIrrig][0] - X);
  const double B = real_step ? balance_[kQin][0] : 0.0;
  volume_ = V;
  double Q = CalcOutflow(from_reservoir, flows, date, inflow);
  if (real_step)
    for (AL_class* a : from_reservoir) {
      const double x = u * a->Rate();
      X += x;
      V -= x;
    }
  V += B;
  // The outflow cannot exceed the water there is.
  if (Q * u > V) Q = std::max(0.0, V) / u;
  if (real_step) V -= Q * u;
  volume_ = V;
  if (lake_ && real_step) SetLakeGrids(V);
  balance_[kQout][0] = Q * u;
  balance_[kAbstr][0] = X;
  outflow_ = Q;
  if (lake_) {
    area_ = static_cast<double>(covered_) * lake_->cellsize * lake_->cellsize;
    double dV = balance_[kQin][0] + balance_[kQGW][0] + balance_[kPREC][0] - balance_[kETR][0] - balance_[kIrrig][0] -
                balance_[kAbstr][0] - balance_[kQout][0];
    // The initialisation runs keep the volume: nothing enters or leaves.
    if (!real_step) dV = 0;
    balance_[kdV][0] = dV;
    balance_[kErr][0] = V - previous_volume_ - dV;
  }
  for (auto& term : balance_) {
    term[2] = term[0] / u;
    term[1] = area_ > 0 ? term[0] / area_ * 1000 : 0.0;
  }
}

void SP_class::StoreOutputRow(const StepDate& date) {
  double row[30];
  row[0] = LevelFromVolume(volume_);  // 0 for a reservoir without lake
  row[1] = area_;
  row[2] = volume_;
  for (int t = 0; t < kTerms; ++t)
    for (int u = 0; u < 3; ++u) row[3 + 3 * t + u] = balance_[t][u];
  output_.Store(log_, date, row);
}
