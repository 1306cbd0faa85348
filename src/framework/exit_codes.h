#pragma once
// Every code with which a run stops, with its cause. A code is thrown as a plain int
// (Fatal, a latched row error, a bare throw) and becomes the exit status of the process;
// a shell sees only its low byte, so a code above 255 would reach it cut (300 as 44, the
// code of another cause). Codes below 128 that this program chose itself name one cause
// each; the older codes keep the numbers of their messages, even where two causes share
// one. A code above 255 whose cut would be another cause's code ends the process with an
// exit status of its own (QUILM_EXIT_STATUSES, ExitStatus); its messages keep the code.
//
// QUILM_EXIT_CODES(X) calls X(name, number) once per code, in the order of the numbers,
// so that the enum and the list of all codes come from one table.
#include <array>
#include <cstddef>
#include <iterator>

#define QUILM_EXIT_CODES(X)                                                                                \
  X(kMemory, 1)                   /* memory allocation failed; an output-list code no zone has */          \
  X(kUsage, 2)                    /* no control file given, or its name too long */                        \
  X(kZoneCode, 3)                 /* a zone code outside 0..32767 */                                       \
  X(kTooManyZones, 4)             /* more zones or subbasins than the model holds */                       \
  X(kLogFileOpen, 5)              /* a log file (grid log, soil model log) cannot be opened */             \
  X(kFlowTimeNodata, 6)           /* every cell of a subbasin in the flow travel time grid is nodata */    \
  X(kZoneGridNodata, 7)           /* every cell of the zone grid is nodata */                              \
  X(kBadParameter, 10)            /* a parameter of a component section unreadable or out of range */      \
  X(kControlFileClose, 11)        /* the control file cannot be closed (or was not open) */                \
  X(kNoFreeGrid, 12)              /* no free slot left in the grid pool */                                 \
  X(kCouplingFileOpen, 14)        /* the file of [ExternalCoupling] cannot be opened */                    \
  X(kStatisticsOpen, 15)          /* a statistics file cannot be opened */                                 \
  X(kStatisticsClose, 16)         /* a statistics file cannot be closed */                                 \
  X(kControlFile, 17)             /* control-file error: a value missing, unreadable or too long */        \
  X(kWrite, 18)                   /* a write error (WriteError) */                                         \
  X(kRead, 19)                    /* a read error (ReadError); a state grid not matching the zones */      \
  X(kGridOpen, 21)                /* a grid file cannot be opened, retries included */                     \
  X(kGridValues, 22)              /* grid values unreadable or nodata a model reads; a bad state grid */   \
  X(kGridClose, 23)               /* a grid or stack file cannot be closed after reading */                \
  X(kGridMeasures, 24)            /* a grid or stack whose header does not match the model grid */         \
  X(kHoleTooBig, 25)              /* a nodata hole too big to fill from its neighbours */                  \
  X(kGridCreate, 26)              /* a grid file cannot be created, or the grid is not model-sized */      \
  X(kGridWriteClose, 27)          /* a written grid or stack file cannot be closed */                      \
  X(kFileMissing, 28)             /* the control file cannot be opened; a lake grid without ponds */       \
  X(kLanduseEntry, 29)            /* a land-use table entry unreadable or of an unknown method */          \
  X(kSoilLayers, 30)              /* soil types with different numbers of layers */                        \
  X(kLanduseCode, 31)             /* a land-use code of the grid missing from the land-use table */        \
  X(kSoilCode, 32)                /* a soil type of the grid missing from the soil table */                \
  X(kGridNotInMemory, 33)         /* a grid a component needs is not in the pool, or has no data */        \
  X(kRoutingSection, 34)          /* a section of the routing (abstractions) missing or wrong */           \
  X(kReservoirParameter, 35)      /* a reservoir parameter out of range */                                 \
  X(kTimeSeriesDates, 36)         /* the dates of an inflow or abstraction file cannot be compared */      \
  X(kTimeSeriesOpen, 37)          /* an inflow or abstraction file cannot be opened */                     \
  X(kTimeSeriesRead, 38)          /* an inflow or abstraction file unreadable (format, start date) */      \
  X(kTimeSeriesEnd, 39)           /* an inflow or abstraction file ends before the run */                  \
  X(kRoutingTooLong, 40)          /* a routing description longer than allowed */                          \
  X(kTributaryCode, 41)           /* a tributary code that no subbasin has */                              \
  X(kInflowCode, 42)              /* inflow codes out of range, or a bad constant inflow */                \
  X(kNoDischarge, 43)             /* routing without discharges, or a discharge that is no number */       \
  X(kEtpNeedsDaily, 44)           /* an evapotranspiration method that needs one layer or daily steps */   \
  X(kEtpMonthlyValues, 45)        /* not 12 monthly values for evapotranspiration */                       \
  X(kEtpMethod, 46)               /* an unknown evapotranspiration method, or its grids missing */         \
  X(kInfiltrationAlone, 47)       /* the infiltration model without the soil model */                      \
  X(kScenarioData, 48)            /* a scenario data row or column out of range */                         \
  X(kMeteoFileRead, 49)           /* a meteorological file unreadable (header, line, column) */            \
  X(kMeteoFileClose, 50)          /* a meteorological file cannot be closed */                             \
  X(kMeteoFileDate, 51)           /* a meteorological file without the date, or ending before it */        \
  X(kMeteoDateColumns, 52)        /* the date columns of a meteorological file wrong */                    \
  X(kInterpolationMethod, 53)     /* an interpolation method outside 1..12 */                              \
  X(kAnisotropy, 54)              /* anisotropy slope or ratio out of range */                             \
  X(kCapillaryRise, 55)           /* soil model: a capillary rise that breaks the cell's balance */        \
  X(kTracerSettings, 56)          /* a tracer setting missing or unreadable */                             \
  X(kTooManyTracers, 58)          /* more than 9 tracer species */                                         \
  X(kTracerSameFile, 59)          /* two tracer substances with the same file */                           \
  X(kFlowTimeZoneEmpty, 61)       /* the first flow time zone of a subbasin has no cells */                \
  X(kBadTravelTime, 62)           /* soil model: a subbasin cell without a usable flow travel time */      \
  X(kStepShorterThanShift, 63)    /* a time step shorter than min_to_int_end */                            \
  X(kStorageFileOpen, 64)         /* a storage content file cannot be opened, or lacks its section */      \
  X(kOutputFileOpen, 65)          /* a special output, reservoir output or w-q table file unwritable */    \
  X(kZeroCellSize, 66)            /* a cell size of zero in x or y (derived grids) */                      \
  X(kNoSoilCapacity, 67)          /* soil model: a soil cell without usable field capacity or type */      \
  X(kNoSubbasinWeight, 68)        /* soil model: a subbasin whose cells have no weight */                  \
  X(kUnusableSoilNumber, 69)      /* soil model: a parameter, cell, state or runoff it cannot take */      \
  X(kStationMesh, 70)             /* station coordinates that cannot be made into a grid */                \
  X(kStorageFileContent, 71)      /* a storage content file unreadable or not matching the run */          \
  X(kStationFiles, 73)            /* station files inconsistent; also: a state file could not be saved */  \
  X(kNoRelCellArea, 74)           /* the meteorological interpolation without "RelCellArea" */             \
  X(kStateFolderLocked, 75)       /* the state folder is locked by another run */                          \
  X(kUnfinishedStateCommit, 76)   /* an unfinished state commit that cannot be completed */                \
  X(kWriteIntoInput, 77)          /* a log or table the run would write is one of its inputs */            \
  X(kGlacierGrids, 80)            /* glacier grids without valid cells or codes */                         \
  X(kNamedAllocation, 81)         /* memory allocation failed in a named component */                      \
  X(kSplineCoordinates, 82)       /* a 1-D spline over two equal coordinates */                            \
  X(kRoutingCycle, 83)            /* routing descriptions that form a cycle */                             \
  X(kRoutingSettings, 84)         /* routing settings or a channel that cannot be routed */                \
  X(kFlowTableTooLarge, 85)       /* a flow table or channel too large */                                  \
  X(kRoutingDescription, 86)      /* a malformed routing description or column descriptor */               \
  X(kObservedOrder, 87)           /* observed discharge rows out of time order */                          \
  X(kObservedRefill, 88)          /* the observed discharge file unreadable at a refill */                 \
  X(kLakeWithoutCells, 89)        /* a lake without any cell of its number */                              \
  X(kLakeTwice, 90)               /* a lake given by two reservoir elements */                             \
  X(kLakeCellUnknown, 91)         /* a lake cell whose number no reservoir element has */                  \
  X(kSumNamesRepeat, 92)          /* sums named with two-digit years in a run of more than 100 years */    \
  X(kStoppedBySignal, 96)         /* stopped at a step's end: SIGTERM, SIGHUP, an unanswered Ctrl-C */     \
  X(kOutputListOrder, 97)         /* subbasin codes of [output_list] out of order */                       \
  X(kStoppedByUser, 98)           /* stopped from the Ctrl-C menu (answer 2) */                            \
  X(kStoppedAtCurrentDate, 99)    /* stopped from the Ctrl-C menu at the current date, output written */   \
  X(kUnexpected, 103)             /* an exception that is no code; a glacier statistic name without '.' */ \
  X(kSpecialOutput, 104)          /* an entity of [special_output] without its ID or symbol */             \
  X(kMultilayerEntry, 110)        /* a multilayer land-use table entry unreadable */                       \
  X(kMultilayerLayers, 111)       /* multilayer land-use types with different numbers of layers */         \
  X(kSuperpositionSection, 133)   /* a regional superposition section unreadable */                        \
  X(kSuperpositionRegions, 134)   /* superposition regions that do not match the region grid */            \
  X(kSuperpositionWeights, 135)   /* superposition weights unreadable or not summing to 1 */               \
  X(kLanduseDay, 150)             /* a land-use day of the year outside 0..366 */                          \
  X(kLanduseFixPoint, 151)        /* a land-use fix point outside its range */                             \
  X(kLanduseShiftedDay, 152)      /* a fix point shifted by altitude outside days 1..366 */                \
  X(kLanduseMonth, 154)           /* a monthly land-use value for a month outside 1..12 */                 \
  X(kObservedFile, 203)           /* the observed discharge file unreadable */                             \
  X(kInitialisation, 211)         /* an unknown initialisation method (lakes, soil model) */               \
  X(kLakeInitialisation, 213)     /* a lake initialisation that cannot be met */                           \
  X(kLakeOutsideSubbasin, 224)    /* a lake not inside one subbasin */                                     \
  X(kLakeVolumeFile, 225)         /* the water level-volume file cannot be opened */                       \
  X(kInflowConnectedTwice, 300)   /* an internal inflow connected to two abstractions */                   \
  X(kAbstractionSameTg, 301)      /* an internal abstraction and its inflow in the same subbasin */        \
  X(kInflowUnconnected, 302)      /* an internal inflow without its abstraction */                         \
  X(kAbstractionUnconnected, 303) /* an internal abstraction without its inflow */                         \
  X(kLayerCode, 311)              /* a multilayer land-use code of the grid missing from its table */      \
  X(kLayerCodes, 312)             /* multilayer land-use layer codes missing from the land-use table */    \
  X(kDiagnosticsFile, 320)        /* the diagnostics file cannot be opened, or is the control file */      \
  X(kSpecialOutputCount, 1006)    /* [special_output]: X and Y coordinate counts differ */                 \
  X(kSpecialOutputLevels, 1007)   /* [special_output]: levels do not match; its file cannot be opened */   \
  X(kSpecialOutputPoint, 1008)    /* [special_output]: a coordinate outside the grid */

enum class ExitCode : int {
#define QUILM_EXIT_CODE_ENUMERATOR(name, number) name = number,
  QUILM_EXIT_CODES(QUILM_EXIT_CODE_ENUMERATOR)
#undef QUILM_EXIT_CODE_ENUMERATOR
};

// Every code, in the order of the table.
inline constexpr std::array kAllExitCodes{
#define QUILM_EXIT_CODE_ITEM(name, number) ExitCode::name,
    QUILM_EXIT_CODES(QUILM_EXIT_CODE_ITEM)
#undef QUILM_EXIT_CODE_ITEM
};

// The exit status of each code above 255 whose low byte is the code of another cause.
#define QUILM_EXIT_STATUSES(X)    \
  X(kInflowConnectedTwice, 112)   \
  X(kAbstractionSameTg, 113)      \
  X(kInflowUnconnected, 114)      \
  X(kAbstractionUnconnected, 115) \
  X(kLayerCode, 116)              \
  X(kLayerCodes, 117)             \
  X(kDiagnosticsFile, 118)

// The status with which a run stopped by `code` ends the process (the low byte of a code
// that has no status of its own, as the system would cut it).
constexpr int ExitStatus(int code) {
#define QUILM_EXIT_STATUS_CASE(name, status) \
  if (code == static_cast<int>(ExitCode::name)) return status;
  QUILM_EXIT_STATUSES(QUILM_EXIT_STATUS_CASE)
#undef QUILM_EXIT_STATUS_CASE
  return code & 255;
}

// Each code with a status of its own and that status, in the order of the table above.
struct ExitCodeStatus {
  ExitCode code;
  int status;
};
inline constexpr ExitCodeStatus kOwnExitStatuses[] = {
#define QUILM_EXIT_STATUS_ITEM(name, status) {ExitCode::name, status},
    QUILM_EXIT_STATUSES(QUILM_EXIT_STATUS_ITEM)
#undef QUILM_EXIT_STATUS_ITEM
};

namespace exit_codes_detail {
// The table lists the codes in rising order, so no number is given twice.
constexpr bool Rising() {
  for (std::size_t i = 1; i < kAllExitCodes.size(); ++i)
    if (static_cast<int>(kAllExitCodes[i - 1]) >= static_cast<int>(kAllExitCodes[i])) return false;
  return true;
}
// Each status of its own is below 128, is no code of the table and is given once.
constexpr bool OwnStatusesUnused() {
  for (std::size_t i = 0; i < std::size(kOwnExitStatuses); ++i) {
    const int status = kOwnExitStatuses[i].status;
    if (status <= 0 || status >= 128) return false;
    for (ExitCode c : kAllExitCodes)
      if (static_cast<int>(c) == status) return false;
    for (std::size_t k = 0; k < i; ++k)
      if (kOwnExitStatuses[k].status == status) return false;
  }
  return true;
}
}  // namespace exit_codes_detail
static_assert(exit_codes_detail::Rising(), "every exit code has one number, listed in rising order");
static_assert(exit_codes_detail::OwnStatusesUnused(), "an exit status of its own is below 128 and no other cause's");
static_assert(static_cast<int>(ExitCode::kStateFolderLocked) == 75 &&
                  static_cast<int>(ExitCode::kUnfinishedStateCommit) == 76,
              "the state transactions keep 75 and 76");
