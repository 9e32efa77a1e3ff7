#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// An existing file opened for reading and held against other processes for as
// long as the object lives.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  // The whole content; raises EFOpenError naming the file on a failed read.
  virtual std::string ReadAll() = 0;
};

// How a read keeps other processes off the file.
enum class ShareMode {
  kDenyWrite,  // refused while any process has the file open for writing
  kExclusive,  // refused while any other process has the file open at all
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool read_only = false;  // a directory whose owner lacks the write bit
  bool hidden = false;     // the name starts with "."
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

  // Opens an existing regular file for reading; EFOpenError when it is missing,
  // unreadable, a directory, or held as mode forbids.
  virtual std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode) = 0;
  // True for an existing entry that is not a directory.
  virtual bool FileExists(const std::string& path) = 0;
  // Creates a file, or empties an existing one, for writing; EFCreateError.
  virtual std::unique_ptr<WritableFile> CreateFile(const std::string& path) = 0;
  // As CreateFile, but the file is held under an exclusive lock while it is open,
  // and an existing file is emptied only once the lock is held: a file that
  // another process holds is neither emptied nor opened (EFCreateError).
  virtual std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) = 0;

  // Renames, replacing an existing target; EInOutError.
  virtual void RenameFile(const std::string& from, const std::string& to) = 0;
  // Renames only when no entry is called to; false when one is. EInOutError else.
  virtual bool RenameFileNoReplace(const std::string& from, const std::string& to) = 0;
  // EInOutError when the entry cannot be removed.
  virtual void DeleteFile(const std::string& path) = 0;
  // Makes the directory's entries durable (after a create, rename or delete).
  virtual void SyncDirectory(const std::string& dir) = 0;
  // 0 when dir is a directory that can be searched and read (and, when
  // writable is set, written); else the errno that says why not.
  virtual int CheckDirectory(const std::string& dir, bool writable) = 0;
  // The entries of dir (without "." and ".."), in no particular order; empty
  // when dir cannot be read.
  virtual std::vector<DirEntry> ListDirectory(const std::string& dir) = 0;

  virtual std::tm LocalTimeNow() = 0;
  // Seconds on a clock that never jumps, for time limits.
  virtual double MonotonicSeconds() = 0;

  // From now on the first SIGTERM, SIGINT or SIGHUP only records a stop
  // request, so the run can end at a safe point; a second one ends the process
  // at once.
  virtual void WatchStopRequests() = 0;
  // True once a stop was requested.
  virtual bool StopRequested() = 0;

  // Keeps the process's memory, and so the password, out of core dumps.
  virtual void DisableCoreDumps() = 0;

  // Standard output when it is a terminal (someone watching the run), for
  // the process's life; nullptr when it is not (a scheduler, a pipe, a file).
  virtual WritableFile* TerminalOutput() = 0;
};

// Forwards every call to another Env; tests derive from it and override the
// calls they want to fail.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::string ExecutablePath() override { return target_->ExecutablePath(); }
  void SetCurrentDirectory(const std::string& dir) override { target_->SetCurrentDirectory(dir); }
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode) override {
    return target_->OpenHeld(path, mode);
  }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    return target_->CreateFile(path);
  }
  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    return target_->CreateLockedFile(path);
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    target_->RenameFile(from, to);
  }
  bool RenameFileNoReplace(const std::string& from, const std::string& to) override {
    return target_->RenameFileNoReplace(from, to);
  }
  void DeleteFile(const std::string& path) override { target_->DeleteFile(path); }
  void SyncDirectory(const std::string& dir) override { target_->SyncDirectory(dir); }
  int CheckDirectory(const std::string& dir, bool writable) override {
    return target_->CheckDirectory(dir, writable);
  }
  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    return target_->ListDirectory(dir);
  }
  std::tm LocalTimeNow() override { return target_->LocalTimeNow(); }
  double MonotonicSeconds() override { return target_->MonotonicSeconds(); }
  void WatchStopRequests() override { target_->WatchStopRequests(); }
  bool StopRequested() override { return target_->StopRequested(); }
  void DisableCoreDumps() override { target_->DisableCoreDumps(); }
  WritableFile* TerminalOutput() override { return target_->TerminalOutput(); }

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
