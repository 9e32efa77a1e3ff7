#include "orders/upload_dir_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"

namespace tolva {
namespace {

using testing::TempDir;
using testing::TestEnv;

class UploadDirLockTest : public ::testing::Test {
 protected:
  std::string LockPath() const { return dir_.path() + UploadDirLock::kName; }

  TempDir dir_;
  TestEnv env_{dir_.path() + "TolvaClient"};
};

// Another client (here: another open of the same file) holds the lock for
// longer than the wait: the refusal names the directory and the lock file.
TEST_F(UploadDirLockTest, ASecondClientWaitsItsBoundAndIsRefused) {
  std::unique_ptr<UploadDirLock> held = UploadDirLock::Take(&env_, dir_.path(), 10);
  ASSERT_NE(held, nullptr);
  try {
    UploadDirLock::Take(&env_, dir_.path(), 10);
    FAIL() << "taken twice";
  } catch (const EFileBusy& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("\"" + dir_.path() + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + LockPath() + "\""), std::string::npos) << text;
  }
  EXPECT_GE(env_.slept, 10);
  EXPECT_LT(env_.slept, 11);
}

TEST_F(UploadDirLockTest, ALockReleasedDuringTheWaitIsTakenAndNamesItsHolder) {
  std::unique_ptr<UploadDirLock> held = UploadDirLock::Take(&env_, dir_.path(), 0);
  env_.during_sleep = [&] {
    if (env_.slept >= 3) held.reset();
  };
  std::unique_ptr<UploadDirLock> second = UploadDirLock::Take(&env_, dir_.path(), 10);
  EXPECT_NE(second, nullptr);
  EXPECT_GE(env_.slept, 3);
  EXPECT_LT(env_.slept, 4);
  EXPECT_EQ(testing::ReadTextFile(LockPath()), std::to_string(env_.ProcessId()) + "\n");
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(LockPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST_F(UploadDirLockTest, AStopEndsTheWait) {
  std::unique_ptr<UploadDirLock> held = UploadDirLock::Take(&env_, dir_.path(), 0);
  env_.stop_requested = true;
  EXPECT_THROW(UploadDirLock::Take(&env_, dir_.path(), 10), EFileBusy);
  EXPECT_EQ(env_.slept, 0);
}

#ifndef _WIN32
// A link planted at the lock's name is never followed: what it points to
// stays as it is.
TEST_F(UploadDirLockTest, ALinkAtItsNameIsRefused) {
  const std::string target = dir_.path() + "elsewhere.txt";
  testing::WriteTextFile(target, "keep me");
  std::filesystem::create_symlink(target, LockPath());
  EXPECT_THROW(UploadDirLock::Take(&env_, dir_.path(), 10), EFCreateError);
  EXPECT_EQ(testing::ReadTextFile(target), "keep me");
  EXPECT_EQ(env_.slept, 0);
}
#endif

}  // namespace
}  // namespace tolva
