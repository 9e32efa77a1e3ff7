#include "app/setup_check.h"

#include <cerrno>
#include <optional>

#include "app/run_requirements.h"
#include "app/run_user.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "server/transport_text.h"
#include "settings/settings.h"

namespace tolva {

namespace {

// The settings, or nullopt with a failed check that says why.
std::optional<Settings> CheckSettings(Env* env, const std::string& exe_dir, std::vector<SetupCheck>& checks) {
  try {
    Settings settings = ParseSettings(ReadSettingsFile(env, exe_dir + kSettingsFileName),
                                      ReadSettingsFile(env, exe_dir + kClientFileName), exe_dir);
    checks.push_back({true, "settings", std::string(kSettingsFileName) + " and " + kClientFileName + " read"});
    return settings;
  } catch (const std::exception& e) {
    checks.push_back({false, "settings", FlattenMessage(e.what())});
    return std::nullopt;
  }
}

// The language the settings name, when at least TolvaSettings.properties can
// be read: a later key in error does not hide it.
std::optional<std::string> ReadableLanguage(Env* env, const std::string& exe_dir) {
  try {
    return ReadLanguage(ReadSettingsFile(env, exe_dir + kSettingsFileName));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Without a language, only that the catalogue can be read: texts for a
// language the settings may not name would say nothing.
SetupCheck CheckCatalogue(Env* env, const std::string& exe_dir, const std::optional<std::string>& lang) {
  try {
    TTolvaMessages catalogue(env, exe_dir);
    if (!lang) {
      return {true, "catalogue",
              PathText(exe_dir + kCatalogueFileName) + " read (the language is not known: the settings cannot be read)"};
    }
    catalogue.SetLanguage(*lang);
    if (catalogue.GetMessage("StartOT") == kMessageNotFound) {
      return {false, "catalogue",
              "no texts for the language \"" + *lang + "\" in " + PathText(exe_dir + kCatalogueFileName)};
    }
    return {true, "catalogue", "texts for the language \"" + *lang + "\""};
  } catch (const std::exception& e) {
    return {false, "catalogue", FlattenMessage(e.what())};
  }
}

SetupCheck CheckDirectory(Env* env, const DirectoryNeed& need) {
  int error_number = CheckNeed(env, need);
  if (error_number != 0) return {false, need.what, PathText(need.dir) + ": " + SystemErrorText(error_number)};
  return {true, need.what, PathText(need.dir) + " (writable)"};
}

// Raises for an entry at the log's name that a run would refuse to write:
// a link, a FIFO, a directory. Opened for reading, and only when it is a
// regular file, so that nothing changes.
void LookAtLog(Env* env, const std::string& path) {
  try {
    env->OpenHeld(path, ShareMode::kLook, Links::kRefuse);
  } catch (const EFileMissing&) {
    // The run creates it.
  } catch (const EFileBusy&) {
    // A run in progress writes it; its lock tells.
  }
}

// Looked at, never created or changed: a run that holds the lock is in
// progress, and a missing lock is made by the first run, in the log's
// directory.
SetupCheck CheckRunLog(Env* env, const std::string& path) {
  const std::string lock = RunLockName(path);
  const std::string dir = ExtractFilePath(path);
  try {
    RequireRunAsOwner(env, dir);
    if (int error_number = env->CheckDirectory(dir, true)) {
      return {false, "run log", PathText(dir) + ": " + SystemErrorText(error_number)};
    }
    LookAtLog(env, path);
    if (env->ProbeLock(lock) == LockState::kHeld) {
      const std::string holder = RunLockHolder(env, lock);
      return {false, "run log",
              PathText(path) + ": another run of the client is in progress (lock file " + PathText(lock) +
                  (holder.empty() ? "" : ", held by " + holder) + ")"};
    }
    return {true, "run log", PathText(path) + " (no other run in progress)"};
  } catch (const ERunAsOwner& e) {
    return {false, "run log", RunAsOwnerAdvice(e, PathText(env->ExecutablePath()) + " --check")};
  } catch (const std::exception& e) {
    return {false, "run log", e.what()};
  }
}

// An empty or missing log name names the executable's directory: the run
// cannot create its log where a directory is, and neither can it under the
// name of any other directory. Said as the run says it.
SetupCheck CheckRunLogName(Env* env, const std::string& exe_dir, const std::string& log_file_name) {
  const std::string path = PathBesideExecutable(exe_dir, log_file_name);
  if (env->CheckDirectory(path, false) == 0) {
    const EFCreateError failure(ErrnoFailure(FileAction::kCreate, EISDIR, path));
    return {false, "run log", LogNameError(failure, log_file_name, exe_dir + kSettingsFileName)->what()};
  }
  return CheckRunLog(env, path);
}

SetupCheck CheckServer(HttpClient& http, const Settings& settings) {
  const std::string url = ServerAddress(settings);
  try {
    http.Configure(settings.http);
    http.CheckConnection(BaseURL(settings));
    return {true, "server", url + (settings.http.https ? " (connected, certificate verified)" : " (connected)")};
  } catch (const std::exception& e) {
    return {false, "server", url + ": " + FlattenMessage(e.what())};
  }
}

}  // namespace

std::vector<SetupCheck> CheckSetup(Env* env, const std::string& exe_dir, HttpClient& http) {
  std::vector<SetupCheck> checks;
  std::optional<Settings> settings = CheckSettings(env, exe_dir, checks);
  checks.push_back(CheckCatalogue(env, exe_dir, settings ? settings->lang : ReadableLanguage(env, exe_dir)));
  if (!settings) return checks;
  for (const DirectoryNeed& need : DirectoryNeeds(*settings, true, true)) {
    checks.push_back(CheckDirectory(env, need));
  }
  checks.push_back(CheckRunLogName(env, exe_dir, settings->log_file_name));
  checks.push_back(CheckServer(http, *settings));
  return checks;
}

std::string FormatSetupChecks(const std::vector<SetupCheck>& checks) {
  std::string text;
  for (const SetupCheck& check : checks) {
    text += (check.passed ? "OK   " : "FAIL ") + check.what + ": " + check.detail + "\n";
  }
  return text;
}

}  // namespace tolva
