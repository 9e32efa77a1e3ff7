/*
 * Builds the watch lock's name from the run log's path, so clients given the same log path contend
 * for the same lock file.
 */
#include "app/watch_lock.h"

#include "messages/tolva_log.h"

namespace tolva {

std::string WatchLockName(const std::string& log_path) { return log_path + ".watching"; }

std::string LogPathOf(const std::string& exe_dir, const Settings& settings) {
  return PathBesideExecutable(exe_dir, settings.log_file_name);
}

std::unique_ptr<WritableFile> HoldWatchLock(Env* env, const std::string& log_path) {
  try {
    return env->CreateLockedFile(WatchLockName(log_path));
  } catch (const std::exception&) {
    // Only exceptions derived from std::exception become nullptr; anything else thrown passes on
    // to the caller.
    return nullptr;
  }
}

}  // namespace tolva
