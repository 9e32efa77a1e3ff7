/*
 * Checks ReadTextFile against real files in a temporary directory. Holder keeps a file open as
 * another program would, to show that the read succeeds and leaves that hold alone. ChangingEnv
 * wraps the default Env and makes chosen reads look disturbed, which exercises the repeated reads
 * without a second writer or real waiting. The last test writes one text in several encodings and
 * checks the result or the message.
 */
#include "platform/text_file.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"
#include "tests/text_files.h"

namespace tolva {
namespace {

using testing::TempDir;
using testing::WriteTextFile;

constexpr char kSettings[] = "LogFileNameTolva=run.log\r\nlang=EN\r\n";

// Another program with the file open as viewers, editors and backups hold
// it: on Windows by the share mode they ask for, on POSIX systems by an open
// descriptor, a read lease or a flock.
class Holder {
 public:
  // On Windows only kWriteSharingReading differs from the rest, which all open for reading there.
  // The lease and the flock exist on POSIX systems alone.
  enum class Kind { kReadSharingReading, kWriteSharingReading, kReadLease, kExclusiveFlock };
  Holder(const std::string& path, Kind kind) {
#ifdef _WIN32
    std::wstring wide(path.begin(), path.end());
    const bool writes = kind == Kind::kWriteSharingReading;
    // The holder lets others read but not write. While it has write access itself, a reader gets
    // in only if its own share mode allows writing.
    handle_ = ::CreateFileW(wide.c_str(), writes ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
    fd_ = ::open(path.c_str(), kind == Kind::kWriteSharingReading ? O_WRONLY : O_RDONLY);
    EXPECT_GE(fd_, 0);
    if (kind == Kind::kReadLease) {
      // A read lease is granted only on a descriptor opened for reading, and an open for writing
      // by anyone would break it.
      EXPECT_EQ(::fcntl(fd_, F_SETLEASE, F_RDLCK), 0);
    }
    if (kind == Kind::kExclusiveFlock) {
      EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
#endif
  }
  // Closing also gives up the lease or the flock, so the next kind starts with a free file.
  ~Holder() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  // True while the holder's own hold is intact: the read took nothing from it.
  bool Intact(Kind kind) const {
#ifdef _WIN32
    (void)kind;
    return handle_ != INVALID_HANDLE_VALUE;
#else
    // Only the lease can be seen to be lost: F_GETLEASE no longer answers F_RDLCK once an open has
    // begun to break it.
    return kind != Kind::kReadLease || ::fcntl(fd_, F_GETLEASE) == F_RDLCK;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

TEST(ReadTextFileTest, AnotherProgramHoldingTheFileKeepsNoReadOut) {
  using Kind = Holder::Kind;
  TempDir dir;
  const std::string path = dir.path() + "TolvaSettings.properties";
  WriteTextFile(path, kSettings);
  for (Kind kind : {Kind::kReadSharingReading, Kind::kWriteSharingReading, Kind::kReadLease, Kind::kExclusiveFlock}) {
    // Lives for one round of the loop and is still open when Intact is asked, after the read.
    Holder holder(path, kind);
    EXPECT_EQ(ReadTextFile(Env::Default(), path), kSettings) << static_cast<int>(kind);
    EXPECT_TRUE(holder.Intact(kind)) << static_cast<int>(kind);
  }
}

// A file that an editor writes while the client reads it: each read whose
// file state changed in between, or whose bytes are not all the file holds,
// is made again.
class ChangingEnv : public EnvWrapper {
 public:
  // The first changing_reads opens see the file change during the read.
  explicit ChangingEnv(int changing_reads) : EnvWrapper(Env::Default()), changing_reads_(changing_reads) {}

  using Env::OpenHeld;
  // opens is raised before it is compared, so with changing_reads_ at 1 the first open is
  // disturbed and the second is not.
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    ++opens;
    modes.push_back(mode);
    return std::make_unique<Changing>(target()->OpenHeld(path, mode, links), opens <= changing_reads_);
  }
  // Adds up the waits instead of making them, which keeps the test fast and lets it see whether
  // there were any.
  void Sleep(double seconds) override { slept += seconds; }

  int opens = 0;
  std::vector<ShareMode> modes;
  double slept = 0;

 private:
  // Passes everything on to the real file and alters only what State reports.
  class Changing : public HeldFile {
   public:
    Changing(std::unique_ptr<HeldFile> held, bool changes) : held_(std::move(held)), changes_(changes) {}
    std::string ReadAll() override { return held_->ReadAll(); }
    bool Leased() override { return held_->Leased(); }
    FileState State() override {
      FileState state = held_->State();
      // The reader asks for the state before and after ReadAll, so the second look is the one
      // after the bytes. Only the time stamp moves, by one nanosecond; the size still fits, so the
      // comparison of states alone has to reject the read.
      if (changes_ && ++looks_ == 2) state.modified_ns += 1;
      return state;
    }
    void Sync() override { held_->Sync(); }

   private:
    std::unique_ptr<HeldFile> held_;
    bool changes_;
    int looks_ = 0;
  };
  int changing_reads_;
};

TEST(ReadTextFileTest, AFileThatChangesWhileReadIsReadAgainAFewTimes) {
  TempDir dir;
  const std::string path = dir.path() + "TolvaClient.properties";
  WriteTextFile(path, kSettings);
  // The last value leaves exactly one undisturbed read, the fifth, which must still be taken.
  for (int changing : {0, 1, kTextFileReads - 1}) {
    ChangingEnv env(changing);
    EXPECT_EQ(ReadTextFile(&env, path), kSettings) << changing;
    EXPECT_EQ(env.opens, changing + 1);
    for (ShareMode mode : env.modes) EXPECT_EQ(mode, ShareMode::kShared);
    // A wait belongs to a repeated read: a file that stands still at once must cost none.
    EXPECT_EQ(env.slept > 0, changing > 0) << changing;
  }
  // Now every permitted read is disturbed, so the call has to give up.
  ChangingEnv env(kTextFileReads);
  try {
    ReadTextFile(&env, path);
    FAIL() << "a file that never stood still was taken";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + PathText(path) + "\". It changed each of the " +
                                         std::to_string(kTextFileReads) +
                                         " times it was read; try again once it is saved.");
  }
  // Giving up must not cost a further open.
  EXPECT_EQ(env.opens, kTextFileReads);
}

// The same settings in each encoding an editor saves, and what is refused:
// the message names the file and the encoding.
TEST(ReadTextFileTest, EveryEditorsEncodingGivesTheSameTextAndOthersAreNamed) {
  TempDir dir;
  const std::string path = dir.path() + "TolvaSettings.properties";
  // The same characters as kSettings, with which every readable row is compared, so the two must
  // be changed together.
  const std::u16string text = u"LogFileNameTolva=run.log\r\nlang=EN\r\n";
  const struct {
    const char* what;
    std::string content;
  } readable[] = {
      {"UTF-8", kSettings},
      {"UTF-8 with a byte-order mark", std::string("\xEF\xBB\xBF") + kSettings},
      {"UTF-16 LE", testing::Utf16File(text, testing::kLittleEndian)},
      {"UTF-16 BE", testing::Utf16File(text, testing::kBigEndian)},
  };
  for (const auto& c : readable) {
    WriteTextFile(path, c.content);
    EXPECT_EQ(ReadTextFile(Env::Default(), path), kSettings) << c.what;
  }
  // The first NUL tells the byte orders apart: L is 4C 00 in little endian, so it is byte 2, and
  // 00 4C in big endian, so it is byte 1. The UTF-32 row begins with FF FE as UTF-16 LE does and
  // must still be named UTF-32.
  const struct {
    const char* what;
    std::string content;
    std::string reason;
  } refused[] = {
      {"UTF-16 LE without its mark", testing::Utf16File(text, testing::kLittleEndian, false),
       "It holds NUL bytes (the first is byte 2), as UTF-16 without a byte-order mark does"},
      {"UTF-16 BE without its mark", testing::Utf16File(text, testing::kBigEndian, false),
       "It holds NUL bytes (the first is byte 1), as UTF-16 without a byte-order mark does"},
      {"UTF-32 LE", std::string("\xFF\xFE\0\0L\0\0\0", 8), "It is in UTF-32"},
  };
  for (const auto& c : refused) {
    WriteTextFile(path, c.content);
    try {
      ReadTextFile(Env::Default(), path);
      // Records the failure and goes on, so that the remaining rows are still tried.
      ADD_FAILURE() << c.what << " was taken";
    } catch (const EFileUnusable& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + PathText(path) + "\". " + c.reason +
                                           "; save it as UTF-8 or as UTF-16 with a byte-order mark.")
          << c.what;
    }
  }
}

}  // namespace
}  // namespace tolva
