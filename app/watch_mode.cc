#include "app/watch_mode.h"

#include "app/single_run.h"
#include "app/tolva_types.h"
#include "app/watch_lock.h"
#include "app/watch_loop.h"

namespace tolva {

namespace {

WatchTimes TimesOf(const Settings& settings) {
  return {.poll_seconds = static_cast<double>(settings.watch_poll_seconds),
          .whole_run_seconds = 60.0 * settings.watch_full_run_minutes,
          .retry_seconds = static_cast<double>(settings.watch_retry_seconds)};
}

// watch_lock is held from the first run whose settings name the log on.
WatchedRun RunForStep(Env* env, const CommandLine& command, WatchStep step,
                      std::unique_ptr<WritableFile>& watch_lock) {
  const FinishedRun run = RunOnce(env, command, step == WatchStep::kWholeRun ? command.flags : kFlagOrdersOnly);
  if (!watch_lock && run.settings_read) {
    watch_lock = HoldWatchLock(env, LogPathOf(ExtractFilePath(env->ExecutablePath()), run.settings));
  }
  return {.settings_read = run.settings_read,
          .failed = run.failed,
          .exit_code = run.exit_code,
          .upload_dir = run.settings.upload_dir,
          .times = TimesOf(run.settings)};
}

}  // namespace

int RunWatching(Env* env, const CommandLine& command) {
  const bool uploads = command.suffix_letter != std::string(1, '\0') && (command.flags & kFlagDownloadOnly) == 0;
  std::unique_ptr<WritableFile> watch_lock;
  return RunWatchLoop(env, uploads ? command.suffix_letter : std::string(),
                      [&](WatchStep step) { return RunForStep(env, command, step, watch_lock); });
}

}  // namespace tolva
