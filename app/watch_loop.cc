#include "app/watch_loop.h"

#include <algorithm>
#include <memory>

#include "app/order_files.h"
#include "platform/errors.h"

namespace tolva {

WatchStep WatchSchedule::Next(double now, bool stop_requested) const {
  if (stop_requested) return WatchStep::kStop;
  if (now < retry_until_) return WatchStep::kWait;
  if (now >= whole_due_) return WatchStep::kWholeRun;
  if (order_files_) return WatchStep::kOrderRun;
  if (changed_ || now >= poll_due_) return WatchStep::kLook;
  return WatchStep::kWait;
}

double WatchSchedule::WaitUntil() const {
  return std::max(retry_until_, std::min(whole_due_, poll_due_));
}

void WatchSchedule::Looked(double now, bool order_files) {
  changed_ = false;
  order_files_ = order_files;
  poll_due_ = After(now, times_.poll_seconds);
}

// A whole run takes the order files too. The changes of a run's own moves
// come as events; the poll starts again from the run's end.
void WatchSchedule::RunEnded(double now, bool whole, bool failed) {
  changed_ = false;
  order_files_ = false;
  poll_due_ = After(now, times_.poll_seconds);
  if (whole) whole_due_ = After(now, times_.whole_run_seconds);
  retry_until_ = failed ? now + times_.retry_seconds : 0;
}

namespace {

// The watch on the upload directory, made again after a run whose settings
// name another one, or after the watch ended. Where the directory cannot be
// watched, the poll alone finds the order files, and the next run tries
// again.
class UploadWatch {
 public:
  explicit UploadWatch(Env* env) : env_(env) {}

  // True when a new watch began: what changed before it is unknown.
  bool Follow(const std::string& dir) {
    if (watch_ && dir == dir_) return false;
    watch_.reset();
    dir_ = dir;
    try {
      watch_ = env_->WatchDirectory(dir);
      return true;
    } catch (const EInOutError&) {
      watch_.reset();
      return false;
    }
  }

  const std::string& Dir() const { return dir_; }

  // True when an entry appeared or changed, false after the time or a stop.
  bool Wait(double seconds) {
    if (!watch_) {
      env_->Sleep(seconds);
      return false;
    }
    try {
      return watch_->Wait(seconds) == WatchEvent::kChange;
    } catch (const EInOutError&) {
      // What changed meanwhile is unknown: the look finds out.
      watch_.reset();
      return true;
    }
  }

 private:
  Env* env_;
  std::string dir_;
  std::unique_ptr<DirectoryWatch> watch_;
};

}  // namespace

int RunWatchLoop(Env* env, const std::string& orders_letter, const RunForWatch& run) {
  WatchSchedule schedule(env->MonotonicSeconds());
  UploadWatch watch(env);
  int exit_code = 0;
  for (;;) {
    const double now = env->MonotonicSeconds();
    const WatchStep step = schedule.Next(now, env->StopRequested());
    switch (step) {
      case WatchStep::kStop:
        return exit_code;
      case WatchStep::kWholeRun:
      case WatchStep::kOrderRun: {
        const WatchedRun made = run(step);
        if (!made.settings_read) return made.exit_code;
        exit_code = made.exit_code;
        schedule.SetTimes(made.times);
        schedule.RunEnded(env->MonotonicSeconds(), step == WatchStep::kWholeRun, made.failed);
        if (!orders_letter.empty() && watch.Follow(made.upload_dir)) schedule.Changed();
        break;
      }
      case WatchStep::kLook:
        schedule.Looked(now, !orders_letter.empty() && HasOrderFiles(env, watch.Dir(), orders_letter));
        break;
      case WatchStep::kWait:
        if (watch.Wait(schedule.WaitUntil() - now)) schedule.Changed();
        break;
    }
  }
}

}  // namespace tolva
