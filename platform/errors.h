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

#define TOLVA_EXCEPTION_CLASS(Name, Base)                         \
  class Name : public Base {                                      \
   public:                                                        \
    using Base::Base;                                             \
    const char* ClassName() const override { return #Name; }      \
  }

// "Cannot open file ..." — a file that cannot be opened for reading.
TOLVA_EXCEPTION_CLASS(EFOpenError, Exception);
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
TOLVA_EXCEPTION_CLASS(EFCreateError, Exception);
// "Stream write error" and failed syncs of an open file.
TOLVA_EXCEPTION_CLASS(EWriteError, Exception);
// A document not saved, so that the download directory's file system keeps
// DownloadReserveMiB free.
TOLVA_EXCEPTION_CLASS(EDownloadReserve, Exception);
// "'%s' is not a valid integer value".
TOLVA_EXCEPTION_CLASS(EConvertError, Exception);
// Rename, delete and directory failures.
TOLVA_EXCEPTION_CLASS(EInOutError, Exception);
// The run ends at a safe point before its next request: a stop was requested
// (SIGTERM, SIGINT, SIGHUP) or the run's time limit passed.
TOLVA_EXCEPTION_CLASS(ERunStopped, Exception);

#undef TOLVA_EXCEPTION_CLASS

// The class name of any exception, for the last-resort report.
const char* ExceptionClassName(const std::exception& e);

// The system's text for an errno value (on Windows also for a Windows
// Sockets error code, which is above any errno value).
std::string SystemErrorText(int error_number);

// "Cannot open file "path". reason", the path shown as a text (PathText)
std::string CannotOpenMessage(const std::string& path, int error_number);
std::string CannotOpenMessage(const std::string& path, const std::string& reason);
// "Cannot create file "path". reason"
std::string CannotCreateMessage(const std::string& path, int error_number);
std::string CannotCreateMessage(const std::string& path, const std::string& reason);

}  // namespace tolva
