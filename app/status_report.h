#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/status_file.h"

namespace tolva {

// Whether a lock is held (the run lock by a run in progress, the watch lock
// by a watching client), as a look at it found; cannot_tell says why the
// look failed (another account may not open a lock, its owner's alone).
struct LockLook {
  bool held = false;
  std::string lock_path;
  std::string cannot_tell;
};

// Everything --status judges, as found on disk; it reads nothing itself.
struct StatusFacts {
  std::string status_path;
  // The last run's status; nullopt when there is none to judge, and then
  // unreadable says why (no status file yet, an unreadable or damaged one,
  // unreadable settings).
  std::optional<StatusRead> last;
  std::string unreadable;
  int64_t now = 0;                      // seconds since 1970 on the client's clock
  int64_t max_age_minutes = 0;          // from when the last run is too old; 0: never
  int32_t file_left_alarm_minutes = 0;  // FileLeftAlarmMinutes; 0: never
  LockLook run;
  LockLook watch;
};

// The monitoring-plugin states, whose numbers are the exit codes.
enum class MonitorState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// UNKNOWN without a status to judge; CRITICAL when the last run failed, an
// order of unknown outcome or an accepted order not archived waits, or the
// last run is older than the maximum age; WARNING when refused orders or
// orders changed after sending are set aside, or files have been left
// longer than FileLeftAlarmMinutes; OK else.
MonitorState StateOf(const StatusFacts& facts);

// "TOLVA STATE - what | performance data", then for a person the last run,
// each set-aside order with its kind and the command that resolves it, the
// files left too long, and whether a run or a watching client is in progress.
std::string StatusText(const StatusFacts& facts);

// The same figures as Prometheus text exposition (HELP and TYPE lines,
// names prefixed "tolva_"), for a textfile collector.
std::string StatusPrometheus(const StatusFacts& facts);

}  // namespace tolva
