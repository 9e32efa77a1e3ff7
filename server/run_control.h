#pragma once

#include <cstdint>
#include <limits>

#include "platform/env.h"

namespace tolva {

// When a run must stop: a stop request (SIGTERM, SIGINT, SIGHUP; Ctrl+C on
// Windows) or the run's time limit. Checked before every request, so a stop
// never cuts a request short and never falls between an accepted upload and
// its archive step.
class RunControl {
 public:
  explicit RunControl(Env* env) : env_(env) {}

  // The run starts now, with timeout_seconds to go (0: no limit).
  void Start(int32_t timeout_seconds);
  // Raises ERunStopped once a stop was requested or the time is up.
  void StopIfDue() const;

 private:
  Env* env_;
  int32_t timeout_seconds_ = 0;
  double deadline_ = std::numeric_limits<double>::infinity();
};

}  // namespace tolva
