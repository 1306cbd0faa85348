/*
 * Fills a land-use entry from either of two table formats and answers bounds-checked queries on
 * its fix points. The one-line format has fixed positions and four fix points; the block format
 * has named keys, and the method decides which of them are required. For a block, control runs
 * from ReadBlock through ReadBlockKeys to the readers of the day lists. The method and code must
 * be set before the keys are read, and the fix-point days before the lists that depend on their
 * number. Helpers signal an unreadable block by throwing BlockFailure, which ReadBlock turns into
 * a fatal message with the block's text.
 */
#include "tables/landuse_entry.h"

#include <new>
#include <sstream>

#include "framework/calendar.h"
#include "framework/fatal.h"
#include "framework/key_value_block.h"
#include "tables/table_section.h"

int LanduseEntry::JulianDayOf(int day, int month, int year) const {
  const long jd = model_calendar::DayOfYear(day, month, year);
  if (jd > 366 || jd < 0) throw static_cast<int>(ExitCode::kLanduseDay);
  return static_cast<int>(jd);
}

// The pending mark is set before the date is converted, so it stays set even if JulianDayOf
// throws.
void LanduseEntry::ResetDynamicStart(int day, int month, int year) {
  if (!HasDynamicStart()) return;
  DynamicStartPending = true;
  const int d = JulianDayOf(day, month, year);
  // TStart is set so that the fix point after the dynamic one falls on maxStartJDforDP1: with a
  // limit of 150 and JulDays[k] = 14, a date on day 200 gives TStart = 136. A date on or before
  // the limit leaves TStart alone.
  const int k = DynamicFixPoint + 1;
  if (maxStartJDforDP1 < d && k >= 0 && k < static_cast<int>(JulDays.size()))
    TStart = maxStartJDforDP1 - JulDays[static_cast<std::size_t>(k)];
}

int LanduseEntry::GetJulDay(int k) const {
  // Both upper bounds are needed: in a new entry FixPointCount is 0, so k = 0 passes the count
  // test although the list is still empty. The two getters below rely on the same pair.
  if (k < 0 || k > FixPointCount || k >= static_cast<int>(JulDays.size())) return -1;
  return JulDays[static_cast<std::size_t>(k)];
}

double LanduseEntry::GetAltDep(int k) const {
  if (k < 0 || k > FixPointCount || k >= static_cast<int>(AltDep.size())) return 0;
  return AltDep[static_cast<std::size_t>(k)];
}

double LanduseEntry::GetForcingThreshold(int k) const {
  if (Method != LanduseMethod::kDynamicPhenology3) return -1;
  if (k < 0 || k > FixPointCount || k >= static_cast<int>(ForcingThreshold.size())) return -1;
  return ForcingThreshold[static_cast<std::size_t>(k)];
}

// ---------------------------------------------------------------- one-line format

void LanduseEntry::ReadOneLine(DiagnosticLog& log, const std::string& line, int /*variant*/) {
  // code, name, albedo, 12 monthly rsc, 4 days, then 4 values each of LAI, Z0, VCF
  // and root depth; anything after the 35th value is a comment.
  constexpr std::size_t kValues = 35;
  // Extraction splits at any white space, so a name cannot contain blanks. The loop tests the
  // count first and stops before it reads into a trailing comment.
  std::istringstream in(line);
  std::vector<std::string> items;
  std::string item;
  while (items.size() < kValues && in >> item) items.push_back(item);

  int code = Code;
  bool ok = items.size() == kValues && ItemAsInteger(items[0], code);
  std::vector<double> v(kValues, 0.0);
  std::vector<int> days(5, 0);
  for (std::size_t i = 2; ok && i < kValues; ++i) {
    // Items 15 to 18 are the days and must be whole numbers; they go to days[1] to days[4].
    // Element 0 is left for the wrapped day set below.
    if (i >= 15 && i < 19)
      ok = ItemAsInteger(items[i], days[i - 14]);
    else
      ok = ItemAsNumber(items[i], v[i]);
  }
  if (!ok) {
    // With too few items the code was not parsed above, because the count test cut the expression
    // short. It is read here so that the message names the code of this line rather than the
    // entry's earlier one.
    if (!items.empty()) ItemAsInteger(items[0], code);
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table code ", code, ": some values could not be read", "\n",
          line + "\n");
  }
  // The members are assigned only after this last check, so a refused line leaves the entry as it
  // was. The items[1] access relies on the Fatal call above not returning.
  if (items[1].size() > static_cast<std::size_t>(kMaxName))
    Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, [landuse_table]: the name \"",
          items[1].substr(0, 60), "...\" is longer than 199 characters");

  Code = code;
  Name = items[1];
  Method = LanduseMethod::kOneLine;
  FixPointCount = 4;
  // The format has a single albedo, which is repeated at every fix point.
  Albedo.assign(5, v[2]);
  rsc.assign(14, 0.0);
  // Items 3 to 14 hold January to December, so month m comes from v[2 + m].
  for (int m = 1; m <= 12; ++m) rsc[static_cast<std::size_t>(m)] = v[static_cast<std::size_t>(2 + m)];
  rsc[0] = rsc[12];
  rsc[13] = rsc[1];
  // The format carries no interception and evaporation resistances: the block
  // defaults stand in every month, so no grid ever holds an undefined value.
  rs_interception.assign(14, 20.0);
  rs_evaporation.assign(14, 200.0);
  // The last fix point is moved back by 366 days, so that days before the first fix point also
  // have a left neighbour: 300 becomes -66.
  days[0] = days[4] - 366;
  JulDays = days;
  CorrectedJulDays = days;
  // Copies four consecutive values to elements 1 to 4; for LAI, first = 19 takes v[19] to v[22].
  auto fix_points = [&](std::vector<double>& list, std::size_t first) {
    list.assign(5, 0.0);
    for (std::size_t k = 1; k <= 4; ++k) list[k] = v[first + k - 1];
    list[0] = list[4];
  };
  fix_points(LAI, 19);
  fix_points(Z0, 23);
  fix_points(VCF, 27);
  fix_points(RootDepth, 31);
  TReduWet = 0.95;
  LimitReduWet = 0;
  // At 1400 m, 1000 m above the reference altitude, a factor of 0.025 means 25 days. The first two
  // fix points have the opposite sign to the last two, and element 0 repeats element 4.
  AltDep = {-0.025, 0.025, 0.025, -0.025, -0.025};
}

// ---------------------------------------------------------------- block format

namespace {
// The block reader with the dynamic-phenology keys, whose absence has a message of its own.
class LanduseBlockReader : public BlockReader {
 public:
  // The code is copied for use in messages, so a reader must be created after the entry's Code is
  // set.
  LanduseBlockReader(DiagnosticLog& log, const KeyValueBlock& block, int code)
      : BlockReader(block), log_(log), code_(code) {}
  double OwnNumber(const char* key) const { return AsNumber(Required(key)); }
  int OwnInteger(const char* key) const { return AsInteger(Required(key)); }

 private:
  // Logs which key is missing before it throws, so the log names the key as well as the general
  // failure reported by ReadBlock.
  std::string Required(const char* key) const {
    std::string v;
    if (Find(key, v)) return v;
    LogEntry(log_, "FATAL: parameter \"", key, "\" not found for land use ", code_);
    throw BlockFailure{};
  }
  DiagnosticLog& log_;
  int code_;
};

// The match is exact, including case. kNone tells the caller that the word is unknown.
LanduseMethod MethodOfWord(const std::string& word) {
  if (word == "VariableDayCount") return LanduseMethod::kVariableDayCount;
  if (word == "DynamicPhenology_1") return LanduseMethod::kDynamicPhenology1;
  if (word == "DynamicPhenology_2") return LanduseMethod::kDynamicPhenology2;
  if (word == "DynamicPhenology_3") return LanduseMethod::kDynamicPhenology3;
  if (word == "DynamicPhenology_4") return LanduseMethod::kDynamicPhenology4;
  return LanduseMethod::kNone;
}

std::string TrimTrailing(const std::string& s) {
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
}  // namespace

void LanduseEntry::ReadBlock(DiagnosticLog& log, const std::string& text, const std::string& method_word) {
  const LanduseMethod method = MethodOfWord(method_word);
  // Checked before Method is assigned, so an unknown word does not overwrite the entry's method.
  if (method == LanduseMethod::kNone) Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table method unknown ", text);
  Method = method;
  DynamicStartPending = false;
  TStart = -1;
  KeyValueBlock block(text);
  try {
    std::string first, second;
    // The code is parsed straight into the entry. If that fails, Code keeps its former value, and
    // the message below shows that one.
    if (!FirstTwoWords(text, first, second) || !ItemAsInteger(first, Code)) throw BlockFailure{};
    if (second.size() > static_cast<std::size_t>(kMaxName))
      Fatal(log, ExitCode::kControlFile, "FATAL: error in control file, [landuse_table]: the name \"",
            second.substr(0, 60), "...\" is longer than 199 characters");
    Name = second;
    ReadBlockKeys(log, block);
  } catch (const BlockFailure&) {
    // Members read before the failure keep their new values, so the entry may be partly filled
    // here.
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table code ", Code, ": some values could not be read", "\n",
          block.BlockText());
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading is reported in the same way as an unreadable value.
    Fatal(log, ExitCode::kLanduseEntry, "FATAL: landuse table code ", Code, ": some values could not be read", "\n",
          block.BlockText());
  }
}

void LanduseEntry::ReadBlockKeys(DiagnosticLog& log, const KeyValueBlock& block) {
  LanduseBlockReader r(log, block, Code);
  RootDist = r.Number("RootDist");
  TReduWet = r.Number("TReduWet");
  std::string v;
  if (r.Find("useInternalParameters", v)) {
    // Skips whatever stands before the first digit, such as a blank or a quotation mark; a value
    // without 0 or 1 is an error.
    std::size_t p = v.find_first_of("01");
    if (p == std::string::npos) throw BlockFailure{};
    useInternalParameters = TrimTrailing(v.substr(p));
    ParameterFlags = 0;
    // The leftmost character sets the highest bit: "10100000" gives 0x80 + 0x20 = 160. Characters
    // other than '1' leave their bit clear, as do missing ones in a shorter string.
    for (std::size_t i = 0; i < 8 && i < useInternalParameters.size(); ++i)
      if (useInternalParameters[i] == '1') ParameterFlags += 0x80 >> i;
  } else {
    useInternalParameters = "11111111";
    ParameterFlags = 255;
  }
  LimitReduWet = r.NumberOr("LimitReduWet", 0);
  HReduDry = r.Number("HReduDry");
  StartVegetationPeriodForBalance = r.IntegerOr("StartVegetationPeriodForBalance", 0);
  StopVegetationPeriodForBalance = r.IntegerOr("StopVegetationPeriodForBalance", 0);
  JDVegetationResetForBalance = r.IntegerOr("JDVegetationResetForBalance", -1);
  JDVegetationWriteForBalance = r.IntegerOr("JDVegetationWriteForBalance", -1);
  IntercepCap = r.NumberOr("IntercepCap", -1);
  StressFactorDynPhen = r.NumberOr("StressFactorDynPhen", 0);

  // Must come before the lists and the search for the dynamic fix point, since it sets both
  // JulDays and FixPointCount.
  ReadJulDays(log, block);
  const int n = FixPointCount;

  const bool dynamic_start = Method == LanduseMethod::kDynamicPhenology1 ||
                             Method == LanduseMethod::kDynamicPhenology2 || Method == LanduseMethod::kDynamicPhenology4;
  // -1 stands for "none" in both members; the search below replaces DynamicFixPoint if it finds
  // one.
  if (dynamic_start) {
    TStart = -1;
    DynamicFixPoint = -1;
    FStar = r.OwnNumber("F*");
  }
  // DynamicPhenology_3 has no dynamic start but still requires the DP1 keys, and so do methods 2
  // and 4 besides their own.
  if (dynamic_start || Method == LanduseMethod::kDynamicPhenology3) {
    DP1_t1_dorm = r.OwnInteger("DP1_t1_dorm");
    DP1_T_Bf = r.OwnNumber("DP1_T_Bf");
    JDReset_TStart = r.OwnInteger("JDReset_TStart");
    maxStartJDforDP1 = r.OwnInteger("maxStartJDforDP1");
  }
  if (dynamic_start) {
    // The last fix point is never the dynamic start.
    for (int k = 1; k <= n - 1; ++k) {
      // A negative day marks the fix point whose date is dynamic, and the first one wins: days 1,
      // -1, 250, 300 give DynamicFixPoint = 2.
      if (JulDays[static_cast<std::size_t>(k)] < 0) {
        DynamicFixPoint = k;
        break;
      }
    }
  }
  if (Method == LanduseMethod::kDynamicPhenology2) {
    DP2_t0_dorm = r.OwnInteger("DP2_t0_dorm");
    DP2_t1_dorm = r.OwnInteger("DP2_t1_dorm");
    DP2_T_Bf = r.OwnNumber("DP2_T_Bf");
    DP2_T_Bc = r.OwnNumber("DP2_T_Bc");
    DP2_Par_a = r.OwnNumber("DP2_Par_a");
    DP2_Par_b = r.OwnNumber("DP2_Par_b");
    // Unlike the other DP2 keys, the offsets may be missing; the default used is then logged.
    auto offset = [&](const char* key, double fallback) {
      std::string value;
      if (r.Find(key, value)) return BlockReader::AsNumber(value);
      LogEntry(log, "INFO: parameter \"", key, "\" not found for land use ", Code, "; Using default of ", fallback);
      return fallback;
    };
    DP2_Offset_1 = offset("DP2_Offset_1", -3.4);
    DP2_Offset_2 = offset("DP2_Offset_2", 12.0);
  }
  if (Method == LanduseMethod::kDynamicPhenology4) {
    DP4_t0_dorm = r.OwnInteger("DP4_t0_dorm");
    DP4_t1_dorm = r.OwnInteger("DP4_t1_dorm");
    DP4_T0 = r.OwnNumber("DP4_T0");
    DP4_T1 = r.OwnNumber("DP4_T1");
    DP4_Par_a = r.OwnNumber("DP4_Par_a");
    DP4_Par_b = r.OwnNumber("DP4_Par_b");
    DP4_T_xylstop = r.OwnNumber("DP4_T_xylstop");
    DP4_t_xs1 = r.OwnInteger("DP4_t_xs1");
    DP4_SPSLF = r.OwnInteger("DP4_SPSLF");
  }

  // Parameter lists, one value per fix point.
  if (Method == LanduseMethod::kDynamicPhenology3) r.FixPointValues("ForcingThreshold", ForcingThreshold, n);
  r.FixPointValues("Albedo", Albedo, n);
  r.FixPointValues("rsc", rsc, n);
  r.FixPointValues("LAI", LAI, n);
  r.FixPointValues("Z0", Z0, n);
  r.FixPointValues("VCF", VCF, n);
  r.FixPointValues("RootDepth", RootDepth, n);
  r.FixPointValues("AltDep", AltDep, n);
  r.FixPointValuesOr("rs_interception", rs_interception, n, 20.0);
  r.FixPointValuesOr("rs_evaporation", rs_evaporation, n, 200.0);

  // Soil-surface values: stored, not used by the model.
  ReadSoilTillage(log, block);
  if (r.Find("SR_cultivation", v)) {
    // The order matters: "nonconserving" contains "conserving", so testing the shorter word first
    // would give 1 instead of 2.
    if (v.find("other") != std::string::npos)
      SR_cultivation = 3;
    else if (v.find("nonconserving") != std::string::npos)
      SR_cultivation = 2;
    else if (v.find("conserving") != std::string::npos)
      SR_cultivation = 1;
    else {
      LogEntry(log, "FATAL: no valid value for parameter \"SR_cultivation\" for land use ", Code);
      throw BlockFailure{};
    }
  } else {
    // A missing key counts as "other", while a key with an unknown word is an error.
    SR_cultivation = 3;
  }
  SR_CropDistX = r.NumberOr("SR_CropDistX", 0.3);
  SR_CropDistY = r.NumberOr("SR_CropDistY", 0.3);
  SR_K_ST = r.NumberOr("SR_K_ST", 10);
  SR_C_WR = r.NumberOr("SR_C_WR", 1.5);
  // These two lists have three values each, whatever the number of fix points. In the default,
  // element 0 repeats element 3.
  for (auto* coeff : {&SR_rough_coeff1, &SR_rough_coeff2}) {
    const char* key = coeff == &SR_rough_coeff1 ? "SR_rough_coeff1" : "SR_rough_coeff2";
    if (r.Find(key, v))
      r.FixPointValues(key, *coeff, 3);
    else
      *coeff = {0.142, 0.0198, 0.712, 0.142};
  }
  r.FixPointValuesOr("SR_StemDiameter", SR_StemDiameter, n, 0.01);
  r.FixPointValuesOr("SR_ResidCovrg", SR_ResidCovrg, n, 0.01);
  r.FixPointValuesOr("n-factor", NFactor, n, -1);
}

void LanduseEntry::ReadJulDays(DiagnosticLog& log, const KeyValueBlock& block) {
  LanduseBlockReader r(log, block, Code);
  if (!r.Days("JulDays", JulDays)) throw BlockFailure{};
  // Element 0 is the wrapped day and not a fix point of its own, hence the minus one.
  const int n = static_cast<int>(JulDays.size()) - 1;
  // The corrected days start as a copy of the table's days.
  CorrectedJulDays = JulDays;
  FixPointCount = n;
  if (Method == LanduseMethod::kDynamicPhenology3) {
    // This method needs fix points on days 1 and 366, so that they span the whole year.
    if (JulDays[1] != 1) {
      LogEntry(log, "FATAL: Error in Landuse Table (Code: ", Code,
               "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ", JulDays[1]);
      throw BlockFailure{};
    }
    if (JulDays[static_cast<std::size_t>(n)] != 366) {
      LogEntry(log, "FATAL: Error in Landuse Table (Code: ", Code,
               "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
               JulDays[static_cast<std::size_t>(n)]);
      throw BlockFailure{};
    }
  }
}

void LanduseEntry::ReadSoilTillage(DiagnosticLog& log, const KeyValueBlock& block) {
  LanduseBlockReader r(log, block, Code);
  if (r.Days("SoilTillage", SoilTillage)) {
    SoilTillageCount = static_cast<int>(SoilTillage.size()) - 1;
  } else {
    // The placeholder element keeps the list from being empty, and the count still equals its size
    // minus one.
    SoilTillageCount = 0;
    SoilTillage.assign(1, -9999);
  }
}
