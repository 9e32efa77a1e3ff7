/*
 * Turns the facts about the last run into a monitor state, a text whose first line a monitor
 * parses, and a set of Prometheus gauges. Findings lists the problems with the gravest first;
 * StateOf takes its state from the front of that list and FirstLine joins the same list into
 * words, so the two agree. The helpers that compute ages and figures dereference facts.last, so
 * the callers test it for a value before they reach them. Time comes from facts.now and not from a
 * clock read here, so the figures within one report fit together.
 */
#include "app/status_report.h"

#include <algorithm>
#include <vector>

#include "platform/text_encoding.h"

namespace tolva {

namespace {

// Indexed by the numeric value of MonitorState, so the order here must follow the enum's numbers 0
// to 3.
constexpr const char* kStateWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

struct Finding {
  MonitorState state;
  std::string text;
};

// The set-aside kinds as people read them, each with how it is resolved,
// given the two commands for the order.
struct SetAsideKind {
  // Printed as it stands for a person; StatusPrometheus turns its blanks into underscores to make
  // a label value, so "unknown outcome" becomes unknown_outcome. Rewording one also renames a
  // metric series.
  const char* word;
  // Points at the list in RunResult that holds the names of this kind, which lets one loop over
  // kKinds read the matching list of whatever run it is given.
  const std::vector<std::string> RunResult::*names;
  std::string (*resolve)(const std::string& sent, const std::string& resend);
};
// The order here is the order of the set-aside lines in the text and of the samples by kind. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer in
// resolve.
constexpr SetAsideKind kKinds[] = {
    {"refused", &RunResult::refused,
     [](const std::string&, const std::string& resend) { return resend + " (once the cause is put right)"; }},
    {"unknown outcome", &RunResult::unknown_outcome,
     [](const std::string& sent, const std::string& resend) {
       return sent + " if the server holds it, else " + resend;
     }},
    {"accepted not archived", &RunResult::accepted_not_archived,
     [](const std::string& sent, const std::string&) { return sent; }},
    {"changed after sending", &RunResult::changed_after_sending,
     [](const std::string& sent, const std::string& resend) {
       return sent + " if the change needs no order of its own, else " + resend;
     }},
};

std::string Count(size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A text from the status file on one line of its own: a file name may hold
// any byte, and a line end or a "|" would break a monitor's reading of the
// first line.
std::string OneLine(std::string_view text) {
  std::string line;
  // The cast matters where char is signed: a byte of 0x80 or more, as in UTF-8 letters, would be
  // negative, compare below 0x20 and turn into "?". With the cast such bytes pass through
  // unchanged.
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '|' ? '?' : c;
  return line;
}

// A file name as one word of a command line.
std::string CommandWord(const std::string& name) {
  // The ranges are spelled out instead of calling isalnum, so the answer does not depend on the
  // locale. A name with any byte outside them, such as a blank, is quoted below.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  if (plain) return name;
#ifdef _WIN32
  return "\"" + OneLine(name) + "\"";
#else
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes in a POSIX shell, so an apostrophe closes the
  // quotes, adds an escaped one and opens them again: 4 A's order.txt becomes '4 A'\''s
  // order.txt'.
  for (char c : OneLine(name)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

std::string ResolveCommand(const SetAsideKind& kind, const std::string& name) {
  return kind.resolve("TolvaClient --sent " + CommandWord(name), "TolvaClient --resend " + CommandWord(name));
}

// Needs facts.last to hold a value. An end later than now, as after the clock was set back, counts
// as age 0, which also keeps the cast to size_t in Duration from wrapping a negative number.
int64_t AgeSeconds(const StatusFacts& facts) { return std::max<int64_t>(0, facts.now - facts.last->end_unix); }

// Expects zero or more seconds. Each unit is kept until two of the next are full, and the division
// drops the remainder: 119 gives "119 seconds", 120 gives "2 minutes", 7199 gives "119 minutes"
// and 7200 gives "2 hours".
std::string Duration(int64_t seconds) {
  if (seconds < 120) return Count(static_cast<size_t>(seconds), "second", "seconds");
  if (seconds < 120 * 60) return Count(static_cast<size_t>(seconds / 60), "minute", "minutes");
  if (seconds < 48 * 3600) return Count(static_cast<size_t>(seconds / 3600), "hour", "hours");
  return Count(static_cast<size_t>(seconds / 86400), "day", "days");
}

// Whole minutes, rounded down, and 0 for a file whose time lies in the future: 59 minutes and 59
// seconds count as 59.
int64_t LeftMinutes(const StatusFacts& facts, const LeftFile& file) {
  return std::max<int64_t>(0, facts.now - file.since) / 60;
}

std::vector<LeftFile> LeftTooLong(const StatusFacts& facts) {
  std::vector<LeftFile> files;
  // A limit of zero or less switches the alarm off; without this line a limit of 0 would match
  // every file, since the test below includes equality.
  if (facts.file_left_alarm_minutes <= 0) return files;
  for (const LeftFile& file : facts.last->run.left) {
    if (LeftMinutes(facts, file) >= facts.file_left_alarm_minutes) files.push_back(file);
  }
  return files;
}

bool TooOld(const StatusFacts& facts) {
  // The limit itself is still allowed: with 30 minutes, 1800 seconds is not too old and 1801 is.
  // This differs from LeftTooLong, where reaching the limit is enough.
  return facts.max_age_minutes > 0 && AgeSeconds(facts) > facts.max_age_minutes * 60;
}

// What needs a person, the gravest first: every CRITICAL before every WARNING.
std::vector<Finding> Findings(const StatusFacts& facts) {
  const RunResult& run = facts.last->run;
  std::vector<Finding> findings;
  if (run.failed) {
    findings.push_back({MonitorState::kCritical, run.failed_item.empty()
                                                     ? "last run failed"
                                                     : "last run failed at " + OneLine(run.failed_item)});
  }
  if (!run.unknown_outcome.empty())
    findings.push_back(
        {MonitorState::kCritical, Count(run.unknown_outcome.size(), "order", "orders") + " of unknown outcome"});
  if (!run.accepted_not_archived.empty())
    findings.push_back(
        {MonitorState::kCritical,
         Count(run.accepted_not_archived.size(), "accepted order", "accepted orders") + " not archived"});
  // TooOld is true for a positive maximum age only, so the cast of max_age_minutes to size_t below
  // cannot meet a negative value.
  if (TooOld(facts))
    findings.push_back(
        {MonitorState::kCritical, "last run " + Duration(AgeSeconds(facts)) + " ago, more than " +
                                      Count(static_cast<size_t>(facts.max_age_minutes), "minute", "minutes")});
  if (!run.refused.empty())
    findings.push_back(
        {MonitorState::kWarning, Count(run.refused.size(), "refused order", "refused orders") + " set aside"});
  if (!run.changed_after_sending.empty())
    findings.push_back({MonitorState::kWarning,
                        Count(run.changed_after_sending.size(), "order", "orders") + " changed after sending"});
  if (const size_t left = LeftTooLong(facts).size())
    findings.push_back(
        {MonitorState::kWarning, Count(left, "file", "files") + " left longer than " +
                                     Count(static_cast<size_t>(facts.file_left_alarm_minutes), "minute", "minutes")});
  return findings;
}

// The left figure goes through LeftTooLong, so it counts the files past the limit and not the
// whole list; with the alarm off it is 0.
std::string PerformanceData(const StatusFacts& facts) {
  const RunResult& run = facts.last->run;
  return "last_run_age=" + std::to_string(AgeSeconds(facts)) + "s orders=" + std::to_string(run.uploaded) +
         " set_aside=" + std::to_string(run.parked.size()) +
         " unknown_outcome=" + std::to_string(run.unknown_outcome.size()) +
         " left=" + std::to_string(LeftTooLong(facts).size());
}

std::string FirstLine(const StatusFacts& facts) {
  const MonitorState state = StateOf(facts);
  std::string line = std::string("TOLVA ") + kStateWords[static_cast<int>(state)] + " - ";
  // Without a status there are no figures, so the line ends after the reason, with no "|" and no
  // performance data.
  if (!facts.last) return line + OneLine(facts.unreadable) + "\n";
  std::string what;
  for (const Finding& finding : Findings(facts)) what += (what.empty() ? "" : "; ") + finding.text;
  // No findings means the state is OK, and the line then says when the last run ended and what it
  // sent.
  if (what.empty()) {
    what = "last run " + Duration(AgeSeconds(facts)) + " ago, " +
           Count(static_cast<size_t>(facts.last->run.uploaded), "order", "orders") + " sent";
  }
  // This "|" must be the only one on the line, because it separates the words from the performance
  // data. That is why text from the status file passes through OneLine first.
  return line + what + " | " + PerformanceData(facts) + "\n";
}

std::string LastRunText(const StatusFacts& facts) {
  const StatusRead& last = *facts.last;
  const RunResult& run = last.run;
  // An end before the start, possible when the clock is set back during a run, is shown as a
  // duration of 0 seconds.
  std::string text = "Last run: " + OneLine(last.start) + ", took " +
                     Duration(std::max<int64_t>(0, last.end_unix - last.start_unix)) + ", ended " +
                     Duration(AgeSeconds(facts)) + " ago" + (last.watch ? ", made by a watching client" : "") + "\n";
  text += "  " + Count(static_cast<size_t>(run.uploaded), "order", "orders") + " sent, " +
          Count(static_cast<size_t>(run.confirmations), "confirmation", "confirmations") + ", " +
          Count(static_cast<size_t>(run.promotions), "promotion", "promotions") + ", " +
          Count(static_cast<size_t>(run.delivery_notes), "delivery note", "delivery notes") + " saved; " +
          Count(static_cast<size_t>(run.pending), "order file", "order files") + " still waiting\n";
  if (run.failed) {
    text += "  Failed at " + OneLine(run.failed_item.empty() ? "(no item)" : run.failed_item) + ": " +
            OneLine(run.first_error) + "\n";
  } else {
    text += "  No failure\n";
  }
  text += "  Exit code " + std::to_string(last.exit_status) + "\n";
  return text;
}

// The count comes from parked but the lines come from the lists by kind, so the two match only
// while a parked name also stands in exactly one of those lists.
std::string SetAsideText(const RunResult& run) {
  if (run.parked.empty()) return "Set aside: none\n";
  std::string text = "Set aside: " + Count(run.parked.size(), "order", "orders") + "\n";
  for (const SetAsideKind& kind : kKinds) {
    // Member access binds tighter than the pointer-to-member operator, so this reads as
    // run.*(kind.names).
    for (const std::string& name : run.*kind.names) {
      text += "  " + OneLine(name) + ": " + kind.word + "; resolve: " + ResolveCommand(kind, name) + "\n";
    }
  }
  return text;
}

std::string LeftText(const StatusFacts& facts) {
  const std::string limit = Count(static_cast<size_t>(facts.file_left_alarm_minutes), "minute", "minutes");
  const std::vector<LeftFile> files = LeftTooLong(facts);
  // With the alarm off the section is left out altogether, while "none" is said only when files
  // were really measured against a limit.
  if (files.empty()) return facts.file_left_alarm_minutes > 0 ? "Left longer than " + limit + ": none\n" : "";
  std::string text = "Left longer than " + limit + ": " + Count(files.size(), "file", "files") + "\n";
  for (const LeftFile& file : files) {
    text += "  " + OneLine(file.name) + ": left for " +
            Count(static_cast<size_t>(LeftMinutes(facts, file)), "minute", "minutes") + "\n";
  }
  return text;
}

std::string LockText(const char* what, const LockLook& lock) {
  const std::string line = std::string(what) + ": ";
  // Must come before the test of held, which is false by default: a look that failed would
  // otherwise be reported as a plain "no".
  if (!lock.cannot_tell.empty()) return line + "cannot tell: " + OneLine(lock.cannot_tell) + "\n";
  if (lock.held) return line + "yes (lock file " + OneLine(PathText(lock.lock_path)) + " held)\n";
  return line + "no\n";
}

// The samples must be complete lines that carry the tolva_ prefix and the same name as given here,
// as Sample builds them. Prometheus ties HELP and TYPE to samples by that name.
void Metric(std::string& text, const std::string& name, const std::string& help, const std::string& samples) {
  text += "# HELP tolva_" + name + " " + help + "\n# TYPE tolva_" + name + " gauge\n" + samples;
}

std::string Sample(const std::string& name, int64_t value) {
  return "tolva_" + name + " " + std::to_string(value) + "\n";
}

}  // namespace

// The check comes first because Findings dereferences facts.last.
MonitorState StateOf(const StatusFacts& facts) {
  if (!facts.last) return MonitorState::kUnknown;
  const std::vector<Finding> findings = Findings(facts);
  return findings.empty() ? MonitorState::kOk : findings.front().state;
}

std::string StatusText(const StatusFacts& facts) {
  std::string text = FirstLine(facts);
  if (facts.last) text += LastRunText(facts) + SetAsideText(facts.last->run) + LeftText(facts);
  // The locks are looked at apart from the status file, so these two lines appear even when there
  // is no last run to tell of.
  return text + LockText("Run in progress", facts.run) + LockText("Watching client running", facts.watch);
}

std::string StatusPrometheus(const StatusFacts& facts) {
  std::string text;
  Metric(text, "state", "The state as --status says it: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.",
         Sample("state", static_cast<int>(StateOf(facts))));
  Metric(text, "status_file_readable", "Whether the status file of the last run could be read.",
         Sample("status_file_readable", facts.last ? 1 : 0));
  // When the look at a lock failed, the metric is left out. A 0 would claim that no run is in
  // progress, which is not known.
  if (facts.run.cannot_tell.empty()) {
    Metric(text, "run_in_progress", "Whether a run holds the run lock.", Sample("run_in_progress", facts.run.held));
  }
  if (facts.watch.cannot_tell.empty()) {
    Metric(text, "watch_running", "Whether a watching client holds the watch lock.",
           Sample("watch_running", facts.watch.held));
  }
  // Figures of the last run are absent, not zero, without a status, so a missing status cannot
  // pass for a run that sent nothing.
  if (!facts.last) return text;
  const StatusRead& last = *facts.last;
  const RunResult& run = last.run;
  Metric(text, "last_run_end_timestamp_seconds", "When the last run ended, in seconds since 1970.",
         Sample("last_run_end_timestamp_seconds", last.end_unix));
  Metric(text, "last_run_age_seconds", "Seconds since the last run ended.",
         Sample("last_run_age_seconds", AgeSeconds(facts)));
  Metric(text, "last_run_duration_seconds", "How long the last run took.",
         Sample("last_run_duration_seconds", std::max<int64_t>(0, last.end_unix - last.start_unix)));
  Metric(text, "last_run_failed", "Whether the last run failed.", Sample("last_run_failed", run.failed));
  Metric(text, "last_run_watch", "Whether a watching client made the last run.", Sample("last_run_watch", last.watch));
  Metric(text, "last_run_orders", "Orders the server accepted in the last run.",
         Sample("last_run_orders", run.uploaded));
  Metric(text, "last_run_confirmations", "Order confirmations saved by the last run.",
         Sample("last_run_confirmations", run.confirmations));
  Metric(text, "last_run_promotions", "Promotions saved by the last run.",
         Sample("last_run_promotions", run.promotions));
  Metric(text, "last_run_delivery_notes", "Delivery notes saved by the last run.",
         Sample("last_run_delivery_notes", run.delivery_notes));
  Metric(text, "orders_waiting", "Order files the last run left in the upload directory.",
         Sample("orders_waiting", run.pending));
  Metric(text, "set_aside_orders", "Orders set aside in the upload directory.",
         Sample("set_aside_orders", static_cast<int64_t>(run.parked.size())));
  // The kinds share one metric, so their samples are gathered first and written under a single
  // HELP and TYPE pair. A kind with no orders still gives a sample of 0, which keeps its series
  // from vanishing.
  std::string by_kind;
  for (const SetAsideKind& kind : kKinds) {
    std::string label = kind.word;
    std::replace(label.begin(), label.end(), ' ', '_');
    by_kind +=
        "tolva_set_aside_orders_by_kind{kind=\"" + label + "\"} " + std::to_string((run.*kind.names).size()) + "\n";
  }
  Metric(text, "set_aside_orders_by_kind", "Orders set aside in the upload directory, by kind.", by_kind);
  Metric(text, "unknown_outcome_orders", "Orders set aside that the server may have received.",
         Sample("unknown_outcome_orders", static_cast<int64_t>(run.unknown_outcome.size())));
  Metric(text, "left_files", "Order files left longer than FileLeftAlarmMinutes.",
         Sample("left_files", static_cast<int64_t>(LeftTooLong(facts).size())));
  return text;
}

}  // namespace tolva
