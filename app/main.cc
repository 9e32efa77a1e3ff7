// TolvaClient: one start is one unattended run; see README.md.
#include <cstdio>
#include <memory>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_user.h"
#include "app/setup_check.h"
#include "app/single_run.h"
#include "app/status_look.h"
#include "app/watch_mode.h"
#include "net/http_client.h"
#include "platform/application.h"
#include "platform/env.h"
#include "platform/errors.h"

namespace {

constexpr char kUsage[] =
    "Usage: TolvaClient [LETTER] [-DLONLY] [-PROMO] [-DN]\n"
    "  LETTER   upload the order files *_LETTER.txt of the upload directory\n"
    "  -DLONLY  upload nothing; fetch the order confirmations only\n"
    "  -PROMO   also download the promotions on offer\n"
    "  -DN      also download the delivery notes on offer\n"
    "  --failure-exit-code=N  end with N when the run reports a failure or cannot\n"
    "                         read its settings (without it: 0); an escaped failure\n"
    "                         or a stopped run ends with 1\n"
    "  --check  check the settings, the catalogue, the directories, the run lock and\n"
    "           the connection to the server (no request is sent), one line each\n"
    "  --status show the state of the last run for a person and a monitor; exit code\n"
    "           0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (see README.md)\n"
    "  --max-age=MINUTES  with --status: the last run is too old after MINUTES\n"
    "                     (default twice the scheduled interval; 0: never)\n"
    "  --format=text|prometheus  with --status: for people and monitoring plugins,\n"
    "                            or for a Prometheus textfile collector\n"
    "  --quiet  do not show the log's entries on a terminal as they are written\n"
    "  --watch  keep running: an order run as soon as an order file comes, a whole\n"
    "           run at the start and every WatchFullRunMinutes\n"
    "  --resend NAME  the server does not hold the set-aside order file NAME: it gets\n"
    "                 its order name back and this run sends it\n"
    "  --sent NAME    the server holds the set-aside order file NAME: it is archived\n"
    "                 as sent\n"
    "Settings: TolvaSettings.properties and TolvaClient.properties beside the executable.\n";

void PrintToStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// --check: every check on its line; the exit code of CheckExitCode.
int CheckInstallation(tolva::Env* env, const tolva::CommandLine& command) {
  using namespace tolva;
  TApplication application(env);
  try {
    application.Initialize();
    std::unique_ptr<HttpClient> http = NewCurlHttpClient();
    std::vector<SetupCheck> checks = CheckSetup(env, application.ExeDir(), *http);
    PrintToStdout(FormatSetupChecks(checks));
    bool all_passed = true;
    for (const SetupCheck& check : checks) all_passed = all_passed && check.passed;
    return CheckExitCode(command, all_passed);
  } catch (const std::exception& e) {
    application.ShowException(e);
    return 1;
  }
}

// --status: the state of the last run, read without changing anything; the
// exit code is the state's, as monitoring plugins end.
int ReportStatus(tolva::Env* env, const tolva::CommandLine& command) {
  using namespace tolva;
  TApplication application(env);
  application.Initialize();
#ifdef _WIN32
  // The same bytes as on Linux: a Prometheus collector reads LF line ends.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (!command.error.empty()) {
    PrintToStdout("TOLVA UNKNOWN - " + command.error + "\n");
    return static_cast<int>(MonitorState::kUnknown);
  }
  const StatusFacts facts = LookAtStatus(env, application.ExeDir(), command.max_age_minutes);
  PrintToStdout(command.status_format == StatusFormat::kPrometheus ? StatusPrometheus(facts) : StatusText(facts));
  return static_cast<int>(StateOf(facts));
}

// The command as typed, for advice to type it otherwise.
std::string CommandAsTyped(const std::string& executable, const std::vector<std::string>& args) {
  std::string command = executable;
  for (const std::string& arg : args) command += " " + arg;
  return command;
}

// A start by a user that may not run this installation: one line that says
// how to start it instead, and exit 2, as for a command line in error.
int RefuseRunAsOwner(tolva::Env* env, const tolva::ERunAsOwner& e, const std::vector<std::string>& args) {
  const std::string advice = RunAsOwnerAdvice(e, CommandAsTyped(env->ExecutablePath(), args));
  std::fprintf(stderr, "TolvaClient: %s\n", advice.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolva;
  // First of all: the password is read later, and no mode may leave it in a
  // core or in memory that another process of the same user can read.
  Env* env = Env::Default();
  env->DisableCoreDumps();
  // A run holds few files at a time, but a descriptor limit of a service
  // (1,024) should not be what ends a run of many orders.
  env->RaiseOpenFileLimit();
  std::vector<std::string> args(argv + 1, argv + argc);
  const Information information = RequestedInformation(args);
  switch (information) {
    case Information::kHelp:
      PrintToStdout(kUsage);
      return 0;
    case Information::kVersion:
      PrintToStdout(std::string("TolvaClient ") + TOLVA_VERSION + "\n");
      return 0;
    case Information::kCheck:
    case Information::kStatus:
    case Information::kNone:
      break;
  }

  CommandLine command = ParseCommandLine(args);
  if (information == Information::kStatus) return ReportStatus(env, command);
  if (!command.error.empty()) {
    std::fprintf(stderr, "TolvaClient: %s\n", command.error.c_str());
    return 2;
  }
  if (information == Information::kCheck) {
    return CheckInstallation(env, command);
  }
  env->WatchStopRequests();
  try {
    return command.watch ? RunWatching(env, command) : RunOnce(env, command, command.options).exit_code;
  } catch (const ERunAsOwner& e) {
    return RefuseRunAsOwner(env, e, args);
  }
}
