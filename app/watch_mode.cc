#include "app/watch_mode.h"

#include "app/single_run.h"
#include "app/tolva_types.h"
#include "app/watch_lock.h"
#include "app/watch_loop.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

namespace {

// How often a run lock held by another run is looked at.
constexpr double kLockLookSeconds = 1;

WatchTimes TimesOf(const Settings& settings) {
  return {.poll_seconds = static_cast<double>(settings.watch_poll_seconds),
          .whole_run_seconds = 60.0 * settings.watch_full_run_minutes,
          .retry_seconds = static_cast<double>(settings.watch_retry_seconds),
          .settle_seconds = static_cast<double>(settings.file_settle_seconds)};
}

// The Env of one run, which tells whether the run lock (the first file a run
// locks, with its log) was held by another run.
class RunLockWitness : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    const bool first = !locked_once_;
    locked_once_ = true;
    try {
      return EnvWrapper::CreateLockedFile(path);
    } catch (const EFileBusy&) {
      if (first) held_lock_ = path;
      throw;
    }
  }

  // The run lock's path when another run held it; empty else.
  const std::string& HeldLock() const { return held_lock_; }

 private:
  bool locked_once_ = false;
  std::string held_lock_;
};

// Until the lock is free or a stop is requested.
void WaitForLock(Env* env, const std::string& lock) {
  while (!env->StopRequested()) {
    try {
      if (env->ProbeLock(lock) != LockState::kHeld) return;
    } catch (const EFileError&) {
      return;  // the run that follows says what is wrong with it
    }
    env->Sleep(kLockLookSeconds);
  }
}

// One run; a run lock that another run (a single start) holds is waited
// out, as a scheduled start would be made later, and only a settings error
// ends the watch.
// watch_lock is held from the first run whose settings name the log on.
WatchedRun RunForStep(Env* env, const CommandLine& command, WatchStep step,
                      std::unique_ptr<WritableFile>& watch_lock) {
  const RunOptions options = step == WatchStep::kWholeRun ? command.options : RunOptions{.orders_only = true};
  for (bool told = false;;) {
    RunLockWitness witness(env);
    const FinishedRun run = RunOnce(&witness, command, options);
    if (!watch_lock && run.settings_read) {
      watch_lock = HoldWatchLock(env, LogPathOf(ExtractFilePath(env->ExecutablePath()), run.settings));
    }
    const bool lock_held = !run.settings_read && !witness.HeldLock().empty();
    if (!lock_held || env->StopRequested()) {
      return {.settings_read = run.settings_read || lock_held,
              .failed = run.failed,
              .exit_code = run.exit_code,
              .upload_dir = run.settings.upload_dir,
              .times = TimesOf(run.settings)};
    }
    if (!told) {
      TApplication application(env);
      application.MessageBox("I: The watch waits for the other run, which holds the run lock \"" +
                                 PathText(witness.HeldLock()) + "\", and then goes on.",
                             "TolvaClient");
      told = true;
    }
    WaitForLock(env, witness.HeldLock());
  }
}

}  // namespace

int RunWatching(Env* env, const CommandLine& command) {
  const bool uploads = command.suffix_letter && !command.options.download_only;
  std::unique_ptr<WritableFile> watch_lock;
  return RunWatchLoop(env, uploads ? std::string(1, *command.suffix_letter) : std::string(),
                      [&](WatchStep step) { return RunForStep(env, command, step, watch_lock); });
}

}  // namespace tolva
