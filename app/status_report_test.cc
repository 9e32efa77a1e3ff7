/*
 * Checks the status report through its three public functions, starting from the facts of a good
 * run that a test then changes. One table pins the first line together with the state; further
 * tests compare the whole text and the Prometheus output, which is first read back into a map by a
 * small strict parser. Times are offsets from a fixed kNow, so the results do not depend on the
 * real clock. Expected texts are written out in full, so a change of wording in the report needs
 * the same change here.
 */
#include "app/status_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

namespace tolva {
namespace {

// The present moment in these tests. Ages are set by subtracting from it, so kNow - 300 is a run
// that ended five minutes ago.
constexpr int64_t kNow = 1767600000;

// The facts after a run without failure that ended five minutes ago, with
// --status's defaults.
StatusFacts GoodRun() {
  // Returned by value, so a test can change its copy freely. The run's age of 300 seconds is well
  // inside the 30 minutes allowed, and no file is left or set aside, which makes the state OK.
  StatusFacts facts;
  facts.status_path = "/srv/tolva/status.json";
  facts.now = kNow;
  facts.max_age_minutes = 30;
  facts.file_left_alarm_minutes = 60;
  facts.run.lock_path = "/srv/tolva/run.log.lock";
  StatusRead last;
  // Start and end lie 51 seconds apart, the duration both reports must show. The texts below name
  // the same two moments, but nothing here derives one from the other, so change them together.
  last.start_unix = kNow - 351;
  last.end_unix = kNow - 300;
  last.start = "2026-01-05T08:54:09+01:00";
  last.end = "2026-01-05T08:55:00+01:00";
  last.run.uploaded = 2;
  last.run.confirmations = 2;
  facts.last = last;
  return facts;
}

// Enters the name in both parked and the list of its kind, because the report takes its set_aside
// count from the first and its findings and resolve lines from the second. Needs facts.last to
// hold a value.
void SetAside(StatusFacts& facts, std::vector<std::string> RunResult::*kind, const std::string& name) {
  facts.last->run.parked.push_back(name);
  (facts.last->run.*kind).push_back(name);
}

// An empty item stands for a failure that belongs to no single order or file. The error and the
// exit code show up in the full text but not in the first line.
void Fail(StatusFacts& facts, const std::string& item) {
  facts.last->run.failed = true;
  facts.last->run.failed_item = item;
  facts.last->run.first_error = "Message: dealer blocked";
  facts.last->exit_status = 2;
}

// Cuts before the first line end, so the expected lines in the table carry none. A text without a
// line end would come back whole.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The performance data that GoodRun yields. Cases that change the state but none of these figures,
// such as a failed run, reuse it and so also check that the figures stay as they were.
const std::string kClean = " | last_run_age=300s orders=2 set_aside=0 unknown_outcome=0 left=0";
// For one set-aside order of a kind other than unknown outcome, which would raise a second figure
// as well.
const std::string kOneSetAside = " | last_run_age=300s orders=2 set_aside=1 unknown_outcome=0 left=0";

// Each row names a situation, the change that brings it about, and the first line and state
// expected from it. The rows include both sides of the limits: 31 minutes is too old and exactly
// 30 is not. The last row has an item with a "|", a line end and a DEL byte; they must come out as
// "?", or the item could end the line early and forge a "TOLVA OK" of its own.
TEST(StatusReportTest, TheFirstLineAndTheExitCodeTellTheSituation) {
  const struct {
    const char* situation;
    std::function<void(StatusFacts&)> make;
    std::string first_line;
    MonitorState state;
  } cases[] = {
      {"no run yet",
       [](StatusFacts& f) {
         // With no status the reason in unreadable is all the first line can give, and the
         // expected text has no performance data.
         f.last.reset();
         f.unreadable = "no status file yet: /srv/tolva/status.json (no run has ended since StatusFile was set)";
       },
       "TOLVA UNKNOWN - no status file yet: /srv/tolva/status.json (no run has ended since StatusFile was set)",
       MonitorState::kUnknown},
      {"an unreadable status file",
       [](StatusFacts& f) {
         f.last.reset();
         f.unreadable = "status file cannot be read: Cannot open file \"/srv/tolva/status.json\". Permission denied";
       },
       "TOLVA UNKNOWN - status file cannot be read: Cannot open file \"/srv/tolva/status.json\". Permission denied",
       MonitorState::kUnknown},
      {"a good run", nullptr, "TOLVA OK - last run 5 minutes ago, 2 orders sent" + kClean, MonitorState::kOk},
      {"a good run in progress", [](StatusFacts& f) { f.run.held = true; },
       "TOLVA OK - last run 5 minutes ago, 2 orders sent" + kClean, MonitorState::kOk},
      {"a failed run", [](StatusFacts& f) { Fail(f, "4712_A.txt"); },
       "TOLVA CRITICAL - last run failed at 4712_A.txt" + kClean, MonitorState::kCritical},
      {"a failed run without an item", [](StatusFacts& f) { Fail(f, ""); }, "TOLVA CRITICAL - last run failed" + kClean,
       MonitorState::kCritical},
      {"a refused order", [](StatusFacts& f) { SetAside(f, &RunResult::refused, "4711_A_2026-01-05_08-00-00.txt"); },
       "TOLVA WARNING - 1 refused order set aside" + kOneSetAside, MonitorState::kWarning},
      {"an order of unknown outcome",
       [](StatusFacts& f) { SetAside(f, &RunResult::unknown_outcome, "4711_A_2026-01-05_08-00-00.txt"); },
       "TOLVA CRITICAL - 1 order of unknown outcome | last_run_age=300s orders=2 set_aside=1 unknown_outcome=1 left=0",
       MonitorState::kCritical},
      {"an accepted order not archived",
       [](StatusFacts& f) { SetAside(f, &RunResult::accepted_not_archived, "4711_A_2026-01-05_08-00-00.txt"); },
       "TOLVA CRITICAL - 1 accepted order not archived" + kOneSetAside, MonitorState::kCritical},
      {"an order changed after sending",
       [](StatusFacts& f) { SetAside(f, &RunResult::changed_after_sending, "4711_A_2026-01-05_08-00-00.txt"); },
       "TOLVA WARNING - 1 order changed after sending" + kOneSetAside, MonitorState::kWarning},
      {"two refused orders",
       [](StatusFacts& f) {
         // Two orders of one kind must give a single finding in the plural, not two findings.
         SetAside(f, &RunResult::refused, "1_A_2026-01-05_08-00-00.txt");
         SetAside(f, &RunResult::refused, "2_A_2026-01-05_08-00-00.txt");
       },
       "TOLVA WARNING - 2 refused orders set aside | last_run_age=300s orders=2 set_aside=2 unknown_outcome=0 left=0",
       MonitorState::kWarning},
      {"an old last run", [](StatusFacts& f) { f.last->end_unix = kNow - 31 * 60; },
       "TOLVA CRITICAL - last run 31 minutes ago, more than 30 minutes | last_run_age=1860s orders=2 set_aside=0 "
       "unknown_outcome=0 left=0",
       MonitorState::kCritical},
      {"a last run just as old as allowed", [](StatusFacts& f) { f.last->end_unix = kNow - 30 * 60; },
       "TOLVA OK - last run 30 minutes ago, 2 orders sent | last_run_age=1800s orders=2 set_aside=0 unknown_outcome=0 "
       "left=0",
       MonitorState::kOk},
      {"an old last run without a maximum age",
       [](StatusFacts& f) {
         // Three days are 259200 seconds, past the 48 hours from which Duration speaks of days.
         // Only the maximum age of 0 below keeps this from being CRITICAL.
         f.last->end_unix = kNow - 3 * 86400;
         f.max_age_minutes = 0;
       },
       "TOLVA OK - last run 3 days ago, 2 orders sent | last_run_age=259200s orders=2 set_aside=0 unknown_outcome=0 "
       "left=0",
       MonitorState::kOk},
      {"a last run after the clock went back", [](StatusFacts& f) { f.last->end_unix = kNow + 90; },
       "TOLVA OK - last run 0 seconds ago, 2 orders sent | last_run_age=0s orders=2 set_aside=0 unknown_outcome=0 "
       "left=0",
       MonitorState::kOk},
      {"a file left too long",
       [](StatusFacts& f) {
         // Exactly at the limit: 60 minutes already count as too long, unlike the maximum age,
         // where the limit itself is still allowed.
         f.last->run.left = {{"4713_A.txt", kNow - 60 * 60}};
       },
       "TOLVA WARNING - 1 file left longer than 60 minutes | last_run_age=300s orders=2 set_aside=0 unknown_outcome=0 "
       "left=1",
       MonitorState::kWarning},
      {"a file left not yet too long",
       [](StatusFacts& f) {
         // One minute short of the limit, so the file is neither a finding nor part of the left
         // figure.
         f.last->run.left = {{"4713_A.txt", kNow - 59 * 60}};
       },
       "TOLVA OK - last run 5 minutes ago, 2 orders sent" + kClean, MonitorState::kOk},
      {"a file left without an alarm",
       [](StatusFacts& f) {
         // A full day would be far past the limit, but the alarm is switched off on the next line,
         // so the left figure stays 0.
         f.last->run.left = {{"4713_A.txt", kNow - 86400}};
         f.file_left_alarm_minutes = 0;
       },
       "TOLVA OK - last run 5 minutes ago, 2 orders sent" + kClean, MonitorState::kOk},
      {"everything at once, the gravest first",
       [](StatusFacts& f) {
         // The warnings are set up before the failure on purpose: the expected line has the
         // CRITICAL findings first, so the order must come from the report and not from the order
         // of these calls.
         SetAside(f, &RunResult::refused, "1_A_2026-01-05_08-00-00.txt");
         SetAside(f, &RunResult::unknown_outcome, "2_A_2026-01-05_08-00-00.txt");
         f.last->run.left = {{"4713_A.txt", kNow - 7200}};
         Fail(f, "3_A.txt");
       },
       "TOLVA CRITICAL - last run failed at 3_A.txt; 1 order of unknown outcome; 1 refused order set aside; 1 file "
       "left longer than 60 minutes | last_run_age=300s orders=2 set_aside=2 unknown_outcome=1 left=1",
       MonitorState::kCritical},
      {"a name that would break the line", [](StatusFacts& f) { Fail(f, "a|b\nTOLVA OK - \x7f"); },
       "TOLVA CRITICAL - last run failed at a?b?TOLVA OK - ?" + kClean, MonitorState::kCritical},
  };
  // Every row starts from a fresh GoodRun, so no change leaks from one row into the next.
  for (const auto& c : cases) {
    // The expectations below are shared by all rows; the trace adds the row's situation to a
    // failure message.
    SCOPED_TRACE(c.situation);
    StatusFacts facts = GoodRun();
    // The good run has no change to make and holds an empty std::function, which would throw if
    // called.
    if (c.make) c.make(facts);
    EXPECT_EQ(FirstLine(StatusText(facts)), c.first_line);
    // Checked apart from the first line, since the state word and the returned value reach a
    // caller by different ways.
    EXPECT_EQ(StateOf(facts), c.state);
  }
}

// Compares the whole text at once, with one order of each kind, so that the order of the sections,
// the indentation and the line ends are pinned too. The first line puts unknown outcome ahead of
// refused, by gravity, while the set-aside section follows the order of kKinds and begins with
// refused.
TEST(StatusReportTest, APersonReadsTheLastRunEachSetAsideOrderWithItsCommandAndTheFilesLeft) {
  StatusFacts facts = GoodRun();
  facts.last->watch = true;
  Fail(facts, "4712_A.txt");
  SetAside(facts, &RunResult::refused, "1_A_2026-01-05_08-00-00.txt");
  SetAside(facts, &RunResult::unknown_outcome, "2_A_2026-01-05_08-00-00.txt");
  SetAside(facts, &RunResult::accepted_not_archived, "3_A_2026-01-05_08-00-00.txt");
  // The blanks and the apostrophe force the name to be quoted in its commands, while the plain
  // names above stay bare.
  SetAside(facts, &RunResult::changed_after_sending, "4 A's order.txt");
  facts.last->run.pending = 1;
  // Left for 75 and 10 minutes against a limit of 60, so just the first may be counted and listed.
  facts.last->run.left = {{"4713_A.txt", kNow - 75 * 60}, {"4714_A.txt", kNow - 10 * 60}};
  facts.run.held = true;
#ifdef _WIN32
  // Double quotes leave the apostrophe as it is, and the lock path is expected with the platform's
  // own separators.
  const std::string quoted = "\"4 A's order.txt\"";
  const std::string lock = "\\srv\\tolva\\run.log.lock";
#else
  // In the shell's terms: a quoted 4 A, an escaped apostrophe, then a quoted rest. The backslash
  // is doubled here only for the C++ literal.
  const std::string quoted = "'4 A'\\''s order.txt'";
  const std::string lock = "/srv/tolva/run.log.lock";
#endif
  EXPECT_EQ(StatusText(facts),
            "TOLVA CRITICAL - last run failed at 4712_A.txt; 1 order of unknown outcome; 1 accepted order not "
            "archived; 1 refused order set aside; 1 order changed after sending; 1 file left longer than 60 minutes "
            "| last_run_age=300s orders=2 set_aside=4 unknown_outcome=1 left=1\n"
            "Last run: 2026-01-05T08:54:09+01:00, took 51 seconds, ended 5 minutes ago, made by a watching client\n"
            "  2 orders sent, 2 confirmations, 0 promotions, 0 delivery notes saved; 1 order file still waiting\n"
            "  Failed at 4712_A.txt: Message: dealer blocked\n"
            "  Exit code 2\n"
            "Set aside: 4 orders\n"
            "  1_A_2026-01-05_08-00-00.txt: refused; resolve: TolvaClient --resend 1_A_2026-01-05_08-00-00.txt "
            "(once the cause is put right)\n"
            "  2_A_2026-01-05_08-00-00.txt: unknown outcome; resolve: TolvaClient --sent 2_A_2026-01-05_08-00-00.txt "
            "if the server holds it, else TolvaClient --resend 2_A_2026-01-05_08-00-00.txt\n"
            "  3_A_2026-01-05_08-00-00.txt: accepted not archived; resolve: TolvaClient --sent "
            "3_A_2026-01-05_08-00-00.txt\n"
            "  4 A's order.txt: changed after sending; resolve: TolvaClient --sent " +
                quoted + " if the change needs no order of its own, else TolvaClient --resend " + quoted +
                "\n"
                "Left longer than 60 minutes: 1 file\n"
                "  4713_A.txt: left for 75 minutes\n"
                "Run in progress: yes (lock file " +
                lock +
                " held)\n"
                "Watching client running: no\n");
}

TEST(StatusReportTest, WithoutAStatusOnlyWhyAndTheRunLockAreTold) {
  StatusFacts facts = GoodRun();
  facts.last.reset();
  facts.unreadable = "no status file: StatusFile is not set in TolvaSettings.properties";
  // The held flag keeps its default of false, so this also proves that a failed look is told as
  // "cannot tell" and not as "no". The watch lock is left alone and must read as a plain "no".
  facts.run.cannot_tell = "Cannot open file \"/srv/tolva/run.log.lock\". Permission denied";
  EXPECT_EQ(StatusText(facts),
            "TOLVA UNKNOWN - no status file: StatusFile is not set in TolvaSettings.properties\n"
            "Run in progress: cannot tell: Cannot open file \"/srv/tolva/run.log.lock\". Permission denied\n"
            "Watching client running: no\n");
  facts = GoodRun();
  // Skips the first line and the last run's lines, which other tests cover, and compares from the
  // set-aside section to the end. The sections with nothing to list must say "none" here, as the
  // alarm is on.
  EXPECT_EQ(StatusText(facts).substr(StatusText(facts).find("Set aside")),
            "Set aside: none\nLeft longer than 60 minutes: none\nRun in progress: no\nWatching client running: no\n");
}

// The test for empty is needed because all_of is true for an empty range. Digits are refused,
// which is stricter than the Prometheus format, so a metric name with a digit would fail here.
bool IsWord(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}
bool IsMetricName(std::string_view name) { return name.starts_with("tolva_") && IsWord(name); }

// The exposition read back as a collector reads it: every sample after its
// HELP and TYPE lines, names and labels of the format's alphabet, whole
// numbers as values.
std::map<std::string, double> ParsePrometheus(const std::string& text) {
  std::map<std::string, double> samples;
  std::string helped, typed, line;
  std::istringstream lines(text);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, name, rest;
    words >> first;
    if (first == "#") {
      // For "# HELP tolva_state The state", rest becomes HELP and name becomes tolva_state.
      words >> rest >> name;
      EXPECT_TRUE(IsMetricName(name)) << line;
      if (rest == "HELP") {
        helped = name;
        // The seven characters of "# HELP ", the name and a blank make 8 plus the name's length,
        // so a help text of at least two characters is asked for.
        EXPECT_GT(line.size(), 8 + name.size() + 1) << "no help text: " << line;
      } else {
        EXPECT_EQ(rest, "TYPE") << line;
        // A TYPE line must follow the HELP line of the same metric, which catches a header whose
        // two names differ.
        EXPECT_EQ(name, helped) << line;
        EXPECT_EQ(line, "# TYPE " + name + " gauge");
        typed = name;
      }
      continue;
    }
    const size_t space = line.rfind(' ');
    // The failure does not end the function, so the loop moves on here; the code below would
    // otherwise work with a position that was never found.
    if (space == std::string::npos) {
      ADD_FAILURE() << "not exposition format: " << line;
      continue;
    }
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    const size_t brace = key.find('{');
    name = key.substr(0, brace);
    // Fails when a call to Metric and its sample were given different names.
    EXPECT_EQ(name, typed) << line;
    if (brace != std::string::npos) {
      const std::string label = key.substr(brace);  // {kind="refused"}
      // In {kind="refused"} the position is 5, so the label's name is the 4 characters after the
      // brace. The value starts at 7 and is 16 - 5 - 4 = 7 characters long, the 4 being the
      // two-character marks on either side of it. The checks run left to right, so the substrings
      // are not taken when the mark is missing.
      const size_t equals = label.find("=\"");
      EXPECT_TRUE(equals != std::string::npos && label.ends_with("\"}") && IsWord(label.substr(1, equals - 1)) &&
                  IsWord(label.substr(equals + 2, label.size() - equals - 4)))
          << line;
    }
    EXPECT_FALSE(value.empty()) << line;
    // Whole numbers only: a decimal point, an exponent or a word such as "true" is refused,
    // although std::stod or the format itself might take it.
    EXPECT_TRUE(std::all_of(value.begin(), value.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; }))
        << line;
    // Checked before storing, because the assignment would silently overwrite an earlier sample
    // with the same name and label.
    EXPECT_EQ(samples.count(key), 0u) << line;
    samples[key] = std::stod(value);
  }
  // The format wants the last line ended as well, and getline would not notice a missing line end.
  EXPECT_EQ(text.back(), '\n');
  return samples;
}

// Comparing whole maps makes an extra metric fail as surely as a missing one. The two orders of
// unknown outcome make the state 2, and the kinds without orders must still appear with 0.
TEST(StatusReportTest, PrometheusGivesTheSameFigures) {
  StatusFacts facts = GoodRun();
  SetAside(facts, &RunResult::refused, "1_A_2026-01-05_08-00-00.txt");
  SetAside(facts, &RunResult::unknown_outcome, "2_A_2026-01-05_08-00-00.txt");
  SetAside(facts, &RunResult::unknown_outcome, "3_A_2026-01-05_08-00-00.txt");
  // Left for two hours against a limit of one, which gives the single left file expected below.
  facts.last->run.left = {{"4713_A.txt", kNow - 7200}};
  // Set to a number of its own, apart from the left files, so a mix-up of the two metrics would
  // show.
  facts.last->run.pending = 3;
  facts.last->watch = true;
  facts.run.held = true;
  facts.watch.held = true;
  const std::map<std::string, double> samples = ParsePrometheus(StatusPrometheus(facts));
  EXPECT_EQ(samples, (std::map<std::string, double>{
                         {"tolva_state", 2},
                         {"tolva_status_file_readable", 1},
                         {"tolva_run_in_progress", 1},
                         {"tolva_watch_running", 1},
                         {"tolva_last_run_end_timestamp_seconds", kNow - 300},
                         {"tolva_last_run_age_seconds", 300},
                         {"tolva_last_run_duration_seconds", 51},
                         {"tolva_last_run_failed", 0},
                         {"tolva_last_run_watch", 1},
                         {"tolva_last_run_orders", 2},
                         {"tolva_last_run_confirmations", 2},
                         {"tolva_last_run_promotions", 0},
                         {"tolva_last_run_delivery_notes", 0},
                         {"tolva_orders_waiting", 3},
                         {"tolva_set_aside_orders", 3},
                         {"tolva_set_aside_orders_by_kind{kind=\"refused\"}", 1},
                         {"tolva_set_aside_orders_by_kind{kind=\"unknown_outcome\"}", 2},
                         {"tolva_set_aside_orders_by_kind{kind=\"accepted_not_archived\"}", 0},
                         {"tolva_set_aside_orders_by_kind{kind=\"changed_after_sending\"}", 0},
                         {"tolva_unknown_outcome_orders", 2},
                         {"tolva_left_files", 1},
                     }));
  // The first line's performance data says the same.
  EXPECT_NE(StatusText(facts).find("| last_run_age=300s orders=2 set_aside=3 unknown_outcome=2 left=1\n"),
            std::string::npos);
}

// A missing status must leave out the figures of the last run and not give them as 0, while the
// state, the readable flag and the two locks are still told.
TEST(StatusReportTest, PrometheusWithoutAStatusSaysUnknownAndNoFigures) {
  StatusFacts facts = GoodRun();
  facts.last.reset();
  facts.unreadable = "no status file yet";
  EXPECT_EQ(ParsePrometheus(StatusPrometheus(facts)), (std::map<std::string, double>{{"tolva_state", 3},
                                                                                     {"tolva_status_file_readable", 0},
                                                                                     {"tolva_run_in_progress", 0},
                                                                                     {"tolva_watch_running", 0}}));
  // Once neither lock can be looked at, their metrics must go too, which leaves two samples.
  facts.run.cannot_tell = "Permission denied";
  facts.watch.cannot_tell = "Permission denied";
  EXPECT_EQ(ParsePrometheus(StatusPrometheus(facts)),
            (std::map<std::string, double>{{"tolva_state", 3}, {"tolva_status_file_readable", 0}}));
}

}  // namespace
}  // namespace tolva
