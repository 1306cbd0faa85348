#include "routing/reservoir_kernels.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/calendar.h"

namespace {

constexpr const char* kNumberChars = "0123456789.eE+-";

// The numeric tokens of a line; false when it holds anything but tokens, blanks and tabs.
bool NumericTokens(const std::string& line, std::vector<std::string>& tokens) {
  tokens.clear();
  std::size_t p = 0;
  while (p < line.size()) {
    const char c = line[p];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
      continue;
    }
    const std::size_t end = line.find_first_not_of(kNumberChars, p);
    const std::size_t stop = end == std::string::npos ? line.size() : end;
    if (stop == p) return false;
    tokens.push_back(line.substr(p, stop - p));
    p = stop;
  }
  return true;
}

// The numbers at the start of a line (as many as parse), for the table rows.
std::vector<double> LeadingNumbers(const std::string& line) {
  std::vector<double> v;
  const char* s = line.c_str();
  for (;;) {
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    if (end == s) break;
    v.push_back(x);
    s = end;
  }
  return v;
}

// An integer at the start of a numeric token (as many digits as there are, "90.5"
// gives 90); false when it has none or does not fit an int.
bool LeadingInteger(const std::string& token, int& v) {
  const char* b = token.c_str();
  char* e = nullptr;
  errno = 0;
  const long x = std::strtol(b, &e, 10);
  if (e == b || errno == ERANGE || x < -2147483647L || x > 2147483647L) return false;
  v = static_cast<int>(x);
  return true;
}

// P integers after the line's "=" (missing ones keep fallback); false when one lies
// outside -limit..limit or is no number at all (NaN), which no integer could hold.
bool ValuesAfterEquals(const std::string& line, int P, std::int64_t fallback, double limit,
                       std::vector<std::int64_t>& v, double& bad) {
  v.assign(static_cast<std::size_t>(P) + 1, fallback);
  const std::size_t eq = line.find('=');
  const char* s = line.c_str() + (eq == std::string::npos ? line.size() : eq + 1);
  for (int p = 1; p <= P; ++p) {
    char* end = nullptr;
    const double x = std::strtod(s, &end);
    if (end == s) break;
    if (!(x >= -limit && x <= limit)) {
      bad = x;
      return false;
    }
    v[static_cast<std::size_t>(p)] = static_cast<std::int64_t>(x);
    s = end;
  }
  return true;
}

// A WeekDays value names weekdays by its decimal digits: 18 digits are far more than
// the seven days; an hour beyond a few days is as meaningless.
constexpr double kMaxWeekDays = 1e18;
constexpr double kMaxHour = 1e6;

}  // namespace

RuleTableProblem ParseRuleTable(const std::vector<std::string>& lines, bool target_cap_line, RuleTable& t,
                                double* bad_value) {
  double ignored = 0;
  double& bad = bad_value ? *bad_value : ignored;
  if (lines.empty()) return RuleTableProblem::kShort;
  std::vector<std::string> tokens;
  if (!NumericTokens(lines[0], tokens) || tokens.empty()) return RuleTableProblem::kBadHeader;
  if (!LeadingInteger(tokens[0], t.n)) return RuleTableProblem::kBadHeader;
  const int count = static_cast<int>(tokens.size());
  t.P = count > 1 ? count - 1 : 1;
  if (t.n < 2) return RuleTableProblem::kTooFewRows;
  const auto P1 = static_cast<std::size_t>(t.P) + 1;
  t.last_day.assign(P1, 1);
  if (t.P > 1)
    for (int p = 1; p <= t.P; ++p) {
      int& day = t.last_day[static_cast<std::size_t>(p)];
      if (!LeadingInteger(tokens[static_cast<std::size_t>(p)], day)) return RuleTableProblem::kBadHeader;
      if (p > 1 && day < t.last_day[static_cast<std::size_t>(p) - 1]) return RuleTableProblem::kDaysDescend;
    }
  // The table must be there; the lines after it may be missing at the end of the file,
  // which reads as lines without their key words.
  if (lines.size() - 1 < static_cast<std::size_t>(t.n)) return RuleTableProblem::kShort;
  const auto n1 = static_cast<std::size_t>(t.n) + 1;
  t.key.assign(n1, 0.0);
  t.value.assign(P1, std::vector<double>(n1, 0.0));
  t.slope.assign(P1, std::vector<double>(n1, 0.0));
  for (int k = 1; k <= t.n; ++k) {
    const std::vector<double> v = LeadingNumbers(lines[static_cast<std::size_t>(k)]);
    if (static_cast<int>(v.size()) < t.P + 1) return RuleTableProblem::kBadRow;
    if (!(std::fabs(v[0]) <= kMaxVolume)) {
      bad = v[0];
      return RuleTableProblem::kBadKey;
    }
    t.key[static_cast<std::size_t>(k)] = v[0];
    for (int p = 1; p <= t.P; ++p) {
      const double q = v[static_cast<std::size_t>(p)];
      if (!(q >= 0 && q <= kMaxDischarge)) {
        bad = q;
        return RuleTableProblem::kBadRate;
      }
      t.value[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] = q;
    }
    if (k > 1 && !(v[0] > t.key[static_cast<std::size_t>(k) - 1])) return RuleTableProblem::kNotAscending;
  }
  for (int p = 1; p <= t.P; ++p)
    for (int k = 1; k < t.n; ++k) {
      const auto K = static_cast<std::size_t>(k);
      std::vector<double>& q = t.value[static_cast<std::size_t>(p)];
      const double slope = (q[K + 1] - q[K]) / (t.key[K + 1] - t.key[K]);
      if (!std::isfinite(slope)) {
        bad = t.key[K + 1];
        return RuleTableProblem::kBadKey;
      }
      t.slope[static_cast<std::size_t>(p)][K] = slope;
    }
  static const std::string kNoLine;
  const auto line_at = [&](std::size_t i) -> const std::string& { return i < lines.size() ? lines[i] : kNoLine; };
  std::size_t next = n1;
  t.target_cap.assign(P1, -1.0);
  if (target_cap_line) {
    const std::string& line = line_at(next++);
    if (line.find("TargetCap") != std::string::npos) {
      const std::size_t eq = line.find('=');
      std::vector<double> caps = LeadingNumbers(eq == std::string::npos ? std::string() : line.substr(eq + 1));
      for (int p = 1; p <= t.P && static_cast<std::size_t>(p) <= caps.size(); ++p) {
        const double cap = caps[static_cast<std::size_t>(p) - 1];
        if (!std::isfinite(cap)) {
          bad = cap;
          return RuleTableProblem::kBadRate;
        }
        t.target_cap[static_cast<std::size_t>(p)] = cap;
      }
    }
  }
  const std::string& days = line_at(next);
  const std::string& start = line_at(next + 1);
  const std::string& stop = line_at(next + 2);
  const bool have_days = days.find("WeekDays") != std::string::npos;
  if (have_days) {
    if (!ValuesAfterEquals(days, t.P, -1, kMaxWeekDays, t.weekdays, bad)) return RuleTableProblem::kBadWindow;
  } else {
    t.weekdays.assign(P1, -1);
  }
  // A weekday line without hour lines opens the whole day, not no hour at all.
  const std::int64_t first_hour = have_days ? 0 : -1, last_hour = have_days ? 24 : -1;
  const auto hours = [&](const std::string& line, const char* key, std::int64_t fallback, std::vector<int>& out) {
    std::vector<std::int64_t> h(P1, fallback);
    if (line.find(key) != std::string::npos && !ValuesAfterEquals(line, t.P, fallback, kMaxHour, h, bad)) return false;
    out.assign(h.begin(), h.end());
    return true;
  };
  if (!hours(start, "start_hour", first_hour, t.start_hour) || !hours(stop, "stop_hour", last_hour, t.stop_hour))
    return RuleTableProblem::kBadWindow;
  return RuleTableProblem::kOk;
}

int Weekday(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Days since 1970-01-01 (a Thursday) by the civil-from-days inverse.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  const std::int64_t w = ((days % 7) + 7 + 3) % 7;  // Monday 0
  return static_cast<int>(w) + 1;
}

int RulePeriod(const RuleTable& t, int day, int month) {
  const int d = rule_calendar::DayOfYear(day, month);
  if (t.P <= 1 || d <= t.last_day[1]) return 1;
  for (int p = 2; p <= t.P; ++p)
    if (d <= t.last_day[static_cast<std::size_t>(p)]) return p;
  return t.P;
}

bool ReleaseWindowOpen(const RuleTable& t, int p, int year, int month, int day, int hour) {
  if (month < 1) return false;
  const std::int64_t days = t.weekdays[static_cast<std::size_t>(p)];
  if (days == -1) return true;
  // Hour 0 ends the day before: the weekday is that of the time hour - 1.
  int w = Weekday(year, month, day);
  if (hour < 1) w = w == 1 ? 7 : w - 1;
  const std::string text = std::to_string(days);
  if (text.find(static_cast<char>('0' + w)) == std::string::npos) return false;
  return t.start_hour[static_cast<std::size_t>(p)] <= hour && hour <= t.stop_hour[static_cast<std::size_t>(p)];
}

double RuleValue(const RuleTable& t, int p, double key) {
  const auto P = static_cast<std::size_t>(p);
  const auto n = static_cast<std::size_t>(t.n);
  if (key > t.key[n]) return t.value[P][n];
  for (std::size_t k = n - 1; k >= 1; --k)
    if (key > t.key[k]) return t.value[P][k] + (key - t.key[k]) * t.slope[P][k];
  return 0.0;
}

double SubStepOutflow(const RuleTable& t, const OutflowStep& s, double W, double level) {
  const auto P = static_cast<std::size_t>(s.period);
  const auto n = static_cast<std::size_t>(t.n);
  if (W > t.key[n]) {
    if (!s.lake) return s.inflow;
    double Q = (W - t.key[n]) * t.slope[P][n - 1] + t.value[P][n];
    if (level > s.spill_level + 0.5 && Q < s.inflow) Q = s.inflow;
    return Q;
  }
  return s.window_open ? RuleValue(t, s.period, W) : 0.0;
}

LakeFloor::LakeFloor(std::vector<double> dems, double cell_area) : dem_(std::move(dems)), a_(cell_area) {
  std::sort(dem_.begin(), dem_.end());
  prefix_.assign(dem_.size() + 1, 0.0);
  at_dem_.assign(dem_.size(), 0.0);
  for (std::size_t i = 0; i < dem_.size(); ++i) {
    prefix_[i + 1] = prefix_[i] + dem_[i];
    // The cells strictly below DEM i hold water when the level stands at DEM i.
    const std::size_t k = static_cast<std::size_t>(std::lower_bound(dem_.begin(), dem_.end(), dem_[i]) - dem_.begin());
    at_dem_[i] = a_ * (static_cast<double>(k) * dem_[i] - prefix_[k]);
  }
}

double LakeFloor::VolumeBelow(double L) const {
  const auto k = static_cast<std::size_t>(std::lower_bound(dem_.begin(), dem_.end(), L) - dem_.begin());
  return a_ * (static_cast<double>(k) * L - prefix_[k]);
}

double LakeFloor::LevelOf(double V, std::size_t* covered) const {
  if (dem_.empty()) {
    if (covered) *covered = 0;
    return 0.0;
  }
  if (!(V > 0)) {
    if (covered) *covered = 0;
    return dem_.front();
  }
  // k = the number of cells whose DEM lies below the level: the volumes at the DEMs
  // ascend, and the level lies above every DEM whose volume is below V.
  const auto k = static_cast<std::size_t>(std::lower_bound(at_dem_.begin(), at_dem_.end(), V) - at_dem_.begin());
  if (covered) *covered = k;
  // Within the k lowest cells the volume is a (k L - S_k).
  return (V / a_ + prefix_[k]) / static_cast<double>(k);
}

LevelVolumeTable BuildLevelVolumeTable(const LakeFloor& floor, double z_top) {
  LevelVolumeTable t;
  if (floor.empty()) return t;
  const double z_low = floor.Lowest();
  // The depth comes from a difference of levels: a lake 2.5 m deep must give 250 steps
  // of 1 cm, not 249 because the difference came out a hair below 2.5.
  constexpr double kSlack = 1e-9;
  double f = z_top - z_low;
  int n1 = 0, n2 = 0, n3 = 0;
  double r = 0, m2 = 0;
  if (f >= 4 - kSlack) {
    n1 = 400;
    r = std::max(0.0, f - 4);
    f = 4;
  } else {
    n1 = std::max(1, static_cast<int>(std::floor(f / 0.01 + kSlack)));
  }
  if (r >= 10 - kSlack) {
    n2 = 500;
    m2 = 10;
  } else {
    n2 = static_cast<int>(std::floor(r / 0.02 + kSlack));
    m2 = r;
  }
  n3 = std::max(0, static_cast<int>(std::ceil((r - m2) / 0.05 - kSlack)));
  for (int i = 0; i < n1; ++i) t.level.push_back(z_top - i * 0.01);
  for (int i = 0; i < n2; ++i) t.level.push_back(z_top - f - i * 0.02);
  for (int i = 0; i < n3; ++i) t.level.push_back(z_top - f - m2 - i * 0.05);
  for (double L : t.level) t.volume.push_back(floor.VolumeBelow(L));
  t.level.push_back(z_low);
  t.volume.push_back(0.0);
  return t;
}

LevelVolumeTable BuildLevelVolumeTable(std::vector<double> dems, double cellsize, double z_top) {
  return BuildLevelVolumeTable(LakeFloor(std::move(dems), cellsize * cellsize), z_top);
}

namespace {
// Interpolates y at x in a table whose xs descend (entry 0 the top): k is the first entry
// from 1 with xs[k+1] <= x (at most E-2), or 0 at or above xs[1].
double Interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  const int E = static_cast<int>(xs.size());
  if (E < 2) return E == 1 ? ys[0] : 0.0;
  std::size_t k = 0;
  if (x < xs[1] && E > 2) {
    // xs[2..E-1] descend: the first index j >= 2 with xs[j] <= x, k = j - 1.
    const auto first = xs.begin() + 2, last = xs.end() - 1;
    const auto j = std::lower_bound(first, last, x, [](double a, double b) { return a > b; });
    k = static_cast<std::size_t>(j - xs.begin()) - 1;
  }
  const double span = xs[k] - xs[k + 1];
  if (span == 0) return ys[k + 1];  // a lake without depth
  return ((xs[k] - x) * ys[k + 1] + (x - xs[k + 1]) * ys[k]) / span;
}
}  // namespace

double LevelFromVolume(const LevelVolumeTable& t, double V) { return Interpolate(t.volume, t.level, V); }
double VolumeFromLevel(const LevelVolumeTable& t, double L) { return Interpolate(t.level, t.volume, L); }

double ThresholdAbstraction(double Q, double S, double T, double f, double M) {
  double a = Q - S >= T ? (Q - T) * f : 0.0;
  if (T > Q - S - a) a = Q - S - T;  // what stays in the river must not fall below T
  return std::min(M, std::max(0.0, a));
}
