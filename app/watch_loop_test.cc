/*
 * Tests the watch loop at two levels, neither of which waits in real time. A table replays short
 * histories on a WatchSchedule and checks the step it picks and, for a wait, its end. The other
 * tests run RunWatchLoop itself in a simulated world whose clock is moved by waits and by recorded
 * runs, so the start time of each run can be compared exactly. World and recorder share that clock
 * and the set of files: arrivals fill the set, successful runs empty it.
 */
#include "app/watch_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "app/order_files.h"
#include "platform/errors.h"

namespace tolva {
namespace {

// What happened to the schedule before the decision, in order.
struct Happening {
  enum Kind { kRan, kChanged, kLooked } kind;
  // Stays 0 for a change, because Changed() takes no time.
  double at = 0;
  // For a run, whether it was a whole one; for a look, whether it found order files.
  bool whole_or_found = false;
  bool failed = false;
};
Happening Ran(double at, bool whole, bool failed = false) { return {Happening::kRan, at, whole, failed}; }
Happening Change() { return {Happening::kChanged}; }
Happening Look(double at, bool found) { return {Happening::kLooked, at, found}; }

// Never compared: wait_until is checked only in rows that expect kWait.
constexpr double kNoWait = -1;
// With poll and whole run both off, both due times are infinite, and so is WaitUntil(); infinity
// equals itself, so EXPECT_EQ works on it.
constexpr double kForever = INFINITY;

struct ScheduleCase {
  const char* name;
  std::vector<Happening> history;
  double now;
  WatchStep step;
  double wait_until = kNoWait;  // for kWait
  bool stop = false;
  WatchTimes times{};
};

// With the default times, Ran(10, true) puts the poll at 40 and the next whole run at 910.
// Ran(905, false, true) then moves the poll to 935 and the retry to 965 but leaves 910 alone, so
// the wait ends at max(965, min(910, 935)) = 965. A row that has only an order run still has the
// whole run of the start due at 0, which the retry wait holds back as well.
const ScheduleCase kScheduleCases[] = {
    {"a whole run at the start", {}, 0, WatchStep::kWholeRun},
    {"a stop before anything ends at once", {}, 0, WatchStep::kStop, kNoWait, true},
    {"nothing due waits for the poll", {Ran(10, true)}, 11, WatchStep::kWait, 40},
    {"a change asks for a look", {Ran(10, true), Change()}, 11, WatchStep::kLook},
    {"a look that finds order files makes an order run", {Ran(10, true), Change(), Look(11, true)}, 11,
     WatchStep::kOrderRun},
    {"a look that finds none waits for the next poll", {Ran(10, true), Change(), Look(11, false)}, 12,
     WatchStep::kWait, 41},
    {"the poll looks without a change", {Ran(10, true)}, 40, WatchStep::kLook},
    {"a whole run falls due after its period from the last one's end", {Ran(10, true)}, 910, WatchStep::kWholeRun},
    {"the whole run due goes before waiting orders", {Ran(10, true), Look(909, true)}, 910, WatchStep::kWholeRun},
    {"an order run leaves the whole run's time", {Ran(10, true), Ran(890, false)}, 900, WatchStep::kWait, 910},
    {"after a failed run even a change waits the retry", {Ran(10, false, true), Change()}, 20, WatchStep::kWait, 70},
    {"after a failed run the whole run due waits too", {Ran(10, true), Ran(905, false, true)}, 910,
     WatchStep::kWait, 965},
    {"once the retry wait is over the change is looked at", {Ran(10, true, true), Change()}, 70, WatchStep::kLook},
    {"a stop ends the retry wait", {Ran(10, false, true)}, 20, WatchStep::kStop, kNoWait, true},
    {"a run that succeeds ends the retry wait", {Ran(10, false, true), Ran(20, true), Change()}, 21,
     WatchStep::kLook},
    {"a stop goes before a whole run due", {Ran(10, true)}, 2000, WatchStep::kStop, kNoWait, true},
    {"poll 0: only changes are looked at", {Ran(10, true)}, 5000, WatchStep::kWait, kForever, false, {0, 0, 60}},
    {"full run 0: only the run at the start", {Ran(10, true), Change()}, 1e6, WatchStep::kLook, kNoWait, false,
     {30, 0, 60}},
    {"retry 0: a failed run waits for nothing", {Ran(10, true, true), Change()}, 10, WatchStep::kLook, kNoWait,
     false, {30, 900, 0}},
};

TEST(WatchScheduleTest, DecidesFromWhatHappenedAndTheClock) {
  for (const ScheduleCase& c : kScheduleCases) {
    SCOPED_TRACE(c.name);
    WatchSchedule schedule(0);
    // Must come before the replay: RunEnded and Looked compute the due times from the periods set
    // when they are called.
    schedule.SetTimes(c.times);
    for (const Happening& h : c.history) {
      if (h.kind == Happening::kRan) schedule.RunEnded(h.at, h.whole_or_found, h.failed);
      if (h.kind == Happening::kChanged) schedule.Changed();
      if (h.kind == Happening::kLooked) schedule.Looked(h.at, h.whole_or_found);
    }
    EXPECT_EQ(schedule.Next(c.now, c.stop), c.step);
    if (c.step == WatchStep::kWait) {
      EXPECT_EQ(schedule.WaitUntil(), c.wait_until);
    }
  }
}

// The world of a loop: a clock that moves only by waits and runs, order files
// that come at set times with a change event, and a stop at a set time.
class WatchWorld : public EnvWrapper {
 public:
  WatchWorld() : EnvWrapper(Env::Default()) {}

  double MonotonicSeconds() override { return clock; }
  bool StopRequested() override { return clock >= stop_at; }
  // Files that come during a sleep enter the directory without an event, so the loop learns of
  // them only at its next look.
  void Sleep(double seconds) override {
    clock = std::min(clock + seconds, stop_at);
    Deliver(clock);
  }
  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    std::vector<DirEntry> entries;
    if (dir != kUploadDir) return entries;
    for (const std::string& name : files) entries.push_back({.name = name});
    return entries;
  }
  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    // The loop catches this error type and falls back to Sleep until a later run tries the watch
    // again.
    if (!watchable || (clock >= watch_ends_at && clock < watch_broken_until)) throw EInOutError("Cannot watch directory \"" + dir + "\".");
    // Reached only when a watch is made, so the length of this list counts the successful ones.
    watched.push_back(dir);
    return std::make_unique<Watch>(this);
  }

  // Puts the files due by the time into the directory.
  void Deliver(double until) {
    // The multimap is sorted by time, so the first arrival not yet due ends the loop.
    for (auto it = arrivals.begin(); it != arrivals.end() && it->first <= until;) {
      files.insert(it->second);
      it = arrivals.erase(it);
    }
  }

  static constexpr char kUploadDir[] = "/upload/";
  double clock = 0;
  double stop_at = INFINITY;
  bool watchable = true;
  // The watch ends at the first time, and cannot be made again before the second.
  double watch_ends_at = INFINITY, watch_broken_until = INFINITY;
  // Set once the watch has thrown, so that a watch made later does not end at the same past time
  // again.
  bool ended = false;
  std::multimap<double, std::string> arrivals;  // when an order file is renamed into the directory
  std::set<std::string> files;
  std::vector<std::string> watched;

 private:
  class Watch : public DirectoryWatch {
   public:
    explicit Watch(WatchWorld* world) : world_(world) {}
    WatchEvent Wait(double seconds) override {
      WatchWorld& w = *world_;
      if (w.clock >= w.watch_ends_at && !w.ended) {
        w.ended = true;
        throw EInOutError("Cannot watch directory \"/upload/\". No such file or directory");
      }
      // The wait also stops at watch_ends_at, where it returns a timeout and the next Wait throws.
      // Once ended is set that time must drop out, or a new watch would set the clock back to it.
      const double until = std::min({w.clock + seconds, w.stop_at, w.ended ? INFINITY : w.watch_ends_at});
      const double next = w.arrivals.empty() ? INFINITY : w.arrivals.begin()->first;
      if (next <= until) {
        // A run moves the clock without delivering, so an arrival may already lie in the past; the
        // clock must not go back to it.
        w.clock = std::max(w.clock, next);
        w.Deliver(w.clock);
        return WatchEvent::kChange;
      }
      w.clock = until;
      return w.StopRequested() ? WatchEvent::kStop : WatchEvent::kTimeout;
    }

   private:
    WatchWorld* world_;
  };
};

struct MadeRun {
  double at;
  WatchStep step;
  bool operator==(const MadeRun&) const = default;
};
// GoogleTest finds this by argument lookup and prints a failed comparison as, say, orders@361
// instead of raw bytes.
void PrintTo(const MadeRun& r, std::ostream* os) {
  *os << (r.step == WatchStep::kWholeRun ? "whole@" : "orders@") << r.at;
}

// Runs take 1 s, take every order file, and fail while the server is down.
class RunRecorder {
 public:
  explicit RunRecorder(WatchWorld& world) : world_(world) {}
  // The start is recorded before the clock moves, but the server is judged at the end of the run:
  // the one at 300 ends at 301 and fails, the one at 361 ends at 362 and succeeds.
  WatchedRun operator()(WatchStep step) {
    made.push_back({world_.clock, step});
    world_.clock += 1;
    WatchedRun run;
    run.settings_read = !settings_broken;
    run.upload_dir = WatchWorld::kUploadDir;
    run.failed = world_.clock > server_down_from && world_.clock < server_down_until;
    run.exit_code = run.failed ? 2 : 0;
    // A failed run leaves its files in place, so the run after the retry wait finds them.
    if (!run.failed) std::erase_if(world_.files, [](const std::string& name) { return MatchesOrderPattern(name, "A"); });
    return run;
  }

  std::vector<MadeRun> made;
  double server_down_from = INFINITY, server_down_until = INFINITY;
  bool settings_broken = false;

 private:
  WatchWorld& world_;
};

TEST(WatchLoopTest, OrdersAreRunAsTheyComeAndFailedRunsWaitBeforeTheNext) {
  WatchWorld world;
  world.arrivals = {{100, "4711_A.txt"}, {300, "4712_A.txt"}, {310, "4713_A.txt"}, {1000, "4714_a.TXT"},
                    {1001, "4714_A.tmp"}};
  world.stop_at = 1500;
  RunRecorder runs(world);
  runs.server_down_from = 300;
  runs.server_down_until = 350;
  // std::ref is needed because std::function would otherwise copy the recorder, and runs.made
  // would stay empty here.
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  const std::vector<MadeRun> expected = {
      {0, WatchStep::kWholeRun},
      {100, WatchStep::kOrderRun},
      {300, WatchStep::kOrderRun},  // fails: the next waits 60 s from its end, also for 4713 at 310
      {361, WatchStep::kOrderRun},
      {901, WatchStep::kWholeRun},  // 900 s after the first one's end, the poll meanwhile found nothing
      {1000, WatchStep::kOrderRun},
  };
  EXPECT_EQ(runs.made, expected);
  EXPECT_EQ(world.files, std::set<std::string>{"4714_A.tmp"});
  // One watch serves all the runs, since each names the same directory.
  EXPECT_EQ(world.watched, std::vector<std::string>{WatchWorld::kUploadDir});
}

TEST(WatchLoopTest, WithoutAWatchThePollFindsTheOrders) {
  WatchWorld world;
  world.watchable = false;
  world.arrivals = {{100, "4711_A.txt"}};
  world.stop_at = 200;
  RunRecorder runs(world);
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  // The run at the start ends at 1; the polls look at 31, 61, 91 and 121.
  const std::vector<MadeRun> expected = {{0, WatchStep::kWholeRun}, {121, WatchStep::kOrderRun}};
  EXPECT_EQ(runs.made, expected);
}

// The watch ends at 50 and cannot be made again after the run at 110 (which
// the poll found), only after the next one; then the events come again.
TEST(WatchLoopTest, AWatchThatEndsIsMadeAgainAfterARun) {
  WatchWorld world;
  world.watch_ends_at = 50;
  world.watch_broken_until = 125;
  world.arrivals = {{100, "4711_A.txt"}, {200, "4712_A.txt"}, {400, "4713_A.txt"}};
  world.stop_at = 500;
  RunRecorder runs(world);
  EXPECT_EQ(RunWatchLoop(&world, "A", std::ref(runs)), 0);
  // The wait that throws at 50 counts as a change, and the look then finds nothing, which moves
  // the polls to 80 and 110. The run at 110 ends at 111, before 125, so the polls go on at 141,
  // 171 and 201. The run at 201 ends at 202 and gets a new watch, whose event starts the run at
  // 400 without a poll.
  const std::vector<MadeRun> expected = {
      {0, WatchStep::kWholeRun}, {110, WatchStep::kOrderRun}, {201, WatchStep::kOrderRun}, {400, WatchStep::kOrderRun}};
  EXPECT_EQ(runs.made, expected);
  EXPECT_EQ(world.watched, (std::vector<std::string>{WatchWorld::kUploadDir, WatchWorld::kUploadDir}));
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
