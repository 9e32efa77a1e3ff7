#include "app/watch_mode.h"

#include <ctime>
#include <memory>

#include "app/run_user.h"
#include "app/status_file.h"
#include "app/tolva_main.h"
#include "app/tolva_types.h"
#include "app/watch_loop.h"
#include "messages/tolva_messages.h"
#include "platform/application.h"

namespace tolva {

namespace {

WatchTimes TimesOf(const Settings& settings) {
  return {.poll_seconds = static_cast<double>(settings.watch_poll_seconds),
          .whole_run_seconds = 60.0 * settings.watch_full_run_minutes,
          .retry_seconds = static_cast<double>(settings.watch_retry_seconds)};
}

// The status of the run, written as a single start writes it. False when it
// could not be: the run then counts as failed, and its log says why.
bool WriteStatusOf(Env* env, const TApplication& application, TfrmTolvaMain& form, const RunStatus& status) {
  if (form.StatusFileName().empty()) return true;
  try {
    WriteStatusFile(env, form.StatusFileName(), status);
    return true;
  } catch (const std::exception& e) {
    form.ReportAfterRun(e.what());
    application.MessageBox(e.what(), application.Title());
    return false;
  }
}

// One run; everything it opened (the catalogue, the log and its lock, the
// connections) is closed when it returns.
WatchedRun RunOnce(Env* env, const CommandLine& command, WatchStep step) {
  const int failure_exit_code = command.failure_exit_code.value_or(0);
  const uint8_t flags = step == WatchStep::kWholeRun ? command.flags : kFlagOrdersOnly;
  WatchedRun made;
  TApplication application(env);
  const std::tm started = env->LocalTimeNow();
  std::unique_ptr<TTolvaMessages> catalogue;
  std::unique_ptr<TfrmTolvaMain> form;
  try {
    application.Initialize();
    catalogue = std::make_unique<TTolvaMessages>(env, application.ExeDir());
    application.SetTitle("TolvaClient");
    env->SetCurrentDirectory(application.ExeDir());
    form = std::make_unique<TfrmTolvaMain>(application, env, NewCurlHttpClient(), *catalogue,
                                           command.quiet ? nullptr : env->TerminalOutput());
    made.settings_read = form->RunClient(command.suffix_letter, flags);
    made.failed = !made.settings_read || form->LastRun().failed;
    if (made.failed) made.exit_code = failure_exit_code;
  } catch (const ERunAsOwner&) {
    throw;  // no run may be made by this user at all
  } catch (const std::exception& e) {
    application.ShowException(e);
    // Out of the form a failure comes only after its settings were read;
    // before it, the installation itself is broken.
    made.settings_read = form != nullptr;
    made.failed = true;
    made.exit_code = 1;
  }
  if (!form) return made;
  RunStatus status{.start = started, .end = env->LocalTimeNow(), .exit_status = made.exit_code, .run = form->LastRun()};
  if (!WriteStatusOf(env, application, *form, status)) {
    made.failed = true;
    if (made.exit_code == 0) made.exit_code = failure_exit_code;
  }
  made.upload_dir = form->GetSettings().upload_dir;
  made.times = TimesOf(form->GetSettings());
  return made;
}

}  // namespace

int RunWatching(Env* env, const CommandLine& command) {
  const bool uploads = command.suffix_letter != std::string(1, '\0') && (command.flags & kFlagDownloadOnly) == 0;
  return RunWatchLoop(env, uploads ? command.suffix_letter : std::string(),
                      [&](WatchStep step) { return RunOnce(env, command, step); });
}

}  // namespace tolva
