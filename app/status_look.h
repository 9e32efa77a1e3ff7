#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/status_report.h"
#include "platform/env.h"
#include "settings/settings.h"

namespace tolva {

// The scheduled interval of the packaged timer (config/tolva.timer) and cron
// line, in minutes.
inline constexpr int64_t kScheduledIntervalMinutes = 15;

// What --status judges, found for the installation beside exe_dir: the
// settings, the status file they name, the run and watch locks' states and,
// where it can be listed, the upload directory, so that a set-aside or left file
// that is gone since the last run (resolved, or taken) is no longer told.
// Creates, changes and locks nothing (the settings and the status file are
// held only while read, as every reader of the client holds them; the locks
// only probed); a failure to read is an UNKNOWN, never an exception.
StatusFacts LookAtStatus(Env* env, const std::string& exe_dir, std::optional<int> max_age_minutes);

}  // namespace tolva
