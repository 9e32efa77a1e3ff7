// The Env of a Windows system: the only place of the Windows client that calls
// the Win32 file, directory, time and console services. Names are held in
// UTF-8 and passed to the wide API as they are; a message shows them as a text
// (PathText).
#include "platform/windows_api.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <bcrypt.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"
#include "platform/windows_text.h"

namespace tolva {

namespace {

// The errno value whose text the client shows for a Win32 error, so that a
// message reads the same on every system; 0 when there is none.
int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    // Another process holds the file against us: a passing moment.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EAGAIN;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return 0;
  }
}

std::string ErrorText(DWORD error) {
  int error_number = ErrnoFor(error);
  return error_number != 0 ? SystemErrorText(error_number) : WindowsErrorText(error);
}

std::string LastErrorText() { return ErrorText(::GetLastError()); }

int ErrnoOrIo(DWORD error) {
  int error_number = ErrnoFor(error);
  return error_number != 0 ? error_number : EIO;
}

// The facts of a Win32 error of action on path (and to).
FileFailure Win32Failure(FileAction action, DWORD error, const std::string& path, const std::string& to = "") {
  return {action, path, to, ErrnoFor(error), ErrorText(error)};
}

FileFailure LastFailure(FileAction action, const std::string& path, const std::string& to = "") {
  return Win32Failure(action, ::GetLastError(), path, to);
}

// Windows refuses to create or replace a file where a directory is with
// "access denied"; the reason the user can act on is the directory.
FileFailure TargetFailure(FileAction action, const std::wstring& target, const std::string& path,
                          const std::string& to = "") {
  DWORD error = ::GetLastError();
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ErrnoFailure(action, EISDIR, path, to);
  }
  return Win32Failure(action, error, path, to);
}

// The wide form of a name; one that is no UTF-8 is refused as an illegal
// byte sequence, naming it.
template <class Error>
std::wstring Widen(const std::string& name, std::string (*message)(const std::string&, const std::string&)) {
  std::optional<std::wstring> wide = WidenUtf8(name);
  if (!wide) throw Error(message(name, SystemErrorText(EILSEQ)));
  return *wide;
}

// As Widen, for a file failure: the refusal carries its facts.
template <class Error>
std::wstring Widen(const std::string& name, FileAction action) {
  std::optional<std::wstring> wide = WidenUtf8(name);
  if (!wide) throw Error(ErrnoFailure(action, EILSEQ, name));
  return *wide;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when CloseHandle failed.
  bool Reset() {
    bool closed = true;
    if (valid()) closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// The files this process holds, by their full path in upper case: a held file
// is renamed and deleted through its own handle, since a by-name rename or
// delete would need a share mode that lets every other process do the same.
class HeldFiles {
 public:
  static std::wstring Key(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
    std::wstring full = length > 0 && length < std::size(buffer) ? std::wstring(buffer, length) : path;
    ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
  }

  void Add(const std::wstring& key, HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_[key] = handle;
  }
  void Remove(const std::wstring& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.erase(key);
  }
  HANDLE Find(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(Key(path));
    return it == handles_.end() ? INVALID_HANDLE_VALUE : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::wstring, HANDLE> handles_;
};

// Seconds since 1970 in nanoseconds, from a file time (100 ns since 1601).
int64_t UnixNanoseconds(int64_t file_time) {
  constexpr int64_t kFileTimeOf1970 = 116444736000000000;
  return (file_time - kFileTimeOf1970) * 100;
}

// "Cannot open file "path". reason", raised as the kind of failure it is.
[[noreturn]] void RefuseOpen(const std::string& path, DWORD error) {
  const FileFailure failure = Win32Failure(FileAction::kOpen, error, path);
  switch (failure.error_number) {
    case EAGAIN:
      throw EFileBusy(failure);
    case EACCES:
      throw EFileNotReadable(failure);
    case ENOENT:
      throw EFileMissing(failure);
    default:
      throw EFOpenError(failure);
  }
}

[[noreturn]] void RefuseKind(const std::string& path, const char* why) {
  throw EFileUnusable(FileFailure{FileAction::kOpen, path, "", 0, why});
}

class WindowsHeldFile : public HeldFile {
 public:
  WindowsHeldFile(std::string path, HANDLE handle, HeldFiles* registry, std::wstring key, bool keeps_writers_off)
      : path_(std::move(path)),
        handle_(handle),
        registry_(registry),
        key_(std::move(key)),
        keeps_writers_off_(keeps_writers_off) {
    registry_->Add(key_, handle);
  }
  ~WindowsHeldFile() override { registry_->Remove(key_); }

  std::string ReadAll() override {
    std::string content;
    // Held once at its size: a string grown by doubling holds two buffers at once.
    LARGE_INTEGER size;
    if (::GetFileSizeEx(handle_.get(), &size) && size.QuadPart > 0) content.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(handle_.get(), buffer, sizeof buffer, &n, nullptr)) RefuseOpen(path_, ::GetLastError());
      if (n == 0) return content;
      content.append(buffer, n);
    }
  }

  // The share mode is kept by the system against every other process for as
  // long as the handle is open; no later open can break it.
  bool Leased() override { return keeps_writers_off_; }

  FileState State() override {
    FILE_BASIC_INFO times;
    FILE_STANDARD_INFO standard;
    if (!::GetFileInformationByHandleEx(handle_.get(), FileBasicInfo, &times, sizeof times) ||
        !::GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &standard, sizeof standard)) {
      RefuseOpen(path_, ::GetLastError());
    }
    return {standard.EndOfFile.QuadPart, UnixNanoseconds(times.LastWriteTime.QuadPart),
            UnixNanoseconds(times.ChangeTime.QuadPart), static_cast<int64_t>(standard.NumberOfLinks)};
  }

  // Windows flushes a file only through a handle that may write it: a hold
  // that others may still read has none, and says so.
  void Sync() override {
    if (!::FlushFileBuffers(handle_.get()))
      throw EInOutError(LastFailure(FileAction::kSyncFile, path_));
  }

 private:
  std::string path_;
  Handle handle_;
  HeldFiles* registry_;
  std::wstring key_;
  bool keeps_writers_off_;
};

class WindowsWritableFile : public WritableFile {
 public:
  WindowsWritableFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  HANDLE handle() const { return handle_.get(); }

  void Append(std::string_view data) override {
    while (!data.empty()) {
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), data.data(), chunk, &written, nullptr)) throw WriteError(::GetLastError());
      // A write that takes nothing without an error means the disk is full.
      if (written == 0) throw WriteError(ERROR_DISK_FULL);
      data.remove_prefix(written);
    }
  }

  void Sync() override {
    if (!::FlushFileBuffers(handle_.get())) throw WriteError(::GetLastError());
  }

  void Close() override {
    if (!handle_.Reset()) throw WriteError(::GetLastError());
  }

 private:
  // "Stream write error "PATH". reason"
  EWriteError WriteError(DWORD error) const {
    return EWriteError(Win32Failure(FileAction::kWrite, error, path_));
  }

  Handle handle_;
  std::string path_;
};

// Renames a held file through its handle (opened with DELETE access).
bool RenameByHandle(HANDLE handle, const std::wstring& to, bool replace) {
  std::string storage(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  to.copy(info->FileName, to.size());
  return ::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(storage.size())) != 0;
}

// The console, written in characters: the texts are in the ANSI code page,
// while a console shows its own (OEM) one.
class ConsoleFile : public WritableFile {
 public:
  explicit ConsoleFile(HANDLE console) : console_(console) {}
  void Append(std::string_view data) override {
    std::wstring wide = WidenAnsi(std::string(data)).value_or(std::wstring(data.begin(), data.end()));
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!::WriteConsoleW(console_, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        throw EWriteError("Stream write error. " + LastErrorText());
      }
      rest.remove_prefix(written);
    }
  }
  void Sync() override {}
  void Close() override {}

 private:
  HANDLE console_;
};

// Only a file's own content is read: not a device or pipe under a file's
// name, and, where links are refused, not a symbolic link or junction (whose
// reparse point was opened instead of its target) nor another reparse point,
// whose content its filter would not supply to such a handle.
void RequireRegular(const std::string& path, HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) RefuseKind(path, "It is not a regular file.");
  FILE_ATTRIBUTE_TAG_INFO kind;
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &kind, sizeof kind))
    RefuseOpen(path, ::GetLastError());
  if ((kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw EFileUnusable(ErrnoFailure(FileAction::kOpen, EISDIR, path));
  if ((kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
  if (IsReparseTagNameSurrogate(kind.ReparseTag)) RefuseKind(path, "It is a symbolic link.");
  RefuseKind(path, "It is not a regular file.");
}

// The outcomes of a refused new name that are no failure.
std::optional<NewName> RefusedName(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return NewName::kTaken;
    case ERROR_NOT_SAME_DEVICE:
      return NewName::kOtherFileSystem;
    // A file system (FAT, some network shares) without the operation.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return NewName::kUnsupported;
    default:
      return std::nullopt;
  }
}

// Opens or creates path for writing as a file of the client's own, shared as
// share says: the entry itself, so that a link or junction is seen as what
// it is and never followed, and only a file on disk with one name. Nothing
// in the file changes here. A file another process holds against writers is
// EFileBusy. The file takes its permissions from the directory.
std::unique_ptr<WindowsWritableFile> OpenOwnFile(const std::string& path, DWORD share,
                                                 DWORD disposition = OPEN_ALWAYS) {
  std::wstring wide = Widen<EFCreateError>(path, FileAction::kCreate);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (disposition == CREATE_NEW && ErrnoFor(::GetLastError()) == EEXIST) return nullptr;
    if (::GetLastError() == ERROR_SHARING_VIOLATION) throw EFileBusy(LastFailure(FileAction::kCreate, path));
    throw EFCreateError(TargetFailure(FileAction::kCreate, wide, path));
  }
  auto file = std::make_unique<WindowsWritableFile>(handle, path);
  FILE_ATTRIBUTE_TAG_INFO kind;
  FILE_STANDARD_INFO standard;
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &kind, sizeof kind) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    throw EFCreateError(FileFailure{FileAction::kCreate, path, "", 0, "It is not a regular file."});
  }
  if ((kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    throw EFCreateError(FileFailure{
        FileAction::kCreate, path, "", 0,
        IsReparseTagNameSurrogate(kind.ReparseTag) ? "It is a symbolic link." : "It is not a regular file."});
  }
  if (standard.NumberOfLinks != 1) throw EFCreateError(FileFailure{FileAction::kCreate, path, "", 0, "It has a second name (a hard link)."});
  return file;
}

// A lock file opened so that nobody else may write it (the share mode is the
// lock), emptied of an earlier holder's words.
std::unique_ptr<WindowsWritableFile> OpenEmptiedLock(const std::string& path) {
  auto file = OpenOwnFile(path, FILE_SHARE_READ);
  if (!::SetEndOfFile(file->handle())) throw EFCreateError(LastFailure(FileAction::kCreate, path));
  return file;
}

volatile LONG stop_requests = 0;

// Ctrl+C and Ctrl+Break in the console record a stop request, so that the run
// ends at a safe point; a second one ends the process at once (the default
// handler). Closing the console window leaves the process a few seconds
// before the system ends it: the handler waits in them for the run to stop.
BOOL WINAPI RecordStopRequest(DWORD event) {
  if (::InterlockedIncrement(&stop_requests) > 1) return FALSE;
  if (event == CTRL_CLOSE_EVENT) ::Sleep(4500);
  return TRUE;
}

std::string CannotWatch(const std::string& dir, const std::string& reason) {
  return "Cannot watch directory \"" + dir + "\". " + reason;
}

// ReadDirectoryChangesW on the directory's own handle, which the system
// signals when a read of changes completes; the wait looks in short slices
// whether a stop was requested.
class ChangeNotificationWatch : public DirectoryWatch {
 public:
  ChangeNotificationWatch(HANDLE directory, std::string dir, Env* env)
      : directory_(directory), dir_(std::move(dir)), env_(env) {}
  ~ChangeNotificationWatch() override {
    if (!reading_) return;
    DWORD ignored = 0;
    ::CancelIoEx(directory_.get(), &overlapped_);
    ::GetOverlappedResult(directory_.get(), &overlapped_, &ignored, TRUE);
  }

  WatchEvent Wait(double seconds) override {
    constexpr double kSliceSeconds = 0.05;
    if (!reading_) StartReading();
    const double until = env_->MonotonicSeconds() + seconds;
    for (;;) {
      if (env_->StopRequested()) return WatchEvent::kStop;
      const double left = until - env_->MonotonicSeconds();
      const DWORD slice_ms = left <= 0 ? 0 : static_cast<DWORD>(std::min(left, kSliceSeconds) * 1000) + 1;
      const DWORD waited = ::WaitForSingleObject(directory_.get(), slice_ms);
      if (waited == WAIT_FAILED) throw EInOutError(CannotWatch(dir_, LastErrorText()));
      if (waited == WAIT_OBJECT_0) {
        if (ReadChanges()) {
          changed_ = true;
          return WatchEvent::kChange;
        }
        StartReading();
        continue;
      }
      if (left <= 0) return WatchEvent::kTimeout;
    }
  }

  // The names are not read: a change of any entry asks for a look.
  std::vector<std::string> ChangedNames() override {
    if (!std::exchange(changed_, false)) return {};
    return {""};
  }

  // Changes between two waits are queued by the system while a read is pending.
  void StartReading() {
    constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                               FILE_NOTIFY_CHANGE_SECURITY;
    overlapped_ = OVERLAPPED{};
    if (!::ReadDirectoryChangesW(directory_.get(), changes_, sizeof changes_, FALSE, kChanges, nullptr,
                                 &overlapped_, nullptr))
      throw EInOutError(CannotWatch(dir_, LastErrorText()));
    reading_ = true;
  }

 private:
  // True unless every change read was a removal or a rename away. A buffer
  // that overflowed (no records) still means that something changed.
  bool ReadChanges() {
    DWORD bytes = 0;
    reading_ = false;
    if (!::GetOverlappedResult(directory_.get(), &overlapped_, &bytes, FALSE)) {
      if (::GetLastError() == ERROR_NOTIFY_ENUM_DIR) return true;
      throw EInOutError(CannotWatch(dir_, LastErrorText()));
    }
    if (bytes == 0) return true;
    for (DWORD at = 0;;) {
      const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(changes_ + at);
      if (change->Action != FILE_ACTION_REMOVED && change->Action != FILE_ACTION_RENAMED_OLD_NAME) return true;
      if (change->NextEntryOffset == 0) return false;
      at += change->NextEntryOffset;
    }
  }

  Handle directory_;
  std::string dir_;
  Env* env_;
  OVERLAPPED overlapped_{};
  bool reading_ = false;
  bool changed_ = false;
  alignas(DWORD) char changes_[16384];
};

// A lock file removed once closed, where nobody else holds it by then.
class RemovedAfterClose : public WritableFile {
 public:
  RemovedAfterClose(std::unique_ptr<WritableFile> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  ~RemovedAfterClose() override {
    try {
      Close();
    } catch (const EWriteError&) {
      // Closed all the same; a lock file has nothing to lose.
    }
  }
  void Append(std::string_view data) override { file_->Append(data); }
  void Sync() override { file_->Sync(); }
  void Close() override {
    if (std::exchange(closed_, true)) return;
    file_->Close();
    if (std::optional<std::wstring> wide = WidenUtf8(path_)) ::DeleteFileW(wide->c_str());
  }

 private:
  std::unique_ptr<WritableFile> file_;
  std::string path_;
  bool closed_ = false;
};

class WindowsEnv : public Env {
 public:
  // Started through a symbolic link, the module's name is the link's; the
  // client's files are beside the file it points to, as on Linux.
  std::string ExecutablePath() override {
    const std::wstring module = ModuleFileName();
    Handle file(::CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::optional<std::wstring> real = file.valid() ? FinalPathName(file.get()) : std::nullopt;
    return NarrowUtf8(real.value_or(module));
  }

  void SetCurrentDirectory(const std::string& dir) override {
    std::wstring wide = Widen<EInOutError>(dir, FileAction::kChangeDirectory);
    if (!::SetCurrentDirectoryW(wide.c_str())) throw EInOutError(LastFailure(FileAction::kChangeDirectory, dir));
  }

  // kDenyWrite shares the file for reading only; kLook and kShared share
  // reading, writing and deletion, so that they keep no one off and no
  // program that lets others read keeps them off. kExclusive shares nothing
  // and asks, where the user has them, for DELETE access, so that the file
  // can be moved away while it is held, and for write access, without which
  // Windows cannot flush it; nobody else can open it meanwhile either way.
  // Under Links::kRefuse the entry itself is opened, so that a link is seen
  // as what it is.
  std::unique_ptr<HeldFile> OpenHeld(const std::string& path, ShareMode mode, Links links) override {
    if (mode == ShareMode::kMove) mode = ShareMode::kExclusive;
    std::wstring wide = Widen<EFOpenError>(path, FileAction::kOpen);
    const bool shared = mode == ShareMode::kLook || mode == ShareMode::kShared;
    const DWORD share = mode == ShareMode::kExclusive ? 0
                        : shared                     ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                     : FILE_SHARE_READ;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (links == Links::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (DWORD access : AccessToTry(mode)) {
      handle = ::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
      if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      // A directory is refused with "access denied"; the reason is what it is.
      DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw EFileUnusable(ErrnoFailure(FileAction::kOpen, EISDIR, path));
      RefuseOpen(path, error);
    }
    auto held = std::make_unique<WindowsHeldFile>(path, handle, &held_files_, HeldFiles::Key(wide), !shared);
    RequireRegular(path, handle);
    return held;
  }

  bool FileExists(const std::string& path) override {
    std::optional<std::wstring> wide = WidenUtf8(path);
    if (!wide) return false;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // The log: a viewer may read it, and may hold it while a later run renames
  // it (delete sharing); nobody else may write it while it is open.
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    auto file = OpenOwnFile(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (!::SetEndOfFile(file->handle())) throw EFCreateError(LastFailure(FileAction::kCreate, path));
    return file;
  }

  std::unique_ptr<WritableFile> AppendFile(const std::string& path) override {
    auto file = OpenOwnFile(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(file->handle(), end, nullptr, FILE_END))
      throw EFCreateError(LastFailure(FileAction::kCreate, path));
    return file;
  }

  // Shared for reading alone: nobody else writes the client's records. The
  // system has no cheaper flush than FlushFileBuffers.
  std::unique_ptr<WritableFile> AppendPrivateFile(const std::string& path, bool create_new) override {
    auto file = OpenOwnFile(path, FILE_SHARE_READ, create_new ? CREATE_NEW : OPEN_ALWAYS);
    if (!file) return nullptr;
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(file->handle(), end, nullptr, FILE_END))
      throw EFCreateError(LastFailure(FileAction::kCreate, path));
    return file;
  }

  // Created deny-write: while the file is open nobody else may write it, and
  // a file that another process has open for writing is refused before
  // anything in it changes; only then is it emptied.
  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    auto file = OpenEmptiedLock(path);
    const std::tm now = LocalTimeNow();
    char since[32];
    std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &now);
    file->Append("process " + std::to_string(::GetCurrentProcessId()) + " since " + since + "\r\n");
    return file;
  }

  // The share mode is the lock: nobody can open the file while it is held,
  // so it is removed once closed, unless another process has it by then.
  std::unique_ptr<WritableFile> CreateRemovableLock(const std::string& path) override {
    return std::make_unique<RemovedAfterClose>(OpenEmptiedLock(path), path);
  }

  // Opened for writing as CreateLockedFile opens it, so that a run holding
  // the file refuses the open; OPEN_EXISTING creates nothing.
  LockState ProbeLock(const std::string& path) override {
    std::wstring wide = Widen<EFOpenError>(path, FileAction::kOpen);
    Handle handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return LockState::kMissing;
      if (error == ERROR_SHARING_VIOLATION) return LockState::kHeld;
      RefuseOpen(path, error);
    }
    RequireRegular(path, handle.get());
    return LockState::kFree;
  }

  // CREATE_NEW fails for any entry of that name; opening the entry itself
  // keeps a link in its place from being followed to create its target. A
  // new file takes its permissions from the directory, as every file does.
  // Shared for deletion, so that a file left half written can be removed
  // while it is still open.
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path, FileAccess) override {
    std::wstring wide = Widen<EFCreateError>(path, FileAction::kCreate);
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (ErrnoFor(::GetLastError()) == EEXIST) return nullptr;
      throw EFCreateError(TargetFailure(FileAction::kCreate, wide, path));
    }
    return std::make_unique<WindowsWritableFile>(handle, path);
  }

  void RenameFile(const std::string& from, const std::string& to) override {
    const std::wstring wide_to = WidenTarget(from, to);
    if (!Rename(from, wide_to, true)) throw EInOutError(TargetFailure(FileAction::kRename, wide_to, from, to));
  }

  // Without MOVEFILE_REPLACE_EXISTING (or ReplaceIfExists) the file system
  // refuses a taken name in the same step as the rename.
  NewName RenameFileNoReplace(const std::string& from, const std::string& to) override {
    if (Rename(from, WidenTarget(from, to), false)) return NewName::kMade;
    DWORD error = ::GetLastError();
    if (std::optional<NewName> outcome = RefusedName(error)) return *outcome;
    throw EInOutError(Win32Failure(FileAction::kRename, error, from, to));
  }

  NewName LinkFile(const std::string& from, const std::string& to) override {
    std::wstring wide_from = Widen<EInOutError>(from, FileAction::kLink);
    std::optional<std::wstring> wide_to = WidenUtf8(to);
    if (!wide_to) throw EInOutError(ErrnoFailure(FileAction::kLink, EILSEQ, from, to));
    if (::CreateHardLinkW(wide_to->c_str(), wide_from.c_str(), nullptr)) return NewName::kMade;
    DWORD error = ::GetLastError();
    if (std::optional<NewName> outcome = RefusedName(error)) return *outcome;
    // ERROR_TOO_MANY_LINKS: a file with all the names NTFS allows.
    if (error == ERROR_TOO_MANY_LINKS) return NewName::kUnsupported;
    throw EInOutError(Win32Failure(FileAction::kLink, error, from, to));
  }

  // A held file is marked for deletion through its handle; its name goes
  // when the hold ends.
  void DeleteFile(const std::string& path) override {
    std::wstring wide = Widen<EInOutError>(path, FileAction::kDelete);
    HANDLE held = held_files_.Find(wide);
    bool deleted;
    if (held != INVALID_HANDLE_VALUE) {
      FILE_DISPOSITION_INFO disposition{TRUE};
      deleted = ::SetFileInformationByHandle(held, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    } else {
      deleted = ::DeleteFileW(wide.c_str()) != 0;
    }
    if (!deleted) throw EInOutError(LastFailure(FileAction::kDelete, path));
  }

  // Renames and deletes are written through and NTFS journals its directory
  // entries; flushing the directory asks for what is left. A file system that
  // cannot flush a directory (ERROR_INVALID_FUNCTION) or a user who may not
  // (ERROR_ACCESS_DENIED) has nothing more to give.
  void SyncDirectory(const std::string& dir) override {
    std::wstring wide = Widen<EInOutError>(dir, FileAction::kSyncDirectory);
    Handle handle(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
      DWORD error = ::GetLastError();
      if (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return;
      throw EInOutError(Win32Failure(FileAction::kSyncDirectory, error, dir));
    }
    if (::FlushFileBuffers(handle.get())) return;
    DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED) throw EInOutError(Win32Failure(FileAction::kSyncDirectory, error, dir));
  }

  // Names match the pattern case-insensitively, as the system does.
  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    std::vector<DirEntry> entries;
    std::wstring pattern = Widen<EInOutError>(dir, FileAction::kList);
    if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      // A drive's root without entries has not even "." to find.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
      throw EInOutError(LastFailure(FileAction::kList, dir));
    }
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      DirEntry entry;
      entry.name = NarrowUtf8(name);
      entry.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.read_only = entry.is_directory && (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
      entry.hidden = name[0] == L'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
      entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
  }

  // The bytes free to the caller, less what a quota of its user keeps back.
  uint64_t FreeBytes(const std::string& dir) override {
    auto cannot_read = [](const std::string& d, const std::string& reason) {
      return "Cannot read the free space of directory \"" + d + "\". " + reason;
    };
    std::wstring wide = Widen<EInOutError>(dir, cannot_read);
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
      throw EInOutError(cannot_read(dir, LastErrorText()));
    }
    return available.QuadPart;
  }

  // NTFS and FAT have no fixed number of files.
  std::optional<uint64_t> FreeInodes(const std::string&) override { return std::nullopt; }

  std::tm LocalTimeNow() override {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    std::tm local{};
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    local.tm_wday = now.wDayOfWeek;
    local.tm_isdst = -1;
    std::tm normalised = local;
    std::mktime(&normalised);  // fills in the day of the year
    local.tm_yday = normalised.tm_yday;
    return local;
  }

  double WallClockSeconds() override {
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    const int64_t file_time = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<double>(UnixNanoseconds(file_time)) / 1e9;
  }

  double MonotonicSeconds() override {
    LARGE_INTEGER count, frequency;
    ::QueryPerformanceCounter(&count);
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
  }

  void Sleep(double seconds) override {
    // In short slices, so that a stop request ends the wait soon.
    constexpr DWORD kSliceMilliseconds = 50;
    const double until = MonotonicSeconds() + seconds;
    for (double left = seconds; left > 0 && !StopRequested(); left = until - MonotonicSeconds()) {
      // A wait for ever (the watch with nothing due) is cut to slices first.
      ::Sleep(static_cast<DWORD>(std::min(left * 1000, static_cast<double>(kSliceMilliseconds - 1))) + 1);
    }
  }

  void WatchStopRequests() override { ::SetConsoleCtrlHandler(RecordStopRequest, TRUE); }

  bool StopRequested() override { return stop_requests != 0; }

  // Windows keeps no core files; what it has is the crash box of Windows
  // Error Reporting, which would stop an unattended run until someone closes
  // it, and its report, which carries the process's memory.
  void DisableCoreDumps() override {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  }

  // The C runtime's own limit on open files is not the one the client
  // meets: its files are opened as handles.
  void RaiseOpenFileLimit() override {}

  std::string OwnerToRunAs(const std::string&) override { return {}; }

  WritableFile* TerminalOutput() override {
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) return nullptr;
    static ConsoleFile console(output);
    return &console;
  }

  // The directory is opened for the access the run needs (listing, and
  // adding files when writable), which the system checks against its
  // permissions without changing anything in it.
  int CheckDirectory(const std::string& dir, bool writable) override {
    std::optional<std::wstring> wide = WidenUtf8(dir);
    if (!wide) return EILSEQ;
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOrIo(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    const DWORD access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | (writable ? FILE_ADD_FILE : 0);
    Handle handle(::CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return handle.valid() ? 0 : ErrnoOrIo(::GetLastError());
  }

  uint64_t UnpredictableNumber() override {
    uint64_t number = 0;
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof number,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      throw EInOutError(std::string("Cannot get random bytes. NTSTATUS ") + code);
    }
    return number;
  }

  uint64_t ProcessId() override { return ::GetCurrentProcessId(); }

  // The volume's serial number and the file index, as the system gives them.
  std::optional<DirectoryIdentity> IdentifyDirectory(const std::string& dir) override {
    std::optional<std::wstring> wide = WidenUtf8(dir);
    if (!wide) return std::nullopt;
    Handle directory(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!directory.valid() || !::GetFileInformationByHandle(directory.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return std::nullopt;
    return DirectoryIdentity{info.dwVolumeSerialNumber,
                             (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& dir) override {
    std::wstring wide = Widen<EInOutError>(dir, CannotWatch);
    HANDLE directory = ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory == INVALID_HANDLE_VALUE) throw EInOutError(CannotWatch(dir, LastErrorText()));
    auto watch = std::make_unique<ChangeNotificationWatch>(directory, dir, this);
    watch->StartReading();
    return watch;
  }

 private:
  static std::wstring ModuleFileName() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return {};
      if (n < buffer.size()) return buffer.substr(0, n);
      buffer.resize(buffer.size() * 2);
    }
  }

  // The path of an open file with every link resolved, as a drive path
  // ("C:\...") or a share ("\\server\share\..."); nothing for a volume
  // without a drive letter.
  static std::optional<std::wstring> FinalPathName(HANDLE file) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), kFlags);
    if (n >= buffer.size()) {
      buffer.resize(n);
      n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), kFlags);
    }
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    const std::wstring share_prefix = L"\\\\?\\UNC\\", drive_prefix = L"\\\\?\\";
    if (buffer.starts_with(share_prefix)) return L"\\\\" + buffer.substr(share_prefix.size());
    if (buffer.starts_with(drive_prefix)) return buffer.substr(drive_prefix.size());
    return buffer;
  }

  static std::vector<DWORD> AccessToTry(ShareMode mode) {
    if (mode == ShareMode::kDenyWrite || mode == ShareMode::kLook || mode == ShareMode::kShared) return {GENERIC_READ};
    return {GENERIC_READ | FILE_WRITE_DATA | DELETE, GENERIC_READ | DELETE, GENERIC_READ};
  }

  // Renames from to wide_to, replacing a file there when replace is set, and
  // written through: a held file through its own handle. False with the
  // error in GetLastError.
  bool Rename(const std::string& from, const std::wstring& wide_to, bool replace) {
    const std::wstring wide_from = Widen<EInOutError>(from, FileAction::kRename);
    HANDLE held = held_files_.Find(wide_from);
    if (held != INVALID_HANDLE_VALUE) return RenameByHandle(held, wide_to, replace);
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return ::MoveFileExW(wide_from.c_str(), wide_to.c_str(), flags) != 0;
  }

  static std::wstring WidenTarget(const std::string& from, const std::string& to) {
    std::optional<std::wstring> wide = WidenUtf8(to);
    if (!wide) throw EInOutError(ErrnoFailure(FileAction::kRename, EILSEQ, from, to));
    return *wide;
  }

  HeldFiles held_files_;
};

bool IsPathDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

size_t LastDelimiter(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathDelimiter(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

Env* Env::Default() {
  static WindowsEnv env;
  return &env;
}

std::string ExtractFilePath(const std::string& path) {
  size_t delimiter = LastDelimiter(path);
  return delimiter == std::string::npos ? std::string() : path.substr(0, delimiter + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t delimiter = LastDelimiter(path);
  return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The client's own paths use "/", which Windows takes as well.
std::string IncludeTrailingPathDelimiter(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\') ? path : path + '/';
}

}  // namespace tolva
