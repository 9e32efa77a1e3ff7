#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Env's one error rule: a call that fails raises a typed exception of
// platform/errors.h that carries its facts (EFileError::failure()); an
// outcome that is no failure is a value. So a taken name is a value
// (CreateNewFile's nullptr, NewName), as are a lock's state (LockState), an
// entry that is not there (FileExists) and no terminal (TerminalOutput).
// CheckDirectory alone answers with an errno: it is the question whether a
// directory can be used, and the reason it cannot is its answer, not a
// failure of the call.

namespace tolva {

// A file open for writing. Every Append hands its bytes to the operating
// system before it returns; the client keeps no buffer of its own.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Raises EWriteError "Stream write error" when the file takes less than all.
  virtual void Append(std::string_view data) = 0;
  // Forces the written bytes to disk; raises EWriteError.
  virtual void Sync() = 0;
  // Closes the file; later calls do nothing. Raises EWriteError on failure.
  virtual void Close() = 0;
};

// What the file system says about a file's last change; two equal states
// mean that nothing wrote to the file in between.
struct FileState {
  int64_t size = 0;
  int64_t modified_ns = 0;  // mtime, which a writer may set at will
  int64_t changed_ns = 0;   // ctime, which only the system sets
  int64_t links = 1;        // its names: more than one is a hard link
  bool operator==(const FileState&) const = default;
};

// An existing file opened for reading and held against other processes for as
// long as the object lives.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // The whole content; raises EFOpenError naming the file on a failed read.
  virtual std::string ReadAll() = 0;
  // True while a lease of the kernel keeps other processes off: granted at
  // the open and not broken since by another process's open. False where the
  // hold could only be a lock that writers need not respect.
  virtual bool Leased() = 0;
  virtual FileState State() = 0;
  // Forces the file's bytes to disk; EInOutError naming the file.
  virtual void Sync() = 0;
};

// Whether opening a path that names a symbolic link opens what it points to.
enum class Links { kFollow, kRefuse };

// The outcome of giving a file a new name that must not replace another.
enum class NewName {
  kMade,
  kTaken,            // an entry already has that name
  kUnsupported,      // the file system cannot do it this way
  kOtherFileSystem,  // the new name is on another file system
};

// How a read keeps other processes off the file.
enum class ShareMode {
  kDenyWrite,  // refused while any process has the file open for writing
  kExclusive,  // refused while any other process has the file open at all
  // For a file about to be moved: as kDenyWrite where a rename leaves readers
  // alone (Linux); as kExclusive where the system refuses to rename or flush
  // a file others hold (Windows share modes).
  kMove,
  // For a look at a file held over a wait: as kDenyWrite where a lease makes
  // a writer wait and shows that it came (Linux); where a share mode would
  // make the writer fail instead (Windows), it keeps no one off and
  // Leased() says false.
  kLook,
  // Keeps no one off and is kept off by no one: others may read, write,
  // rename or delete the file meanwhile (settings and catalogue, which an
  // administrator's viewer or editor may hold open; a reader that must see
  // them whole compares State() before and after). Leased() says false.
  kShared,
};

// Who besides its owner may open a file that CreateNewFile makes.
enum class FileAccess {
  kShared,     // as the umask leaves it (0666 less the umask): the documents the business system takes
  kGroupRead,  // 0640 whatever the umask: the group reads it, nobody else anything
  kOwnerOnly,  // 0600 whatever the umask: the owner alone
};

// What ProbeLock found at a lock file's name.
enum class LockState { kMissing, kFree, kHeld };

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool read_only = false;  // a directory whose owner lacks the write bit
  bool hidden = false;     // the name starts with "."
};

// What a wait on a watched directory ended with.
enum class WatchEvent {
  kChange,   // an entry appeared, was written, or was given new permissions
  kTimeout,  // nothing of that kind within the time
  kStop,     // a stop was requested
};

// Which directory a path names: two equal identities are the same directory
// (not one removed and made again, nor one mounted over).
struct DirectoryIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// A directory watched for entries that appear or change. It holds only its
// own handles, for as long as it lives.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Waits up to seconds on the monotonic clock (for ever when infinite); a
  // change queued before the call ends it at once, a stop request too, and
  // nothing else wakes it. EInOutError when the system stops delivering the
  // changes, as for a directory removed or moved away.
  virtual WatchEvent Wait(double seconds) = 0;
  // The names of the entries the changes since the last call were about; ""
  // for a change of the directory itself or one whose names are not known
  // (a queue that overflowed, a mount table that changed).
  virtual std::vector<std::string> ChangedNames() = 0;
};

// Every operating-system service the client uses. Code outside platform/ reaches
// the system only through an Env, so tests can wrap it to inject faults.
class Env {
 public:
  virtual ~Env() = default;

  // The process-wide environment on the real system.
  static Env* Default();

  // The executable's real path.
  virtual std::string ExecutablePath() = 0;
  virtual void SetCurrentDirectory(const std::string& dir) = 0;

  // Opens an existing regular file for reading, never waiting. EFileBusy while
  // another process holds it as mode forbids; EFileUnusable for an entry that
  // is not a regular file or a symbolic link under Links::kRefuse;
  // EFileNotReadable for one the process may not read; EFileMissing for none;
  // EFOpenError else. All name the path.
  virtual std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) = 0;
  // Settings and catalogue files may be links, as packages install them.
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode) {
    return OpenHeld(path, mode, Links::kFollow);
  }
  // True for an existing entry that is not a directory.
  virtual bool FileExists(const std::string& path) = 0;
  // Creates a file, or empties an existing one, for writing. Never through a
  // symbolic link, never into a FIFO, a device or a file with a second name
  // (a hard link): each raises EFCreateError naming path and saying what is
  // there, as does any other failure. Its owner may write it and its group
  // read it, nobody else anything (0640), whatever the umask; on Windows it
  // is never a reparse point and is shared for reading and deletion, so that
  // a viewer is neither kept out nor able to keep the client out.
  virtual std::unique_ptr<WritableFile> CreateFile(const std::string& path) = 0;
  // As CreateFile, but an existing file keeps its content and the writes go
  // to its end.
  virtual std::unique_ptr<WritableFile> AppendFile(const std::string& path) = 0;
  // As CreateFile, but only its owner may open it (0600; on Windows it is
  // shared for reading alone), and it is held under an exclusive lock while
  // it is open. An existing file is emptied only once the lock is held: one
  // that another process holds is neither emptied nor opened (EFileBusy).
  // Once held it says who holds it, "process PID since DATE TIME" (local
  // time), so that a start it refuses can name the holder (read with kShared).
  virtual std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) = 0;
  // As CreateLockedFile, for a lock that leaves nothing behind: while it is
  // held, path names the file locked (one removed by its last holder is
  // never taken), and the file is removed as the returned one is closed
  // (Close, or its end). EFileBusy while another process holds it.
  virtual std::unique_ptr<WritableFile> CreateRemovableLock(const std::string& path) = 0;
  // Whether another process holds the lock of the file at path as
  // CreateLockedFile takes it; creates and changes nothing. kMissing for no
  // entry; EFileUnusable for one that CreateLockedFile would refuse; an
  // EFOpenError for one it could not open (no permission, say).
  virtual LockState ProbeLock(const std::string& path) = 0;
  // Opens the client's private record at path to append to it, creating it
  // when missing (with create_new only then: nullptr when an entry has the
  // name already). Never through a symbolic link, never a FIFO, a device or
  // a file with a second name (EFCreateError, as CreateFile). Only its owner
  // may open it (0600) whatever the umask; on Windows it is shared for
  // reading alone. Its Sync forces the bytes and the size to disk, not the
  // times (fdatasync), so that an append costs one sync and no more.
  virtual std::unique_ptr<WritableFile> AppendPrivateFile(const std::string& path, bool create_new) = 0;
  // Creates a file that did not exist, never through a symbolic link, open
  // to others as access says (on Windows the directory's permissions decide,
  // as for every file); nullptr when an entry has that name already;
  // EFCreateError else.
  virtual std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) = 0;
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) {
    return CreateNewFile(path, FileAccess::kShared);
  }

  // Renames, replacing an existing target; EInOutError.
  virtual void RenameFile(const std::string& from, const std::string& to) = 0;
  // Renames only when no entry is called to, in one step; EInOutError for any
  // other failure. See RenameToFreeName (durable_file.h) for the fallbacks.
  virtual NewName RenameFileNoReplace(const std::string& from, const std::string& to) = 0;
  // Gives the file the second name to, which must be free, keeping from;
  // kUnsupported where links are refused (no hard links, or protected ones
  // of another user). EInOutError else.
  virtual NewName LinkFile(const std::string& from, const std::string& to) = 0;
  // EInOutError when the entry cannot be removed.
  virtual void DeleteFile(const std::string& path) = 0;
  // Makes the directory's entries durable (after a create, rename or delete).
  virtual void SyncDirectory(const std::string& dir) = 0;
  // 0 when dir is a directory that can be searched and read (and, when
  // writable is set, written); else the errno that says why not.
  virtual int CheckDirectory(const std::string& dir, bool writable) = 0;
  // The entries of dir (without "." and ".."), in no particular order;
  // EInOutError naming dir when it cannot be read, so that an unreadable
  // directory never looks like an empty one.
  virtual std::vector<DirEntry> ListDirectory(const std::string& dir) = 0;
  // The bytes this process may still write to the file system that holds
  // dir: what the system keeps back (for root, or by a quota) is not counted.
  // EInOutError naming dir.
  virtual uint64_t FreeBytes(const std::string& dir) = 0;
  // The files (inodes) this process may still create on that file system;
  // none where it does not count them (btrfs, most network file systems,
  // Windows). EInOutError naming dir.
  virtual std::optional<uint64_t> FreeInodes(const std::string& dir) = 0;
  // Which directory dir names now, following links; nullopt when it names
  // none (missing, not a directory, not searchable).
  virtual std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& dir) = 0;

  virtual std::tm LocalTimeNow() = 0;
  // Seconds since 1970 on the system's clock, for the times the client keeps
  // itself across runs; never to be compared with a file's time stamps.
  virtual double WallClockSeconds() = 0;
  // Seconds on a clock that never jumps, for time limits and waits.
  virtual double MonotonicSeconds() = 0;
  // Waits for seconds on that clock; returns early once a stop is requested.
  virtual void Sleep(double seconds) = 0;

  // From now on the first SIGTERM, SIGINT or SIGHUP only records a stop
  // request, so the run can end at a safe point; a second one ends the process
  // at once.
  virtual void WatchStopRequests() = 0;
  // True once a stop was requested.
  virtual bool StopRequested() = 0;

  // Keeps the process's memory, and so the password, out of core dumps and
  // out of reach of other processes of the same user (/proc/PID/mem, ptrace).
  virtual void DisableCoreDumps() = 0;
  // Raises the number of files the process may hold open to the most it may
  // ask for, so that a run of many orders is not cut short by the default
  // soft limit (1,024 under systemd). Nothing where there is no such limit.
  virtual void RaiseOpenFileLimit() = 0;

  // The name of the user to run as instead (or the number of one without a
  // name), when this process runs as the superuser and dir belongs to
  // another user: files the superuser creates there would keep that user's
  // later runs out. Empty else, and always on Windows.
  virtual std::string OwnerToRunAs(const std::string& dir) = 0;

  // Standard output when it is a terminal (someone watching the run), for
  // the process's life; nullptr when it is not (a scheduler, a pipe, a file).
  virtual WritableFile* TerminalOutput() = 0;

  // A number no other process can guess, for the names of temporary files.
  virtual uint64_t UnpredictableNumber() = 0;
  // This process's number, as the system shows it to an administrator.
  virtual uint64_t ProcessId() = 0;

  // Starts watching dir for entries created, written, renamed into it or
  // given new permissions (removals are not reported); EInOutError naming
  // dir when it cannot be watched.
  virtual std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) = 0;
};

// Forwards every call to another Env; tests derive from it and override the
// calls they want to fail.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::string ExecutablePath() override { return target_->ExecutablePath(); }
  void SetCurrentDirectory(const std::string& dir) override { target_->SetCurrentDirectory(dir); }
  using Env::OpenHeld;
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    return target_->OpenHeld(path, mode, links);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    return target_->CreateFile(path);
  }
  std::unique_ptr<WritableFile> AppendFile(const std::string& path) override { return target_->AppendFile(path); }
  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    return target_->CreateLockedFile(path);
  }
  std::unique_ptr<WritableFile> CreateRemovableLock(const std::string& path) override {
    return target_->CreateRemovableLock(path);
  }
  LockState ProbeLock(const std::string& path) override { return target_->ProbeLock(path); }
  std::unique_ptr<WritableFile> AppendPrivateFile(const std::string& path, bool create_new) override {
    return target_->AppendPrivateFile(path, create_new);
  }
  using Env::CreateNewFile;
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) override {
    return target_->CreateNewFile(path, access);
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    target_->RenameFile(from, to);
  }
  NewName RenameFileNoReplace(const std::string& from, const std::string& to) override {
    return target_->RenameFileNoReplace(from, to);
  }
  NewName LinkFile(const std::string& from, const std::string& to) override { return target_->LinkFile(from, to); }
  void DeleteFile(const std::string& path) override { target_->DeleteFile(path); }
  void SyncDirectory(const std::string& dir) override { target_->SyncDirectory(dir); }
  int CheckDirectory(const std::string& dir, bool writable) override {
    return target_->CheckDirectory(dir, writable);
  }
  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    return target_->ListDirectory(dir);
  }
  uint64_t FreeBytes(const std::string& dir) override { return target_->FreeBytes(dir); }
  std::optional<uint64_t> FreeInodes(const std::string& dir) override { return target_->FreeInodes(dir); }
  std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& dir) override {
    return target_->IdentifyDirectory(dir);
  }
  std::tm LocalTimeNow() override { return target_->LocalTimeNow(); }
  double WallClockSeconds() override { return target_->WallClockSeconds(); }
  double MonotonicSeconds() override { return target_->MonotonicSeconds(); }
  void Sleep(double seconds) override { target_->Sleep(seconds); }
  void WatchStopRequests() override { target_->WatchStopRequests(); }
  bool StopRequested() override { return target_->StopRequested(); }
  void DisableCoreDumps() override { target_->DisableCoreDumps(); }
  void RaiseOpenFileLimit() override { target_->RaiseOpenFileLimit(); }
  std::string OwnerToRunAs(const std::string& dir) override { return target_->OwnerToRunAs(dir); }
  WritableFile* TerminalOutput() override { return target_->TerminalOutput(); }
  uint64_t UnpredictableNumber() override { return target_->UnpredictableNumber(); }
  uint64_t ProcessId() override { return target_->ProcessId(); }
  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    return target_->WatchDirectory(dir);
  }

 private:
  Env* target_;
};

// The directory part of a path, up to and including its last "/" (on Windows
// its last "/", "\\" or ":").
std::string ExtractFilePath(const std::string& path);
// The name part of a path, after its last "/".
std::string ExtractFileName(const std::string& path);
// True for a path that does not depend on the current directory's position:
// "/..." here; on Windows also "\\...", "X:..." and a UNC path.
bool IsAbsolutePath(const std::string& path);
// path with a trailing delimiter: "/" is added unless it ends in one already
// (on Windows "\\" counts too).
std::string IncludeTrailingPathDelimiter(const std::string& path);

}  // namespace tolva
