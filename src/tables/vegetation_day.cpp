// Vegetation parameters of a land-use entry for a day, a layer and a cell: fix-point days
// moved by altitude and by the dynamic-phenology start, interpolated values between them,
// monthly resistances of one-line entries, and the vegetation-period tests.
#include <cmath>
#include <limits>

#include "framework/calendar.h"
#include "framework/diagnostic_log.h"
#include "framework/fatal.h"
#include "framework/grid.h"
#include "framework/step_date.h"
#include "tables/landuse_entry.h"

namespace {
bool StartsInTheCell(LanduseMethod m) {
  return m == LanduseMethod::kDynamicPhenology1 || m == LanduseMethod::kDynamicPhenology2;
}
// These methods keep a whole list of fix-point days per cell, which CellDays returns in place of
// the corrected table days.
bool UsesCellDays(LanduseMethod m) {
  return m == LanduseMethod::kDynamicPhenology3 || m == LanduseMethod::kDynamicPhenology4;
}

// Day of the year of a date; the day is not compared with its month's length. A day
// outside 0..366 is code 150 without a message.
int DayOfYearOf(EvaluationStatus& status, int day, int month, int year) {
  const long doy = model_calendar::DayOfYear(day, month, year);
  if (doy > 366 || doy < 0) {
    status.Fail(150);
    return 0;
  }
  return static_cast<int>(doy);
}

// Linear value between the fix points i-1 and i at day d (the value of i-1 when they coincide).
template <typename Days>
double Between(const std::vector<double>& v, const Days& c, int i, double d) {
  const double c0 = c[i - 1], c1 = c[i];
  // Coinciding days would divide by zero. Otherwise the two weights add up to 1: with 2 at day 100
  // and 6 at day 140, day 110 gives 2*30/40 + 6*10/40 = 3.
  if (c1 == c0) return v[static_cast<std::size_t>(i - 1)];
  return v[static_cast<std::size_t>(i - 1)] * (c1 - d) / (c1 - c0) +
         v[static_cast<std::size_t>(i)] * (d - c0) / (c1 - c0);
}

// Scratch for the corrected days: grows once per thread, never shrinks.
std::vector<int>& CorrectedScratch() {
  // Its size is that of the largest entry the thread has seen, so read it only up to the current
  // FixPointCount, and before the next evaluation on this thread overwrites it.
  thread_local std::vector<int> c;
  return c;
}

// What the scratch holds while a CorrectedDaysScope is open.
struct CorrectedDaysKey {
  bool scoped = false;
  bool valid = false;
  // The entry is compared by address only, so its fix points must not change while a scope is
  // open.
  const LanduseEntry* entry = nullptr;
  int start = 0;
  double altitude = 0;
};
CorrectedDaysKey& ScratchKey() {
  thread_local CorrectedDaysKey key;
  return key;
}
}  // namespace

// Turns a failed status into an exception: the messages are logged first, then the bare code is
// thrown, so the placeholder value of a failed evaluation never gets through.
double Checked(DiagnosticLog& log, const EvaluationStatus& status, double value) {
  if (!status.failed()) return value;
  for (const std::string& m : status.messages) LogEntry(log, m);
  throw status.code;
}

// Drops any earlier key, so the first lookup inside corrects the days anew. Scopes do not nest:
// the end of an inner one also closes the outer, after which the days are corrected at each call
// again.
CorrectedDaysScope::CorrectedDaysScope() { ScratchKey() = CorrectedDaysKey{true, false, nullptr, 0, 0}; }
CorrectedDaysScope::~CorrectedDaysScope() { ScratchKey() = CorrectedDaysKey{}; }

// Fills c[1..n] with the days valid in this cell and c[0] with the bridge over the year end. A
// failure leaves c partly filled, so test the status before reading it.
void LanduseEntry::CorrectFixPointDays(EvaluationStatus& status, int a, CellAt cell, std::vector<int>& c) const {
  const double z = cell.altitude;
  const int n = FixPointCount;
  if (static_cast<int>(c.size()) < n + 1) c.resize(static_cast<std::size_t>(n) + 1);
  const bool dynamic = HasDynamicStart();
  for (int k = 1; k <= n; ++k) {
    const int table_day = GetJulDay(k);
    int day;
    const char* what;
    // The start fix point takes the cell's day a, and the one after it uses its table day as an
    // offset: a = 95 and a table day of 30 give 125. Neither is moved by altitude.
    if (dynamic && k == DynamicFixPoint) {
      day = a;
      what = "FATAL: \n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of ";
    } else if (dynamic && k == DynamicFixPoint + 1) {
      day = table_day + a;
      what = "FATAL: \n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of ";
    } else {
      // The shift is cut toward zero: at 900 m a factor of 0.025 gives 12.5, so table day 100
      // becomes 112.
      what = "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ";
      // The shift is checked before it becomes an int: an altitude or a factor far out
      // of range (or not a number) would make the conversion undefined.
      const double shifted = table_day + std::trunc((z - 400.0) * GetAltDep(k));
      // Written as a negation so that NaN enters too. A value that fits an int goes on to the
      // common range check below; the rest is reported here as a double.
      if (!(shifted >= -1 && shifted <= 366)) {
        if (shifted > std::numeric_limits<int>::min() && shifted < std::numeric_limits<int>::max()) {
          day = static_cast<int>(shifted);
        } else {
          status.Fail(
              152, MessageText(what, shifted, " for fix point ", k, " (JD should be between 1 and 366)",
                               "\ncell i=", cell.row, ", j=", cell.col, ", altitude=", z, "m, AltDep=", GetAltDep(k)));
          return;
        }
      } else {
        day = static_cast<int>(shifted);
      }
    }
    // -1 is let through because FindFixPointInterval treats a negative day as a fix point without
    // a date.
    if (day < -1 || day > 366) {
      status.Fail(152, MessageText(what, day, " for fix point ", k, " (JD should be between 1 and 366)"));
      return;
    }
    c[static_cast<std::size_t>(k)] = day;
  }
  // The last fix point's table day one year earlier, the left end of the interval that
  // WrappedInterval uses across the year end.
  c[0] = GetJulDay(n) - 366;
}

// Returns the i whose interval ends at or after d: with days 100, 140 and 200, day 140 gives 2,
// day 141 gives 3 and day 201 gives 4, that is n + 1. The first negative day also ends the search.
// A failure returns 1, so the status decides whether the result counts.
int LanduseEntry::FindFixPointInterval(EvaluationStatus& status, int d, int a, CellAt cell, std::vector<int>& c) const {
  const double z = cell.altitude;
  CorrectedDaysKey& key = ScratchKey();
  const bool scratch = &c == &CorrectedScratch();
  // Reuse needs an open scope and the same entry, start and altitude. A NaN altitude never equals
  // itself, so it is corrected, and reported, each time.
  if (!(scratch && key.scoped && key.valid && key.entry == this && key.start == a && key.altitude == z)) {
    // Cleared before the scratch is overwritten, so a failed correction cannot be reused as a
    // finished one.
    if (scratch) key.valid = false;
    CorrectFixPointDays(status, a, cell, c);
    if (status.failed()) return 1;
    if (scratch && key.scoped) key = CorrectedDaysKey{true, true, this, a, z};
  }
  const int n = FixPointCount;
  int i;
  if (n <= 0 || d <= c[1] || c[1] < 0) {
    i = 1;
  } else {
    i = n + 1;
    for (int k = 2; k <= n; ++k) {
      if (c[static_cast<std::size_t>(k)] >= d || c[static_cast<std::size_t>(k)] < 0) {
        i = k;
        break;
      }
    }
  }
  if (i < 1 || i > n + 1) {
    status.Fail(151, MessageText("FATAL: Julian-day-fixpoint at ", i, " is outside of the allowed range of ", 1, " to ",
                                 n + 1));
    return 1;
  }
  return i;
}

double LanduseEntry::DynamicStart(int layer, CellAt cell) const {
  if (!StartsInTheCell(Method) || !Pheno_start || !Pheno_start[layer]) return -1;
  return std::trunc((*Pheno_start[layer])[cell.row][cell.col]);
}

const double* LanduseEntry::CellDays(int layer, CellAt cell) const {
  // The lists are indexed by layer (1..number of land-use layers); MultipleStartTimesCount
  // is the largest fix-point count, not a layer count.
  if (!UsesCellDays(Method) || !MultipleStartTimes || layer < 1 || !MultipleStartTimes[layer]) return nullptr;
  return MultipleStartTimes[layer]->cell(cell.row, cell.col);
}

// Returns 0 before the first fix point and at most n - 1, since the loop leaves out the last one.
// With days 90, 120 and -1, day 130 gives 2.
int LanduseEntry::LastReachedFixPoint(const double* q, double d) const {
  const int n = FixPointCount;
  if (d < q[1] || n <= 1 || q[1] <= 0) return 0;
  int r = 0;
  for (int k = 1; k <= n - 1; ++k) {
    if (q[k] <= 0 || q[k] > d) break;
    r = k;
  }
  return r;
}

// The interval of a day among the corrected fix-point days; a day after the last fix point
// counts as day - 366 in the first interval, which bridges the year end.
int LanduseEntry::WrappedInterval(EvaluationStatus& status, int doy, int layer, CellAt cell, std::vector<int>& c,
                                  double& d) const {
  int i = FindFixPointInterval(status, doy, static_cast<int>(DynamicStart(layer, cell)), cell, c);
  if (i == FixPointCount + 1) {
    i = 1;
    // With the last fix point at day 330, c[0] is -36 and day 350 becomes -16, which is 20 days
    // into the interval.
    d -= 366;
  }
  return i;
}

double LanduseEntry::Evaluate(EvaluationStatus& status, const std::vector<double>& v, int doy, int layer,
                              CellAt cell) const {
  const int n = FixPointCount;
  // The interpolation reads up to v[n], so a list shorter than n + 1 is taken as a constant, its
  // element 0.
  if (n < 1 || static_cast<int>(v.size()) < n + 1) return v.empty() ? 0.0 : v[0];
  const double d = doy;
  if (const double* q = CellDays(layer, cell)) {
    int i = 1;
    // Looks for the first fix point still ahead of d or without a day yet (zero or negative);
    // failing that, the last one is taken.
    if (!(d < q[1] || n <= 1 || q[1] <= 0)) {
      for (int k = 2;; ++k) {
        if (d < q[k] || k == n || q[k] <= 0) {
          i = k;
          break;
        }
      }
    }
    // A fix point awaiting its forcing sum has no day to interpolate to, so progress is measured
    // in forcing units from q[0], the threshold already passed. With q[0] = 50, a threshold of 150
    // and a sum of 75, the weights are 0.75 and 0.25.
    if (Method == LanduseMethod::kDynamicPhenology3 && GetForcingThreshold(i) > 0 && SumOfForcingUnits &&
        SumOfForcingUnits[layer]) {
      const double s = (*SumOfForcingUnits[layer])[cell.row][cell.col];
      const double f = GetForcingThreshold(i), b = q[0];
      if (f == b) return v[static_cast<std::size_t>(i - 1)];
      return v[static_cast<std::size_t>(i - 1)] * (f - s) / (f - b) +
             v[static_cast<std::size_t>(i)] * (s - b) / (f - b);
    }
    return Between(v, q, i, d);
  }
  std::vector<int>& c = CorrectedScratch();
  double day = d;
  const int i = WrappedInterval(status, doy, layer, cell, c, day);
  if (status.failed()) return 0;
  // Up to and including the start day the value of the preceding fix point holds, with no ramp
  // toward the start.
  if (StartsInTheCell(Method) && i == DynamicFixPoint) return v[static_cast<std::size_t>(i - 1)];
  return Between(v, c, i, day);
}

double LanduseEntry::EvaluateMonthly(EvaluationStatus& status, const std::vector<double>& w, int day, int month,
                                     int year) const {
  if (month < 1 || month > 12) {
    status.Fail(154);
    return 0;
  }
  // Early January reads element 0 and late December element 13, so 14 elements are needed; a
  // shorter list is taken as a constant.
  if (w.size() < 14) return w.empty() ? 0.0 : w[0];
  int k, t;
  // Each monthly value applies on the 15th and blends into the next month's: on 30 April, l = 30
  // and t = 30 weigh April and May by one half each.
  if (day >= 15) {
    k = month;
    t = day;
  } else {
    k = month - 1;
    t = day + model_calendar::MonthLength(month - 1, year) - 1;
  }
  const double l = model_calendar::MonthLength(k, year);
  if (l == 0) return w[static_cast<std::size_t>(k)];
  return w[static_cast<std::size_t>(k)] * (l + 15 - t) / l + w[static_cast<std::size_t>(k + 1)] * (t - 15) / l;
}

// The date form: the day of the year, then the day form.
#define QUILM_DATE_FORM(Name)                                                                                       \
  double LanduseEntry::Name(EvaluationStatus& status, int day, int month, int year, int layer, CellAt cell) const { \
    const int doy = DayOfYearOf(status, day, month, year);                                                          \
    return status.failed() ? 0.0 : Name(status, doy, layer, cell);                                                  \
  }

// Day and date forms of the parameters evaluated by fix points.
#define QUILM_FIX_POINT_PARAMETER(Name, list)                                                  \
  double LanduseEntry::Name(EvaluationStatus& status, int doy, int layer, CellAt cell) const { \
    return Evaluate(status, list, doy, layer, cell);                                           \
  }                                                                                            \
  QUILM_DATE_FORM(Name)

QUILM_FIX_POINT_PARAMETER(GetRoughnessLength, Z0)
QUILM_FIX_POINT_PARAMETER(GetLAI, LAI)
QUILM_FIX_POINT_PARAMETER(GetVegetationCoverage, VCF)
QUILM_FIX_POINT_PARAMETER(GetStemDiameter, SR_StemDiameter)
QUILM_FIX_POINT_PARAMETER(GetResidueCoverage, SR_ResidCovrg)
QUILM_FIX_POINT_PARAMETER(GetNFactor, NFactor)
#undef QUILM_FIX_POINT_PARAMETER

double LanduseEntry::GetAlbedo(EvaluationStatus& status, int doy, int layer, CellAt cell) const {
  return Evaluate(status, Albedo, doy, layer, cell);
}
// Written out because the date macro calls the day form under its own name, which differs here.
double LanduseEntry::GetAlbedoForDate(EvaluationStatus& status, int day, int month, int year, int layer,
                                      CellAt cell) const {
  const int doy = DayOfYearOf(status, day, month, year);
  return status.failed() ? 0.0 : GetAlbedo(status, doy, layer, cell);
}

// The resistances: monthly values for one-line entries, fix points for the others.
#define QUILM_RESISTANCE(Name, list)                                                                                \
  double LanduseEntry::Name(EvaluationStatus& status, int doy, int layer, CellAt cell) const {                      \
    return Evaluate(status, list, doy, layer, cell);                                                                \
  }                                                                                                                 \
  double LanduseEntry::Name(EvaluationStatus& status, int day, int month, int year, int layer, CellAt cell) const { \
    if (Method == LanduseMethod::kOneLine) return EvaluateMonthly(status, list, day, month, year);                  \
    const int doy = DayOfYearOf(status, day, month, year);                                                          \
    return status.failed() ? 0.0 : Evaluate(status, list, doy, layer, cell);                                        \
  }

// For a one-line entry the two forms take different paths: the date form uses the monthly values,
// the day form the fix points. Callers wanting monthly values must pass the date.
QUILM_RESISTANCE(GetRsc, rsc)
QUILM_RESISTANCE(GetRsInterception, rs_interception)
QUILM_RESISTANCE(GetRsEvaporation, rs_evaporation)
#undef QUILM_RESISTANCE

double LanduseEntry::GetRootDepth(EvaluationStatus& status, int doy, int layer, CellAt cell) const {
  const double v = Evaluate(status, RootDepth, doy, layer, cell);
  // The per-layer evaluation asks for the root depth first and stops at a failure, so the place
  // and land use are given here.
  if (status.code == 151 || status.code == 152)
    status.Fail(status.code, MessageText("FATAL: Coordinates: i=", cell.row, ", j=", cell.col, "\nLayer=", layer,
                                         "\nAltitude=", cell.altitude, "m\nJulday=", doy, "\nLanduse Code=", Code,
                                         "\nTStart=", TStart));
  return v;
}
QUILM_DATE_FORM(GetRootDepth)

double LanduseEntry::GetVegetationPeriodDay(EvaluationStatus& status, int doy, int layer, CellAt cell) const {
  const int s = StartVegetationPeriodForBalance, e = StopVegetationPeriodForBalance;
  // 0 rather than -1: Update counts the steps whose start is at least 0 and whose stop is at most
  // 0, so such an entry counts from the outset.
  if (s == 0) return 0;
  const int n = FixPointCount;
  double d = doy;
  if (const double* q = CellDays(layer, cell)) {
    const int r = LastReachedFixPoint(q, d);
    // With e < s the period has no upper fix point in the year's order, so every reached fix point
    // from s on lies inside.
    return (r >= s && (r < e || e < s) && d >= q[r]) ? d : -1;
  }
  if (n < 1) return -1;
  std::vector<int>& c = CorrectedScratch();
  const int i = WrappedInterval(status, doy, layer, cell, c, d);
  if (status.failed()) return 0;
  const int ci = c[static_cast<std::size_t>(i)];
  // Since c[i] is not before d here, the test holds only on the very day of a fix point: with s =
  // 2, e = 4 and days 100, 130 and 200, day 130 returns 130 but day 131 gives -1.
  return (i >= s && (i < e || e < s) && d >= ci && ci > 0) ? d : -1;
}
QUILM_DATE_FORM(GetVegetationPeriodDay)

double LanduseEntry::GetVegetationStopDay(EvaluationStatus& status, int doy, int layer, CellAt cell) const {
  const int e = StopVegetationPeriodForBalance;
  // Update treats a stop of 0 as not yet stopped, so the period stays open.
  if (e == 0) return 0;
  const int n = FixPointCount;
  double d = doy;
  if (const double* q = CellDays(layer, cell)) {
    if (d < q[1] || n <= 1 || q[1] <= 0 || e > n) return -1;
    // Only the stop day itself is returned; later days give -1, and the daily update keeps a day
    // it has already stored.
    return (LastReachedFixPoint(q, d) == e && d == q[e]) ? d : -1;
  }
  if (n < 1) return -1;
  std::vector<int>& c = CorrectedScratch();
  const int i = WrappedInterval(status, doy, layer, cell, c, d);
  if (status.failed()) return 0;
  // Checked before e is used as an index into the corrected days, but after the status, so a
  // failed correction is still reported.
  if (e < 1 || e > n) return -1;
  return (i == e && d == c[static_cast<std::size_t>(e)]) ? d : -1;
}
QUILM_DATE_FORM(GetVegetationStopDay)
#undef QUILM_DATE_FORM
