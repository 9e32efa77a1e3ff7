/*
 * Turns the time limit into one deadline on the monotonic clock and raises ERunStopped when polled
 * at or after it; until Start is called, no limit applies.
 */
#include "server/run_control.h"

#include "platform/errors.h"
#include "platform/strings.h"

namespace tolva {

void RunControl::Start(int32_t timeout_seconds) {
  timeout_seconds_ = timeout_seconds;
  // Infinity is never reached, so StopIfDue needs no case for an unlimited run.
  deadline_ = timeout_seconds > 0 ? env_->MonotonicSeconds() + timeout_seconds
                                  : std::numeric_limits<double>::infinity();
}

void RunControl::StopIfDue() const {
  if (env_->StopRequested()) {
    throw ERunStopped("The run was stopped by a signal before its next request");
  }
  if (env_->MonotonicSeconds() >= deadline_) {
    throw ERunStopped("The run was stopped after its time limit of " + IntToStr(timeout_seconds_) +
                      " seconds (RunTimeout) before its next request");
  }
}

}  // namespace tolva
