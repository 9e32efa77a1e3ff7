#include "app/status_look.h"

#include <algorithm>

#include "app/watch_lock.h"
#include "messages/tolva_log.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "server/transport_text.h"

namespace tolva {

namespace {

// Far more than the document of a run with thousands of set-aside orders;
// a larger file is no status the client wrote.
constexpr int64_t kMaxStatusBytes = 16 << 20;

// The status document at path; nullopt with the reason in unreadable.
std::optional<StatusRead> ReadStatus(Env* env, const std::string& path, std::string& unreadable) {
  try {
    std::unique_ptr<HeldFile> file = env->OpenHeld(path, ShareMode::kLook, Links::kRefuse);
    if (file->State().size > kMaxStatusBytes) {
      unreadable = "status file " + PathText(path) + " is too large to be one the client wrote";
      return std::nullopt;
    }
    std::optional<StatusRead> status = ParseStatusDocument(file->ReadAll());
    if (!status) unreadable = "status file " + PathText(path) + " cannot be read: it is cut short or damaged";
    return status;
  } catch (const EFileMissing&) {
    unreadable = "no status file yet: " + PathText(path) + " (no run has ended since StatusFile was set)";
  } catch (const std::exception& e) {
    unreadable = "status file cannot be read: " + FlattenMessage(e.what());
  }
  return std::nullopt;
}

LockLook LookAtLock(Env* env, const std::string& lock_path) {
  LockLook look;
  look.lock_path = lock_path;
  try {
    look.held = env->ProbeLock(lock_path) == LockState::kHeld;
  } catch (const std::exception& e) {
    look.cannot_tell = FlattenMessage(e.what());
  }
  return look;
}

// Drops the names whose file the upload directory no longer holds; keeps
// all when it cannot be read, which would make every file look gone.
void KeepFilesStillThere(Env* env, const std::string& upload_dir, RunResult& run) {
  if (env->CheckDirectory(upload_dir, false) != 0) return;
  auto gone = [&](const std::string& name) { return !env->FileExists(upload_dir + name); };
  for (std::vector<std::string>* names :
       {&run.parked, &run.refused, &run.unknown_outcome, &run.accepted_not_archived, &run.changed_after_sending}) {
    std::erase_if(*names, gone);
  }
  std::erase_if(run.left, [&](const LeftFile& file) { return gone(file.name); });
}

// How old the last run may be before --status calls it CRITICAL when
// --max-age does not say: twice the interval in which runs come, so that
// one late or missed start is not yet an alarm. For a run of a watching
// client that is WatchFullRunMinutes (when set), else the packaged timer's.
int64_t DefaultMaxAgeMinutes(const Settings& settings, bool watch_run) {
  const int64_t interval =
      watch_run && settings.watch_full_run_minutes > 0 ? settings.watch_full_run_minutes : kScheduledIntervalMinutes;
  return 2 * interval;
}

}  // namespace

StatusFacts LookAtStatus(Env* env, const std::string& exe_dir, std::optional<int> max_age_minutes) {
  StatusFacts facts;
  facts.now = static_cast<int64_t>(env->WallClockSeconds());
  Settings settings;
  try {
    settings = ParseSettings(ReadSettingsFile(env, exe_dir + kSettingsFileName),
                             ReadSettingsFile(env, exe_dir + kClientFileName), exe_dir);
  } catch (const std::exception& e) {
    facts.unreadable = "settings cannot be read: " + FlattenMessage(e.what());
    // The locks lie beside the log the settings name: no lock can be looked
    // at, and "no run in progress" would be a guess.
    facts.run.cannot_tell = facts.watch.cannot_tell = "the settings that place its lock file cannot be read";
    return facts;
  }
  const std::string log_path = LogPathOf(exe_dir, settings);
  facts.run = LookAtLock(env, RunLockName(log_path));
  facts.watch = LookAtLock(env, WatchLockName(log_path));
  facts.file_left_alarm_minutes = settings.file_left_alarm_minutes;
  facts.status_path = settings.status_file;
  if (settings.status_file.empty()) {
    facts.unreadable = std::string("no status file: StatusFile is not set in ") + kSettingsFileName;
    return facts;
  }
  facts.last = ReadStatus(env, settings.status_file, facts.unreadable);
  if (!facts.last) return facts;
  facts.max_age_minutes = max_age_minutes ? *max_age_minutes : DefaultMaxAgeMinutes(settings, facts.last->watch);
  KeepFilesStillThere(env, settings.upload_dir, facts.last->run);
  return facts;
}

}  // namespace tolva
