#pragma once

#include <functional>
#include <limits>
#include <string>

#include "platform/env.h"

namespace tolva {

// The loop's periods on the monotonic clock, in seconds; 0 turns one off.
struct WatchTimes {
  double poll_seconds = 30;         // a look at the upload directory without an event
  double whole_run_seconds = 900;   // a whole run, after the one at the start
  double retry_seconds = 60;        // the least wait after a failed run
};

enum class WatchStep {
  kStop,      // a stop was requested: end between runs
  kWholeRun,  // confirmations, promotions and delivery notes as the flags say
  kOrderRun,  // order files are waiting
  kLook,      // list the upload directory for order files
  kWait,      // wait for a change until WaitUntil()
};

// What the watch loop does next, decided from what happened and the clock
// alone. A whole run is due at the start.
class WatchSchedule {
 public:
  explicit WatchSchedule(double now) : whole_due_(now), poll_due_(now) {}

  WatchStep Next(double now, bool stop_requested) const;
  // When the next step falls due unless a change comes first.
  double WaitUntil() const;

  // The times as the settings of the last run say.
  void SetTimes(const WatchTimes& times) { times_ = times; }
  // The watch saw an entry of the upload directory appear or change.
  void Changed() { changed_ = true; }
  void Looked(double now, bool order_files);
  void RunEnded(double now, bool whole, bool failed);

 private:
  static constexpr double kNever = std::numeric_limits<double>::infinity();
  double After(double now, double period) const { return period > 0 ? now + period : kNever; }

  WatchTimes times_;
  double whole_due_;
  double poll_due_;
  double retry_until_ = 0;
  bool changed_ = false;
  bool order_files_ = false;
};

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
