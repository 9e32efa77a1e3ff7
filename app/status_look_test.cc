/*
 * Runs LookAtStatus on an installation in a temporary directory and checks what it finds there:
 * the reason when no status can be read, the age limit, the files still waiting and the state of
 * the two locks. A test writes a status document, changes the files, the settings or a lock around
 * it, and looks again. Each look reads everything anew, so a test can take several looks and
 * compare them.
 */
#include "app/status_look.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "app/status_report.h"
#include "platform/errors.h"
#include "tests/installation_fixture.h"

namespace tolva {
namespace {

using testing::FileContents;
using testing::WriteTextFile;

class StatusLookTest : public testing::InstallationTest {
 protected:
  void SetUp() override {
    MakeWorkingDirectories();
    WriteSettings("StatusFile=status.json\n");
    // A fixed clock keeps the results independent of the time at which the tests run.
    env.wall_seconds = 1767600000;
  }
  std::string StatusPath() const { return Dir() + "status.json"; }
  // Writes the text directly and not through WriteStatusFile, so these tests depend on the format
  // but not on how the file is replaced.
  void WriteStatus(const RunStatus& status) { WriteTextFile(StatusPath(), StatusDocument(status)); }
  // Without an argument it stands for a call in which no maximum age was given.
  StatusFacts Look(std::optional<int> max_age = std::nullopt) { return LookAtStatus(&env, Dir(), max_age); }
};

TEST_F(StatusLookTest, WithoutAReadableStatusTheReasonIsTold) {
  // An empty prepare leaves the starting point as it is: settings that name a status file, and no
  // such file.
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string unreadable;
  } cases[] = {
      {"no run yet", nullptr, "no status file yet: " + StatusPath() + " (no run has ended since StatusFile was set)"},
      {"no status file set", [this] { WriteSettings(); },
       "no status file: StatusFile is not set in TolvaSettings.properties"},
      {"settings that cannot be read", [this] { std::filesystem::remove(Dir() + kClientFileName); },
       "settings cannot be read: " + CannotOpenMessage(Dir() + kClientFileName, ENOENT)},
      {"an unreadable status file",
       [this] {
         // A readable document is put in place first, so that the refused open is the only reason
         // for the failure.
         WriteStatus(RunStatus{});
         env.open_fault = [this](const std::string& path) {
           // Only the status file is refused. The settings are read before it, and a failure there
           // would give a different message.
           if (path == StatusPath()) throw EFileNotReadable(ErrnoFailure(FileAction::kOpen, EACCES, path));
         };
       },
       "status file cannot be read: " + CannotOpenMessage(StatusPath(), EACCES)},
      {"a directory", [this] { root.Make("status.json"); },
       "status file cannot be read: " + CannotOpenMessage(StatusPath(), EISDIR)},
      {"a garbled status file", [this] { WriteTextFile(StatusPath(), "{\"start_unix\": 1, \x01}"); },
       "status file " + StatusPath() + " cannot be read: it is cut short or damaged"},
      {"an empty status file", [this] { WriteTextFile(StatusPath(), ""); },
       "status file " + StatusPath() + " cannot be read: it is cut short or damaged"},
      {"a document of another program", [this] { WriteTextFile(StatusPath(), "{\"status\": \"ok\"}\n"); },
       "status file " + StatusPath() + " cannot be read: it is cut short or damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These three lines undo the case before, which may have left a directory at this path, a
    // refused open or other settings.
    std::filesystem::remove_all(StatusPath());
    env.open_fault = nullptr;
    WriteSettings("StatusFile=status.json\n");
    // Calling an empty std::function would throw, so a case without preparation is skipped.
    if (c.prepare) c.prepare();
    const StatusFacts facts = Look();
    EXPECT_FALSE(facts.last);
    EXPECT_EQ(facts.unreadable, c.unreadable);
    EXPECT_EQ(StateOf(facts), MonitorState::kUnknown);
  }
}

// Without the settings the locks' place is not known: whether a run or a
// watching client is in progress cannot be told, and is not said to be "no".
TEST_F(StatusLookTest, WithoutTheSettingsNoLockIsSaidFree) {
  WriteStatus(RunStatus{});
  // The lock is really held for the rest of the test, so an answer of "no run in progress" would
  // be wrong and not merely unfounded.
  std::unique_ptr<WritableFile> lock = env.CreateLockedFile(Dir() + "run.log.lock");
  std::filesystem::remove(Dir() + kClientFileName);
  const StatusFacts facts = Look();
  for (const LockLook* look : {&facts.run, &facts.watch}) {
    // False here only means that nothing was found out: cannot_tell has to be read along with
    // held.
    EXPECT_FALSE(look->held);
    EXPECT_EQ(look->cannot_tell, "the settings that place its lock file cannot be read");
  }
  const std::string text = StatusText(facts);
  EXPECT_NE(text.find("Run in progress: cannot tell: "), std::string::npos) << text;
  EXPECT_NE(text.find("Watching client running: cannot tell: "), std::string::npos) << text;
  // The metric is left out altogether, because a 0 would claim that no run is in progress.
  EXPECT_EQ(StatusPrometheus(facts).find("tolva_run_in_progress"), std::string::npos);
}

// A status file cut short at any byte, as a full disk or a copy by hand may
// leave it, is UNKNOWN, never a crash nor another run's figures.
TEST_F(StatusLookTest, AStatusFileCutShortAnywhereIsUnknown) {
  RunStatus status;
  status.run.parked = {"4711_A_2026-01-05_08-00-00.txt"};
  status.run.refused = status.run.parked;
  status.run.left = {{"4713_A.txt", 1767590000}};
  status.run.first_error = "M\xFCller \"x\"";
  const std::string document = StatusDocument(status);
  // Starts with an empty file and ends just before the closing brace. The text without its final
  // line break is left out, as it is still a complete JSON object.
  for (size_t cut = 0; cut + 1 < document.size(); ++cut) {
    WriteTextFile(StatusPath(), document.substr(0, cut));
    EXPECT_EQ(StateOf(Look()), MonitorState::kUnknown) << document.substr(0, cut);
  }
  // The uncut document is read, so the refusals above come from the cut and not from the content.
  WriteTextFile(StatusPath(), document);
  EXPECT_TRUE(Look().last);
}

TEST_F(StatusLookTest, TheMaximumAgeIsTwiceTheScheduledInterval) {
  // Without a given age the limit is twice the interval: 2 * 15 = 30 for a scheduled run, 2 * 60 =
  // 120 for a watching client. An interval of 0 falls back to 15. A given age is taken as it is,
  // not doubled, and a given 0 counts as given.
  const struct {
    const char* name;
    std::string settings;
    bool watch;
    std::optional<int> max_age;
    int64_t minutes;
  } cases[] = {
      {"a scheduled run", "", false, std::nullopt, 30},
      {"a scheduled run, --max-age", "", false, 90, 90},
      {"a run of a watching client", "WatchFullRunMinutes=60\n", true, std::nullopt, 120},
      {"a run of a watching client without whole runs", "WatchFullRunMinutes=0\n", true, std::nullopt, 30},
      {"a run of a watching client, --max-age=0", "", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.settings + "StatusFile=status.json\n");
    RunStatus status;
    // The choice of interval follows this flag in the status file, which tells how the last run
    // was made.
    status.watch = c.watch;
    WriteStatus(status);
    const StatusFacts facts = Look(c.max_age);
    ASSERT_TRUE(facts.last);
    EXPECT_EQ(facts.last->watch, c.watch);
    EXPECT_EQ(facts.max_age_minutes, c.minutes);
  }
}

// What a person has resolved since the last run (a set-aside order sent or
// archived, a left file taken) is no longer told; an upload directory that
// cannot be listed hides nothing.
TEST_F(StatusLookTest, FilesGoneSinceTheLastRunAreNoLongerTold) {
  RunStatus status;
  status.run.parked = {"1_A_2026-01-05_08-00-00.txt", "2_A_2026-01-05_08-00-00.txt"};
  status.run.refused = {"1_A_2026-01-05_08-00-00.txt"};
  status.run.unknown_outcome = {"2_A_2026-01-05_08-00-00.txt"};
  status.run.left = {{"3_A.txt", 1}, {"4_A.txt", 2}};
  WriteStatus(status);
  // Only files 2 and 4 exist in the upload directory; 1 and 3 are listed in the status but gone.
  WriteTextFile(Dir() + "upload/2_A_2026-01-05_08-00-00.txt", "A 1\n");
  WriteTextFile(Dir() + "upload/4_A.txt", "A 1\n");
  RunResult run = Look().last->run;
  EXPECT_EQ(run.parked, std::vector<std::string>{"2_A_2026-01-05_08-00-00.txt"});
  EXPECT_TRUE(run.refused.empty());
  EXPECT_EQ(run.unknown_outcome, std::vector<std::string>{"2_A_2026-01-05_08-00-00.txt"});
  EXPECT_EQ(run.left, (std::vector<LeftFile>{{"4_A.txt", 2}}));

  // With the directory gone, every file would look gone too, so the lists are left whole. The
  // names dropped by the first look are back, because that look changed only its own copy and not
  // the status file.
  std::filesystem::remove_all(Dir() + "upload");
  run = Look().last->run;
  EXPECT_EQ(run.parked, status.run.parked);
  EXPECT_EQ(run.left, status.run.left);
}

// --status may run beside a run and beside a watching client: it sees their
// locks held, and takes nothing from them (each lock stays its holder's, no
// file is made).
TEST_F(StatusLookTest, ARunOrAWatchingClientInProgressIsSeenAndKeepsItsLock) {
  WriteStatus(RunStatus{});
  for (const std::string name : {"run.log.lock", "run.log.watching"}) {
    SCOPED_TRACE(name);
    // The two names belong to the run lock and the watching client's lock; in each round one is
    // held and the other must be reported free.
    const bool run = name == "run.log.lock";
    StatusFacts facts = Look();
    EXPECT_FALSE(facts.run.held);
    EXPECT_FALSE(facts.watch.held);
    const auto before = FileContents(Dir());
    {
      // Lives only within the inner block, so the look after it finds the lock released.
      std::unique_ptr<WritableFile> lock = env.CreateLockedFile(Dir() + name);
      facts = Look();
      EXPECT_EQ(facts.run.held, run);
      EXPECT_EQ(facts.watch.held, !run);
      EXPECT_EQ((run ? facts.run : facts.watch).lock_path, Dir() + name);
      EXPECT_EQ(facts.run.cannot_tell + facts.watch.cannot_tell, "");
      // Probed again after the look, to show that the look did not take the lock away from its
      // holder.
      EXPECT_EQ(env.ProbeLock(Dir() + name), LockState::kHeld);
    }
    facts = Look();
    EXPECT_FALSE(facts.run.held || facts.watch.held);
    auto after = FileContents(Dir());
    // The lock file was made by the test and may outlast the lock, so it is taken out before the
    // comparison; erasing a name that is not there does nothing.
    after.erase(name);
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace tolva
