#pragma once

#include "app/command_line.h"
#include "platform/env.h"

namespace tolva {

// TolvaClient --watch: runs until a stop request or a settings error, a whole
// run at the start and every WatchFullRunMinutes, an order run as soon as an
// order file of the command's letter comes. Each is a run of its own as a
// single start makes it: run lock, log and summary, rotation, status file.
// Returns the exit code of the last run.
int RunWatching(Env* env, const CommandLine& command);

}  // namespace tolva
