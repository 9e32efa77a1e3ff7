#include "app/command_line.h"

#include "app/tolva_types.h"
#include "platform/strings.h"

#include <string_view>

namespace tolva {

namespace {

bool IsSelectorCharacter(char upper) {
  return (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z');
}

constexpr std::string_view kFailureExitCode = "--failure-exit-code=";
constexpr std::string_view kMaxAge = "--max-age=";
constexpr std::string_view kFormat = "--format=";

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether text begins with word, ASCII letters in any case: an option's words
// are ASCII, and no locale (a Turkish one with its dotted and dotless i) may
// make another byte stand for one of their letters.
bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(word[i])) return false;
  }
  return true;
}

// Whether arg is the option word, whole, in any letter case.
bool IsOption(std::string_view arg, std::string_view word) {
  return arg.size() == word.size() && StartsWithWord(arg, word);
}

// A number of at most max_digits decimal digits, nothing else.
std::optional<int> ReadDigits(const std::string& text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// An exit code a shell can see: 0 to 255 in decimal digits.
std::optional<int> ReadExitCode(const std::string& text) {
  std::optional<int> code = ReadDigits(text, 3);
  if (code && *code > 255) return std::nullopt;
  return code;
}

// Minutes in decimal digits, at most 7 of them (about 19 years).
std::optional<int> ReadMinutes(const std::string& text) { return ReadDigits(text, 7); }

// The options of --status; false for an argument that is none of them.
bool ReadStatusOption(const std::string& arg, CommandLine& command) {
  if (StartsWithWord(arg, kMaxAge)) {
    command.max_age_minutes = ReadMinutes(arg.substr(kMaxAge.size()));
    if (!command.max_age_minutes) command.error = "not a number of minutes: " + arg;
    return true;
  }
  if (!StartsWithWord(arg, kFormat)) return false;
  const std::string format = arg.substr(kFormat.size());
  if (IsOption(format, "text")) {
    command.status_format = StatusFormat::kText;
  } else if (IsOption(format, "prometheus")) {
    command.status_format = StatusFormat::kPrometheus;
  } else {
    command.error = "not a format of --status (text or prometheus): " + arg;
  }
  return true;
}

}  // namespace

namespace {

// "--resend NAME", "--resend=NAME" and the same of "--sent" at args[i]; i is
// moved past a NAME of its own argument.
bool ReadDecision(const std::vector<std::string>& args, size_t& i, CommandLine& command) {
  for (const bool resend : {true, false}) {
    const std::string_view word = resend ? "--resend" : "--sent";
    const std::string& arg = args[i];
    std::optional<std::string> name;
    if (IsOption(arg, word)) {
      if (i + 1 < args.size()) name = args[++i];
    } else if (StartsWithWord(arg, std::string(word) + "=")) {
      name = arg.substr(word.size() + 1);
    } else {
      continue;
    }
    if (!name || name->empty()) {
      command.error = std::string(word) + " needs the name of a set-aside order file";
    } else if (command.decision) {
      command.error = "only one --resend or --sent at a time";
    } else {
      command.decision = SetAsideDecision{resend, *name};
    }
    return true;
  }
  return false;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  bool have_selector = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (ReadDecision(args, i, command)) continue;
    if (StartsWithWord(arg, kFailureExitCode)) {
      command.failure_exit_code = ReadExitCode(arg.substr(kFailureExitCode.size()));
      if (!command.failure_exit_code) command.error = "not an exit code from 0 to 255: " + arg;
      continue;
    }
    if (ReadStatusOption(arg, command)) continue;
    if (IsOption(arg, "--quiet")) command.quiet = true;
    if (IsOption(arg, "--watch")) command.watch = true;
    if (arg.size() == 1) {
      if (!have_selector && IsSelectorCharacter(UpperCase(arg)[0])) {
        command.suffix_letter = arg[0];
        have_selector = true;
      }
      continue;
    }
    if (IsOption(arg, "-DLONLY")) command.options.download_only = true;
    if (IsOption(arg, "-PROMO")) command.options.promotions = true;
    if (IsOption(arg, "-DN")) command.options.delivery_notes = true;
  }
  if (command.decision && command.watch && command.error.empty())
    command.error = "--resend and --sent are made by a single run, not with --watch";
  return command;
}

Information RequestedInformation(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (IsOption(arg, "--help")) return Information::kHelp;
    if (IsOption(arg, "--version")) return Information::kVersion;
    if (IsOption(arg, "--check")) return Information::kCheck;
    if (IsOption(arg, "--status")) return Information::kStatus;
  }
  return Information::kNone;
}

int CheckExitCode(const CommandLine& command, bool all_passed) {
  if (all_passed) return 0;
  return command.failure_exit_code.value_or(2);
}

}  // namespace tolva
