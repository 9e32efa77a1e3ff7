#include "app/watch_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/order_files.h"
#include "platform/errors.h"

namespace tolva {
namespace {

// What happened to the schedule before the decision, in order.
struct Happening {
  enum Kind { kRan, kChanged, kLooked } kind;
  double at = 0;
  bool whole = false;
  bool failed = false;
  double due = WatchSchedule::kNever;  // of a look
};
Happening Ran(double at, bool whole, bool failed = false) { return {Happening::kRan, at, whole, failed}; }
Happening Change() { return {Happening::kChanged}; }
Happening Look(double at, double due) { return {Happening::kLooked, at, false, false, due}; }

constexpr double kNoWait = -1;
constexpr double kForever = INFINITY;
constexpr double kNothing = WatchSchedule::kNever;

struct ScheduleCase {
  const char* name;
  std::vector<Happening> history;
  double now;
  WatchStep step;
  double wait_until = kNoWait;  // for kWait
  bool stop = false;
  WatchTimes times{};
};

const ScheduleCase kScheduleCases[] = {
    {"a whole run at the start", {}, 0, WatchStep::kWholeRun},
    {"a stop before anything ends at once", {}, 0, WatchStep::kStop, kNoWait, true},
    {"a look follows every run", {Ran(10, true)}, 10, WatchStep::kLook},
    {"nothing due waits for the poll", {Ran(10, true), Look(10, kNothing)}, 11, WatchStep::kWait, 40},
    {"a change asks for a look", {Ran(10, true), Look(10, kNothing), Change()}, 11, WatchStep::kLook},
    {"an order file waits for its own time", {Ran(10, true), Look(11, 13)}, 12, WatchStep::kWait, 13},
    {"an order file whose time came makes an order run", {Ran(10, true), Look(11, 13)}, 13, WatchStep::kOrderRun},
    {"the poll looks without a change", {Ran(10, true), Look(10, kNothing)}, 40, WatchStep::kLook},
    {"a whole run falls due after its period from the last one's end", {Ran(10, true), Look(10, kNothing)}, 910,
     WatchStep::kWholeRun},
    {"the whole run due goes before waiting orders", {Ran(10, true), Look(909, 909)}, 910, WatchStep::kWholeRun},
    {"an order run leaves the whole run's time", {Ran(10, true), Ran(890, false), Look(890, kNothing)}, 900,
     WatchStep::kWait, 910},
    {"a failed run waits a short while first", {Ran(10, false, true)}, 11, WatchStep::kWait, 12},
    {"even a change waits it", {Ran(10, false, true), Change()}, 11, WatchStep::kWait, 12},
    {"after it a look follows, whatever the poll", {Ran(10, true, true)}, 12, WatchStep::kLook, kNoWait, false,
     {0, 900, 60}},
    {"failures in a row wait twice as long each time, up to the retry setting",
     {Ran(10, false, true), Ran(13, false, true), Ran(18, false, true), Ran(27, false, true), Ran(44, false, true),
      Ran(77, false, true)},
     100, WatchStep::kWait, 137},
    {"after a failed run the whole run due waits too", {Ran(10, true), Ran(905, false, true)}, 906,
     WatchStep::kWait, 907},
    {"a stop ends the retry wait", {Ran(10, false, true)}, 11, WatchStep::kStop, kNoWait, true},
    {"a run that succeeds ends the retry wait and its growth",
     {Ran(10, false, true), Ran(13, false, true), Ran(18, true), Ran(20, false, true)}, 21, WatchStep::kWait, 22},
    {"a stop goes before a whole run due", {Ran(10, true)}, 2000, WatchStep::kStop, kNoWait, true},
    {"poll 0: only changes are looked at", {Ran(10, true), Look(10, kNothing)}, 5000, WatchStep::kWait, kForever,
     false, {0, 0, 60}},
    {"full run 0: only the run at the start", {Ran(10, true), Change()}, 1e6, WatchStep::kLook, kNoWait, false,
     {30, 0, 60}},
    {"retry 0: a failed run waits for nothing", {Ran(10, true, true)}, 10, WatchStep::kLook, kNoWait, false,
     {30, 900, 0}},
    {"a retry setting below the first wait is the wait", {Ran(10, false, true)}, 10.5, WatchStep::kWait, 11, false,
     {30, 900, 1}},
};

TEST(WatchScheduleTest, DecidesFromWhatHappenedAndTheClock) {
  for (const ScheduleCase& c : kScheduleCases) {
    SCOPED_TRACE(c.name);
    WatchSchedule schedule(0);
    schedule.SetTimes(c.times);
    for (const Happening& h : c.history) {
      if (h.kind == Happening::kRan) schedule.RunEnded(h.at, h.whole, h.failed);
      if (h.kind == Happening::kChanged) schedule.Changed();
      if (h.kind == Happening::kLooked) schedule.Looked(h.at, h.due);
    }
    EXPECT_EQ(schedule.Next(c.now, c.stop), c.step);
    if (c.step == WatchStep::kWait) {
      EXPECT_EQ(schedule.WaitUntil(), c.wait_until);
    }
  }
}

// Each file falls due after its own wait from the first look that saw it;
// a change starts it again, and so does a run that left the file.
TEST(OrderArrivalsTest, EachFileFallsDueAfterItsOwnWait) {
  constexpr double kMargin = OrderArrivals::kDueMarginSeconds;
  OrderArrivals arrivals;
  EXPECT_EQ(arrivals.NextDue(2), WatchSchedule::kNever);
  arrivals.Listed(0, {"a_A.txt", "b_A.txt"});
  arrivals.Listed(1, {"a_A.txt", "b_A.txt", "c_A.txt"});
  EXPECT_EQ(arrivals.NextDue(2), 2 + kMargin);
  arrivals.Touched(1.5, "a_A.txt");
  arrivals.Touched(1.5, "unknown_A.txt");
  EXPECT_EQ(arrivals.NextDue(2), 2 + kMargin);  // b
  arrivals.Listed(2.5, {"a_A.txt", "c_A.txt"});  // b was taken
  EXPECT_EQ(arrivals.NextDue(2), 3 + kMargin);   // c
  // A run from 3.2 to 3.5 could have taken c, but left it; a is not due yet.
  arrivals.RunEnded(3.2, 3.5, 2, false);
  EXPECT_EQ(arrivals.NextDue(2), 3.5 + kMargin);  // a, touched at 1.5
  arrivals.Listed(4, {"c_A.txt"});
  // c, left once at 3.5, waits twice as long; left again, four times.
  EXPECT_EQ(arrivals.NextDue(2), 3.5 + 4 + kMargin);
  arrivals.RunEnded(7.6, 8, 2, false);
  EXPECT_EQ(arrivals.NextDue(2), 8 + 8 + kMargin);
  // A failed run leaves the wait as it was, from its end.
  arrivals.RunEnded(16.1, 17, 2, true);
  EXPECT_EQ(arrivals.NextDue(2), 17 + 8 + kMargin);
  // A change starts it afresh.
  arrivals.Touched(20, "c_A.txt");
  EXPECT_EQ(arrivals.NextDue(2), 22 + kMargin);
  // Left for ever, it is looked at once a minute.
  double ended = 0;
  for (int run = 0; run < 10; ++run) {
    ended = arrivals.NextDue(2);
    arrivals.RunEnded(ended, ended, 2, false);
  }
  EXPECT_EQ(arrivals.NextDue(2), ended + OrderArrivals::kMostLeftSeconds + kMargin);
  arrivals.Listed(ended, {});
  EXPECT_EQ(arrivals.NextDue(2), WatchSchedule::kNever);
}

// The world of a loop: a clock that moves only by waits and runs, order files
// that come at set times with a change event naming them, and a stop at a
// set time. The upload directory may be made anew (removed and made again,
// or mounted over) at a set time: the watch on the old one then tells of it
// once, as the mount table's change does, or not at all.
class WatchWorld : public EnvWrapper {
 public:
  WatchWorld() : EnvWrapper(Env::Default()) {}

  double MonotonicSeconds() override { return clock; }
  bool StopRequested() override { return clock >= stop_at; }
  void Sleep(double seconds) override {
    clock = std::min(clock + seconds, stop_at);
    Deliver(clock);
  }
  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    ++looks;
    std::vector<DirEntry> entries;
    if (dir != kUploadDir) return entries;
    for (const auto& [name, arrived] : files) entries.push_back({.name = name});
    return entries;
  }
  std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& dir) override {
    if (dir != kUploadDir) return std::nullopt;
    return DirectoryIdentity{1, static_cast<uint64_t>(Generation())};
  }
  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    if (!watchable || (clock >= watch_ends_at && clock < watch_broken_until)) {
      throw EInOutError("Cannot watch directory \"" + dir + "\".");
    }
    watched.push_back(dir);
    return std::make_unique<Watch>(this, Generation());
  }

  // Puts the files due by the time into the directory.
  void Deliver(double until) {
    for (auto it = arrivals.begin(); it != arrivals.end() && it->first <= until;) {
      files[it->second] = it->first;
      news.push_back(it->second);
      it = arrivals.erase(it);
    }
  }
  int Generation() const { return clock >= made_anew_at ? 2 : 1; }

  static constexpr char kUploadDir[] = "/upload/";
  double clock = 0;
  double stop_at = INFINITY;
  bool watchable = true;
  // The watch ends at the first time, and cannot be made again before the second.
  double watch_ends_at = INFINITY, watch_broken_until = INFINITY;
  bool ended = false;
  double made_anew_at = INFINITY;
  bool made_anew_told = true;  // the old watch tells of it (a mount), or stays silent
  std::multimap<double, std::string> arrivals;  // when an entry is renamed into the directory
  std::map<std::string, double> files;          // the entries there, with their arrival
  std::vector<std::string> news;                // arrivals not yet told by a watch
  std::vector<std::string> watched;
  int looks = 0;

 private:
  class Watch : public DirectoryWatch {
   public:
    Watch(WatchWorld* world, int generation) : world_(world), generation_(generation) {}
    WatchEvent Wait(double seconds) override {
      WatchWorld& w = *world_;
      if (w.clock >= w.watch_ends_at && !w.ended) {
        w.ended = true;
        throw EInOutError("Cannot watch directory \"/upload/\". No such file or directory");
      }
      const bool old = generation_ != 2 && w.made_anew_at < INFINITY;
      if (old && w.clock >= w.made_anew_at) {
        if (!std::exchange(told_, true) && w.made_anew_told) {
          names_.push_back("");
          return WatchEvent::kChange;
        }
        // A covered directory hears of nothing more.
        w.clock = std::min(w.clock + seconds, w.stop_at);
        w.Deliver(w.clock);
        w.news.clear();
        return w.StopRequested() ? WatchEvent::kStop : WatchEvent::kTimeout;
      }
      const double until = std::min({w.clock + seconds, w.stop_at, w.ended ? INFINITY : w.watch_ends_at,
                                     old ? w.made_anew_at : INFINITY});
      const double next = w.arrivals.empty() ? INFINITY : w.arrivals.begin()->first;
      if (next <= until) {
        w.clock = std::max(w.clock, next);
        w.Deliver(w.clock);
        names_.insert(names_.end(), w.news.begin(), w.news.end());
        w.news.clear();
        return WatchEvent::kChange;
      }
      w.clock = until;
      return w.StopRequested() ? WatchEvent::kStop : WatchEvent::kTimeout;
    }
    std::vector<std::string> ChangedNames() override { return std::exchange(names_, {}); }

   private:
    WatchWorld* world_;
    int generation_;
    bool told_ = false;
    std::vector<std::string> names_;
  };
};

struct MadeRun {
  double at;
  WatchStep step;
  bool operator==(const MadeRun& other) const { return std::abs(at - other.at) < 1e-6 && step == other.step; }
};
// GoogleTest finds this by argument lookup and prints a failed comparison as, say, orders@361
// instead of raw bytes.
void PrintTo(const MadeRun& r, std::ostream* os) {
  *os << (r.step == WatchStep::kWholeRun ? "whole@" : "orders@") << r.at;
}

// Runs take 1 s and fail while the server is down; each takes the order files
// whose own settle wait was over when it began, as the file system's stamps
// tell a run.
class RunRecorder {
 public:
  explicit RunRecorder(WatchWorld& world) : world_(world) {}
  WatchedRun operator()(WatchStep step) {
    made.push_back({world_.clock, step});
    const double started = world_.clock;
    world_.clock += 1;
    WatchedRun run;
    run.settings_read = !settings_broken;
    run.upload_dir = WatchWorld::kUploadDir;
    run.times = times;
    run.failed = world_.clock > server_down_from && world_.clock < server_down_until;
    run.exit_code = run.failed ? 2 : 0;
    if (!run.failed) {
      std::erase_if(world_.files, [&](const auto& file) {
        return MatchesOrderPattern(file.first, "A") && file.second + times.settle_seconds <= started;
      });
    }
    return run;
  }

  std::vector<MadeRun> made;
  WatchTimes times;
  double server_down_from = INFINITY, server_down_until = INFINITY;
  bool settings_broken = false;

 private:
  WatchWorld& world_;
};

std::set<std::string> FileNamesOf(const WatchWorld& world) {
  std::set<std::string> names;
  for (const auto& [name, arrived] : world.files) names.insert(name);
  return names;
}

// From the look that first sees an order to its run: the file's own wait
// (FileSettleSeconds=2); from its event, the events that follow within a
// moment are gathered first.
constexpr double kDueAfterLook = 2 + OrderArrivals::kDueMarginSeconds;
constexpr double kDue = kWatchCoalesceSeconds + kDueAfterLook;

// Each order goes once its own wait is over, however close the next one
// comes; a name that is no order's starts nothing.
TEST(WatchLoopTest, EachOrderGoesAfterItsOwnWait) {
  WatchWorld world;
  world.arrivals = {{100, "4711_A.txt"}, {300, "4712_A.txt"}, {301, "4713_A.txt"}, {1000, "4714_a.TXT"},
                    {1001, "4714_A.tmp"}};
  world.stop_at = 1500;
  RunRecorder runs(world);
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  const std::vector<MadeRun> expected = {
      {0, WatchStep::kWholeRun},
      {100 + kDue, WatchStep::kOrderRun},
      {300 + kDue, WatchStep::kOrderRun},  // 4712 alone
      {301 + kDue, WatchStep::kOrderRun},  // 4713, as soon as the run before ends
      {901, WatchStep::kWholeRun},         // 900 s after the first one's end
      {1000 + kDue, WatchStep::kOrderRun},
  };
  EXPECT_EQ(runs.made, expected);
  EXPECT_EQ(FileNamesOf(world), std::set<std::string>{"4714_A.tmp"});
  EXPECT_EQ(world.watched, std::vector<std::string>{WatchWorld::kUploadDir});
}

// Changes of other names (a business system's temporaries) make no look:
// after the run at the start, only the order and the run it makes do.
TEST(WatchLoopTest, OnlyChangesOfOrderNamesAreLookedAt) {
  WatchWorld world;
  for (int i = 0; i < 50; ++i) {
    std::string temporary = "x";
    temporary += std::to_string(i);
    temporary += ".tmp";
    world.arrivals.insert({10.0 + i, temporary});
  }
  world.arrivals.insert({200, "4711_A.txt"});
  world.stop_at = 300;
  RunRecorder runs(world);
  runs.times.poll_seconds = 0;
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  const std::vector<MadeRun> expected = {{0, WatchStep::kWholeRun}, {200 + kDue, WatchStep::kOrderRun}};
  EXPECT_EQ(runs.made, expected);
  EXPECT_EQ(world.looks, 3);
}

// With the poll off, a failed run is tried again all the same: after 2 s,
// then twice as long each time while the server stays down.
TEST(WatchLoopTest, AFailedRunIsTriedAgainSoonThenLessOften) {
  WatchWorld world;
  world.arrivals = {{300, "4711_A.txt"}};
  world.stop_at = 500;
  RunRecorder runs(world);
  runs.times.poll_seconds = 0;
  runs.server_down_from = 300;
  runs.server_down_until = 360;
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  ASSERT_EQ(runs.made.size(), 7u) << ::testing::PrintToString(runs.made);
  // The run's end, then its retry wait, then the file's own wait after the
  // run that left it, whichever ends later.
  std::vector<double> waits;
  for (size_t i = 2; i < runs.made.size(); ++i) waits.push_back(runs.made[i].at - (runs.made[i - 1].at + 1));
  const std::vector<double> expected = {kDueAfterLook, 4, 8, 16, 32};
  ASSERT_EQ(waits.size(), expected.size());
  for (size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], expected[i], 1e-6) << i;
  EXPECT_TRUE(world.files.empty());
}

TEST(WatchLoopTest, WithoutAWatchThePollFindsTheOrders) {
  WatchWorld world;
  world.watchable = false;
  world.arrivals = {{100, "4711_A.txt"}};
  world.stop_at = 200;
  RunRecorder runs(world);
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  // Every 2 s while there is no watch, even with a poll of 30 s: the run at
  // the start ends at 1, the look at 101 sees the order.
  const std::vector<MadeRun> expected = {{0, WatchStep::kWholeRun}, {101 + kDueAfterLook, WatchStep::kOrderRun}};
  EXPECT_EQ(runs.made, expected);
}

// The watch ends at 50 (the directory was removed) and cannot be made again
// before 125; meanwhile the looks every 2 s find the order of 100, and the
// watch made anew brings the later ones.
TEST(WatchLoopTest, AWatchThatEndsIsMadeAgain) {
  WatchWorld world;
  world.watch_ends_at = 50;
  world.watch_broken_until = 125;
  world.arrivals = {{100, "4711_A.txt"}, {200, "4712_A.txt"}, {400, "4713_A.txt"}};
  world.stop_at = 500;
  RunRecorder runs(world);
  runs.times.poll_seconds = 0;
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  const std::vector<MadeRun> expected = {{0, WatchStep::kWholeRun},
                                         {100 + kDueAfterLook, WatchStep::kOrderRun},  // polled
                                         {200 + kDue, WatchStep::kOrderRun},
                                         {400 + kDue, WatchStep::kOrderRun}};
  EXPECT_EQ(runs.made, expected);
  EXPECT_EQ(world.watched, (std::vector<std::string>{WatchWorld::kUploadDir, WatchWorld::kUploadDir}));
}

// At 50 another directory takes the upload directory's path (one mounted
// over it, or made anew). The watch on the old one hears nothing more, but
// tells of the mount, or the next poll sees the new identity: either way the
// watch is made on the new one, and its orders go.
TEST(WatchLoopTest, ADirectoryMadeAnewIsWatchedAnew) {
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "the old watch tells of it" : "the poll finds it");
    WatchWorld world;
    world.made_anew_at = 50;
    world.made_anew_told = told;
    world.arrivals = {{100, "4711_A.txt"}};
    world.stop_at = 200;
    RunRecorder runs(world);
    runs.times.poll_seconds = told ? 0 : 30;
    EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
    const std::vector<MadeRun> expected = {{0, WatchStep::kWholeRun}, {100 + kDue, WatchStep::kOrderRun}};
    EXPECT_EQ(runs.made, expected);
    EXPECT_EQ(world.watched, (std::vector<std::string>{WatchWorld::kUploadDir, WatchWorld::kUploadDir}));
  }
}

TEST(WatchLoopTest, TheExitCodeIsTheLastRunsAndASettingsErrorEndsTheLoop) {
  {
    WatchWorld world;
    world.stop_at = 10;
    RunRecorder runs(world);
    runs.server_down_from = 0;  // the run at the start fails
    // The retry would wait until 61, but the stop at 10 cuts it short, and the failed run's code
    // is returned.
    EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 2);
  }
  {
    // No stop is set, so only the settings error can end this loop; it returns before the
    // directory is followed.
    WatchWorld world;
    RunRecorder runs(world);
    runs.settings_broken = true;
    EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
    EXPECT_EQ(runs.made.size(), 1u);
    EXPECT_TRUE(world.watched.empty());
  }
  {
    WatchWorld world;
    // The stop is checked before the whole run that is due at 0.
    world.stop_at = 0;
    RunRecorder runs(world);
    EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
    EXPECT_TRUE(runs.made.empty());
  }
}

TEST(WatchLoopTest, WithoutALetterOnlyWholeRunsAreMade) {
  WatchWorld world;
  world.arrivals = {{100, "4711_A.txt"}};
  world.stop_at = 1000;
  RunRecorder runs(world);
  EXPECT_EQ(RunWatchLoop(&world, "", std::ref(runs)), 0);
  const std::vector<MadeRun> expected = {{0, WatchStep::kWholeRun}, {901, WatchStep::kWholeRun}};
  EXPECT_EQ(runs.made, expected);
  // Without a letter the loop neither watches nor lists the directory, so the file that comes at
  // 100 starts no run.
  EXPECT_TRUE(world.watched.empty());
}

}  // namespace
}  // namespace tolva
