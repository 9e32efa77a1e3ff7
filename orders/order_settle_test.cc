#include "orders/order_settle.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <fstream>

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

#ifndef _WIN32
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
