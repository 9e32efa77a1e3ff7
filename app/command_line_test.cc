/*
 * Runs ParseCommandLine, RequestedInformation and CheckExitCode over tables of argument lists and
 * compares the results with each row's expectation. Where a test covers the information options,
 * both readers get the same list, as each has to pass over the words meant for the other. The
 * tables set accepted spellings beside near misses, and the letter-case table is repeated under
 * Turkish locales. Failures in the loops print the row's arguments, which is how the failing row
 * is found.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/scoped_locale.h"

namespace tolva {
namespace {

// One row: letter is empty where no argument may count as the selector, and options given as {}
// expects a default-built RunOptions.
struct CommandLineCase {
  std::vector<std::string> args;
  std::optional<char> letter;
  RunOptions options;
};

// In {"-", "?", "B"} the first two arguments have one character but are no digit or letter; they
// do not use up the selector, so B is still taken. In {"A", "B"} the second letter is dropped,
// since the first has set have_selector. AB, /PROMO and -PROMO=1 are neither selector nor option
// and change nothing.
TEST(ParseCommandLineTest, TakesTheFirstSelectorAndWholeOptionWords) {
  const CommandLineCase cases[] = {
      {{}, {}, {}},
      {{"A"}, 'A', {}},
      {{"a"}, 'a', {}},  // kept as typed
      {{"7"}, '7', {}},
      {{"A", "B"}, 'A', {}},
      {{"-", "?", "B"}, 'B', {}},
      {{"AB"}, {}, {}},
      {{"-PROMO"}, {}, {.promotions = true}},
      {{"-promo"}, {}, {.promotions = true}},
      {{"-Promo", "-promo"}, {}, {.promotions = true}},
      {{"/PROMO", "-PROMO=1", "PROMO"}, {}, {}},
      {{"-DLONLY", "-PROMO", "-DN", "A"}, 'A', {.download_only = true, .promotions = true, .delivery_notes = true}},
      {{"-dn", "x"}, 'x', {.delivery_notes = true}},
      {{"--help-me"}, {}, {}},
  };
  for (const auto& c : cases) {
    CommandLine command = ParseCommandLine(c.args);
    EXPECT_EQ(command.suffix_letter, c.letter) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.options, c.options) << ::testing::PrintToString(c.args);
  }
}

// Two checks refuse a code: 256 has the allowed three digits but is above 255, while -1, $2 and x
// hold a character that is no digit. An empty value after the equals sign is refused too, rather
// than read as 0.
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
    EXPECT_EQ(command.suffix_letter, 'A') << c.arg;
  }
  // Absent stays distinct from 0, because after a failed check CheckExitCode turns absent into 2
  // but returns a given 0 as it is.
  EXPECT_EQ(ParseCommandLine({"A"}).failure_exit_code, std::nullopt);
}

// Every option is a whole argument in any letter case, as README says: a
// scheduler that writes them in capitals gets what it asks for.
TEST(ParseCommandLineTest, EveryOptionIsAWholeArgumentInAnyLetterCase) {
  // Has no error field: each row must parse without one, the near misses included, since an
  // unknown word is ignored and not reported.
  struct Case {
    std::vector<std::string> args;
    RunOptions options;
    bool quiet, watch;
    std::optional<int> failure_exit_code;
    Information information;
  };
  // The near misses lack a dash, add =1, run on into a longer word or, in "--quiet ", end in a
  // space; IsOption wants equal lengths and equal letters, so none matches. "--CHECK" with
  // "--FAILURE-EXIT-CODE=3" has each reader find its own word on one line.
  const Case cases[] = {
      {{}, {}, false, false, {}, Information::kNone},
      {{"A", "--quiet", "-PROMO"}, {.promotions = true}, true, false, {}, Information::kNone},
      {{"--QUIET"}, {}, true, false, {}, Information::kNone},
      {{"--Quiet"}, {}, true, false, {}, Information::kNone},
      {{"-quiet", "--quiet=1", "quiet", "--quiet "}, {}, false, false, {}, Information::kNone},
      {{"A", "--watch", "-DN"}, {.delivery_notes = true}, false, true, {}, Information::kNone},
      {{"--WATCH"}, {}, false, true, {}, Information::kNone},
      {{"--wAtCh"}, {}, false, true, {}, Information::kNone},
      {{"-watch", "--watch=1", "watch", "--watching"}, {}, false, false, {}, Information::kNone},
      {{"-dlonly", "-Promo", "-dN"},
       {.download_only = true, .promotions = true, .delivery_notes = true},
       false,
       false,
       {},
       Information::kNone},
      {{"--failure-exit-code=4"}, {}, false, false, 4, Information::kNone},
      {{"--FAILURE-EXIT-CODE=4"}, {}, false, false, 4, Information::kNone},
      {{"--Failure-Exit-Code=0"}, {}, false, false, 0, Information::kNone},
      {{"--check"}, {}, false, false, {}, Information::kCheck},
      {{"--CHECK", "--FAILURE-EXIT-CODE=3"}, {}, false, false, 3, Information::kCheck},
      {{"--Check"}, {}, false, false, {}, Information::kCheck},
      {{"-check", "--check=1", "check"}, {}, false, false, {}, Information::kNone},
      {{"A", "--help"}, {}, false, false, {}, Information::kHelp},
      {{"--HELP"}, {}, false, false, {}, Information::kHelp},
      {{"--version"}, {}, false, false, {}, Information::kVersion},
      {{"--VERSION"}, {}, false, false, {}, Information::kVersion},
      {{"-help", "/?", "--help-me", "--version=1", "A"}, {}, false, false, {}, Information::kNone},
  };
  // The locale argument only labels the messages; the caller has to have put that locale in force
  // beforehand.
  auto check_all = [&](const char* locale) {
    for (const Case& c : cases) {
      const std::string where = ::testing::PrintToString(c.args) + " in " + locale;
      CommandLine command = ParseCommandLine(c.args);
      EXPECT_EQ(command.options, c.options) << where;
      EXPECT_EQ(command.quiet, c.quiet) << where;
      EXPECT_EQ(command.watch, c.watch) << where;
      EXPECT_EQ(command.failure_exit_code, c.failure_exit_code) << where;
      EXPECT_TRUE(command.error.empty()) << where;
      EXPECT_EQ(RequestedInformation(c.args), c.information) << where;
    }
  };
  check_all("the C locale");
  // A Turkish "I" is no capital "i": the options' letters are ASCII's.
  for (const char* name : testing::kTurkishLocales) {
    testing::ScopedLocale turkish(name);
    // A locale that did not become active is skipped, so on a system with none of them only the
    // first pass counts.
    if (turkish.active()) check_all(name);
  }
  CommandLine command = ParseCommandLine({"--QUIET", "A", "-PROMO"});
  EXPECT_EQ(command.suffix_letter, 'A');
  EXPECT_EQ(command.options, RunOptions{.promotions = true});
  // An option in capitals that cannot be used is still an error, named as typed.
  EXPECT_EQ(ParseCommandLine({"--FAILURE-EXIT-CODE=X"}).error, "not an exit code from 0 to 255: --FAILURE-EXIT-CODE=X");
}

// The limit of seven digits decides the ages: 9999999 is read, 10000000 is refused for its eighth
// digit. An age of 0 must come back as 0 and not as nullopt, which means the default. Of two
// formats the later wins, so Prometheus followed by text ends as kText. A refused format leaves
// status_format as it was, here kText.
TEST(ParseCommandLineTest, StatusTakesAnAgeInMinutesAndAFormat) {
  const struct {
    std::vector<std::string> args;
    Information information;
    std::optional<int> max_age_minutes;
    StatusFormat format;
    std::string error;
  } cases[] = {
      {{"--status"}, Information::kStatus, {}, StatusFormat::kText, ""},
      {{"--STATUS", "--MAX-AGE=45"}, Information::kStatus, 45, StatusFormat::kText, ""},
      {{"--status", "--max-age=0"}, Information::kStatus, 0, StatusFormat::kText, ""},
      {{"--status", "--max-age=9999999"}, Information::kStatus, 9999999, StatusFormat::kText, ""},
      {{"--status", "--format=prometheus"}, Information::kStatus, {}, StatusFormat::kPrometheus, ""},
      {{"--status", "--FORMAT=Prometheus", "--format=text"}, Information::kStatus, {}, StatusFormat::kText, ""},
      {{"-status", "--status=1", "status"}, Information::kNone, {}, StatusFormat::kText, ""},
      {{"--status", "--max-age="}, Information::kStatus, {}, StatusFormat::kText, "not a number of minutes: --max-age="},
      {{"--status", "--max-age=10000000"}, Information::kStatus, {}, StatusFormat::kText,
       "not a number of minutes: --max-age=10000000"},
      {{"--status", "--max-age=-5"}, Information::kStatus, {}, StatusFormat::kText,
       "not a number of minutes: --max-age=-5"},
      {{"--status", "--format=json"}, Information::kStatus, {}, StatusFormat::kText,
       "not a format of --status (text or prometheus): --format=json"},
      {{"--status", "--format=prometheus2"}, Information::kStatus, {}, StatusFormat::kText,
       "not a format of --status (text or prometheus): --format=prometheus2"},
  };
  for (const auto& c : cases) {
    const std::string where = ::testing::PrintToString(c.args);
    CommandLine command = ParseCommandLine(c.args);
    // kStatus is expected for the refused values too: RequestedInformation looks at whole option
    // words only, so a bad age or format has to be learned from command.error.
    EXPECT_EQ(RequestedInformation(c.args), c.information) << where;
    EXPECT_EQ(command.max_age_minutes, c.max_age_minutes) << where;
    EXPECT_EQ(command.status_format, c.format) << where;
    EXPECT_EQ(command.error, c.error) << where;
  }
}

// --check ends with 0 when every check passed, else with the failure exit
// code the line gives, 0 as well as any other, or 2 without one.
TEST(CheckExitCodeTest, IsTheFailureExitCodeWhenACheckFails) {
  const struct {
    std::vector<std::string> args;
    bool all_passed;
    int exit_code;
  } cases[] = {
      {{"--check"}, true, 0},
      {{"--check"}, false, 2},
      {{"--check", "--failure-exit-code=3"}, true, 0},
      {{"--check", "--failure-exit-code=3"}, false, 3},
      {{"--check", "--failure-exit-code=0"}, false, 0},
      {{"--check", "--failure-exit-code=0"}, true, 0},
      {{"--check", "--failure-exit-code=255"}, false, 255},
      {{"--CHECK", "--FAILURE-EXIT-CODE=4"}, false, 4},
  };
  for (const auto& c : cases) {
    // Parsing first ties the typed text to the exit code: "--failure-exit-code=0" is stored as a
    // present 0, which value_or(2) keeps, so a failed check then ends with 0. Without the option
    // nothing is stored and the result is 2.
    EXPECT_EQ(CheckExitCode(ParseCommandLine(c.args), c.all_passed), c.exit_code)
        << ::testing::PrintToString(c.args) << (c.all_passed ? " all passed" : " a check failed");
  }
}

// --resend and --sent take the name that follows (or after "="), which may
// look like a selector or an option; one decision a run, never with --watch.
TEST(ParseCommandLineTest, ADecisionOnASetAsideOrderTakesItsName) {
  // letter shows whether a name was used up: in {"--resend", "B"} ReadDecision moves i past B, so
  // B cannot become the selector as well. A second decision is refused after its name is consumed,
  // and the first stays. The clash with --watch is found after the loop, whatever the order of the
  // two, and decision stays set beside the error; a caller must therefore look at error before
  // acting on decision.
  const struct {
    std::vector<std::string> args;
    std::optional<SetAsideDecision> decision;
    std::string error;
    std::optional<char> letter;
  } cases[] = {
      {{"--resend", "4711_A_2008-03-15_14-05-09.txt"}, SetAsideDecision{true, "4711_A_2008-03-15_14-05-09.txt"}, "", {}},
      {{"A", "--SENT", "x y.txt"}, SetAsideDecision{false, "x y.txt"}, "", 'A'},
      {{"--sent=B"}, SetAsideDecision{false, "B"}, "", {}},
      {{"--resend", "B"}, SetAsideDecision{true, "B"}, "", {}},
      {{"--resend"}, std::nullopt, "--resend needs the name of a set-aside order file", {}},
      {{"--sent="}, std::nullopt, "--sent needs the name of a set-aside order file", {}},
      {{"--resend", "a.txt", "--sent", "b.txt"}, SetAsideDecision{true, "a.txt"}, "only one --resend or --sent at a time",
       {}},
      {{"--watch", "--resend", "a.txt"}, SetAsideDecision{true, "a.txt"},
       "--resend and --sent are made by a single run, not with --watch", {}},
  };
  for (const auto& c : cases) {
    const CommandLine command = ParseCommandLine(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(command.error, c.error) << where;
    // ASSERT ends the test on a mismatch, because the lines below dereference command.decision,
    // which must not be done on an empty optional.
    ASSERT_EQ(command.decision.has_value(), c.decision.has_value()) << where;
    if (c.decision) {
      EXPECT_EQ(command.decision->resend, c.decision->resend) << where;
      EXPECT_EQ(command.decision->name, c.decision->name) << where;
    }
    EXPECT_EQ(command.suffix_letter, c.letter) << where;
  }
}

}  // namespace
}  // namespace tolva
