#pragma once

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tolva {

// The loop's periods on the monotonic clock, in seconds; 0 turns one off.
struct WatchTimes {
  double poll_seconds = 30;         // a look at the upload directory without an event
  double whole_run_seconds = 900;   // a whole run, after the one at the start
  double retry_seconds = 60;        // the most the wait after failed runs grows to
  double settle_seconds = 2;        // an order file's own wait from the first look that saw it
};

enum class WatchStep {
  kStop,      // a stop was requested: end between runs
  kWholeRun,  // confirmations, promotions and delivery notes as the run's options say
  kOrderRun,  // an order file's own wait is over
  kLook,      // list the upload directory for order files
  kWait,      // wait for a change until WaitUntil()
};

// What the watch loop does next, decided from what happened and the clock
// alone. A whole run is due at the start.
class WatchSchedule {
 public:
  static constexpr double kNever = std::numeric_limits<double>::infinity();
  // The first wait after a failed run; each further failure doubles it, up
  // to WatchTimes::retry_seconds.
  static constexpr double kFirstRetrySeconds = 2;

  explicit WatchSchedule(double now) : whole_due_(now), poll_due_(now) {}

  WatchStep Next(double now, bool stop_requested) const;
  // When the next step falls due unless a change comes first.
  double WaitUntil() const;

  // The times as the settings of the last run say.
  void SetTimes(const WatchTimes& times) { times_ = times; }
  // A change that asks for a look: an event that named an order file or the
  // directory itself.
  void Changed() { changed_ = true; }
  // A look; due is when the first order file it knows falls due (kNever for none).
  void Looked(double now, double due);
  // After every run a look follows (after the retry wait of a failed one).
  void RunEnded(double now, bool whole, bool failed);

 private:
  double After(double now, double period) const { return period > 0 ? now + period : kNever; }

  WatchTimes times_;
  double whole_due_;
  double poll_due_;
  double order_due_ = kNever;
  double retry_until_ = 0;
  double retry_wait_ = 0;  // the wait after the last failed run; 0 after a success
  bool changed_ = false;
};

// The order files the loop knows of, each with the time of the first look
// that saw it unchanged, so that each falls due after its own settle wait,
// however many come at once or one behind the other.
class OrderArrivals {
 public:
  // A look's order files: new ones are first seen now, gone ones forgotten.
  void Listed(double now, const std::vector<std::string>& names);
  // A change event named the file: its wait starts again.
  void Touched(double now, const std::string& name);
  // A run that began at started is over: a file it could have taken and
  // that is still there (not yet settled by the file system's stamps, held
  // open by a writer) waits again from now, twice as long each time up to
  // kMostLeftSeconds, until a change event names it. After a failed run it
  // waits its settle time again (the retry wait grows instead).
  void RunEnded(double started, double now, double settle_seconds, bool failed);
  // When the first file falls due; WatchSchedule::kNever for none.
  double NextDue(double settle_seconds) const;

  // A file falls due a moment after its wait: the run compares stamps of the
  // file system, whose clock ticks coarsely.
  static constexpr double kDueMarginSeconds = 0.05;
  static constexpr double kMostLeftSeconds = 60;

 private:
  struct Seen {
    double at = 0;  // the first look, or the end of the last run that left it
    int left = 0;   // the runs in a row that left it
  };
  double Due(const Seen& seen, double settle_seconds) const;

  std::map<std::string, Seen> seen_;
};

// Events that come this close behind each other are one change.
inline constexpr double kWatchCoalesceSeconds = 0.005;

// One run made by the loop, as main makes a run: settings, log, summary,
// status file; nothing of it stays open afterwards.
struct WatchedRun {
  bool settings_read = false;  // false: a settings error, which ends the loop
  bool failed = false;         // the summary reports a failure, or one escaped the run
  int exit_code = 0;           // the exit code a single run would have ended with
  std::string upload_dir;      // from the run's settings
  WatchTimes times;            // from the run's settings
};
using RunForWatch = std::function<WatchedRun(WatchStep whole_or_orders)>;

// Runs as the schedule says until a stop or a settings error, watching the
// upload directory between runs when orders_letter is set (empty: no order
// runs, only whole ones). Returns the exit code of the last run, 0 when none
// was made.
int RunWatchLoop(Env* env, const std::string& orders_letter, const RunForWatch& run);

}  // namespace tolva
