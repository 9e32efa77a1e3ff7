#include "app/command_line.h"

#include <gtest/gtest.h>

namespace tolva {
namespace {

struct CommandLineCase {
  std::vector<std::string> args;
  std::string letter;  // "" stands for no selector
  uint8_t flags;
};

TEST(ParseCommandLineTest, TakesTheFirstSelectorAndWholeOptionWords) {
  const CommandLineCase cases[] = {
      {{}, "", 0},
      {{"A"}, "A", 0},
      {{"a"}, "a", 0},  // kept as typed
      {{"7"}, "7", 0},
      {{"A", "B"}, "A", 0},
      {{"-", "?", "B"}, "B", 0},
      {{"AB"}, "", 0},
      {{"-PROMO"}, "", 4},
      {{"-promo"}, "", 4},
      {{"-Promo", "-promo"}, "", 4},
      {{"/PROMO", "-PROMO=1", "PROMO"}, "", 0},
      {{"-DLONLY", "-PROMO", "-DN", "A"}, "A", 14},
      {{"-dn", "x"}, "x", 8},
      {{"--help-me"}, "", 0},
  };
  for (const auto& c : cases) {
    CommandLine command = ParseCommandLine(c.args);
    std::string expected_letter = c.letter.empty() ? std::string(1, '\0') : c.letter;
    EXPECT_EQ(command.suffix_letter, expected_letter) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.flags, c.flags) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseCommandLineTest, FailureExitCodeTakesADecimalCodeAShellCanSee) {
  const struct {
    const char* arg;
    std::optional<int> code;
  } cases[] = {
      {"--failure-exit-code=2", 2},    {"--failure-exit-code=0", 0},   {"--failure-exit-code=255", 255},
      {"--failure-exit-code=256", {}}, {"--failure-exit-code=", {}},   {"--failure-exit-code=x", {}},
      {"--failure-exit-code=-1", {}},  {"--failure-exit-code=$2", {}},
  };
  for (const auto& c : cases) {
    CommandLine command = ParseCommandLine({"A", c.arg});
    EXPECT_EQ(command.failure_exit_code, c.code) << c.arg;
    EXPECT_EQ(command.error.empty(), c.code.has_value()) << c.arg;
    EXPECT_EQ(command.suffix_letter, "A") << c.arg;
  }
  EXPECT_EQ(ParseCommandLine({"A"}).failure_exit_code, std::nullopt);
}

TEST(ParseCommandLineTest, OnlyTheExactQuietAndWatchWordsSetTheirSwitches) {
  struct Case {
    std::vector<std::string> args;
    bool quiet, watch;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"A", "--quiet", "-PROMO"}, true, false},
      {{"--QUIET", "-quiet", "--quiet=1", "quiet"}, false, false},
      {{"A", "--watch", "-DN"}, false, true},
      {{"--WATCH", "-watch", "--watch=1", "watch"}, false, false},
  };
  for (const Case& c : cases) {
    CommandLine command = ParseCommandLine(c.args);
    EXPECT_EQ(command.quiet, c.quiet) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.watch, c.watch) << ::testing::PrintToString(c.args);
  }
  CommandLine command = ParseCommandLine({"--quiet", "A", "-PROMO"});
  EXPECT_EQ(command.suffix_letter, "A");
  EXPECT_EQ(command.flags, 4);
}

TEST(RequestedInformationTest, OnlyTheExactWordsPrintAndEnd) {
  EXPECT_EQ(RequestedInformation({"A", "--help"}), Information::kHelp);
  EXPECT_EQ(RequestedInformation({"--version"}), Information::kVersion);
  EXPECT_EQ(RequestedInformation({"-help", "/?", "--HELP", "A"}), Information::kNone);
}

}  // namespace
}  // namespace tolva
