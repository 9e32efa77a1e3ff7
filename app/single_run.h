#pragma once

#include <cstdint>

#include "app/command_line.h"
#include "platform/env.h"
#include "settings/settings.h"

namespace tolva {

// How one run ended, as its start's exit code and its settings say it.
struct FinishedRun {
  bool settings_read = false;  // false: a settings error (or a missing catalogue)
  bool failed = false;         // the summary reports a failure, or one escaped the run
  int exit_code = 0;           // the process's exit code after this run alone
  Settings settings;           // as the run read them
};

// One run as a start makes it, with the command's letter and the run's options: the
// catalogue and the form, the run itself (run lock, log, summary, rotation),
// then the status file. Everything it opened is closed when it returns.
// ERunAsOwner passes: this user may make no run at all.
FinishedRun RunOnce(Env* env, const CommandLine& command, RunOptions options);

}  // namespace tolva
