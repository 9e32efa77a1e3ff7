#pragma once

#include <exception>
#include <string>

#include "platform/env.h"

namespace tolva {

// The process's application object: its title, where the executable lives, and
// the two outputs a batch run has for a person (both on standard error).
class TApplication {
 public:
  explicit TApplication(Env* env);

  // Takes the user's locale for dates, times and case mapping.
  void Initialize();

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }

  // The executable's real path, and its directory with a trailing "/".
  const std::string& ExeName() const { return exe_name_; }
  std::string ExeDir() const;

  // "caption: text" on standard error; a batch run has nobody to click OK.
  void MessageBox(const std::string& text, const std::string& caption) const;
  // The last-resort report of a failure that escaped the run.
  void ShowException(const std::exception& e) const;

 private:
  std::string exe_name_;
  std::string title_;
};

}  // namespace tolva
