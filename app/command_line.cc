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

// An exit code a shell can see: 0 to 255 in decimal digits.
std::optional<int> ReadExitCode(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int code = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  if (code > 255) return std::nullopt;
  return code;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  bool have_selector = false;
  for (const std::string& arg : args) {
    if (arg.starts_with(kFailureExitCode)) {
      command.failure_exit_code = ReadExitCode(arg.substr(kFailureExitCode.size()));
      if (!command.failure_exit_code) command.error = "not an exit code from 0 to 255: " + arg;
      continue;
    }
    if (arg == "--quiet") command.quiet = true;
    if (arg == "--watch") command.watch = true;
    if (arg.size() == 1) {
      if (!have_selector && IsSelectorCharacter(UpperCase(arg)[0])) {
        command.suffix_letter = arg;
        have_selector = true;
      }
      continue;
    }
    std::string upper = UpperCase(arg);
    if (upper == "-DLONLY") command.flags |= kFlagDownloadOnly;
    if (upper == "-PROMO") command.flags |= kFlagPromotions;
    if (upper == "-DN") command.flags |= kFlagDeliveryNotes;
  }
  return command;
}

Information RequestedInformation(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help") return Information::kHelp;
    if (arg == "--version") return Information::kVersion;
    if (arg == "--check") return Information::kCheck;
  }
  return Information::kNone;
}

}  // namespace tolva
