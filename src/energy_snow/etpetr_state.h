#pragma once
// The day in progress that the evapotranspiration model keeps in its section of the
// storage-content file: whether the daylight steps of a day of sub-daily steps are being
// summed into "SSDTemp" and how many so far.
#include "framework/diagnostic_log.h"
#include "framework/storage_content_file.h"

struct DaylightProgress {
  int flag = 0;   // 1 while the daylight steps of a day are summed, else 0
  int steps = 0;  // daylight steps summed
};

// The two numbers of the section, `in` positioned behind its head line, for a run of
// steps of `step_minutes`. FATAL (code 71, naming the file and the line) for a flag other
// than 0 or 1, a negative count, and a day in progress in a run of steps of 720 minutes or
// more: such steps sum no day's sunshine, so they could neither continue nor end the day,
// and a state with a day in progress belongs to a run of shorter steps.
DaylightProgress ReadDaylightProgress(DiagnosticLog& log, StorageSectionReader& in, double step_minutes);
