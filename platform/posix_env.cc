// The Env of the real system: the only place of the client that calls POSIX
// file, directory and time services.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/env.h"
#include "platform/errors.h"

namespace tolva {

namespace {

volatile sig_atomic_t stop_requested = 0;
// The write end of a pipe that the first stop signal writes to, so that a
// wait in poll() wakes for it without looking in slices; the byte stays, and
// every later wait ends at once. -1 until stop requests are watched.
volatile sig_atomic_t stop_pipe_write = -1;
int stop_pipe_read = -1;

// The first stop signal is recorded; any later one ends the process at once.
void RecordStopRequest(int signal_number) {
  if (stop_requested != 0) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  stop_requested = 1;
  if (stop_pipe_write >= 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe_write, &byte, 1);
    errno = saved;
  }
}

// Milliseconds for poll() to wait left_seconds; -1 for ever. A wait of
// weeks comes back early, and the caller waits on.
int PollMilliseconds(double left_seconds) {
  if (std::isinf(left_seconds) && left_seconds > 0) return -1;
  if (!(left_seconds > 0)) return 0;
  return static_cast<int>(std::min(left_seconds, 1e6) * 1000) + 1;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Reset(); }
  int get() const { return fd_; }
  // Hands the descriptor over; this object no longer closes it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the result of close().
  int Reset() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A lease makes the kernel refuse it while a conflicting open exists. Another
// process opening the file while we hold one would raise SIGIO, whose default
// action ends the process; we only need the refusal, so SIGIO is ignored.
void IgnoreLeaseBreakSignal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGIO, SIG_IGN); });
}

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileState StateOf(const struct stat& st) {
  return {static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim),
          static_cast<int64_t>(st.st_nlink)};
}

// "Cannot open file "path". reason", raised as the kind of failure it is.
[[noreturn]] void RefuseOpen(const std::string& path, int err) {
  if (err == EAGAIN) throw EFileBusy(ErrnoFailure(FileAction::kOpen, err, path));
  if (err == EACCES || err == EPERM) throw EFileNotReadable(ErrnoFailure(FileAction::kOpen, err, path));
  if (err == ENOENT) throw EFileMissing(ErrnoFailure(FileAction::kOpen, err, path));
  throw EFOpenError(ErrnoFailure(FileAction::kOpen, err, path));
}

[[noreturn]] void RefuseKind(const std::string& path, const char* why) {
  throw EFileUnusable(FileFailure{FileAction::kOpen, path, "", 0, why});
}

// Only a regular file is read: a FIFO would wait for a writer, a device may
// act on being opened.
void RequireRegular(const std::string& path, mode_t mode) {
  if (S_ISLNK(mode)) RefuseKind(path, "It is a symbolic link.");
  if (S_ISDIR(mode)) throw EFileUnusable(ErrnoFailure(FileAction::kOpen, EISDIR, path));
  if (!S_ISREG(mode)) RefuseKind(path, "It is not a regular file.");
}

class PosixHeldFile : public HeldFile {
 public:
  PosixHeldFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  // Holds the file against other processes as mode says. A lease is refused
  // by the kernel while a conflicting open exists, and a writer cannot write
  // without an open file, so a granted lease keeps every writer off, flock
  // users included. Where leases are not available (not the owner without
  // CAP_LEASE, a file system without them) a non-blocking flock decides, which
  // writers that cooperate through flock respect; Leased() then says false.
  // Returns 0 or the errno of the refusal.
  int Hold(ShareMode mode) {
    if (mode == ShareMode::kShared) return 0;
    if (mode == ShareMode::kMove || mode == ShareMode::kLook) mode = ShareMode::kDenyWrite;
    IgnoreLeaseBreakSignal();
    int lease = mode == ShareMode::kExclusive ? F_WRLCK : F_RDLCK;
    if (::fcntl(fd_.get(), F_SETLEASE, lease) == 0) {
      lease_ = lease;
      return 0;
    }
    if (errno == EAGAIN) return EAGAIN;
    int lock = mode == ShareMode::kExclusive ? LOCK_EX : LOCK_SH;
    if (::flock(fd_.get(), lock | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
    return 0;
  }

  // A broken lease reports the type it is being lowered to.
  bool Leased() override { return lease_ != F_UNLCK && ::fcntl(fd_.get(), F_GETLEASE) == lease_; }

  FileState State() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) throw EFOpenError(ErrnoFailure(FileAction::kOpen, errno, path_));
    return StateOf(st);
  }

  // The bytes and the size, not the times: a file that is only read has
  // its access time changed, and fsync would commit that too.
  void Sync() override {
    if (::fdatasync(fd_.get()) != 0)
      throw EInOutError(ErrnoFailure(FileAction::kSyncFile, errno, path_));
  }

  std::string ReadAll() override {
    std::string content;
    // Held once at its size: a string grown by doubling holds two buffers at once.
    struct stat st;
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EFOpenError(ErrnoFailure(FileAction::kOpen, errno, path_));
      if (n == 0) return content;
      content.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  std::string path_;
  FileDescriptor fd_;
  int lease_ = F_UNLCK;
};

class PosixWritableFile : public WritableFile {
 public:
  // data_only: Sync forces the bytes and the size alone (fdatasync).
  PosixWritableFile(int fd, std::string path, bool data_only = false)
      : fd_(fd), path_(std::move(path)), data_only_(data_only) {}
  ~PosixWritableFile() override { fd_.Reset(); }
  int fd() const { return fd_.get(); }

  void Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing without an error means the disk is full.
      if (n <= 0) throw EWriteError(ErrnoFailure(FileAction::kWrite, n < 0 ? errno : ENOSPC, path_));
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Sync() override {
    const int synced = data_only_ ? ::fdatasync(fd_.get()) : ::fsync(fd_.get());
    if (synced != 0) throw EWriteError(ErrnoFailure(FileAction::kWrite, errno, path_));
  }

  void Close() override {
    if (fd_.Reset() != 0) throw EWriteError(ErrnoFailure(FileAction::kWrite, errno, path_));
  }

 private:
  FileDescriptor fd_;
  std::string path_;
  bool data_only_;
};

// A lock file that is removed while it is still held, and then closed.
class RemovedAtClose : public WritableFile {
 public:
  RemovedAtClose(std::unique_ptr<WritableFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  ~RemovedAtClose() override {
    try {
      Close();
    } catch (const EWriteError&) {
      // Closed all the same; a lock file has nothing to lose.
    }
  }
  void Append(std::string_view data) override { file_->Append(data); }
  void Sync() override { file_->Sync(); }
  void Close() override {
    if (!std::exchange(removed_, true)) ::unlink(path_.c_str());
    file_->Close();
  }

 private:
  std::unique_ptr<WritableFile> file_;
  std::string path_;
  bool removed_ = false;
};

// Standard output on a terminal: every line goes out whole as it is written.
class TerminalFile : public WritableFile {
 public:
  void Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t written = ::write(STDOUT_FILENO, data.data(), data.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw EWriteError("Stream write error. " + SystemErrorText(written < 0 ? errno : EIO));
      data.remove_prefix(static_cast<size_t>(written));
    }
  }
  void Sync() override {}
  void Close() override {}
};

// The client's own files: its log may be read by the group (the business
// system), never written; its lock is the owner's alone, since any process
// that can open it can hold it and keep every run out.
constexpr mode_t kLogMode = 0640;
constexpr mode_t kLockMode = 0600;
constexpr mode_t kPrivateMode = 0600;

mode_t ModeFor(FileAccess access) {
  switch (access) {
    case FileAccess::kOwnerOnly: return kLockMode;
    case FileAccess::kGroupRead: return kLogMode;
    case FileAccess::kShared: break;
  }
  return 0666;
}

[[noreturn]] void RefuseCreate(const std::string& path, const char* why) {
  throw EFCreateError(FileFailure{FileAction::kCreate, path, "", 0, why});
}

[[noreturn]] void FailCreate(const std::string& path, int error_number) {
  throw EFCreateError(ErrnoFailure(FileAction::kCreate, error_number, path));
}

// Opens or creates path for writing as a file of the client's own: never
// through a symbolic link, never a FIFO or a device (non-blocking, so that
// the open cannot wait for a reader), never a file with a second name, and
// with exactly mode, whatever the umask. Nothing in the file changes here.
int OpenOwnFile(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0 && errno == ELOOP) RefuseCreate(path, "It is a symbolic link.");
  if (fd < 0 && errno == ENXIO) RefuseCreate(path, "It is not a regular file.");
  if (fd < 0) FailCreate(path, errno);
  FileDescriptor file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) FailCreate(path, errno);
  if (S_ISDIR(st.st_mode)) FailCreate(path, EISDIR);
  if (!S_ISREG(st.st_mode)) RefuseCreate(path, "It is not a regular file.");
  if (st.st_nlink != 1) RefuseCreate(path, "It has a second name (a hard link).");
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) FailCreate(path, errno);
  return file.Release();
}

std::string CannotWatchMessage(const std::string& dir, int err) {
  return "Cannot watch directory \"" + dir + "\". " + SystemErrorText(err);
}

// An inotify descriptor on one directory, beside the mount table, whose
// change (a mount over the directory, say) sends no inotify event; and the
// stop pipe, so that a stop wakes the wait and nothing else does.
class InotifyWatch : public DirectoryWatch {
 public:
  InotifyWatch(int fd, std::string dir, Env* env)
      : fd_(fd), mounts_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)), dir_(std::move(dir)), env_(env) {
    ReadMounts();
  }

  WatchEvent Wait(double seconds) override {
    const double until = env_->MonotonicSeconds() + seconds;
    const size_t told = names_.size();
    for (;;) {
      if (env_->StopRequested()) return WatchEvent::kStop;
      if (names_.size() > told) return WatchEvent::kChange;
      pollfd ready[3] = {{fd_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}, {stop_pipe_read, POLLIN, 0}};
      const int rc = ::poll(ready, 3, PollMilliseconds(until - env_->MonotonicSeconds()));
      if (rc < 0 && errno != EINTR) throw EInOutError(CannotWatchMessage(dir_, errno));
      if (rc > 0 && (ready[1].revents & (POLLPRI | POLLERR)) != 0) {
        ReadMounts();
        names_.push_back("");
      }
      if (rc > 0 && (ready[0].revents & POLLIN) != 0) DrainEvents();
      if (rc == 0 && until - env_->MonotonicSeconds() <= 0) return WatchEvent::kTimeout;
    }
  }

  std::vector<std::string> ChangedNames() override { return std::exchange(names_, {}); }

 private:
  // The mount table read through, so that only its next change is told.
  void ReadMounts() {
    if (mounts_.get() < 0) return;
    ::lseek(mounts_.get(), 0, SEEK_SET);
    char buffer[4096];
    while (::read(mounts_.get(), buffer, sizeof buffer) > 0) {
    }
  }

  // Every event queued, with the names they are about; but a directory
  // removed or moved away is watched no more.
  void DrainEvents() {
    alignas(inotify_event) char buffer[4096];
    bool ended = false;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) throw EInOutError(CannotWatchMessage(dir_, errno));
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ended = ended || (event->mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) != 0;
        names_.push_back(event->len > 0 && (event->mask & IN_Q_OVERFLOW) == 0 ? std::string(event->name) : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (ended) throw EInOutError(CannotWatchMessage(dir_, ENOENT));
  }

  FileDescriptor fd_;
  FileDescriptor mounts_;
  std::string dir_;
  Env* env_;
  std::vector<std::string> names_;
};

// What a run lock says of its holder (CreateLockedFile).
std::string LockHolder(const std::tm& now) {
  char since[32];
  std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &now);
  return "process " + std::to_string(::getpid()) + " since " + since + "\n";
}

class PosixEnv : public Env {
 public:
  std::string ExecutablePath() override {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
  }

  void SetCurrentDirectory(const std::string& dir) override {
    if (::chdir(dir.c_str()) != 0)
      throw EInOutError(ErrnoFailure(FileAction::kChangeDirectory, errno, dir));
  }

  // The kind of entry is looked at before the open, so that nothing but a
  // regular file is ever opened, and again after it, for an entry replaced
  // in between. Non-blocking, so that even then a FIFO cannot stall the run.
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    const bool follow = links == Links::kFollow;
    struct stat st;
    int looked = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked != 0) RefuseOpen(path, errno);
    RequireRegular(path, st.st_mode);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0 && errno == ELOOP && !follow) RequireRegular(path, S_IFLNK);
    if (fd < 0) RefuseOpen(path, errno);
    auto held = std::make_unique<PosixHeldFile>(path, fd);
    if (::fstat(fd, &st) != 0) RefuseOpen(path, errno);
    RequireRegular(path, st.st_mode);
    if (int refusal = held->Hold(mode)) RefuseOpen(path, refusal);
    return held;
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    auto file = std::make_unique<PosixWritableFile>(OpenOwnFile(path, O_WRONLY, kLogMode), path);
    if (::ftruncate(file->fd(), 0) != 0) FailCreate(path, errno);
    return file;
  }

  std::unique_ptr<WritableFile> AppendFile(const std::string& path) override {
    return std::make_unique<PosixWritableFile>(OpenOwnFile(path, O_WRONLY | O_APPEND, kLogMode), path);
  }

  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    auto file = std::make_unique<PosixWritableFile>(OpenOwnFile(path, O_RDWR, kLockMode), path);
    if (::flock(file->fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) throw EFileBusy(ErrnoFailure(FileAction::kCreate, errno, path));
      FailCreate(path, errno);
    }
    if (::ftruncate(file->fd(), 0) != 0) FailCreate(path, errno);
    file->Append(LockHolder(LocalTimeNow()));
    return file;
  }

  std::unique_ptr<WritableFile> AppendPrivateFile(const std::string& path, bool create_new) override {
    if (!create_new)
      return std::make_unique<PosixWritableFile>(OpenOwnFile(path, O_WRONLY | O_APPEND, kPrivateMode), path, true);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
    if (fd < 0 && errno == EEXIST) return nullptr;
    if (fd < 0) FailCreate(path, errno);
    auto file = std::make_unique<PosixWritableFile>(fd, path, true);
    if (::fchmod(fd, kPrivateMode) != 0) FailCreate(path, errno);
    return file;
  }

  // The lock is taken on the file opened, and holds only while path still
  // names it: a holder removes the file before it lets go, and one that
  // opened the old file meanwhile must take the new one.
  std::unique_ptr<WritableFile> CreateRemovableLock(const std::string& path) override {
    constexpr int kMostTries = 100;
    for (int tries = 1;; ++tries) {
      auto file = std::make_unique<PosixWritableFile>(OpenOwnFile(path, O_RDWR, kLockMode), path);
      if (::flock(file->fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw EFileBusy(ErrnoFailure(FileAction::kCreate, errno, path));
        FailCreate(path, errno);
      }
      struct stat held, named;
      if (::fstat(file->fd(), &held) != 0) FailCreate(path, errno);
      if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        if (::ftruncate(file->fd(), 0) != 0) FailCreate(path, errno);
        return std::make_unique<RemovedAtClose>(std::move(file), path);
      }
      if (tries == kMostTries) FailCreate(path, EAGAIN);
    }
  }

  LockState ProbeLock(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return LockState::kMissing;
    if (fd < 0 && errno == ELOOP) RefuseKind(path, "It is a symbolic link.");
    if (fd < 0) RefuseOpen(path, errno);
    FileDescriptor lock(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) RefuseOpen(path, errno);
    RequireRegular(path, st.st_mode);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::kFree;
    if (errno == EWOULDBLOCK) return LockState::kHeld;
    RefuseOpen(path, errno);
  }

  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) override {
    const mode_t mode = ModeFor(access);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) return nullptr;
    if (fd < 0) FailCreate(path, errno);
    auto file = std::make_unique<PosixWritableFile>(fd, path);
    // The umask may have taken bits that the mode gives (the group's read
    // under 0077): fchmod sets it exactly.
    if (access != FileAccess::kShared && ::fchmod(fd, mode) != 0) {
      const int error_number = errno;
      ::unlink(path.c_str());
      FailCreate(path, error_number);
    }
    return file;
  }

  void RenameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw EInOutError(ErrnoFailure(FileAction::kRename, errno, from, to));
  }

  NewName RenameFileNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return NewName::kMade;
    if (errno == EEXIST) return NewName::kTaken;
    if (errno == EXDEV) return NewName::kOtherFileSystem;
    if (errno == EINVAL || errno == ENOSYS) return NewName::kUnsupported;
    throw EInOutError(ErrnoFailure(FileAction::kRename, errno, from, to));
  }

  NewName LinkFile(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) == 0) return NewName::kMade;
    if (errno == EEXIST) return NewName::kTaken;
    if (errno == EXDEV) return NewName::kOtherFileSystem;
    // EPERM: fs.protected_hardlinks for a file of another user, or a file
    // system without hard links, as EOPNOTSUPP and EMLINK also say.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) return NewName::kUnsupported;
    throw EInOutError(ErrnoFailure(FileAction::kLink, errno, from, to));
  }

  void DeleteFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0)
      throw EInOutError(ErrnoFailure(FileAction::kDelete, errno, path));
  }

  // A run syncs the same few working directories after every archived order
  // and every saved document, so their handles stay open for the process.
  void SyncDirectory(const std::string& dir) override {
    std::lock_guard<std::mutex> lock(directories_mutex_);
    auto it = open_directories_.find(dir);
    if (it == open_directories_.end()) {
      int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) throw EInOutError(ErrnoFailure(FileAction::kSyncDirectory, errno, dir));
      it = open_directories_.try_emplace(dir, fd).first;
    }
    if (::fsync(it->second.get()) != 0) throw EInOutError(ErrnoFailure(FileAction::kSyncDirectory, errno, dir));
  }

  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    std::vector<DirEntry> entries;
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) throw EInOutError(ErrnoFailure(FileAction::kList, errno, dir));
    while (struct dirent* e = ::readdir(handle)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      DirEntry entry;
      entry.name = name;
      entry.hidden = name[0] == '.';
      // Only a directory's mode matters to the caller; the entry type of the
      // listing spares a stat of every order file.
      bool maybe_directory = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN || e->d_type == DT_LNK;
      struct stat st;
      if (maybe_directory && ::fstatat(::dirfd(handle), e->d_name, &st, 0) == 0) {
        entry.is_directory = S_ISDIR(st.st_mode);
        entry.read_only = (st.st_mode & S_IWUSR) == 0;
      }
      entries.push_back(std::move(entry));
    }
    ::closedir(handle);
    return entries;
  }

  std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& dir) override {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return DirectoryIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  // f_bavail leaves out the blocks kept for root.
  uint64_t FreeBytes(const std::string& dir) override {
    struct statvfs info {};
    if (::statvfs(dir.c_str(), &info) != 0) {
      throw EInOutError("Cannot read the free space of directory \"" + dir + "\". " + SystemErrorText(errno));
    }
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  }

  // A file system without a fixed number of inodes reports none at all.
  std::optional<uint64_t> FreeInodes(const std::string& dir) override {
    struct statvfs info {};
    if (::statvfs(dir.c_str(), &info) != 0) {
      throw EInOutError("Cannot read the free files of directory \"" + dir + "\". " + SystemErrorText(errno));
    }
    if (info.f_files == 0) return std::nullopt;
    return static_cast<uint64_t>(info.f_favail);
  }

  std::tm LocalTimeNow() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
  }

  double WallClockSeconds() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  double MonotonicSeconds() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  // On the stop pipe where there is one, so that a stop ends the wait at
  // once and nothing else wakes it; else in short slices.
  void Sleep(double seconds) override {
    constexpr double kSliceSeconds = 0.05;
    const double until = MonotonicSeconds() + seconds;
    for (double left = seconds; left > 0 && !StopRequested(); left = until - MonotonicSeconds()) {
      if (stop_pipe_read >= 0) {
        pollfd stop{stop_pipe_read, POLLIN, 0};
        ::poll(&stop, 1, PollMilliseconds(left));
        continue;
      }
      const double slice = std::min(left, kSliceSeconds);
      timespec pause{0, static_cast<long>(slice * 1e9)};
      ::nanosleep(&pause, nullptr);
    }
  }

  void WatchStopRequests() override {
    int ends[2];
    if (stop_pipe_read < 0 && ::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      stop_pipe_read = ends[0];
      stop_pipe_write = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = RecordStopRequest;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  }

  bool StopRequested() override { return stop_requested != 0; }

  // Not dumpable: no core, and /proc/PID/mem and ptrace are the superuser's
  // alone. A zero core limit holds should the flag be reset (by an exec of
  // a set-user-ID program, say).
  void DisableCoreDumps() override {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
  }

  void RaiseOpenFileLimit() override {
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  std::string OwnerToRunAs(const std::string& dir) override {
    struct stat st;
    if (::geteuid() != 0 || ::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return {};
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(st.st_uid);
  }

  WritableFile* TerminalOutput() override {
    static TerminalFile terminal;
    return ::isatty(STDOUT_FILENO) == 1 ? &terminal : nullptr;
  }

  int CheckDirectory(const std::string& dir, bool writable) override {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (::access(dir.c_str(), R_OK | X_OK | (writable ? W_OK : 0)) != 0) return errno;
    return 0;
  }

  uint64_t UnpredictableNumber() override {
    uint64_t number = 0;
    char* at = reinterpret_cast<char*>(&number);
    size_t left = sizeof number;
    while (left > 0) {
      ssize_t n = ::getrandom(at, left, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EInOutError("Cannot get random bytes. " + SystemErrorText(errno));
      at += n;
      left -= static_cast<size_t>(n);
    }
    return number;
  }

  uint64_t ProcessId() override { return static_cast<uint64_t>(::getpid()); }

  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) throw EInOutError(CannotWatchMessage(dir, errno));
    auto watch = std::make_unique<InotifyWatch>(fd, dir, this);
    constexpr uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR |
                                 IN_MOVE_SELF | IN_DELETE_SELF;
    if (::inotify_add_watch(fd, dir.c_str(), kChanges) < 0) throw EInOutError(CannotWatchMessage(dir, errno));
    return watch;
  }

 private:

  std::mutex directories_mutex_;
  std::unordered_map<std::string, FileDescriptor> open_directories_;
};

}  // namespace

Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path : path + '/';
}

}  // namespace tolva
