#include "app/watch_loop.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/order_files.h"
#include "platform/errors.h"

namespace tolva {

WatchStep WatchSchedule::Next(double now, bool stop_requested) const {
  if (stop_requested) return WatchStep::kStop;
  if (now < retry_until_) return WatchStep::kWait;
  if (now >= whole_due_) return WatchStep::kWholeRun;
  if (now >= order_due_) return WatchStep::kOrderRun;
  if (changed_ || now >= poll_due_) return WatchStep::kLook;
  return WatchStep::kWait;
}

double WatchSchedule::WaitUntil() const {
  const double next = changed_ ? -kNever : std::min({whole_due_, poll_due_, order_due_});
  return std::max(retry_until_, next);
}

void WatchSchedule::Looked(double now, double due) {
  changed_ = false;
  order_due_ = due;
  poll_due_ = After(now, times_.poll_seconds);
}

// A whole run takes the order files too. Failures in a row wait longer each
// time, from a few seconds up to the retry setting: a server that is back
// soon is tried soon, one that stays down about once a retry period.
void WatchSchedule::RunEnded(double now, bool whole, bool failed) {
  changed_ = true;
  order_due_ = kNever;
  poll_due_ = After(now, times_.poll_seconds);
  if (whole) whole_due_ = After(now, times_.whole_run_seconds);
  if (!failed || times_.retry_seconds <= 0) {
    retry_wait_ = 0;
    retry_until_ = 0;
    return;
  }
  retry_wait_ = std::min(retry_wait_ > 0 ? 2 * retry_wait_ : kFirstRetrySeconds, times_.retry_seconds);
  retry_until_ = now + retry_wait_;
}

void OrderArrivals::Listed(double now, const std::vector<std::string>& names) {
  std::map<std::string, Seen> listed;
  for (const std::string& name : names) {
    auto known = seen_.find(name);
    listed[name] = known == seen_.end() ? Seen{now, 0} : known->second;
  }
  seen_ = std::move(listed);
}

void OrderArrivals::Touched(double now, const std::string& name) {
  auto known = seen_.find(name);
  if (known != seen_.end()) known->second = {now, 0};
}

void OrderArrivals::RunEnded(double started, double now, double settle_seconds, bool failed) {
  for (auto& [name, seen] : seen_) {
    if (Due(seen, settle_seconds) <= started) seen = {now, failed ? seen.left : seen.left + 1};
  }
}

double OrderArrivals::Due(const Seen& seen, double settle_seconds) const {
  double wait = settle_seconds;
  for (int left = 0; left < seen.left && wait < kMostLeftSeconds; ++left) wait = std::max(2 * wait, 1.0);
  return seen.at + std::max(settle_seconds, std::min(wait, kMostLeftSeconds)) + kDueMarginSeconds;
}

double OrderArrivals::NextDue(double settle_seconds) const {
  double due = WatchSchedule::kNever;
  for (const auto& [name, seen] : seen_) due = std::min(due, Due(seen, settle_seconds));
  return due;
}

namespace {

// Without a watch that tells of changes, the directory is looked at every
// few seconds, also with the poll turned off.
constexpr double kUnwatchedPollSeconds = 2;
// At most so many waits gather the events that follow one.
constexpr int kMostCoalesced = 20;

WatchTimes Effective(WatchTimes times, bool watching) {
  if (!watching && (times.poll_seconds <= 0 || times.poll_seconds > kUnwatchedPollSeconds)) {
    times.poll_seconds = kUnwatchedPollSeconds;
  }
  return times;
}

// The names a run would take up as order files of the letter; none in a
// directory that cannot be read now, which the next look reads again.
std::vector<std::string> OrderFileNames(Env* env, const std::string& dir, const std::string& letter) {
  std::vector<std::string> names;
  try {
    for (const DirEntry& entry : env->ListDirectory(dir)) {
      if (MatchesOrderPattern(entry.name, letter) && !IsPlainDirectory(entry)) names.push_back(entry.name);
    }
  } catch (const EInOutError&) {
    names.clear();
  }
  return names;
}

// The watch on the upload directory. Each look makes it anew when the path
// names another directory than the one watched: another path in the
// settings, or the directory removed and made again, renamed away, or
// mounted over. Where the directory cannot be watched, the loop polls.
class UploadWatch {
 public:
  explicit UploadWatch(Env* env) : env_(env) {}

  void Follow(const std::string& dir) {
    const std::optional<DirectoryIdentity> identity = env_->IdentifyDirectory(dir);
    if (watch_ && dir == dir_ && identity == identity_) return;
    watch_.reset();
    dir_ = dir;
    identity_ = identity;
    if (!identity) return;
    try {
      watch_ = env_->WatchDirectory(dir);
    } catch (const EInOutError&) {
      watch_.reset();
    }
  }

  bool Watching() const { return watch_ != nullptr; }

  // Waits up to seconds: the names of the entries that changed meanwhile
  // ("" for the directory itself); none after the time or a stop.
  std::vector<std::string> Wait(double seconds) {
    if (!watch_) {
      env_->Sleep(seconds);
      return {};
    }
    try {
      if (watch_->Wait(seconds) != WatchEvent::kChange) return {};
      std::vector<std::string> names = watch_->ChangedNames();
      for (int more = 0; more < kMostCoalesced && watch_->Wait(kWatchCoalesceSeconds) == WatchEvent::kChange; ++more) {
        for (std::string& name : watch_->ChangedNames()) names.push_back(std::move(name));
      }
      return names;
    } catch (const EInOutError&) {
      // The directory went away: what changed meanwhile is unknown.
      watch_.reset();
      return {""};
    }
  }

 private:
  Env* env_;
  std::string dir_;
  std::optional<DirectoryIdentity> identity_;
  std::unique_ptr<DirectoryWatch> watch_;
};

}  // namespace

int RunWatchLoop(Env* env, const std::string& orders_letter, const RunForWatch& run) {
  WatchSchedule schedule(env->MonotonicSeconds());
  UploadWatch watch(env);
  OrderArrivals arrivals;
  WatchTimes times;
  std::string upload_dir;
  int exit_code = 0;
  const bool orders = !orders_letter.empty();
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
        times = made.times;
        upload_dir = made.upload_dir;
        const double ended = env->MonotonicSeconds();
        arrivals.RunEnded(now, ended, times.settle_seconds, made.failed);
        schedule.SetTimes(Effective(times, !orders || watch.Watching()));
        schedule.RunEnded(ended, step == WatchStep::kWholeRun, made.failed);
        break;
      }
      case WatchStep::kLook:
        if (orders) {
          watch.Follow(upload_dir);
          arrivals.Listed(now, OrderFileNames(env, upload_dir, orders_letter));
        }
        schedule.SetTimes(Effective(times, !orders || watch.Watching()));
        schedule.Looked(now, arrivals.NextDue(times.settle_seconds));
        break;
      case WatchStep::kWait: {
        const std::vector<std::string> names = watch.Wait(schedule.WaitUntil() - now);
        const double seen = env->MonotonicSeconds();
        // Only a change that may concern an order asks for a look.
        for (const std::string& name : names) {
          if (!name.empty() && !MatchesOrderPattern(name, orders_letter)) continue;
          arrivals.Touched(seen, name);
          schedule.Changed();
        }
        break;
      }
    }
  }
}

}  // namespace tolva
