/*
 * Refuses a run that another user should make, and words the command for it.
 */
#include "app/run_user.h"

namespace tolva {

void RequireRunAsOwner(Env* env, const std::string& log_dir) {
  std::string owner = env->OwnerToRunAs(log_dir);
  // An empty owner lets the run go on.
  if (!owner.empty()) throw ERunAsOwner(owner, log_dir);
}

std::string RunAsOwnerAdvice(const ERunAsOwner& e, const std::string& command) {
  return std::string(e.what()) + ": run the client as that user: runuser -u " + e.user() + " -- " + command;
}

}  // namespace tolva
