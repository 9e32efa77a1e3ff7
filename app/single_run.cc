#include "app/single_run.h"

#include <ctime>
#include <memory>

#include "app/run_user.h"
#include "app/status_file.h"
#include "app/tolva_main.h"
#include "messages/tolva_messages.h"
#include "platform/application.h"
#include "platform/event_log.h"

namespace tolva {

namespace {

// The run's status. The failure's text when it could not be written: a
// monitor then finds no status, or an earlier run's, so the run failed, and
// the log (after its summary) and standard error say why. Empty else.
std::string WriteStatusOf(Env* env, const TApplication& application, TfrmTolvaMain& form, const RunStatus& status) {
  if (form.StatusFileName().empty()) return {};
  try {
    WriteStatusFile(env, form.StatusFileName(), status);
    return {};
  } catch (const std::exception& e) {
    form.ReportAfterRun(e.what());
    application.MessageBox(e.what(), application.Title());
    return e.what();
  }
}

// The run's one event in the system's log (platform/event_log.h): a start
// refused, a failed run with its item and first error, a run without errors
// when the settings ask for it. escaped is the text of a failure that
// escaped the run or of the status file's, if one came.
void ReportRunEvent(const TfrmTolvaMain* form, const FinishedRun& made, const std::string& escaped) {
  const RunResult run = form != nullptr ? form->LastRun() : RunResult{};
  if (form != nullptr && form->StartRefused()) {
    ReportSystemEvent(SystemEvent::kStartRefused, "TolvaClient: the run did not start. " + run.first_error);
  } else if (made.failed) {
    const std::string item = run.failed_item.empty() ? std::string() : " on " + run.failed_item;
    const std::string error = run.first_error.empty() ? escaped : run.first_error;
    ReportSystemEvent(SystemEvent::kRunFailed, "TolvaClient: the run failed" + item + ": " + error);
  } else if (made.settings.event_log_success) {
    ReportSystemEvent(SystemEvent::kRunSucceeded,
                      "TolvaClient: the run ended without errors; orders uploaded: " + std::to_string(run.uploaded) +
                          ", confirmations: " + std::to_string(run.confirmations) +
                          ", promotions: " + std::to_string(run.promotions) +
                          ", delivery notes: " + std::to_string(run.delivery_notes));
  }
}

}  // namespace

FinishedRun RunOnce(Env* env, const CommandLine& command, RunOptions options) {
  const int failure_exit_code = command.failure_exit_code.value_or(0);
  FinishedRun made;
  TApplication application(env);
  const std::tm started = env->LocalTimeNow();
  // The catalogue outlives the form, which hands it to the log and the records.
  std::unique_ptr<TTolvaMessages> catalogue;
  std::unique_ptr<TfrmTolvaMain> form;
  std::string escaped;
  try {
    application.Initialize();
    catalogue = std::make_unique<TTolvaMessages>(env, application.ExeDir());
    application.SetTitle("TolvaClient");
    env->SetCurrentDirectory(application.ExeDir());
    // Someone trying the settings by hand sees the run as it happens; under a
    // scheduler standard output is no terminal and nothing changes.
    form = std::make_unique<TfrmTolvaMain>(application, env, NewCurlHttpClient(), *catalogue,
                                           command.quiet ? nullptr : env->TerminalOutput());
    if (command.decision) form->DecideSetAside(*command.decision);
    made.settings_read = form->RunClient(command.suffix_letter, options);
    made.failed = !made.settings_read || form->LastRun().failed;
    if (made.failed) made.exit_code = failure_exit_code;
  } catch (const ERunAsOwner&) {
    throw;
  } catch (const std::exception& e) {
    application.ShowException(e);
    escaped = e.what();
    // Out of the form a failure comes only after its settings were read;
    // before it, the installation itself is broken.
    made.settings_read = form != nullptr;
    made.failed = true;
    made.exit_code = 1;
  }
  if (!form) {
    ReportRunEvent(nullptr, made, escaped);
    return made;
  }
  RunStatus status{.start = started,
                   .end = env->LocalTimeNow(),
                   .exit_status = made.exit_code,
                   .watch = command.watch,
                   .run = form->LastRun()};
  const std::string status_failure = WriteStatusOf(env, application, *form, status);
  if (!status_failure.empty()) {
    if (escaped.empty()) escaped = status_failure;
    made.failed = true;
    if (made.exit_code == 0) made.exit_code = failure_exit_code;
  }
  made.settings = form->GetSettings();
  ReportRunEvent(form.get(), made, escaped);
  return made;
}

}  // namespace tolva
