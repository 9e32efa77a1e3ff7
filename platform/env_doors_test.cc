// The doors where the POSIX and the Windows Env differ in their means (leases
// or share modes, renameat2 or MoveFileExW, strftime or the regional formats,
// bytes or the ANSI code page): the same tables run on both systems, and the
// rows say where the outcomes differ.
#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/datetime.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"

namespace tolva {
namespace {

using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

using testing::kWindows;

// Another program with the file open, as a typical reader or writer opens it
// (on Windows sharing everything it can, so only our own hold decides).
class OtherProgram {
 public:
  enum class Access { kNothing, kReads, kWrites };
  OtherProgram(const std::string& path, Access access) {
    if (access == Access::kNothing) return;
#ifdef _WIN32
    std::wstring wide(path.begin(), path.end());
    handle_ = ::CreateFileW(wide.c_str(), access == Access::kReads ? GENERIC_READ : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
    fd_ = ::open(path.c_str(), access == Access::kReads ? O_RDONLY : O_WRONLY);
    EXPECT_GE(fd_, 0);
#endif
  }
  ~OtherProgram() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

TEST(EnvDoorsTest, AHoldIsRefusedExactlyWhileAnotherProgramConflicts) {
  using Access = OtherProgram::Access;
  struct Case {
    ShareMode mode;
    Access other;
    bool refused;
  };
  const Case cases[] = {
      {ShareMode::kDenyWrite, Access::kNothing, false}, {ShareMode::kDenyWrite, Access::kReads, false},
      {ShareMode::kDenyWrite, Access::kWrites, true},   {ShareMode::kExclusive, Access::kNothing, false},
      {ShareMode::kExclusive, Access::kReads, true},    {ShareMode::kExclusive, Access::kWrites, true},
  };
  TempDir dir;
  const std::string path = dir.path() + "4711_A.txt";
  WriteTextFile(path, "A 1\r\n");
  for (const Case& c : cases) {
    OtherProgram other(path, c.other);
    bool refused = false;
    try {
      std::unique_ptr<HeldFile> held = Env::Default()->OpenHeld(path, c.mode, Links::kRefuse);
      EXPECT_EQ(held->ReadAll(), "A 1\r\n");
      // A kernel lease or a share mode: either keeps every other process off.
      EXPECT_TRUE(held->Leased());
    } catch (const EFileBusy& e) {
      refused = true;
      // Both systems call the refusal a passing moment.
      EXPECT_EQ(std::string(e.what()), CannotOpenMessage(path, EAGAIN));
    }
    EXPECT_EQ(refused, c.refused) << static_cast<int>(c.mode) << " " << static_cast<int>(c.other);
  }
}

// The order file is held exclusively while it is archived and deleted: the
// hold must not stand in the way of our own delete, and it keeps everyone
// else off until the end.
TEST(EnvDoorsTest, AFileHeldExclusivelyCanStillBeDeletedByItsHolder) {
  TempDir dir;
  const std::string path = dir.path() + "4711_A.txt";
  WriteTextFile(path, "A 1\r\n");
  {
    std::unique_ptr<HeldFile> held = Env::Default()->OpenHeld(path, ShareMode::kExclusive);
    EXPECT_EQ(held->ReadAll(), "A 1\r\n");
    Env::Default()->DeleteFile(path);
    EXPECT_THROW(Env::Default()->OpenHeld(path, ShareMode::kDenyWrite), EFOpenError);
  }
  EXPECT_FALSE(Env::Default()->FileExists(path));
  EXPECT_TRUE(testing::FileNames(dir.path()).empty());
}

TEST(EnvDoorsTest, RenamesReplaceOnlyWhenAskedTo) {
  struct Case {
    bool held;  // the source is held exclusively while it moves
    bool replace;
    bool renamed;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {false, false, false, {{"a", "a"}, {"b", "b"}}},
      {false, true, true, {{"b", "a"}}},
      {true, false, false, {{"a", "a"}, {"b", "b"}}},
      {true, true, true, {{"b", "a"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteTextFile(dir.path() + "a", "a");
    WriteTextFile(dir.path() + "b", "b");
    {
      std::unique_ptr<HeldFile> held;
      if (c.held) held = Env::Default()->OpenHeld(dir.path() + "a", ShareMode::kExclusive);
      if (c.replace) {
        Env::Default()->RenameFile(dir.path() + "a", dir.path() + "b");
      } else {
        EXPECT_EQ(Env::Default()->RenameFileNoReplace(dir.path() + "a", dir.path() + "b") == NewName::kMade,
                  c.renamed);
      }
    }
    EXPECT_EQ(testing::FileContents(dir.path()), c.after) << c.held << c.replace;
  }
  TempDir dir;
  WriteTextFile(dir.path() + "a", "a");
  EXPECT_EQ(Env::Default()->RenameFileNoReplace(dir.path() + "a", dir.path() + "c"), NewName::kMade);
  EXPECT_EQ(ReadTextFile(dir.path() + "c"), "a");
}

#ifdef _WIN32
// The look that order files get over the settle wait keeps no writer off on
// Windows, where a share mode would make the business system's write fail:
// the writer's change shows in the file's state instead.
TEST(EnvDoorsTest, ALookKeepsNoWriterOffOnWindows) {
  TempDir dir;
  const std::string path = dir.path() + "4711_A.txt";
  WriteTextFile(path, "ITEM 1\r\n");
  std::unique_ptr<HeldFile> look = Env::Default()->OpenHeld(path, ShareMode::kLook, Links::kRefuse);
  const FileState before = look->State();
  {
    std::ofstream writer(path, std::ios::app | std::ios::binary);
    ASSERT_TRUE(writer.is_open());
    writer << "ITEM 2\r\n";
  }
  EXPECT_FALSE(look->Leased());
  EXPECT_NE(look->State(), before);
}
#endif

// An entry that is no file can never be read; a missing file is no lasting
// fault of the entry.
TEST(EnvDoorsTest, OnlyAFileIsHeldAndAMissingOneIsNoLastingFault) {
  TempDir dir;
  const std::string folder = dir.Make("4711_A.txt");
  try {
    Env::Default()->OpenHeld(folder, ShareMode::kDenyWrite, Links::kRefuse);
    ADD_FAILURE() << "a directory was opened";
  } catch (const EFileUnusable& e) {
    EXPECT_EQ(std::string(e.what()), CannotOpenMessage(folder, EISDIR));
  }
  try {
    Env::Default()->OpenHeld(dir.path() + "gone_A.txt", ShareMode::kDenyWrite, Links::kRefuse);
    ADD_FAILURE() << "a missing file was opened";
  } catch (const EFileMissing& e) {
    EXPECT_NE(std::string(e.what()).find("gone_A.txt"), std::string::npos) << e.what();
  }
}

// Temporaries are created exclusively, and a new name is given only where no
// entry has it: none of these replaces what is there.
TEST(EnvDoorsTest, NewNamesLeaveATakenNameAlone) {
  TempDir dir;
  WriteTextFile(dir.path() + "a", "a");
  WriteTextFile(dir.path() + "b", "b");
  EXPECT_EQ(Env::Default()->CreateNewFile(dir.path() + "b"), nullptr);
  EXPECT_EQ(Env::Default()->RenameFileNoReplace(dir.path() + "a", dir.path() + "b"), NewName::kTaken);
  EXPECT_EQ(Env::Default()->LinkFile(dir.path() + "a", dir.path() + "b"), NewName::kTaken);
  EXPECT_EQ(ReadTextFile(dir.path() + "b"), "b");
  EXPECT_EQ(Env::Default()->RenameFileNoReplace(dir.path() + "a", dir.path() + "c"), NewName::kMade);
  EXPECT_EQ(ReadTextFile(dir.path() + "c"), "a");
  EXPECT_EQ(Env::Default()->LinkFile(dir.path() + "c", dir.path() + "d"), NewName::kMade);
  EXPECT_EQ(ReadTextFile(dir.path() + "d"), "a");
  EXPECT_THROW(Env::Default()->RenameFileNoReplace(dir.path() + "gone", dir.path() + "e"), EInOutError);
  EXPECT_THROW(Env::Default()->CreateNewFile(dir.path() + "missing/file"), EFCreateError);
  auto made = Env::Default()->CreateNewFile(dir.path() + "new");
  ASSERT_NE(made, nullptr);
  made->Append("new");
  made->Close();
  EXPECT_EQ(ReadTextFile(dir.path() + "new"), "new");
}

// A file half written is removed before its handle is closed.
TEST(EnvDoorsTest, ANewFileCanBeDeletedWhileItIsOpen) {
  TempDir dir;
  auto file = Env::Default()->CreateNewFile(dir.path() + ".tolva-00000000000000ab.tmp");
  ASSERT_NE(file, nullptr);
  file->Append("half");
  Env::Default()->DeleteFile(dir.path() + ".tolva-00000000000000ab.tmp");
  file.reset();
  EXPECT_TRUE(testing::FileNames(dir.path()).empty());
}

// The log's stamps follow the region: the C library's locale on POSIX (the
// tests run in "C"), the user's regional settings on Windows (the Windows
// tests run with en-US).
TEST(EnvDoorsTest, TheLogTimeUsesTheRegionalFormats) {
#ifndef _WIN32
  std::setlocale(LC_ALL, "C");
#endif
  const std::tm afternoon = testing::StandStillTime();
  std::tm midnight = afternoon;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  struct Case {
    const std::tm& time;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {afternoon, "03/15/08 14:05:09", "3/15/2008 2:05:09 PM"},
      {midnight, "03/15/08", "3/15/2008"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogDateTime(c.time), kWindows ? c.windows : c.posix);
}

// Names are held as the system gives them: on Windows in UTF-8, so that a
// name of any script can be listed, opened, renamed and removed, also one
// that the ANSI code page cannot write (Greek, Polish) and one that a program
// made through the wide API. A message shows such a name as a text, with "?"
// for what the code page lacks.
TEST(EnvDoorsTest, NamesOfEveryScriptReachTheFileAndMessagesShowThemAsText) {
  TempDir dir;
  Env* env = Env::Default();
  const std::string names[] = {"M\xC3\xBCller_A.txt", "\xCE\xA9mega_A.txt",
                               "Zam\xC3\xB3wienie \xC5\x81\xC3\xB3" "d\xC5\xBA_A.txt"};
  for (const std::string& name : names) {
    auto file = env->CreateNewFile(dir.path() + name);
    ASSERT_NE(file, nullptr) << name;
    file->Append("A 1\r\n");
    file->Close();
    EXPECT_TRUE(env->FileExists(dir.path() + name)) << name;
    EXPECT_EQ(env->OpenHeld(dir.path() + name, ShareMode::kMove, Links::kRefuse)->ReadAll(), "A 1\r\n") << name;
    EXPECT_EQ(env->RenameFileNoReplace(dir.path() + name, dir.path() + name + ".old"), NewName::kMade) << name;
  }
  std::set<std::string> listed;
  for (const DirEntry& e : env->ListDirectory(dir.path())) listed.insert(e.name);
  EXPECT_EQ(listed, (std::set<std::string>{names[0] + ".old", names[1] + ".old", names[2] + ".old"}));
  for (const std::string& name : names) env->DeleteFile(dir.path() + name + ".old");
  EXPECT_TRUE(env->ListDirectory(dir.path()).empty());

  try {
    env->OpenHeld(dir.path() + names[1], ShareMode::kDenyWrite);
    ADD_FAILURE() << "opened a file that is not there";
  } catch (const EFileMissing& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + PathText(dir.path() + names[1]) + "\""), std::string::npos) << e.what();
    if (kWindows) {
      EXPECT_NE(std::string(e.what()).find("\\?mega_A.txt\""), std::string::npos) << e.what();
    }
  }

#ifdef _WIN32
  const std::string dir_path = dir.path();
  const std::wstring wide_dir(dir_path.begin(), dir_path.end());
  HANDLE omega = ::CreateFileW((wide_dir + L"\u03A9_A.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(omega, INVALID_HANDLE_VALUE);
  ::CloseHandle(omega);
  const std::vector<DirEntry> made = env->ListDirectory(dir.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "\xCE\xA9_A.txt");
  EXPECT_EQ(env->OpenHeld(dir.path() + made[0].name, ShareMode::kDenyWrite)->ReadAll(), "");
#endif
}

// The client's own files (the log and its lock) are written only where a
// regular file of one name is, or none: never through a link, into a FIFO,
// or into a file that has a second name elsewhere.
TEST(EnvDoorsTest, TheClientsOwnFilesAreNeverWrittenThroughAnotherEntry) {
  using Open = std::unique_ptr<WritableFile> (*)(const std::string&);
  const std::pair<const char*, Open> opens[] = {
      {"CreateFile", [](const std::string& p) { return Env::Default()->CreateFile(p); }},
      {"AppendFile", [](const std::string& p) { return Env::Default()->AppendFile(p); }},
      {"CreateLockedFile", [](const std::string& p) { return Env::Default()->CreateLockedFile(p); }},
  };
  struct Planted {
    const char* what;
    bool posix_only;  // Wine makes no symbolic links nor FIFOs
    void (*plant)(const std::string& victim, const std::string& at);
    const char* reason;
  };
  const Planted planted[] = {
      {"a hard link", false, [](const std::string& v, const std::string& at) { std::filesystem::create_hard_link(v, at); },
       "It has a second name (a hard link)."},
      {"a symbolic link", true, [](const std::string& v, const std::string& at) { std::filesystem::create_symlink(v, at); },
       "It is a symbolic link."},
#ifndef _WIN32
      {"a FIFO", true, [](const std::string&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       "It is not a regular file."},
#endif
  };
  for (const auto& [name, open] : opens) {
    for (const Planted& p : planted) {
      if (kWindows && p.posix_only) continue;
      SCOPED_TRACE(std::string(name) + " at " + p.what);
      TempDir dir;
      const std::string victim = dir.path() + "TolvaSettings.properties", at = dir.path() + "run.log";
      WriteTextFile(victim, "Username=dealer\r\n");
      p.plant(victim, at);
      try {
        open(at);
        ADD_FAILURE() << "opened";
      } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), CannotCreateMessage(at, p.reason));
      }
      EXPECT_EQ(ReadTextFile(victim), "Username=dealer\r\n");
    }
  }
}

// --check asks whether a run holds the lock without making one.
TEST(EnvDoorsTest, AProbeOfTheLockCreatesNothingAndSeesAHolder) {
  TempDir dir;
  const std::string lock = dir.path() + "run.log.lock";
  EXPECT_EQ(Env::Default()->ProbeLock(lock), LockState::kMissing);
  EXPECT_TRUE(testing::FileNames(dir.path()).empty());
  {
    auto run = Env::Default()->CreateLockedFile(lock);
    EXPECT_EQ(Env::Default()->ProbeLock(lock), LockState::kHeld);
    EXPECT_THROW(Env::Default()->CreateLockedFile(lock), EFileBusy);
  }
  EXPECT_EQ(Env::Default()->ProbeLock(lock), LockState::kFree);
  EXPECT_NO_THROW(Env::Default()->CreateLockedFile(lock)) << "the probe kept the lock";
}

#ifdef _WIN32
// A viewer as Get-Content -Wait opens the log: reading, sharing reading and
// writing but not deletion, so that the log cannot be renamed while it looks.
// The client's log lets it in, and the kept logs wait for a later run.
TEST(EnvDoorsTest, AViewerWithoutDeleteSharingIsLetInAndCannotStopTheLog) {
  TempDir dir;
  const std::string log = dir.path() + "run.log";
  auto file = Env::Default()->CreateFile(log);
  file->Append("first\r\n");
  const std::wstring wide(log.begin(), log.end());
  HANDLE viewer = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE) << "the log kept the viewer out";
  file.reset();
  EXPECT_THROW(Env::Default()->RenameFile(log, log + ".1"), EInOutError);
  auto continued = Env::Default()->AppendFile(log);
  continued->Append("second\r\n");
  continued.reset();
  ::CloseHandle(viewer);
  EXPECT_EQ(ReadTextFile(log), "first\r\nsecond\r\n");
}
#endif

// statvfs's f_bavail, or GetDiskFreeSpaceExW's bytes free to the caller: the
// figure the standard library gives as available. Other programs write
// meanwhile, so the two may differ a little.
TEST(EnvDoorsTest, FreeBytesIsWhatTheCallerMayStillWriteThere) {
  TempDir dir;
  const uint64_t available = std::filesystem::space(dir.path()).available;
  const uint64_t free_bytes = Env::Default()->FreeBytes(dir.path());
  const uint64_t tolerance = uint64_t{64} << 20;
  EXPECT_LE(free_bytes, available + tolerance);
  EXPECT_GE(free_bytes + tolerance, available);

  const std::string missing = dir.path() + "missing/";
  try {
    Env::Default()->FreeBytes(missing);
    ADD_FAILURE() << "free space of a missing directory";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read the free space of directory \"" + missing + "\". " + SystemErrorText(ENOENT));
  }
}

// What the client watches for in the upload directory: an order renamed
// into it, written, or given new permissions; its own moves out of it are no
// news (inotify; ReadDirectoryChangesW).
TEST(EnvDoorsTest, AWatchedDirectoryReportsWhatComesAndNotWhatLeaves) {
  TempDir dir;
  const std::filesystem::path upload = dir.Make("upload");
  const std::filesystem::path outside = dir.path();
  WriteTextFile((outside / "4711_A.tmp").string(), "order");
  WriteTextFile((upload / "4712_A.txt").string(), "order");
  struct Case {
    const char* name;
    std::function<void()> act;
    WatchEvent expected;
  };
  const Case cases[] = {
      {"nothing", [] {}, WatchEvent::kTimeout},
      {"renamed into it", [&] { std::filesystem::rename(outside / "4711_A.tmp", upload / "4711_A.txt"); },
       WatchEvent::kChange},
      {"written", [&] { WriteTextFile((upload / "4711_A.txt").string(), "order, longer"); }, WatchEvent::kChange},
      {"given new permissions",
       [&] {
         std::filesystem::permissions(upload / "4711_A.txt", std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       WatchEvent::kChange},
      {"renamed out of it", [&] { std::filesystem::rename(upload / "4711_A.txt", outside / "4711_A.txt"); },
       WatchEvent::kTimeout},
      {"removed", [&] { std::filesystem::remove(upload / "4712_A.txt"); }, WatchEvent::kTimeout},
  };
  std::unique_ptr<DirectoryWatch> watch = Env::Default()->WatchDirectory(upload.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    // A change is waited for long enough for a busy machine; none for a moment.
    EXPECT_EQ(watch->Wait(c.expected == WatchEvent::kChange ? 10.0 : 0.3), c.expected);
    // Windows may report one write in more than one read of the changes.
    for (int more = 0; more < 10 && watch->Wait(0.1) == WatchEvent::kChange; ++more) {
    }
  }
  EXPECT_THROW(Env::Default()->WatchDirectory((outside / "missing").string()), EInOutError);
}

// A failure carries its facts, and its text is made of them.
TEST(EnvFailureTest, ARefusedRenameCarriesBothNamesAndTheErrno) {
  TempDir dir;
  const std::string from = dir.path() + "gone.txt", to = dir.path() + "new.txt";
  try {
    Env::Default()->RenameFile(from, to);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.failure().action, FileAction::kRename);
    EXPECT_EQ(e.failure().path, from);
    EXPECT_EQ(e.failure().to, to);
    EXPECT_EQ(e.failure().error_number, ENOENT);
    EXPECT_EQ(std::string(e.what()), FileFailureText(e.failure()));
  }
}

TEST(EnvFailureTest, AnUnreadableDirectoryIsNoEmptyOne) {
  TempDir dir;
  try {
    Env::Default()->ListDirectory(dir.path() + "missing");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.failure().action, FileAction::kList);
    EXPECT_EQ(e.failure().path, dir.path() + "missing");
    EXPECT_EQ(e.failure().error_number, ENOENT);
    EXPECT_EQ(std::string(e.what()),
              "Cannot read directory \"" + PathText(dir.path() + "missing") + "\". No such file or directory");
  }
}

}  // namespace
}  // namespace tolva
