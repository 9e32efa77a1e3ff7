#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace tolva {

// The run log beside the executable: one line per event, each handed to the
// operating system before WriteEntry returns. The file is held under an
// exclusive lock while the log exists, which keeps a second run from starting.
class TTolvaLog {
 public:
  // Creates exe_dir + name empty; raises EFCreateError "Cannot create file ...".
  TTolvaLog(Env* env, const std::string& exe_dir, const std::string& name);

  // Level 0: the message part alone. Levels 1 and 2: "I:" or "E:", "-code-",
  // "[date-time]", then the message part: the key's text and the argument joined
  // by one space, the argument last when append is true.
  void WriteEntry(uint8_t level, const std::string& key, const std::string& argument, bool append,
                  uint8_t code);
  void WriteBlankLine();

  const std::string& FileName() const { return FFileName; }
  // The message parts of the E: entries written so far, in order, so the run
  // can tell whether a step failed and say what went wrong.
  const std::vector<std::string>& ErrorTexts() const { return error_texts_; }

 private:
  void SetFileName(const std::string& exe_dir, const std::string& name);
  // The date-time text of now; formatted again only when the second changes.
  const std::string& TimeText();

  Env* env_;
  std::string FFileName;
  std::unique_ptr<WritableFile> FStream;
  std::tm time_of_text_{};
  std::string time_text_;
  std::vector<std::string> error_texts_;
};

// The process's run log: none until the settings name it.
extern std::unique_ptr<TTolvaLog> TolvaLog;

}  // namespace tolva
