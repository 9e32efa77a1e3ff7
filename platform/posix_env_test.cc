// The real system's file services, as the order files' owners meet them.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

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

// Plays the second program from within the test process. That works because leases and flock locks
// belong to an open file description, not to a process, so a separate open conflicts just as one
// from elsewhere would.
class OtherProgram {
 public:
  OtherProgram(const std::string& path, Other what) {
    // fd_ stays -1 here, so the destructor has nothing to close.
    if (what == Other::kNothing) return;
    // Both writing cases open with O_WRONLY; the flock case then takes its lock on the same
    // descriptor.
    fd_ = ::open(path.c_str(), what == Other::kReads ? O_RDONLY : O_WRONLY);
    if (what == Other::kHoldsExclusiveFlock) ::flock(fd_, LOCK_EX);
  }
  ~OtherProgram() {
    // This also drops the flock, since no other descriptor shares the open file description.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

struct HoldCase {
  ShareMode mode;
  Other other;
  // Whether OpenHeld must raise EFileBusy.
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
    // Opened before the hold is tried and closed at the end of each pass, so the next row finds
    // the file free again.
    OtherProgram other(path, c.other);
    bool refused = false;
    try {
      // The held file is a temporary that dies with this statement, so no hold outlives its row.
      EXPECT_EQ(Env::Default()->OpenHeld(path, c.mode)->ReadAll(), "A 1\r\n");
    } catch (const EFileBusy& e) {
      refused = true;
      // rfind with position 0 can match only at the very start, so this checks the beginning of
      // the message and leaves the reason after it open.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + path + "\". ", 0), 0u);
    }
    EXPECT_EQ(refused, c.refused) << static_cast<int>(c.mode) << " " << static_cast<int>(c.other);
  }
}

TEST(PosixEnvTest, AnotherOpenBreaksTheLeaseAndTheHolderSeesIt) {
  struct Case {
    ShareMode mode;
    int other_flags;
    bool breaks;
  };
  const Case cases[] = {
      {ShareMode::kDenyWrite, O_RDONLY, false},
      {ShareMode::kDenyWrite, O_WRONLY, true},
      {ShareMode::kExclusive, O_RDONLY, true},
  };
  TempDir dir;
  std::string path = dir.path() + "4711_A.txt";
  WriteTextFile(path, "A 1\r\n");
  for (const Case& c : cases) {
    auto held = Env::Default()->OpenHeld(path, c.mode, Links::kRefuse);
    // Without a lease to begin with, the rows that expect a break would pass without proving
    // anything.
    ASSERT_TRUE(held->Leased());
    // Non-blocking, so the other open is refused at once instead of waiting
    // for the lease to be given up; it breaks the lease all the same.
    int fd = ::open(path.c_str(), c.other_flags | O_NONBLOCK);
    // A conflicting open fails and leaves fd at -1; the O_RDONLY open beside kDenyWrite succeeds
    // and has to be closed.
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(held->Leased(), !c.breaks) << static_cast<int>(c.mode) << " " << c.other_flags;
  }
}

TEST(PosixEnvTest, TheStateChangesWithEveryWrite) {
  TempDir dir;
  std::string path = dir.path() + "4711_A.txt";
  WriteTextFile(path, "A 1\r\n");
  auto held = Env::Default()->OpenHeld(path, ShareMode::kDenyWrite);
  FileState first = held->State();
  // "A 1\r\n" is five bytes: three characters, CR and LF.
  EXPECT_EQ(first.size, 5);
  EXPECT_EQ(held->State(), first);
  // The hold has to go first: the append below opens for writing without O_NONBLOCK, so it would
  // wait on a lease that this same thread holds.
  held.reset();
  // The temporary stream is flushed and closed at the end of the statement, so the next open
  // already sees six bytes.
  std::ofstream(path, std::ios::app) << "B";
  EXPECT_NE(Env::Default()->OpenHeld(path, ShareMode::kDenyWrite)->State(), first);
}

// Makes a listening socket named path.
void MakeSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed address keeps a NUL at the end,
  // and a longer path would be cut short.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // bind creates the name in the file system, and the name stays after the descriptor is closed. A
  // failed ASSERT returns from this helper only, not from the calling test.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(PosixEnvTest, OnlyARegularFileIsOpenedAndNothingIsWaitedFor) {
  TempDir dir;
  const std::string fifo = dir.path() + "pipe_A.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string secret = dir.path() + "secret";
  WriteTextFile(secret, "secret lines");
  const std::string link = dir.path() + "9000_A.txt";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  const std::string fifo_link = dir.path() + "9001_A.txt";
  ASSERT_EQ(::symlink(fifo.c_str(), fifo_link.c_str()), 0);
  const std::string socket = dir.path() + "socket_A.txt";
  MakeSocket(socket);

  struct Case {
    std::string path;
    Links links;
    const char* reason;
  };
  // fifo_link appears twice: followed, it is refused for what it points to; with kRefuse, for
  // being a link, whatever its target is. On Linux, opening a socket by its path fails by itself,
  // yet the message must be the same as for the other special files.
  const Case cases[] = {
      // Opening a FIFO for reading would wait for a writer forever.
      {fifo, Links::kFollow, "It is not a regular file."},
      {fifo_link, Links::kFollow, "It is not a regular file."},
      {dir.path(), Links::kFollow, "Is a directory"},
      {socket, Links::kRefuse, "It is not a regular file."},
      {"/dev/null", Links::kRefuse, "It is not a regular file."},
      {link, Links::kRefuse, "It is a symbolic link."},
      {fifo_link, Links::kRefuse, "It is a symbolic link."},
  };
  for (const Case& c : cases) {
    try {
      Env::Default()->OpenHeld(c.path, ShareMode::kDenyWrite, c.links);
      // Reached only when OpenHeld raised nothing.
      ADD_FAILURE() << c.path << " was opened";
    } catch (const EFileUnusable& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
  }
  // The same link opens once links are followed, so its refusal above came from Links::kRefuse and
  // not from the target.
  EXPECT_EQ(Env::Default()->OpenHeld(link, ShareMode::kDenyWrite, Links::kFollow)->ReadAll(), "secret lines");
  // A directory does not count as an existing file, but a FIFO does, although OpenHeld refuses
  // both.
  EXPECT_FALSE(Env::Default()->FileExists(dir.path()));
  EXPECT_TRUE(Env::Default()->FileExists(fifo));
}

// Serves as both the user id and the group id in AsAnotherUser.
constexpr uid_t kNobody = 65534;

// Runs check in a child process as an unprivileged user, as the client runs
// beside a dealer's system that owns the files; true when check returned true.
bool AsAnotherUser(const std::function<bool()>& check) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The groups go before the user id, because a process that has given up root may no longer
    // change them. The chain stops at the first failure, and check then does not run at all, so it
    // cannot pass with root's rights.
    bool passed = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    // No exception may leave the child, or it would unwind into its copy of the running test.
    // _exit likewise ends it without running the destructors and exit handlers inherited from the
    // parent.
    try {
      passed = passed && check();
    } catch (...) {
      passed = false;
    }
    ::_exit(passed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only the exit status reaches the parent, so a check reports by its return value, not by
  // EXPECT. A child killed by a signal counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True for Failure or a type derived from it; false when call returns normally or raises anything
// else.
template <class Failure>
bool Raises(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(PosixEnvTest, AnotherUsersFileIsReadWithoutALeaseAndAnUnreadableOneIsNotReadable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  const std::string readable = dir.path() + "4711_A.txt";
  const std::string unreadable = dir.path() + "4712_A.txt";
  WriteTextFile(readable, "A 1\r\n");
  WriteTextFile(unreadable, "A 2\r\n");
  ::chmod(readable.c_str(), 0644);
  ::chmod(unreadable.c_str(), 0000);
  // Linux grants a lease only to the file's owner or to a process with CAP_LEASE. The child is
  // neither, so the file must still open and read, with Leased() false.
  EXPECT_TRUE(AsAnotherUser([&] {
    auto held = Env::Default()->OpenHeld(readable, ShareMode::kDenyWrite, Links::kRefuse);
    return held->ReadAll() == "A 1\r\n" && !held->Leased();
  }));
  // Root may read a file of mode 0000, so this refusal shows only in the unprivileged child.
  EXPECT_TRUE(AsAnotherUser([&] {
    return Raises<EFileNotReadable>([&] { Env::Default()->OpenHeld(unreadable, ShareMode::kDenyWrite, Links::kRefuse); });
  }));
}

TEST(PosixEnvTest, CreateNewFileNeverReplacesNorFollowsALink) {
  TempDir dir;
  const std::string victim = dir.path() + "victim";
  WriteTextFile(victim, "victim");
  const std::string planted = dir.path() + ".planted";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  // A plain open with O_CREAT would follow this link and create its missing target; the check for
  // made-through-link below would show that.
  const std::string dangling = dir.path() + ".dangling";
  ASSERT_EQ(::symlink((dir.path() + "made-through-link").c_str(), dangling.c_str()), 0);

  // A name already taken yields null, whether a file or a link holds it; the missing directory at
  // the end raises EFCreateError instead.
  EXPECT_EQ(Env::Default()->CreateNewFile(victim), nullptr);
  EXPECT_EQ(Env::Default()->CreateNewFile(planted), nullptr);
  EXPECT_EQ(Env::Default()->CreateNewFile(dangling), nullptr);
  EXPECT_EQ(testing::ReadTextFile(victim), "victim");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "made-through-link"));
  EXPECT_THROW(Env::Default()->CreateNewFile(dir.path() + "missing/file"), EFCreateError);
}

// A shared file gets the usual permissions less the umask; the client's own
// state gets exactly its mode, whatever the umask lets through or takes.
TEST(PosixEnvTest, ANewFileGetsItsAccessWhateverTheUmask) {
  TempDir dir;
  // For kShared the umask counts: 0666 less 022 is 0644, less 007 is 0660. The other modes must
  // come out whole: 0640 less 077 would leave 0600, and 0600 less 0277 only 0400.
  const struct {
    FileAccess access;
    mode_t umask;
    mode_t mode;
  } cases[] = {
      {FileAccess::kShared, 022, 0644},    {FileAccess::kShared, 007, 0660},
      {FileAccess::kGroupRead, 002, 0640}, {FileAccess::kGroupRead, 077, 0640},
      {FileAccess::kOwnerOnly, 000, 0600}, {FileAccess::kOwnerOnly, 0277, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Traces the row from 0, while the file names count from 1: row 0 makes new1.
    SCOPED_TRACE(n);
    const std::string path = dir.path() + "new" + std::to_string(++n);
    // The umask belongs to the whole process, so it is put back right after the creation, before
    // an ASSERT can leave the test.
    mode_t previous = ::umask(c.umask);
    auto file = Env::Default()->CreateNewFile(path, c.access);
    ::umask(previous);
    ASSERT_NE(file, nullptr);
    file->Close();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// statvfs's f_favail where the file system counts its files; a missing
// directory is named, as for the free space.
TEST(PosixEnvTest, FreeInodesAreTheFilesTheCallerMayStillCreate) {
  TempDir dir;
  struct statvfs info {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
  const std::optional<uint64_t> free_inodes = Env::Default()->FreeInodes(dir.path());
  // A file system without a fixed number of inodes reports 0 here, and the answer must then be
  // none rather than zero.
  if (info.f_files == 0) {
    EXPECT_EQ(free_inodes, std::nullopt);
  } else {
    // Other programs create files meanwhile.
    ASSERT_TRUE(free_inodes.has_value());
    EXPECT_LE(*free_inodes, info.f_files);
    // The slack is added on the left because the numbers are unsigned: f_favail less 100000 would
    // wrap around when fewer files are free.
    EXPECT_GE(*free_inodes + 100000, static_cast<uint64_t>(info.f_favail));
  }
  const std::string missing = dir.path() + "missing/";
  try {
    Env::Default()->FreeInodes(missing);
    ADD_FAILURE() << "free files of a missing directory";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read the free files of directory \"" + missing + "\". " +
                                         SystemErrorText(ENOENT));
  }
}

TEST(PosixEnvTest, UnpredictableNumbersDiffer) {
  std::set<uint64_t> numbers;
  // The set drops duplicates, so eight entries mean that no two numbers were equal.
  for (int i = 0; i < 8; ++i) numbers.insert(Env::Default()->UnpredictableNumber());
  EXPECT_EQ(numbers.size(), 8u);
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
  // Exactly the four entries made above, so "." and ".." must not be listed.
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_TRUE(by_name["plain_A.txt"].is_directory && !by_name["plain_A.txt"].hidden &&
              !by_name["plain_A.txt"].read_only);
  EXPECT_TRUE(by_name[".hidden_A.txt"].hidden);
  EXPECT_TRUE(by_name["locked_A.txt"].read_only);
  EXPECT_FALSE(by_name["order_A.txt"].is_directory);
  EXPECT_THROW(Env::Default()->ListDirectory(dir.path() + "missing/"), EInOutError);
}

TEST(PosixEnvTest, ARenameToAnotherFileSystemSaysSo) {
  TempDir dir;
  struct stat here, shm;
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  WriteTextFile(dir.path() + "a", "a");
  // The process id keeps runs at the same time from using one name.
  const std::string other = "/dev/shm/tolva-rename-test-" + std::to_string(::getpid());
  EXPECT_EQ(Env::Default()->RenameFileNoReplace(dir.path() + "a", other), NewName::kOtherFileSystem);
  // The refused rename must neither remove the source nor leave a copy at the target.
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "a"));
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(PosixEnvTest, ALinkToAnotherUsersFileIsUnsupportedUnderProtectedHardlinks) {
  std::ifstream setting("/proc/sys/fs/protected_hardlinks");
  int protected_hardlinks = 0;
  // When the setting cannot be read the value stays 0, and the test is skipped.
  setting >> protected_hardlinks;
  if (::geteuid() != 0 || protected_hardlinks != 1) GTEST_SKIP() << "needs root and fs.protected_hardlinks=1";
  TempDir dir;
  // Mode 0777 lets the other user create names in this directory, so the link is refused because
  // of the file: it belongs to root, and its mode 0600 gives others no access.
  const std::string shared = dir.Make("shared");
  ::chmod(shared.c_str(), 0777);
  WriteTextFile(shared + "4711_A.txt", "A 1\r\n");
  ::chmod((shared + "4711_A.txt").c_str(), 0600);
  EXPECT_TRUE(AsAnotherUser([&] {
    return Env::Default()->LinkFile(shared + "4711_A.txt", shared + "linked") == NewName::kUnsupported;
  }));
}

TEST(PosixEnvTest, DisableCoreDumpsMakesTheProcessNonDumpable) {
  // The flag belongs to the whole process; starting from 1 shows that the call changes it, and it
  // is set back to 1 for the tests that follow.
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  Env::Default()->DisableCoreDumps();
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

// The watch's descriptors: inotify's and the mount table's.
TEST(PosixEnvTest, AWatchHoldsTwoDescriptorsAndEndsWithItsDirectory) {
  TempDir dir;
  // Listing the directory takes a descriptor of its own, which each call counts, so it cancels out
  // when two counts are compared.
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  {
    std::unique_ptr<DirectoryWatch> watch = Env::Default()->WatchDirectory(dir.path());
    EXPECT_EQ(open_descriptors(), before + 2);
  }
  EXPECT_EQ(open_descriptors(), before);
  WriteTextFile(dir.path() + "file", "x");
  // A plain file and a missing directory must both be refused; the count afterwards shows that a
  // failed start leaves no descriptor open.
  for (const std::string& path : {dir.path() + "file", dir.path() + "missing/"}) {
    EXPECT_THROW(Env::Default()->WatchDirectory(path), EInOutError) << path;
  }
  EXPECT_EQ(open_descriptors(), before);
  // A watched directory moved away ends its watch, which says so.
  const std::string upload = dir.Make("upload");
  std::unique_ptr<DirectoryWatch> watch = Env::Default()->WatchDirectory(upload);
  // inotify follows the directory itself and not its path, so a watch that ignored the move would
  // go on at the new place.
  std::filesystem::rename(upload, dir.path() + "moved");
  EXPECT_THROW(watch->Wait(0.2), EInOutError);
}

}  // namespace
}  // namespace tolva
