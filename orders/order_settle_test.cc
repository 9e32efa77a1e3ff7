#include "orders/order_settle.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/durable_file.h"
#include "platform/errors.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"

namespace tolva {
namespace {

using testing::NoLeaseEnv;
using testing::TempDir;
using testing::TestEnv;
using testing::WriteTextFile;

class SettleTest : public ::testing::Test {
 protected:
  // Whether name settled; busy_reason gets the text of a refusal.
  static bool Settled(const SettledOrderFiles& settled, const std::string& name, std::string* busy_reason = nullptr) {
    try {
      settled.Require(name);
      return true;
    } catch (const EFileBusy& e) {
      if (busy_reason) *busy_reason = e.what();
      return false;
    }
  }
  void Append(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() + name, std::ios::app | std::ios::binary) << text;
  }

  TempDir dir_;
  TestEnv env_{dir_.path() + "TolvaClient"};
};

TEST_F(SettleTest, OneWaitForAllFilesAndOnlyTheUnchangedOnesSettle) {
  for (const char* name : {"1_A.txt", "2_A.txt", "3_A.txt"}) WriteTextFile(dir_.path() + name, "ITEM 1\r\n");
  // The business system goes on writing one of them, line by line, and
  // touches another one's times without writing; no lease tells of it (a
  // lease would hold the writer's open until the wait is over).
  env_.during_sleep = [&] {
    Append("2_A.txt", "ITEM 2\r\n");
    std::filesystem::last_write_time(dir_.path() + "3_A.txt", std::filesystem::file_time_type::clock::now() -
                                                                  std::chrono::hours(24));
  };
  NoLeaseEnv unleased(&env_);
  SettledOrderFiles settled = SettledOrderFiles::Look(&unleased, dir_.path(), {"1_A.txt", "2_A.txt", "3_A.txt"}, 2);
  EXPECT_EQ(env_.slept, 2);
  EXPECT_TRUE(Settled(settled, "1_A.txt"));
  std::string reason;
  EXPECT_FALSE(Settled(settled, "2_A.txt", &reason));
  EXPECT_EQ(reason, "Cannot open file \"" + dir_.path() + "2_A.txt\". It changed within 2 s. It may still be being written.");
  EXPECT_FALSE(Settled(settled, "3_A.txt"));
}

TEST_F(SettleTest, NoWaitWithoutFilesOrWithoutSettleSeconds) {
  SettledOrderFiles::Look(&env_, dir_.path(), {}, 2);
  EXPECT_EQ(env_.slept, 0);
  WriteTextFile(dir_.path() + "1_A.txt", "ITEM 1\r\n");
  SettledOrderFiles settled = SettledOrderFiles::Look(&env_, dir_.path(), {"1_A.txt"}, 0);
  EXPECT_EQ(env_.slept, 0);
  EXPECT_TRUE(Settled(settled, "1_A.txt"));
}

TEST_F(SettleTest, AWaitCutShortByAStopSettlesNothing) {
  WriteTextFile(dir_.path() + "1_A.txt", "ITEM 1\r\n");
  struct StoppedEnv : TestEnv {
    using TestEnv::TestEnv;
    void Sleep(double) override { seconds += 0.1; }
  } stopped(dir_.path() + "TolvaClient");
  EXPECT_FALSE(Settled(SettledOrderFiles::Look(&stopped, dir_.path(), {"1_A.txt"}, 2), "1_A.txt"));
}

TEST_F(SettleTest, TheFirstLooksFailureComesWithTheFilesTurn) {
  std::filesystem::create_directory(dir_.path() + "dir_A.txt");
  SettledOrderFiles settled = SettledOrderFiles::Look(&env_, dir_.path(), {"gone_A.txt", "dir_A.txt"}, 2);
  EXPECT_THROW(settled.Require("gone_A.txt"), EFOpenError);
  EXPECT_THROW(settled.Require("dir_A.txt"), EFileUnusable);
  EXPECT_THROW(settled.Require("never_looked_at_A.txt"), EFOpenError);
  EXPECT_EQ(env_.slept, 0);
}

// The file system's stamp of the look's marker, moved on by ahead_seconds
// (and cut to whole seconds, as some file systems stamp), so that a file
// looks that much older to the look than it is.
class StampedEnv : public TestEnv {
 public:
  using TestEnv::TestEnv;
  using TestEnv::OpenHeld;
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    std::unique_ptr<HeldFile> held = TestEnv::OpenHeld(path, mode, links);
    if (!IsTemporaryName(ExtractFileName(path))) return held;
    return std::make_unique<Moved>(std::move(held), ahead_seconds, whole_seconds);
  }
  double ahead_seconds = 0;
  bool whole_seconds = false;

 private:
  struct Moved : HeldFile {
    Moved(std::unique_ptr<HeldFile> held, double ahead, bool whole) : held_(std::move(held)), ahead_(ahead), whole_(whole) {}
    std::string ReadAll() override { return held_->ReadAll(); }
    bool Leased() override { return held_->Leased(); }
    FileState State() override {
      FileState state = held_->State();
      state.changed_ns += static_cast<int64_t>(ahead_ * 1e9);
      if (whole_) state.changed_ns -= state.changed_ns % 1000000000;
      return state;
    }
    void Sync() override { held_->Sync(); }
    std::unique_ptr<HeldFile> held_;
    double ahead_;
    bool whole_;
  };
};

struct QuietCase {
  const char* name;
  double older_by;  // how much older than the marker the file's stamp is, in seconds
  bool marker_made;
  SettleWait wait;
  bool whole_seconds;
  double slept;
  bool decided;
};

const QuietCase kQuietCases[] = {
    {"a file unchanged for longer than the wait by the stamps is taken at once", 3, true, SettleWait::kWaitOnce,
     false, 0, true},
    {"one changed within the wait is looked at over it", 1, true, SettleWait::kWaitOnce, false, 2, true},
    {"where the marker cannot be made every file waits", 3, false, SettleWait::kWaitOnce, false, 2, true},
    {"stamps in whole seconds may be two seconds early: the file waits", 3.5, true, SettleWait::kWaitOnce, true, 2,
     true},
    {"a watching client's run takes a quiet file at once", 3, true, SettleWait::kLeave, false, 0, true},
    {"and leaves one changed within the wait to a later look, without a wait", 1, true, SettleWait::kLeave, false, 0,
     false},
    {"without a marker a watching client's run waits too", 3, false, SettleWait::kLeave, false, 2, true},
};

TEST_F(SettleTest, AFileQuietByTheFileSystemsStampsIsTakenAtOnce) {
  for (const QuietCase& c : kQuietCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteTextFile(dir.path() + "1_A.txt", "ITEM 1\r\n");
    StampedEnv env(dir.path() + "TolvaClient");
    env.ahead_seconds = c.older_by;
    env.whole_seconds = c.whole_seconds;
    if (!c.marker_made) {
      env.fault = [](const std::string& call, const std::string& path) {
        if (call == "CreateFile" && IsTemporaryName(ExtractFileName(path))) throw EFCreateError("Disk full");
      };
    }
    NoLeaseEnv unleased(&env);
    SettledOrderFiles settled = SettledOrderFiles::Look(&unleased, dir.path(), {"1_A.txt"}, 2, c.wait);
    EXPECT_EQ(env.slept, c.slept);
    EXPECT_EQ(settled.Decided("1_A.txt"), c.decided);
    if (c.decided) {
      EXPECT_TRUE(Settled(settled, "1_A.txt"));
    }
    // The marker is gone again.
    EXPECT_EQ(testing::FileNames(dir.path()), std::set<std::string>{"1_A.txt"});
  }
}

// With the real stamps: a writer appends all the while, and no look takes
// the file at once.
TEST_F(SettleTest, AFileBeingAppendedToIsNeverTakenAtOnce) {
  WriteTextFile(dir_.path() + "1_A.txt", "ITEM 1\r\n");
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    while (writing) {
      Append("1_A.txt", "ITEM 2\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int look = 0; look < 20; ++look) {
    for (const SettleWait wait : {SettleWait::kWaitOnce, SettleWait::kLeave}) {
      TestEnv env(dir_.path() + "TolvaClient");
      NoLeaseEnv unleased(&env);
      SettledOrderFiles settled = SettledOrderFiles::Look(&unleased, dir_.path(), {"1_A.txt"}, 1, wait);
      // Left to a later look, refused at the first (the writer had it open
      // when the lease was asked for), or looked at over the wait.
      EXPECT_FALSE(env.slept == 0 && settled.Decided("1_A.txt") && Settled(settled, "1_A.txt")) << look;
    }
  }
  writing = false;
  writer.join();
}

#ifndef _WIN32
// More order files than the process may open at all: the look holds a batch
// at a time (leases are granted to the files' owner), and each file settles.
TEST_F(SettleTest, ABacklogLargerThanTheDescriptorLimitSettlesInBatches) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need free descriptors at the moment the table is full";
#endif
  constexpr int kFiles = 300;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back(std::to_string(1000 + i) + "_A.txt");
    WriteTextFile(dir_.path() + names.back(), "ITEM 1\r\n");
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit low{64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(101);
    SettledOrderFiles settled = SettledOrderFiles::Look(&env_, dir_.path(), names, 2);
    int unsettled = 0;
    for (const std::string& name : names) {
      try {
        settled.Require(name);
      } catch (const std::exception&) {
        ++unsettled;
      }
    }
    ::_exit(std::min(unsettled, 100));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "files not settled (101: no limit set)";
}

// A writer that opens the file during the wait and has not yet written:
// the lease shows it, though size and times are still the same.
TEST_F(SettleTest, ALeaseBrokenDuringTheWaitLeavesTheFile) {
  const std::string path = dir_.path() + "1_A.txt";
  WriteTextFile(path, "ITEM 1\r\n");
  bool leased = false;
  {
    std::unique_ptr<HeldFile> probe = env_.OpenHeld(path, ShareMode::kDenyWrite, Links::kRefuse);
    leased = probe->Leased();
  }
  if (!leased) GTEST_SKIP() << "no lease on this file system for this user";
  int writer = -1;
  env_.during_sleep = [&] {
    // Non-blocking, so the open breaks the lease and returns at once.
    writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  };
  std::string reason;
  EXPECT_FALSE(Settled(SettledOrderFiles::Look(&env_, dir_.path(), {"1_A.txt"}, 2), "1_A.txt", &reason));
  EXPECT_NE(reason.find("Another program opened it within 2 s."), std::string::npos) << reason;
  if (writer >= 0) ::close(writer);
}
#endif

}  // namespace
}  // namespace tolva
