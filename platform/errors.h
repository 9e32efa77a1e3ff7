#pragma once

#include <stdexcept>
#include <string>

namespace tolva {

// Every failure that the client raises itself. ClassName() names the failure
// in the last-resort report, so each kind keeps a name of its own.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* ClassName() const { return "Exception"; }
};

// What a failed file operation was doing.
enum class FileAction {
  kNone, kOpen, kCreate, kWrite, kSyncFile, kRename, kLink, kDelete, kSyncDirectory, kChangeDirectory, kList
};

// The facts of a failed file operation: what it did to path (and, for a
// rename or a link, to which name to), the errno (on Windows the one its
// error maps to; 0 when none does, or when the client refuses for a reason of
// its own) and the reason shown: the system's text or the client's own.
struct FileFailure {
  FileAction action = FileAction::kNone;
  std::string path;
  std::string to;
  int error_number = 0;
  std::string reason;
};

// A failure that errno tells: its reason is the system's text for it.
FileFailure ErrnoFailure(FileAction action, int error_number, const std::string& path, const std::string& to = "");

// "Cannot open file "path". reason", "Cannot rename file "path" to "to".
// reason" and the like, the paths shown as texts (PathText): the one place
// where the texts of file failures are written, for every Env.
std::string FileFailureText(const FileFailure& failure);

// A failure on a file or a directory. One raised with its facts shows the
// text made of them, and every decision about it reads them; one raised with
// a text alone has none (FileAction::kNone).
class EFileError : public Exception {
 public:
  using Exception::Exception;
  explicit EFileError(const FileFailure& failure) : Exception(FileFailureText(failure)), failure_(failure) {}
  const FileFailure& failure() const { return failure_; }

 private:
  FileFailure failure_;
};

#define TOLVA_EXCEPTION_CLASS(Name, Base)                         \
  class Name : public Base {                                      \
   public:                                                        \
    using Base::Base;                                             \
    const char* ClassName() const override { return #Name; }      \
  }

// "Cannot open file ..." — a file that cannot be opened for reading.
TOLVA_EXCEPTION_CLASS(EFOpenError, EFileError);
// An order file that another process is still writing (its lease is refused,
// or it is not yet settled): a passing moment, so the file is left for a later run.
TOLVA_EXCEPTION_CLASS(EFileBusy, EFOpenError);
// A file that can never be taken as it is (not a regular file, a symbolic link,
// or content the client refuses, such as a NUL byte or too many bytes).
TOLVA_EXCEPTION_CLASS(EFileUnusable, EFOpenError);
// An order file larger than the client takes (MaxOrderFileBytes).
TOLVA_EXCEPTION_CLASS(EFileTooLarge, EFileUnusable);
// A file the process may not read now: its permissions may still change (a
// copy tool sets them after the data), so it is no lasting fault of the file.
TOLVA_EXCEPTION_CLASS(EFileNotReadable, EFOpenError);
// A file that is not there (any longer): another program removed it.
TOLVA_EXCEPTION_CLASS(EFileMissing, EFOpenError);
// "Cannot create file ..." — a file that cannot be created for writing.
TOLVA_EXCEPTION_CLASS(EFCreateError, EFileError);
// "Stream write error" and failed syncs of an open file.
TOLVA_EXCEPTION_CLASS(EWriteError, EFileError);
// A document not saved, so that the download directory's file system keeps
// DownloadReserveMiB free.
TOLVA_EXCEPTION_CLASS(EDownloadReserve, Exception);
// "'%s' is not a valid integer value".
TOLVA_EXCEPTION_CLASS(EConvertError, Exception);
// Rename, delete and directory failures.
TOLVA_EXCEPTION_CLASS(EInOutError, EFileError);
// The run ends at a safe point before its next request: a stop was requested
// (SIGTERM, SIGINT, SIGHUP) or the run's time limit passed.
TOLVA_EXCEPTION_CLASS(ERunStopped, Exception);

#undef TOLVA_EXCEPTION_CLASS

// The class name of any exception, for the last-resort report.
const char* ExceptionClassName(const std::exception& e);

// The system's text for an errno value (on Windows also for a Windows
// Sockets error code, which is above any errno value; and for EAGAIN, which
// there stands for a file another program holds, "Another program has the
// file open").
std::string SystemErrorText(int error_number);

// The texts of a failure to open or to create path (FileFailureText).
std::string CannotOpenMessage(const std::string& path, int error_number);
std::string CannotOpenMessage(const std::string& path, const std::string& reason);
std::string CannotCreateMessage(const std::string& path, int error_number);
std::string CannotCreateMessage(const std::string& path, const std::string& reason);

}  // namespace tolva
