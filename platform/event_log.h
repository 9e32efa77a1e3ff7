#pragma once

#include <string>

namespace tolva {

// What the system's own log is told of a run: on Windows an event of the
// Application event log under the source "TolvaClient", with these ids
// (docs/windows.md lists them for monitoring). Other systems keep no such
// log for the client: the run log, standard error and the status file say
// the same there.
enum class SystemEvent {
  kRunFailed = 1,     // Error: the item the run failed on and its first E: entry
  kStartRefused = 2,  // Warning: another run holds the run lock
  kRunSucceeded = 3,  // Information, with EventLogSuccess=1 only
  kLogHeld = 4,       // Warning: another program holds the log; the run writes beside it
};

// Reports text as event; a log that cannot be written is passed over, since
// the same text has gone to the run log or to standard error.
void ReportSystemEvent(SystemEvent event, const std::string& text);

}  // namespace tolva
