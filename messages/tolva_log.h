#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "platform/env.h"

namespace tolva {

class TTolvaMessages;

// The lock file a run holds beside its log at log_path, which keeps a second
// run out for as long as the log is open.
std::string RunLockName(const std::string& log_path);
// Who holds the run lock at lock_name, as its holder wrote it ("process 1234
// since 2027-01-05 06:00:12"); empty when that cannot be read.
std::string RunLockHolder(Env* env, const std::string& lock_name);

// The held log: where a run writes while another program holds its log at
// log_path so that nobody may write it (a viewer sharing reading alone, as
// Excel does on Windows). "-held" goes before the name's extension:
// TolvaClient.log gives TolvaClient-held.log, a name without one gets it at
// its end.
std::string HeldLogName(const std::string& log_path);

// How WriteEntry shows an entry: the message part alone, or as an information
// or an error line; error lines also count as the run's failures (ErrorTexts).
enum class LogLevel : uint8_t { kPlain, kInfo, kError };

// The run log: one line per event, each handed to the operating system before
// WriteEntry returns. For as long as the log is open, the run holds an
// exclusive lock on NAME.lock beside it, a file that never moves and that only
// the run's user may open, which keeps a second run from starting. The log
// itself is never locked: the group may read it, and nobody can hold it so as
// to keep a run out.
class TTolvaLog {
 public:
  // A log that is not open yet. Its texts come from catalogue; echo, when
  // set, receives every line as well, ended by "\n" alone (standard output on
  // a terminal); a failure there only ends the echo. Neither is owned.
  TTolvaLog(Env* env, const TTolvaMessages& catalogue, WritableFile* echo = nullptr);
  TTolvaLog(const TTolvaLog&) = delete;
  TTolvaLog& operator=(const TTolvaLog&) = delete;

  // Opens the log at path, closing any log open before: takes the lock, then
  // keeps the logs of earlier runs as NAME.1 (the latest) ... NAME.keep (0 or
  // less keeps none), then creates the log empty. A lock that another run
  // holds raises EFCreateError saying so, before any log is touched; any
  // other failure raises EFCreateError "Cannot create file ..." naming the
  // file (the log or its lock). A kept log that cannot be renamed leaves the
  // log where it is: this run appends to it, and RotationFailure says why.
  // A log that another program holds against writers (EFileBusy) sends the
  // run to the held log (HeldLogName), rotated in the same way: its first
  // entry and an event of the system's log say why, and FileName() names
  // it. Held too, the log's own failure is raised.
  void Open(const std::string& path, int keep = 0);

  // kPlain: the message part alone. kInfo and kError: "I:" or "E:", "-code-",
  // "[date-time]", then the message part: the key's text and the argument
  // (control bytes escaped) joined by one space, the argument last when append
  // is true. A line the file does not take raises EWriteError naming the log.
  void WriteEntry(LogLevel level, const std::string& key, const std::string& argument, bool append,
                  uint8_t code);
  // The entry most steps write: the key's text, then the argument, code 1.
  void Write(LogLevel level, const std::string& key, const std::string& argument = "") {
    WriteEntry(level, key, argument, true, 1);
  }
  // The entry that names its subject first: the subject, then the key's text, code 1.
  void WriteAbout(LogLevel level, const std::string& subject, const std::string& key) {
    WriteEntry(level, key, subject, false, 1);
  }
  void WriteBlankLine();

  const std::string& FileName() const { return FFileName; }
  // Why the earlier logs could not be kept aside at Open; empty when they were.
  const std::string& RotationFailure() const { return rotation_failure_; }
  // True when the last Open was refused because another run holds the lock.
  bool StartRefused() const { return start_refused_; }
  // The message parts of the E: entries written so far, in order, so the run
  // can tell whether a step failed and say what went wrong.
  const std::vector<std::string>& ErrorTexts() const { return error_texts_; }

 private:
  void TakeRunLock();
  // Keeps the earlier logs at FFileName and creates it, or appends to it
  // when they cannot be kept.
  void OpenFile(int keep);
  // The held log's first entry: why the run writes there.
  void WriteHeldNote(const std::string& text);
  // NAME.(keep-1) becomes NAME.keep, ..., NAME becomes NAME.1; the oldest is
  // replaced and so dropped.
  void KeepEarlierLogs(int keep);
  std::string KeptName(int n) const { return FFileName + "." + std::to_string(n); }
  // Shows a line that ends in CR LF on the echo, if there is one.
  void Echo(std::string_view line);
  // The date-time text of now; formatted again only when the second changes.
  const std::string& TimeText();

  Env* env_;
  const TTolvaMessages& catalogue_;
  std::string FFileName;
  std::unique_ptr<WritableFile> run_lock_;  // declared first, so released last
  std::unique_ptr<WritableFile> FStream;
  WritableFile* echo_;
  std::tm time_of_text_{};
  std::string time_text_;
  std::vector<std::string> error_texts_;
  std::string rotation_failure_;
  bool start_refused_ = false;
};

}  // namespace tolva
