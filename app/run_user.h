#pragma once

#include <string>

#include "platform/env.h"
#include "platform/errors.h"
#include "platform/text_encoding.h"

namespace tolva {

// A run started by the superuser in an installation of another user: the log,
// its lock and every file it wrote would be the superuser's, and that user's
// later runs could not open them. Raised before anything is touched.
class ERunAsOwner : public Exception {
 public:
  ERunAsOwner(std::string user, std::string dir)
      : Exception("The log directory \"" + PathText(dir) + "\" belongs to the user " + user), user_(std::move(user)) {}
  const char* ClassName() const override { return "ERunAsOwner"; }
  const std::string& user() const { return user_; }

 private:
  std::string user_;
};

// Raises ERunAsOwner when this process may not run with log_dir as its log's
// directory.
void RequireRunAsOwner(Env* env, const std::string& log_dir);

// One line: what e says, and the command that runs command (the executable
// and its arguments, as typed) as that user instead.
std::string RunAsOwnerAdvice(const ERunAsOwner& e, const std::string& command);

}  // namespace tolva
