#include "app/tolva_main.h"

#include "app/run_user.h"
#include "platform/durable_file.h"
#include "platform/errors.h"
#include "server/transport_text.h"

namespace tolva {

TfrmTolvaMain::TfrmTolvaMain(TApplication& application, Env* env, std::unique_ptr<HttpClient> http,
                             TTolvaMessages& catalogue, WritableFile* log_echo)
    : application_(application),
      env_(env),
      catalogue_(catalogue),
      http_(std::move(http)),
      log_(env, catalogue, log_echo),
      run_control_(env),
      transport_(settings_, *http_, catalogue, run_control_),
      upload_(RunContext{env, settings_, transport_, log_}),
      confirmations_(RunContext{env, settings_, transport_, log_}),
      promotions_(RunContext{env, settings_, transport_, log_}),
      delivery_notes_(RunContext{env, settings_, transport_, log_}) {}

TfrmTolvaMain::~TfrmTolvaMain() { FormDestroy(); }

bool TfrmTolvaMain::RunClient(std::optional<char> suffix_letter, RunOptions options) {
  const bool loaded = LoadSettings();
  // Only a run that holds the log, and so the run lock, knows that every
  // temporary beside the status file is a killed run's.
  if (log_open_ && !settings_.status_file.empty()) RemoveStaleTemporaries(env_, ExtractFilePath(settings_.status_file));
  if (!loaded) return false;
  ProcessRun(suffix_letter, options);
  return true;
}

std::string TfrmTolvaMain::GetSettingsFileName() const {
  return application_.ExeDir() + kSettingsFileName;
}

std::string TfrmTolvaMain::GetClientFileName() const {
  return application_.ExeDir() + kClientFileName;
}

// The log is created as soon as its keys are read, before the other keys and
// the client file: only a run that holds the log's lock goes on, and a later
// settings error is written to it as well as shown.
bool TfrmTolvaMain::LoadSettings() {
  settings_ = Settings{};
  log_open_ = false;
  TStringList dealer;
  try {
    dealer = ReadSettingsFile(env_, GetSettingsFileName());
    ReadKeysOf(GetSettingsFileName(), [&] { ReadLogSettings(dealer, settings_); });
    try {
      SetLogFileName(settings_.log_file_name);
    } catch (const EFileError& e) {
      if (std::optional<ESettingsValue> named = LogNameError(e, settings_.log_file_name, GetSettingsFileName()))
        throw *named;
      throw;
    }
    log_open_ = true;
    ReadKeysOf(GetSettingsFileName(), [&] { ReadDealerSettings(dealer, application_.ExeDir(), settings_); });
    SetLanguage(settings_.lang);
    TStringList server = ReadSettingsFile(env_, GetClientFileName());
    ReadKeysOf(GetClientFileName(), [&] { ReadServerSettings(server, settings_); });
    http_->Configure(settings_.http);
    return true;
  } catch (const ERunAsOwner&) {
    throw;  // no run at all, not a failed one: nothing is written
  } catch (const std::exception& e) {
    last_run_ = RunResult{};
    last_run_.failed = true;
    last_run_.failed_item = "settings";
    last_run_.first_error = FlattenMessage(e.what());
    if (log_open_) {
      LogSettingsError(last_run_.first_error);
    } else if (dynamic_cast<const ESettingsValue*>(&e) != nullptr) {
      // A log key that cannot be used leaves no log: the status file still
      // tells a monitor why no run took place. A start refused because
      // another run holds the lock is no settings error and writes nothing.
      settings_.status_file = ReadStatusFile(dealer, application_.ExeDir());
    }
    application_.MessageBox(last_run_.first_error, application_.Title());
    return false;
  }
}

// In the language the settings name when they got that far: it is read first.
void TfrmTolvaMain::LogSettingsError(const std::string& message) {
  SetLanguage(settings_.lang);
  try {
    log_.Write(LogLevel::kError, "ErrSettings", message);
  } catch (const std::exception&) {
    // A log that takes no entry leaves standard error and the status file.
  }
}

void TfrmTolvaMain::SetLogFileName(const std::string& name) {
  settings_.log_file_name = name;
  const std::string path = PathBesideExecutable(application_.ExeDir(), name);
  RequireRunAsOwner(env_, ExtractFilePath(path));
  log_.Open(path, settings_.log_keep);
}

void TfrmTolvaMain::SetLanguage(const std::string& language) {
  settings_.lang = language;
  catalogue_.SetLanguage(language);
}

void TfrmTolvaMain::ReportAfterRun(const std::string& message) {
  try {
    log_.Write(LogLevel::kError, "ServerMessage", message);
  } catch (const std::exception&) {
    // A log that takes no more entries leaves standard error and the exit code.
  }
}

}  // namespace tolva
