#pragma once
// The arithmetic of one snow cell: the rain/snow split, the potential melt of the four
// melt methods, refreezing, retention in the snow cover, snow days, snow age and the
// albedo of the snow. Plain numbers in and out: no pool, no log, no files, no throws.
// Water amounts are mm per time step, storages mm, temperatures degrees Celsius.

// Melt methods of [snow_model]; a method above 4 melts as method 4.
enum class MeltMethod : int {
  kDegreeDay = 1,         // C0 (T - T0)
  kWindDegreeDay = 2,     // (C1 + C2 u) (T - T0)
  kEnergyIceVapour = 3,   // rain on snow with the saturation vapour pressure over ice
  kEnergyGridVapour = 4,  // rain on snow with the vapour-pressure grid
};
constexpr int kFirstMeltMethod = 1;

// The physical values of [snow_model].
struct SnowParameters {
  int method = 1;
  double transzone = 0;  // half width of the rain/snow transition, K
  double T0R = 0;        // rain/snow threshold
  double T0 = 0;         // melt threshold
  double CWH = 0;        // holding capacity, fraction of the solid storage
  double CRFR = 0;       // refreezing coefficient
  double C0 = 0;         // degree-day factor, mm/(K day)
  double C1 = 0;         // wind-independent factor, mm/(K day)
  double C2 = 0;         // wind factor, mm/(K day) per m/s
  double RMFMIN = 0;     // seasonal melt factor, mm/(K day)
  double RMFMAX = 0;
  double ALBsnow_min = 0;  // albedo of old snow
  double ALBsnow_max = 0;  // albedo of fresh snow
};

// Above this much water (solid + liquid, mm) a cell counts as snow covered.
constexpr double kSnowCoverThreshold = 5.0;
// A fresh snowfall above this (mm) resets the snow age.
constexpr double kFreshSnowThreshold = 1.0;
// Rain above this much per day (mm) on snow switches methods 3 and 4 to the energy form.
constexpr double kRainOnSnowPerDay = 2.4;

// Share of the precipitation that falls as snow: 1 at or below T0R - transzone, 0 above
// T0R + transzone, linear between. The upper bound is tested first, so a transzone of 0
// is a sharp threshold at T0R and never divides by zero.
double SnowFraction(double temperature, double T0R, double transzone);

// mean + amplitude sin((day of year - 80) 2 pi / 365): the mean on day 80, the
// maximum about day 171. The day of year counts February as 28 days.
double SeasonalFactor(double minimum, double maximum, int day, int month);

// Saturation vapour pressure over ice, hPa.
double SatVaporPressureIce(double temperature);

// What the cell model needs besides its storages; values of the cell in this step.
struct SnowCellForcing {
  double precipitation = 0;
  double temperature = 0;
  double temperature_night = 0;  // used for steps longer than 12 hours
  double wind_speed = 0;         // methods 2 to 4
  double vapour_pressure = 0;    // method 4, hPa
  double radiation_factor = 1;   // (1 + radiation correction) / 2, 1 without a correction
  bool lake = false;             // a ponded lake cell: all precipitation is rain
};

// Values of the step shared by every cell.
struct SnowStepContext {
  double steps_per_day = 1;    // s = 1440 / dt
  double RMF = 0;              // seasonal melt factor of the day
  bool day_and_night = false;  // dt > 720 minutes: the night and the day part separately
  double dark_part = 0;
  double sunlit_part = 1;
  double Asnow = 0;  // seasonal radiation factors of snow/firn and of ice (glacier cells)
  double Aice = 0;
};

// The storages of a cell that carry over from step to step.
struct SnowCellState {
  double solid = 0;
  double liquid = 0;
  double age = 0;  // days since the last fresh snowfall
};

struct SnowCellResult {
  double outflow = 0;       // water leaving the snow cover
  double melt_outflow = 0;  // the same, only in a step in which snow melted
  double snow = 0;          // snowfall of the step
  double rain = 0;          // rainfall of the step; snow + rain = precipitation
  double days_snow = 0;     // 1/s when the step ends snow covered
  double total = 0;         // solid + liquid at the end
  bool snow_covered = false;
  double snow_albedo = 0;  // valid when snow covered; else the land-use albedo applies
};

// One weighted share of a step (the whole step, or its night or day part): adds the
// weighted precipitation to the storages, refreezes at or below T0 (methods 3 and 4),
// and returns the potential melt of that share (never negative). snow_fraction is set
// to the snow share of the precipitation at this temperature.
double PotentialMelt(const SnowParameters& p, const SnowStepContext& c, const SnowCellForcing& in, double temperature,
                     double weight, SnowCellState& state, double& snow_fraction);

// Melt m taken from the solid store into the liquid one; the liquid water above the
// holding capacity of what stays solid leaves the cover (as melt too when m > 0).
void MeltAndRetain(double m, double CWH, SnowCellState& state, SnowCellResult& r);

// The end of every cell's step: the snow partition of the precipitation by the fraction
// f, the total, snow days, snow age and the albedo of a snow cover.
void SnowCoverStep(const SnowParameters& p, const SnowStepContext& c, const SnowCellForcing& in, double f,
                   SnowCellState& state, SnowCellResult& r);

// The whole step of a snow cell (without glacier).
SnowCellResult SnowCellStep(const SnowParameters& p, const SnowStepContext& c, const SnowCellForcing& in,
                            SnowCellState& state);
