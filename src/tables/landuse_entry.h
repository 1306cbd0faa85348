#pragma once
// One land-use type of [landuse_table]: code, name, method, fix-point days and the
// vegetation parameters at them, dynamic-phenology settings and scalar values.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DiagnosticLog;
class GridMatrix;
class GridStack;
class KeyValueBlock;

// How the vegetation parameters of an entry change through the year.
enum class LanduseMethod : std::int32_t {
  kNone = 0,
  kOneLine = 1,            // 4 fix points, monthly resistances
  kVariableDayCount = 2,   // "VariableDayCount"
  kDynamicPhenology1 = 3,  // "DynamicPhenology_1"
  kDynamicPhenology2 = 4,  // "DynamicPhenology_2"
  kDynamicPhenology3 = 5,  // "DynamicPhenology_3"
  kDynamicPhenology4 = 6,  // "DynamicPhenology_4"
};

// Where a vegetation parameter is evaluated: a grid cell and its altitude in metres.
// A struct rather than three plain numbers, so that row, column and altitude cannot be
// passed in another order.
struct CellAt {
  int row;
  int col;
  double altitude;
};

// The failure of an evaluation: its code and the messages to log (one entry each;
// none for a code the system reports without text), or code 0.
struct EvaluationStatus {
  int code = 0;
  std::vector<std::string> messages;
  bool failed() const { return code != 0; }
  // The first failure holds; later messages of the same failure are added to it.
  void Fail(int c, std::string message = {}) {
    if (code == 0) code = c;
    if (!message.empty()) messages.push_back(std::move(message));
  }
};

// Logs the messages of a failed status, each as one entry, and throws its code; returns
// the value when the status did not fail.
double Checked(DiagnosticLog& log, const EvaluationStatus& status, double value);

// While one is alive on a thread, the evaluations of that thread reuse the corrected
// fix-point days of the last entry, dynamic start and altitude they saw, so that the
// parameters of one cell and layer correct the days once. Open one per cell and layer,
// and do not change the entry while it is alive.
class CorrectedDaysScope {
 public:
  CorrectedDaysScope();
  ~CorrectedDaysScope();
  CorrectedDaysScope(const CorrectedDaysScope&) = delete;
  CorrectedDaysScope& operator=(const CorrectedDaysScope&) = delete;
};

// Lists are empty until the entry's reader creates them. A fix-point list has
// elements 0..n (element 0 repeats element n, the last fix point of the year before);
// a monthly list (one-line entries) has elements 0..13 (0 = December, 13 = January).
struct LanduseEntry {
  static constexpr int kMaxName = 199;

  LanduseEntry() = default;
  explicit LanduseEntry(int code) : Code(code) {}

  // Day of the year of a date in the model calendar; writes nothing. Throws 150 (no
  // message) when the result lies outside 0..366.
  int JulianDayOf(int day, int month, int year) const;
  // Methods 3, 4 and 6: marks the dynamic start as pending and moves TStart when the
  // date lies after maxStartJDforDP1.
  void ResetDynamicStart(int day, int month, int year);
  // Methods 3, 4 and 6: the start of the season follows a forcing sum.
  bool HasDynamicStart() const {
    return Method == LanduseMethod::kDynamicPhenology1 || Method == LanduseMethod::kDynamicPhenology2 ||
           Method == LanduseMethod::kDynamicPhenology4;
  }

  // Vegetation parameters for a day of the year (day form) or a date (date form) in a
  // land-use layer (from 1) and a cell. An evaluation writes nothing into the entry, so
  // several threads may evaluate one entry at once. The status forms never log or throw:
  // a failure sets the status (code and messages) and the value is then meaningless;
  // cell loops latch it and report it after the loop. The log forms report a failure at
  // once (its messages, then its code thrown).
#define QUILM_LANDUSE_GETTER(Name)                                                                   \
  double Name(EvaluationStatus& status, int doy, int layer, CellAt cell) const;                      \
  double Name(EvaluationStatus& status, int day, int month, int year, int layer, CellAt cell) const; \
  double Name(DiagnosticLog& log, int doy, int layer, CellAt cell) const {                           \
    EvaluationStatus status;                                                                         \
    return Checked(log, status, Name(status, doy, layer, cell));                                     \
  }                                                                                                  \
  double Name(DiagnosticLog& log, int day, int month, int year, int layer, CellAt cell) const {      \
    EvaluationStatus status;                                                                         \
    return Checked(log, status, Name(status, day, month, year, layer, cell));                        \
  }
  QUILM_LANDUSE_GETTER(GetRsc)
  QUILM_LANDUSE_GETTER(GetRsInterception)
  QUILM_LANDUSE_GETTER(GetRsEvaporation)
  QUILM_LANDUSE_GETTER(GetRoughnessLength)
  QUILM_LANDUSE_GETTER(GetLAI)
  QUILM_LANDUSE_GETTER(GetVegetationCoverage)
  QUILM_LANDUSE_GETTER(GetRootDepth)
  QUILM_LANDUSE_GETTER(GetStemDiameter)
  QUILM_LANDUSE_GETTER(GetResidueCoverage)
  QUILM_LANDUSE_GETTER(GetNFactor)
  // The day when the cell is inside the vegetation period, -1 outside, 0 without one.
  QUILM_LANDUSE_GETTER(GetVegetationPeriodDay)
  // The day when the period's closing fix point is reached on it, -1 otherwise, 0 without one.
  QUILM_LANDUSE_GETTER(GetVegetationStopDay)
#undef QUILM_LANDUSE_GETTER
  // The albedo: GetAlbedo for a day of the year, GetAlbedoForDate for a date.
  double GetAlbedo(EvaluationStatus& status, int doy, int layer, CellAt cell) const;
  double GetAlbedoForDate(EvaluationStatus& status, int day, int month, int year, int layer, CellAt cell) const;
  double GetAlbedo(DiagnosticLog& log, int doy, int layer, CellAt cell) const {
    EvaluationStatus status;
    return Checked(log, status, GetAlbedo(status, doy, layer, cell));
  }
  double GetAlbedoForDate(DiagnosticLog& log, int day, int month, int year, int layer, CellAt cell) const {
    EvaluationStatus status;
    return Checked(log, status, GetAlbedoForDate(status, day, month, year, layer, cell));
  }
  // Fix-point days corrected for the altitude and the dynamic start (-1: none), into c[0..n].
  void CorrectFixPointDays(EvaluationStatus& status, int dynamic_start, CellAt cell, std::vector<int>& c) const;
  void CorrectFixPointDays(DiagnosticLog& log, int dynamic_start, double altitude, std::vector<int>& c) const {
    EvaluationStatus status;
    CorrectFixPointDays(status, dynamic_start, CellAt{0, 0, altitude}, c);
    Checked(log, status, 0.0);
  }
  // Corrects the days into c, then gives the interval 1..n+1 of the day.
  int FindFixPointInterval(EvaluationStatus& status, int doy, int dynamic_start, CellAt cell,
                           std::vector<int>& c) const;
  int FindFixPointInterval(DiagnosticLog& log, int doy, int dynamic_start, double altitude, std::vector<int>& c) const {
    EvaluationStatus status;
    const int i = FindFixPointInterval(status, doy, dynamic_start, CellAt{0, 0, altitude}, c);
    Checked(log, status, 0.0);
    return i;
  }

  // Entry parsers; failures are logged and thrown as code 29.
  void ReadOneLine(DiagnosticLog& log, const std::string& line, int variant);
  void ReadBlock(DiagnosticLog& log, const std::string& text, const std::string& method_word);

  // Accessors.
  int GetCode() const { return Code; }
  void SetCode(int c) { Code = c; }
  const std::string& GetName() const { return Name; }
  double GetIntercepCap() const { return IntercepCap; }
  LanduseMethod GetMethod() const { return Method; }
  int GetFixPointCount() const { return FixPointCount; }
  int GetTStart() const { return TStart; }
  void SetTStart(int t) { TStart = t; }
  int GetDynamicFixPoint() const { return DynamicFixPoint; }
  bool GetDynamicStartPending() const { return DynamicStartPending; }
  void SetDynamicStartPending(bool p) { DynamicStartPending = p; }
  int GetParameterFlags() const { return ParameterFlags; }
  void SetParameterFlags(int f) { ParameterFlags = f; }
  int TestParameterFlag(int mask) const { return mask & ParameterFlags; }
  std::string GetUseInternalParameters() const { return useInternalParameters; }
  int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
  int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
  double GetRootDist() const { return RootDist; }
  double GetHReduDry() const { return HReduDry; }
  double GetTReduWet() const { return TReduWet; }
  double GetLimitReduWet() const { return LimitReduWet; }
  double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
  double GetFStar() const { return FStar; }
  int GetJDReset_TStart() const { return JDReset_TStart; }
  int GetmaxStartJDforDP1() const { return maxStartJDforDP1; }
  int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
  double GetDP1_T_Bf() const { return DP1_T_Bf; }
  int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
  int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
  double GetDP2_T_Bc() const { return DP2_T_Bc; }
  double GetDP2_T_Bf() const { return DP2_T_Bf; }
  double GetDP2_Par_a() const { return DP2_Par_a; }
  double GetDP2_Par_b() const { return DP2_Par_b; }
  double GetDP2_Offset_1() const { return DP2_Offset_1; }
  double GetDP2_Offset_2() const { return DP2_Offset_2; }
  int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
  int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
  double GetDP4_T0() const { return DP4_T0; }
  double GetDP4_T1() const { return DP4_T1; }
  double GetDP4_Par_a() const { return DP4_Par_a; }
  double GetDP4_Par_b() const { return DP4_Par_b; }
  double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
  int GetDP4_t_xs1() const { return DP4_t_xs1; }
  int GetDP4_SPSLF() const { return DP4_SPSLF; }
  const std::vector<int>& GetJulDays() const { return JulDays; }
  const std::vector<double>& GetAltDep() const { return AltDep; }
  const std::vector<double>& GetForcingThresholds() const { return ForcingThreshold; }
  // -1 (JulDays, ForcingThreshold) or 0 (AltDep) outside 0..n; ForcingThreshold
  // is -1 for every method but 5.
  int GetJulDay(int k) const;
  double GetAltDep(int k) const;
  double GetForcingThreshold(int k) const;
  void GetSoilTillage(int& count, std::vector<int>& days) const {
    count = SoilTillageCount;
    days = SoilTillage;
  }
  void SetMultipleStartTimes(GridStack** stacks, int count) {
    MultipleStartTimes = stacks;
    MultipleStartTimesCount = count;
  }
  void SetPheno_start(GridMatrix** grids) { Pheno_start = grids; }
  void SetFStar_ForcingThreshold(GridMatrix** grids) { FStar_ForcingThreshold = grids; }
  void SetSumOfForcingUnits(GridMatrix** grids) { SumOfForcingUnits = grids; }

  std::string Name;
  std::int32_t Code = 0;  // entry 0: the number of entries
  LanduseMethod Method = LanduseMethod::kNone;
  std::int32_t FixPointCount = 0;
  std::int32_t MultipleStartTimesCount = 0;
  std::int32_t StartVegetationPeriodForBalance = 0;  // 0: no vegetation period
  std::int32_t StopVegetationPeriodForBalance = 1000;
  std::int32_t JDVegetationResetForBalance = 1;  // entry 0: the table-wide day
  std::int32_t JDVegetationWriteForBalance = 0;  // entry 0: the table-wide day
  // One bit per parameter the vegetation grids compute from the table: 0x80 Z0,
  // 0x40 RootDepth, 0x20 VCF, 0x10 LAI, 0x08 rs_interception, 0x04 rsc,
  // 0x02 rs_evaporation, 0x01 Albedo.
  std::int32_t ParameterFlags = 255;
  std::string useInternalParameters = "11111111";
  // Per-cell phenology data owned by the vegetation-parameter grids (per layer).
  GridStack** MultipleStartTimes = nullptr;
  GridMatrix** Pheno_start = nullptr;
  GridMatrix** FStar_ForcingThreshold = nullptr;
  GridMatrix** SumOfForcingUnits = nullptr;
  std::int32_t TStart = 0;
  std::int32_t DynamicFixPoint = 0;
  std::vector<int> JulDays;
  std::vector<int> CorrectedJulDays;
  std::vector<double> rsc;
  std::vector<double> rs_interception;
  std::vector<double> rs_evaporation;
  std::vector<double> Albedo;
  std::vector<double> LAI;
  std::vector<double> Z0;
  std::vector<double> VCF;
  std::vector<double> RootDepth;
  std::vector<double> AltDep;            // fix-point shift in days per metre above 400 m
  std::vector<double> ForcingThreshold;  // method 5 only
  double RootDist = 0;
  double HReduDry = 0;
  double TReduWet = 0;
  double LimitReduWet = 0;
  double FStar = 0;
  std::int32_t JDReset_TStart = 0;
  std::int32_t DP1_t1_dorm = 0;
  double DP1_T_Bf = 0;
  std::int32_t DP2_t0_dorm = 0;
  std::int32_t DP2_t1_dorm = 0;
  double DP2_T_Bc = 0;
  double DP2_T_Bf = 0;
  double DP2_Par_a = 0;
  double DP2_Par_b = 0;
  double DP2_Offset_1 = 0;
  double DP2_Offset_2 = 0;
  std::int32_t DP4_t0_dorm = 0;
  std::int32_t DP4_t1_dorm = 0;
  double DP4_T0 = 0;
  double DP4_T1 = 0;
  double DP4_Par_a = 0;
  double DP4_Par_b = 0;
  double DP4_T_xylstop = 0;
  std::int32_t DP4_t_xs1 = 0;
  std::int32_t DP4_SPSLF = 0;
  std::int32_t maxStartJDforDP1 = 0;
  bool DynamicStartPending = false;
  double StressFactorDynPhen = 0;
  double IntercepCap = -1;       // -1: not given
  std::vector<int> SoilTillage;  // element 0 = element count - 366
  std::int32_t SoilTillageCount = 0;
  std::int32_t SR_cultivation = 0;  // 1 conserving, 2 nonconserving, 3 other
  std::vector<double> SR_StemDiameter;
  std::vector<double> SR_ResidCovrg;
  double SR_CropDistX = 0;
  double SR_CropDistY = 0;
  double SR_K_ST = 0;
  double SR_C_WR = 0;
  std::vector<double> SR_rough_coeff1;  // elements 1..3
  std::vector<double> SR_rough_coeff2;
  std::vector<double> NFactor;

 private:
  double Evaluate(EvaluationStatus& status, const std::vector<double>& v, int doy, int layer, CellAt cell) const;
  double EvaluateMonthly(EvaluationStatus& status, const std::vector<double>& w, int day, int month, int year) const;
  double DynamicStart(int layer, CellAt cell) const;
  int WrappedInterval(EvaluationStatus& status, int doy, int layer, CellAt cell, std::vector<int>& c, double& d) const;
  const double* CellDays(int layer, CellAt cell) const;
  int LastReachedFixPoint(const double* q, double d) const;
  void ReadBlockKeys(DiagnosticLog& log, const KeyValueBlock& block);
  // JulDays, CorrectedJulDays and FixPointCount; SoilTillage and its count.
  void ReadJulDays(DiagnosticLog& log, const KeyValueBlock& block);
  void ReadSoilTillage(DiagnosticLog& log, const KeyValueBlock& block);
};
