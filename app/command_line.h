#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/tolva_types.h"
#include "orders/set_aside_decision.h"

namespace tolva {

// --format= of --status: for a person and a monitoring plugin, or for a
// Prometheus textfile collector.
enum class StatusFormat { kText, kPrometheus };

struct CommandLine {
  // The selector as typed; none when no argument gave one.
  std::optional<char> suffix_letter;
  RunOptions options;
  // --failure-exit-code=N: the exit code of a run that reports a failure or
  // cannot read its settings; without it such a run ends with 0.
  std::optional<int> failure_exit_code;
  // An option that cannot be used, such as --failure-exit-code=abc; empty when all are.
  std::string error;
  // "--quiet": the log is not echoed to a terminal.
  bool quiet = false;
  // "--watch": keep running, a run for each order file that comes.
  bool watch = false;
  // --status: "--max-age=MINUTES", the age from which the last run is too
  // old (0: never); nullopt for the default. "--format=text|prometheus".
  std::optional<int> max_age_minutes;
  StatusFormat status_format = StatusFormat::kText;
  // "--resend NAME" or "--sent NAME" (also "--resend=NAME"): made in this run.
  std::optional<SetAsideDecision> decision;
};

// One rule for every option: it is a whole argument, in any letter case
// (ASCII letters, whatever the locale), and an argument that is no option and
// no selector is ignored.
//
// The selector is the first one-character argument that is a digit or a letter
// (case kept); "-DLONLY", "-PROMO" and "-DN" set their options, "--quiet" and
// "--watch" theirs; "--failure-exit-code=N" takes N in decimal digits,
// "--max-age=MINUTES" up to 7 of them; "--format=" takes "text" or
// "prometheus".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

enum class Information { kNone, kHelp, kVersion, kCheck, kStatus };
// "--help" or "--version" anywhere on the line: print and end, touching
// nothing; "--check": check the installation, report, and end; "--status":
// report the state of the last run for a person or a monitor, and end.
// Options as ParseCommandLine reads them.
Information RequestedInformation(const std::vector<std::string>& args);

// The exit code of --check: 0 when every check passed; else the
// --failure-exit-code, 0 included, or 2 without one.
int CheckExitCode(const CommandLine& command, bool all_passed);

}  // namespace tolva
