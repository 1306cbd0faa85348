#pragma once
// Every fatal condition is a message beginning "FATAL: " closed by "[end-entry]",
// followed by a thrown plain integer code. These helpers keep message and code together.
#include <sstream>
#include <string>
#include <utility>

#include "framework/diagnostic_log.h"

// Writes the items as one message and closes it.
template <typename... Items>
void LogEntry(DiagnosticLog& log, Items&&... items) {
  (log << ... << std::forward<Items>(items));
  log << DiagnosticLog::kEndMarker;
}

// Writes the items as one message, closes it and throws the code, which becomes the exit
// status of the process. Besides the long-established codes of their messages, a few
// codes are this program's own; each names one cause and lies below 128, so that the
// exit status tells it apart (a status above 255 is cut to its low byte, and a shell
// reads 128 + n as signal n):
//    62  soil model: a subbasin cell without a usable flow travel time
//    67  soil model: a soil cell without usable field capacity or soil type
//    68  soil model: a subbasin whose cells have no weight
//    75  a state folder that another run holds (its lock)
//    76  an unfinished commit of a state that cannot be completed
//    83  routing descriptions that form a cycle
//    84  routing settings or a channel that cannot be routed (level-discharge table)
//    85  a flow table or channel too large (sub-intervals, sub-channels, storage elements)
//    86  a malformed routing description or column descriptor
//    87  observed discharge rows out of time order
//    88  observed discharge file unreadable at a refill
//    89  a lake without any cell of its number
//    90  a lake given by two reservoir elements
//    91  a lake cell whose number no reservoir element has
template <typename... Items>
[[noreturn]] void Fatal(DiagnosticLog& log, int code, Items&&... items) {
  LogEntry(log, std::forward<Items>(items)...);
  throw code;
}

// The items as one text, formatted as the log formats them (default stream flags), for
// a message that is reported later (an error latch, an evaluation status).
template <typename... Items>
std::string MessageText(Items&&... items) {
  std::ostringstream s;
  (s << ... << std::forward<Items>(items));
  return s.str();
}
