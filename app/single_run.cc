#include "app/single_run.h"

#include <ctime>
#include <memory>

#include "app/run_user.h"
#include "app/status_file.h"
#include "app/tolva_main.h"
#include "messages/tolva_messages.h"
#include "platform/application.h"

namespace tolva {

namespace {

// The run's status. False when it could not be written: a monitor then finds
// no status, or an earlier run's, so the run failed, and the log (after its
// summary) and standard error say why.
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

}  // namespace

FinishedRun RunOnce(Env* env, const CommandLine& command, uint8_t flags) {
  const int failure_exit_code = command.failure_exit_code.value_or(0);
  FinishedRun made;
  TApplication application(env);
  const std::tm started = env->LocalTimeNow();
  // The catalogue outlives the form, which hands it to the log and the records.
  std::unique_ptr<TTolvaMessages> catalogue;
  std::unique_ptr<TfrmTolvaMain> form;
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
    made.settings_read = form->RunClient(command.suffix_letter, flags);
    made.failed = !made.settings_read || form->LastRun().failed;
    if (made.failed) made.exit_code = failure_exit_code;
  } catch (const ERunAsOwner&) {
    throw;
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
  made.settings = form->GetSettings();
  return made;
}

}  // namespace tolva
