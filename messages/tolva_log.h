#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "platform/env.h"

namespace tolva {

// How a log is kept beside the logs of earlier runs and shown while written.
struct LogOptions {
  // The logs of earlier runs kept as NAME.1 (the latest) ... NAME.keep; 0 or
  // less keeps none, so each run replaces the last one's log.
  int keep = 0;
  // Not owned; when set, it receives every line as well, ended by "\n" alone
  // (standard output on a terminal). A failure there only ends the echo.
  WritableFile* echo = nullptr;
};

// A file named by the settings: an absolute name as it is, any other after
// exe_dir (the executable's directory with its trailing "/").
std::string PathBesideExecutable(const std::string& exe_dir, const std::string& name);

// The run log: one line per event, each handed to the operating system before
// WriteEntry returns. For as long as the log exists, the run holds an exclusive
// lock on NAME.lock beside it, a file that never moves, which keeps a second
// run from starting.
class TTolvaLog {
 public:
  // Takes the lock, then keeps the earlier logs as options.keep says, then
  // creates the log empty. A lock that another run holds raises EFCreateError
  // saying so, before any log is touched; any other failure raises
  // EFCreateError "Cannot create file ..." or, for a kept log that cannot be
  // renamed, EInOutError.
  TTolvaLog(Env* env, const std::string& exe_dir, const std::string& name, const LogOptions& options = {});

  // Level 0: the message part alone. Levels 1 and 2: "I:" or "E:", "-code-",
  // "[date-time]", then the message part: the key's text and the argument
  // (control bytes escaped) joined by one space, the argument last when append
  // is true. A line the file does not take raises EWriteError naming the log.
  void WriteEntry(uint8_t level, const std::string& key, const std::string& argument, bool append,
                  uint8_t code);
  void WriteBlankLine();

  const std::string& FileName() const { return FFileName; }
  // The message parts of the E: entries written so far, in order, so the run
  // can tell whether a step failed and say what went wrong.
  const std::vector<std::string>& ErrorTexts() const { return error_texts_; }

 private:
  void SetFileName(const std::string& exe_dir, const std::string& name);
  void TakeRunLock();
  // NAME.(keep-1) becomes NAME.keep, ..., NAME becomes NAME.1; the oldest is
  // replaced and so dropped.
  void KeepEarlierLogs(int keep);
  std::string KeptName(int n) const { return FFileName + "." + std::to_string(n); }
  // Shows a line that ends in CR LF on the echo, if there is one.
  void Echo(std::string_view line);
  // The date-time text of now; formatted again only when the second changes.
  const std::string& TimeText();

  Env* env_;
  std::string FFileName;
  std::unique_ptr<WritableFile> run_lock_;  // declared first, so released last
  std::unique_ptr<WritableFile> FStream;
  WritableFile* echo_;
  std::tm time_of_text_{};
  std::string time_text_;
  std::vector<std::string> error_texts_;
};

// The process's run log: none until the settings name it.
extern std::unique_ptr<TTolvaLog> TolvaLog;

}  // namespace tolva
