#include "app/command_line.h"

#include "app/tolva_types.h"
#include "platform/strings.h"

namespace tolva {

namespace {

bool IsSelectorCharacter(char upper) {
  return (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z');
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine command;
  bool have_selector = false;
  for (const std::string& arg : args) {
    if (arg == "--quiet") command.quiet = true;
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
  }
  return Information::kNone;
}

}  // namespace tolva
