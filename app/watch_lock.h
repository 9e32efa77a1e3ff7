#pragma once

#include <memory>
#include <string>

#include "platform/env.h"
#include "settings/settings.h"

namespace tolva {

// The lock a watching client holds for as long as it runs, between its runs
// too (the run lock is held only during a run), so that --status can tell
// that one is running: "LOG.watching" beside the run log.
std::string WatchLockName(const std::string& log_path);

// The log's path of an installation beside exe_dir, as its settings name it.
std::string LogPathOf(const std::string& exe_dir, const Settings& settings);

// Holds the watch lock; nullptr when it cannot be held (another watching
// client holds it, or it cannot be made), which keeps no run back: the runs
// take turns by the run lock, and --status then only cannot tell.
std::unique_ptr<WritableFile> HoldWatchLock(Env* env, const std::string& log_path);

}  // namespace tolva
