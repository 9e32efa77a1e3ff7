#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tolva::testing {

// Where a test's rows say that the two systems differ.
inline constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

// This process's id, as a run lock names its holder.
inline long ThisProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

// The time at which test clocks stand still: Saturday, 2008-03-15 14:05:09.
inline std::tm StandStillTime() {
  std::tm time{};
  time.tm_year = 108;
  time.tm_mon = 2;
  time.tm_mday = 15;
  time.tm_wday = 6;
  time.tm_hour = 14;
  time.tm_min = 5;
  time.tm_sec = 9;
  return time;
}

// The executable lives in a temporary directory, and the clock stands still
// at 2008-03-15 14:05:09 unless a test moves it.
class TestEnv : public EnvWrapper {
 public:
  explicit TestEnv(std::string exe_path) : EnvWrapper(Env::Default()), exe_path_(std::move(exe_path)) {}
  std::string ExecutablePath() override { return exe_path_; }
  std::tm LocalTimeNow() override { return now; }
  void DeleteFile(const std::string& path) override {
    if (fault) fault("DeleteFile", path);
    EnvWrapper::DeleteFile(path);
  }
  void RenameFile(const std::string& from, const std::string& to) override {
    if (fault) fault("RenameFile", from);
    EnvWrapper::RenameFile(from, to);
  }
  NewName RenameFileNoReplace(const std::string& from, const std::string& to) override {
    if (fault) fault("RenameNoReplace", from);
    return EnvWrapper::RenameFileNoReplace(from, to);
  }
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    if (fault) fault("CreateFile", path);
    return std::make_unique<WatchedFile>(EnvWrapper::CreateFile(path), this, path, "AppendLog");
  }
  std::unique_ptr<WritableFile> AppendFile(const std::string& path) override {
    if (fault) fault("AppendFile", path);
    return std::make_unique<WatchedFile>(EnvWrapper::AppendFile(path), this, path, "AppendLog");
  }
  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    return std::make_unique<WatchedFile>(EnvWrapper::CreateLockedFile(path), this, path, "AppendLocked");
  }
  // Temporary files are made this way; the fault sees them as "CreateFile" too.
  using EnvWrapper::CreateNewFile;
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess access) override {
    if (fault) fault("CreateFile", path);
    std::unique_ptr<WritableFile> file = EnvWrapper::CreateNewFile(path, access);
    return file ? std::make_unique<WatchedFile>(std::move(file), this, path, "Append") : nullptr;
  }

  // The journal's file: the fault sees "CreatePrivate" at the open, each
  // "AppendPrivate" and each "SyncPrivate".
  std::unique_ptr<WritableFile> AppendPrivateFile(const std::string& path, bool create_new) override {
    if (fault) fault("CreatePrivate", path);
    std::unique_ptr<WritableFile> file = EnvWrapper::AppendPrivateFile(path, create_new);
    return file ? std::make_unique<WatchedFile>(std::move(file), this, path, "AppendPrivate", "SyncPrivate") : nullptr;
  }

  using EnvWrapper::OpenHeld;
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    if (open_fault) open_fault(path);
    return EnvWrapper::OpenHeld(path, mode, links);
  }

  void SyncDirectory(const std::string& dir) override {
    if (fault) fault("SyncDirectory", dir);
    EnvWrapper::SyncDirectory(dir);
  }

  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    std::vector<DirEntry> entries = EnvWrapper::ListDirectory(dir);
    if (listed_too) listed_too(dir, entries);
    return entries;
  }
  uint64_t FreeBytes(const std::string& dir) override {
    return free_bytes ? free_bytes(dir) : EnvWrapper::FreeBytes(dir);
  }
  std::optional<uint64_t> FreeInodes(const std::string& dir) override {
    return free_inodes ? free_inodes(dir) : EnvWrapper::FreeInodes(dir);
  }
  double MonotonicSeconds() override { return seconds; }
  double WallClockSeconds() override { return wall_seconds; }
  // The wait passes at once: the clock moves on, and during_sleep sees it.
  void Sleep(double wait) override {
    slept += wait;
    if (during_sleep) during_sleep();
    seconds += wait;
  }
  bool StopRequested() override { return stop_requested; }

  std::tm now = StandStillTime();
  double seconds = 1000;        // the monotonic clock, moved by tests
  double wall_seconds = 1205586309;  // the system's clock: the stand-still time, UTC+1
  bool stop_requested = false;  // as after SIGTERM
  double slept = 0;             // the seconds of every Sleep together
  std::function<void()> during_sleep;
  // Called before DeleteFile, RenameFile and RenameFileNoReplace ("RenameNoReplace",
  // both with from), CreateFile, AppendFile,
  // AppendPrivateFile and its appends and syncs (see there), SyncDirectory, each
  // Append to a new file (CreateNewFile: documents, status, journal), each
  // AppendLog to a created or appended one (the log) and each AppendLocked
  // to a locked one, with the call's name; a test throws from it to fail the
  // call.
  std::function<void(const std::string& call, const std::string& path)> fault;
  // Called before each OpenHeld with its path; a test throws from it to fail the open.
  std::function<void(const std::string& path)> open_fault;
  // What FreeBytes says of dir's file system in place of the system; a test
  // throws from it to fail the call.
  std::function<uint64_t(const std::string& dir)> free_bytes;
  // As free_bytes, for FreeInodes.
  std::function<std::optional<uint64_t>(const std::string& dir)> free_inodes;
  // Adds entries to a listing, for directories too large to make.
  std::function<void(const std::string& dir, std::vector<DirEntry>& entries)> listed_too;

 private:
  class WatchedFile : public WritableFile {
   public:
    WatchedFile(std::unique_ptr<WritableFile> file, TestEnv* env, std::string path, const char* call,
                const char* sync_call = nullptr)
        : file_(std::move(file)), env_(env), path_(std::move(path)), call_(call), sync_call_(sync_call) {}
    void Append(std::string_view data) override {
      if (env_->fault) env_->fault(call_, path_);
      file_->Append(data);
    }
    void Sync() override {
      if (sync_call_ && env_->fault) env_->fault(sync_call_, path_);
      file_->Sync();
    }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    TestEnv* env_;
    std::string path_;
    const char* call_;
    const char* sync_call_;
  };

  std::string exe_path_;
};

// The client's Env as it is for order files of another user without
// CAP_LEASE, or on a share: no lease, so only a file's traces show a writer.
// Nothing is held open between calls, so a writer is never kept waiting.
class NoLeaseEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  using EnvWrapper::OpenHeld;
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    EnvWrapper::OpenHeld(path, mode, links);  // raises as the open does
    return std::make_unique<Unleased>([=, this] { return EnvWrapper::OpenHeld(path, mode, links); });
  }

 private:
  struct Unleased : HeldFile {
    explicit Unleased(std::function<std::unique_ptr<HeldFile>()> open) : open_(std::move(open)) {}
    std::string ReadAll() override { return open_()->ReadAll(); }
    bool Leased() override { return false; }
    FileState State() override { return open_()->State(); }
    void Sync() override { open_()->Sync(); }
    std::function<std::unique_ptr<HeldFile>()> open_;
  };
};

}  // namespace tolva::testing
