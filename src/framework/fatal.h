#pragma once
// Every fatal condition is a message beginning "FATAL: " closed by "[end-entry]",
// followed by a thrown plain integer code. These helpers keep message and code together.
#include <sstream>
#include <string>
#include <utility>

#include "framework/diagnostic_log.h"
#include "framework/exit_codes.h"

// Writes the items as one message and closes it.
template <typename... Items>
void LogEntry(DiagnosticLog& log, Items&&... items) {
  (log << ... << std::forward<Items>(items));
  log << DiagnosticLog::kEndMarker;
}

// Writes the items as one message, closes it and throws the code, which becomes the exit
// status of the process. Every code and its cause is in the table of exit_codes.h: call
// it with an ExitCode there, so that a code can be found by its name.
template <typename... Items>
[[noreturn]] void Fatal(DiagnosticLog& log, int code, Items&&... items) {
  LogEntry(log, std::forward<Items>(items)...);
  throw code;
}
template <typename... Items>
[[noreturn]] void Fatal(DiagnosticLog& log, ExitCode code, Items&&... items) {
  Fatal(log, static_cast<int>(code), std::forward<Items>(items)...);
}

// The items as one text, formatted as the log formats them (default stream flags), for
// a message that is reported later (an error latch, an evaluation status).
template <typename... Items>
std::string MessageText(Items&&... items) {
  std::ostringstream s;
  (s << ... << std::forward<Items>(items));
  return s.str();
}
