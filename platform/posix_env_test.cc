// The real system's file services, as the order files' owners meet them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/env.h"
#include "platform/errors.h"
#include "tests/temp_dir.h"

namespace tolva {
namespace {

using testing::TempDir;
using testing::WriteTextFile;

// What another program does to a file while the client wants it.
// A writer that cooperates through flock holds an exclusive one while it writes.
enum class Other { kNothing, kReads, kWrites, kHoldsExclusiveFlock };

class OtherProgram {
 public:
  OtherProgram(const std::string& path, Other what) {
    if (what == Other::kNothing) return;
    fd_ = ::open(path.c_str(), what == Other::kReads ? O_RDONLY : O_WRONLY);
    if (what == Other::kHoldsExclusiveFlock) ::flock(fd_, LOCK_EX);
  }
  ~OtherProgram() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

struct HoldCase {
  ShareMode mode;
  Other other;
  bool refused;
};

TEST(PosixEnvTest, AHeldReadIsRefusedExactlyWhileAnotherProgramConflicts) {
  const HoldCase cases[] = {
      {ShareMode::kDenyWrite, Other::kNothing, false},
      {ShareMode::kDenyWrite, Other::kReads, false},
      {ShareMode::kDenyWrite, Other::kWrites, true},
      {ShareMode::kDenyWrite, Other::kHoldsExclusiveFlock, true},
      {ShareMode::kExclusive, Other::kNothing, false},
      {ShareMode::kExclusive, Other::kReads, true},
      {ShareMode::kExclusive, Other::kWrites, true},
  };
  TempDir dir;
  std::string path = dir.path() + "4711_A.txt";
  WriteTextFile(path, "A 1\r\n");
  for (const auto& c : cases) {
    OtherProgram other(path, c.other);
    bool refused = false;
    try {
      EXPECT_EQ(Env::Default()->OpenHeld(path, c.mode)->ReadAll(), "A 1\r\n");
    } catch (const EFOpenError& e) {
      refused = true;
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + path + "\". ", 0), 0u);
    }
    EXPECT_EQ(refused, c.refused) << static_cast<int>(c.mode) << " " << static_cast<int>(c.other);
  }
}

TEST(PosixEnvTest, NeitherADirectoryNorAFifoIsReadAsAFile) {
  TempDir dir;
  std::string fifo = dir.path() + "pipe_A.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer forever.
  EXPECT_THROW(Env::Default()->OpenHeld(fifo, ShareMode::kDenyWrite), EFOpenError);
  EXPECT_THROW(Env::Default()->OpenHeld(dir.path(), ShareMode::kDenyWrite), EFOpenError);
  EXPECT_FALSE(Env::Default()->FileExists(dir.path()));
  EXPECT_TRUE(Env::Default()->FileExists(fifo));
}

TEST(PosixEnvTest, ListingMarksDirectoriesHiddenAndReadOnlyEntries) {
  TempDir dir;
  dir.Make("plain_A.txt");
  dir.Make(".hidden_A.txt");
  dir.Make("locked_A.txt");
  ::chmod((dir.path() + "locked_A.txt").c_str(), 0555);
  WriteTextFile(dir.path() + "order_A.txt", "x");
  std::map<std::string, DirEntry> by_name;
  for (const DirEntry& e : Env::Default()->ListDirectory(dir.path())) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_TRUE(by_name["plain_A.txt"].is_directory && !by_name["plain_A.txt"].hidden &&
              !by_name["plain_A.txt"].read_only);
  EXPECT_TRUE(by_name[".hidden_A.txt"].hidden);
  EXPECT_TRUE(by_name["locked_A.txt"].read_only);
  EXPECT_FALSE(by_name["order_A.txt"].is_directory);
  EXPECT_TRUE(Env::Default()->ListDirectory(dir.path() + "missing/").empty());
}

TEST(PosixEnvTest, RenameNoReplaceLeavesATakenNameAlone) {
  TempDir dir;
  WriteTextFile(dir.path() + "a", "a");
  WriteTextFile(dir.path() + "b", "b");
  EXPECT_FALSE(Env::Default()->RenameFileNoReplace(dir.path() + "a", dir.path() + "b"));
  EXPECT_EQ(testing::ReadTextFile(dir.path() + "b"), "b");
  EXPECT_TRUE(Env::Default()->RenameFileNoReplace(dir.path() + "a", dir.path() + "c"));
  EXPECT_EQ(testing::ReadTextFile(dir.path() + "c"), "a");
}

TEST(PosixEnvTest, DisableCoreDumpsMakesTheProcessNonDumpable) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  Env::Default()->DisableCoreDumps();
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace
}  // namespace tolva
