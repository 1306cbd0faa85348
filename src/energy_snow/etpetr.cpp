// Construction of the evapotranspiration model: its section, the checks of the radiation
// model, the input grids, the output grids and statistics; the soil and lake hand-overs.
#include "energy_snow/etpetr.h"

#include <cmath>

#include "framework/build_stamp.h"
#include "framework/layered_name.h"
#include "tables/parameter_tables.h"

namespace {
const char* const kModelRule = "---------------------- error in evapotranspiration model ------------------- \n";
const char* const kDashes = "\n-----------------------------------------------------------------------\n";

// Suffix for the column header of the potential transpiration statistics. The default branch is a
// fallback: FindInputGrids refuses a method outside 1 to 4 before RegisterOutputs asks for the
// tag.
const char* MethodTag(int method) {
  switch (method) {
    case 1:
      return "(Penman/Monteith)_";
    case 2:
      return "(HAMON)_";
    case 3:
      return "(WENDLING)_";
    case 4:
      return "(HAUDE)_";
    default:
      return "(unknown_method)_";
  }
}
}  // namespace

// The order of the calls matters: ReadSection checks the method against layers_, FindInputGrids
// needs the method to know which grids to ask for, and CheckClearSky needs the input flags set
// there. With control parameter 0 nothing is set up, which is why later entry points such as
// FetchSoilGrids test it again.
verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticLog& log, StatisticsTable& statistics, int statistics_size,
                                                   const SubModelParams& c)
    : teilmodellklasse(log, c, 1, 1), statistics_(statistics, statistics_size) {
  if (control_parameter_ == 0) return;
  LogEntry(log_, "file ", "etpetr", ", compiled at ", BuildDate(), ", ", BuildTime());
  layers_ = multilayer_table_ ? multilayer_table_->LayerCount() : 1;
  domain_.zone = &Grids().ZoneGrid();
  domain_.nodata = run_.geometry.nodata;
  domain_.process = run_.process;
  ReadSection();
  CloseControlFile();
  FindInputGrids();
  CheckClearSky();
  RegisterOutputs();

  // Zone index of every cell, for the statistics passes.
  zone_index_.assign(static_cast<std::size_t>(run_.geometry.nrows + 1) * (run_.geometry.ncols + 1), 0);
  const GridMatrix& zone = *domain_.zone;
  for (int i = 1; i <= run_.geometry.nrows; ++i)
    for (int j = 1; j <= run_.geometry.ncols; ++j) {
      const double v = zone[i][j];
      // Cells without a zone, with a negative code or with a code beyond the map keep index 0 from
      // the assign above. The sign has to be tested before the cast, since a negative value has no
      // valid unsigned counterpart. Rows and columns count from 1, hence the stride of ncols + 1.
      if (v == run_.geometry.nodata || !run_.zones.code_map || v < 0) continue;
      const std::size_t code = static_cast<std::size_t>(v);
      if (code < run_.zones.code_map->size())
        zone_index_[static_cast<std::size_t>(i) * (run_.geometry.ncols + 1) + j] = (*run_.zones.code_map)[code];
    }
}

// ---------------------------------------------------------------- section

void verdunstungsmodellklasse::ReadSection() {
  // The section is read by position, so the calls below must follow the order of the entries in
  // the control file. Adding, dropping or moving one shifts every value behind it.
  const std::string s = "[" + module_name_ + "]";
  EvapotranspirationSettings& v = settings_;
  ControlFile& f = control_file_;
  ReadValue(f, v.method, "Methode fuer " + s);
  // Checked before the rest is read, so a method that does not suit the layers or the time step is
  // reported as such and not as a later reading error.
  CheckMethod();

  // Months are stored at 1 to 12, so a month number can be used directly as the index. The slots 0
  // and 13 stay free here and are filled at the end of ReadSection.
  auto monthly = [&](std::array<double, 14>& table, const char* what) {
    for (std::size_t m = 1; m <= 12; ++m)
      if (Reader().ScanValue(f, table[m]) != 1)
        Fatal(log_, ExitCode::kEtpMonthlyValues, "FATAL: \n", kModelRule,
              "there have to be 12 (monthly) values for the ", what,
              " in the control file.\n\n-----------------------------------------------------------------------\n");
  };
  monthly(v.pec, "PEC-parameter for \nHAMON-evaporation");
  monthly(v.fh, "fh-parameter for \nHAUDE-evaporation");
  ReadValue(f, v.coast_factor, "fk - Coastfactor (WENDLING) for" + s);

  // Each output takes three entries in a fixed order: the grid file name, the write code, and the
  // statistics file together with its code. The texts passed along are labels for the reader and
  // do not select an entry.
  auto output =
      [&](EvapotranspirationOutput& o, const std::string& name, const std::string& write, const std::string& stat) {
    ReadValue(f, o.file, name + s, kMaxPath);
    ReadValue(f, o.writecode, write + s);
    ReadTwoValues(f, o.statistics_file, o.statcode, stat + s);
  };
  output(v.etp, "Name of the ETP-Grids for ", "Writegrid ETP for ", "Name of ETP-stat.file for ");
  output(v.etr, "Name of the ETR-Grids for ", "Writegrid ETR for    ", "Name of the ETR-stat.file for ");
  output(v.evap, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
         "Name of the evaporation_potential-stat.files for ");
  output(v.evap_real, "Name of the evaporation_real grid for ", "Writegrid evaporation real for    ",
         "Name of the evaporation_real-stat.files for ");
  output(v.snow_evap, "Name of the snow evaporation grid for ", "Writegrid snow evaporation for    ",
         "Name of the evaporation_real-stat.files for ");
  output(v.eip, "Name of the EIP-Grids for ", "Writegrid ETP for ", "Name of EIP-stat.file for ");
  ReadTwoValues(f, v.rgex.statistics_file, v.rgex.statcode, "Name of the RGEX-stat.file for " + s);
  // The section holds no grid name or write code for the corrected radiation, only its statistics
  // entry, so both are set here for RegisterOutputs to use like those of the other outputs.
  v.rgex.file = "correctedradiation";
  v.rgex.writecode = 0;

  // The radiation-model lines carry no label; any of them that cannot be read is refused.
  auto numbers = [&](double* target, int count) {
    for (int n = 0; n < count; ++n)
      if (Reader().ScanValue(f, target[n]) != 1)
        Fatal(log_, ExitCode::kBadParameter, "FATAL: error reading the parameters of the radiation model in ", s,
              ":\nexpected a0 a1 a2 a3, CS[0] CS[1] CS[2] CS[3], tau0 tau1, the elevation scale of the "
              "temperature amplitude and 12 monthly temperature amplitudes\n");
    // Drops what follows the last number on the line, so that the next group starts on a line of
    // its own. A group may still run over several lines if the scan passes line ends.
    Reader().SkipLine(f);
  };
  numbers(v.radiation.a.data(), 4);
  numbers(v.radiation.cs.data(), 4);
  double tau[2] = {0, 0};
  numbers(tau, 2);
  v.tau0 = tau[0];
  v.tau1 = tau[1];
  numbers(&v.elevation_scale, 1);
  // Starts at element 1, which puts the first amplitude read at index 1 for January, as in the
  // monthly tables above.
  numbers(v.amplitude.data() + 1, 12);
  if (Reader().ScanValue(f, v.day_share) != 1 || Reader().ScanValue(f, v.variability) != 1)
    Fatal(log_, ExitCode::kBadParameter, "FATAL: error reading fraction for temperature amplitude for day/night\n",
          "or the annual variability\n");
  Reader().SkipLine(f);

  // December is repeated before January and January after December, so code that looks one month
  // back or ahead needs no wrap at the turn of the year: month 12 finds its successor at 13. This
  // has to wait until all three tables are read.
  for (auto* t : {&v.pec, &v.fh, &v.amplitude}) {
    (*t)[0] = (*t)[12];
    (*t)[13] = (*t)[1];
  }
  CheckCoefficients();
}

// Methods above 1 work on one vegetation layer and on steps of at least 1440 minutes; a step of
// 720 minutes is refused for them. Method 1 passes without a limit. Values below 1 pass here too
// and are refused in FindInputGrids, as are those above 4. Needs layers_ to be set.
void verdunstungsmodellklasse::CheckMethod() {
  const int m = settings_.method;
  if (m <= 1) return;
  if (layers_ > 1)
    Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: \n", kModelRule,
          "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
          "for unlayered Vegetation. Actual parameters: method: ",
          m, ", number of layers: ", layers_, kDashes);
  if (time_interval_ < 1440)
    Fatal(log_, ExitCode::kEtpNeedsDaily, "FATAL: \n", kModelRule,
          "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\n"
          "for daily time steps or larger. The actual time step is less than 1440 min.\n"
          "actual parameters: method: ",
          m, ", timestep: ", time_interval_,
          " minutes\n\n-----------------------------------------------------------------------\n");
}

namespace {
// Section numbers that enter products of the step: beyond this magnitude (or not a
// number) they could carry the step's results out of the range of doubles.
constexpr double kLargestCoefficient = 1e6;
bool Usable(double x) { return std::fabs(x) <= kLargestCoefficient; }
}  // namespace

// Works in two parts. The day share, the radiation coefficients a and the sunshine polynomial are
// checked for every method, even one that does not use them; the numbers after that are checked
// only for the method that does. A section for HAMON therefore still needs valid radiation lines.
void verdunstungsmodellklasse::CheckCoefficients() {
  EvapotranspirationSettings& v = settings_;
  const std::array<double, 4>& a = v.radiation.a;
  // Written so that a value that is not a number fails them.
  if (!(v.day_share >= 0 && v.day_share <= 1))
    Fatal(log_, ExitCode::kBadParameter,
          "FATAL: \n---------------------------- error in control file --------------------\n\n"
          "The splitting of the temperature amplitude between day and night\n"
          "has to be done in a way that the fraction for the bright day is between 0..1\n"
          "read: amplitude_fraction_day: ",
          v.day_share, kDashes);
  if (!(a[0] >= 0.05))
    Fatal(log_, ExitCode::kBadParameter, "FATAL: fraction of diffuse radiation is too small: ", a[0],
          " (should be 0.05 ... 0.5)\n");
  if (!(a[0] <= 0.5))
    Fatal(log_, ExitCode::kBadParameter, "FATAL: fraction of diffuse radiation is too large: ", a[0],
          " (should be 0.05 ... 0.5)\n");
  // The tolerance of 0.01 allows for rounded coefficients: 0.25 + 0.5 + 0.2 + 0.055 = 1.005 is
  // accepted, a sum of 1.02 is refused. A coefficient that is not a number makes the sum fail as
  // well.
  const double sum = a[0] + a[1] + a[2] + a[3];
  if (!(std::fabs(sum - 1.0) <= 0.01))
    Fatal(log_, ExitCode::kBadParameter,
          "FATAL: die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n",
          " derzeitige Summe: ", a[0], " + ", a[1], " + ", a[2], " + ", a[3], " = ", sum);

  const std::array<double, 4>& cs = v.radiation.cs;
  // A polynomial without a usable slope and one without a root between 0 and 1 are reported
  // separately, because the first needs other coefficients altogether while the second may only
  // need adjusted ones.
  switch (evapotranspiration::SunshineThreshold(cs, v.radiation.x0)) {
    case evapotranspiration::ThresholdFault::none:
      break;
    case evapotranspiration::ThresholdFault::not_a_polynomial:
      Fatal(log_, ExitCode::kBadParameter,
            "FATAL: The coefficients for sunshine duration modelling are wrong!\n"
            "There must be at minimum a linear relationship\nbetween radiation and sunshine duration\nCS[0]=",
            cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3], "\n\n");
    case evapotranspiration::ThresholdFault::no_root:
      Fatal(log_, ExitCode::kBadParameter,
            "FATAL: \n----------------------------!! Error !! -----------------------\n"
            "The coefficients for sunshine duration modelling are wrong!\n"
            "No null point (root) was found between 0 and 1!\nCS[0]=",
            cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3],
            "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
            "----------------------------------------------------------------");
  }

  // The values below are checked only where the method uses them: the radiation model
  // with Penman-Monteith and WENDLING, the day and night temperature with Penman-Monteith
  // on steps longer than 720 minutes, each method's own table or factor.
  const int m = v.method;
  const bool radiation = m == 1 || m == 3;
  const bool day_night = m == 1 && time_interval_ > 720;
  // Numbers that are only bounded; a finite polynomial or HAUDE factor cannot carry its
  // result past the limits that follow it.
  auto usable = [&](bool used, double x, const std::string& what) {
    if (used && !Usable(x))
      Fatal(log_, ExitCode::kBadParameter, "FATAL: the ", what, " in [", module_name_, "] must be a number of at most ",
            kLargestCoefficient, " in magnitude, read: ", x, "\n");
  };
  auto finite = [&](bool used, double x, const std::string& what) {
    if (used && !std::isfinite(x))
      Fatal(log_, ExitCode::kBadParameter, "FATAL: the ", what, " in [", module_name_,
            "] must be a finite number, read: ", x, "\n");
  };
  for (std::size_t k = 0; k < 4; ++k)
    finite(radiation, cs[k], "coefficient CS[" + std::to_string(k) + "] of the sunshine duration");
  // Runs over the twelve months read from the file; the slots 0 and 13 are copies of two of them
  // and need no check of their own.
  for (std::size_t k = 1; k <= 12; ++k) {
    usable(m == 2, v.pec[k], "PEC value of month " + std::to_string(k));
    finite(m == 4, v.fh[k], "fh value of month " + std::to_string(k));
    usable(day_night, v.amplitude[k], "temperature amplitude of month " + std::to_string(k));
  }
  usable(m == 3, v.coast_factor, "coast factor fk");
  usable(day_night, v.variability, "annual variability of the day share of the temperature amplitude");
  // The amplitude falls off as exp(-z / scale); the transmission is a power base.
  if (day_night && !(v.elevation_scale > 0))
    Fatal(log_, ExitCode::kBadParameter, "FATAL: the elevation scale of the temperature amplitude in [", module_name_,
          "] must be greater than 0 m, read: ", v.elevation_scale, "\n");
}

// Attaching the grid can bring the clear-sky transmission into use for WENDLING on a measured
// radiation, a case the check in the constructor had passed over. The check is therefore repeated
// with the new pointer, and tau0 and tau1 that did not matter before can now be refused.
void verdunstungsmodellklasse::SetRadiationCorrection(GridMatrix* g) {
  if (control_parameter_ == 0) return;
  radiation_correction_ = g;
  CheckClearSky();
}

// Sets clear_sky_used_ from the method, the inputs found and the radiation correction, and checks
// the transmission only if it is used. Has to run after FindInputGrids and again whenever one of
// these three changes.
void verdunstungsmodellklasse::CheckClearSky() {
  // The clear-sky radiation gives the global radiation from the sunshine duration, and
  // from a measured radiation the relative sunshine that Penman-Monteith's long-wave
  // loss and the radiation correction use. WENDLING on a measured radiation without
  // the correction takes the radiation as it stands: the transmission is not used.
  const int m = settings_.method;
  const bool has_sunshine = (input_set_ & kInputSunshine) != 0;
  const bool has_radiation = (input_set_ & kInputRadiation) != 0;
  // With both sunshine and radiation measured, neither has to be derived from the other, so the
  // clear sky is not needed for either method.
  clear_sky_used_ = (m == 1 || m == 3) && !(has_sunshine && has_radiation) &&
                    !(m == 3 && has_radiation && radiation_correction_ == nullptr);
  const EvapotranspirationSettings& v = settings_;
  // The two bounds are the extremes of tau0 plus or minus the size of tau1, whatever its sign. For
  // tau0 = 0.7 and tau1 = -0.05 they are 0.65 and 0.75, which is accepted; 0.9 and 0.2 reach 1.1
  // and are refused.
  const double low = v.tau0 - std::fabs(v.tau1), high = v.tau0 + std::fabs(v.tau1);
  if (clear_sky_used_ && (!(low > 0) || !(high <= 1)))
    Fatal(log_, ExitCode::kBadParameter, "FATAL: the transmission of the clear sky in [", module_name_,
          "] must lie in (0, 1] on every day of the year, read: tau0 = ", v.tau0, ", tau1 = ", v.tau1, "\n");
}

// ---------------------------------------------------------------- grids

void verdunstungsmodellklasse::FindInputGrids() {
  // First records in input_set_ which inputs exist, then refuses combinations the method cannot
  // work with, and only then fetches the grids. The flags are added and not or-ed, so each may be
  // added once and the method must not run a second time on the same object.
  const int m = settings_.method;
  auto has = [&](const char* name) { return GridExists(name) != 0; };
  if (m == 1) {
    if (has("air_pressure")) input_set_ += kInputPressure;
    if (has("wind_speed")) input_set_ += kInputWind;
    if (has("air_humidity")) input_set_ += kInputHumidity;
    if (has("vapor_pressure")) input_set_ += kInputVapour;
  }
  // HAUDE works with the values of 14 h, so only the grids with the suffix _14 count for it. The
  // daily humidity or vapour pressure alone does not satisfy the check below.
  if (m == 4) {
    if (has("air_humidity_14")) input_set_ += kInputHumidity;
    if (has("vapor_pressure_14")) input_set_ += kInputVapour;
  }
  if (m == 1 || m == 3) {
    // Net radiation takes precedence: if both grids exist, the global radiation is ignored. Both
    // cases set the same flag, and net_radiation_ keeps them apart when the grid is fetched
    // further down.
    if (has("net_radiation")) {
      net_radiation_ = true;
      input_set_ += kInputRadiation;
    } else if (has("global_radiation")) {
      input_set_ += kInputRadiation;
    }
    if (has("sunshine_duration")) input_set_ += kInputSunshine;
  }
  if (m < 1 || m > 4)
    Fatal(log_, ExitCode::kEtpMethod, "FATAL: unknown method ", m, " of evapotranspiration in [", module_name_,
          "]: 1 Penman-Monteith, 2 HAMON, 3 WENDLING or 4 HAUDE\n");
  // HAMON and HAUDE are exempt, as they use neither sunshine nor radiation. For the other two one
  // of the inputs is enough.
  if (!(input_set_ & (kInputSunshine | kInputRadiation)) && m != 2 && m != 4)
    Fatal(log_, ExitCode::kEtpMethod,
          "FATAL: --------------------------- ERROR ----------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
          "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n", kDashes);
  if (!(input_set_ & (kInputVapour | kInputHumidity)) && (m == 1 || m == 4))
    Fatal(log_, ExitCode::kEtpMethod,
          "FATAL: ---------------------------- ERROR ---------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n", kDashes);

  // After the check above the second condition holds for every run with method 4, so HAUDE takes
  // the temperature of 14 h. The other methods prefer the corrected temperature and fall back on
  // the plain one, which must then exist.
  if (m == 4 && (input_set_ & (kInputVapour | kInputHumidity)))
    temperature_ = &Grids().RequireGrid("temperature_14");
  else if (GridMatrix* t = Grids().OptionalGrid("corr_temperature"))
    temperature_ = t;
  else
    temperature_ = &Grids().RequireGrid("temperature");
  input_set_ += kInputTemperature;
  // Only Penman-Monteith on steps above 720 minutes has a night temperature of its own. Otherwise
  // the pointer refers to the same grid as temperature_, so it can be read without a null test.
  night_temperature_ = (m == 1 && time_interval_ > 720) ? &Grids().RequireGrid("temperature_night") : temperature_;
  elevation_ = &Grids().ElevationModel();

  // Index 0 stands for the vegetation as a whole and 1 to layers_ for the single layers. With one
  // layer there is no separate total, so entry 0 stays null and must not be read.
  landuse_.assign(static_cast<std::size_t>(layers_) + 1, nullptr);
  if (layers_ > 1) landuse_[0] = &Grids().RequireGrid("landuse");
  for (int k = 1; k <= layers_; ++k)
    landuse_[static_cast<std::size_t>(k)] = &Grids().RequireGrid(LayeredVariable("landuse", k));
  vegetation_.assign(static_cast<std::size_t>(layers_) + 1, Vegetation{});
  // The layer grids below are fetched for Penman-Monteith alone; with another method the entries
  // of vegetation_ exist but are not filled. Wind speed is compulsory here, although its flag
  // above is recorded like that of an optional input.
  if (m == 1) {
    wind_ = &Grids().RequireGrid("wind_speed");
    for (int k = 1; k <= layers_; ++k) {
      Vegetation& g = vegetation_[static_cast<std::size_t>(k)];
      g.lai = &Grids().RequireGrid(LayeredVariable("leaf_area_index", k));
      Grids().RequireGrid(LayeredVariable("root_depth", k));  // required, though not used here
      g.cover = &Grids().RequireGrid(LayeredVariable("vegetation_coverage_degree", k));
      g.canopy = &Grids().RequireGrid(LayeredVariable("SurfaceCanopyResistance", k));
      g.interception = &Grids().RequireGrid(LayeredVariable("SurfaceIntercepResistance", k));
      g.roughness = &Grids().RequireGrid(LayeredVariable("RoughnessLength", k));
    }
    soil_resistance_ = &Grids().RequireGrid("SurfaceEvaporationResistance");
  }
  if (m == 1 || m == 3) {
    albedo_ = &Grids().RequireGrid("albedo");
    // The albedo must have a value in the cells checked here, because a nodata number would enter
    // the radiation balance as if it were a reflectance.
    Grids().RefuseNodataCells(*albedo_);
  }
  if (input_set_ & kInputRadiation)
    radiation_ = &Grids().RequireGrid(net_radiation_ ? "net_radiation" : "global_radiation");
  if (input_set_ & kInputSunshine) sunshine_ = &Grids().RequireGrid("sunshine_duration");
  if (input_set_ & kInputVapour) vapour_ = &Grids().RequireGrid(m == 4 ? "vapor_pressure_14" : "vapor_pressure");
  if (input_set_ & kInputHumidity) humidity_ = &Grids().RequireGrid(m == 4 ? "air_humidity_14" : "air_humidity");
  if (input_set_ & kInputPressure) pressure_ = &Grids().RequireGrid("air_pressure");
  // The glacierized fraction is preferred and the older style of ice grid is the substitute.
  // Having neither is allowed: glacier_ stays null and GlacierShare returns 0.
  glacier_ = Grids().OptionalGrid("GlacierizedCells");
  if (!glacier_) glacier_ = Grids().OptionalGrid("ice_firn");
}

// Common rule for the output grids of this model, so that they differ only in name, file, write
// code and starting value. The domain is the zone grid, so domain_.zone must be set before the
// first call.
ProvidedGrid verdunstungsmodellklasse::ProvideOwn(const GridOutput& out, double inside) {
  ProvideRule rule;
  rule.no_slot_text = "FATAL: no free grid left";
  rule.no_slot_tail = "";
  rule.fill = GridFill::kNodataOutside;
  rule.domain = domain_.zone;
  rule.inside = inside;
  rule.fill_after_registration = true;
  return Grids().Provide(out, rule);
}

// Creates the grids and statistics of the layers first, then those of the single outputs, and last
// fixes the flush order. It relies on the file names and codes from ReadSection and on layers_.
void verdunstungsmodellklasse::RegisterOutputs() {
  const EvapotranspirationSettings& v = settings_;
  const std::size_t n = static_cast<std::size_t>(layers_) + 1;
  for (Layered* l : {&pot_, &real_, &eip_}) {
    l->grid.assign(n, nullptr);
    l->statistic.assign(n, nullptr);
    l->provided.assign(n, ProvidedGrid{});
  }
  const std::string tag = MethodTag(v.method);
  // Starts at 0, the entry for the total over the layers, so one layer already gives two sets of
  // grids and statistics. The header of the real transpiration differs for entry 0 because that
  // column sums several terms.
  for (int k = 0; k <= layers_; ++k) {
    const std::size_t K = static_cast<std::size_t>(k);
    struct Item {
      Layered& l;
      const char* base;
      const EvapotranspirationOutput& o;
      std::string header;
    };
    const std::string etr_header = k == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                                          : LayeredVariable("real_transpiration", k);
    Item items[3] = {{pot_, "pot_transpiration", v.etp, LayeredVariable("pot_transpiration", k) + tag},
                     {real_, "real_transpiration", v.etr, etr_header},
                     {eip_, "potential_InterceptionEvap", v.eip, LayeredVariable("potential_InterceptionEvap", k)}};
    // The three grids of a layer take consecutive slots.
    const int next = run_.pool->LowestFreeSlot();
    if (next == 0) Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no free grid left", GridPool::kReportedMax);
    // A layer needs three slots. If the lowest free one is the last usable, one is left; if it is
    // the one before, two are left. Both are refused before the first of the three grids is
    // created, so no layer is left half registered.
    if (next == GridPool::kLastUsable)
      Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no free grid left of ", GridPool::kReportedMax, "!\n");
    if (next == GridPool::kLastUsable - 1)
      Fatal(log_, ExitCode::kNoFreeGrid, "FATAL: no free ghrid left of ", GridPool::kReportedMax, "!\n");
    // The grids of the layer are created in one run and the statistics in a second one. The order
    // of the items decides which slot each grid gets.
    for (Item& it : items) {
      const std::string variable = LayeredVariable(it.base, k);
      it.l.provided[K] = ProvideOwn({variable, LayeredName(it.o.file, k), it.o.writecode}, 0.0);
      it.l.grid[K] = it.l.provided[K].grid;
    }
    for (Item& it : items)
      it.l.statistic[K] =
          &Grids().AddStatistic(statistics_, LayeredName(it.o.statistics_file, k), it.o.statcode, 5, it.header);
  }
  potential_evaporation_out_ = ProvideOwn({"potential_evaporation", v.evap.file, v.evap.writecode}, 0.0);
  real_evaporation_out_ = ProvideOwn({"real_evaporation", v.evap_real.file, v.evap_real.writecode}, 0.0);
  snow_evaporation_out_ = ProvideOwn({"snow_evaporation", v.snow_evap.file, v.snow_evap.writecode}, 0.0);
  potential_evaporation_ = potential_evaporation_out_.grid;
  real_evaporation_ = real_evaporation_out_.grid;
  snow_evaporation_ = snow_evaporation_out_.grid;
  corrected_radiation_ = ProvideOwn({"AspectCorrectedGlobalRadiation", v.rgex.file, v.rgex.writecode}, 0.0).grid;
  // Starts at 0.5, a middle value for the relative sunshine, until a day has been computed or a
  // state has been read. The grid is handed over in StatePieces.
  ssd_temp_ = ProvideOwn({"SSDTemp", "SSDTemp", 0}, 0.5).grid;
  // The three evaporation statistics have no module name.
  const std::string none;
  auto make =
      [&](const EvapotranspirationOutput& o, int decimals, const std::string& title, const std::string* module) {
    return &Grids().AddStatistic(statistics_, *run_.zones.table, run_.zones.count, o.statistics_file, o.statcode,
                                 decimals, title, true, module);
  };
  evap_stat_ = make(v.evap, 5, "potential_evaporation", &none);
  evar_stat_ = make(v.evap_real, 5, "real_evaporation", &none);
  snow_stat_ = make(v.snow_evap, 5, "snow_evaporation", &none);
  rgex_stat_ = make(v.rgex, 2, "nach_Exposition_korrigierte_Globalstrahlung_", nullptr);
  // Within a layer the flush order is potential, interception, real, which differs from the order
  // of creation above. A statistic added to this method needs its place in this list too.
  std::vector<zonalstatistic*> flush_order;
  for (int k = 0; k <= layers_; ++k)
    for (Layered* l : {&pot_, &eip_, &real_}) flush_order.push_back(l->statistic[static_cast<std::size_t>(k)]);
  for (zonalstatistic* st : {rgex_stat_, evar_stat_, evap_stat_, snow_stat_}) flush_order.push_back(st);
  statistics_.SetFlushOrder(std::move(flush_order));
}

// Kept apart from the constructor, so the two soil grids have to exist only when this is called
// and not when the evapotranspiration model is built.
void verdunstungsmodellklasse::FetchSoilGrids() {
  if (control_parameter_ == 0) return;
  soil_storage_ = &Grids().RequireGrid("soil_storage");
  usable_capacity_ = &Grids().RequireGrid("available_soil_moisture");
}

// Opens the control file again, since the constructor closed it after its own section. Without a
// lake grid it returns before that, and the lake section is not needed at all.
void verdunstungsmodellklasse::ReadLakeParameters(const std::string& section) {
  if (GridExists("lake_codes") == 0) {
    LogEntry(log_, "INFO: no LAKE-grid was found in ", module_name_, "\n", "Lake modelling is switched off for ",
             module_name_, ".\n");
    return;
  }
  OpenControlFile();
  FindSection(section, true);
  ControlFile& f = control_file_;
  ReadValue(f, lake_switch_, "flow control parameter for " + section);
  // With a switch of 0 the remaining entries are not read and the lake and ponding grids are not
  // fetched, so code that uses them has to test lake_switch_ first.
  if (lake_switch_ != 0) {
    ReadValue(f, lake_initialization_, "initialization method for " + section);
    ReadValue(f, open_water_albedo_, "Albedo_OpenWater for " + section);
    ReadValue(f, open_water_roughness_, "z0_OpenWater for " + section);
    lake_codes_ = Grids().OptionalGrid("lake_codes");
    ponding_ = Grids().OptionalGrid("ponding_storage");
    // The second name is tried only if the first is absent. One of the two is required, because a
    // lake cell needs a ponding storage to hold its water.
    if (!ponding_) ponding_ = Grids().OptionalGrid("ponding_storage_top");
    if (!ponding_)
      Fatal(log_, ExitCode::kFileMissing, "FATAL: \n=======================================\n", "!!!! ERROR !!!! \n\n",
            "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
            "\nboth grids as well as the MAXPOND grid must be present.",
            "\n\n=======================================\n");
    if (lake_initialization_ != 1 && lake_initialization_ != 2)
      Fatal(log_, ExitCode::kInitialisation, "FATAL: \n=======================================\n",
            "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
            "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
            "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0.",
            "\n\n=======================================\n");
  }
  control_file_.Close();
}

// A divisor of 1 logs each step and one below 1 none; the latter is sorted out before the
// remainder is taken, so there is no division by 0. With divisor 6 and a shift of 1 hour, the
// hours 5, 11, 17 and 23 are logged.
void verdunstungsmodellklasse::Progress(const char* text, const StepDate& d) {
  if (step_divisor_ != 1) {
    if (step_divisor_ < 1) return;
    if ((d.hour + static_cast<std::int64_t>(GetTimeShiftHours())) % step_divisor_ != 0) return;
  }
  log_ << Width(20) << text << " " << static_cast<long>(d.day) << "." << static_cast<long>(d.month) << "."
       << static_cast<long>(d.year) << " " << static_cast<long>(d.hour) << ". h "
       << "(time of meteo data)" << DiagnosticLog::kEndMarker;
}

void verdunstungsmodellklasse::FlushStatistics() {
  if (control_parameter_ == 0) return;
  statistics_.Flush();
}

// The day in progress (a section of the storage-content file) and the sunshine of the
// last day beside it.
std::vector<StatePiece> verdunstungsmodellklasse::StatePieces() {
  // Start modes 2 and 4 take no part in the state, and mode 0 hands over the pieces for writing
  // but does not ask for them to be read. The test of ssd_temp_ covers a model that was never set
  // up.
  const int mode = state_file_.start_mode;
  if (control_parameter_ <= 0 || !ssd_temp_ || !state_file_.Named() || mode == 2 || mode == 4) return {};
  StatePiece section;
  section.name = "evapotranspiration_model";
  section.read = mode != 0;
  // A state of an earlier release has none: the day starts as in a cold start.
  section.when_missing = StatePiece::WhenMissing::kColdStart;
  // The function captures this and is evaluated when called, so it gives the content at that
  // moment. The returned pieces must not be used after the model object is gone.
  section.held = [this] { return SectionAsWritten([this] { WriteStorageContent(); }); };
  return {section, {StatePiece::Kind::kGrid, "SSDTemp", mode != 0, {}, ssd_temp_, {}}};
}

void verdunstungsmodellklasse::ReadStatePieces() { ReadStorageContent(state_file_.file_name, state_file_.start_mode); }

void verdunstungsmodellklasse::WriteStatePieces() {
  if (control_parameter_ > 0) WriteStorageContent();
}

// The statistics are finished while their objects and the grids still exist; after that the
// pointers are cleared and the grids released. The statistic lists keep their length, so a layer
// index stays valid and finds null.
void verdunstungsmodellklasse::DeleteModule() {
  if (control_parameter_ > 0) {
    statistics_.Finish();
    for (Layered* l : {&pot_, &real_, &eip_}) l->statistic.assign(l->statistic.size(), nullptr);
    evap_stat_ = evar_stat_ = snow_stat_ = rgex_stat_ = nullptr;
    Grids().ReleaseProvidedGrids();
  }
  modelobject::DeleteModule();
}

// Done on first use and not in the constructor, so a region grid registered in between is still
// found. The flag is set even if there is none, so the search and the building of computed_ run
// once; a region grid added later has no effect.
void verdunstungsmodellklasse::LookUpRegions() {
  if (!regions_looked_up_) {
    domain_.regions = Grids().OptionalGrid("MPIRegions");
    regions_looked_up_ = true;
    computed_.MakeForProcess(*run_.row_range, *domain_.zone, domain_.nodata, domain_.regions, domain_.process);
  }
}

// A model without a glacier grid treats all cells as free of ice, so callers need no test of their
// own.
double verdunstungsmodellklasse::GlacierShare(int i, int j) const {
  return glacier_ ? ClampedShare((*glacier_)[i][j]) : 0.0;
}
